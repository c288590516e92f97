// The terminal view: what tzel prints when its standard output is a terminal. Piped output keeps
// the library's lines byte for byte; a person at a terminal reads the marker bytes in words
// instead (event lines as "[host: GA]", tzel's own messages as "[tzel: stdin ready]", the quiet
// marker left out) and sees each line typed once: while the host echoes, the terminal's own echo
// is off.
#pragma once

#include <termios.h>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tzel {

class TerminalView {
 public:
  // Active when standard output is a terminal; the echo is only ever switched when standard
  // input is one too.
  TerminalView();
  ~TerminalView();  // the terminal's echo as it was
  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  bool active() const { return active_; }

  // What to print for a line the session delivered, without the line end; nullopt for nothing.
  // Called by the one thread that reads the session.
  std::optional<std::string> hostLine(std::string_view line);

  // One of tzel's own messages, given with its leading 0x1D.
  std::string message(std::string_view line) const;

  // Called for each line about to be sent, from the thread that reads standard input.
  void typed(std::string_view line);

  // Puts the terminal's echo back as it was; safe in a signal handler.
  static void restoreEcho();

 private:
  void setEcho(bool on);  // callers hold mutex_

  bool active_ = false;
  bool inputIsTerminal_ = false;
  std::mutex mutex_;
  // Lines typed while the terminal echoed them, oldest first: the host's echo of one of them is
  // already on the screen. Guarded by mutex_, like the two flags below.
  std::deque<std::string> shownLocally_;
  bool localEcho_ = true;
  // A line went out while the terminal did not echo; the next line from the host says whether
  // the host still echoes (it carries the echo mark) or no longer does.
  bool sentUnechoed_ = false;
};

}  // namespace tzel
