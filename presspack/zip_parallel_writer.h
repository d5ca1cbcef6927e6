// Entries added from strings and files, compressed at Close by libdeflate in worker
// threads ahead of libzip, which then copies each one's compressed data as it
// writes the archive in the calling thread.
//
// Each such entry's libzip source is the class's (NewAddedSource), over libzip's
// own source of the string or the file. Before Close it answers as that one does.
// At Close an entry deflated at a level of 1 to 9 whose data fits kWholeEntryLimit
// is a job: a worker (or the calling thread, when libzip needs the entry before any
// worker took it) reads the file, compresses the whole data at once and computes
// its CRC-32; the source then states the method, CRC-32 and sizes, which libzip
// takes as data to copy rather than compress (zip_close.c, add_data), still
// encrypting it where the entry is to be. Every other entry (stored, another
// method, a larger one), and a job whose file no longer fits or reads, goes
// libzip's own way, with zlib, in the calling thread. An entry's bytes depend only
// on its data and level: the same for any number of threads and on every target.
//
// Jobs are taken in the order libzip writes the entries, while the data and
// compressed data held at once stay within kWriterMemory; a job's compressed data
// goes as soon as libzip has read it. A worker never calls libzip or the host.
#pragma once

#include <zip.h>

#include <cstdint>

struct AddedData;
struct ParallelWriter;

// The object's entries whose source is NewAddedSource's, in the order added. All
// zeros is none.
struct AddedList {
  AddedData* first;
  AddedData* last;
};

// Entries of up to this many bytes are compressed whole; a larger one by libzip.
inline constexpr uint64_t kWholeEntryLimit = 16 << 20;

// The most bytes of data (files read) and compressed data that the jobs hold at
// once: a file entry takes its size and its compressed bound, a string's entry its
// compressed bound (its data is the copy AddString keeps).
inline constexpr uint64_t kWriterMemory = 64 << 20;

// libzip's source for an entry from `inner` (libzip's source of a string or a file,
// owned by the new source from here on, also on failure): the string's `bytes`
// (which `inner` holds), or the file at the host's `path` (copied), `size` bytes as
// stated now, given `method` and `level` as libzip's ZIP_CM_* and level. Nil, with
// `error` set, when no memory is had.
zip_source_t* NewAddedSource(AddedList& list, zip_source_t* inner, const char* bytes,
                             const char* path, uint64_t size, int32_t method, uint32_t level,
                             zip_error_t* error);

// libzip's index of the entry added with the list's last source.
void SetLastAddedIndex(AddedList& list, uint64_t index);

// Before zip_close: makes the jobs of `list` and starts `threads` - 1 workers on
// them (`entries` being libzip's count of entries). Nil where nothing is to be done
// here, or no memory is had: every entry then goes libzip's way.
ParallelWriter* StartParallelWriter(AddedList& list, int threads, uint64_t entries);

// After zip_close, whatever it gave: the workers told to stop and joined, and
// everything they held released. Nil is nothing.
void FinishParallelWriter(ParallelWriter* writer);
