// Deflate64 decoding (deflate64.h), and the algorithm record through which libzip
// reads zip entries of method 9 with it.
//
// One loop of modes decodes with every bit checked for, so that it can stop where the
// input or the output ends and go on from there at the next call; within a block, while
// at least 16 input bytes are left and there is output room, a faster loop decodes the
// symbols without those checks. Output goes straight into the caller's buffer; the
// last 64 KiB of it are kept in the decoder's window at the end of each call, for the
// matches of later calls.
#include "deflate64.h"

#include <bit>
#include <cstdlib>
#include <cstring>

extern "C" {
#include "zipint.h"
}

namespace {

static_assert(std::endian::native == std::endian::little, "the input is read 8 bytes at once");

enum Mode : uint8_t {
  kBlockHeader,         // the 3 bits that start a block
  kStoredHeader,        // a stored block's length and its complement
  kStoredCopy,          // a stored block's bytes
  kTableHeader,         // a dynamic block's code counts
  kLengthCodeLengths,   // the code lengths of the code lengths' code
  kCodeLengths,         // the literal/length and distance code lengths
  kSymbols,             // a literal, a length or the end of the block
  kDistance,            // the distance of a match whose length was read
  kMatch,               // a match being copied
  kDone,
  kFailed,
};

// A table entry: the code's length in bits 0-3, its extra bits (for a link: the
// sub-table's index bits) in bits 4-8, one of the flags below or none (a length or a
// distance), and in bits 16-31 the byte, the base of the length or distance, or the
// sub-table's place in the table.
constexpr uint32_t kLiteral = 1u << 9;
constexpr uint32_t kLink = 1u << 10;
constexpr uint32_t kEndOfBlock = 1u << 11;
constexpr uint32_t kInvalid = 1u << 12;

constexpr uint32_t MakeEntry(uint32_t value, uint32_t flags, uint32_t extra, uint32_t bits) {
  return value << 16 | flags | extra << 4 | bits;
}
constexpr uint32_t CodeBits(uint32_t entry) { return entry & 15; }
constexpr uint32_t ExtraBits(uint32_t entry) { return (entry >> 4) & 31; }
constexpr uint32_t ValueOf(uint32_t entry) { return entry >> 16; }
constexpr uint64_t Mask(uint32_t bits) { return (uint64_t{1} << bits) - 1; }

constexpr unsigned kLiteralRootBits = 10;
constexpr unsigned kDistanceRootBits = 8;
constexpr unsigned kLengthRootBits = 7;

// Lengths of symbols 257..285 and distances 0..31: base and extra bits. Deflate64's
// differ from deflate's in the last length (3 and 16 extra bits for 258 and none) and
// in the two distances deflate lacks.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,   10,  11,  13,
                                      15, 17, 19, 23, 27, 31, 35,  43,  51,  59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr uint16_t kDistanceBase[32] = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025,  1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                        7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block gives the code lengths' code lengths.
constexpr uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class Code { kLiteral, kDistance, kLengths };

uint32_t SymbolEntry(Code code, unsigned symbol, unsigned bits) {
  switch (code) {
    case Code::kLiteral:
      if (symbol < 256) return MakeEntry(symbol, kLiteral, 0, bits);
      if (symbol == 256) return MakeEntry(0, kEndOfBlock, 0, bits);
      if (symbol < 286) {
        return MakeEntry(kLengthBase[symbol - 257], 0, kLengthExtra[symbol - 257], bits);
      }
      return MakeEntry(0, kInvalid, 0, bits);  // 286 and 287, which the fixed code has
    case Code::kDistance:
      return MakeEntry(kDistanceBase[symbol], 0, kDistanceExtra[symbol], bits);
    case Code::kLengths:
      return MakeEntry(symbol, 0, symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0, bits);
  }
  return MakeEntry(0, kInvalid, 0, bits);
}

uint32_t Reversed(uint32_t code, unsigned bits) {
  uint32_t out = 0;
  for (unsigned i = 0; i < bits; ++i) {
    out = out << 1 | (code & 1);
    code >>= 1;
  }
  return out;
}

// The table of the canonical code of `count` code lengths, in `table` of `capacity`
// entries: a root table of 2^rootBits entries, indexed by the next input bits, and
// behind it a sub-table for each root entry that begins codes longer than rootBits.
// False for lengths that zlib refuses: an over-subscribed code, or an incomplete one
// but for a literal/length or distance code of at most one bit (one code, or none),
// whose unused patterns become invalid entries.
bool BuildTable(const uint8_t* lengths, unsigned count, Code code, uint32_t* table,
                unsigned rootBits, unsigned capacity) {
  unsigned counts[16] = {};
  for (unsigned i = 0; i < count; ++i) ++counts[lengths[i]];
  counts[0] = 0;
  int left = 1;
  unsigned longest = 0;
  for (unsigned bits = 1; bits <= 15; ++bits) {
    left = (left << 1) - static_cast<int>(counts[bits]);
    if (left < 0) return false;
    if (counts[bits] != 0) longest = bits;
  }
  const unsigned rootSize = 1u << rootBits;
  if (left > 0) {
    if (code == Code::kLengths || longest > 1) return false;
    // No code at all reads as invalid at once; the pattern one code leaves, at its bit.
    const uint32_t invalid = MakeEntry(0, kInvalid, 0, longest);
    for (unsigned i = 0; i < rootSize; ++i) table[i] = invalid;
  }
  uint32_t next[16];
  uint32_t first = 0;
  for (unsigned bits = 1; bits <= 15; ++bits) {
    first = (first + counts[bits - 1]) << 1;
    next[bits] = first;
  }
  // Each root entry's sub-table has index bits for its longest code.
  uint8_t subBits[1u << kLiteralRootBits] = {};
  uint32_t codes[288 + 32];
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    const unsigned bits = lengths[symbol];
    if (bits == 0) continue;
    codes[symbol] = Reversed(next[bits]++, bits);
    if (bits > rootBits) {
      uint8_t& sub = subBits[codes[symbol] & (rootSize - 1)];
      if (bits - rootBits > sub) sub = static_cast<uint8_t>(bits - rootBits);
    }
  }
  unsigned used = rootSize;
  for (unsigned i = 0; i < rootSize; ++i) {
    if (subBits[i] == 0) continue;
    if (used + (1u << subBits[i]) > capacity) return false;  // no complete code gets here
    table[i] = MakeEntry(used, kLink, subBits[i], rootBits);
    used += 1u << subBits[i];
  }
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    const unsigned bits = lengths[symbol];
    if (bits == 0) continue;
    const uint32_t entry = SymbolEntry(code, symbol, bits);
    if (bits <= rootBits) {
      for (uint32_t i = codes[symbol]; i < rootSize; i += 1u << bits) table[i] = entry;
    } else {
      const uint32_t link = table[codes[symbol] & (rootSize - 1)];
      uint32_t* sub = table + ValueOf(link);
      const uint32_t size = 1u << ExtraBits(link);
      for (uint32_t i = codes[symbol] >> rootBits; i < size; i += 1u << (bits - rootBits)) {
        sub[i] = entry;
      }
    }
  }
  return true;
}

