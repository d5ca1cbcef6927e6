// Zip entry names as extraction reads them: the parts, and the names refused.
#include "zip_names.h"

#include <cstring>

#include "utf8_text.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The names Windows opens as devices in any folder: the DOS devices, the consoles,
// and COM and LPT with a digit, 0 too, or a superscript one, two or three (as UTF-8).
const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
const char* const kPortDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                   "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

// `length` bytes at `text` equal `upper` but for the case of ASCII letters.
bool EqualsUpper(const char* text, size_t length, const char* upper) {
  if (std::strlen(upper) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// A device name as Windows reads a part: its base before the first dot, without the
// spaces that end it, so "con", "CON  ", "nul.txt" and "Con .tar.gz" are devices.
bool IsDeviceName(const char* part, size_t length) {
  size_t base = 0;
  while (base < length && part[base] != '.') ++base;
  while (base > 0 && part[base - 1] == ' ') --base;
  for (const char* device : kDevices) {
    if (EqualsUpper(part, base, device)) return true;
  }
  if (base < 4 || !(EqualsUpper(part, 3, "COM") || EqualsUpper(part, 3, "LPT"))) return false;
  for (const char* digit : kPortDigits) {
    size_t n = std::strlen(digit);
    if (base == 3 + n && std::memcmp(part + 3, digit, n) == 0) return true;
  }
  return false;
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

bool MadeOnWindows(uint8_t system) {
  return system == 0 || system == 6 || system == 10 || system == 11 || system == 14;
}

bool IsFolderName(const EntryName& name) {
  if (name.text == nullptr) return false;
  size_t length = std::strlen(name.text);
  if (length == 0) return false;
  char last = name.text[length - 1];
  return last == '/' || (last == '\\' && name.madeOnWindows);
}

const char* NameDamage(const EntryName& name) {
  if (name.utf8 && !IsUtf8(name.stored, name.storedLength)) {
    return "the name is damaged: its bytes are not the UTF-8 that the archive says they are";
  }
  return nullptr;
}

const char* NameRefusal(const EntryName& name) {
  if (name.storedLength == 0) return "the name is empty";
  if (const char* why = NameDamage(name)) return why;
  // On the bytes as stored, before any reading as CP437 gives a control byte a glyph.
  for (size_t i = 0; i < name.storedLength; ++i) {
    if (name.stored[i] == 0) return "the name holds a zero byte";
    if (static_cast<unsigned char>(name.stored[i]) < 0x20) {
      return "a control character, which Windows does not allow in names";
    }
  }
  const char* text = name.text;
  if (text[0] == 0) return "the name is empty";
  if (IsSeparator(text[0])) return "an absolute path";
  if (((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) &&
      text[1] == ':') {
    return "a drive letter";
  }
  bool folder = IsFolderName(name);
  if (!folder && text[std::strlen(text) - 1] == '\\') {
    return "a file whose name ends in \\, which on Windows ends a folder's name";
  }
  NamePart part;
  for (const char* cursor = text; NextNamePart(cursor, part);) {
    if (part.length == 2 && part.bytes[0] == '.' && part.bytes[1] == '.') {
      return "a \"..\" part leads outside the folder";
    }
    if (IsDeviceName(part.bytes, part.length)) return "a Windows device name";
    char end = part.bytes[part.length - 1];
    if (!IsDot(part) && (end == '.' || end == ' ')) {
      return "a part ends in a dot or a space, which Windows drops from names";
    }
    if (part.length > 255) return "a part of the name is longer than 255 bytes";
    for (size_t i = 0; i < part.length; ++i) {
      if (std::strchr("<>:\"|?*", part.bytes[i]) != nullptr) {
        return "a character that Windows does not allow in names";
      }
    }
    if (part.last && !folder && IsDot(part)) return "the name is no file name";
  }
  return nullptr;
}
