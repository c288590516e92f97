// The line queue: nodes in the session pool, linked under one mutex.
//
// Who waits for what, and who signals it:
//   readers   wait on lineQueued_ for readable() or, for an answer, answerable(); link() (publish,
//             end, a producer about to wait), end(), close() and a producer that starts to wait
//             for room change them, under mutex_, and signal.
//   producer  waits on roomFreed_ until the pool holds its node (or the close); take() (a batch
//             of lines on the read list, or the last queued line read), borrow() when it returned
//             read lines, giveBack() and close() change it, under mutex_, and signal.
// Nothing else frees pool room while the producer waits: it is the only other thread that
// frees, and its own frees happen before it waits.
#include "line_queue.h"

#include <array>
#include <chrono>
#include <cstring>

#include "markers.h"

namespace zel {

struct LineQueue::Node {
  Node* next;
  int16_t length;
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
  // The quiet marker, the end of an answer: host text never holds its byte, so a line of that
  // one byte is always the marker.
  bool quiet() { return length == 1 && bytes()[0] == marker::kQuiet; }
};

LineQueue::~LineQueue() {
  freeAll(takeRead());
  freeAll(preparedHead_);
  freeAll(head_);
}

// A few dozen lines at a time go back under one lock of the pool, rather than one lock each.
void LineQueue::freeAll(Node* list) {
  std::array<void*, 64> blocks;
  size_t count = 0;
  while (list != nullptr) {
    Node* next = list->next;
    blocks[count++] = list;
    if (count == blocks.size()) {
      pool_.free(blocks);
      count = 0;
    }
    list = next;
  }
  if (count != 0) pool_.free(std::span(blocks.data(), count));
}

int32_t LineQueue::enqueue(uint8_t mark, std::span<const uint8_t> line) {
  const auto length = static_cast<int32_t>(line.size() + (mark != 0 ? 1 : 0));
  const size_t size = sizeof(Node) + static_cast<size_t>(length);
  auto* node = static_cast<Node*>(pool_.allocate(size));
  if (node == nullptr) node = waitForRoom(size);
  if (node == nullptr) return -length;
  node->next = nullptr;
  node->length = static_cast<int16_t>(length);
  uint8_t* out = node->bytes();
  if (mark != 0) *out++ = mark;
  if (!line.empty()) std::memcpy(out, line.data(), line.size());
  preparedMarkers_ += node->quiet() ? 1 : 0;
  if (preparedTail_ != nullptr) {
    preparedTail_->next = node;
  } else {
    preparedHead_ = node;
  }
  preparedTail_ = node;
  return length;
}

LineQueue::Node* LineQueue::waitForRoom(size_t size) {
  std::unique_lock lock(mutex_);
  // Readers must see what is prepared before the producer sleeps, or neither side would wake.
  link();
  // A reader waiting for an answer takes what is queued now: the marker cannot come before it.
  producerWaits_ = true;
  lineQueued_.notify_all();
  Node* node = nullptr;
  roomFreed_.wait(lock, [&] {
    if (closed_) return true;
    freeAll(takeRead());
    node = static_cast<Node*>(pool_.allocate(size));
    return node != nullptr;
  });
  producerWaits_ = false;
  if (closed_) {
    pool_.free(node);
    return nullptr;
  }
  return node;
}

void LineQueue::link() {
  if (preparedHead_ == nullptr) return;
  // Onto the last line queued, or the last one read when the queue is empty, so that the lines
  // read stay one chain in the order they were read.
  if (Node* last = tail_ != nullptr ? tail_ : readTail_) last->next = preparedHead_;
  if (head_ == nullptr) head_ = preparedHead_;
  tail_ = preparedTail_;
  preparedHead_ = preparedTail_ = nullptr;
  queuedMarkers_ += preparedMarkers_;
  preparedMarkers_ = 0;
  lineQueued_.notify_all();
}

bool LineQueue::newestIs(std::span<const uint8_t> line) {
  const auto same = [&](Node* node) {
    return node != nullptr && node->length == static_cast<int32_t>(line.size()) &&
           std::memcmp(node->bytes(), line.data(), line.size()) == 0;
  };
  if (preparedTail_ != nullptr) return same(preparedTail_);
  std::lock_guard lock(mutex_);
  return same(tail_);
}

void LineQueue::publish() {
  Node* done;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    link();
    done = takeRead();
  }
  freeAll(done);
}

