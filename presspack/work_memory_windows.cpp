// Work memory on Windows: large blocks reserved and committed, then released.
#include "global_memory.h"  // windows.h
#include "work_memory.h"

namespace {
constexpr size_t kFromTheSystem = 1 << 20;
}  // namespace

void* TakeWorkMemory(size_t size) {
  if (size < kFromTheSystem) return GlobalAlloc(GMEM_FIXED, size);
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void GiveWorkMemory(void* block, size_t size) {
  if (block == nullptr) return;
  if (size < kFromTheSystem) {
    GlobalFree(block);
  } else {
    VirtualFree(block, 0, MEM_RELEASE);
  }
}
