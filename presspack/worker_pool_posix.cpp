// Worker threads on POSIX: pthreads. The plug-in binds pthread_create and
// pthread_join at versions that glibc before 2.34 has (host/glibc_compat.cpp), with
// libpthread.so.0 a needed library where they lived then (presspack/CMakeLists.txt).
#include <sched.h>
#include <unistd.h>

#include "worker_pool.h"

namespace {

// Enough for libdeflate's coders, whose tables are on the heap, also under the
// sanitizers; glibc's default (8 MiB each) would take a 32-bit host's space.
constexpr size_t kStackSize = 1 << 20;

void* RunWorker(void* argument) {
  auto* slot = static_cast<WorkerSlot*>(argument);
  slot->pool->work(slot->pool->context, slot->number);
  return nullptr;
}

}  // namespace

int ProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online > 1024 ? 1024 : online) : 1;
}

bool StartWorkers(WorkerPool& pool, int count, void (*work)(void*, int), void* context) {
  pool.work = work;
  pool.context = context;
  pool.workers = 0;
  pool.callerWaits = false;
  if (pthread_mutex_init(&pool.lock, nullptr) != 0) return false;
  if (pthread_cond_init(&pool.forWork, nullptr) != 0) {
    pthread_mutex_destroy(&pool.lock);
    return false;
  }
  if (pthread_cond_init(&pool.forResult, nullptr) != 0) {
    pthread_cond_destroy(&pool.forWork);
    pthread_mutex_destroy(&pool.lock);
    return false;
  }
  if (count > kMaxWorkers) count = kMaxWorkers;
  pthread_attr_t attributes;
  bool attributed = pthread_attr_init(&attributes) == 0;
  if (attributed) pthread_attr_setstacksize(&attributes, kStackSize);
  for (int i = 0; i < count; ++i) {
    pool.slots[i] = WorkerSlot{&pool, i};
    if (pthread_create(&pool.threads[i], attributed ? &attributes : nullptr, RunWorker,
                       &pool.slots[i]) != 0) {
      break;
    }
    pool.workers = i + 1;
  }
  if (attributed) pthread_attr_destroy(&attributes);
  return true;
}

void JoinWorkers(WorkerPool& pool) {
  for (int i = 0; i < pool.workers; ++i) pthread_join(pool.threads[i], nullptr);
  pool.workers = 0;
  pthread_cond_destroy(&pool.forResult);
  pthread_cond_destroy(&pool.forWork);
  pthread_mutex_destroy(&pool.lock);
}

void LockPool(WorkerPool& pool) { pthread_mutex_lock(&pool.lock); }

void UnlockPool(WorkerPool& pool) { pthread_mutex_unlock(&pool.lock); }

void WaitForWork(WorkerPool& pool, int) { pthread_cond_wait(&pool.forWork, &pool.lock); }

void WakeWorker(WorkerPool& pool) { pthread_cond_signal(&pool.forWork); }

void WakeEveryWorker(WorkerPool& pool) { pthread_cond_broadcast(&pool.forWork); }

void WaitForResult(WorkerPool& pool) {
  pool.callerWaits = true;
  pthread_cond_wait(&pool.forResult, &pool.lock);
  pool.callerWaits = false;
}

void WakeCaller(WorkerPool& pool) {
  if (pool.callerWaits) pthread_cond_signal(&pool.forResult);
}
