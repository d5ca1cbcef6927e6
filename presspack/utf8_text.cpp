// UTF-8 checks and, on Windows, UTF-16 conversion of host texts.
#include "utf8_text.h"

#include <cstdint>
#include <cstring>

#include "global_memory.h"

namespace {

// The length of the valid UTF-8 sequence at `p` (at most `left` bytes), 0 when
// none starts there; `beyondAscii` set when it is more than one byte.
size_t SequenceLength(const unsigned char* p, size_t left, bool& beyondAscii) {
  unsigned lead = p[0];
  if (lead < 0x80) return 1;
  size_t more;
  uint32_t code;
  uint32_t least;
  // C0 and C1 are left out because two bytes led by them could only spell codes below 0x80; 80 to
  // BF are continuation bytes and cannot lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3, code = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // `left` counts the lead byte too, so a sequence with more = 2 needs left to be at least 3; this
  // keeps the loop from reading past the text.
  if (more >= left) return 0;
  for (size_t i = 1; i <= more; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code = code << 6 | (p[i] & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 gives 0, below 0x800), UTF-16 surrogates, and codes past the
  // Unicode range, such as F4 90 80 80, which gives 0x110000.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  beyondAscii = true;
  return more + 1;
}

}  // namespace

bool IsUtf8(const char* text, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  bool beyondAscii = false;
  for (size_t at = 0; at < length;) {
    size_t step = SequenceLength(p + at, length - at, beyondAscii);
    if (step == 0) return false;
    at += step;
  }
  return true;
}

bool IsUtf8BeyondAscii(const char* text) {
  size_t length = std::strlen(text);
  bool beyondAscii = false;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (size_t at = 0; at < length;) {
    size_t step = SequenceLength(p + at, length - at, beyondAscii);
    if (step == 0) return false;
    at += step;
  }
  // Valid text of ASCII alone, the empty text included, ends here with false.
  return beyondAscii;
}

#if defined(_WIN32)
wchar_t* NewWideText(const char* text, bool utf8) {
  UINT codePage = utf8 ? CP_UTF8 : CP_ACP;
  DWORD flags = utf8 ? MB_ERR_INVALID_CHARS : 0;
  // Length -1 makes the count include the terminator, so even an empty text gives 1 and 0 means
  // failure.
  int units = MultiByteToWideChar(codePage, flags, text, -1, nullptr, 0);
  if (units <= 0) return nullptr;
  auto* wide = static_cast<wchar_t*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(units) * sizeof(wchar_t)));
  if (wide == nullptr) return nullptr;
  if (MultiByteToWideChar(codePage, flags, text, -1, wide, units) != units) {
    GlobalFree(wide);
    return nullptr;
  }
  return wide;
}
#endif
