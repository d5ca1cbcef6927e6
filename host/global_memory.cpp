// GlobalAlloc and GlobalFree where Windows does not provide them.
#include "global_memory.h"

#if !defined(_WIN32)
#include <cstdlib>

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  // Windows hands out a usable block for 0 bytes; so do we.
  SIZE_T size = bytes == 0 ? 1 : bytes;
  return (flags & GMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
}

HGLOBAL GlobalFree(HGLOBAL block) {
  std::free(block);
  return nullptr;
}
#endif
