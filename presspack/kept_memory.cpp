// The memory the zip class keeps between archives (kept_memory.h says why), behind
// a lock of one flag: zero-initialized, it needs nothing made at load.
#include "kept_memory.h"

#include <libdeflate.h>

#include "global_memory.h"

namespace {

// Shares one static set of slots, two for blocks and one for a decompressor, between threads under
// a spin lock. Taking empties a slot, so the taker becomes sole owner; keeping hands ownership
// back. Whatever loses its place is freed after the unlock, which keeps the time others spin
// short.
struct Kept {
  char* bytes[2];
  size_t capacity[2];
  libdeflate_decompressor* decompressor;
};

Kept kept;
bool locked;

void Lock() {
  // Acquire pairs with the release in Unlock, so a new holder sees the slots as the last one left
  // them.
  while (__atomic_test_and_set(&locked, __ATOMIC_ACQUIRE)) {
  }
}

void Unlock() { __atomic_clear(&locked, __ATOMIC_RELEASE); }

}  // namespace

char* TakeKeptBlock(KeptBlock kind, size_t& capacity) {
  int k = static_cast<int>(kind);
  Lock();
  char* bytes = kept.bytes[k];
  capacity = kept.capacity[k];
  kept.bytes[k] = nullptr;
  kept.capacity[k] = 0;
  Unlock();
  return bytes;
}

void KeepBlock(KeptBlock kind, char* bytes, size_t capacity, size_t most) {
  if (bytes == nullptr) return;
  if (capacity > most) {
    GlobalFree(bytes);
    return;
  }
  int k = static_cast<int>(kind);
  Lock();
  // A tie keeps the old block: with 4096 bytes kept, another 4096 is freed, while 8192 takes the
  // slot.
  if (kept.bytes[k] != nullptr && kept.capacity[k] >= capacity) {
    Unlock();
    GlobalFree(bytes);
    return;
  }
  char* replaced = kept.bytes[k];
  kept.bytes[k] = bytes;
  kept.capacity[k] = capacity;
  Unlock();
  if (replaced != nullptr) GlobalFree(replaced);
}

libdeflate_decompressor* TakeKeptDecompressor() {
  Lock();
  libdeflate_decompressor* decompressor = kept.decompressor;
  kept.decompressor = nullptr;
  Unlock();
  return decompressor;
}

void KeepDecompressor(libdeflate_decompressor* decompressor) {
  if (decompressor == nullptr) return;
  Lock();
  libdeflate_decompressor* replaced = kept.decompressor;
  kept.decompressor = decompressor;
  Unlock();
  if (replaced != nullptr) libdeflate_free_decompressor(replaced);
}
