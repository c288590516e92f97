// The trace's records of one session, and the process's trace file they go to.
#include "trace.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string_view>

#include "os/os.h"

namespace zel::trace {

namespace {

// Ends the first line each process writes when it opens the file: nothing tells a password typed
// in line mode from other text, so the file holds them all.
constexpr std::string_view kWarning = "everything sent and received, passwords included";

std::string utcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          now.time_since_epoch() - std::chrono::seconds(seconds))
                          .count();
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  std::snprintf(text + length, sizeof text - length, ".%03d UTC", static_cast<int>(millis));
  return text;
}

// The process's trace file, opened by the first session that finds the variable naming a file
// that can be opened; never closed, since sessions of any thread may write until the process
// ends. A path that cannot be opened is tried again by the next session's open.
// Fork-safe: a child that traces its own sessions must not find it held by a parent's thread.
os::ForkSafeMutex fileMutex;
int fileDescriptor = -1;  // guarded by fileMutex

int processFile(const char* path) {
  std::lock_guard lock(fileMutex);
  int& fd = fileDescriptor;
  if (fd < 0) {
    fd = os::openAppendFile(path);
    if (fd >= 0) {
      const std::string first = "zel trace of process " + std::to_string(getpid()) + ", " +
                                utcNow() + ": " + std::string(kWarning) + "\n";
      os::appendWhole(fd, first);
    }
  }
  return fd;
}

}  // namespace

os::ForkSafeMutex& fileLock() {
  return fileMutex;
}

std::unique_ptr<SessionTrace> SessionTrace::begin(const char* host, const os::Address& address,
                                                  int32_t model) {
  const char* path = os::environmentPath(kVariable);
  if (path == nullptr) return nullptr;
  try {
    const int fd = processFile(path);
    if (fd < 0) return nullptr;
    const std::string peer =
        " (" + address.text() + " port " + std::to_string(address.port()) + ")";
    return std::make_unique<SessionTrace>(fd, host + peer, model);
  } catch (...) {
    return nullptr;
  }
}

SessionTrace::SessionTrace(int fd, std::string peer, int32_t model)
    : fd_(fd), peer_(std::move(peer)), model_(model) {}

std::string SessionTrace::stamp() const {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  char text[48];
  std::snprintf(text, sizeof text, "#%" PRIu32 " +%lld.%03lldms ", handle_.load(),
                static_cast<long long>(micros / 1000), static_cast<long long>(micros % 1000));
  return text;
}

void SessionTrace::write(const std::string& record) const {
  os::appendWhole(fd_, record);
}

void SessionTrace::opened(uint32_t handle) {
  handle_.store(handle);
  try {
    std::string record = stamp() + "open " + peer_ + ", ";
    record += model_ == 0 ? std::string("line mode") : "3270 model " + std::to_string(model_);
    record += ", at " + utcNow() + "\n";
    write(record);
  } catch (...) {
  }
}

std::string SessionTrace::bytesHead(std::span<const uint8_t> bytes, Direction direction,
                                    Stream3270& stream) const {
  const char* verb = direction == Direction::FromHost ? "recv " : "send ";
  std::string head = stamp() + verb + std::to_string(bytes.size()) + " bytes";
  const std::string names =
      model_ == 0 ? telnetCommands(bytes) : records3270(bytes, direction, stream);
  if (!names.empty()) head += ": " + names;
  return head + "\n";
}

void SessionTrace::lead(const Stream3270& stream, bool before) {
  if (stream.tn3270e != before) tn3270e_.store(stream.tn3270e);
}

void SessionTrace::received(std::span<const uint8_t> bytes) {
  try {
    follow(received_);
    const bool before = received_.tn3270e;
    std::string record = bytesHead(bytes, Direction::FromHost, received_);
    lead(received_, before);
    record += dump(bytes, model_ == 0 ? Charset::Ascii : Charset::Ebcdic);
    write(record);
  } catch (...) {
  }
}

void SessionTrace::sent(std::span<const uint8_t> bytes, bool lineEnd,
                        std::span<const Hidden> hidden) {
  try {
    std::string withEnd;
    if (lineEnd) {
      withEnd.assign(bytes.begin(), bytes.end());
      withEnd += "\r\n";
      bytes = {reinterpret_cast<const uint8_t*>(withEnd.data()), withEnd.size()};
    }
    // Named from a copy with the hidden bytes zeroed, so that no name can carry a hidden byte.
    std::string visible(bytes.begin(), bytes.end());
    for (const Hidden& range : hidden) {
      for (size_t i = range.offset; i < visible.size() && i - range.offset < range.length; ++i) {
        visible[i] = '\0';
      }
    }
    // Every send of a tn3270 session that is not negotiation is one whole record.
    Stream3270 stream;
    follow(stream);
    const bool before = stream.tn3270e;
    std::string record =
        bytesHead({reinterpret_cast<const uint8_t*>(visible.data()), visible.size()},
                  Direction::ToHost, stream);
    lead(stream, before);
    record += dump(bytes, model_ == 0 ? Charset::Ascii : Charset::Ebcdic, hidden);
    write(record);
  } catch (...) {
  }
}

void SessionTrace::sendFailed(int32_t count, size_t size, int error) {
  try {
    write(stamp() + "send failed: " + std::to_string(std::max(count, 0)) + " of " +
          std::to_string(size) + " bytes sent, socket error " + std::to_string(error) + "\n");
  } catch (...) {
  }
}

void SessionTrace::line(uint8_t mark, std::span<const uint8_t> line) {
  try {
    write(stamp() + "line " + describeLine(mark, line) + "\n");
  } catch (...) {
  }
}

void SessionTrace::note(std::string_view text) {
  try {
    std::string record = stamp() + "note ";
    record += text;
    write(record + "\n");
  } catch (...) {
  }
}

void SessionTrace::ended(End reason, int error) {
  if (handle_.load() == 0 || ended_.exchange(true)) return;
  try {
    std::string record = stamp() + "end: ";
    switch (reason) {
      case End::ClosedByCaller:
        record += "closed by caller";
        break;
      case End::HostClosed:
        record += "host closed the connection";
        break;
      case End::SocketError:
        record += "socket error " + std::to_string(error);
        break;
    }
    write(record + "\n");
  } catch (...) {
  }
}

}  // namespace zel::trace
