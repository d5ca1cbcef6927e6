// ExtractAll's entries decoded and written by workers, named in order (zip_parallel_
// extractor.h says how).
//
// A file system changes one folder's names one at a time (each new file, each
// rename takes the folder's lock), so threads that write in one folder only wait
// for each other, while in different folders they go on side by side. The entries
// of a folder planned in a row are a run, entered once by the calling thread; one
// thread at a time writes a run's jobs, each thread taking the oldest run that
// nobody writes, and the calling thread plans far enough ahead for a run per
// thread. Naming goes in the entries' order, by whichever thread finds the next
// entry ready, one thread at a time.
#include "zip_parallel_extractor.h"

#include <libdeflate.h>

#include <cstring>

#include "global_memory.h"
#include "work_memory.h"
#include "worker_pool.h"

namespace {

// Entries planned ahead of the one being named, a thread: enough for a run each
// where folders hold a few dozen entries.
constexpr uint64_t kSlotsPerThread = 32;
// Entries planned at a time, made known to the workers under one taking of the lock.
constexpr uint64_t kBatch = 8;
// Runs at once, each an open folder (a descriptor on POSIX).
constexpr int kRunsAtOnce = 64;
// How long a worker out of work watches for the next job before it sleeps (some
// tens of microseconds, about what planning an entry takes), so that the calling
// thread seldom wakes one: a call into the system that costs as much as the plan.
constexpr int kSpins = 2000;

void Pause() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// A run: the jobs of one folder planned in a row, sharing its folder, entered by the
// thread that writes its first job (making the folders on its way: a dozen threads
// make as many at once), let go when its jobs are cleared and the planning has moved
// on. The calling thread alone counts its users; the rest is under the lock, but the
// folder, which its writer alone touches until the run's first file is named.
struct Run {
  Folder folder;
  char* prefix;  // the names' bytes before their last part
  size_t prefixLength;
  int users;
  int writer;      // the thread writing one of its jobs, or -1
  bool entered;    // `folder` is the run's; after that, each job's file goes there
  bool lost;       // the folder could not be entered: the jobs go the class's way
  uint64_t next;   // no job of it before this is waiting
  uint64_t end;    // one past its last job planned
  bool linked;     // in the list of runs that the workers look through
  Run* earlier;
  Run* later;
};

enum class Job : uint8_t {
  kHere,     // the class's, in the calling thread
  kWaiting,  // to decode, not taken yet
  kWorking,  // a thread has it
  kDone,     // written to its temporary file, or failed
};

struct Slot {
  Job job;
  ExtractPlan plan;
  char* name;       // a copy of plan.name
  char* in;         // the compressed data, until decoded
  size_t inCapacity;  // the bytes of its block, as TakeBlock gave it
  uint64_t held;    // bytes of kExtractMemory this job holds
  Run* run;
  bool folderEntry;  // its folder to be made in its turn (kDone from the start)
  // The result, once kDone.
  bool written;     // `part` holds the data, closed, in the run's folder
  bool placed;      // and has its name already, which no file had
  bool fallBack;    // the class's way after all (libdeflate refused the stream, no memory)
  ExtractFailure failure;
  PartFile part;
  NamePart last;    // the file's name in its folder, in `name`
};

// A block of work memory kept by the calling thread, when it works alone, for the
// next entry: a block of a megabyte or more is the system's, made anew for each
// entry, and under Wine a block of half of one is too; each costs its page faults
// again, about as long as decoding into it.
struct Spare {
  char* bytes;
  size_t size;
};

struct Extractor {
  WorkerPool pool;
  const Folder* base;
  Slot* slots;
  uint64_t window;   // slots; job i is in slots[i % window]
  uint64_t planned;  // jobs 0 .. planned - 1 are planned (stored atomically: the spinner)
  uint64_t named;    // jobs 0 .. named - 1 are named (or extracted by the class)
  uint64_t inFlight;
  Run* oldest;       // the runs with jobs to take, oldest first
  Run* newest;
  Run* planning;     // the run planned last (the calling thread's)
  int runs;          // runs not let go (the calling thread's)
  int idle;          // workers waiting for work
  bool spinning;     // a worker watches `planned` for the next job
  bool naming;       // a thread is naming
  bool failed;       // the entry `named` failed in a worker, or its name
  // Jobs the workers finished (and named with them), counted: the calling thread,
  // which lets the lock go while it plans, clears or extracts, waits only where none
  // finished since it last looked, as a wake-up meant for it is lost while it does not
  // wait.
  uint64_t finished;
  ExtractFailure failure;
  bool stop;         // stored atomically: the spinner
  bool joined;       // the workers are gone, and the lock with them
  libdeflate_decompressor* decompressors[kMaxThreads];  // by thread: workers, the caller
  Spare spareIn;   // with no workers: the compressed data's block, and the decoded's
  Spare spareOut;
};

Slot& SlotOf(Extractor* x, uint64_t i) { return x->slots[i % x->window]; }

// At least `size` bytes, the spare block where it is as large; `capacity` gets the
// block's size, which GiveBlock takes.
char* TakeBlock(Spare& spare, size_t size, size_t& capacity) {
  if (spare.bytes != nullptr && spare.size >= size) {
    char* block = spare.bytes;
    capacity = spare.size;
    spare = Spare{};
    return block;
  }
  capacity = size;
  return static_cast<char*>(TakeWorkMemory(size));
}

// The block given back; with no workers (no other thread then takes or gives one)
// the larger of it and the spare is kept.
void GiveBlock(Extractor* x, Spare& spare, char* block, size_t capacity) {
  if (block == nullptr) return;
  if (x->pool.workers == 0 && capacity > spare.size) {
    GiveWorkMemory(spare.bytes, spare.size);
    spare = Spare{block, capacity};
  } else {
    GiveWorkMemory(block, capacity);
  }
}

// With the lock held.
void Unlink(Extractor* x, Run* run) {
  (run->earlier != nullptr ? run->earlier->later : x->oldest) = run->later;
  (run->later != nullptr ? run->later->earlier : x->newest) = run->earlier;
  run->earlier = run->later = nullptr;
  run->linked = false;
}

// In the calling thread.
void ReleaseRun(Extractor* x, Run* run) {
  if (run == nullptr || --run->users > 0) return;
  if (!x->joined) LockPool(x->pool);
  if (run->linked) Unlink(x, run);  // a worker may have done it meanwhile
  if (!x->joined) UnlockPool(x->pool);
  CloseFolder(run->folder);
  GlobalFree(run->prefix);
  GlobalFree(run);
  --x->runs;
}

// The bytes of `name` before its last part, as EnterFoldersOf walks it; `last` gets
// that part.
size_t FolderPart(const char* name, NamePart& last) {
  last = NamePart{};
  for (const char* cursor = name; NextNamePart(cursor, last) && !last.last;) {
  }
  return static_cast<size_t>(last.bytes - name);
}

bool InPlanningRun(Extractor* x, const char* name) {
  NamePart last;
  size_t prefixLength = FolderPart(name, last);
  return x->planning != nullptr && x->planning->prefixLength == prefixLength &&
         std::memcmp(x->planning->prefix, name, prefixLength) == 0;
}

// The run of the entry `name`, in the calling thread: the one planned last where the
// name's folder part is the same bytes, else a new one, its folder entered later by
// its first writer. Nil when no memory is had. `last` gets the name's last part.
Run* RunFor(Extractor* x, const char* name, NamePart& last) {
  size_t prefixLength = FolderPart(name, last);
  if (InPlanningRun(x, name)) {
    ++x->planning->users;
    return x->planning;
  }
  Run* before = x->planning;
  x->planning = nullptr;
  ReleaseRun(x, before);
  auto* run = static_cast<Run*>(GlobalAlloc(GPTR, sizeof(Run)));
  if (run == nullptr) return nullptr;
  run->prefix = static_cast<char*>(GlobalAlloc(GMEM_FIXED, prefixLength + 1));
  if (run->prefix == nullptr) {
    GlobalFree(run);
    return nullptr;
  }
  std::memcpy(run->prefix, name, prefixLength);
  run->prefixLength = prefixLength;
  run->users = 2;  // the job's and the planning's
  run->writer = -1;
  ++x->runs;
  x->planning = run;
  return run;
}

libdeflate_decompressor* DecompressorFor(Extractor* x, int thread) {
  if (x->decompressors[thread] == nullptr) {
    x->decompressors[thread] = libdeflate_alloc_decompressor();
  }
  return x->decompressors[thread];
}

// Decodes and checks the data into `out` (the compressed data itself where stored;
// else a block of `capacity` bytes): false with `slot.failure`, or with
// `slot.fallBack` for the class's way.
bool Decode(Extractor* x, Slot& slot, int thread, char*& out, size_t& capacity) {
  const ExtractPlan& plan = slot.plan;
  size_t size = static_cast<size_t>(plan.size);
  out = slot.in;
  if (plan.deflated) {
    libdeflate_decompressor* decompressor = DecompressorFor(x, thread);
    out = decompressor != nullptr ? TakeBlock(x->spareOut, size, capacity) : nullptr;
    if (out == nullptr) {
      slot.fallBack = true;
      return false;
    }
    size_t produced = 0;
    libdeflate_result result = libdeflate_deflate_decompress(
        decompressor, slot.in, static_cast<size_t>(plan.compressedSize), out, size, &produced);
    if (result != LIBDEFLATE_SUCCESS || produced != size) {
      GiveBlock(x, x->spareOut, out, capacity);
      out = nullptr;
      // A stream libdeflate refuses may be one zlib takes: the class's way decides.
      if (result == LIBDEFLATE_SUCCESS) {
        slot.failure = ExtractFailure::kShorter;
      } else if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
        slot.failure = ExtractFailure::kLonger;
      } else {
        slot.fallBack = true;
      }
      return false;
    }
  }
  if (plan.crcKnown && libdeflate_crc32(0, out, size) != plan.crc) {
    if (out != slot.in) GiveBlock(x, x->spareOut, out, capacity);
    out = nullptr;
    slot.failure = ExtractFailure::kCrc;
    return false;
  }
  return true;
}

