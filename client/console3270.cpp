// The full-screen 3270 console: one thread reads the session and wakes the console through a
// pipe; the console thread alone touches ncurses. Edits stay in the operator's copy of the
// screen (Overlay3270) until an attention key: then each field the operator changed is typed
// into the library's screen at its first position (zelset "cursor", then a line ESC 'T' that
// types without pressing a key), the cursor goes where the operator left it, and the key is
// pressed (ESC and its attention byte).
#include "console3270.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "overlay3270.h"
#include "view.h"

namespace tzel {

namespace {

constexpr char kEsc = '\x1b';
constexpr uint8_t kEnter = 0x7D;
constexpr uint8_t kClear = 0x6D;
constexpr uint8_t kPa[3] = {0x6C, 0x6E, 0x6B};
constexpr uint8_t kPf[24] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
                             0xF9, 0x7A, 0x7B, 0x7C, 0xC1, 0xC2, 0xC3, 0xC4,
                             0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C};

constexpr int kControlC = 3;
constexpr int kControlK = 11;
constexpr int kControlL = 12;
constexpr int kControlR = 18;
constexpr int kControlRightBracket = 29;
constexpr int kDel = 127;
constexpr int kControlH = 8;

// How often the console looks at the keyboard's state when nothing else wakes it: the keyboard
// can unlock without a line arriving (a record that changed no row).
constexpr int kPollMs = 200;
// How long ncurses waits for the rest of a key's escape sequence.
constexpr int kEscapeDelayMs = 100;
// Room for the longest line the library delivers.
constexpr int32_t kLineBuffer = 300;

// The read end of the pipe that wakes the console, and its write end, which the reader thread and
// the signal handler write to (write is safe in a signal handler).
int wakeRead = -1;
int wakeWrite = -1;
volatile std::sig_atomic_t signalled = 0;

void wake() {
  const char byte = 'w';
  [[maybe_unused]] const ssize_t n = write(wakeWrite, &byte, 1);
}

void onSignal(int signal) {
  signalled = signal;
  wake();
}

std::string encodeUtf8(wchar_t c) {
  std::string out;
  const auto u = static_cast<uint32_t>(c);
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | u >> 6));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | u >> 12));
    out.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | u >> 18));
    out.push_back(static_cast<char>(0x80 | (u >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
  return out;
}

// zelget's value as a string ("" when the name gives none).
std::string setting(HZEL hzel, const char* name) {
  const int32_t probe = zelget(hzel, name, nullptr, 0);
  if (probe >= 0) return "";
  std::string value(static_cast<size_t>(-probe), '\0');
  const int32_t length = zelget(hzel, name, value.data(), -probe);
  if (length < 0) return "";
  value.resize(static_cast<size_t>(length));
  return value;
}

class Console {
 public:
  Console(HZEL hzel, const ConsoleOptions& options) : hzel_(hzel), options_(options) {}

  void run();

 private:
  void readSession();
  void reload();
  void draw();
  void drawStatus(int line);
  void key(int kind, wint_t c);
  void press(uint8_t aid);
  void reset();
  void refuse(std::string message);

  const HZEL hzel_;
  const ConsoleOptions options_;
  Overlay3270 overlay_;
  std::string shown_;  // the host's screen, fields and cursor the overlay was last loaded from
  bool reloadPending_ = false;  // a key went: the next screen replaces the edits whatever it is
  bool locked_ = true;
  bool insert_ = false;
  bool escape_ = false;  // ESC was pressed: the next key chooses PA1 to PA3, CLEAR or RESET
  bool quit_ = false;
  std::string message_;
  int top_ = 0;   // the first screen row shown, when the terminal has fewer lines than the screen
  int left_ = 0;  // likewise the first column
  std::atomic<bool> ended_{false};  // the host ended the session: written by the reader
};

void Console::readSession() {
  std::vector<char> buffer(kLineBuffer);
  for (;;) {
    int32_t n = zelgets(hzel_, buffer.data(), static_cast<int32_t>(buffer.size()));
    if (n < 0) {
      buffer.resize(static_cast<size_t>(-static_cast<int64_t>(n)) + 1);
      continue;
    }
    if (n == 0) break;
    wake();
  }
  ended_.store(true);
  wake();
}

void Console::reload() {
  ZELCURSOR cursor{};
  const int32_t needed = -zelscreen(hzel_, nullptr, 0);
  if (needed <= 0 || zelcursor(hzel_, &cursor) == 0) return;
  std::string text(static_cast<size_t>(needed), '\0');
  const int32_t length = zelscreen(hzel_, text.data(), needed);
  if (length <= 0) return;  // the screen grew in between: the next wake reads it
  text.resize(static_cast<size_t>(length));
  const std::string fields = setting(hzel_, "fields");
  const int at = (cursor.row - 1) * cursor.columns + (cursor.column - 1);
  std::string now = text + '\x1f' + fields + '\x1f' + std::to_string(at);
  if (now == shown_ && !reloadPending_) return;
  shown_ = std::move(now);
  reloadPending_ = false;
  overlay_.load(text, cursor.rows, cursor.columns, fields, at);
}

void Console::refuse(std::string message) {
  beep();
  message_ = std::move(message);
}

void Console::press(uint8_t aid) {
  if (ended_.load()) return;
  if (locked_) return refuse("keyboard locked (Ctrl-R resets)");
  const bool shortRead = aid == kClear || aid == kPa[0] || aid == kPa[1] || aid == kPa[2];
  if (!shortRead) {
    for (const Overlay3270::Edit& edit : overlay_.edits()) {
      const std::string place = std::to_string(edit.row) + " " + std::to_string(edit.column);
      const std::string line = std::string{kEsc, 'T'} + edit.text;
      if (zelset(hzel_, "cursor", place.c_str()) != 1 ||
          zelputs(hzel_, line.data(), static_cast<int32_t>(line.size())) !=
              static_cast<int32_t>(line.size())) {
        message_ = "the field at " + place + " was refused";
      }
    }
  }
  const int at = overlay_.cursor();
  const std::string place = std::to_string(at / overlay_.columns() + 1) + " " +
                            std::to_string(at % overlay_.columns() + 1);
  zelset(hzel_, "cursor", place.c_str());
  const char line[] = {kEsc, static_cast<char>(aid)};
  if (zelputs(hzel_, line, 2) != 2) message_ = "the key did not go out";
  reloadPending_ = true;
  locked_ = true;
}

void Console::reset() {
  const char line[] = {kEsc, 'R'};
  zelputs(hzel_, line, 2);
  message_.clear();
}

void Console::key(int kind, wint_t c) {
  if (ended_.load()) {
    quit_ = true;
    return;
  }
  if (kind == OK && (c == kControlRightBracket || c == kControlC)) {
    quit_ = true;
    return;
  }
  if (escape_) {
    escape_ = false;
    if (kind == OK) {
      if (c >= '1' && c <= '3') return press(kPa[c - '1']);
      if (c == 'c' || c == 'C') return press(kClear);
      if (c == 'r' || c == 'R') return reset();
    }
    message_.clear();
  }
  if (kind == KEY_CODE_YES) {
    if (c >= static_cast<wint_t>(KEY_F(1)) && c <= static_cast<wint_t>(KEY_F(24))) {
      return press(kPf[c - KEY_F(1)]);
    }
    switch (c) {
      case KEY_LEFT:
        return overlay_.left();
      case KEY_RIGHT:
        return overlay_.right();
      case KEY_UP:
        return overlay_.up();
      case KEY_DOWN:
        return overlay_.down();
      case KEY_BTAB:
        return overlay_.backTab();
      case KEY_HOME:
        return overlay_.home();
      case KEY_END:
        return overlay_.fieldEnd();
      case KEY_IC:
        insert_ = !insert_;
        return;
      case KEY_DC:
        if (locked_ || !overlay_.deleteCharacter()) refuse("");
        return;
      case KEY_BACKSPACE:
        if (locked_ || !overlay_.backSpace()) refuse("");
        return;
      case KEY_ENTER:
        return press(kEnter);
      case KEY_RESIZE:
        return;
      default:
        return;
    }
  }
  switch (c) {
    case kEsc:
      escape_ = true;
      message_ = "Esc: 1 2 3 PA1-PA3, c CLEAR, r RESET";
      return;
    case '\r':
    case '\n':
      return press(kEnter);
    case '\t':
      return overlay_.tab();
    case kControlK:
      if (locked_ || !overlay_.eraseEof()) refuse("");
      return;
    case kControlR:
      return reset();
    case kControlL:
      clearok(curscr, TRUE);
      return;
    case kDel:
    case kControlH:
      if (locked_ || !overlay_.backSpace()) refuse("");
      return;
    default:
      break;
  }
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return;
  if (locked_) return refuse("keyboard locked (Ctrl-R resets)");
  if (!overlay_.type(encodeUtf8(static_cast<wchar_t>(c)), insert_))
    refuse("protected");
  else
    message_.clear();
}

void Console::drawStatus(int line) {
  std::string status = "3270 model " + std::to_string(options_.model);
  status += ended_.load() ? "  session ended: any key leaves" : locked_ ? "  X locked" : "  ready";
  if (options_.tls) status += "  tls";
  if (insert_) status += "  insert";
  // Room stays here for the LU name and TN3270E once the library knows them.
  if (!message_.empty()) status += "  " + message_;
  char place[32] = "";
  if (overlay_.cells() > 0) {
    std::snprintf(place, sizeof place, "%03d/%03d", overlay_.cursor() / overlay_.columns() + 1,
                  overlay_.cursor() % overlay_.columns() + 1);
  }
  const int width = COLS;
  const int room = width - static_cast<int>(std::strlen(place)) - 1;
  if (static_cast<int>(status.size()) > room) status.resize(static_cast<size_t>(std::max(room, 0)));
  status.append(static_cast<size_t>(std::max(0, room - static_cast<int>(status.size()))), ' ');
  status += place;
  attron(A_REVERSE);
  mvaddnstr(line, 0, status.c_str(), width);
  attroff(A_REVERSE);
}

void Console::draw() {
  erase();
  const int rows = overlay_.rows(), columns = overlay_.columns();
  // Row numbers ("NN|") and a ruler of the columns only where the screen fits beside them.
  const bool numbers = COLS >= columns + 3;
  const bool ruler = LINES >= rows + 2;
  const int gutter = numbers ? 3 : 0;
  const int first = ruler ? 1 : 0;
  const int shownRows = std::max(0, std::min(rows, LINES - 1 - first));
  const int shownColumns = std::max(0, std::min(columns, COLS - gutter));
  // A screen larger than the terminal shows the part around the cursor.
  const int cursorRow = columns > 0 ? overlay_.cursor() / columns : 0;
  const int cursorColumn = columns > 0 ? overlay_.cursor() % columns : 0;
  if (cursorRow < top_) top_ = cursorRow;
  if (cursorRow >= top_ + shownRows) top_ = cursorRow - shownRows + 1;
  top_ = std::max(0, std::min(top_, rows - shownRows));
  if (cursorColumn < left_) left_ = cursorColumn;
  if (cursorColumn >= left_ + shownColumns) left_ = cursorColumn - shownColumns + 1;
  left_ = std::max(0, std::min(left_, columns - shownColumns));

  if (ruler && shownColumns > 0) {
    std::string line(static_cast<size_t>(gutter), ' ');
    if (numbers) line[2] = '|';
    for (int c = left_ + 1; c <= left_ + shownColumns; ++c) {
      line.push_back(c % 10 == 0 ? static_cast<char>('0' + c / 10 % 10) : c % 5 == 0 ? '+' : '.');
    }
    mvaddstr(0, 0, line.c_str());
  }
  for (int r = 0; r < shownRows; ++r) {
    const int y = first + r;
    if (numbers) mvprintw(y, 0, "%2d|", top_ + r + 1);
    for (int c = 0; c < shownColumns; ++c) {
      const int at = (top_ + r) * columns + left_ + c;
      attr_t look = A_NORMAL;
      if (overlay_.isInput(at) && overlay_.formatted()) look |= A_UNDERLINE;
      if (overlay_.isIntensified(at)) look |= A_BOLD;
      attrset(look);
      const std::string cell(overlay_.shown(at));
      mvaddstr(y, gutter + c, cell.c_str());
    }
    attrset(A_NORMAL);
  }
  drawStatus(std::min(first + shownRows, LINES - 1));
  if (shownRows > 0 && shownColumns > 0) {
    move(first + cursorRow - top_, gutter + cursorColumn - left_);
  }
  refresh();
}

void Console::run() {
  std::setlocale(LC_ALL, "");
  set_escdelay(kEscapeDelayMs);
  initscr();
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);

  std::thread reader(&Console::readSession, this);
  reload();
  locked_ = setting(hzel_, "keyboard") != "unlocked";
  draw();
  while (!quit_ && signalled == 0) {
    pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    poll(waits, 2, kPollMs);
    if (waits[1].revents != 0) {
      char drain[64];
      while (read(wakeRead, drain, sizeof drain) > 0) {
      }
      reload();  // also once the session has ended: its last screen stays to be seen
    }
    if (!ended_.load()) locked_ = setting(hzel_, "keyboard") != "unlocked";
    wint_t c = 0;
    int kind = 0;
    while (!quit_ && (kind = wget_wch(stdscr, &c)) != ERR) key(kind, c);
    if (!quit_) draw();
  }
  endwin();
  // The close wakes the reader from its zelgets; it returns 0 and the thread ends.
  zelclose(hzel_);
  reader.join();
}

}  // namespace

