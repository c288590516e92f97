// The wire trace: when ZEL_TRACE names a file, every session of the process appends to it what
// it received, what it sent, each line it delivered and how it ended. SessionTrace writes one
// session's records, formatted by the pure functions of trace_format.h.
//
// A session holds a SessionTrace only while tracing is on, and tests the pointer before each
// call, so a process without the variable pays one predictable branch per read, line and send.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "os/os.h"
#include "trace_format.h"

namespace zel::os {
class ForkSafeMutex;
}

namespace zel::trace {

// The lock of the process's trace file, for tests that hold it across a fork.
os::ForkSafeMutex& fileLock();

// The environment variable that names the trace file.
inline constexpr const char* kVariable = "ZEL_TRACE";

// How a session ended.
enum class End { ClosedByCaller, HostClosed, SocketError };

// The records of one session. Every method formats one record and appends it with one write;
// none fails or throws: a record that cannot be made or written is left out. Safe to call from
// the session's receiver thread and any number of caller threads at once.
class SessionTrace {
 public:
  // A trace for a session opened with the host text `host`, connected to `address` (IPv4 or
  // IPv6, with its port), in line mode (model 0) or as a 3270 of the model given; null
  // when the variable is unset or names no file that can be opened. The first session that
  // finds a usable file opens it for the process; later sessions append to that one whatever
  // the variable says then. Timestamps count from this call.
  static std::unique_ptr<SessionTrace> begin(const char* host, const os::Address& address,
                                             int32_t model);

  // The connection is up and the session is known by `handle`: writes its open record. No other
  // record is written before it (an end without an open is left out).
  void opened(uint32_t handle);
  void received(std::span<const uint8_t> bytes);
  // Bytes about to be written, with CR LF after them when lineEnd is set.
  void sent(std::span<const uint8_t> bytes, bool lineEnd, std::span<const Hidden> hidden);
  // A send that did not go out whole: `count` of `size` bytes went, then the socket failed.
  void sendFailed(int32_t count, size_t size, int error);
  void line(uint8_t mark, std::span<const uint8_t> line);
  // A remark in words: a setting refused, the keyboard restored, why a quiet marker came.
  void note(std::string_view text);
  // Only the first end of a session is recorded.
  void ended(End reason, int error = 0);

  SessionTrace(int fd, std::string peer, int32_t model);

 private:
  std::string stamp() const;  // "#handle +ms " for the start of a record
  // The head of a record of bytes ("recv 6 bytes"), with the 3270 records and telnet commands
  // they hold named.
  std::string bytesHead(std::span<const uint8_t> bytes, Direction direction,
                        Stream3270& stream) const;
  // Hands the stream the TN3270E state the other direction left, and afterwards hands on what
  // this one's negotiation made of it.
  void follow(Stream3270& stream) const { stream.setTn3270e(tn3270e_.load()); }
  void lead(const Stream3270& stream, bool before);
  void write(const std::string& record) const;

  const int fd_;
  const std::string peer_;  // "host (address port N)"
  const int32_t model_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<uint32_t> handle_{0};
  std::atomic<bool> ended_{false};
  Stream3270 received_;  // tn3270: the receiver thread's own
  // tn3270: whether TN3270E is in force, as the negotiation in either direction left it. Only
  // the receiver thread negotiates, so only it changes this.
  std::atomic<bool> tn3270e_{false};
};

}  // namespace zel::trace