bool BuildFixedTables(Deflate64Decoder* d) {
  uint8_t* lengths = d->codeLengths;
  unsigned i = 0;
  for (; i < 144; ++i) lengths[i] = 8;
  for (; i < 256; ++i) lengths[i] = 9;
  for (; i < 280; ++i) lengths[i] = 7;
  for (; i < 288; ++i) lengths[i] = 8;
  for (i = 0; i < 32; ++i) lengths[288 + i] = 5;
  return BuildTable(lengths, 288, Code::kLiteral, d->literalTable, kLiteralRootBits,
                    kDeflate64LiteralTableSize) &&
         BuildTable(lengths + 288, 32, Code::kDistance, d->distanceTable, kDistanceRootBits,
                    kDeflate64DistanceTableSize);
}

// The entry for the next input bits, through the sub-table where the root entry links.
inline uint32_t Lookup(const uint32_t* table, unsigned rootBits, uint64_t bits) {
  uint32_t entry = table[bits & Mask(rootBits)];
  if (entry & kLink) {
    entry = table[ValueOf(entry) + ((bits >> rootBits) & Mask(ExtraBits(entry)))];
  }
  return entry;
}

// Input bytes into the bit buffer, one at a time, up to 56 bits or more.
inline void Refill(Deflate64Decoder* d) {
  while (d->bitCount <= 55 && d->next < d->end) {
    d->bits |= static_cast<uint64_t>(*d->next++) << d->bitCount;
    d->bitCount += 8;
  }
}

