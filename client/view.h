// The terminal view: what tzel prints when its standard output is a terminal. Piped output keeps
// the library's lines byte for byte; a person at a terminal reads the marker bytes in words
// instead (event lines as "[host: AYT]", tzel's own messages as "[tzel: press ENTER to finish]",
// the quiet marker left out, GA and NOP only when verbose) and sees each line typed once: while
// the host echoes, the terminal's own echo is off. A host's line is printed without its line end
// until the next one comes, so a prompt stays on the line where the answer is typed.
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
  // Verbose: GA and NOP show as event lines too (set before either loop starts).
  void setVerbose(bool verbose) { verbose_ = verbose; }

  // What to print for a line the session delivered, as it goes to the terminal (a line end in
  // front when the line before is still open, none after); nullopt for nothing. Called by the
  // one thread that reads the session.
  std::optional<std::string> hostLine(std::string_view line);

  // One of tzel's own messages, given with its leading 0x1D, as a whole line with its line end.
  std::string message(std::string_view line);

  // The line end an open line still needs before tzel ends ("" when none is open).
  std::string finish();

  // Called for each line about to be sent, from the thread that reads standard input.
  void typed(std::string_view line);

  // Puts the terminal's echo back as it was; safe in a signal handler.
  static void restoreEcho();

 private:
  void setEcho(bool on);  // callers hold mutex_

  bool active_ = false;
  bool inputIsTerminal_ = false;
  bool verbose_ = false;
  std::mutex mutex_;
  // Lines typed while the terminal echoed them, oldest first: the host's echo of one of them is
  // already on the screen. Guarded by mutex_, like the two flags below.
  std::deque<std::string> shownLocally_;
  bool localEcho_ = true;
  // A line went out while the terminal did not echo; the next line from the host says whether
  // the host still echoes (it carries the echo mark) or no longer does.
  bool sentUnechoed_ = false;
  // The last line printed has no line end yet (the cursor stands after it).
  bool lineOpen_ = false;
  // That open line is where the host waits (the quiet marker or GA came after it): the host's
  // echo of what is typed belongs on it.
  bool hostWaits_ = false;
};

}  // namespace tzel
