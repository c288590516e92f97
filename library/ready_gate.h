// When a tn3270 host is ready for input: input sent earlier is lost (the host is still
// negotiating or asking what the terminal is, and throws it away), so callers wait here first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zel {

// Opens once, for good, at the first quiet second after the host restored the keyboard (a write
// with the keyboard-restore bit): restoring alone is not enough, since hosts restore the keyboard
// and then ask a query whose answer they await before reading input. Ends (and wakes every
// waiter) when the session ends. All members may be called from any thread.
class ReadyGate {
 public:
  // The receiver thread reports what the host did.
  void keyboardRestored();
  void quiet();
  // The session ended or is closing: waiters return false from now on.
  void end();

  // Returns true at once when the gate is open (whether or not the session has ended since: the
  // send then reports the failure); otherwise waits until it opens (true) or the session ends
  // (false).
  bool wait();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool restored_ = false;            // guarded by mutex_
  bool open_ = false;                // guarded by mutex_
  std::atomic<bool> opened_{false};  // open_, read without the lock once it is set
  bool ended_ = false;               // guarded by mutex_
};

}  // namespace zel
