// The members common to Presspack's three classes.
#include "common_members.h"

#include <cstring>
#include <zlib.h>

#include "bindings.h"

int32_t CommonAdler32(HostObject, int32_t start, HostString data) {
  return ChecksumToHost(adler32(ChecksumFromHost(start),
                                reinterpret_cast<const Bytef*>(HostStringBytes(data)),
                                static_cast<uInt>(HostStringLength(data))));
}

int32_t CommonCRC32(HostObject, int32_t start, HostString data) {
  return ChecksumToHost(crc32(ChecksumFromHost(start),
                              reinterpret_cast<const Bytef*>(HostStringBytes(data)),
                              static_cast<uInt>(HostStringLength(data))));
}

HostString CommonVersionGetter(HostObject) {
  const char* version = zlibVersion();
  return NewHostString(version, static_cast<int32_t>(std::strlen(version)), kEncodingASCII);
}
