// The line-mode interpreter: cuts the host's text into lines, tracks whether the host echoes and
// reports telnet commands as event lines, on top of the telnet layer (which answers negotiation:
// the host may echo, every other option is refused). No I/O: bytes come in through feed(), lines
// and replies go out through the Sink.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sink.h"
#include "telnet_layer.h"

namespace zel {

class LineReceiver final : public Interpreter, private TelnetMode {
 public:
  // A run of text longer than this without a line end is delivered in pieces of this length; a
  // line end right after a piece ends nothing more (no empty line follows the piece).
  static constexpr size_t kMaxLine = 256;

  explicit LineReceiver(Sink& sink) : sink_(sink), telnet_(sink, *this, kLineModePolicy) {}

  void feed(std::span<const uint8_t> bytes) override;
  // Delivers a pending line and the quiet marker. A telnet sequence the silence fell into stays
  // open and completes with the bytes that follow.
  void quiet() override;
  void finish() override;

 private:
  void text(std::span<const uint8_t> run);
  void append(uint8_t b);
  void lineEnd();
  void deliver();
  void deliverPiece();

  // TelnetMode
  void command(uint8_t code) override;
  void optionChanged(Side side, uint8_t option, bool enabled) override;

  Sink& sink_;
  TelnetLayer telnet_;
  bool afterCR_ = false;
  // The last line went out as a full piece and nothing followed it yet.
  bool afterPiece_ = false;
  std::array<uint8_t, kMaxLine> line_{};
  size_t length_ = 0;
};

}  // namespace zel
