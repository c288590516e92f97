// The queue of received lines of one session: one producer (the receiver thread), any number of
// readers. Lines live in the session pool, so the queue never holds more than the pool; a
// producer that finds the pool full waits until a reader frees a line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

#include "os/os.h"

namespace zel {

class LineQueue {
 public:
  static constexpr uint8_t kEchoMark = 0x06;

  explicit LineQueue(os::Pool& pool) : pool_(pool) {}
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Producer. Queues `mark` (when not 0) followed by `line`; the total must be 1 to 32767 bytes.
  // Blocks while the pool is full. Returns the queued length, or its negation when the queue was
  // closed before room came free (the line is then dropped). Waiting readers are woken by
  // publish(), not here, so that one wake-up serves every line of a read.
  int32_t enqueue(uint8_t mark, std::span<const uint8_t> line);
  // Wakes readers waiting for lines queued since the last publish.
  void publish();
  // No more lines will come: readers take what is queued, then get 0 at once.
  void end();
  // The session is closing: every waiter, producer and readers, returns at once with nothing.
  void close();

  // Readers. Waits for a line (or the end). When the line and a zero byte fit in `size` bytes,
  // copies both, frees the line and returns its length. Otherwise leaves it queued, stores an
  // empty string when size > 0, and returns the negated length. Returns 0 at the end or on close.
  int32_t take(char* buffer, int32_t size);
  // True at once when a line is queued, else after waiting up to timeoutMs (-1: no limit) for one.
  bool peek(int32_t timeoutMs);

 private:
  struct Node;
  bool readable() const { return head_ != nullptr || ended_ || closed_; }

  os::Pool& pool_;
  std::mutex mutex_;
  std::condition_variable dataQueued_;  // signalled by publish, end and close
  std::condition_variable spaceFreed_;  // signalled when a line is freed while the producer waits
  Node* head_ = nullptr;                // guarded by mutex_, as are the fields below and links
  Node* tail_ = nullptr;
  int readersWaiting_ = 0;
  bool unpublished_ = false;
  // Set by a producer about to sleep for room, under mutex_; read by readers without it, after
  // they freed a line, to decide whether to wake it (see enqueue and take).
  std::atomic<bool> producerWaiting_ = false;
  bool ended_ = false;
  bool closed_ = false;
};

}  // namespace zel
