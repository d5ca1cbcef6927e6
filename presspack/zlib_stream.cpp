// ZLibCompressQRT and ZLibDecompressQRT: zlib streams (RFC 1950) fed piece by
// piece through a 65536-byte input buffer and drained through a 131072-byte
// output buffer, both owned by the object.
//
// The two classes share one instance data layout and one implementation; what
// differs (deflate or inflate, and how a stream ends) comes in through a
// ZLibStreamKind. A host program drives a stream thus: InitZip; per piece
// SetInput, then ProcessZip and GetOutput until InputAvail reads 0; to finish,
// the compressor repeats GetOutput and EndZip until Error reads 0, and the
// decompressor repeats ProcessZip and GetOutput until Error reads 1, then EndZip.
// The compressor's FlushZip makes everything given so far decodable from the
// output fetched so far, with the same GetOutput loop as EndZip.
//
// InitZip2 starts a stream with zlib's own parameters instead, so that a stream
// can also be raw deflate (RFC 1951) or a gzip member (RFC 1952), and the
// decompressor can tell zlib from gzip by the header; SetDictionary gives either
// end a preset dictionary.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <zlib.h>

#include "bindings.h"
#include "common_members.h"
#include "global_memory.h"
#include "presspack_classes.h"
#include "registration.h"
#include "zlib_state.h"

namespace {

constexpr uInt kInputBufferSize = 0x10000;   // 65536
constexpr uInt kOutputBufferSize = 0x20000;  // 131072

// Zero-filled, this is a stream that was never opened: zlib's `state` is null,
// so no stream needs ending, and both buffer pointers are null.
//
// An ended stream keeps zlib's state for the next InitZip, which resets it where
// zlib's reset gives what a new state would (making and freeing deflate's 270 KB
// of state is most of what a short stream costs). zlib's `reserved` field, which
// zlib itself never reads or writes, tells what the class cannot ask zlib: that
// the stream ended (kStreamEnded), and the compressor's window bits and memory
// level (DeflateShape). The fixed 32-bit layout leaves no room for more fields.
struct ZLibStreamData {
  int32_t Error;          // last code of InitZip, ProcessZip or EndZip; property Error
  z_stream stream;        // zlib's; `state` non-null while the stream is open
  Bytef* inputBuffer;     // kInputBufferSize bytes, or null
  Bytef* outputBuffer;    // kOutputBufferSize bytes, or null
};
using ZLibCompressData = ZLibStreamData;
using ZLibDecompressData = ZLibStreamData;

constexpr uLong kStreamEnded = 1;
constexpr int32_t kDefaultMemLevel = 8;  // deflateInit's, as kDefaultMemLevel says

// The parameters a deflate state is made for, which deflateReset keeps: window
// bits -15 to 31 and memory level 1 to 9, above the kStreamEnded bit.
uLong DeflateShape(int32_t windowBits, int32_t memLevel) {
  return static_cast<uLong>(windowBits + 64) << 8 | static_cast<uLong>(memLevel) << 1;
}

// Host offsets of the fields that the standard accessors read and write. The
// host reads and writes 32 bits there. zlib's counters are uLong, a `long`: 32
// bits on 32-bit builds and on 64-bit Windows, where the field is the whole
// counter, but 64 bits on 64-bit Linux. There, on these little-endian targets,
// the 32 bits at the field's offset are the counter's low half. Either way a
// host program sees the count while it fits in 32 bits and the count modulo
// 2^32 beyond; an assignment replaces those 32 bits only.
constexpr int32_t kErrorOffset = offsetof(ZLibStreamData, Error);
constexpr int32_t kTotalInOffset =
    offsetof(ZLibStreamData, stream) + offsetof(z_stream, total_in);
constexpr int32_t kTotalOutOffset =
    offsetof(ZLibStreamData, stream) + offsetof(z_stream, total_out);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(ZLibStreamData, Error) == 0);
