// Names on POSIX file systems: compared byte for byte, case and all.
#include <cstring>

#include "name_case.h"

size_t FoldNameCase(const char* text, size_t length, char* out) {
  std::memcpy(out, text, length);
  out[length] = 0;
  return length;
}
