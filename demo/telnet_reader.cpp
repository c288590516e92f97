#include "telnet_reader.h"

#include "telnet_codes.h"

namespace zeldemo {

using namespace telnet;

void TelnetReader::feed(std::span<const uint8_t> bytes) {
  for (const uint8_t b : bytes) {
    switch (state_) {
      case State::Data:
        if (b == IAC) {
          state_ = State::Command;
        } else {
          handler_.onData(b);
        }
        break;
      case State::Command:
        state_ = State::Data;
        if (b == IAC) {
          handler_.onData(b);
        } else if (b >= WILL) {
          verb_ = b;
          state_ = State::Option;
        } else if (b == SB) {
          sub_.clear();
          state_ = State::Sub;
        } else {
          handler_.onCommand(b);
        }
        break;
      case State::Option:
        state_ = State::Data;
        handler_.onOption(verb_, b);
        break;
      case State::Sub:
        if (b == IAC) {
          state_ = State::SubIac;
        } else if (sub_.size() < kMaxSubnegotiation) {
          sub_.push_back(static_cast<char>(b));
        }
        break;
      case State::SubIac:
        if (b == SE) {
          state_ = State::Data;
          handler_.onSubnegotiation(sub_);
        } else {
          // IAC IAC inside a subnegotiation stands for one 0xFF byte.
          if (b == IAC && sub_.size() < kMaxSubnegotiation) sub_.push_back(static_cast<char>(b));
          state_ = State::Sub;
        }
        break;
    }
  }
}

}  // namespace zeldemo
