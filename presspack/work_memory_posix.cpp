// Work memory on POSIX: large blocks mapped and unmapped.
#include <sys/mman.h>

#include "global_memory.h"
#include "work_memory.h"

namespace {
// 1,048,575 bytes still come from GlobalAlloc, 1,048,576 from mmap.
constexpr size_t kFromTheSystem = 1 << 20;
}  // namespace

void* TakeWorkMemory(size_t size) {
  if (size < kFromTheSystem) return GlobalAlloc(GMEM_FIXED, size);
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap fails with MAP_FAILED, which is not nil.
  return block == MAP_FAILED ? nullptr : block;
}

void GiveWorkMemory(void* block, size_t size) {
  if (block == nullptr) return;
  // Must mirror TakeWorkMemory's test: the block carries no mark of its origin.
  if (size < kFromTheSystem) {
    GlobalFree(block);
  } else {
    munmap(block, size);
  }
}