LineQueue::Node* LineQueue::takeRead() {
  Node* done = readHead_;
  // The chain goes on into the queue: it ends at the last line read.
  if (readTail_ != nullptr) readTail_->next = nullptr;
  readHead_ = readTail_ = nullptr;
  readCount_ = 0;
  return done;
}

void* LineQueue::borrow(size_t size) {
  std::lock_guard lock(mutex_);
  if (Node* done = takeRead()) {
    freeAll(done);
    // Room the borrower does not take may be what a waiting producer needs.
    roomFreed_.notify_one();
  }
  return pool_.allocate(size);
}

void LineQueue::giveBack(void* block) {
  if (block == nullptr) return;
  std::lock_guard lock(mutex_);
  pool_.free(block);
  roomFreed_.notify_one();
}

void LineQueue::end() {
  std::lock_guard lock(mutex_);
  if (!closed_) link();
  ended_ = true;
  lineQueued_.notify_all();
}

void LineQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  lineQueued_.notify_all();
  roomFreed_.notify_all();
}

int32_t LineQueue::take(char* buffer, int32_t size) {
  std::unique_lock lock(mutex_);
  lineQueued_.wait(lock, [this] { return readable(); });
  if (head_ == nullptr || closed_) {
    if (size > 0) buffer[0] = '\0';
    return 0;
  }
  Node* node = head_;
  const int32_t length = node->length;
  if (length > static_cast<int64_t>(size) - 1) {
    if (size > 0) buffer[0] = '\0';
    return -length;
  }
  if (node->quiet()) --queuedMarkers_;
  std::memcpy(buffer, node->bytes(), static_cast<size_t>(length));
  buffer[length] = '\0';
  markRead(node, node, 1);
  return length;
}

// Moves the queue's first lines, `first` (the head) to `last`, onto the read list.
void LineQueue::markRead(Node* first, Node* last, size_t count) {
  head_ = last->next;
  if (head_ == nullptr) tail_ = nullptr;
  if (readHead_ == nullptr) readHead_ = first;
  readTail_ = last;
  // A producer waiting for room is woken when a batch of lines has been read, not for each:
  // woken per line, it would free that one line's room, fill it and wait again, a pair of
  // context switches for every line of a reader that keeps up. Once the queue is empty, every
  // queued line is on the read list, so the wake-up then never waits for a batch.
  readCount_ += count;
  if (readCount_ >= kRoomBatch || head_ == nullptr) roomFreed_.notify_one();
}

int32_t LineQueue::takeAnswer(char* buffer, int32_t size, int32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  const auto answerable = [this] { return this->answerable(); };
  if (timeoutMs < 0) {
    lineQueued_.wait(lock, answerable);
  } else if (!lineQueued_.wait_for(lock, std::chrono::milliseconds(timeoutMs), answerable)) {
    if (size > 0) buffer[0] = '\0';
    return -1;
  }
  if (head_ == nullptr || closed_) {
    if (size > 0) buffer[0] = '\0';
    return 0;
  }
  // The pool bounds what is queued far below 2 GB, so the sum cannot overflow.
  int64_t needed = 1;
  size_t count = 0;
  Node* last = head_;
  for (Node* node = head_; node != nullptr; node = node->next) {
    needed += node->length + 1;
    ++count;
    last = node;
    if (node->quiet()) break;
  }
  if (needed > size) {
    if (size > 0) buffer[0] = '\0';
    return static_cast<int32_t>(-needed);
  }
  char* out = buffer;
  for (Node* node = head_;; node = node->next) {
    std::memcpy(out, node->bytes(), static_cast<size_t>(node->length));
    out += node->length;
    *out++ = '\n';
    if (node == last) break;
  }
  *out = '\0';
  if (last->quiet()) --queuedMarkers_;
  markRead(head_, last, count);
  return static_cast<int32_t>(needed - 1);
}

bool LineQueue::peek(int32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (timeoutMs < 0) {
    lineQueued_.wait(lock, [this] { return readable(); });
  } else if (timeoutMs > 0) {
    lineQueued_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return readable(); });
  }
  return head_ != nullptr && !closed_;
}

}  // namespace zel
