// What the demo host's two sides share: a conversation whose client speaks telnet. The bytes the
// client sends go through a TelnetReader to the TelnetHandler overrides of the side, which add
// what to send in answer to out_; each call hands over out_ and leaves it empty.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "conversation.h"
#include "telnet_codes.h"
#include "telnet_reader.h"

namespace zeldemo {

class TelnetConversation : public Conversation, protected TelnetHandler {
 public:
  Output feed(std::span<const uint8_t> bytes) override {
    reader_.feed(bytes);
    return take();
  }

 protected:
  // What there is to send so far; out_ is empty afterwards.
  Output take() { return std::exchange(out_, {}); }

  // IAC, a verb (WILL, WONT, DO or DONT) and an option.
  void sendOption(uint8_t verb, uint8_t option) {
    out_.bytes += std::string{char(telnet::IAC), char(verb), char(option)};
  }

  // IAC SB TERMINAL-TYPE SEND IAC SE: asks the client to tell its terminal type.
  void askTerminalType() {
    using namespace telnet;
    out_.bytes +=
        std::string{char(IAC), char(SB), char(OPT_TTYPE), char(TTYPE_SEND), char(IAC), char(SE)};
  }

  Output out_;

 private:
  TelnetReader reader_{*this};
};

}  // namespace zeldemo
