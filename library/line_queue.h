// The queue of received lines of one session: one producer (the receiver thread), any number of
// readers. Lines live in the session pool, so the queue never holds more than the pool; a
// producer that finds the pool full waits until a reader frees a line.
#pragma once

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

  // Producer (one thread). Prepares `mark` (when not 0) followed by `line`, 1 to 32767 bytes in
  // all, for the queue; readers see it once publish() runs. Blocks while the pool is full.
  // Returns the length, or its negation when the queue was closed before room came free (the
  // line is then dropped). Lines are handed over a read at a time: one lock and one wake-up serve
  // every line of a read, which keeps the receiver and a reader on another CPU from contending
  // for the lock on every line.
  int32_t enqueue(uint8_t mark, std::span<const uint8_t> line);
  // Queues the lines prepared since the last publish and wakes waiting readers.
  void publish();
  // Publishes, and no more lines will come: readers take what is queued, then get 0 at once.
  void end();
  // The session is closing: every waiter, producer and readers, returns at once with nothing.
  void close();
  // Room in the session pool for other than lines (a long 3270 record), or nullptr when there is
  // none. Lines already read are given back to the pool first: the producer, not each reader,
  // returns read lines to the pool (at publish and when it needs room), so readers never touch
  // the pool. giveBack() frees the room and wakes a producer waiting for it.
  void* borrow(size_t size);
  void giveBack(void* block);

  // Readers. Waits for a line (or the end). When the line and a zero byte fit in `size` bytes,
  // copies both, takes the line off the queue and returns its length. Otherwise leaves it queued,
  // stores an empty string when size > 0, and returns the negated length. Returns 0 at the end or
  // on close.
  int32_t take(char* buffer, int32_t size);
  // True at once when a line is queued, else after waiting up to timeoutMs (-1: no limit) for one.
  bool peek(int32_t timeoutMs);

 private:
  struct Node;
  bool readable() const { return head_ != nullptr || ended_ || closed_; }
  void link();  // moves the prepared lines onto the queue; mutex_ held
  void freeAll(Node* list);
  Node* takeRead();  // the lines read so far, off the list; mutex_ held

  os::Pool& pool_;
  Node* preparedHead_ = nullptr;  // the producer's own: lines not yet published
  Node* preparedTail_ = nullptr;
  std::mutex mutex_;
  std::condition_variable dataQueued_;  // signalled by publish, end and close
  std::condition_variable lineRead_;  // signalled when room may have come while the producer waits
  Node* head_ = nullptr;              // guarded by mutex_, as are the fields below and links
  Node* tail_ = nullptr;
  Node* read_ = nullptr;  // lines taken by readers, waiting to go back to the pool
  int readersWaiting_ = 0;
  bool producerWaiting_ = false;
  bool roomReturned_ = false;  // giveBack() freed room since the producer last looked
  bool ended_ = false;
  bool closed_ = false;
};

}  // namespace zel