// The job itself, outside the lock: no libzip, no host. Its run's folder entered
// first where no job of it was written yet; where it cannot be (a link in the way,
// a file where a folder is to be), the run's jobs go the class's way, whose walk
// meets the same and says so in its turn.
void Work(Extractor* x, Slot& slot, int thread) {
  Run* run = slot.run;
  if (!run->entered && !run->lost) {
    NamePart part;
    run->entered = EnterFoldersOf(*x->base, slot.name, false, run->folder, part);
    run->lost = !run->entered;
  }
  char* out = nullptr;
  size_t capacity = 0;
  if (run->lost) {
    slot.fallBack = true;
  } else if (Decode(x, slot, thread, out, capacity)) {
    if (!CreatePart(slot.run->folder, slot.part, slot.plan.permissions)) {
      slot.failure = ExtractFailure::kTemporary;
    } else {
      bool written = WritePart(slot.part, out, static_cast<size_t>(slot.plan.size));
      if (written && slot.plan.timed) SetPartTime(slot.part, slot.plan.utc);
      written = ClosePart(slot.part) && written;
      if (written) {
        slot.written = true;
        // Alone, the calling thread names the file next anyway: a try where the name is
        // free saves nothing, and where a file has it (an extraction done again) it is
        // one call more for each file, under Wine four into its server.
        slot.placed = x->pool.workers > 0 &&
                      PlacePartWhereFree(run->folder, slot.part, slot.last.bytes,
                                         slot.last.length);
      } else {
        slot.failure = ExtractFailure::kWrite;
        FinishPart(slot.run->folder, slot.part, nullptr, 0, false);
      }
    }
  }
  if (out != slot.in) GiveBlock(x, x->spareOut, out, capacity);
  GiveBlock(x, x->spareIn, slot.in, slot.inCapacity);
  slot.in = nullptr;
}

