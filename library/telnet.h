// Telnet protocol bytes (RFC 854 and the option RFCs 856, 857, 885, 1091) and the table of
// commands that event lines report and zelcommand sends.
#pragma once

#include <cstdint>
#include <string_view>

namespace zel::telnet {

enum Byte : uint8_t {
  SE = 0xF0,
  NOP = 0xF1,
  DM = 0xF2,
  BRK = 0xF3,
  IP = 0xF4,
  AO = 0xF5,
  AYT = 0xF6,
  EC = 0xF7,
  EL = 0xF8,
  GA = 0xF9,
  SB = 0xFA,
  WILL = 0xFB,
  WONT = 0xFC,
  DO = 0xFD,
  DONT = 0xFE,
  IAC = 0xFF,
  EOR = 0xEF,
  ABORT = 0xEE,
  SUSP = 0xED,
  TEOF = 0xEC,  // EOF, renamed to stay clear of <cstdio>
};

enum Option : uint8_t {
  OPT_BINARY = 0,
  OPT_ECHO = 1,
  OPT_TERMINAL_TYPE = 24,
  OPT_END_OF_RECORD = 25,
};

enum Subnegotiation : uint8_t { TT_IS = 0, TT_SEND = 1 };

// The name of a reportable command ("GA", "AYT", ...), or an empty view for any other byte.
std::string_view commandName(uint8_t code);
// The code of the command named, ignoring case, or 0 when the name is not in the table.
uint8_t cmdcode(const char* name);

}  // namespace zel::telnet
