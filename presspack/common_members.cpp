// The members common to every Presspack class.
#include "common_members.h"

#include <libdeflate.h>

#include <cstring>

#include "bindings.h"

namespace {

// zlib's modulus for both halves of an Adler-32.
constexpr uLong kAdlerModulus = 65521;

// Below this many bytes zlib's plain loop beats libdeflate's vector code, which
// pays for its set-up first.
constexpr uInt kAdlerVectorMinimum = 96;

}  // namespace

uLong CRC32Checksum(uLong start, const Bytef* bytes, uInt length) {
  // No bytes at all is zlib's request for its initial value.
  if (bytes == nullptr) return zlib_crc32(start, nullptr, 0);
  return libdeflate_crc32(static_cast<uint32_t>(start), bytes, length);
}

uLong Adler32Checksum(uLong start, const Bytef* bytes, uInt length) {
  // A start value with a half of 65521 or more is no Adler-32 state; zlib reduces
  // it in its own way (even over no bytes) where libdeflate keeps it, so such a
  // start, like a null buffer, is zlib's to answer.
  uLong low = start & 0xFFFF, high = (start >> 16) & 0xFFFF;
  if (bytes == nullptr || length < kAdlerVectorMinimum || low >= kAdlerModulus ||
      high >= kAdlerModulus) {
    return zlib_adler32(start, bytes, length);
  }
  return libdeflate_adler32(static_cast<uint32_t>(start), bytes, length);
}

// zlib's crc32 and adler32 for every caller inside zlib: inflate's and deflate's
// checks, the gzip header's and trailer's.
extern "C" uLong crc32(uLong start, const Bytef* bytes, uInt length) {
  return CRC32Checksum(start, bytes, length);
}
extern "C" uLong adler32(uLong start, const Bytef* bytes, uInt length) {
  return Adler32Checksum(start, bytes, length);
}

int32_t StringChecksum(ChecksumFunction checksum, int32_t start, HostString data) {
  // HostStringBytes is never null, so an empty string keeps the running value
  // instead of restarting it as a null buffer would.
  return ChecksumToHost(checksum(ChecksumFromHost(start),
                                 reinterpret_cast<const Bytef*>(HostStringBytes(data)),
                                 static_cast<uInt>(HostStringLength(data))));
}

int32_t CommonAdler32(HostObject, int32_t start, HostString data) {
  return StringChecksum(Adler32Checksum, start, data);
}

int32_t CommonCRC32(HostObject, int32_t start, HostString data) {
  return StringChecksum(CRC32Checksum, start, data);
}

HostString CommonVersionGetter(HostObject) {
  const char* version = zlibVersion();
  return NewHostString(version, static_cast<int32_t>(std::strlen(version)), kEncodingASCII);
}
