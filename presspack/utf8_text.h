// UTF-8 as the host hands it: whether a text is valid UTF-8, and (on Windows) paths
// turned into the UTF-16 names that Windows' wide-character calls take.
#pragma once

#include <cstddef>

// Valid UTF-8: each code point in its shortest form, none a UTF-16 surrogate, none
// past U+10FFFF. `length` bytes, zero bytes included.
bool IsUtf8(const char* text, size_t length);

// True when the zero-terminated text is valid UTF-8 with at least one character
// beyond ASCII. An ANSI path's accented letters are no valid UTF-8.
bool IsUtf8BeyondAscii(const char* text);

#if defined(_WIN32)
// The zero-terminated text as a zero-terminated UTF-16 text in a block from
// GlobalAlloc (the caller frees it): from UTF-8 when `utf8`, else from the ANSI
// code page. Nil when it does not convert or no memory is had.
wchar_t* NewWideText(const char* text, bool utf8);

// A host path as Windows names it: a path in UTF-8 with letters beyond ASCII by its
// Unicode name, any other path in the ANSI code page, as the ANSI calls read it.
inline wchar_t* NewWidePath(const char* path) {
  return NewWideText(path, IsUtf8BeyondAscii(path));
}
#endif
