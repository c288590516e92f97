// Telnet sequences (RFC 854) and option negotiation (RFC 1143, the Q method).
#include "telnet_layer.h"

#include <cstring>

namespace zel {

using namespace telnet;

std::span<const uint8_t> TelnetLayer::next(std::span<const uint8_t>& input) {
  const uint8_t* next = input.data();
  const uint8_t* const end = next + input.size();
  while (next != end) {
    if (state_ == State::Data) {
      // Data is the bulk of the stream: find the next IAC at once and hand over what precedes it.
      const auto* iac = static_cast<const uint8_t*>(std::memchr(next, IAC, end - next));
      if (iac == nullptr) iac = end;
      if (iac != next) {
        input = {iac, end};
        return {next, iac};
      }
      state_ = State::Command;
      ++next;
      continue;
    }
    const uint8_t b = *next++;
    if (state_ == State::Command && b == IAC) {
      state_ = State::Data;
      input = {next, end};
      return {next - 1, 1};
    }
    step(b);
  }
  input = {end, end};
  return {};
}

void TelnetLayer::step(uint8_t b) {
  switch (state_) {
    case State::Data:
      return;  // next() handles data itself
    case State::Command:
      state_ = State::Data;
      switch (b) {
        case WILL:
        case WONT:
        case DO:
        case DONT:
          verb_ = b;
          state_ = State::Option;
          return;
        case SB:
          state_ = State::SubOption;
          return;
        case SE:
          return;  // no subnegotiation is open
        default:
          mode_.command(b);
          return;
      }
    case State::Option:
      state_ = State::Data;
      negotiate(verb_, b);
      return;
    case State::SubOption:
      subOption_ = b;
      subLength_ = 0;
      state_ = b == IAC ? State::SubIAC : State::SubData;
      return;
    case State::SubData:
      if (b == IAC) {
        state_ = State::SubIAC;
      } else if (subLength_ < sub_.size()) {
        sub_[subLength_++] = b;
      }
      return;
    case State::SubIAC:
      if (b == SE) {
        state_ = State::Data;
        mode_.subnegotiation(subOption_, {sub_.data(), subLength_});
        return;
      }
      // IAC IAC is a content byte 0xFF; any other command inside is dropped.
      state_ = State::SubData;
      if (b == IAC && subLength_ < sub_.size()) sub_[subLength_++] = b;
      return;
  }
}

void TelnetLayer::negotiate(uint8_t verb, uint8_t option) {
  switch (verb) {
    case WILL:
      if (host_[option]) return;
      if (!policy_.hostMay(option)) return reply(DONT, option);
      host_[option] = true;
      mode_.optionChanged(TelnetMode::Side::Host, option, true);
      return reply(DO, option);
    case WONT:
      if (!host_[option]) return;
      host_[option] = false;
      mode_.optionChanged(TelnetMode::Side::Host, option, false);
      return reply(DONT, option);
    case DO:
      if (local_[option]) return;
      if (!policy_.localMay(option) || refused_[option]) return reply(WONT, option);
      local_[option] = true;
      mode_.optionChanged(TelnetMode::Side::Local, option, true);
      return reply(WILL, option);
    case DONT:
      if (!local_[option]) return;
      local_[option] = false;
      mode_.optionChanged(TelnetMode::Side::Local, option, false);
      return reply(WONT, option);
    default:
      return;
  }
}

void TelnetLayer::refuseLocal(uint8_t option) {
  refused_[option] = true;
  if (!local_[option]) return;
  local_[option] = false;
  mode_.optionChanged(TelnetMode::Side::Local, option, false);
  reply(WONT, option);
}

void TelnetLayer::reply(uint8_t verb, uint8_t option) {
  const uint8_t bytes[] = {IAC, verb, option};
  sink_.sendraw(bytes);
}

}  // namespace zel
