// Line-mode text and commands (RFC 854; RFC 857 for ECHO, negotiated by the telnet layer).
#include "line_receiver.h"

#include <algorithm>
#include <cstring>

#include "markers.h"
#include "telnet.h"

namespace zel {

using namespace telnet;

namespace {
// What a text byte is: most are appended as they are; CR and LF end lines; the rest are dropped
// (bytes of 0x80 and above, which this client's 7-bit view does not show, and the marker bytes).
enum class Kind : uint8_t { Plain, Dropped, CR, LF };

constexpr std::array<Kind, 256> kKinds = [] {
  std::array<Kind, 256> kinds{};
  for (size_t b = 0; b < kinds.size(); ++b) {
    kinds[b] = b < 0x80 ? Kind::Plain : Kind::Dropped;
  }
  kinds[marker::kQuiet] = kinds[marker::kEvent] = kinds[marker::kEcho] = Kind::Dropped;
  kinds['\r'] = Kind::CR;
  kinds['\n'] = Kind::LF;
  return kinds;
}();
}  // namespace

void LineReceiver::feed(std::span<const uint8_t> bytes) {
  if (!bytes.empty()) markerOwed_ = true;
  if (const uint32_t version = settings_.promptVersion(); version != promptVersion_) {
    prompt_ = settings_.prompt();
    promptVersion_ = version;
  }
  for (auto run = telnet_.next(bytes); !run.empty(); run = telnet_.next(bytes)) {
    promptShown_ = false;
    text(run);
  }
  // A host that shows its prompt waits for input: say so now rather than after the silence.
  if (atPrompt()) {
    deliver();
    promptShown_ = true;
  }
  if (promptShown_) marker("marker: prompt");
  promptShown_ = false;
}

bool LineReceiver::atPrompt() const {
  // After a CR the line end is on its way: the text is a line, not a prompt.
  return prompt_ && length_ != 0 && !afterCR_ && prompt_->matches({line_.data(), length_});
}

void LineReceiver::text(std::span<const uint8_t> run) {
  const uint8_t* next = run.data();
  const uint8_t* const end = next + run.size();
  while (next != end) {
    if (!afterCR_) {
      // Most bytes are plain text: copy a run of them at once, stopping at the line limit so that
      // the piece is delivered at the same byte as one by one.
      const uint8_t* const limit = next + std::min<size_t>(end - next, kMaxLine - length_);
      const uint8_t* plain = next;
      while (plain != limit && kKinds[*plain] == Kind::Plain) ++plain;
      if (plain != next) {
        std::memcpy(line_.data() + length_, next, static_cast<size_t>(plain - next));
        length_ += static_cast<size_t>(plain - next);
        next = plain;
        afterPiece_ = false;
        if (length_ == kMaxLine) deliverPiece();
        continue;
      }
    }
    const uint8_t b = *next++;
    if (afterCR_) {
      afterCR_ = false;
      // CR NUL and CR LF end a line. Servers also send a bare CR before text (busybox telnetd
      // sends "\r\n\r" before "login: "), so any other byte is text as usual.
      if (b == 0x00 || b == '\n') {
        lineEnd();
        continue;
      }
    }
    switch (kKinds[b]) {
      case Kind::LF:
        lineEnd();
        break;
      case Kind::CR:
        afterCR_ = true;
        break;
      case Kind::Plain:
        append(b);
        break;
      case Kind::Dropped:
        break;
    }
  }
}

void LineReceiver::append(uint8_t b) {
  line_[length_++] = b;
  afterPiece_ = false;
  if (length_ == kMaxLine) deliverPiece();
}

void LineReceiver::deliverPiece() {
  deliver();
  afterPiece_ = true;
}

void LineReceiver::lineEnd() {
  // The line a full piece left open is already out: its line end makes no empty line.
  if (afterPiece_ && length_ == 0) {
    afterPiece_ = false;
    return;
  }
  deliver();
}

void LineReceiver::deliver() {
  sink_.putline({line_.data(), length_});
  length_ = 0;
  afterPiece_ = false;
}

void LineReceiver::quiet() {
  if (length_ != 0) deliver();
  afterCR_ = false;
  // A full piece just before the silence still owns the line end that follows it.
  marker("marker: silence");
  markerOwed_ = false;
  markedSinceQuiet_ = false;
}

void LineReceiver::marker(std::string_view cause) {
  if (!markerOwed_) return;
  if (markedSinceQuiet_ && sink_.turn() == markedTurn_) return;
  markerOwed_ = false;
  markedSinceQuiet_ = true;
  markedTurn_ = sink_.turn();
  sink_.note(cause);
  sink_.putline(std::span(&zel::marker::kQuiet, 1));
}

void LineReceiver::finish() {
  if (length_ != 0) deliver();
}

void LineReceiver::command(uint8_t code) {
  switch (code) {
    case DM:
    case EL:
      length_ = 0;
      return;
    case EC:
      if (length_ != 0) --length_;
      return;
    default:
      break;
  }
  if (auto name = commandName(code); !name.empty()) {
    // A prompt followed by a command (Go Ahead, from a host that was not asked to suppress it)
    // still is the prompt: the marker comes at the end of the read, unless text follows.
    if (atPrompt()) promptShown_ = true;
    lineEnd();
    line_[0] = marker::kEvent;
    name.copy(reinterpret_cast<char*>(line_.data() + 1), name.size());
    length_ = name.size() + 1;
    deliver();
  }
}

void LineReceiver::optionChanged(Side side, uint8_t option, bool enabled) {
  if (side == Side::Host && option == OPT_ECHO) sink_.setEcho(enabled);
}

}  // namespace zel
