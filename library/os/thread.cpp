// The receiver thread: created parked before the connect, released once the socket is up.
#include "os.h"

namespace zel::os {

namespace {
// The receiver keeps a 64 KiB read buffer on its stack; pages are committed only when touched,
// so a generous reservation costs no memory. Sanitizers need more room for their bookkeeping.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStackBytes = 4u << 20;
#else
constexpr size_t kStackBytes = 256u << 10;
#endif
}  // namespace

ReceiverThread::ReceiverThread(std::function<void()> body) : body_(std::move(body)) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  pthread_attr_setstacksize(&attr, kStackBytes);
  created_ = pthread_create(&handle_, &attr, &ReceiverThread::entry, this) == 0;
  pthread_attr_destroy(&attr);
}

ReceiverThread::~ReceiverThread() {
  join();
}

void* ReceiverThread::entry(void* self) {
  auto* thread = static_cast<ReceiverThread*>(self);
  bool run;
  {
    std::unique_lock lock(thread->mutex_);
    thread->opened_.wait(lock, [thread] { return thread->gate_ != Gate::Parked; });
    run = thread->gate_ == Gate::Run;
  }
  if (run) thread->body_();
  return nullptr;
}

void ReceiverThread::resume() {
  std::lock_guard lock(mutex_);
  if (gate_ == Gate::Parked) gate_ = Gate::Run;
  opened_.notify_all();
}

void ReceiverThread::join() {
  if (!created_ || joined_) return;
  {
    std::lock_guard lock(mutex_);
    if (gate_ == Gate::Parked) gate_ = Gate::Cancel;
    opened_.notify_all();
  }
  pthread_join(handle_, nullptr);
  joined_ = true;
}

}  // namespace zel::os