static_assert(offsetof(ZLibStreamData, stream) == 4);
static_assert(sizeof(z_stream) == 56);
static_assert(kTotalInOffset == 12);
static_assert(kTotalOutOffset == 24);
static_assert(offsetof(ZLibStreamData, stream) + offsetof(z_stream, msg) == 28);
static_assert(offsetof(ZLibStreamData, stream) + offsetof(z_stream, adler) == 52);
static_assert(offsetof(ZLibStreamData, inputBuffer) == 60);
static_assert(offsetof(ZLibStreamData, outputBuffer) == 64);
static_assert(sizeof(ZLibStreamData) == 68);
#elif defined(_WIN64)
static_assert(sizeof(uLong) == 4);
static_assert(sizeof(z_stream) == 88);
static_assert(offsetof(ZLibStreamData, stream) == 8);
static_assert(kTotalInOffset == 20);
static_assert(kTotalOutOffset == 36);
static_assert(sizeof(ZLibStreamData) == 112);
#else
static_assert(sizeof(uLong) == 8);
static_assert(sizeof(z_stream) == 112);
static_assert(offsetof(ZLibStreamData, stream) == 8);
static_assert(kTotalInOffset == 24);
static_assert(kTotalOutOffset == 48);
static_assert(sizeof(ZLibStreamData) == 136);
#endif

// What the two classes do differently.
struct ZLibStreamKind {
  const ClassDefinition& record;           // for the instance-data offset
  int (*run)(z_streamp stream, int flush); // deflate or inflate
  int (*end)(z_streamp stream);            // deflateEnd or inflateEnd
};

constexpr ZLibStreamKind kCompressor = {ZLibCompressClass, deflate, deflateEnd};
constexpr ZLibStreamKind kDecompressor = {ZLibDecompressClass, inflate, inflateEnd};

template <const ZLibStreamKind& kind>
ZLibStreamData* StreamData(HostObject object) {
  return InstanceDataOf<ZLibStreamData>(object, kind.record);
}

bool StreamIsOpen(const ZLibStreamData* data) {
  return data->stream.state != nullptr && (data->stream.reserved & kStreamEnded) == 0;
}

// Releases zlib's state, of a stream still open or one ended; its result is of
// no use to anyone, since the stream is being abandoned.
template <const ZLibStreamKind& kind>
void StreamAbandon(ZLibStreamData* data) {
  if (data->stream.state != nullptr) kind.end(&data->stream);
  data->stream.reserved = 0;
}

void ReleaseBuffer(Bytef*& buffer) {
  Bytef* held = buffer;
  buffer = nullptr;  // cleared first, so that no path frees it twice
  if (held != nullptr) GlobalFree(held);
}

// Constructor: both buffers, once; a failed allocation leaves its pointer null
// and is not reported (InitZip then answers Z_MEM_ERROR).
template <const ZLibStreamKind& kind>
void StreamConstructor(HostObject object) {
  ZLibStreamData* data = StreamData<kind>(object);
  data->inputBuffer = static_cast<Bytef*>(GlobalAlloc(GPTR, kInputBufferSize));
  data->outputBuffer = static_cast<Bytef*>(GlobalAlloc(GPTR, kOutputBufferSize));
}

// Close, also the destructor: ends a stream still open, releases zlib's state
// (an ended stream's too) and both buffers; runs safely any number of times.
// Error, the counters, msg and adler stay readable; the buffer fields no longer
// point anywhere, so InputAvail and OutputSize read 0.
template <const ZLibStreamKind& kind>
void StreamClose(HostObject object) {
  ZLibStreamData* data = StreamData<kind>(object);
  StreamAbandon<kind>(data);
  data->stream.next_in = nullptr;
  data->stream.avail_in = 0;
  data->stream.next_out = nullptr;
  data->stream.avail_out = 0;
  ReleaseBuffer(data->inputBuffer);
  ReleaseBuffer(data->outputBuffer);
}

// Drops pending input and unfetched output for a new stream; without a buffer,
// releases zlib's state and answers false with Error Z_MEM_ERROR.
template <const ZLibStreamKind& kind>
bool StreamRestart(ZLibStreamData* data) {
  if (data->inputBuffer == nullptr || data->outputBuffer == nullptr) {
    StreamAbandon<kind>(data);
    data->Error = Z_MEM_ERROR;
    return false;
  }
  data->stream.next_in = data->inputBuffer;
  data->stream.avail_in = 0;
  data->stream.next_out = data->outputBuffer;
  data->stream.avail_out = kOutputBufferSize;
  return true;
}

