// Passwords and the like: copied, cleared and freed (secret_text.h).
#include "secret_text.h"

#include <cstring>

#include "global_memory.h"

// Copies a text into a terminated block of its own, and later wipes that block through volatile
// writes before freeing it.
char* CopySecret(const char* bytes, size_t length) {
  auto* copy = static_cast<char*>(GlobalAlloc(GMEM_FIXED, length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, bytes, length);
  copy[length] = 0;
  return copy;
}

void ClearSecretBytes(void* bytes, size_t length) {
  volatile unsigned char* at = static_cast<volatile unsigned char*>(bytes);
  while (length-- > 0) *at++ = 0;
}

void FreeSecret(char*& text) {
  if (text == nullptr) return;
  // strlen relies on the terminator, so the wipe has to come before GlobalFree.
  ClearSecretBytes(text, std::strlen(text));
  GlobalFree(text);
  text = nullptr;
}
