// Names on Windows file systems: compared in upper case, as NTFS keeps its table of
// upper-case letters, by the system's own mapping (Wine's under Wine).
#include <climits>

#include "global_memory.h"  // windows.h
#include "name_case.h"

namespace {

constexpr int kStackUnits = 1024;  // most names fit; longer ones take a block

}  // namespace

size_t FoldNameCase(const char* text, size_t length, char* out) {
  out[0] = 0;
  if (length == 0) return 0;
  if (length > INT_MAX / 3) return 0;
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length),
                                  nullptr, 0);
  if (units <= 0) return 0;
  wchar_t stack[2 * kStackUnits];
  wchar_t* wide = stack;
  if (units > kStackUnits) {
    wide = static_cast<wchar_t*>(GlobalAlloc(GMEM_FIXED, 2 * static_cast<SIZE_T>(units) *
                                                             sizeof(wchar_t)));
    if (wide == nullptr) return 0;
  }
  wchar_t* upper = wide + units;
  int written = 0;
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), wide,
                          units) == units &&
      LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide, units, upper, units) == units) {
    written = WideCharToMultiByte(CP_UTF8, 0, upper, units, out,
                                  static_cast<int>(FoldedRoom(length) - 1), nullptr, nullptr);
  }
  if (wide != stack) GlobalFree(wide);
  if (written <= 0) {
    out[0] = 0;
    return 0;
  }
  out[written] = 0;
  return static_cast<size_t>(written);
}