inline void Drop(Deflate64Decoder* d, uint32_t bits) {
  d->bits >>= bits;
  d->bitCount -= bits;
}

// One call's output: where it began, the next byte, its end.
struct Output {
  uint8_t* start;
  uint8_t* next;
  uint8_t* end;
};

// Whether a match `distance` back reaches no further than the first byte written.
inline bool DistanceValid(const Deflate64Decoder* d, const Output& out, uint32_t distance) {
  return distance <= d->windowFill + static_cast<size_t>(out.next - out.start);
}

// Copies `length` bytes of a match `distance` back (checked) to out.next, which has
// room for them; the bytes from before this call come from the window.
inline void CopyMatch(const Deflate64Decoder* d, Output& out, uint32_t length, uint32_t distance) {
  uint8_t* op = out.next;
  const size_t here = static_cast<size_t>(op - out.start);
  if (distance > here) {
    const uint32_t back = distance - static_cast<uint32_t>(here);
    const uint32_t from = (d->windowNext - back) & (kDeflate64WindowSize - 1);
    const uint32_t n = length < back ? length : back;
    const uint32_t first = n < kDeflate64WindowSize - from ? n : kDeflate64WindowSize - from;
    std::memcpy(op, d->window + from, first);
    std::memcpy(op + first, d->window, n - first);
    op += n;
    length -= n;
    if (length == 0) {
      out.next = op;
      return;
    }
  }
  const uint8_t* from = op - distance;
  if (distance >= length) {
    std::memcpy(op, from, length);
    op += length;
  } else if (distance == 1) {
    std::memset(op, *from, length);
    op += length;
  } else {
    // A repeating pattern: each copy doubles what the next may take from `from`.
    uint8_t* const stop = op + length;
    while (op < stop) {
      const size_t left = static_cast<size_t>(stop - op);
      const size_t period = static_cast<size_t>(op - from);
      const size_t n = left < period ? left : period;
      std::memcpy(op, from, n);
      op += n;
    }
  }
  out.next = op;
}

