// Presspack: zlib for host programs. Start-up registers the four classes, then
// the global methods: one-shot zlib compression of strings, CRC-32 / Adler-32
// checksums over strings and memory blocks, and gzip members in memory.
//
// CompressZLibQRT keeps one zlib compressor from its first call on and resets it
// for each call instead of setting one up and tearing it down every time, which
// is most of what compressing a short string costs. Once used, the module holds
// that compressor for as long as it is loaded: about 268 KB (the 64 KB each of
// window, hash chains, hash table and pending buffer of zlib's default deflate
// state, and the state itself).
#include <libdeflate.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <cstdint>

#include "bindings.h"
#include "common_members.h"
#include "global_memory.h"
#include "kept_object.h"
#include "presspack_classes.h"
#include "registration.h"

namespace {

// Slack that DecompressZLibQRT grants beyond the caller's size estimate, and the
// few bytes more that its buffer has.
constexpr int32_t kDecompressSlack = 1024;
constexpr int32_t kDecompressBufferExtra = 10;

// The gzip framing: zlib's 32 KiB window with gzip's header and trailer, and
// deflate's usual memory level; a member's header and trailer take at least 18
// bytes, and deflate makes at most 1032 bytes of data from one byte.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kDeflateMemLevel = 8;
constexpr size_t kGzipMemberOverhead = 18;
constexpr uint64_t kDeflateMaxRatio = 1032;
// The longest string a host string holds.
constexpr size_t kMaxHostStringLength = INT32_MAX;

// The compressor that CompressZLibQRT keeps: compress2's own settings (zlib
// format, 32 KiB window, memory level 8, default strategy); each call sets its
// level.
bool MakeCompressor(z_stream& stream) {
  stream = z_stream{};
  return deflateInit(&stream, Z_DEFAULT_COMPRESSION) == Z_OK;
}

constinit KeptObject<z_stream, MakeCompressor> keptCompressor;

// compress2's answer for `length` bytes at `level` into `capacity` bytes at
// `out`, from the kept compressor: a reset stream with the level set compresses
// as a fresh one does, and one deflate with all the input and all the room is
// what compress2 makes of any string.
int CompressWithKept(z_stream& stream, Bytef* out, uLongf* outLength, const Bytef* bytes,
                     uint32_t length, int level) {
  // A reset stream has had no input yet, so a new level takes effect without
  // flushing anything; an invalid level leaves the stream as it was.
  if (deflateReset(&stream) != Z_OK) return Z_STREAM_ERROR;
  int result = deflateParams(&stream, level, Z_DEFAULT_STRATEGY);
  if (result != Z_OK) return result;
  stream.next_in = const_cast<Bytef*>(bytes);
  stream.avail_in = length;
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(*outLength);
  result = deflate(&stream, Z_FINISH);
  *outLength = stream.total_out;
  // Output that stopped short of the end did not fit: compress2 answers
  // Z_BUF_ERROR then. The stream is reset before its next use either way.
  if (result == Z_STREAM_END) return Z_OK;
  return result == Z_OK ? Z_BUF_ERROR : result;
}

// CompressZLibQRT(buf as string, level as integer) as string: buf as one zlib
// stream at zlib level -1 or 0..9, with encoding 0xFFFF, the same bytes as
// compress2 gives. Nil for a nil buf, any other level, or output longer than
// len + len/8 + 12 bytes. While the kept compressor is in use by another call,
// or when it cannot be made, compress2 does the work.
HostString CompressZLibQRT(HostString buf, int32_t level) {
  if (buf == nullptr) return nullptr;
  uint32_t length = static_cast<uint32_t>(HostStringLength(buf));
  uint32_t capacity = length + length / 8 + 12;
  auto* out = static_cast<Bytef*>(GlobalAlloc(GPTR, capacity));
  if (out == nullptr) return nullptr;
  uLongf outLength = capacity;
  const auto* bytes = reinterpret_cast<const Bytef*>(HostStringBytes(buf));
  int compressed;
  {
    auto lease = keptCompressor.Lend();
    compressed = lease.get() != nullptr
                     ? CompressWithKept(*lease.get(), out, &outLength, bytes, length, level)
                     : compress2(out, &outLength, bytes, length, level);
  }
  HostString result = nullptr;
  if (compressed == Z_OK) {
    result = NewHostString(out, static_cast<int32_t>(outLength), kEncodingUnknown);
  }
  GlobalFree(out);
  return result;
}

bool MakeDecompressor(libdeflate_decompressor*& decompressor) {
  decompressor = libdeflate_alloc_decompressor();
  return decompressor != nullptr;
}

// libdeflate's decompressor (about 11 KB of tables), kept for the module's life.
constinit KeptObject<libdeflate_decompressor*, MakeDecompressor> keptDecompressor;

// What zlib's uncompress does with `capacity` bytes of room at `out`: true with
// the data's length in `length` when the stream decodes and fits. libdeflate,
// built to refuse every stream that zlib refuses, decodes what it takes to the
// same bytes; whatever it refuses, or when its decompressor is busy or cannot be
// had, zlib decides.
bool Uncompress(Bytef* out, uint32_t capacity, uLongf& length, const Bytef* in,
                uint32_t inLength) {
  {
    auto lease = keptDecompressor.Lend();
    if (libdeflate_decompressor** decompressor = lease.get()) {
      size_t produced = 0;
      if (libdeflate_zlib_decompress(*decompressor, in, inLength, out, capacity, &produced) ==
          LIBDEFLATE_SUCCESS) {
        length = static_cast<uLongf>(produced);
        return true;
      }
    }
  }
  length = capacity;
  return uncompress(out, &length, in, inLength) == Z_OK;
}

// The most data that a zlib stream of `length` bytes can decode to. Its 2-byte
// header and 4-byte Adler-32 leave at most 8 * (length - 6) bits of deflate
// data, of which a block spends at least 3 on its header and 1 on its end code.
// Every byte of data comes from a literal, at least 1 bit for 1 byte, or from a
// match, at least 1 bit of length code and 1 of distance code for at most 258
// bytes: no bit yields more than 129 bytes. Bytes after the stream decode to
// nothing, so the bound holds for any input that begins with a stream. A block
// whose codes give the 258-byte match and distance 1 one bit each comes within
// its own header's worth of it.
uint64_t MostDataFrom(uint32_t length) {
  return length < 7 ? 0 : 129 * (8 * (static_cast<uint64_t>(length) - 6) - 4);
}

// DecompressZLibQRT(buf as string, size as integer) as string: the data of the
// zlib stream buf when it is at most size + 1024 bytes long, with encoding
// 0xFFFF. Nil for a nil buf, a damaged or cut stream, empty data, longer data,
// and sizes below -1024. The buffer is no larger than buf can decode to, so a
// generous size costs no memory and no result.
HostString DecompressZLibQRT(HostString buf, int32_t size) {
  if (buf == nullptr) return nullptr;
  if (size < -kDecompressSlack) return nullptr;
  uint32_t inLength = static_cast<uint32_t>(HostStringLength(buf));
  auto allowed = static_cast<uint64_t>(static_cast<int64_t>(size) + kDecompressSlack);
  uint64_t most = MostDataFrom(inLength);
  uint32_t capacity = static_cast<uint32_t>(allowed < most ? allowed : most);
  auto* out = static_cast<Bytef*>(GlobalAlloc(GPTR, capacity + kDecompressBufferExtra));
  if (out == nullptr) return nullptr;
  uLongf outLength = 0;
  HostString result = nullptr;
  if (Uncompress(out, capacity, outLength, reinterpret_cast<const Bytef*>(HostStringBytes(buf)),
                 inLength)) {
    result = NewHostString(out, static_cast<int32_t>(outLength), kEncodingUnknown);
  }
  GlobalFree(out);
  return result;
}

// CompressGZipQRT(buf as string, level as integer) as string: buf as one gzip
// member (RFC 1952) at zlib level -1 or 0..9, with encoding 0xFFFF: zlib's deflate
// with gzip framing and its plain header (no name, no time). Nil for a nil buf,
// any other level, no memory, or a member longer than a host string holds. An
// empty buf gives the 20-byte member of no data.
HostString CompressGZipQRT(HostString buf, int32_t level) {
  if (buf == nullptr) return nullptr;
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, kGzipWindowBits, kDeflateMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return nullptr;
  }
  const uint32_t length = static_cast<uint32_t>(HostStringLength(buf));
  // deflateBound is room enough for one deflate call to finish the member.
  uint64_t bound = deflateBound(&stream, length);
  if (bound > kMaxHostStringLength) bound = kMaxHostStringLength;
  auto* out = static_cast<Bytef*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(bound)));
  HostString result = nullptr;
  if (out != nullptr) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(HostStringBytes(buf)));
    stream.avail_in = length;
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(bound);
    if (deflate(&stream, Z_FINISH) == Z_STREAM_END) {
      result = NewHostString(out, static_cast<int32_t>(stream.total_out), kEncodingUnknown);
    }
    GlobalFree(out);
  }
  deflateEnd(&stream);
  return result;
}

