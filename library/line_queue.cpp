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
  freeAll(preparedHead_);
  freeAll(head_);
  freeAll(read_);
}

void LineQueue::freeAll(Node* list) {
  while (list != nullptr) {
    Node* next = list->next;
    pool_.free(list);
    list = next;
  }
}

int32_t LineQueue::enqueue(uint8_t mark, std::span<const uint8_t> line) {
  const auto length = static_cast<int32_t>(line.size() + (mark != 0 ? 1 : 0));
  const size_t size = sizeof(Node) + static_cast<size_t>(length);
  auto* node = static_cast<Node*>(pool_.allocate(size));
  while (node == nullptr) {
    // The pool is full: hand over what is prepared (readers must see it before the producer
    // sleeps, or neither side would ever wake) and take back what readers are done with.
    Node* done;
    {
      std::unique_lock lock(mutex_);
      link();
      const auto roomCame = [this] { return read_ != nullptr || roomReturned_ || closed_; };
      producerWaiting_ = !roomCame();
      lineRead_.wait(lock, roomCame);
      producerWaiting_ = false;
      roomReturned_ = false;
      if (closed_) return -length;
      done = takeRead();
    }
    freeAll(done);
    node = static_cast<Node*>(pool_.allocate(size));
  }
  node->next = nullptr;
  node->length = static_cast<int16_t>(length);
  uint8_t* out = node->bytes();
  if (mark != 0) *out++ = mark;
  if (!line.empty()) std::memcpy(out, line.data(), line.size());
  if (preparedTail_ != nullptr) {
    preparedTail_->next = node;
  } else {
    preparedHead_ = node;
  }
  preparedTail_ = node;
  return length;
}

void LineQueue::link() {
  if (preparedHead_ == nullptr) return;
  if (tail_ != nullptr) {
    tail_->next = preparedHead_;
  } else {
    head_ = preparedHead_;
  }
  tail_ = preparedTail_;
  preparedHead_ = preparedTail_ = nullptr;
  if (readersWaiting_ > 0) dataQueued_.notify_all();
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
  Node* done = read_;
  read_ = nullptr;
  return done;
}

void* LineQueue::borrow(size_t size) {
  Node* done;
  {
    std::lock_guard lock(mutex_);
    done = takeRead();
  }
  freeAll(done);
  return pool_.allocate(size);
}

void LineQueue::giveBack(void* block) {
  pool_.free(block);
  std::lock_guard lock(mutex_);
  roomReturned_ = true;
  if (producerWaiting_) lineRead_.notify_one();
}

void LineQueue::end() {
  std::lock_guard lock(mutex_);
  if (!closed_) link();
  ended_ = true;
  dataQueued_.notify_all();
}

void LineQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  dataQueued_.notify_all();
  lineRead_.notify_all();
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
  std::memcpy(buffer, node->bytes(), static_cast<size_t>(length));
  buffer[length] = '\0';
  node->next = read_;
  read_ = node;
  if (producerWaiting_) {
    producerWaiting_ = false;
    lineRead_.notify_one();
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
