// Windows' fixed-memory allocation, which all work memory comes from. On Windows
// these are the system's own calls; elsewhere a small layer of ours with the same
// names and meaning.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cstddef>

using HGLOBAL = void*;
using UINT = unsigned int;
using SIZE_T = size_t;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// A fixed block of `bytes` bytes, zero-filled with GMEM_ZEROINIT; nil on failure.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Releases a block from GlobalAlloc; nil on success, as on Windows.
HGLOBAL GlobalFree(HGLOBAL block);
#endif