// DecompressGZipQRT's output: a block that grows by doubling, never past what
// one host string holds.
struct GrowingOutput {
  Bytef* bytes = nullptr;
  size_t capacity = 0;
  size_t length = 0;
};

// Room for `wanted` more bytes; false when the output would outgrow a host
// string or no block can be had.
bool MakeRoom(GrowingOutput& out, size_t wanted) {
  if (out.capacity - out.length >= wanted) return true;
  if (wanted > kMaxHostStringLength - out.length) return false;
  size_t capacity = out.length + wanted;
  // The first block is what was asked for (the stated length, usually exact);
  // each later one at least doubles, from 64 KiB on.
  if (out.capacity != 0 && capacity < 2 * out.capacity) capacity = 2 * out.capacity;
  if (out.capacity != 0 && capacity < 0x10000) capacity = 0x10000;
  if (capacity > kMaxHostStringLength) capacity = kMaxHostStringLength;
  auto* bytes = static_cast<Bytef*>(GlobalAlloc(GPTR, capacity));
  if (bytes == nullptr) return false;
  if (out.length != 0) std::memcpy(bytes, out.bytes, out.length);
  if (out.bytes != nullptr) GlobalFree(out.bytes);
  out.bytes = bytes;
  out.capacity = capacity;
  return true;
}

