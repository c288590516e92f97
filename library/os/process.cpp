// The fork generation: a child made by fork() raises it, in its only thread, before fork() returns.
#include <pthread.h>

#include <atomic>

#include "os.h"

namespace zel::os {

namespace {
std::atomic<uint32_t> generation{0};

void raiseInChild() {
  generation.fetch_add(1, std::memory_order_relaxed);
}

// Registered when the library is loaded, before any session exists.
[[maybe_unused]] const bool registered = pthread_atfork(nullptr, nullptr, &raiseInChild) == 0;
}  // namespace

uint32_t forkGeneration() {
  return generation.load(std::memory_order_relaxed);
}

}  // namespace zel::os
