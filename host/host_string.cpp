// Building host strings for results.
#include "bindings.h"

HostString NewHostString(const void* bytes, int32_t length, uint32_t encoding) {
  if (bytes == nullptr || length <= 0) return nullptr;
  HostString s = REALBuildString(bytes, length);
  // Also taken when the host lacks REALBuildString, as its binding then returns nil; nil never
  // reaches REALSetStringEncoding.
  if (s == nullptr) return nullptr;
  REALSetStringEncoding(s, encoding);
  return s;
}
