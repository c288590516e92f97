#include "keys.h"

#include <array>
#include <cctype>
#include <cstdint>

#include "keys3270.h"

namespace tzel {

namespace {

constexpr char kEscape = '\x1b';
// Keys that are no attention keys: RESET unlocks the keyboard and sends nothing, SYSREQ and
// ATTN go out as telnet commands or a key of their own. The library takes each as ESC and its
// byte alone, so they have names but no text after them. Names in capitals, as sameLetters
// compares.
struct LoneKey {
  std::string_view name;
  char byte;
};
constexpr std::array<LoneKey, 3> kLoneKeys{{{"RESET", 'R'}, {"SYSREQ", 'S'}, {"ATTN", 'A'}}};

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

// Key names are typed in either case.
bool sameLetters(std::string_view typed, std::string_view name) {
  if (typed.size() != name.size()) return false;
  for (size_t i = 0; i < typed.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(typed[i])) != name[i]) return false;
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
    for (const zel::AttentionKey& key : zel::kAttentionKeys) {
      if (sameLetters(name, key.name)) {
        return withKey(key.aid, end == std::string_view::npos ? "" : typed.substr(end));
      }
    }
    return std::nullopt;
  }
  for (const FunctionKey& key : kFunctionKeys) {
    if (typed.starts_with(key.sequence)) {
      return withKey(zel::kAttentionKeys[zel::kFirstPf + key.pf - 1].aid,
                     typed.substr(key.sequence.size()));
    }
  }
  return std::string(typed);
}

std::string_view keyNames() {
  return "\\enter \\clear \\pa1 to \\pa3 \\pf1 to \\pf24 \\reset \\sysreq \\attn";
}

}  // namespace tzel
