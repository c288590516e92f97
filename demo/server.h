// The demo host's TCP side: a loopback listener, a stop signal every wait also watches, and the
// loop that serves each accepted connection on its own thread with a fresh conversation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "conversation.h"

namespace zeldemo {

// An owned file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A pipe that turns readable for good once stop() is called, so that any number of threads
// waiting in poll() wake at once and stay woken.
class StopSignal {
 public:
  StopSignal();
  bool ok() const { return static_cast<bool>(read_); }
  void stop();
  int fd() const { return read_.get(); }

 private:
  Fd read_;
  Fd write_;
};

// A TCP listener on a loopback address; port 0 picks a free port.
class Listener {
 public:
  // The loopback addresses a listener takes: 127.0.0.1 and ::1.
  static constexpr const char* kIPv4 = "127.0.0.1";
  static constexpr const char* kIPv6 = "::1";
  // Listens on `address` (kIPv4 or kIPv6; an IPv6 socket takes IPv6 only); empty with errno
  // set on failure, EINVAL for any other address.
  static std::optional<Listener> open(const char* address, uint16_t port);
  uint16_t port() const { return port_; }
  int fd() const { return fd_.get(); }

 private:
  Listener(Fd fd, uint16_t port) : fd_(std::move(fd)), port_(port) {}
  Fd fd_;
  uint16_t port_;
};

using ConversationFactory = std::function<std::unique_ptr<Conversation>()>;

// Accepts connections until stop, serving each on its own thread with a new conversation. At
// most maxConnections are served at once; one more is told so and closed. Returns once every
// connection thread has ended.
void serve(const Listener& listener, const ConversationFactory& factory, const StopSignal& stop,
           size_t maxConnections);

}  // namespace zeldemo
