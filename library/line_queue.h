// The queue of received lines of one session: one producer (the receiver thread), any number of
// readers, and senders that borrow room from the same pool. Lines live in the session pool, so
// the queue never holds more than the pool; a producer that finds the pool full waits until a
// reader or a borrower frees room.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

#include "os/os.h"

namespace zel {

// Invariant: every line is in exactly one of the producer's prepared list, the queue or the read
// list, and each wait is on a predicate over that state (a reader: a queued line, the end or the
// close, or for an answer a queued quiet marker or the producer waiting; the producer: room in the
// pool or the close) that every change able to make it true makes under mutex_ and signals on that
// wait's own condition; readers signal the room of the lines they read a batch at a time, and
// always once the queue is empty, when all of it is free.
class LineQueue {
 public:
  // Lines read between two wake-ups of a producer waiting for room, unless the queue runs empty
  // first: an eighth or so of a pool full of screen rows.
  static constexpr size_t kRoomBatch = 64;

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
  // Producer. Whether the newest line not yet read (prepared or queued) is `line`, mark included.
  bool newestIs(std::span<const uint8_t> line);
  // Queues the lines prepared since the last publish and wakes waiting readers.
  void publish();
  // Publishes, and no more lines will come: readers take what is queued, then get 0 at once.
  void end();
  // The session is closing: every waiter, producer and readers, returns at once with nothing.
  void close();
  // Room in the session pool for other than lines (a long 3270 record), or nullptr when there is
  // none; never waits. Lines already read go back to the pool first: readers leave the lines they
  // took on the read list, and the producer (at publish and when it needs room) or a borrower
  // returns them, so readers never touch the pool. giveBack() frees the room and wakes a producer
  // waiting for it.
  void* borrow(size_t size);
  void giveBack(void* block);

  // Readers. Waits for a line (or the end). When the line and a zero byte fit in `size` bytes,
  // copies both, takes the line off the queue and returns its length. Otherwise leaves it queued,
  // stores an empty string when size > 0, and returns the negated length. Returns 0 at the end or
  // on close.
  int32_t take(char* buffer, int32_t size);
  // True at once when a line is queued, else after waiting up to timeoutMs (-1: no limit) for one.
  bool peek(int32_t timeoutMs);
  // Readers. Waits up to timeoutMs (-1: no limit, 0: no wait) for an answer: the lines up to and
  // with the first queued quiet marker; or, when none is queued, every queued line once the end
  // came or the producer waits for room (the lines fill the pool, so no marker can come before
  // they are read). When they fit in `size` bytes, each followed by LF, and a zero byte, copies
  // them, takes them off the queue and returns the bytes copied. Otherwise leaves them queued,
  // stores an empty string when size > 0 and returns the negated size needed (at least 3).
  // Returns -1, taking nothing, when no answer came in time; 0 at the end with nothing queued,
  // or on close.
  int32_t takeAnswer(char* buffer, int32_t size, int32_t timeoutMs);

 private:
  struct Node;
  bool readable() const { return head_ != nullptr || ended_ || closed_; }
  bool answerable() const {
    return queuedMarkers_ != 0 || ended_ || closed_ || (producerWaits_ && head_ != nullptr);
  }
  void markRead(Node* first, Node* last, size_t count);  // mutex_ held
  void link();  // moves the prepared lines onto the queue; mutex_ held
  void freeAll(Node* list);
  Node* takeRead();  // the lines read so far, off the list; mutex_ held
  // The slow path of enqueue: a node of `size` bytes once the pool has room, null on close.
  Node* waitForRoom(size_t size);

  os::Pool& pool_;
  // The producer's own, on a cache line apart from what readers use: the producer writes it for
  // every line and readers take lines one by one, so a shared line would move between their
  // CPUs for every line.
  alignas(os::kCacheLine) Node* preparedHead_ = nullptr;  // lines not yet published
  Node* preparedTail_ = nullptr;
  size_t preparedMarkers_ = 0;  // quiet markers among the prepared lines
  alignas(os::kCacheLine) std::mutex mutex_;
  std::condition_variable lineQueued_;  // readers wait on readable()
  std::condition_variable roomFreed_;   // the producer waits for room in the pool
  Node* head_ = nullptr;                // guarded by mutex_, as are the fields below and links
  Node* tail_ = nullptr;
  // The lines taken by readers, waiting to go back to the pool: the chain from readHead_ to
  // readTail_ through the lines' own links, as they were queued. Readers only move these
  // pointers and never write to a line, so the line's memory is not pulled to a reader's CPU
  // in a state that the producer, which reuses it, has to fetch back.
  Node* readHead_ = nullptr;
  Node* readTail_ = nullptr;
  size_t readCount_ = 0;        // lines on that list
  size_t queuedMarkers_ = 0;    // quiet markers on the queue
  bool producerWaits_ = false;  // for room in the pool
  bool ended_ = false;
  bool closed_ = false;
};

}  // namespace zel
