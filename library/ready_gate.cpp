// The gate that holds tn3270 input until the host first stands ready for it.
#include "ready_gate.h"

namespace zel {

void ReadyGate::keyboardRestored() {
  std::lock_guard lock(mutex_);
  restored_ = true;
}

void ReadyGate::quiet() {
  {
    std::lock_guard lock(mutex_);
    if (!restored_ || open_ || ended_) return;
    open_ = true;
    opened_.store(true);
  }
  changed_.notify_all();
}

void ReadyGate::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

bool ReadyGate::wait() {
  if (opened_.load()) return true;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return open_ || ended_; });
  return open_;
}

}  // namespace zel
