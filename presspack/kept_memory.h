// Memory that the zip class keeps for the whole process between archives: the
// blocks that ReadEntry decodes into (an entry's data, and its compressed data) and
// its libdeflate decompressor. A block of megabytes made anew costs its page faults
// again at the first touch of each page, as much time as decoding into it; so when
// an archive closes its blocks stay here, and the next archive that reads (of any
// object) takes them. At most one block of each kind is kept, of at most the size
// its caller gives (the zip class: 16 MiB), and one decompressor: never more than
// that, however many archives come and go. Taking and keeping are safe from
// several threads at once, though hosts call from one.
#pragma once

#include <cstddef>

struct libdeflate_decompressor;

enum class KeptBlock : int { kData, kCompressed };

// The block kept of that kind, the caller's from here on, with its size in
// `capacity`; nil (and 0) when none is kept.
char* TakeKeptBlock(KeptBlock kind, size_t& capacity);

// Keeps the block (GlobalAlloc's, `capacity` bytes) for the next taker; where one
// of that kind is kept already the larger stays and the other is freed. A block of
// more than `most` bytes is freed instead. Nil does nothing.
void KeepBlock(KeptBlock kind, char* bytes, size_t capacity, size_t most);

// The decompressor kept, or nil; and keeping one (freeing it where one is kept).
libdeflate_decompressor* TakeKeptDecompressor();
void KeepDecompressor(libdeflate_decompressor* decompressor);