// One gzip member at the start of `in`, inflated by zlib with gzip framing onto
// the end of `out`; its length in `used`. False for bytes that are no gzip
// member, a damaged member (header, data, CRC-32 or length) and a member cut
// short.
bool InflateMember(z_stream& stream, const Bytef* in, size_t inLength, GrowingOutput& out,
                   size_t& used) {
  if (inflateReset(&stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = static_cast<uInt>(inLength);
  const size_t start = out.length;
  for (;;) {
    if (!MakeRoom(out, 1)) break;
    stream.next_out = out.bytes + out.length;
    stream.avail_out = static_cast<uInt>(out.capacity - out.length);
    int result = inflate(&stream, Z_NO_FLUSH);
    out.length = static_cast<size_t>(stream.next_out - out.bytes);
    if (result == Z_STREAM_END) {
      used = inLength - stream.avail_in;
      return true;
    }
    // Output room is all that zlib may lack; with input used up, the member was cut.
    if ((result != Z_OK && result != Z_BUF_ERROR) || stream.avail_in == 0) break;
  }
  out.length = start;
  return false;
}

// One gzip member by libdeflate, into the room `out` already has: true, with its
// length in `used`, only when it decodes and fits. libdeflate, built to refuse
// every member that zlib refuses, then gives zlib's bytes.
bool DecodeMemberFast(const Bytef* in, size_t inLength, GrowingOutput& out, size_t& used) {
  if (out.capacity == out.length) return false;
  auto lease = keptDecompressor.Lend();
  libdeflate_decompressor** decompressor = lease.get();
  if (decompressor == nullptr) return false;
  size_t produced = 0;
  if (libdeflate_gzip_decompress_ex(*decompressor, in, inLength, out.bytes + out.length,
                                    out.capacity - out.length, &used,
                                    &produced) != LIBDEFLATE_SUCCESS) {
    return false;
  }
  out.length += produced;
  return true;
}

bool AllZero(const Bytef* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// The first output block's size: the last member's length field when it is one
// that deflate could produce from this much input (at most 1032 bytes of data per
// byte), which for the usual file of one member is the exact size; otherwise a
// guess that the output grows from.
size_t FirstOutputCapacity(const Bytef* in, size_t length) {
  uint64_t guess = static_cast<uint64_t>(length) * 4;
  if (length >= kGzipMemberOverhead) {
    const Bytef* isize = in + length - 4;
    uint64_t stated = isize[0] | isize[1] << 8 | isize[2] << 16 |
                      static_cast<uint64_t>(isize[3]) << 24;
    if (stated != 0 && stated <= static_cast<uint64_t>(length) * kDeflateMaxRatio) {
      guess = stated;
    }
  }
  if (guess < 64) guess = 64;
  return guess > kMaxHostStringLength ? kMaxHostStringLength : static_cast<size_t>(guess);
}

// DecompressGZipQRT(buf as string) as string: the data of every gzip member of
// buf, joined, with encoding 0xFFFF. Zero bytes after the last member are
// padding and skipped; any other bytes after a whole member must be a whole
// member. Nil for a nil or empty buf, bytes that are no gzip, a damaged or cut
// member, other trailing bytes, empty data, and data longer than a host string.
// libdeflate decodes each member it takes whole; zlib decides the rest.
HostString DecompressGZipQRT(HostString buf) {
  const auto* in = reinterpret_cast<const Bytef*>(HostStringBytes(buf));
  const size_t length = static_cast<uint32_t>(HostStringLength(buf));
  if (buf == nullptr || length < 2 || in[0] != 0x1F || in[1] != 0x8B) return nullptr;
  GrowingOutput out;
  if (!MakeRoom(out, FirstOutputCapacity(in, length))) return nullptr;
  z_stream stream{};
  bool inflating = false;  // zlib's stream, made at the first member libdeflate leaves
  bool whole = true;
  size_t at = 0;
  while (whole && at < length && !AllZero(in + at, length - at)) {
    size_t used = 0;
    if (!DecodeMemberFast(in + at, length - at, out, used)) {
      if (!inflating) {
        inflating = inflateInit2(&stream, kGzipWindowBits) == Z_OK;
        if (!inflating) break;
      }
      whole = InflateMember(stream, in + at, length - at, out, used);
    }
    at += used;
  }
  if (inflating) inflateEnd(&stream);
  HostString result = nullptr;
  if (whole && (at >= length || AllZero(in + at, length - at))) {
    result = NewHostString(out.bytes, static_cast<int32_t>(out.length), kEncodingUnknown);
  }
  GlobalFree(out.bytes);
  return result;
}

int32_t CRC32StringQRT(int32_t crc, HostString buf) {
  return StringChecksum(CRC32Checksum, crc, buf);
}

int32_t Adler32StringQRT(int32_t adler, HostString buf) {
  return StringChecksum(Adler32Checksum, adler, buf);
}

// The running checksum continued over `length` bytes at `offset` in a memory
// block. A nil block, or one the host gives no address for, has no data: zlib
// then answers its initial value (0 for CRC-32, 1 for Adler-32). A negative
// offset or length reads nothing and keeps the start value.
int32_t MemoryChecksum(ChecksumFunction checksum, int32_t start, HostMemoryBlock block,
                       int32_t offset, int32_t length) {
  const Bytef* data = nullptr;
  if (block != nullptr) data = static_cast<const Bytef*>(memoryBlockGetPtr(block));
  if (data == nullptr) return ChecksumToHost(checksum(ChecksumFromHost(start), Z_NULL, 0));
  if (offset < 0 || length < 0) return start;
  return ChecksumToHost(
      checksum(ChecksumFromHost(start), data + offset, static_cast<uInt>(length)));
}

int32_t CRC32MemoryQRT(int32_t crc, HostMemoryBlock buf, int32_t offset, int32_t length) {
  return MemoryChecksum(CRC32Checksum, crc, buf, offset, length);
}

int32_t Adler32MemoryQRT(int32_t adler, HostMemoryBlock buf, int32_t offset, int32_t length) {
  return MemoryChecksum(Adler32Checksum, adler, buf, offset, length);
}

// function                             setter   declaration                                                                                                  flags
MethodDefinition globalMethods[] = {
  {HOST_FUNCTION(CompressZLibQRT),      nullptr, "CompressZLibQRT(buf as string,level as integer) as string",                                                 kMethodFlags},
  {HOST_FUNCTION(DecompressZLibQRT),    nullptr, "DecompressZLibQRT(buf as string,size as integer) as string",                                                kMethodFlags},
  {HOST_FUNCTION(CRC32StringQRT),       nullptr, "CRC32StringQRT(crc as integer, buf as string) as integer",                                                 kMethodFlags},
  {HOST_FUNCTION(Adler32StringQRT),     nullptr, "Adler32StringQRT(adler as integer, buf as string) as integer",                                             kMethodFlags},
  {HOST_FUNCTION(CRC32MemoryQRT),       nullptr, "CRC32MemoryQRT(crc as integer, buf as memoryblock, offset as integer, length as integer) as integer",      kMethodFlags},
  {HOST_FUNCTION(Adler32MemoryQRT),     nullptr, "Adler32MemoryQRT(adler as integer, buf as memoryblock, offset as integer, length as integer) as integer",  kMethodFlags},
  {HOST_FUNCTION(CompressGZipQRT),      nullptr, "CompressGZipQRT(buf as string, level as integer) as string",                                               kMethodFlags},
  {HOST_FUNCTION(DecompressGZipQRT),    nullptr, "DecompressGZipQRT(buf as string) as string",                                                               kMethodFlags},
};

}  // namespace

void ModuleStartup() {
  RegisterClassRecord(&ZLibCompressClass);
  RegisterClassRecord(&GZipFileClass);
  RegisterClassRecord(&ZLibDecompressClass);
  RegisterClassRecord(&ZipArchiveClass);
  for (MethodDefinition& method : globalMethods) RegisterMethodRecord(&method);
}
