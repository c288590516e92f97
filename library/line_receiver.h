// The line-mode interpreter: cuts the host's text into lines, tracks whether the host echoes and
// reports telnet commands as event lines, on top of the telnet layer (which answers negotiation:
// the host may echo, every other option is refused). No I/O: bytes come in through feed(), lines
// and replies go out through the Sink.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "settings.h"
#include "sink.h"
#include "telnet_layer.h"

namespace zel {

class LineReceiver final : public Interpreter, private TelnetMode {
 public:
  // A run of text longer than this without a line end is delivered in pieces of this length; a
  // line end right after a piece ends nothing more (no empty line follows the piece).
  static constexpr size_t kMaxLine = 256;

  // `settings` (its prompt) must outlive the receiver.
  explicit LineReceiver(Sink& sink, const Settings& settings = Settings::defaults(false))
      : sink_(sink), settings_(settings), telnet_(sink, *this, kLineModePolicy) {}

  // When the `prompt` setting matches the text received since the last line end as a read ends,
  // that text is delivered at once as a line, and the quiet marker after it.
  void feed(std::span<const uint8_t> bytes) override;
  // Delivers a pending line and the quiet marker, unless a prompt brought the marker since the
  // host last sent anything: one marker per silence. A telnet sequence the silence fell into
  // stays open and completes with the bytes that follow.
  void quiet() override;
  void finish() override;

 private:
  void text(std::span<const uint8_t> run);
  void append(uint8_t b);
  void lineEnd();
  void deliver();
  void deliverPiece();
  void marker(std::string_view cause);
  // The text since the last line end matches the prompt setting.
  bool atPrompt() const;

  // TelnetMode
  void command(uint8_t code) override;
  void optionChanged(Side side, uint8_t option, bool enabled) override;

  Sink& sink_;
  const Settings& settings_;
  TelnetLayer telnet_;
  std::shared_ptr<const Prompt> prompt_;  // the settings' prompt as of promptVersion_
  uint32_t promptVersion_ = 0;
  // Bytes came since the last marker (or the connect, whose silence brings one too).
  bool markerOwed_ = true;
  // A marker came since the last silence, in the caller's turn markedTurn_: the silence that
  // ends this burst brings no second one.
  bool markedSinceQuiet_ = false;
  uint32_t markedTurn_ = 0;
  // In this read, the prompt went out as a line and no text followed it yet.
  bool promptShown_ = false;
  bool afterCR_ = false;
  // The last line went out as a full piece and nothing followed it yet.
  bool afterPiece_ = false;
  std::array<uint8_t, kMaxLine> line_{};
  size_t length_ = 0;
};

}  // namespace zel
