// Presspack: zlib for host programs. Start-up registers the three classes, then
// the global methods: one-shot zlib compression of strings and CRC-32 / Adler-32
// checksums over strings and memory blocks.
//
// CompressZLibQRT keeps one zlib compressor from its first call on and resets it
// for each call instead of setting one up and tearing it down every time, which
// is most of what compressing a short string costs. Once used, the module holds
// that compressor for as long as it is loaded: about 268 KB (the 64 KB each of
// window, hash chains, hash table and pending buffer of zlib's default deflate
// state, and the state itself).
#include <climits>
#include <zlib.h>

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

// DecompressZLibQRT(buf as string, size as integer) as string: the data of the
// zlib stream buf when it is at most size + 1024 bytes long, with encoding
// 0xFFFF. Nil for a nil buf, a damaged or cut stream, empty data, longer data,
// and sizes below -1024 or so large that the buffer size would overflow.
HostString DecompressZLibQRT(HostString buf, int32_t size) {
  if (buf == nullptr) return nullptr;
  if (size < -kDecompressSlack || size > INT32_MAX - kDecompressSlack - kDecompressBufferExtra) {
    return nullptr;
  }
  uint32_t capacity = static_cast<uint32_t>(size + kDecompressSlack);
  auto* out = static_cast<Bytef*>(GlobalAlloc(GPTR, capacity + kDecompressBufferExtra));
  if (out == nullptr) return nullptr;
  uLongf outLength = capacity;
  HostString result = nullptr;
  if (uncompress(out, &outLength, reinterpret_cast<const Bytef*>(HostStringBytes(buf)),
                 static_cast<uLong>(static_cast<uint32_t>(HostStringLength(buf)))) == Z_OK) {
    result = NewHostString(out, static_cast<int32_t>(outLength), kEncodingUnknown);
  }
  GlobalFree(out);
  return result;
}

int32_t CRC32StringQRT(int32_t crc, HostString buf) { return StringChecksum(crc32, crc, buf); }

int32_t Adler32StringQRT(int32_t adler, HostString buf) {
  return StringChecksum(adler32, adler, buf);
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
  return MemoryChecksum(crc32, crc, buf, offset, length);
}

int32_t Adler32MemoryQRT(int32_t adler, HostMemoryBlock buf, int32_t offset, int32_t length) {
  return MemoryChecksum(adler32, adler, buf, offset, length);
}

// function                             setter   declaration                                                                                                  flags
MethodDefinition globalMethods[] = {
  {HOST_FUNCTION(CompressZLibQRT),      nullptr, "CompressZLibQRT(buf as string,level as integer) as string",                                                 kMethodFlags},
  {HOST_FUNCTION(DecompressZLibQRT),    nullptr, "DecompressZLibQRT(buf as string,size as integer) as string",                                                kMethodFlags},
  {HOST_FUNCTION(CRC32StringQRT),       nullptr, "CRC32StringQRT(crc as integer, buf as string) as integer",                                                 kMethodFlags},
  {HOST_FUNCTION(Adler32StringQRT),     nullptr, "Adler32StringQRT(adler as integer, buf as string) as integer",                                             kMethodFlags},
  {HOST_FUNCTION(CRC32MemoryQRT),       nullptr, "CRC32MemoryQRT(crc as integer, buf as memoryblock, offset as integer, length as integer) as integer",      kMethodFlags},
  {HOST_FUNCTION(Adler32MemoryQRT),     nullptr, "Adler32MemoryQRT(adler as integer, buf as memoryblock, offset as integer, length as integer) as integer",  kMethodFlags},
};

}  // namespace

void ModuleStartup() {
  RegisterClassRecord(&ZLibCompressClass);
  RegisterClassRecord(&GZipFileClass);
  RegisterClassRecord(&ZLibDecompressClass);
  for (MethodDefinition& method : globalMethods) RegisterMethodRecord(&method);
}