int runConsole3270(HZEL hzel, const ConsoleOptions& options) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  wakeRead = ends[0];
  wakeWrite = ends[1];
  std::signal(SIGTERM, onSignal);
  std::signal(SIGHUP, onSignal);
  std::signal(SIGINT, onSignal);
  Console(hzel, options).run();
  close(wakeRead);
  close(wakeWrite);
  if (signalled != 0) {
    TerminalView::restoreEcho();
    std::signal(signalled, SIG_DFL);
    std::raise(signalled);
  }
  return 0;
}

const char* consoleKeys() {
  return "  characters    typed into the field at the cursor (Insert toggles insert mode)\n"
         "  cursor keys   move the cursor; TAB and Shift-TAB: next and previous input field;\n"
         "                Home: the first input field; End: after the field's last character\n"
         "  Delete        deletes at the cursor; BackSpace deletes before it\n"
         "  Ctrl-K        Erase EOF: erases from the cursor to the end of the field\n"
         "  ENTER         ENTER; F1 to F24: PF1 to PF24 (F13 to F24 as Shift-F1 to Shift-F12)\n"
         "  Esc 1/2/3     PA1, PA2, PA3 (Alt-1 ... too); Esc c: CLEAR\n"
         "  Ctrl-R        RESET (also Esc r): unlocks the keyboard\n"
         "  Ctrl-L        draws the terminal anew\n"
         "  Ctrl-]        ends the session (Ctrl-C too)\n";
}

}  // namespace tzel