// With the lock held, which is let go meanwhile: the entries done next in order
// named, up to one that is not ready, or the calling thread's (an entry it extracts
// itself), or a failure, which stops the naming for good. Those found ready are
// named together, the lock let go once for them all.
void NameReady(Extractor* x) {
  if (x->naming || x->failed) return;
  x->naming = true;
  for (;;) {
    const uint64_t first = x->named;
    uint64_t end = first;
    while (end < x->planned) {
      const Slot& slot = SlotOf(x, end);
      if (slot.job != Job::kDone || slot.fallBack) break;
      ++end;
    }
    if (end == first) break;
    UnlockPool(x->pool);
    uint64_t named = first;
    bool failed = false;
    ExtractFailure failure = ExtractFailure::kFolder;
    for (; named < end && !failed; ++named) {
      Slot& slot = SlotOf(x, named);
      if (!slot.written && !slot.folderEntry) {
        failed = true;
        failure = slot.failure;
      } else if (slot.folderEntry) {
        Folder folder;
        NamePart part;
        failed = !EnterFoldersOf(*x->base, slot.name, true, folder, part);
        CloseFolder(folder);
        failure = ExtractFailure::kFolder;
      } else if (!slot.placed) {
        slot.written = false;
        failed = !FinishPart(slot.run->folder, slot.part, slot.last.bytes, slot.last.length,
                             true);
        failure = ExtractFailure::kRename;
      }
      if (failed) break;
    }
    LockPool(x->pool);
    x->named = named;
    if (failed) {
      x->failed = true;
      x->failure = failure;
      break;
    }
    WakeCaller(x->pool);
  }
  x->naming = false;
  WakeCaller(x->pool);
}

