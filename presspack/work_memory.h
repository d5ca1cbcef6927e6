// Memory for the data that worker threads hold for a moment (a file read, its
// compressed data, an entry decoded), which the zip class bounds by what is live at
// once. A block of a megabyte or more comes from the system itself and goes back to
// it when given back, so that what the process holds follows what is live: the C
// library's heap keeps what a thread frees for that thread (glibc gives each thread
// an arena), and a dozen threads would each keep their largest. Smaller blocks come
// from GlobalAlloc. The POSIX half is work_memory_posix.cpp (mmap), the Windows half
// work_memory_windows.cpp (VirtualAlloc).
#pragma once

#include <cstddef>

// `size` bytes (at least one block for 0), nil when no memory is had.
void* TakeWorkMemory(size_t size);

// A block from TakeWorkMemory, of the size it was taken with; nil does nothing.
void GiveWorkMemory(void* block, size_t size);
