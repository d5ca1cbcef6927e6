// Worker threads on Windows, from KERNEL32 alone and as Windows XP has them: threads
// (CreateThread; the workers call nothing of the C runtime that needs its own
// start), a critical section for the lock, and for waiting an auto-reset event per
// thread (none for the calling thread of a pool with no workers, which never waits):
// an event set before its thread waits stays set, so no wake-up is lost
// between leaving the lock and waiting. A worker about to wait puts its number on
// the idle list, and whoever wakes it takes it off, so each event is set once for
// one wait.
#include "worker_pool.h"

namespace {

constexpr SIZE_T kStackSize = 1 << 20;  // reserved, as the sanitizers' POSIX twin

DWORD WINAPI RunWorker(void* argument) {
  auto* slot = static_cast<WorkerSlot*>(argument);
  slot->pool->work(slot->pool->context, slot->number);
  return 0;
}

int CountBits(DWORD_PTR mask) {
  int count = 0;
  for (; mask != 0; mask &= mask - 1) ++count;
  return count;
}

}  // namespace

int ProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return CountBits(process);
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

bool StartWorkers(WorkerPool& pool, int count, void (*work)(void*, int), void* context) {
  pool.work = work;
  pool.context = context;
  pool.workers = 0;
  pool.callerWaits = false;
  if (count > kMaxWorkers) count = kMaxWorkers;
  if (count < 0) count = 0;
  pool.events = 0;
  pool.idleCount = 0;
  // With no worker asked for, nothing can give the calling thread a result to wait
  // for: no event, which under Wine costs two calls into its server a call.
  pool.wakes[kCallingThread] = nullptr;
  if (count > 0) {
    pool.wakes[kCallingThread] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (pool.wakes[kCallingThread] == nullptr) return false;
  }
  InitializeCriticalSection(&pool.lock);
  // Every event before the first thread, which may wake the others at once.
  while (pool.events < count) {
    pool.wakes[pool.events] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (pool.wakes[pool.events] == nullptr) break;
    ++pool.events;
  }
  for (int i = 0; i < pool.events; ++i) {
    pool.slots[i] = WorkerSlot{&pool, i};
    pool.threads[i] = CreateThread(nullptr, kStackSize, RunWorker, &pool.slots[i],
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (pool.threads[i] == nullptr) break;
    pool.workers = i + 1;
  }
  return true;
}

void JoinWorkers(WorkerPool& pool) {
  for (int i = 0; i < pool.workers; ++i) {
    WaitForSingleObject(pool.threads[i], INFINITE);
    CloseHandle(pool.threads[i]);
  }
  for (int i = 0; i < pool.events; ++i) CloseHandle(pool.wakes[i]);
  pool.workers = pool.events = 0;
  if (pool.wakes[kCallingThread] != nullptr) CloseHandle(pool.wakes[kCallingThread]);
  pool.wakes[kCallingThread] = nullptr;
  DeleteCriticalSection(&pool.lock);
}

void LockPool(WorkerPool& pool) { EnterCriticalSection(&pool.lock); }

void UnlockPool(WorkerPool& pool) { LeaveCriticalSection(&pool.lock); }

namespace {

void WaitOn(WorkerPool& pool, HANDLE wake) {
  LeaveCriticalSection(&pool.lock);
  WaitForSingleObject(wake, INFINITE);
  EnterCriticalSection(&pool.lock);
}

}  // namespace

void WaitForWork(WorkerPool& pool, int worker) {
  pool.idle[pool.idleCount++] = worker;
  WaitOn(pool, pool.wakes[worker]);
}

void WakeWorker(WorkerPool& pool) {
  if (pool.idleCount > 0) SetEvent(pool.wakes[pool.idle[--pool.idleCount]]);
}

void WakeEveryWorker(WorkerPool& pool) {
  while (pool.idleCount > 0) SetEvent(pool.wakes[pool.idle[--pool.idleCount]]);
}

void WaitForResult(WorkerPool& pool) {
  pool.callerWaits = true;
  WaitOn(pool, pool.wakes[kCallingThread]);
  pool.callerWaits = false;
}

// Only while it waits: SetEvent is a call into the system (under Wine, its server).
void WakeCaller(WorkerPool& pool) {
  if (pool.callerWaits) {
    pool.callerWaits = false;
    SetEvent(pool.wakes[kCallingThread]);
  }
}