// With the lock held: the run's next waiting job, or nil; a run with none left that
// planning has moved past leaves the list.
Slot* NextJobOf(Extractor* x, Run* run) {
  if (run->next < x->named) run->next = x->named;
  for (; run->next < run->end; ++run->next) {
    Slot& slot = SlotOf(x, run->next);
    if (slot.run == run && slot.job == Job::kWaiting) return &slot;
  }
  if (run != x->newest) Unlink(x, run);
  return nullptr;
}

// With the lock held, which is let go meanwhile: the first job waiting in the oldest
// run that no thread writes, done by `thread`, then what is ready named; false when
// there is none. A worker that leaves one waiting in another such run wakes another.
bool TakeNext(Extractor* x, int thread) {
  if (x->failed) return false;  // nothing after it is named
  Slot* slot = nullptr;
  Run* run = x->oldest;
  while (run != nullptr && slot == nullptr) {
    Run* later = run->later;
    if (run->writer < 0) slot = NextJobOf(x, run);
    if (slot == nullptr) run = later;
  }
  if (slot == nullptr) return false;
  ++run->next;
  run->writer = thread;
  if (x->idle > 0) {
    for (Run* other = run->later; other != nullptr; other = other->later) {
      if (other->writer < 0 && other->next < other->end) {
        WakeWorker(x->pool);
        break;
      }
    }
  }
  slot->job = Job::kWorking;
  UnlockPool(x->pool);
  Work(x, *slot, thread);
  LockPool(x->pool);
  x->inFlight -= slot->held;
  slot->held = 0;
  slot->job = Job::kDone;
  run->writer = -1;
  NameReady(x);
  if (thread != kCallingThread) {
    ++x->finished;
    WakeCaller(x->pool);
  }
  return true;
}

// A worker out of work: one of them (the spinner) watches for the next job before
// it sleeps.
void RunWorker(void* context, int number) {
  auto* x = static_cast<Extractor*>(context);
  LockPool(x->pool);
  bool watched = false;  // since the last job
  while (!x->stop) {
    if (TakeNext(x, number)) {
      watched = false;
    } else if (!watched && !x->spinning) {
      x->spinning = watched = true;
      uint64_t seen = x->planned;
      UnlockPool(x->pool);
      for (int i = 0; i < kSpins && __atomic_load_n(&x->planned, __ATOMIC_ACQUIRE) == seen &&
                      !__atomic_load_n(&x->stop, __ATOMIC_ACQUIRE);
           ++i) {
        Pause();
      }
      LockPool(x->pool);
      x->spinning = false;
    } else {
      ++x->idle;
      WaitForWork(x->pool, number);
      --x->idle;
      watched = false;
    }
  }
  UnlockPool(x->pool);
}

// A slot's leftovers, in the calling thread: its temporary file removed where it was
// never named, its run let go. `after` for an entry after the first failure: a file
// it placed where none was is taken back, so that nothing after the failure stays.
void Clear(Extractor* x, Slot& slot, bool after = false) {
  if (slot.placed) {
    if (after) RemoveFile(slot.run->folder, slot.last.bytes, slot.last.length);
  } else if (slot.written) {
    FinishPart(slot.run->folder, slot.part, nullptr, 0, false);
  }
  slot.written = slot.placed = false;
  ReleaseRun(x, slot.run);
  slot.run = nullptr;
  GiveBlock(x, x->spareIn, slot.in, slot.inCapacity);
  if (slot.name != nullptr) GlobalFree(slot.name);
  slot.in = slot.name = nullptr;
}

