// The members common to Presspack's three classes.
#include "common_members.h"

#include <cstring>

#include "bindings.h"

int32_t StringChecksum(ChecksumFunction checksum, int32_t start, HostString data) {
  // HostStringBytes is never null, so an empty string keeps the running value
  // instead of restarting it as a null buffer would.
  return ChecksumToHost(checksum(ChecksumFromHost(start),
                                 reinterpret_cast<const Bytef*>(HostStringBytes(data)),
                                 static_cast<uInt>(HostStringLength(data))));
}

int32_t CommonAdler32(HostObject, int32_t start, HostString data) {
  return StringChecksum(adler32, start, data);
}

int32_t CommonCRC32(HostObject, int32_t start, HostString data) {
  return StringChecksum(crc32, start, data);
}

HostString CommonVersionGetter(HostObject) {
  const char* version = zlibVersion();
  return NewHostString(version, static_cast<int32_t>(std::strlen(version)), kEncodingASCII);
}
