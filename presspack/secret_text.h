// Texts that must not outlive their use, passwords: copied into blocks of their own
// and overwritten with zeros before the block goes back, so that a freed block
// never holds one.
#pragma once

#include <cstddef>

// `length` bytes as a zero-terminated text in a block from GlobalAlloc; nil when no
// memory is had.
char* CopySecret(const char* bytes, size_t length);

// Overwrites `length` bytes with zeros in a way the compiler keeps (a store before
// a free is otherwise one it may drop).
void ClearSecretBytes(void* bytes, size_t length);

// Overwrites the zero-terminated text with zeros, frees its block and sets it to
// nil; nil is left as it is.
void FreeSecret(char*& text);