// Starts a compressor's stream as deflateInit2 with these parameters would,
// ending one still open and dropping pending input and unfetched output. The
// state of the object's last stream serves again when it has the same window
// bits and memory level: deflateReset makes it a new state's, and deflateParams
// then sets level and strategy, which before any data is exactly what the init
// does with them. Otherwise, or for a level zlib refuses, it is freed and zlib's
// init answers. Error: zlib's code, or Z_MEM_ERROR without a buffer.
int32_t CompressorStart(ZLibStreamData* data, int32_t level, int32_t windowBits,
                        int32_t memLevel, int32_t strategy) {
  if (!StreamRestart<kCompressor>(data)) return data->Error;
  z_stream& stream = data->stream;
  const uLong shape = DeflateShape(windowBits, memLevel);
  if (stream.state != nullptr && (stream.reserved & ~kStreamEnded) == shape &&
      level >= Z_DEFAULT_COMPRESSION && level <= Z_BEST_COMPRESSION &&
      deflateReset(&stream) == Z_OK && deflateParams(&stream, level, strategy) == Z_OK) {
    stream.reserved = shape;
    return data->Error = Z_OK;
  }
  StreamAbandon<kCompressor>(data);
  data->Error = deflateInit2(&stream, level, Z_DEFLATED, windowBits, memLevel, strategy);
  if (data->Error == Z_OK) stream.reserved = shape;
  return data->Error;
}

// Starts a decompressor's stream as inflateInit2 with these window bits would,
// as CompressorStart does; inflateReset2 takes any window bits, freeing the
// window only when its size changes.
int32_t DecompressorStart(ZLibStreamData* data, int32_t windowBits) {
  if (!StreamRestart<kDecompressor>(data)) return data->Error;
  z_stream& stream = data->stream;
  if (stream.state != nullptr && inflateReset2(&stream, windowBits) == Z_OK) {
    stream.reserved = 0;
    return data->Error = Z_OK;
  }
  StreamAbandon<kDecompressor>(data);
  return data->Error = inflateInit2(&stream, windowBits);
}

// InitZip: starts a new stream in zlib's standard form. Error: zlib's init
// result (the compressor's level reaches zlib unchanged, so 10 gives
// Z_STREAM_ERROR and no stream is open), or Z_MEM_ERROR without a buffer.
int32_t ZLibCompressInitZip(HostObject object, int32_t level) {
  return CompressorStart(StreamData<kCompressor>(object), level, MAX_WBITS, kDefaultMemLevel,
                         Z_DEFAULT_STRATEGY);
}

int32_t ZLibDecompressInitZip(HostObject object) {
  return DecompressorStart(StreamData<kDecompressor>(object), MAX_WBITS);
}

// InitZip2(level, windowBits, memLevel, strategy), compressor: InitZip with
// deflateInit2's parameters, in zlib's ranges: a level -1 to 9; window bits 8 to
// 15 a zlib stream, -8 to -15 raw deflate, 24 to 31 a gzip member (zlib's plain
// header: no name, time 0); a memory level 1 to 9; a strategy 0 to 4. A value
// outside them: Error Z_STREAM_ERROR and nothing else changed, an open stream
// included. Inside them, zlib has the last word (it refuses window bits 8 for raw
// deflate and gzip), as for InitZip.
int32_t ZLibCompressInitZip2(HostObject object, int32_t level, int32_t windowBits,
                             int32_t memLevel, int32_t strategy) {
  ZLibStreamData* data = StreamData<kCompressor>(object);
  const bool windowValid = (windowBits >= 8 && windowBits <= 15) ||
                           (windowBits >= -15 && windowBits <= -8) ||
                           (windowBits >= 24 && windowBits <= 31);
  if (level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION || !windowValid ||
      memLevel < 1 || memLevel > MAX_MEM_LEVEL || strategy < Z_DEFAULT_STRATEGY ||
      strategy > Z_FIXED) {
    return data->Error = Z_STREAM_ERROR;
  }
  return CompressorStart(data, level, windowBits, memLevel, strategy);
}

