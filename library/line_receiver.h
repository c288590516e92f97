// The line-mode telnet interpreter: cuts the host's text into lines, refuses options, tracks
// whether the host echoes and reports telnet commands as event lines. No I/O: bytes come in
// through feed(), lines and replies go out through the Sink.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sink.h"

namespace zel {

class LineReceiver final : public Interpreter {
 public:
  // A run of text longer than this without a line end is delivered in pieces of this length.
  static constexpr size_t kMaxLine = 256;
  static constexpr uint8_t kQuietMarker = 0x04;
  static constexpr uint8_t kEventMark = 0x05;

  explicit LineReceiver(Sink& sink) : sink_(sink) {}

  void feed(std::span<const uint8_t> bytes) override;
  // Completes a pending line and delivers the quiet marker, through the same states as received
  // bytes (inside a command or subnegotiation the synthetic bytes are consumed by it).
  void quiet() override;
  void finish() override;

 private:
  enum class State { Text, AfterCR, Command, Will, Wont, Do, Dont, Sub, SubIAC };

  void step(uint8_t b);
  void text(uint8_t b);
  void append(uint8_t b);
  void deliver();
  void reply(uint8_t verb, uint8_t option);

  Sink& sink_;
  State state_ = State::Text;
  std::array<uint8_t, kMaxLine> line_{};
  size_t length_ = 0;
};

}  // namespace zel