// The symbols of a block while at least 16 input bytes are left and there is output
// room. The bit buffer is refilled from 8 bytes read at once whenever it holds too few
// bits for what comes next: a literal/length code and its extra bits (31 at most),
// a distance code and its extra bits (29); each of these pairs is in its low 32 bits
// then, so that a 32-bit target shifts the 64-bit buffer once per pair. Ends at the
// block's end, at a match that does not fit (left in kMatch), at invalid data, or
// when input or output runs low; the bit buffer then holds exactly bitCount bits.
void FastSymbols(Deflate64Decoder* d, Output& out) {
  const uint8_t* in = d->next;
  const uint8_t* const inLimit = d->end - 16;
  uint64_t bits = d->bits;
  uint32_t count = d->bitCount;
  uint8_t* op = out.next;
  uint8_t* const end = out.end;
  const uint32_t* const literals = d->literalTable;
  const uint32_t* const distances = d->distanceTable;
  auto refill = [&] {
    uint64_t word;
    std::memcpy(&word, in, 8);
    bits |= word << count;
    in += (63 - count) >> 3;
    count |= 56;
  };
  while (in <= inLimit && op < end) {
    if (count < 31) refill();
    uint32_t low = static_cast<uint32_t>(bits);
    uint32_t entry = literals[low & Mask(kLiteralRootBits)];
    if (entry & kLink) {
      entry = literals[ValueOf(entry) + ((low >> kLiteralRootBits) & Mask(ExtraBits(entry)))];
    }
    if (entry & kLiteral) {
      bits >>= CodeBits(entry);
      count -= CodeBits(entry);
      *op++ = static_cast<uint8_t>(ValueOf(entry));
      continue;
    }
    if (entry & (kEndOfBlock | kInvalid)) {
      bits >>= CodeBits(entry);
      count -= CodeBits(entry);
      d->mode = (entry & kInvalid) ? kFailed : kBlockHeader;
      break;
    }
    const uint32_t length =
        ValueOf(entry) + ((low >> CodeBits(entry)) & static_cast<uint32_t>(Mask(ExtraBits(entry))));
    bits >>= CodeBits(entry) + ExtraBits(entry);
    count -= CodeBits(entry) + ExtraBits(entry);
    if (count < 29) refill();
    low = static_cast<uint32_t>(bits);
    entry = distances[low & Mask(kDistanceRootBits)];
    if (entry & kLink) {
      entry = distances[ValueOf(entry) + ((low >> kDistanceRootBits) & Mask(ExtraBits(entry)))];
    }
    if (entry & kInvalid) {
      d->mode = kFailed;
      break;
    }
    const uint32_t distance =
        ValueOf(entry) + ((low >> CodeBits(entry)) & static_cast<uint32_t>(Mask(ExtraBits(entry))));
    bits >>= CodeBits(entry) + ExtraBits(entry);
    count -= CodeBits(entry) + ExtraBits(entry);
    if (distance > d->windowFill + static_cast<size_t>(op - out.start)) {
      d->mode = kFailed;
      break;
    }
    const size_t room = static_cast<size_t>(end - op);
    const uint8_t* from = op - distance;
    if (room >= length + 16 && distance <= static_cast<size_t>(op - out.start)) {
      // Whole pieces as far apart as the distance lets them be, the last one running
      // past the match into room that later output overwrites; a match that repeats
      // fewer than 8 bytes the careful way.
      uint8_t* const stop = op + length;
      if (distance >= 16) {
        do {
          std::memcpy(op, from, 16);
          op += 16;
          from += 16;
        } while (op < stop);
      } else if (distance >= 8) {
        do {
          std::memcpy(op, from, 8);
          op += 8;
          from += 8;
        } while (op < stop);
      } else {
        out.next = op;
        CopyMatch(d, out, length, distance);
      }
      op = stop;
      continue;
    }
    out.next = op;
    if (length > room) {
      CopyMatch(d, out, static_cast<uint32_t>(room), distance);
      d->length = length - static_cast<uint32_t>(room);
      d->distance = distance;
      d->mode = kMatch;
      op = out.next;
      break;
    }
    CopyMatch(d, out, length, distance);
    op = out.next;
  }
  out.next = op;
  d->next = in;
  d->bits = bits & Mask(count);
  d->bitCount = count;
}