// Whether inflateInit2 takes these window bits: 0 (the size the zlib header
// states) or 8 to 15 a zlib stream, -8 to -15 raw deflate, 16 or 24 to 31 a gzip
// member, 32 or 40 to 47 either by its header. zlib's "add 16" and "add 32" hold
// for 0 as well.
bool InflateWindowBitsValid(int32_t windowBits) {
  if (windowBits < 0) return windowBits >= -15 && windowBits <= -8;
  if (windowBits >= 48 || (windowBits >= 16 && windowBits < 24) ||
      (windowBits >= 32 && windowBits < 40)) {
    return windowBits == 16 || windowBits == 32;
  }
  const int32_t bits = windowBits & 15;
  return bits == 0 || bits >= 8;  // what is left has bits 0 only for 0 itself
}

// InitZip2(windowBits), decompressor: InitZip with inflateInit2's window bits.
// Values it does not take: Error Z_STREAM_ERROR and nothing else changed.
int32_t ZLibDecompressInitZip2(HostObject object, int32_t windowBits) {
  ZLibStreamData* data = StreamData<kDecompressor>(object);
  if (!InflateWindowBitsValid(windowBits)) return data->Error = Z_STREAM_ERROR;
  return DecompressorStart(data, windowBits);
}

// SetDictionary(dict as string) as boolean, compressor: deflateSetDictionary
// while the stream can take one, as zlib's own state tells (never TotalInput,
// which the host may assign): a zlib or raw stream before its first ProcessZip,
// FlushZip or EndZip, with data or without. zlib would take one later on a raw
// stream whenever it holds no input, which depends on its buffering. True with
// Error 0; False with Error Z_STREAM_ERROR on a gzip stream, once the stream has
// run, or with no stream open; False and nothing changed for a nil or empty dict.
// zlib keeps the last window's worth of a longer one (the Adler-32 in a zlib
// header is that of all of it); a second one before the data goes after the
// first, as one dictionary.
bool ZLibCompressSetDictionary(HostObject object, HostString dict) {
  ZLibStreamData* data = StreamData<kCompressor>(object);
  int32_t length = HostStringLength(dict);
  if (dict == nullptr || length <= 0) return false;
  if (!StreamIsOpen(data) || !DeflateTakesDictionary(data->stream)) {
    data->Error = Z_STREAM_ERROR;
    return false;
  }
  const auto* bytes = reinterpret_cast<const Bytef*>(HostStringBytes(dict));
  // zlib reads the dictionary in as input and counts it; TotalInput counts data.
  const uLong counted = data->stream.total_in;
  data->Error = deflateSetDictionary(&data->stream, bytes, static_cast<uInt>(length));
  data->stream.total_in = counted;
  return data->Error == Z_OK;
}

// SetDictionary(dict as string) as boolean, decompressor: inflateSetDictionary
// where zlib takes it: a zlib stream that asked for one (Error Z_NEED_DICT; a
// dictionary of another Adler-32 gives Z_DATA_ERROR, and another may be tried),
// or a raw stream (meant for its start: zlib takes one later too, as the data
// before). True with Error 0, and ProcessZip goes on; False with zlib's code, or
// Z_STREAM_ERROR with no stream open; False and nothing changed for a nil or
// empty dict.
bool ZLibDecompressSetDictionary(HostObject object, HostString dict) {
  ZLibStreamData* data = StreamData<kDecompressor>(object);
  int32_t length = HostStringLength(dict);
  if (dict == nullptr || length <= 0) return false;
  if (!StreamIsOpen(data)) {
    data->Error = Z_STREAM_ERROR;
    return false;
  }
  const auto* bytes = reinterpret_cast<const Bytef*>(HostStringBytes(dict));
  data->Error = inflateSetDictionary(&data->stream, bytes, static_cast<uInt>(length));
  return data->Error == Z_OK;
}

