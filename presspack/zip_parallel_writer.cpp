// The entries that Close compresses ahead of libzip, and the workers that do it
// (zip_parallel_writer.h says how).
#include "zip_parallel_writer.h"

#include <libdeflate.h>

#include <cstring>

#include "file_system.h"
#include "global_memory.h"
#include "work_memory.h"
#include "worker_pool.h"

namespace {

// A job's state, under the writer's lock.
enum class Job : uint8_t {
  kNone,     // no job: libzip's way
  kWaiting,  // not taken yet
  kWorking,  // a worker or the calling thread has it
  kDone,     // compressed, or found to go libzip's way
};

// The general-purpose bits that a level gives a deflated entry (APPNOTE 4.4.4), as
// libzip's deflate sets them, and the bits libzip lets a source give.
uint16_t LevelBits(uint32_t level) { return level < 3 ? 2 << 1 : level > 7 ? 1 << 1 : 0; }
constexpr uint16_t kSourceBits = 0x0836;
constexpr uint16_t kDeflateVersion = 20;  // 2.0, the version that reads deflate

}  // namespace

struct AddedData {
  AddedData* previous;
  AddedData* next;
  AddedList* list;
  zip_source_t* inner;
  zip_error_t error;
  const char* bytes;  // a string's data, held by `inner`; nil for a file
  char* path;         // a file's path (GlobalAlloc); nil for a string
  uint64_t size;      // the size stated when added
  uint64_t index;     // libzip's index of the entry
  uint32_t level;     // deflate's level, 1..9; 0 where the entry goes libzip's way
  // One Close's work. While `job` is kWorking only its taker touches the result.
  ParallelWriter* writer;
  Job job;
  bool compressed;  // the result: `out` holds the data deflated (else libzip's way)
  bool dropped;     // libzip freed the source while the writer held it
  char* out;        // the compressed data, until libzip has read it (work memory)
  size_t outRoom;   // the block's size
  uint64_t outSize;
  uint64_t dataSize;  // the bytes compressed
  uint32_t crc;
  uint64_t held;      // bytes of kWriterMemory this job holds
  uint64_t readAt;    // how far libzip has read `out`
};

struct ParallelWriter {
  WorkerPool pool;
  AddedList* list;
  AddedData** jobs;  // in libzip's order
  uint64_t count;
  uint64_t cursor;    // the first job a worker may still take
  uint64_t inFlight;  // bytes held by jobs
  bool stop;
  libdeflate_compressor* compressors[kMaxThreads];  // by thread: workers, then the caller
  int levels[kMaxThreads];
};

