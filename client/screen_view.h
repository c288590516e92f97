// The 3270 screen as tzel draws it on a terminal: each row with its number under a ruler of the
// columns, the cursor's cell in reverse video, and a heading that gives the size and the cursor's
// place.
#pragma once

#include <string>
#include <string_view>

namespace tzel {

struct ScreenPlace {
  int rows = 0;
  int columns = 0;
  int cursorRow = 0;     // from 1; 0 when unknown
  int cursorColumn = 0;  // from 1
};

// text: the screen as zelscreen gives it, UTF-8 rows each ended by LF. Returns the lines to print,
// each ended by LF.
std::string drawScreen(std::string_view text, const ScreenPlace& place);

}  // namespace tzel