// DictionaryID getter: while the stream waits for a preset dictionary, as zlib's
// own state tells (not Error, which the host may assign), the Adler-32 of the one
// it asks for, which zlib leaves in `adler`; 0 otherwise.
int32_t ZLibDecompressDictionaryIDGetter(HostObject object) {
  const ZLibStreamData* data = StreamData<kDecompressor>(object);
  if (!StreamIsOpen(data) || !InflateAwaitsDictionary(data->stream)) return 0;
  return ChecksumToHost(data->stream.adler);
}

// SetInput(data as string) as boolean: copies 1 to 65536 bytes into the input
// buffer as the pending input, replacing input not yet consumed. False, and
// nothing changed, for nil, empty or longer data and without an input buffer.
template <const ZLibStreamKind& kind>
bool StreamSetInput(HostObject object, HostString input) {
  ZLibStreamData* data = StreamData<kind>(object);
  int32_t length = HostStringLength(input);
  if (input == nullptr || length <= 0 || static_cast<uInt>(length) > kInputBufferSize) {
    return false;
  }
  if (data->inputBuffer == nullptr) return false;
  std::memcpy(data->inputBuffer, HostStringBytes(input), static_cast<size_t>(length));
  data->stream.next_in = data->inputBuffer;
  data->stream.avail_in = static_cast<uInt>(length);
  return true;
}

// ProcessZip: deflate or inflate over the pending input with Z_NO_FLUSH until
// the input is used up or the output buffer is full. Error: zlib's code as it
// stands (inflate's Z_STREAM_END 1 and Z_NEED_DICT 2 included), Z_STREAM_ERROR
// on a stream that is not open. inflate returns Z_NEED_DICT without adding the
// header bytes it read in that call to total_in; they are added here, so that
// TotalInput tells where a stream with a dictionary ends, as for any other.
template <const ZLibStreamKind& kind>
int32_t StreamProcessZip(HostObject object) {
  ZLibStreamData* data = StreamData<kind>(object);
  if (!StreamIsOpen(data)) return data->Error = Z_STREAM_ERROR;
  const uInt pending = data->stream.avail_in;
  data->Error = kind.run(&data->stream, Z_NO_FLUSH);
  if (data->Error == Z_NEED_DICT) data->stream.total_in += pending - data->stream.avail_in;
  return data->Error;
}

// EndZip, compressor: finishes the stream into the free part of the output
// buffer. Error 0 once the stream is complete and ended (zlib's state kept for
// the next InitZip; deflateEnd would answer Z_OK here). While the output buffer
// fills first, the stream stays open and Error reads Z_BUF_ERROR, so that
// GetOutput and EndZip again carry on where this left off. Z_STREAM_ERROR on a
// stream that is not open.
int32_t ZLibCompressEndZip(HostObject object) {
  ZLibStreamData* data = StreamData<kCompressor>(object);
  if (!StreamIsOpen(data)) return data->Error = Z_STREAM_ERROR;
  int result = deflate(&data->stream, Z_FINISH);
  if (result == Z_STREAM_END) {
    data->stream.reserved |= kStreamEnded;
    result = Z_OK;
  } else if (result == Z_OK) {
    result = Z_BUF_ERROR;  // more to come: zlib's Z_OK here means the buffer filled
  }
  return data->Error = result;
}

// FlushZip(mode as integer), compressor: deflate over the pending input with
// Z_SYNC_FLUSH (2) or Z_FULL_FLUSH (3), so that a reader of the output fetched so
// far gets every byte given so far (after a full flush, also a reader that starts
// there). Error 0 once the flush is complete; while the output buffer fills
// first, Z_BUF_ERROR, and GetOutput and FlushZip again carry it on. A flush with
// nothing new since the last one has nothing to add: zlib's Z_BUF_ERROR for it
// (room left in the buffer) reads 0. Any other mode: Z_STREAM_ERROR and nothing
// changed; Z_STREAM_ERROR also on a stream that is not open.
int32_t ZLibCompressFlushZip(HostObject object, int32_t mode) {
  ZLibStreamData* data = StreamData<kCompressor>(object);
  if (mode != Z_SYNC_FLUSH && mode != Z_FULL_FLUSH) return data->Error = Z_STREAM_ERROR;
  if (!StreamIsOpen(data)) return data->Error = Z_STREAM_ERROR;
  int result = deflate(&data->stream, mode);
  if (data->stream.avail_out == 0) {
    // The flush is complete only once zlib returns with room left; a full
    // buffer means GetOutput, then FlushZip again.
    if (result == Z_OK) result = Z_BUF_ERROR;
  } else if (result == Z_BUF_ERROR) {
    result = Z_OK;  // a repeated flush: all input is already out
  }
  return data->Error = result;
}