namespace {

void Unlink(AddedData* added) {
  AddedList* list = added->list;
  (added->previous != nullptr ? added->previous->next : list->first) = added->next;
  (added->next != nullptr ? added->next->previous : list->last) = added->previous;
  added->previous = added->next = nullptr;
}

void Release(AddedData* added) {
  if (added->inner != nullptr) zip_source_free(added->inner);
  if (added->path != nullptr) GlobalFree(added->path);
  GiveWorkMemory(added->out, added->outRoom);
  zip_error_fini(&added->error);
  GlobalFree(added);
}

// What a job holds while it is worked: the file's data and the compressed data's
// room.
uint64_t Need(const AddedData* added) {
  uint64_t room = libdeflate_deflate_compress_bound(nullptr, static_cast<size_t>(added->size));
  return room + (added->path != nullptr ? added->size : 0);
}

libdeflate_compressor* CompressorFor(ParallelWriter* writer, int thread, uint32_t level) {
  int slot = thread == kCallingThread ? kMaxThreads - 1 : thread;
  if (writer->compressors[slot] != nullptr && writer->levels[slot] != static_cast<int>(level)) {
    libdeflate_free_compressor(writer->compressors[slot]);
    writer->compressors[slot] = nullptr;
  }
  if (writer->compressors[slot] == nullptr) {
    writer->compressors[slot] = libdeflate_alloc_compressor(static_cast<int>(level));
    writer->levels[slot] = static_cast<int>(level);
  }
  return writer->compressors[slot];
}

// The job itself, by its taker, outside the lock: true with `out` holding the
// compressed data, false where the entry goes libzip's way (a file that no longer
// reads, no memory). No libzip, no host. A file is read up to the size it had when
// added, as libzip's source of it reads it: one that grew since gives that much.
bool Compress(ParallelWriter* writer, AddedData* added, int thread) {
  char* read = nullptr;
  const char* data = added->bytes;
  size_t size = static_cast<size_t>(added->size);
  const size_t readRoom = size + 1;
  if (added->path != nullptr) {
    read = static_cast<char*>(TakeWorkMemory(readRoom));
    size_t got = 0;
    if (read == nullptr || !ReadFileInto(added->path, read, size, got)) {
      GiveWorkMemory(read, readRoom);
      return false;
    }
    data = read;
    size = got;
  }
  libdeflate_compressor* compressor = CompressorFor(writer, thread, added->level);
  added->outRoom = libdeflate_deflate_compress_bound(nullptr, size);
  added->out = compressor != nullptr ? static_cast<char*>(TakeWorkMemory(added->outRoom)) : nullptr;
  size_t packed = added->out != nullptr ? libdeflate_deflate_compress(
                                              compressor, data, size, added->out, added->outRoom)
                                        : 0;
  if (packed != 0) {
    added->outSize = packed;
    added->dataSize = size;
    added->crc = libdeflate_crc32(0, data, size);
  } else {
    GiveWorkMemory(added->out, added->outRoom);
    added->out = nullptr;
  }
  GiveWorkMemory(read, readRoom);
  return packed != 0;
}

// With the lock held: the job's result taken in, and what it no longer needs given
// back to the budget.
void Settle(ParallelWriter* writer, AddedData* added, bool compressed) {
  added->compressed = compressed;
  uint64_t kept = compressed ? libdeflate_deflate_compress_bound(
                                   nullptr, static_cast<size_t>(added->dataSize)) : 0;
  if (kept > added->held) kept = added->held;
  writer->inFlight -= added->held - kept;
  added->held = kept;
  added->job = Job::kDone;
  WakeCaller(writer->pool);
}

// With the lock held, which is let go meanwhile: the job taken and done by `thread`.
void Take(ParallelWriter* writer, AddedData* added, int thread) {
  added->job = Job::kWorking;
  added->held = Need(added);
  writer->inFlight += added->held;
  UnlockPool(writer->pool);
  bool compressed = Compress(writer, added, thread);
  LockPool(writer->pool);
  Settle(writer, added, compressed);
}

enum class Next : uint8_t { kTaken, kNoRoom, kNoneLeft };

// With the lock held: the next waiting job, in libzip's order, taken and done where
// the memory it needs is there (or nothing else is held).
Next TakeNext(ParallelWriter* writer, int thread) {
  while (writer->cursor < writer->count && writer->jobs[writer->cursor]->job != Job::kWaiting) {
    ++writer->cursor;
  }
  if (writer->cursor == writer->count) return Next::kNoneLeft;
  AddedData* added = writer->jobs[writer->cursor];
  if (writer->inFlight != 0 && writer->inFlight + Need(added) > kWriterMemory) return Next::kNoRoom;
  ++writer->cursor;
  Take(writer, added, thread);
  return Next::kTaken;
}

void Work(void* context, int number) {
  auto* writer = static_cast<ParallelWriter*>(context);
  LockPool(writer->pool);
  while (!writer->stop) {
    Next next = TakeNext(writer, number);
    if (next == Next::kNoneLeft) break;
    if (next == Next::kNoRoom) WaitForWork(writer->pool, number);
  }
  UnlockPool(writer->pool);
}

// The calling thread, when libzip first asks for a job's entry: the result, made
// here where no worker took it; while a worker has it, the next jobs are done here.
void AwaitJob(AddedData* added) {
  ParallelWriter* writer = added->writer;
  LockPool(writer->pool);
  for (;;) {
    if (added->job == Job::kWaiting) {
      Take(writer, added, kCallingThread);
    } else if (added->job != Job::kWorking) {
      break;
    } else if (TakeNext(writer, kCallingThread) != Next::kTaken) {
      WaitForResult(writer->pool);
    }
  }
  UnlockPool(writer->pool);
}

// libzip has read the compressed data: it goes, and the workers may take more.
void DoneWithOut(AddedData* added) {
  ParallelWriter* writer = added->writer;
  if (writer != nullptr) {
    LockPool(writer->pool);
    writer->inFlight -= added->held;
    added->held = 0;
    WakeWorker(writer->pool);
    UnlockPool(writer->pool);
  }
  GiveWorkMemory(added->out, added->outRoom);
  added->out = nullptr;
}

zip_int64_t FailFromInner(AddedData* added) {
  zip_error_t* error = zip_source_error(added->inner);
  zip_error_set(&added->error, zip_error_code_zip(error), zip_error_code_system(error));
  return -1;
}

zip_int64_t Stat(AddedData* added, void* data, zip_uint64_t length) {
  if (length < sizeof(zip_stat_t)) {
    zip_error_set(&added->error, ZIP_ER_INVAL, 0);
    return -1;
  }
  if (added->writer != nullptr) AwaitJob(added);  // its job, if any, done
  auto* st = static_cast<zip_stat_t*>(data);
  if (zip_source_stat(added->inner, st) < 0) return FailFromInner(added);
  if (added->compressed) {
    st->size = added->dataSize;
    st->comp_size = added->outSize;
    st->comp_method = ZIP_CM_DEFLATE;
    st->crc = added->crc;
    st->encryption_method = ZIP_EM_NONE;
    st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                 ZIP_STAT_ENCRYPTION_METHOD;
  }
  return sizeof(zip_stat_t);
}

zip_int64_t Open(AddedData* added) {
  if (!added->compressed) return zip_source_open(added->inner) < 0 ? FailFromInner(added) : 0;
  // Read once more (libzip does not): made again, the same bytes.
  if (added->out == nullptr) {
    uint64_t compressedBefore = added->outSize;
    if (!Compress(added->writer, added, kCallingThread) || added->outSize != compressedBefore) {
      zip_error_set(&added->error, ZIP_ER_MEMORY, 0);
      return -1;
    }
  }
  added->readAt = 0;
  return 0;
}

zip_int64_t Read(AddedData* added, void* data, zip_uint64_t length) {
  if (!added->compressed) {
    zip_int64_t n = zip_source_read(added->inner, data, length);
    return n < 0 ? FailFromInner(added) : n;
  }
  uint64_t left = added->outSize - added->readAt;
  uint64_t n = length < left ? length : left;
  std::memcpy(data, added->out + added->readAt, static_cast<size_t>(n));
  added->readAt += n;
  return static_cast<zip_int64_t>(n);
}

zip_int64_t Attributes(AddedData* added, void* data, zip_uint64_t length) {
  if (length < sizeof(zip_file_attributes_t)) {
    zip_error_set(&added->error, ZIP_ER_INVAL, 0);
    return -1;
  }
  auto* attributes = static_cast<zip_file_attributes_t*>(data);
  if (zip_source_get_file_attributes(added->inner, attributes) < 0) return FailFromInner(added);
  if (added->compressed) {
    // What libzip's deflate adds, for the same level.
    if (!(attributes->valid & ZIP_FILE_ATTRIBUTES_VERSION_NEEDED) ||
        attributes->version_needed < kDeflateVersion) {
      attributes->version_needed = kDeflateVersion;
    }
    attributes->valid |=
        ZIP_FILE_ATTRIBUTES_VERSION_NEEDED | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
    attributes->general_purpose_bit_mask = kSourceBits;
    attributes->general_purpose_bit_flags = LevelBits(added->level);
  }
  return sizeof(zip_file_attributes_t);
}

// libzip drops the source: gone at once, or, while a writer holds it (its worker may
// still be reading the string), once the writer is finished.
void Free(AddedData* added) {
  Unlink(added);
  if (added->writer != nullptr) {
    added->dropped = true;
    return;
  }
  Release(added);
}

zip_int64_t AddedCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* added = static_cast<AddedData*>(state);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE |
             zip_source_make_command_bitmap(ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    case ZIP_SOURCE_STAT:
      return Stat(added, data, length);
    case ZIP_SOURCE_OPEN:
      return Open(added);
    case ZIP_SOURCE_READ:
      return Read(added, data, length);
    case ZIP_SOURCE_CLOSE:
      if (!added->compressed) return zip_source_close(added->inner) < 0 ? FailFromInner(added) : 0;
      DoneWithOut(added);
      return 0;
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES:
      return Attributes(added, data, length);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&added->error, data, length);
    case ZIP_SOURCE_FREE:
      Free(added);
      return 0;
    default:
      zip_error_set(&added->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

char* CopyPath(const char* path) {
  size_t length = std::strlen(path);
  auto* copy = static_cast<char*>(GlobalAlloc(GMEM_FIXED, length + 1));
  if (copy != nullptr) std::memcpy(copy, path, length + 1);
  return copy;
}

}  // namespace

zip_source_t* NewAddedSource(AddedList& list, zip_source_t* inner, const char* bytes,
                             const char* path, uint64_t size, int32_t method, uint32_t level,
                             zip_error_t* error) {
  auto* added = static_cast<AddedData*>(GlobalAlloc(GPTR, sizeof(AddedData)));
  if (added != nullptr) {
    added->inner = inner;
    inner = nullptr;
    zip_error_init(&added->error);
    added->bytes = bytes;
    added->size = size;
    added->level = method == ZIP_CM_DEFLATE && level >= 1 && level <= 9 &&
                           size <= kWholeEntryLimit ? level : 0;
  }
  if (added != nullptr && path != nullptr) {
    added->path = CopyPath(path);
    if (added->path == nullptr) added->level = 0;  // libzip reads it then, as ever
  }
  zip_source_t* source =
      added != nullptr ? zip_source_function_create(AddedCallback, added, error) : nullptr;
  if (source == nullptr) {
    if (added != nullptr) {
      Release(added);
    } else {
      zip_source_free(inner);
      zip_error_set(error, ZIP_ER_MEMORY, 0);
    }
    return nullptr;
  }
  added->list = &list;
  added->index = list.last != nullptr ? list.last->index + 1 : 0;
  added->previous = list.last;
  (list.last != nullptr ? list.last->next : list.first) = added;
  list.last = added;
  return source;
}

void SetLastAddedIndex(AddedList& list, uint64_t index) {
  if (list.last != nullptr) list.last->index = index;
}

ParallelWriter* StartParallelWriter(AddedList& list, int threads, uint64_t entries) {
  // libdeflate picks its code for the CPU at a function's first call and keeps it in
  // a static pointer: that first call made here, before any worker might make it.
  libdeflate_crc32(0, "", 1);
  uint64_t count = 0;
  for (AddedData* added = list.first; added != nullptr; added = added->next) {
    if (added->level != 0) ++count;
  }
  if (count == 0 || entries > SIZE_MAX / sizeof(AddedData*)) return nullptr;
  auto* writer = static_cast<ParallelWriter*>(GlobalAlloc(GPTR, sizeof(ParallelWriter)));
  AddedData** byIndex = writer != nullptr ? static_cast<AddedData**>(GlobalAlloc(
                            GPTR, static_cast<size_t>(entries) * sizeof(AddedData*) + 1))
                                          : nullptr;
  if (byIndex == nullptr) {
    if (writer != nullptr) GlobalFree(writer);
    return nullptr;
  }
  // In libzip's order, the entries' indexes; in the order added where one is not
  // known (then the calling thread takes a job first needed itself).
  bool ordered = true;
  for (AddedData* added = list.first; added != nullptr; added = added->next) {
    if (added->level == 0) continue;
    if (added->index >= entries || byIndex[added->index] != nullptr) {
      ordered = false;
      break;
    }
    byIndex[added->index] = added;
  }
  uint64_t at = 0;
  if (ordered) {
    for (uint64_t i = 0; i < entries; ++i) {
      if (byIndex[i] != nullptr) byIndex[at++] = byIndex[i];
    }
  } else {
    for (AddedData* added = list.first; added != nullptr; added = added->next) {
      if (added->level != 0) byIndex[at++] = added;
    }
  }
  writer->list = &list;
  writer->jobs = byIndex;
  writer->count = at;
  for (uint64_t i = 0; i < at; ++i) {
    writer->jobs[i]->writer = writer;
    writer->jobs[i]->job = Job::kWaiting;
  }
  int workers = threads - 1;
  if (static_cast<uint64_t>(workers) > count) workers = static_cast<int>(count);
  if (!StartWorkers(writer->pool, workers > 0 ? workers : 0, Work, writer)) {
    for (uint64_t i = 0; i < at; ++i) {
      writer->jobs[i]->writer = nullptr;
      writer->jobs[i]->job = Job::kNone;
    }
    GlobalFree(byIndex);
    GlobalFree(writer);
    return nullptr;
  }
  return writer;
}

void FinishParallelWriter(ParallelWriter* writer) {
  if (writer == nullptr) return;
  LockPool(writer->pool);
  writer->stop = true;
  WakeEveryWorker(writer->pool);
  UnlockPool(writer->pool);
  JoinWorkers(writer->pool);
  for (uint64_t i = 0; i < writer->count; ++i) {
    AddedData* added = writer->jobs[i];
    added->writer = nullptr;
    added->job = Job::kNone;
    added->compressed = false;
    added->held = 0;
    GiveWorkMemory(added->out, added->outRoom);
    added->out = nullptr;
    if (added->dropped) Release(added);
  }
  for (libdeflate_compressor* compressor : writer->compressors) {
    if (compressor != nullptr) libdeflate_free_compressor(compressor);
  }
  GlobalFree(writer->jobs);
  GlobalFree(writer);
}
