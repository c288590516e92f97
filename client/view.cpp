#include "view.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "markers.h"

namespace tzel {

namespace {

constexpr char kQuiet = static_cast<char>(zel::marker::kQuiet);
constexpr char kEvent = static_cast<char>(zel::marker::kEvent);
constexpr char kEchoMark = static_cast<char>(zel::marker::kEcho);
constexpr char kStatus = '\x1d';
constexpr size_t kRemembered = 16;

// The terminal's settings before tzel changed them, for restoreEcho (also from a signal handler,
// hence plain globals written once before any change).
termios savedSettings{};
volatile bool settingsSaved = false;

std::string eventText(std::string_view event) {
  // "E" and digits: the socket error that ended the connection.
  if (event.size() > 1 && event[0] == 'E' &&
      event.find_first_not_of("0123456789", 1) == event.npos) {
    const int error = std::atoi(std::string(event.substr(1)).c_str());
    return "[host: connection ended, " + std::string(std::strerror(error)) + " (" +
           std::string(event) + ")]";
  }
  return "[host: " + std::string(event) + "]";
}

}  // namespace

TerminalView::TerminalView() {
  active_ = isatty(STDOUT_FILENO) == 1;
  // The input's settings are kept and changed whatever the output is: F5 typed on a terminal
  // echoes nothing odd, also when the output goes to a pipe.
  inputIsTerminal_ = isatty(STDIN_FILENO) == 1;
  if (inputIsTerminal_ && tcgetattr(STDIN_FILENO, &savedSettings) == 0) {
    settingsSaved = true;
    localEcho_ = (savedSettings.c_lflag & ECHO) != 0;
    // Keys that send escape sequences (F5, the cursor keys) echo nothing rather than "^[[15~".
    termios settings = savedSettings;
    settings.c_lflag &= ~ECHOCTL;
    tcsetattr(STDIN_FILENO, TCSANOW, &settings);
  } else {
    inputIsTerminal_ = false;
  }
}

TerminalView::~TerminalView() {
  restoreEcho();
}

void TerminalView::restoreEcho() {
  if (settingsSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
}

void TerminalView::setEcho(bool on) {
  if (!inputIsTerminal_ || localEcho_ == on) return;
  termios settings = savedSettings;
  settings.c_lflag &= ~ECHOCTL;
  if (on) {
    settings.c_lflag |= ECHO;
  } else {
    // The line end typed stays dark too, so the host's echo lands where the line was typed.
    settings.c_lflag &= ~(ECHO | ECHONL);
  }
  if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0) localEcho_ = on;
}

void TerminalView::typed(std::string_view line) {
  if (!active_) return;
  std::lock_guard lock(mutex_);
  if (localEcho_) {
    // A terminal echoed the line end: the cursor is on a fresh line. (A line from a pipe shows
    // nowhere; the host's next line starts a line of its own.)
    if (inputIsTerminal_) {
      lineOpen_ = false;
      hostWaits_ = false;
    }
    // Only the echo of recent lines is looked for; a host that never echoes leaves no backlog.
    if (shownLocally_.size() == kRemembered) shownLocally_.pop_front();
    shownLocally_.emplace_back(line);
  } else {
    sentUnechoed_ = true;
  }
}

std::optional<std::string> TerminalView::hostLine(std::string_view line) {
  if (!active_) return std::string(line);
  const bool marked = !line.empty() && line.front() == kEchoMark;
  if (marked) line.remove_prefix(1);
  std::lock_guard lock(mutex_);
  {
    if (marked) {
      // The host echoes: from now on its echo shows what is typed, and the terminal's would
      // double it (or show a password the host keeps dark).
      sentUnechoed_ = false;
      setEcho(false);
      if (!shownLocally_.empty()) {
        const bool same = shownLocally_.front() == line;
        shownLocally_.pop_front();
        if (same) return std::nullopt;
      }
    } else if (sentUnechoed_) {
      sentUnechoed_ = false;
      shownLocally_.clear();
      setEcho(true);
    }
  }
  const bool waitMark = line == std::string_view("\x05GA") || line == std::string_view("\x05NOP");
  if ((line.size() == 1 && line.front() == kQuiet) || (waitMark && !verbose_)) {
    hostWaits_ = lineOpen_;
    return std::nullopt;
  }
  std::string shown = lineOpen_ && !(marked && hostWaits_) ? "\n" : "";
  if (!line.empty() && line.front() == kEvent) {
    shown += eventText(line.substr(1));
  } else {
    shown += line;
  }
  lineOpen_ = true;
  hostWaits_ = false;
  return shown;
}

std::string TerminalView::message(std::string_view line) {
  if (!active_) return std::string(line);
  if (!line.empty() && line.front() == kStatus) line.remove_prefix(1);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  std::lock_guard lock(mutex_);
  std::string shown = lineOpen_ ? "\n" : "";
  lineOpen_ = false;
  hostWaits_ = false;
  return shown + "[tzel: " + std::string(line) + "]\n";
}

std::string TerminalView::finish() {
  std::lock_guard lock(mutex_);
  const bool open = active_ && lineOpen_;
  lineOpen_ = false;
  return open ? "\n" : "";
}

}  // namespace tzel