// The step-by-step decoder: every mode takes its bits only once they are all there.
Deflate64Status Run(Deflate64Decoder* d, Output& out) {
  for (;;) {
    switch (d->mode) {
      case kBlockHeader: {
        if (d->finalBlock) {
          d->mode = kDone;
          break;
        }
        Refill(d);
        if (d->bitCount < 3) return Deflate64Status::kNeedInput;
        d->finalBlock = (d->bits & 1) != 0;
        const uint32_t type = static_cast<uint32_t>(d->bits >> 1) & 3;
        Drop(d, 3);
        if (type == 0) {
          d->mode = kStoredHeader;
        } else if (type == 1) {
          if (!d->fixedTables) {
            if (!BuildFixedTables(d)) {
              d->mode = kFailed;
              break;
            }
            d->fixedTables = true;
          }
          d->mode = kSymbols;
        } else if (type == 2) {
          d->mode = kTableHeader;
        } else {
          d->mode = kFailed;
        }
        break;
      }
      case kStoredHeader: {
        Drop(d, d->bitCount & 7);  // to the byte boundary
        Refill(d);
        if (d->bitCount < 32) return Deflate64Status::kNeedInput;
        const uint32_t length = static_cast<uint32_t>(d->bits) & 0xFFFF;
        const uint32_t complement = static_cast<uint32_t>(d->bits >> 16) & 0xFFFF;
        Drop(d, 32);
        if (length != (~complement & 0xFFFF)) {
          d->mode = kFailed;
          break;
        }
        d->length = length;
        d->mode = kStoredCopy;
        break;
      }
      case kStoredCopy: {
        while (d->length != 0 && d->bitCount >= 8 && out.next < out.end) {
          *out.next++ = static_cast<uint8_t>(d->bits);
          Drop(d, 8);
          --d->length;
        }
        size_t n = d->length;
        if (n > static_cast<size_t>(d->end - d->next)) n = static_cast<size_t>(d->end - d->next);
        const size_t room = static_cast<size_t>(out.end - out.next);
        if (n > room) n = room;
        if (n != 0) std::memcpy(out.next, d->next, n);
        out.next += n;
        d->next += n;
        d->length -= static_cast<uint32_t>(n);
        if (d->length != 0) {
          return out.next == out.end ? Deflate64Status::kOutputFull : Deflate64Status::kNeedInput;
        }
        d->mode = kBlockHeader;
        break;
      }
      case kTableHeader: {
        Refill(d);
        if (d->bitCount < 14) return Deflate64Status::kNeedInput;
        d->literalCount = static_cast<uint16_t>(257 + (d->bits & 31));
        d->distanceCount = static_cast<uint16_t>(1 + ((d->bits >> 5) & 31));
        d->lengthCount = static_cast<uint16_t>(4 + ((d->bits >> 10) & 15));
        Drop(d, 14);
        if (d->literalCount > 286) {
          d->mode = kFailed;
          break;
        }
        std::memset(d->codeLengths, 0, 19);
        d->index = 0;
        d->mode = kLengthCodeLengths;
        break;
      }
      case kLengthCodeLengths: {
        while (d->index < d->lengthCount) {
          Refill(d);
          if (d->bitCount < 3) return Deflate64Status::kNeedInput;
          d->codeLengths[kLengthOrder[d->index++]] = static_cast<uint8_t>(d->bits & 7);
          Drop(d, 3);
        }
        if (!BuildTable(d->codeLengths, 19, Code::kLengths, d->lengthTable, kLengthRootBits,
                        1u << kLengthRootBits)) {
          d->mode = kFailed;
          break;
        }
        d->fixedTables = false;
        d->index = 0;
        d->mode = kCodeLengths;
        break;
      }
      case kCodeLengths: {
        const unsigned total = d->literalCount + d->distanceCount;
        while (d->index < total) {
          Refill(d);
          const uint32_t entry = d->lengthTable[d->bits & Mask(kLengthRootBits)];
          if (CodeBits(entry) + ExtraBits(entry) > d->bitCount) {
            return Deflate64Status::kNeedInput;
          }
          Drop(d, CodeBits(entry));
          const uint32_t symbol = ValueOf(entry);
          if (symbol < 16) {
            d->codeLengths[d->index++] = static_cast<uint8_t>(symbol);
            continue;
          }
          const uint32_t extra = static_cast<uint32_t>(d->bits & Mask(ExtraBits(entry)));
          Drop(d, ExtraBits(entry));
          uint8_t value = 0;
          uint32_t repeat;
          if (symbol == 16) {
            if (d->index == 0) {
              d->mode = kFailed;
              break;
            }
            value = d->codeLengths[d->index - 1];
            repeat = 3 + extra;
          } else {
            repeat = (symbol == 17 ? 3 : 11) + extra;
          }
          if (d->index + repeat > total) {
            d->mode = kFailed;
            break;
          }
          std::memset(d->codeLengths + d->index, value, repeat);
          d->index = static_cast<uint16_t>(d->index + repeat);
        }
        if (d->mode == kFailed) break;
        if (d->codeLengths[256] == 0 ||
            !BuildTable(d->codeLengths, d->literalCount, Code::kLiteral, d->literalTable,
                        kLiteralRootBits, kDeflate64LiteralTableSize) ||
            !BuildTable(d->codeLengths + d->literalCount, d->distanceCount, Code::kDistance,
                        d->distanceTable, kDistanceRootBits, kDeflate64DistanceTableSize)) {
          d->mode = kFailed;
          break;
        }
        d->mode = kSymbols;
        break;
      }
      case kSymbols: {
        if (d->end - d->next >= 16 && out.next < out.end) {
          FastSymbols(d, out);
          if (d->mode != kSymbols) break;
        }
        Refill(d);
        const uint32_t entry = Lookup(d->literalTable, kLiteralRootBits, d->bits);
        if (CodeBits(entry) > d->bitCount) return Deflate64Status::kNeedInput;
        if (entry & kLiteral) {
          if (out.next == out.end) return Deflate64Status::kOutputFull;
          *out.next++ = static_cast<uint8_t>(ValueOf(entry));
          Drop(d, CodeBits(entry));
        } else if (entry & kEndOfBlock) {
          Drop(d, CodeBits(entry));
          d->mode = kBlockHeader;
        } else if (entry & kInvalid) {
          d->mode = kFailed;
        } else {
          if (CodeBits(entry) + ExtraBits(entry) > d->bitCount) {
            return Deflate64Status::kNeedInput;
          }
          Drop(d, CodeBits(entry));
          d->length = ValueOf(entry) + static_cast<uint32_t>(d->bits & Mask(ExtraBits(entry)));
          Drop(d, ExtraBits(entry));
          d->mode = kDistance;
        }
        break;
      }
      case kDistance: {
        Refill(d);
        const uint32_t entry = Lookup(d->distanceTable, kDistanceRootBits, d->bits);
        if (entry & kInvalid) {
          // Invalid as soon as its bits are there (none for an empty code).
          if (CodeBits(entry) > d->bitCount) return Deflate64Status::kNeedInput;
          d->mode = kFailed;
          break;
        }
        if (CodeBits(entry) + ExtraBits(entry) > d->bitCount) {
          return Deflate64Status::kNeedInput;
        }
        Drop(d, CodeBits(entry));
        const uint32_t distance =
            ValueOf(entry) + static_cast<uint32_t>(d->bits & Mask(ExtraBits(entry)));
        Drop(d, ExtraBits(entry));
        if (!DistanceValid(d, out, distance)) {
          d->mode = kFailed;
          break;
        }
        d->distance = distance;
        d->mode = kMatch;
        break;
      }
      case kMatch: {
        const size_t room = static_cast<size_t>(out.end - out.next);
        const uint32_t n = d->length < room ? d->length : static_cast<uint32_t>(room);
        CopyMatch(d, out, n, d->distance);
        d->length -= n;
        if (d->length != 0) return Deflate64Status::kOutputFull;
        d->mode = kSymbols;
        break;
      }
      case kDone:
        return Deflate64Status::kEnd;
      default:
        d->mode = kFailed;
        return Deflate64Status::kError;
    }
  }
}

