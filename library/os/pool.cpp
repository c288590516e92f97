// The per-session pool: a first-fit allocator over one private 64 KiB mapping.
#include <sys/mman.h>

#include <algorithm>

#include "os.h"

namespace zel::os {

namespace {
constexpr size_t kAlign = 8;
constexpr size_t kHeader = 8;  // every block starts with its total size
constexpr size_t kMinBlock = 16;

size_t roundUp(size_t n) {
  return (n + kAlign - 1) & ~(kAlign - 1);
}
}  // namespace

struct Pool::FreeBlock {
  size_t size;  // the whole block, header included
  FreeBlock* next;
};

Pool::Pool() {
  // An anonymous mapping commits its pages only when first touched, so an idle session costs
  // little more than the pages its queue has actually used.
  void* p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  base_ = static_cast<std::byte*>(p);
  firstFree_ = reinterpret_cast<FreeBlock*>(base_);
  firstFree_->size = kBytes;
  firstFree_->next = nullptr;
}

Pool::~Pool() {
  if (base_ != nullptr) munmap(base_, kBytes);
}

void* Pool::allocate(size_t size) {
  if (base_ == nullptr || size > kBytes) return nullptr;
  const size_t need = std::max(kMinBlock, roundUp(size + kHeader));
  std::lock_guard lock(mutex_);
  FreeBlock** link = &firstFree_;
  for (FreeBlock* block = firstFree_; block != nullptr; link = &block->next, block = block->next) {
    if (block->size < need) continue;
    size_t taken = block->size;
    if (block->size - need >= kMinBlock) {
      auto* rest = reinterpret_cast<FreeBlock*>(reinterpret_cast<std::byte*>(block) + need);
      rest->size = block->size - need;
      rest->next = block->next;
      *link = rest;
      taken = need;
    } else {
      *link = block->next;
    }
    used_ += taken;
    auto* header = reinterpret_cast<size_t*>(block);
    *header = taken;
    return reinterpret_cast<std::byte*>(block) + kHeader;
  }
  return nullptr;
}

void Pool::free(void* memory) {
  std::lock_guard lock(mutex_);
  freeLocked(memory);
}

void Pool::free(std::span<void* const> blocks) {
  std::lock_guard lock(mutex_);
  for (void* memory : blocks) freeLocked(memory);
}

void Pool::freeLocked(void* memory) {
  if (memory == nullptr) return;
  auto* start = static_cast<std::byte*>(memory) - kHeader;
  const size_t size = *reinterpret_cast<size_t*>(start);
  auto* block = reinterpret_cast<FreeBlock*>(start);
  block->size = size;
  used_ -= size;
  FreeBlock* prev = nullptr;
  FreeBlock* next = firstFree_;
  while (next != nullptr && next < block) {
    prev = next;
    next = next->next;
  }
  // Merge with the following and the preceding free block so that the pool does not fragment
  // into pieces too small for a line.
  if (next != nullptr &&
      reinterpret_cast<std::byte*>(block) + block->size == reinterpret_cast<std::byte*>(next)) {
    block->size += next->size;
    block->next = next->next;
  } else {
    block->next = next;
  }
  if (prev != nullptr &&
      reinterpret_cast<std::byte*>(prev) + prev->size == reinterpret_cast<std::byte*>(block)) {
    prev->size += block->size;
    prev->next = block->next;
  } else if (prev != nullptr) {
    prev->next = block;
  } else {
    firstFree_ = block;
  }
}

size_t Pool::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

}  // namespace zel::os