// Outside the lock: the next entry planned into its slot (whose last job is named
// and cleared by now), its compressed data read where it is to be decoded, with
// `room` the bytes of kExtractMemory still free. False, with the plan kept in
// `pending`, when that memory or kRunsAtOnce holds no more.
bool PlanOne(Extractor* x, const ExtractClient& client, uint64_t i, uint64_t& room,
             bool& pending) {
  Slot& slot = SlotOf(x, i);
  if (!pending) {
    slot = Slot{};
    ExtractPlan& plan = slot.plan;
    bool planned = client.plan(client.context, i, plan);
    if (planned && plan.way == ExtractWay::kFolder) {
      slot.folderEntry = true;
    } else if (!planned || plan.way != ExtractWay::kDecode || plan.size == 0 ||
               plan.size > kDecodeLimit || plan.compressedSize > kDecodeLimit ||
               (!plan.deflated && plan.compressedSize != plan.size)) {
      slot.plan.way = ExtractWay::kHere;
    }
    pending = true;
  }
  uint64_t need = slot.plan.way != ExtractWay::kDecode ? 0
      : slot.plan.compressedSize + (slot.plan.deflated ? slot.plan.size : 0);
  if (slot.plan.way == ExtractWay::kDecode) {
    if ((need > room && room != kExtractMemory) ||
        (x->runs >= kRunsAtOnce && !InPlanningRun(x, slot.plan.name))) {
      return false;
    }
    room = need > room ? 0 : room - need;
  }
  if (slot.plan.way != ExtractWay::kHere) {
    size_t length = std::strlen(slot.plan.name);
    slot.name = static_cast<char*>(GlobalAlloc(GMEM_FIXED, length + 1));
    if (slot.name != nullptr) std::memcpy(slot.name, slot.plan.name, length + 1);
  }
  if (slot.plan.way == ExtractWay::kDecode) {
    slot.in = TakeBlock(x->spareIn, static_cast<size_t>(slot.plan.compressedSize),
                        slot.inCapacity);
    if (slot.name != nullptr) slot.run = RunFor(x, slot.name, slot.last);
    if (slot.run == nullptr || slot.in == nullptr ||
        !client.read(client.context, i, slot.in, slot.plan.compressedSize)) {
      Clear(x, slot);
      slot.plan.way = ExtractWay::kHere;
    } else {
      slot.held = need;
    }
  } else if (slot.folderEntry && slot.name == nullptr) {
    slot.folderEntry = false;
    slot.plan.way = ExtractWay::kHere;
  }
  slot.plan.name = nullptr;  // libzip's, which may not last
  pending = false;
  return true;
}

// Entries planned from `x->planned` on, up to `most`, then made known to the workers
// under one taking of the lock; how many.
uint64_t PlanBatch(Extractor* x, const ExtractClient& client, uint64_t most, bool& pending) {
  LockPool(x->pool);
  uint64_t room = x->inFlight == 0 ? kExtractMemory
      : x->inFlight >= kExtractMemory ? 0 : kExtractMemory - x->inFlight;
  UnlockPool(x->pool);
  uint64_t first = x->planned;
  uint64_t count = 0;
  while (count < most && PlanOne(x, client, first + count, room, pending)) ++count;
  if (count == 0) return 0;
  LockPool(x->pool);
  bool waiting = false;
  for (uint64_t i = first; i < first + count; ++i) {
    Slot& slot = SlotOf(x, i);
    if (slot.plan.way == ExtractWay::kDecode) {
      slot.job = Job::kWaiting;
      waiting = true;
      Run* run = slot.run;
      if (!run->linked) {
        run->next = i;
        run->linked = true;
        run->earlier = x->newest;
        (x->newest != nullptr ? x->newest->later : x->oldest) = run;
        x->newest = run;
      }
      run->end = i + 1;
    } else {
      slot.job = slot.folderEntry ? Job::kDone : Job::kHere;
    }
    x->inFlight += slot.held;
  }
  __atomic_store_n(&x->planned, first + count, __ATOMIC_RELEASE);
  // One worker woken where none is at work or watching; those at work wake more.
  if (waiting && x->idle == x->pool.workers) WakeWorker(x->pool);
  UnlockPool(x->pool);
  return count;
}

