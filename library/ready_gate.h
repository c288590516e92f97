// When a tn3270 host is first ready for input: input sent earlier is lost (the host is still
// negotiating or asking what the terminal is, and throws it away), so the first key waits here.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace zel {

// Opens once, for good, at the first quiet second after the host's first complete record. The
// record alone is not enough: hosts send their screen and then ask a query whose answer they
// await before they read input, so the silence after it is what says the host waits. (A terminal
// keyboard that waits for a restore would wait for ever on hosts whose unformatted logon text
// never restores it.) Ends, waking every waiter, when the session ends. All members may be called
// from any thread.
class ReadyGate {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;
  enum class Outcome { Open, Ended, TimedOut };

  // The receiver thread reports what the host did.
  void recordEnded();
  void quiet();
  // The session ended or is closing: waiters return Ended from now on.
  void end();
  // The caller pressed RESET: the gate opens now, whatever the host did.
  void open();

  // Open at once when the gate is open (whether or not the session has ended since: the send
  // then reports the failure); otherwise waits until it opens, the session ends or the deadline
  // (none: no limit) passes.
  Outcome wait(Deadline deadline = std::nullopt);
  bool isOpen() const { return opened_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool recordSeen_ = false;          // guarded by mutex_
  bool open_ = false;                // guarded by mutex_
  std::atomic<bool> opened_{false};  // open_, read without the lock once it is set
  bool ended_ = false;               // guarded by mutex_
};

}  // namespace zel