// Keeps the last bytes of this call's output in the window.
void Remember(Deflate64Decoder* d, const uint8_t* out, size_t n) {
  if (n >= kDeflate64WindowSize) {
    std::memcpy(d->window, out + n - kDeflate64WindowSize, kDeflate64WindowSize);
    d->windowNext = 0;
    d->windowFill = kDeflate64WindowSize;
    return;
  }
  const uint32_t count = static_cast<uint32_t>(n);
  const uint32_t room = kDeflate64WindowSize - d->windowNext;
  const uint32_t first = count < room ? count : room;
  std::memcpy(d->window + d->windowNext, out, first);
  std::memcpy(d->window, out + first, count - first);
  d->windowNext = (d->windowNext + count) & (kDeflate64WindowSize - 1);
  d->windowFill = d->windowFill + count < kDeflate64WindowSize ? d->windowFill + count
                                                               : kDeflate64WindowSize;
}

}  // namespace

void Deflate64Start(Deflate64Decoder* d) {
  d->next = d->end = nullptr;
  d->bits = 0;
  d->bitCount = 0;
  d->mode = kBlockHeader;
  d->finalBlock = false;
  d->fixedTables = false;
  d->length = d->distance = 0;
  d->windowFill = d->windowNext = 0;
}

void Deflate64Input(Deflate64Decoder* d, const uint8_t* data, size_t length) {
  d->next = data;
  d->end = data + length;
}

Deflate64Status Deflate64Decode(Deflate64Decoder* d, uint8_t* out, size_t* length) {
  Output output = {out, out, out + *length};
  const Deflate64Status status = Run(d, output);
  const size_t written = static_cast<size_t>(output.next - out);
  Remember(d, out, written);
  *length = written;
  return status;
}