// EndZip, decompressor: ends the stream without inflating pending input, zlib's
// state kept for the next InitZip. Error 0 (inflateEnd's answer on any open
// stream), Z_STREAM_ERROR on a stream that is not open.
int32_t ZLibDecompressEndZip(HostObject object) {
  ZLibStreamData* data = StreamData<kDecompressor>(object);
  if (!StreamIsOpen(data)) return data->Error = Z_STREAM_ERROR;
  data->stream.reserved |= kStreamEnded;
  return data->Error = Z_OK;
}

// Bytes of zlib output waiting in the output buffer; 0 before the first
// InitZip and after Close.
uInt PendingOutput(const ZLibStreamData* data) {
  if (data->outputBuffer == nullptr || data->stream.next_out == nullptr) return 0;
  return kOutputBufferSize - data->stream.avail_out;
}

// GetOutput as string: the output produced since the last GetOutput, encoding
// 0xFFFF, and the output buffer emptied. Nil, and nothing changed, when there is
// none, and also when the host cannot make the string: the output stays for a
// later GetOutput, and a full buffer stalls the stream (Z_BUF_ERROR) rather than
// dropping bytes.
template <const ZLibStreamKind& kind>
HostString StreamGetOutput(HostObject object) {
  ZLibStreamData* data = StreamData<kind>(object);
  uInt pending = PendingOutput(data);
  if (pending == 0 || pending > kOutputBufferSize) return nullptr;
  HostString output =
      NewHostString(data->outputBuffer, static_cast<int32_t>(pending), kEncodingUnknown);
  if (output == nullptr) return nullptr;
  data->stream.next_out = data->outputBuffer;
  data->stream.avail_out = kOutputBufferSize;
  return output;
}

// InputAvail as integer: pending input bytes not yet consumed.
template <const ZLibStreamKind& kind>
int32_t StreamInputAvail(HostObject object) {
  return static_cast<int32_t>(StreamData<kind>(object)->stream.avail_in);
}

// OutputSize as integer: the bytes that GetOutput would return.
template <const ZLibStreamKind& kind>
int32_t StreamOutputSize(HostObject object) {
  return static_cast<int32_t>(PendingOutput(StreamData<kind>(object)));
}

// ErrorMessage getter: zlib's message for the stream's last error (encoding 0),
// or nil while zlib has none.
template <const ZLibStreamKind& kind>
HostString StreamErrorMessageGetter(HostObject object) {
  const char* message = StreamData<kind>(object)->stream.msg;
  if (message == nullptr) return nullptr;
  return NewHostString(message, static_cast<int32_t>(std::strlen(message)), kEncodingMacRoman);
}

// CRC getter, compressor: zlib's running Adler-32 (not a CRC-32, despite the
// name) of the input consumed so far.
int32_t ZLibCompressCRCGetter(HostObject object) {
  return ChecksumToHost(StreamData<kCompressor>(object)->stream.adler);
}

