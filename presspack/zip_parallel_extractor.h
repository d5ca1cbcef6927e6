// ExtractAll's writing, its entries decoded and written in worker threads and named
// in their order by the calling thread.
//
// The calling thread plans each entry in turn (the class's `plan`: libzip's stat,
// the name, the time, the permissions) and reads a decoded entry's compressed data
// (`read`, through libzip, which one thread only may use). A worker (or the calling
// thread, when its turn comes before a worker took it) decodes it by libdeflate (or
// takes it stored), checks its size and CRC-32, enters its folders (made where
// missing, no link followed), writes it to a temporary file beside its place with
// its time, and closes it. The calling thread then gives each file its name, in the
// entries' order; an entry that is not decoded here (a folder, another method or an
// encrypted one, one larger than kDecodeLimit, a stream libdeflate refuses, one
// whose stat or data could not be read ahead) it extracts itself as ever (`here`)
// when its turn comes. The first failure in the entries' order stops it: the files
// named before it stay, and the temporary files of the entries after it are removed
// (the folders made for those stay). Workers never call libzip or the host: what goes
// wrong in one reaches the class's `fail` on the calling thread, at its entry's turn.
//
// Memory: at most kExtractMemory of compressed and decoded data at once (one entry
// more where it alone is larger), and ahead of the entry being named at most four
// entries a thread; on one thread, besides, the largest block of each kind so far,
// kept for the next entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_system.h"
#include "zip_names.h"

// Entries of up to this many bytes, and of as much compressed data, are decoded here.
inline constexpr uint64_t kDecodeLimit = 16 << 20;
inline constexpr uint64_t kExtractMemory = 64 << 20;

// How an entry is extracted: by the class in the calling thread, decoded here, or
// (a folder entry) its folder made here in its turn.
enum class ExtractWay : uint8_t { kHere, kDecode, kFolder };

// What `plan` says of an entry to decode, or of a folder entry (`name` alone).
struct ExtractPlan {
  ExtractWay way;
  const char* name;         // the entry's name (zero-terminated, checked): copied
  bool deflated;            // deflate, else stored (compressed and stated size equal)
  uint64_t size;            // the stated size, 1 .. kDecodeLimit
  uint64_t compressedSize;  // the compressed bytes `read` gives, up to kDecodeLimit
  uint32_t crc;
  bool crcKnown;
  bool timed;               // the file gets the modification time `utc`
  int64_t utc;
  uint32_t permissions;     // as CreatePart takes them
};

// What went wrong in a worker, for the class to tell as its serial path does.
enum class ExtractFailure : uint8_t {
  kFolder,     // a folder could not be made, or a link is in the way
  kTemporary,  // no temporary file could be made
  kWrite,      // the file could not be written
  kRename,     // the file could not take its name
  kShorter,    // the data ends before the stated size
  kLonger,     // the data goes on past it
  kCrc,        // the data is not what was stored
};

// The class's side, called in the calling thread only, with `context`: entries
// 0 .. count - 1 in their order.
struct ExtractClient {
  void* context;
  uint64_t count;
  // Fills `plan` for entry `i`; false where its stat or name cannot be read (the
  // entry is then left to `here`, which meets the same failure in its turn).
  bool (*plan)(void* context, uint64_t i, ExtractPlan& plan);
  // The entry's compressed data, plan.compressedSize bytes, into `into`; false as
  // for `plan`.
  bool (*read)(void* context, uint64_t i, char* into, uint64_t size);
  // Extracts entry `i` the class's own way; false, with the failure reported, stops.
  bool (*here)(void* context, uint64_t i);
  // Reports the failure of entry `i`.
  void (*fail)(void* context, uint64_t i, ExtractFailure why);
};

// Every entry of `client` under `base`, by up to `threads` threads (the calling one
// among them). False after the first failure, which `here` or `fail` reported.
bool ExtractInOrder(const Folder& base, int threads, const ExtractClient& client);

// The folders of the entry `name` (its name already checked) entered from `base`,
// each made where missing, none a link: into `folder`, all of them for a folder
// entry; for a file, all but its last part, which is left in `part`.
bool EnterFoldersOf(const Folder& base, const char* name, bool folderEntry, Folder& folder,
                    NamePart& part);
