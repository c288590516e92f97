#include "keys.h"

#include <array>
#include <cctype>
#include <cstdint>

namespace tzel {

namespace {

constexpr char kEscape = '\x1b';
// Keys that are no attention keys: RESET unlocks the keyboard and sends nothing, SYSREQ and
// ATTN go out as telnet commands or a key of their own. The library takes each as ESC and its
// byte alone, so they have names but no text after them.
struct LoneKey {
  std::string_view name;
  char byte;
};
constexpr std::array<LoneKey, 3> kLoneKeys{{{"reset", 'R'}, {"sysreq", 'S'}, {"attn", 'A'}}};

struct Key {
  std::string_view name;
  uint8_t attention;  // the attention identifier the 3270 data stream gives the key
};

// The attention identifiers of the IBM 3270 data stream.
constexpr std::array<Key, 29> kKeys{{
    {"enter", 0x7D}, {"clear", 0x6D}, {"pa1", 0x6C},  {"pa2", 0x6E},  {"pa3", 0x6B},
    {"pf1", 0xF1},   {"pf2", 0xF2},   {"pf3", 0xF3},  {"pf4", 0xF4},  {"pf5", 0xF5},
    {"pf6", 0xF6},   {"pf7", 0xF7},   {"pf8", 0xF8},  {"pf9", 0xF9},  {"pf10", 0x7A},
    {"pf11", 0x7B},  {"pf12", 0x7C},  {"pf13", 0xC1}, {"pf14", 0xC2}, {"pf15", 0xC3},
    {"pf16", 0xC4},  {"pf17", 0xC5},  {"pf18", 0xC6}, {"pf19", 0xC7}, {"pf20", 0xC8},
    {"pf21", 0xC9},  {"pf22", 0x4A},  {"pf23", 0x4B}, {"pf24", 0x4C},
}};

// What the function keys F1 to F12 send on the terminals people use (xterm and its kin, the
// Linux console, rxvt, tmux and screen), as the PF key of the same number.
struct FunctionKey {
  std::string_view sequence;
  int pf;
};
constexpr std::array<FunctionKey, 21> kFunctionKeys{{
    {"\x1bOP", 1},    {"\x1bOQ", 2},   {"\x1bOR", 3},   {"\x1bOS", 4},    {"\x1b[11~", 1},
    {"\x1b[12~", 2},  {"\x1b[13~", 3}, {"\x1b[14~", 4}, {"\x1b[[A", 1},   {"\x1b[[B", 2},
    {"\x1b[[C", 3},   {"\x1b[[D", 4},  {"\x1b[[E", 5},  {"\x1b[15~", 5},  {"\x1b[17~", 6},
    {"\x1b[18~", 7},  {"\x1b[19~", 8}, {"\x1b[20~", 9}, {"\x1b[21~", 10}, {"\x1b[23~", 11},
    {"\x1b[24~", 12},
}};

std::string withKey(uint8_t attention, std::string_view text) {
  if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  std::string line{kEscape, static_cast<char>(attention)};
  line += text;
  return line;
}

bool sameLetters(std::string_view typed, std::string_view name) {
  if (typed.size() != name.size()) return false;
  for (size_t i = 0; i < typed.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(typed[i])) != name[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> keyedLine(std::string_view typed) {
  if (typed.starts_with("\\\\")) return std::string(typed.substr(1));
  if (typed.starts_with('\\')) {
    const size_t end = typed.find(' ');
    const std::string_view name = typed.substr(1, end == std::string_view::npos ? end : end - 1);
    for (const LoneKey& key : kLoneKeys) {
      if (!sameLetters(name, key.name)) continue;
      if (end != std::string_view::npos) return std::nullopt;
      return std::string{kEscape, key.byte};
    }
    for (const Key& key : kKeys) {
      if (sameLetters(name, key.name)) {
        return withKey(key.attention, end == std::string_view::npos ? "" : typed.substr(end));
      }
    }
    return std::nullopt;
  }
  for (const FunctionKey& key : kFunctionKeys) {
    if (typed.starts_with(key.sequence)) {
      return withKey(kKeys[4 + key.pf].attention, typed.substr(key.sequence.size()));
    }
  }
  return std::string(typed);
}

std::string_view keyNames() {
  return "\\enter \\clear \\pa1 to \\pa3 \\pf1 to \\pf24 \\reset \\sysreq \\attn";
}

}  // namespace tzel
