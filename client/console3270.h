// tzel's full-screen 3270 console, for a session whose standard input and output are both a
// terminal: the host's screen drawn in place with ncurses, a status line under it, and typing
// straight into the fields at the cursor, as on a 3270 terminal. Pipes never come here.
#pragma once

#include <zel.h>

namespace tzel {

struct ConsoleOptions {
  int model = 2;
  bool tls = false;  // the session is encrypted (shown on the status line)
};

// Runs the console on an open 3270 session until the operator ends it (Ctrl-] or Ctrl-C) or,
// after the host ended the session, presses a key. Closes the session before it returns, the
// thread that reads it stopped. Returns tzel's exit status: 0.
int runConsole3270(HZEL hzel, const ConsoleOptions& options);

// The keys, as tzel --help lists them.
const char* consoleKeys();

}  // namespace tzel
