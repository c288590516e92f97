// Splits the byte stream a telnet client sends into data, commands, option requests and
// subnegotiations. Free of I/O: bytes go in through feed(), events come out to a handler, and
// any split of the stream into pieces gives the same events.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zeldemo {

class TelnetHandler {
 public:
  virtual ~TelnetHandler() = default;
  virtual void onData(uint8_t byte) = 0;                    // a data byte (IAC IAC gives 0xFF)
  virtual void onCommand(uint8_t command) = 0;              // IAC and a command: EOR, AYT, NOP, ...
  virtual void onOption(uint8_t verb, uint8_t option) = 0;  // verb: WILL, WONT, DO or DONT
  virtual void onSubnegotiation(std::string_view body) = 0;  // between IAC SB and IAC SE
};

class TelnetReader {
 public:
  explicit TelnetReader(TelnetHandler& handler) : handler_(handler) {}
  void feed(std::span<const uint8_t> bytes);

 private:
  // A subnegotiation longer than this is cut: a client cannot make the host hoard memory.
  static constexpr size_t kMaxSubnegotiation = 512;

  enum class State { Data, Command, Option, Sub, SubIac };
  TelnetHandler& handler_;
  State state_ = State::Data;
  uint8_t verb_ = 0;
  std::string sub_;
};

}  // namespace zeldemo