// The calling thread's loop, with the lock held: planning ahead, extracting its own
// entries when their turn comes, clearing what is named, writing and naming where
// nothing else is to do. False when an entry of its own failed (reported); a
// worker's failure is left in `x->failed`.
bool RunCaller(Extractor* x, const ExtractClient& client) {
  bool pending = false;
  uint64_t cleared = 0;  // the slots of the entries before it are cleared
  while (!x->failed && x->named < client.count) {
    const uint64_t finished = x->finished;
    if (cleared < x->named) {
      uint64_t named = x->named;
      UnlockPool(x->pool);
      while (cleared < named) Clear(x, SlotOf(x, cleared++));
      LockPool(x->pool);
      continue;
    }
    Slot& next = SlotOf(x, x->named);
    if (x->named < x->planned && !x->naming &&
        (next.job == Job::kHere || (next.job == Job::kDone && next.fallBack))) {
      UnlockPool(x->pool);
      bool done = client.here(client.context, x->named);
      LockPool(x->pool);
      if (!done) return false;
      ++x->named;
      NameReady(x);
      continue;
    }
    uint64_t ahead = x->planned - x->named;
    if (x->planned < client.count && ahead < x->window) {
      uint64_t most = x->window - ahead;
      if (most > kBatch) most = kBatch;
      if (most > client.count - x->planned) most = client.count - x->planned;
      UnlockPool(x->pool);
      uint64_t planned = PlanBatch(x, client, most, pending);
      LockPool(x->pool);
      if (planned > 0) continue;
    }
    if (TakeNext(x, kCallingThread)) continue;
    // Nothing else to do: the naming, where no worker is left to do it.
    uint64_t named = x->named;
    NameReady(x);
    if (x->named == named && !x->failed && x->finished == finished) WaitForResult(x->pool);
  }
  return true;
}

// libdeflate picks its code for the CPU at a function's first call and keeps it in a
// static pointer: those first calls made in the calling thread, before any worker
// might make them (an empty final block decoded).
void ChooseLibdeflateCode(Extractor* x) {
  libdeflate_crc32(0, "", 1);
  libdeflate_decompressor* decompressor = DecompressorFor(x, kCallingThread);
  char out;
  size_t produced;
  if (decompressor != nullptr) {
    libdeflate_deflate_decompress(decompressor, "\x03\x00", 2, &out, 1, &produced);
  }
}

}  // namespace

bool EnterFoldersOf(const Folder& base, const char* name, bool folderEntry, Folder& folder,
                    NamePart& part) {
  bool entered = CopyFolder(base, folder);
  part = NamePart{};
  for (const char* cursor = name; entered && NextNamePart(cursor, part);) {
    if (part.last && !folderEntry) break;
    if (!IsDot(part)) entered = EnterFolder(folder, part.bytes, part.length);
  }
  return entered;
}

bool ExtractInOrder(const Folder& base, int threads, const ExtractClient& client) {
  auto* x = static_cast<Extractor*>(GlobalAlloc(GPTR, sizeof(Extractor)));
  if (x != nullptr) ChooseLibdeflateCode(x);
  if (threads < 1) threads = 1;
  uint64_t window = threads == 1 ? 1 : kSlotsPerThread * static_cast<uint64_t>(threads);
  if (window > client.count) window = client.count > 0 ? client.count : 1;
  Slot* slots = x != nullptr ? static_cast<Slot*>(GlobalAlloc(
                                   GPTR, static_cast<size_t>(window) * sizeof(Slot))) : nullptr;
  int workers = threads - 1;
  if (static_cast<uint64_t>(workers) > client.count) workers = static_cast<int>(client.count);
  if (slots == nullptr || !StartWorkers(x->pool, workers, RunWorker, x)) {
    // No memory even for this: every entry the class's way, in order.
    if (slots != nullptr) GlobalFree(slots);
    if (x != nullptr) GlobalFree(x);
    for (uint64_t i = 0; i < client.count; ++i) {
      if (!client.here(client.context, i)) return false;
    }
    return true;
  }
  x->base = &base;
  x->slots = slots;
  x->window = window;
  LockPool(x->pool);
  bool done = RunCaller(x, client);
  __atomic_store_n(&x->stop, true, __ATOMIC_RELEASE);
  WakeEveryWorker(x->pool);
  UnlockPool(x->pool);
  JoinWorkers(x->pool);
  x->joined = true;
  if (done && x->failed) {
    client.fail(client.context, x->named, x->failure);
    done = false;
  }
  for (uint64_t i = x->named + 1; i < x->planned; ++i) Clear(x, SlotOf(x, i), true);
  for (uint64_t i = 0; i < window; ++i) Clear(x, slots[i]);
  ReleaseRun(x, x->planning);
  for (libdeflate_decompressor* decompressor : x->decompressors) {
    if (decompressor != nullptr) libdeflate_free_decompressor(decompressor);
  }
  GiveWorkMemory(x->spareIn.bytes, x->spareIn.size);
  GiveWorkMemory(x->spareOut.bytes, x->spareOut.size);
  GlobalFree(slots);
  GlobalFree(x);
  return done;
}
