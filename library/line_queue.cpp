// The line queue: nodes in the session pool, linked under one mutex.
#include "line_queue.h"

#include <chrono>
#include <cstring>

namespace zel {

struct LineQueue::Node {
  Node* next;
  int16_t length;
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

LineQueue::~LineQueue() {
  while (head_ != nullptr) {
    Node* next = head_->next;
    pool_.free(head_);
    head_ = next;
  }
}

int32_t LineQueue::enqueue(uint8_t mark, std::span<const uint8_t> line) {
  const auto length = static_cast<int32_t>(line.size() + (mark != 0 ? 1 : 0));
  // The common case needs no queue lock here: a closed queue is noticed when linking.
  auto* node = static_cast<Node*>(pool_.allocate(sizeof(Node) + length));
  while (node == nullptr) {
    const uint64_t freesBefore = pool_.frees();
    node = static_cast<Node*>(pool_.allocate(sizeof(Node) + length));
    if (node != nullptr) break;
    // The pool is full: readers must see what is queued before the producer sleeps, or neither
    // side would ever wake.
    std::unique_lock lock(mutex_);
    if (closed_) return -length;
    if (unpublished_) dataQueued_.notify_all();
    unpublished_ = false;
    // A reader frees (raising frees()) and then looks at producerWaiting_; this thread sets
    // producerWaiting_ and then looks at frees(). Both in sequentially consistent order, so at
    // least one sees the other: either the wait below does not sleep, or the reader notifies,
    // under mutex_, which this thread holds until it sleeps.
    producerWaiting_.store(true);
    spaceFreed_.wait(lock, [&] { return pool_.frees() != freesBefore || closed_; });
    producerWaiting_.store(false);
  }
  node->next = nullptr;
  node->length = static_cast<int16_t>(length);
  uint8_t* out = node->bytes();
  if (mark != 0) *out++ = mark;
  if (!line.empty()) std::memcpy(out, line.data(), line.size());

  std::lock_guard lock(mutex_);
  if (closed_) {
    pool_.free(node);
    return -length;
  }
  if (tail_ != nullptr) {
    tail_->next = node;
  } else {
    head_ = node;
  }
  tail_ = node;
  unpublished_ = true;
  return length;
}

void LineQueue::publish() {
  std::lock_guard lock(mutex_);
  if (unpublished_ && readersWaiting_ > 0) dataQueued_.notify_all();
  unpublished_ = false;
}

void LineQueue::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  unpublished_ = false;
  dataQueued_.notify_all();
}

void LineQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  dataQueued_.notify_all();
  spaceFreed_.notify_all();
}

int32_t LineQueue::take(char* buffer, int32_t size) {
  std::unique_lock lock(mutex_);
  if (!readable()) {
    ++readersWaiting_;
    dataQueued_.wait(lock, [this] { return readable(); });
    --readersWaiting_;
  }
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
  head_ = node->next;
  if (head_ == nullptr) tail_ = nullptr;
  lock.unlock();
  // The node is this reader's alone now; copying and freeing it outside the lock keeps the
  // producer from waiting for the lock behind them.
  std::memcpy(buffer, node->bytes(), length);
  buffer[length] = '\0';
  pool_.free(node);
  if (producerWaiting_.load()) {
    std::lock_guard relock(mutex_);
    spaceFreed_.notify_one();
  }
  return length;
}

bool LineQueue::peek(int32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!readable() && timeoutMs != 0) {
    ++readersWaiting_;
    if (timeoutMs < 0) {
      dataQueued_.wait(lock, [this] { return readable(); });
    } else {
      dataQueued_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return readable(); });
    }
    --readersWaiting_;
  }
  return head_ != nullptr && !closed_;
}

}  // namespace zel
