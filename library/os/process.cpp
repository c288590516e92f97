// What fork() does to the library's process-wide state: the child raises the fork generation, in
// its only thread, before fork() returns, and finds every ForkSafeMutex free.
#include <pthread.h>

#include <atomic>
#include <cstdlib>

#include "os.h"

namespace zel::os {

namespace {
std::atomic<uint32_t> generation{0};

// The fork-safe mutexes, in the order they were made. Each is made during the library's static
// initialisation (they are process-wide objects), before any thread of the library exists.
ForkSafeMutex* forkSafe[ForkSafeMutex::kForkSafeMutexes];
std::atomic<int> made{0};  // slots of forkSafe filled; raised after the slot is
// How many the forking thread took: written once it holds them all, read before it lets go, so
// another thread's fork (which waits for the first of them) cannot change it in between.
int held = 0;

void lockAll() {
  const int count = made.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) forkSafe[i]->lock();
  held = count;
}

void unlockAll() {
  for (int i = held; i-- > 0;) forkSafe[i]->unlock();
}

void inChild() {
  unlockAll();
  generation.fetch_add(1, std::memory_order_relaxed);
}

// Registered when the library is loaded, before any session exists.
[[maybe_unused]] const bool registered = pthread_atfork(&lockAll, &unlockAll, &inChild) == 0;
}  // namespace

ForkSafeMutex::ForkSafeMutex() {
  // Made one at a time, during static initialisation. A mutex beyond the table would be left
  // out of the fork's locking: a build with too many stops here at its first run instead of
  // deadlocking some child now and then.
  const int slot = made.load(std::memory_order_relaxed);
  if (slot >= kForkSafeMutexes) std::abort();
  forkSafe[slot] = this;
  made.store(slot + 1, std::memory_order_release);
}

uint32_t forkGeneration() {
  return generation.load(std::memory_order_relaxed);
}

}  // namespace zel::os
