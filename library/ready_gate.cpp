// The gate that holds tn3270 input until the host first stands ready for it.
#include "ready_gate.h"

namespace zel {

void ReadyGate::recordEnded() {
  std::lock_guard lock(mutex_);
  recordSeen_ = true;
}

void ReadyGate::quiet() {
  {
    std::lock_guard lock(mutex_);
    if (!recordSeen_ || open_ || ended_) return;
    open_ = true;
    opened_.store(true);
  }
  changed_.notify_all();
}

void ReadyGate::open() {
  {
    std::lock_guard lock(mutex_);
    if (open_ || ended_) return;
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

ReadyGate::Outcome ReadyGate::wait(Deadline deadline) {
  if (opened_.load()) return Outcome::Open;
  std::unique_lock lock(mutex_);
  const auto settled = [this] { return open_ || ended_; };
  if (deadline) {
    changed_.wait_until(lock, *deadline, settled);
  } else {
    changed_.wait(lock, settled);
  }
  if (open_) return Outcome::Open;
  return ended_ ? Outcome::Ended : Outcome::TimedOut;
}

}  // namespace zel