// function                                      setter   declaration                            flags
MethodDefinition ZLibCompressMethods[] = {
  {HOST_FUNCTION(StreamClose<kCompressor>),      nullptr, "Close",                               kMethodFlags},
  {HOST_FUNCTION(StreamProcessZip<kCompressor>), nullptr, "ProcessZip",                          kMethodFlags},
  {HOST_FUNCTION(ZLibCompressEndZip),            nullptr, "EndZip",                              kMethodFlags},
  {HOST_FUNCTION(ZLibCompressInitZip),           nullptr, "InitZip(level as integer)",           kMethodFlags},
  {HOST_FUNCTION(StreamSetInput<kCompressor>),   nullptr, "SetInput(data as string) as boolean", kMethodFlags},
  {HOST_FUNCTION(StreamGetOutput<kCompressor>),  nullptr, "GetOutput as string",                 kMethodFlags},
  {HOST_FUNCTION(StreamInputAvail<kCompressor>), nullptr, "InputAvail as integer",               kMethodFlags},
  {HOST_FUNCTION(StreamOutputSize<kCompressor>), nullptr, "OutputSize as integer",               kMethodFlags},
  COMMON_ADLER32_METHOD,
  COMMON_CRC32_METHOD,
  {HOST_FUNCTION(ZLibCompressFlushZip),          nullptr, "FlushZip(mode as integer)",           kMethodFlags},
  {HOST_FUNCTION(ZLibCompressInitZip2),          nullptr, "InitZip2(level as integer, windowBits as integer, memLevel as integer, strategy as integer)", kMethodFlags},
  {HOST_FUNCTION(ZLibCompressSetDictionary),     nullptr, "SetDictionary(dict as string) as boolean", kMethodFlags},
};

// first    name            type       flags           getter                                                setter                  param            reserved
PropertyDefinition ZLibCompressProperties[] = {
  {nullptr, "TotalInput",   "Integer", kPropertyFlags, HOST_STANDARD_ACCESSOR,                               HOST_STANDARD_ACCESSOR, kTotalInOffset,  nullptr, nullptr, nullptr},
  {nullptr, "TotalOutput",  "Integer", kPropertyFlags, HOST_STANDARD_ACCESSOR,                               HOST_STANDARD_ACCESSOR, kTotalOutOffset, nullptr, nullptr, nullptr},
  {nullptr, "Error",        "Integer", kPropertyFlags, HOST_STANDARD_ACCESSOR,                               HOST_STANDARD_ACCESSOR, kErrorOffset,    nullptr, nullptr, nullptr},
  COMMON_VERSION_PROPERTY,
  {nullptr, "ErrorMessage", "String",  kPropertyFlags, HOST_FUNCTION(StreamErrorMessageGetter<kCompressor>), nullptr,                0,               nullptr, nullptr, nullptr},
  {nullptr, "CRC",          "Integer", kPropertyFlags, HOST_FUNCTION(ZLibCompressCRCGetter),                 nullptr,                0,               nullptr, nullptr, nullptr},
};

// InitZip's levels, FlushZip's modes and the codes that Error reads, then
// InitZip2's window bits, memory levels and strategies.
ConstantDefinition ZLibCompressConstants[] = {
  CONST_NO_COMPRESSION, CONST_BEST_SPEED, CONST_BEST_COMPRESSION, CONST_DEFAULT_COMPRESSION,
  CONST_SYNC_FLUSH, CONST_FULL_FLUSH,
  CONST_OK, CONST_STREAM_ERROR, CONST_MEM_ERROR, CONST_BUF_ERROR,
  CONST_FORMAT_ZLIB, CONST_FORMAT_RAW, CONST_FORMAT_GZIP, CONST_DEFAULT_MEM_LEVEL,
  CONST_MAX_MEM_LEVEL,
  CONST_FILTERED, CONST_HUFFMAN_ONLY, CONST_RLE, CONST_FIXED, CONST_DEFAULT_STRATEGY,
};

