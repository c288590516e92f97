// Line-mode telnet interpretation, byte by byte (RFC 854, RFC 857 for ECHO).
#include "line_receiver.h"

#include <algorithm>
#include <cstring>

#include "telnet.h"

namespace zel {

using namespace telnet;

namespace {
// A byte that text() appends without further ado: below 0x80 and neither CR nor LF.
constexpr bool isPlainText(uint8_t b) {
  return b < 0x80 && b != '\r' && b != '\n';
}
}  // namespace

void LineReceiver::feed(std::span<const uint8_t> bytes) {
  const uint8_t* next = bytes.data();
  const uint8_t* const end = next + bytes.size();
  while (next != end) {
    if (state_ == State::Text) {
      // Most bytes are plain text: copy a run of them at once, exactly as append() would one by
      // one, stopping at the line limit so that the piece is delivered at the same byte.
      const uint8_t* const limit = next + std::min<size_t>(end - next, kMaxLine - length_);
      const uint8_t* run = next;
      while (run != limit && isPlainText(*run)) ++run;
      if (run != next) {
        std::memcpy(line_.data() + length_, next, static_cast<size_t>(run - next));
        length_ += static_cast<size_t>(run - next);
        next = run;
        if (length_ == kMaxLine) deliver();
        continue;
      }
    }
    step(*next++);
  }
}

void LineReceiver::quiet() {
  if (length_ != 0) step('\n');
  step(kQuietMarker);
  step('\n');
}

void LineReceiver::finish() {
  if (length_ != 0) deliver();
}

void LineReceiver::deliver() {
  sink_.putline({line_.data(), length_});
  length_ = 0;
}

void LineReceiver::append(uint8_t b) {
  line_[length_++] = b;
  if (length_ == kMaxLine) deliver();
}

void LineReceiver::reply(uint8_t verb, uint8_t option) {
  const uint8_t bytes[] = {IAC, verb, option};
  sink_.sendraw(bytes);
}

void LineReceiver::text(uint8_t b) {
  if (b == '\n') {
    deliver();
  } else if (b == '\r') {
    state_ = State::AfterCR;
  } else if (b == IAC) {
    state_ = State::Command;
  } else if (b < 0x80) {
    append(b);
  }
  // Bytes of 0x80 and above are not text in this client's 7-bit view and are dropped.
}

void LineReceiver::step(uint8_t b) {
  switch (state_) {
    case State::Text:
      text(b);
      return;
    case State::AfterCR:
      state_ = State::Text;
      // CR NUL and CR LF end a line. Servers also send a bare CR before text (busybox telnetd
      // sends "\r\n\r" before "login: "), so any other byte is text as usual.
      if (b == 0x00 || b == '\n') {
        deliver();
      } else {
        text(b);
      }
      return;
    case State::Command:
      state_ = State::Text;
      switch (b) {
        case WILL:
          state_ = State::Will;
          return;
        case WONT:
          state_ = State::Wont;
          return;
        case DO:
          state_ = State::Do;
          return;
        case DONT:
          state_ = State::Dont;
          return;
        case SB:
          state_ = State::Sub;
          return;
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
      if (auto name = commandName(b); !name.empty()) {
        deliver();
        line_[0] = kEventMark;
        name.copy(reinterpret_cast<char*>(line_.data() + 1), name.size());
        length_ = name.size() + 1;
        deliver();
      }
      return;
    case State::Will:
      state_ = State::Text;
      // A host that offers to echo is taken up on it; every other offer is declined, since
      // servers wait for an answer before they go on.
      if (b == OPT_ECHO) {
        sink_.setEcho(true);
        reply(DO, b);
      } else {
        reply(DONT, b);
      }
      return;
    case State::Wont:
      state_ = State::Text;
      if (b == OPT_ECHO) sink_.setEcho(false);
      return;
    case State::Do:
    case State::Dont:
      state_ = State::Text;
      reply(WONT, b);
      return;
    case State::Sub:
      if (b == IAC) state_ = State::SubIAC;
      return;
    case State::SubIAC:
      state_ = b == SE ? State::Text : State::Sub;
      return;
  }
}

}  // namespace zel
