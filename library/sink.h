// What a receiver's protocol interpreter talks to, and what the receive loop asks of it.
// Interpreters do no I/O: the loop feeds them bytes and tells them about silence and the end of
// the connection; they answer with lines and replies through a Sink. Tests use a recording Sink.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "trace_format.h"

namespace zel {

class Sink {
 public:
  virtual ~Sink() = default;
  // A finished line (may be empty: the session decides whether it is queued, since an owed echo
  // mark turns an empty line into a one-byte one). May block while the line queue is full.
  virtual void putline(std::span<const uint8_t> line) = 0;
  // Bytes for the host, sent as one uninterrupted write.
  virtual void sendraw(std::span<const uint8_t> bytes) = 0;
  // 3270 mode: a reply to a read command, sent as sendraw sends; the `hidden` ranges hold the
  // contents of non-display fields, which the wire trace shows masked.
  virtual void sendRecord(std::span<const uint8_t> bytes, std::span<const trace::Hidden> hidden) {
    static_cast<void>(hidden);
    sendraw(bytes);
  }

  // Reports a sink may have no use for; each is ignored unless overridden.
  // Line mode: the host offered (true) or withdrew (false) echoing.
  virtual void setEcho(bool /*hostEchoes*/) {}
  // 3270 mode: the host placed the cursor at this buffer address (the session reads it from the
  // screen image instead; tests follow it here).
  virtual void setCursor(uint32_t /*address*/) {}
  // 3270 mode: a record ended (IAC EOR).
  virtual void recordEnded() {}
  // How many lines (3270: keys) the caller has sent so far. The quiet marker comes at most once
  // per silence and once per line sent: a host that goes on after it said it waits must not
  // leave a second marker for the next turn to take as its own.
  virtual uint32_t turn() const { return 0; }
  // Something worth a line in the wire trace: the keyboard unlocked, why a quiet marker came.
  virtual void note(std::string_view) {}
};

class Interpreter {
 public:
  virtual ~Interpreter() = default;
  // Interprets received bytes; any split of a stream gives the same lines and replies.
  virtual void feed(std::span<const uint8_t> bytes) = 0;
  // The host has been silent for the `quiet` setting's time since it last sent something (or
  // since the connect).
  virtual void quiet() = 0;
  // The connection has ended: deliver whatever is pending. The loop adds the error line itself.
  virtual void finish() = 0;
};

}  // namespace zel
