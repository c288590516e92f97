#include "screen_view.h"

#include <algorithm>
#include <cstdio>

namespace tzel {

namespace {

constexpr std::string_view kReverse = "\x1b[7m";
constexpr std::string_view kNormal = "\x1b[0m";

// The length in bytes of the UTF-8 character that starts with this byte.
size_t characterLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;  // a stray continuation byte stands for itself
}

}  // namespace

std::string drawScreen(std::string_view text, const ScreenPlace& place) {
  char heading[96];
  std::snprintf(heading, sizeof heading, "[screen %dx%d, cursor at row %d, column %d]\n",
                place.rows, place.columns, place.cursorRow, place.cursorColumn);
  std::string out = heading;
  // A ruler over the rows: a + every five columns, the tens digit every ten.
  out += "  |";
  for (int column = 1; column <= place.columns; ++column) {
    out += column % 10 == 0  ? static_cast<char>('0' + column / 10 % 10)
           : column % 5 == 0 ? '+'
                             : '.';
  }
  out += "|\n";
  int row = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++row;
    char number[16];
    std::snprintf(number, sizeof number, "%2d|", row);
    out += number;
    if (row == place.cursorRow) {
      // Walk to the cursor's character; a cursor past the row's end shows as a reversed blank.
      size_t at = 0;
      for (int column = 1; column < place.cursorColumn && at < line.size(); ++column) {
        at += characterLength(static_cast<unsigned char>(line[at]));
      }
      at = std::min(at, line.size());
      const size_t length =
          at < line.size() ? characterLength(static_cast<unsigned char>(line[at])) : 0;
      out += line.substr(0, at);
      out += kReverse;
      out += length != 0 ? line.substr(at, length) : std::string_view(" ");
      out += kNormal;
      if (at + length < line.size()) out += line.substr(at + length);
    } else {
      out += line;
    }
    out += "|\n";
  }
  return out;
}

}  // namespace tzel
