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
  inputIsTerminal_ = active_ && isatty(STDIN_FILENO) == 1;
  if (inputIsTerminal_ && tcgetattr(STDIN_FILENO, &savedSettings) == 0) {
    settingsSaved = true;
    localEcho_ = (savedSettings.c_lflag & ECHO) != 0;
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
  {
    std::lock_guard lock(mutex_);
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
  if (line.size() == 1 && line.front() == kQuiet) return std::nullopt;
  if (!line.empty() && line.front() == kEvent) return eventText(line.substr(1));
  return std::string(line);
}

std::string TerminalView::message(std::string_view line) const {
  if (!active_) return std::string(line);
  if (!line.empty() && line.front() == kStatus) line.remove_prefix(1);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  return "[tzel: " + std::string(line) + "]";
}

}  // namespace tzel
