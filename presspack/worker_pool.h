// Threads that work inside one call of the host's: started by the call, given their
// work through one lock, and joined before the call returns. They never call the
// host; what they find, the calling thread reports. The POSIX half is
// worker_pool_posix.cpp (pthreads), the Windows half worker_pool_windows.cpp
// (KERNEL32's threads, critical sections and events: Windows XP has no condition
// variables).
#pragma once

#if defined(_WIN32)
#include "global_memory.h"  // windows.h
#else
#include <pthread.h>
#endif

// The most threads a call may use, the calling one among them. Past about a dozen
// the calling thread's own share (libzip writing the archive, the names and renames
// in their order) is what the others wait for, and each thread holds its coder's
// memory (0.7 MB for libdeflate's compressor) and its stack in a 32-bit host's space.
inline constexpr int kMaxThreads = 16;
inline constexpr int kMaxWorkers = kMaxThreads - 1;

// The calling thread's number where a worker gives its own (0 .. workers - 1).
inline constexpr int kCallingThread = kMaxWorkers;

struct WorkerPool;

// One worker's start: its pool and its number.
struct WorkerSlot {
  WorkerPool* pool;
  int number;
};

// Workers started by StartWorkers, each running `work(context, number)` once; the
// lock shared by them and the calling thread, and the two ways to wait under it: a
// worker for work, the calling thread for a result. Each wake-up goes to the
// threads that wait for it alone, so that a dozen idle workers do not all wake at
// every job. All zeros is a pool of no workers, not yet started.
struct WorkerPool {
  void (*work)(void* context, int number);
  void* context;
  int workers;  // how many were started
  bool callerWaits;  // under the lock: the calling thread waits for a result
  WorkerSlot slots[kMaxWorkers];
#if defined(_WIN32)
  CRITICAL_SECTION lock;
  HANDLE threads[kMaxWorkers];
  // An auto-reset event for each worker and the calling thread, all made before the
  // first worker starts (`events` of the workers'), and the workers waiting for
  // work, under the lock.
  HANDLE wakes[kMaxWorkers + 1];
  int events;
  int idle[kMaxWorkers];
  int idleCount;
#else
  pthread_mutex_t lock;
  pthread_cond_t forWork;    // workers wait here for work
  pthread_cond_t forResult;  // the calling thread waits here for a result
  pthread_t threads[kMaxWorkers];
#endif
};

// The processors this process may run on (its affinity), at least 1.
int ProcessorCount();

// Makes the lock, then starts up to `count` workers (at most kMaxWorkers) running
// `work`; pool.workers says how many started, which may be fewer (none where the
// system gives no thread): the calling thread then does their share. False only
// when not even the lock could be made, and nothing was started. A pool asked for
// no workers is the calling thread's alone, which never waits for a result.
bool StartWorkers(WorkerPool& pool, int count, void (*work)(void* context, int number),
                  void* context);

// Waits until every worker's `work` has returned, then releases the threads and the
// lock. The work functions must return once told to (their own flag, under the lock).
void JoinWorkers(WorkerPool& pool);

void LockPool(WorkerPool& pool);
void UnlockPool(WorkerPool& pool);

// Each with the lock held. A wait returns after a wake-up meant for it (or
// spuriously), the lock released meanwhile and held again on return; the waiter
// then looks again at what it waits for. A wake-up while nobody waits is lost, so a
// thread waits only after finding, under the lock, that what it waits for is not
// there yet.
void WaitForWork(WorkerPool& pool, int worker);  // a worker, `worker` its number
void WakeWorker(WorkerPool& pool);               // one waiting worker, if any
void WakeEveryWorker(WorkerPool& pool);
void WaitForResult(WorkerPool& pool);            // the calling thread
void WakeCaller(WorkerPool& pool);
