// Zip entry names as extraction reads them: the parts, and the names refused.
#include "zip_names.h"

#include <cstring>

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDeviceName(const char* part, size_t length) {
  // The base name before any dot, without trailing spaces, as Windows reads it.
  size_t base = 0;
  while (base < length && part[base] != '.') ++base;
  while (base > 0 && part[base - 1] == ' ') --base;
  char upper[5] = {};
  if (base < 3 || base > 4) return false;
  for (size_t i = 0; i < base; ++i) {
    char c = part[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (base == 3) {
    return std::memcmp(upper, "CON", 3) == 0 || std::memcmp(upper, "PRN", 3) == 0 ||
           std::memcmp(upper, "AUX", 3) == 0 || std::memcmp(upper, "NUL", 3) == 0;
  }
  return (std::memcmp(upper, "COM", 3) == 0 || std::memcmp(upper, "LPT", 3) == 0) &&
         upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace

bool NextNamePart(const char*& cursor, NamePart& part) {
  while (IsSeparator(*cursor)) ++cursor;
  if (*cursor == 0) return false;
  part.bytes = cursor;
  part.length = 0;
  while (cursor[part.length] != 0 && !IsSeparator(cursor[part.length])) ++part.length;
  cursor += part.length;
  const char* rest = cursor;
  while (IsSeparator(*rest)) ++rest;
  part.last = *rest == 0;
  return true;
}

bool IsFolderName(const char* name) {
  if (name == nullptr) return false;
  size_t length = std::strlen(name);
  return length > 0 && IsSeparator(name[length - 1]);
}

const char* NameRefusal(const char* name) {
  if (name[0] == 0) return "the name is empty";
  if (IsSeparator(name[0])) return "an absolute path";
  if (((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')) &&
      name[1] == ':') {
    return "a drive letter";
  }
  bool folder = IsFolderName(name);
  NamePart part;
  for (const char* cursor = name; NextNamePart(cursor, part);) {
    if (part.length == 2 && part.bytes[0] == '.' && part.bytes[1] == '.') {
      return "a \"..\" part leads outside the folder";
    }
    if (IsDeviceName(part.bytes, part.length)) return "a Windows device name";
    if (part.length > 255) return "a part of the name is longer than 255 bytes";
    for (size_t i = 0; i < part.length; ++i) {
      unsigned char c = static_cast<unsigned char>(part.bytes[i]);
      if (c < 0x20 || std::strchr("<>:\"|?*", c) != nullptr) {
        return "a character that Windows does not allow in names";
      }
    }
    if (part.last && !folder && IsDot(part)) return "the name is no file name";
  }
  return nullptr;
}
