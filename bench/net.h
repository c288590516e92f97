// Loopback sockets, clocks and process figures shared by the benchmark programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace bench {

// Owns one descriptor; closes it when destroyed.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// A listening TCP socket on 127.0.0.1 with an ephemeral port (port 0) or the given one.
Fd listenLoopback(uint16_t port, int backlog);
uint16_t localPort(int fd);
// Accepts one connection; invalid Fd on failure.
Fd acceptFrom(int listener);
// Connects to 127.0.0.1:port; invalid Fd on failure.
Fd connectLoopback(uint16_t port);
// Sends all bytes (retrying partial sends); false when the peer is gone.
bool sendAll(int fd, std::span<const uint8_t> bytes);
// recv with EINTR retried.
long receiveSome(int fd, std::span<uint8_t> buffer);

// CLOCK_MONOTONIC in nanoseconds: comparable across the processes of this machine.
int64_t monotonicNs();
// Raises the soft limit of open descriptors to at least `wanted` (within the hard limit);
// returns the soft limit now in force.
long raiseFileLimit(long wanted);
// A figure from /proc/self/status in its unit (kB for VmRSS, a count for Threads); -1 if absent.
long procStatus(const std::string& key);
// CPU seconds that every thread but the calling one has run so far (from each thread's
// schedstat). Lets a program watch its other threads without counting its own watching.
double otherThreadsCpuSeconds();

}  // namespace bench