// function                                        setter   declaration                            flags
MethodDefinition ZLibDecompressMethods[] = {
  {HOST_FUNCTION(StreamClose<kDecompressor>),      nullptr, "Close",                               kMethodFlags},
  {HOST_FUNCTION(StreamProcessZip<kDecompressor>), nullptr, "ProcessZip",                          kMethodFlags},
  {HOST_FUNCTION(ZLibDecompressEndZip),            nullptr, "EndZip",                              kMethodFlags},
  {HOST_FUNCTION(ZLibDecompressInitZip),           nullptr, "InitZip",                             kMethodFlags},
  {HOST_FUNCTION(StreamSetInput<kDecompressor>),   nullptr, "SetInput(data as string) as boolean", kMethodFlags},
  {HOST_FUNCTION(StreamGetOutput<kDecompressor>),  nullptr, "GetOutput as string",                 kMethodFlags},
  {HOST_FUNCTION(StreamInputAvail<kDecompressor>), nullptr, "InputAvail as integer",               kMethodFlags},
  {HOST_FUNCTION(StreamOutputSize<kDecompressor>), nullptr, "OutputSize as integer",               kMethodFlags},
  COMMON_ADLER32_METHOD,
  COMMON_CRC32_METHOD,
  {HOST_FUNCTION(ZLibDecompressInitZip2),          nullptr, "InitZip2(windowBits as integer)",     kMethodFlags},
  {HOST_FUNCTION(ZLibDecompressSetDictionary),     nullptr, "SetDictionary(dict as string) as boolean", kMethodFlags},
};

// first    name            type       flags           getter                                                  setter                  param            reserved
PropertyDefinition ZLibDecompressProperties[] = {
  {nullptr, "TotalInput",   "Integer", kPropertyFlags, HOST_STANDARD_ACCESSOR,                                 HOST_STANDARD_ACCESSOR, kTotalInOffset,  nullptr, nullptr, nullptr},
  {nullptr, "TotalOutput",  "Integer", kPropertyFlags, HOST_STANDARD_ACCESSOR,                                 HOST_STANDARD_ACCESSOR, kTotalOutOffset, nullptr, nullptr, nullptr},
  {nullptr, "Error",        "Integer", kPropertyFlags, HOST_STANDARD_ACCESSOR,                                 HOST_STANDARD_ACCESSOR, kErrorOffset,    nullptr, nullptr, nullptr},
  {nullptr, "ErrorMessage", "String",  kPropertyFlags, HOST_FUNCTION(StreamErrorMessageGetter<kDecompressor>), nullptr,                0,               nullptr, nullptr, nullptr},
  COMMON_VERSION_PROPERTY,
  {nullptr, "DictionaryID", "Integer", kPropertyFlags, HOST_FUNCTION(ZLibDecompressDictionaryIDGetter),        nullptr,                0,               nullptr, nullptr, nullptr},
};

// The codes that Error reads, then InitZip2's window bits.
ConstantDefinition ZLibDecompressConstants[] = {
  CONST_OK, CONST_STREAM_END, CONST_NEED_DICT, CONST_STREAM_ERROR, CONST_DATA_ERROR,
  CONST_MEM_ERROR, CONST_BUF_ERROR,
  CONST_FORMAT_ZLIB, CONST_FORMAT_RAW, CONST_FORMAT_GZIP, CONST_FORMAT_AUTO,
};

}  // namespace

ClassDefinition ZLibCompressClass = {
    .name = "ZLibCompressQRT",
    .instanceDataSize = sizeof(ZLibCompressData),
    .constructor = HOST_FUNCTION(StreamConstructor<kCompressor>),
    .destructor = HOST_FUNCTION(StreamClose<kCompressor>),
    .properties = ZLibCompressProperties,
    .propertyCount = RecordCount(ZLibCompressProperties),
    .methods = ZLibCompressMethods,
    .methodCount = RecordCount(ZLibCompressMethods),
    .constants = ZLibCompressConstants,
    .constantCount = RecordCount(ZLibCompressConstants),
};

ClassDefinition ZLibDecompressClass = {
    .name = "ZLibDecompressQRT",
    .instanceDataSize = sizeof(ZLibDecompressData),
    .constructor = HOST_FUNCTION(StreamConstructor<kDecompressor>),
    .destructor = HOST_FUNCTION(StreamClose<kDecompressor>),
    .properties = ZLibDecompressProperties,
    .propertyCount = RecordCount(ZLibDecompressProperties),
    .methods = ZLibDecompressMethods,
    .methodCount = RecordCount(ZLibDecompressMethods),
    .constants = ZLibDecompressConstants,
    .constantCount = RecordCount(ZLibDecompressConstants),
};
