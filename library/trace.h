// The wire trace: when ZEL_TRACE names a file, every session of the process appends to it what
// it received, what it sent, each line it delivered and how it ended. The formatting functions
// are pure and tested on their own; SessionTrace writes one session's records.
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

namespace zel::trace {

// The environment variable that names the trace file.
inline constexpr const char* kVariable = "ZEL_TRACE";

// Bytes of a record to show masked: text the operator typed into a field the host does not
// display. Offsets count from the first byte handed to the send; parts beyond it are ignored.
struct Hidden {
  size_t offset;
  size_t length;
};

// How a dump's text column reads bytes: ASCII for line mode, EBCDIC for tn3270.
enum class Charset { Ascii, Ebcdic };

// The dump's rows: an indent, the offset in hex, 16 bytes in hex (two groups of 8) and the same
// bytes as text between bars, '.' for bytes without a printable character. Hidden bytes show as
// "**" and '*'. Each row ends with a newline; no bytes give no rows.
std::string dump(std::span<const uint8_t> bytes, Charset charset,
                 std::span<const Hidden> hidden = {});

// The telnet commands in the bytes, named and separated by ", " ("IAC DO ECHO, IAC GA"); a
// subnegotiation is shown whole ("IAC SB TERMINAL-TYPE IS \"IBM-3278-2\" IAC SE"). A sequence cut
// by the end of the bytes is named as far as it goes. At most kNamedCommands are named, then
// "and N more". Empty when the bytes hold no IAC.
std::string telnetCommands(std::span<const uint8_t> bytes);
inline constexpr size_t kNamedCommands = 12;

// As telnetCommands for a piece of a tn3270 stream, with each record that begins in it named in
// its place by its first byte: the command ("Erase/Write") of a record from the host, the
// attention key ("ENTER", "PF3") of a record to it. `atStart` tells whether a record begins with
// the piece's first data byte and is left telling whether one begins with the next piece.
enum class Direction { FromHost, ToHost };
std::string records3270(std::span<const uint8_t> bytes, Direction direction, bool& atStart);

// A delivered line as a caller reads it, markers spelled out: quiet, event GA, echo mark; text in
// double quotes with \\, \" and \xNN escapes for bytes that are not printable ASCII.
std::string describeLine(uint8_t mark, std::span<const uint8_t> line);

// How a session ended.
enum class End { ClosedByCaller, HostClosed, SocketError };

// The records of one session. Every method formats one record and appends it with one write;
// none fails or throws: a record that cannot be made or written is left out. Safe to call from
// the session's receiver thread and any number of caller threads at once.
class SessionTrace {
 public:
  // A trace for a session about to connect to `host` (resolved to `address`, an IPv4 address in
  // host byte order) and `port`, in line mode (model 0) or as a 3270 of the model given; null
  // when the variable is unset or names no file that can be opened. The first session that
  // finds a usable file opens it for the process; later sessions append to that one whatever
  // the variable says then. Timestamps count from this call.
  static std::unique_ptr<SessionTrace> begin(const char* host, uint32_t address, uint16_t port,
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
  // Only the first end of a session is recorded.
  void ended(End reason, int error = 0);

  SessionTrace(int fd, std::string peer, int32_t model);

 private:
  std::string stamp() const;  // "#handle +ms " for the start of a record
  // The head of a record of bytes ("recv 6 bytes"), with the 3270 records and telnet commands
  // they hold named.
  std::string bytesHead(std::span<const uint8_t> bytes, Direction direction,
                        bool& atRecordStart) const;
  void write(const std::string& record) const;

  const int fd_;
  const std::string peer_;  // "host (address port N)"
  const int32_t model_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<uint32_t> handle_{0};
  std::atomic<bool> ended_{false};
  bool receivedAtRecordStart_ = true;  // tn3270: the receiver thread's own
};

}  // namespace zel::trace
