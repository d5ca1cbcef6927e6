// Names as the file system that extraction writes to compares them: on Windows two
// names equal but for case are one file (NTFS, FAT and Wine fold case); on POSIX
// they are two. The POSIX half is name_case_posix.cpp, the Windows half
// name_case_windows.cpp.
#pragma once

#include <cstddef>

// The most bytes FoldNameCase writes for `length` bytes of text: each UTF-16 unit of
// it (at most one per byte) gives at most three bytes of UTF-8.
inline size_t FoldedRoom(size_t length) { return 3 * length + 1; }

// The UTF-8 `text` (`length` bytes) into `out`, zero-terminated, in the form under
// which the file system takes two names as one: on Windows in upper case by the
// system's own file-system casing (LCMapStringW), so "a.txt" and "A.TXT", "é" and
// "É" meet; on POSIX as it is. `out` has FoldedRoom(length) bytes. The length
// written; 0 (with `out` empty) when the text does not convert or no memory is had.
size_t FoldNameCase(const char* text, size_t length, char* out);
