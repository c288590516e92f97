// The command table: searched in this order, first match wins.
#include "telnet.h"

namespace zel::telnet {

namespace {
struct Command {
  uint8_t code;
  std::string_view name;
};
constexpr Command kCommands[] = {
    {GA, "GA"},   {AYT, "AYT"}, {AO, "AO"},       {IP, "IP"},     {BRK, "BREAK"},
    {NOP, "NOP"}, {EOR, "EOR"}, {ABORT, "ABORT"}, {SUSP, "SUSP"}, {TEOF, "EOF"},
};
}  // namespace

std::string_view commandName(uint8_t code) {
  for (const auto& command : kCommands) {
    if (command.code == code) return command.name;
  }
  return {};
}

uint8_t cmdcode(const char* name) {
  if (name == nullptr) return 0;
  for (const auto& command : kCommands) {
    size_t i = 0;
    // Clearing bit 5 folds lower case onto the table's upper case names.
    while (i < command.name.size() && name[i] != '\0' &&
           (static_cast<uint8_t>(name[i]) & 0xDF) == static_cast<uint8_t>(command.name[i])) {
      ++i;
    }
    if (i == command.name.size() && name[i] == '\0') return command.code;
  }
  return 0;
}

}  // namespace zel::telnet