// ---- libzip's algorithm record --------------------------------------------------

namespace {

struct Deflate64Context {
  zip_error_t* error;
  bool endOfInput;
  Deflate64Decoder decoder;
};

void* Deflate64Allocate(zip_uint16_t, int, zip_error_t* error) {
  auto* context = static_cast<Deflate64Context*>(std::malloc(sizeof(Deflate64Context)));
  if (context == nullptr) {
    zip_error_set(error, ZIP_ER_MEMORY, 0);
    return nullptr;
  }
  context->error = error;
  context->endOfInput = false;
  Deflate64Start(&context->decoder);
  return context;
}

void Deflate64Deallocate(void* context) { std::free(context); }

zip_uint16_t Deflate64Flags(void*) { return 0; }

bool Deflate64StartStream(void* context) {
  auto* c = static_cast<Deflate64Context*>(context);
  c->endOfInput = false;
  Deflate64Start(&c->decoder);
  return true;
}

bool Deflate64EndStream(void*) { return true; }

bool Deflate64TakeInput(void* context, zip_uint8_t* data, zip_uint64_t length) {
  auto* c = static_cast<Deflate64Context*>(context);
  if (length > SIZE_MAX) {
    zip_error_set(c->error, ZIP_ER_INVAL, 0);
    return false;
  }
  Deflate64Input(&c->decoder, data, static_cast<size_t>(length));
  return true;
}

void Deflate64EndOfInput(void* context) {
  static_cast<Deflate64Context*>(context)->endOfInput = true;
}

// A stream that needs more input after the entry's last byte is cut short (ZIP_ER_EOF);
// data that is no Deflate64 is ZIP_ER_COMPRESSED_DATA. libzip drops the output of a
// call that fails, so the bytes decoded before the failure go out first and the next
// call fails: every reader then meets the failure after the same bytes, whatever the
// size of its buffer.
zip_compression_status_t Deflate64Process(void* context, zip_uint8_t* data, zip_uint64_t* length) {
  auto* c = static_cast<Deflate64Context*>(context);
  size_t room = *length > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(*length);
  const Deflate64Status status = Deflate64Decode(&c->decoder, data, &room);
  *length = room;
  switch (status) {
    case Deflate64Status::kOutputFull:
      return ZIP_COMPRESSION_OK;
    case Deflate64Status::kEnd:
      return ZIP_COMPRESSION_END;
    case Deflate64Status::kNeedInput:
      if (!c->endOfInput) return ZIP_COMPRESSION_NEED_DATA;
      if (room != 0) return ZIP_COMPRESSION_OK;
      zip_error_set(c->error, ZIP_ER_EOF, 0);
      return ZIP_COMPRESSION_ERROR;
    case Deflate64Status::kError:
      if (room != 0) return ZIP_COMPRESSION_OK;
      break;
  }
  zip_error_set(c->error, ZIP_ER_COMPRESSED_DATA, 0);
  return ZIP_COMPRESSION_ERROR;
}

}  // namespace

// Decompression only: libzip's table of methods has no compressor for method 9, so
// it refuses to write Deflate64 (ZIP_ER_COMPNOTSUPP) and still reads it. Hidden, as
// libzip's own records are (a DLL exports only what it is told to).
#if defined(_WIN32)
#define DEFLATE64_HIDDEN
#else
#define DEFLATE64_HIDDEN __attribute__((visibility("hidden")))
#endif
extern "C" {
DEFLATE64_HIDDEN zip_compression_algorithm_t zip_algorithm_deflate64_decompress = {
    Deflate64Allocate,     // allocate
    Deflate64Deallocate,   // deallocate
    Deflate64Flags,        // general_purpose_bit_flags
    21,                    // version_needed: 2.1, as the zip format says for Deflate64
    Deflate64StartStream,  // start
    Deflate64EndStream,    // end
    Deflate64TakeInput,    // input
    Deflate64EndOfInput,   // end_of_input
    Deflate64Process,      // process
    nullptr,               // prepare: nothing to learn of the entry
};
}
