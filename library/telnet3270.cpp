// Telnet (RFC 854) with the options tn3270 needs, BINARY (RFC 856), END-OF-RECORD (RFC 885) and
// TERMINAL-TYPE (RFC 1091), as RFC 1576 uses them.
#include "telnet3270.h"

#include <algorithm>
#include <array>

#include "telnet.h"

namespace zel {

using namespace telnet;

void Telnet3270::feed(std::span<const uint8_t> bytes) {
  const uint8_t* next = bytes.data();
  const uint8_t* const end = next + bytes.size();
  while (next != end) {
    if (state_ == State::Data) {
      // Everything up to the next IAC belongs to the record, and goes on in one piece.
      const uint8_t* iac = std::find(next, end, IAC);
      if (iac != next) reader_.recordBytes({next, static_cast<size_t>(iac - next)});
      next = iac;
      if (next == end) return;
      ++next;
      state_ = State::Command;
      continue;
    }
    const uint8_t b = *next++;
    switch (state_) {
      case State::Data:
        break;
      case State::Command:
        state_ = State::Data;
        switch (b) {
          case IAC:
            // In binary mode a data byte 0xFF travels doubled; it belongs to the record.
            reader_.recordBytes(std::span(&b, 1));
            break;
          case EOR:
            reader_.endOfRecord();
            break;
          case SB:
            state_ = State::Sub;
            break;
          case WILL:
          case WONT:
          case DO:
          case DONT:
            verb_ = b;
            state_ = State::Option;
            break;
          default:
            // NOP, GA and the like carry nothing for a 3270 session; the record goes on.
            break;
        }
        break;
      case State::Option:
        negotiate(verb_, b);
        state_ = State::Data;
        break;
      case State::Sub:
        if (b == OPT_TERMINAL_TYPE) state_ = State::SubTerminalType;
        if (b == IAC) state_ = State::SubCommand;
        break;
      case State::SubTerminalType:
        if (b == TT_SEND) {
          // IAC SB TERMINAL-TYPE IS "IBM-3278-<model>" IAC SE
          // clang-format off
          const std::array<uint8_t, 16> reply = {
              IAC, SB, OPT_TERMINAL_TYPE, TT_IS, 'I', 'B', 'M', '-', '3', '2', '7', '8', '-',
              static_cast<uint8_t>('0' + model_), IAC, SE};
          // clang-format on
          sink_.sendraw(reply);
        }
        state_ = b == IAC ? State::SubCommand : State::Sub;
        break;
      case State::SubCommand:
        state_ = b == SE ? State::Data : State::Sub;
        break;
    }
  }
}

// Binary, terminal type and end of record are what tn3270 needs, in both directions; every
// other option is refused. Every request is answered, a repeated one too.
void Telnet3270::negotiate(uint8_t verb, uint8_t option) {
  const bool wanted =
      option == OPT_BINARY || option == OPT_TERMINAL_TYPE || option == OPT_END_OF_RECORD;
  uint8_t answer = DONT;
  switch (verb) {
    case WILL:
      answer = wanted ? DO : DONT;
      break;
    case WONT:
      answer = DONT;
      break;
    case DO:
      answer = wanted ? WILL : WONT;
      break;
    default:
      answer = WONT;
      break;
  }
  const std::array<uint8_t, 3> reply = {IAC, answer, option};
  sink_.sendraw(reply);
}

}  // namespace zel
