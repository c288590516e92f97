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
    uint64_t freedBefore;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return -length;
      freedBefore = freed_;
    }
    node = static_cast<Node*>(pool_.allocate(sizeof(Node) + length));
    if (node != nullptr) break;
    // The pool is full: readers must see what is queued before the producer sleeps, or neither
    // side would ever wake.
    std::unique_lock lock(mutex_);
    if (unpublished_) dataQueued_.notify_all();
    unpublished_ = false;
    producerWaiting_ = true;
    spaceFreed_.wait(lock, [&] { return freed_ != freedBefore || closed_; });
    producerWaiting_ = false;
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
  std::memcpy(buffer, node->bytes(), length);
  buffer[length] = '\0';
  head_ = node->next;
  if (head_ == nullptr) tail_ = nullptr;
  pool_.free(node);
  ++freed_;
  if (producerWaiting_) spaceFreed_.notify_one();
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
