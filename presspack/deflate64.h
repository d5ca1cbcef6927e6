// Deflate64 (zip method 9): deflate with a 64 KiB window, length code 285 meaning
// 3 plus 16 extra bits (3 to 65538) in place of 258, and distance codes 30 and 31
// (32769 and 49153, 14 extra bits each). Decoded here because no library that
// Debian keeps decodes it; libzip reads method 9 through the algorithm record at
// the end of deflate64.cpp, which its table of methods names (cmake/libzip.cmake).
//
// A decoder is one record of fixed size, the window and the tables inside it: no
// allocation while decoding, whatever the stream says. It takes the compressed data
// in pieces of any size (one byte too) and gives its output into buffers of any size,
// stopping and resuming at any bit.
//
// It refuses every stream that is not Deflate64, as strictly as zlib's inflate refuses
// what is not deflate: block type 3; a stored block whose length and its complement
// disagree; more than 286 literal/length codes; code lengths that over-subscribe their
// code, or leave it incomplete (but for the one code of one bit that zlib takes in the
// literal/length and distance codes, whose unused pattern is then refused); a repeat
// of code lengths with nothing before it or running past their count; no code for the
// end of a block; symbols 286 and 287; a distance before the first byte written. What
// follows the final block is not read: the caller decides about it.
#pragma once

#include <cstddef>
#include <cstdint>

enum class Deflate64Status : uint8_t {
  kNeedInput,   // all input taken and more is needed (at its end: the stream is cut)
  kOutputFull,  // the output buffer is full and more output is due
  kEnd,         // the final block is done; nothing more comes
  kError,       // the data is no Deflate64 stream; every later call answers this too
};

// Sizes of the decoding tables: a root table of 2^10 (literal/length) or 2^8
// (distance) entries, and room for the sub-tables of the longest codes that any
// complete code of 288 or 32 symbols of at most 15 bits can need.
inline constexpr unsigned kDeflate64LiteralTableSize = 2528;
inline constexpr unsigned kDeflate64DistanceTableSize = 642;
inline constexpr uint32_t kDeflate64WindowSize = 65536;

struct Deflate64Decoder {
  const uint8_t* next;    // the input not yet taken
  const uint8_t* end;
  uint64_t bits;          // input bits taken but not used, the first in the lowest bit
  uint32_t bitCount;      // how many: at most 63
  uint8_t mode;           // where decoding stands (deflate64.cpp)
  bool finalBlock;        // the block being decoded is the last one
  bool fixedTables;       // the tables hold the fixed codes
  uint16_t literalCount;  // a dynamic block's header: its code counts
  uint16_t distanceCount;
  uint16_t lengthCount;
  uint16_t index;         // the code length being read
  uint32_t length;        // bytes of the match or stored block still to give
  uint32_t distance;      // the match's distance
  uint32_t windowFill;    // bytes in the window: all written so far, up to 64 KiB
  uint32_t windowNext;    // where the next byte written goes in the window
  uint8_t codeLengths[288 + 32];
  uint32_t lengthTable[128];  // the code lengths' code
  uint32_t literalTable[kDeflate64LiteralTableSize];
  uint32_t distanceTable[kDeflate64DistanceTableSize];
  uint8_t window[kDeflate64WindowSize];  // the last bytes written, a ring
};

// Makes `decoder` ready for a new stream.
void Deflate64Start(Deflate64Decoder* decoder);

// Gives the decoder its next piece of input, `length` bytes at `data`, which must stay
// as they are until the decoder answers kNeedInput (it has then taken all of them).
void Deflate64Input(Deflate64Decoder* decoder, const uint8_t* data, size_t length);

// Decodes into `out`, which has room for `*length` bytes, until the output is full,
// the input is used up, the stream ends or fails; sets `*length` to the bytes written.
Deflate64Status Deflate64Decode(Deflate64Decoder* decoder, uint8_t* out, size_t* length);
