// A slot table: the low 16 bits of a handle pick the slot, the high 16 bits must match the slot's
// generation, which changes each time the slot is reused. Freed slots are reused oldest first.
#include "handles.h"

#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "os/os.h"

namespace zel {

namespace {
constexpr uint32_t kMaxSlots = 0xFFFF;  // slot numbers 1..65535

struct Slot {
  uint16_t generation = 0;
  std::shared_ptr<Session> session;
};

struct Table {
  explicit Table(os::ForkSafeMutex& lock) : mutex(lock) {}
  os::ForkSafeMutex& mutex;
  std::vector<Slot> slots{1};  // slot 0 is never used, so no handle has low bits 0
  std::deque<uint32_t> free;
};

// The table's lock: fork-safe, so that a child of a multithreaded parent can use the table
// (zelclose of an inherited handle) without waiting for a parent's thread that is not there.
os::ForkSafeMutex tableMutex;

// Never destroyed: at process exit other threads may still be inside the library, and sessions
// left open end with the process anyway.
Table& table() {
  alignas(Table) static unsigned char storage[sizeof(Table)];
  static Table* instance = new (storage) Table(tableMutex);
  return *instance;
}
// Made when the library is loaded, so that no fork can catch its making half done.
[[maybe_unused]] Table& madeAtLoad = table();

// Generations start at 1, so every handle is at least 0x10001: never 0 and never 66.
HZEL handleOf(uint32_t index, uint16_t generation) {
  return (static_cast<HZEL>(generation) << 16) | index;
}
}  // namespace

os::ForkSafeMutex& handleTableLock() {
  return tableMutex;
}

HZEL addSession(std::shared_ptr<Session> session) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  uint32_t index;
  if (!t.free.empty()) {
    index = t.free.front();
    t.free.pop_front();
  } else if (t.slots.size() <= kMaxSlots) {
    index = static_cast<uint32_t>(t.slots.size());
    t.slots.emplace_back();
  } else {
    return 0;
  }
  Slot& slot = t.slots[index];
  slot.generation = static_cast<uint16_t>(slot.generation == 0xFFFF ? 1 : slot.generation + 1);
  slot.session = std::move(session);
  return handleOf(index, slot.generation);
}

namespace {
// The slot a handle names while its generation is current, or null; t.mutex held.
Slot* liveSlot(Table& t, HZEL handle) {
  const uint32_t index = handle & 0xFFFF;
  const auto generation = static_cast<uint16_t>(handle >> 16);
  if (index == 0 || index >= t.slots.size() || generation == 0) return nullptr;
  Slot& slot = t.slots[index];
  return slot.generation == generation && slot.session ? &slot : nullptr;
}
}  // namespace

std::shared_ptr<Session> findSession(HZEL handle) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  const Slot* slot = liveSlot(t, handle);
  return slot != nullptr ? slot->session : nullptr;
}

std::shared_ptr<Session> removeSession(HZEL handle) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Slot* slot = liveSlot(t, handle);
  if (slot == nullptr) return nullptr;
  t.free.push_back(handle & 0xFFFF);
  return std::move(slot->session);
}

}  // namespace zel
