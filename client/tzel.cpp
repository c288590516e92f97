// tzel: a console client on the zel C interface. It opens one session from its command line,
// prints every line the session delivers on standard output and sends every line typed on
// standard input. Status messages begin with the byte 0x1D so that a script reading tzel's
// output can tell them from the host's lines; on a terminal they, and the markers, show in words
// (view.h).
#include <unistd.h>
#include <zel.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "console3270.h"
#include "keys.h"
#include "screen_view.h"
#include "view.h"

namespace {

// The longest line the library delivers is a 256-byte line with an echo mark in front; one more
// byte holds the terminator, so no line of the library is ever refused for its length.
constexpr int32_t kLongestLine = 257;
constexpr int32_t kOutputBufferSize = kLongestLine + 1;
constexpr long kHighestPort = 65535;

// At the end of its input tzel waits for the host's answer to the last line (and, when paced, for
// the answer to each line before the next): until the host falls quiet (the quiet marker), ends
// the session, or sends nothing at all for this long (a host that was already quiet and does not
// answer gives no new marker).
constexpr std::chrono::seconds kAnswerPatience{5};
// A host that never falls quiet (a listing that goes on and on) gets the next line after this.
constexpr std::chrono::seconds kAnswerLimit{10};

// Exit statuses.
constexpr int kWrongArguments = 1;
constexpr int kOpenFailed = 2;

constexpr std::string_view kSyntax =
    "syntax:   TZEL  [ --trace file ]  [ --quiet ms ]  [ --prompt regex | --ready mode ]  "
    "hostname  [ port | - ]  [ 3270-model ]";

// The options that change a session's setting of the same name (zelset): the silence after which
// the host counts as waiting, line mode's prompt, and when a 3270 host counts as waiting.
struct SettingOption {
  std::string_view name;  // the setting's name; the option is "--" and the name
  int modes;              // kLineMode, k3270Mode or both
};
constexpr int kLineMode = 1;
constexpr int k3270Mode = 2;
constexpr SettingOption kSettingOptions[] = {
    {"quiet", kLineMode | k3270Mode},
    {"prompt", kLineMode},
    {"ready", k3270Mode},
};

// The settings given on the command line, in the order given.
struct GivenSetting {
  const SettingOption* option;
  std::string value;
};
std::vector<GivenSetting> givenSettings;  // written by main before the session opens

HZEL hzel = 0;        // written by main before the output thread starts, read-only afterwards
bool is3270 = false;  // likewise
// Lines from a file or a pipe wait for the host's answer to the one before (for the first, for
// the host's first text and the silence after it). In a 3270 session the library's keyboard
// already keeps each line until the host has restored it, and tzel also lets the whole answer
// arrive (up to the quiet marker) so that the output reads as turns; in line mode a line typed
// ahead could reach a host that does not read yet (a login still greeting).
bool paced = false;  // likewise
// Lines typed on a terminal into a 3270 session are not sent while the keyboard is locked, as on
// a terminal: tzel says so, and the user can wait or send \reset.
bool typedAtTerminal = false;  // likewise
// On a terminal: tzel's ready messages and the host's GA and NOP show too.
bool verbose = false;  // likewise

// Set by main before it closes the session. The output thread, woken by the close, then knows
// that the user ended the session and keeps quiet about it.
std::atomic<bool> closing{false};

tzel::TerminalView* view = nullptr;  // set by main before either loop starts
// Rows came in that the terminal has not seen drawn yet; used by the output thread alone.
bool undrawn = false;

// Writes bytes and a line end as one unit: both threads print. Unless told otherwise the line is
// flushed at once, since whoever reads tzel's output through a pipe must see each line as soon
// as it arrives.
void printLine(std::string_view text, bool flush = true) {
  flockfile(stdout);
  // An empty view may hold no pointer at all, which fwrite must not be given.
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
  std::putc('\n', stdout);
  if (flush) std::fflush(stdout);
  funlockfile(stdout);
}

// Writes bytes as they are: on a terminal the view has put the line ends where they belong.
void printText(std::string_view text, bool flush = true) {
  flockfile(stdout);
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
  if (flush) std::fflush(stdout);
  funlockfile(stdout);
}

// One of tzel's own messages (text beginning with 0x1D), in words on a terminal.
void printMessage(std::string_view text) {
  if (view != nullptr && view->active()) {
    printText(view->message(text));
  } else {
    printLine(text);
  }
}

// The messages that a loop has started: in a pipe always (a script may wait for them), on a
// terminal only when verbose.
void printReady(std::string_view text) {
  if (!view->active() || verbose) printMessage(text);
}

// What the host has done since the last line sent, for the wait at the end of the input.
class HostProgress {
 public:
  void sent() {
    std::lock_guard lock(mutex_);
    sentSinceQuiet_ = true;
  }

  // The line last announced by sent() did not go out: the host owes no answer to it.
  void refused() {
    std::lock_guard lock(mutex_);
    sentSinceQuiet_ = false;
  }

  // text: the line is host text (not the quiet marker, not an event line).
  void received(bool quietMarker, bool text) {
    std::lock_guard lock(mutex_);
    ++lines_;
    lastWasQuiet_ = quietMarker;
    if (text) textSeen_ = true;
    if (quietMarker) sentSinceQuiet_ = false;
    changed_.notify_all();
  }

  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // Returns once the host has fallen quiet after the last line sent (with `firstText`, also
  // after its first text: the library marks a silence before the host has said anything too),
  // the session has ended, nothing has come for the patience given, or lines have come for the
  // limit without a silence.
  void waitForAnswer(std::chrono::milliseconds patience, std::chrono::milliseconds limit,
                     bool firstText) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (!ended_ && !((textSeen_ || !firstText) && lastWasQuiet_ && !sentSinceQuiet_)) {
      const uint64_t seen = lines_;
      const auto until = std::min(deadline, std::chrono::steady_clock::now() + patience);
      if (!changed_.wait_until(lock, until, [&] { return ended_ || lines_ != seen; })) return;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t lines_ = 0;           // guarded by mutex_, like every member below
  bool lastWasQuiet_ = false;    // the last line delivered was the quiet marker
  bool sentSinceQuiet_ = false;  // a line went out after the last quiet marker
  bool textSeen_ = false;        // the host has sent text
  bool ended_ = false;           // the session has ended (the output loop is over)
};

HostProgress progress;

// Reads the leading digits of an argument as a number, the way atoi does, but with the value
// held within int range instead of overflowing.
long leadingNumber(const char* text, int base) {
  long value = std::strtol(text, nullptr, base);
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return value;
}

// Why the last open in this thread failed, as zelquery reports it after zelopen or zel3270
// returned 0.
std::string openFailure(int32_t reason) {
  switch (reason) {
    case 0:
      return "no reason given";
    case ZEL_ELOOKUP:
      return "host name not found";
    case ZEL_ELOOKUPAGAIN:
      return "no answer from the resolver (the host name could not be looked up now)";
    case ZEL_ETLS:
      return "TLS handshake failed";
    case ZEL_ECERT:
      return "the server's certificate was rejected";
    case ZEL_ELU:
      return "the host refused the LU";
    case ZEL_ECLIENTCERT:
      return "the client certificate (ZEL_TLS_CERT, ZEL_TLS_KEY) cannot be used";
    case ZEL_ECLIENTREFUSED:
      return "the server refused the client certificate";
    default:
      return reason > 0 ? std::strerror(reason) : "error " + std::to_string(reason);
  }
}

void printHelp() {
  std::string keys(tzel::keyNames());
  printLine(
      "usage: tzel [ options ] hostname [ port | - ] [ 3270-model ]\n"
      "       tzel -h | --help\n"
      "       tzel -V | --version\n"
      "\n"
      "Opens a telnet session to hostname, or with a model a tn3270 session as an IBM 3278 of\n"
      "that model; prints every line the host sends and sends every line typed.\n"
      "\n"
      "  hostname      a host name, a dotted IPv4 address or an IPv6 address (::1, [::1])\n"
      "  port          decimal TCP port, 1 to 65535; \"-\" or none means 23\n"
      "  3270-model    2, 3, 4 or 5 (also written 0x3 or 03); none: a line-mode session\n"
      "  --trace file  write a trace of the session to file (zel(3), ENVIRONMENT)\n"
      "  --verbose     on a terminal, show tzel's ready messages and the host's GA and NOP\n"
      "  --quiet ms    the silence after which the host counts as waiting (the 0x04 line),\n"
      "                1 to 60000 milliseconds; 1000 unless set\n"
      "  --prompt re   line mode: the host's prompt, a POSIX extended regular expression\n"
      "                ('zeldemo> $'): text that matches it ends the host's turn at once\n"
      "  --ready mode  3270: unlock ends the host's turn at once when its screen restores the\n"
      "                keyboard; quiet (the default) waits for the silence\n"
      "ZEL_SET=\"name=value;...\" in the environment sets these and lockwait for every session\n"
      "(zel(3), ENVIRONMENT); the options win over it.\n"
      "\n"
      "Ending: an empty line, or the end of the input (Ctrl-D on a terminal). At the end of its\n"
      "input tzel first waits for the answer to the last line: until the host falls quiet, ends\n"
      "the session, or sends nothing for 5 seconds. When the host ends the session, tzel asks\n"
      "for ENTER. Lines from a file or a pipe each wait for the host's answer to the line\n"
      "before: until it falls quiet (at most 5 seconds of nothing, 10 of text); the first waits\n"
      "for the host's first text and the silence after it.\n"
      "\n"
      "A 3270 session on a terminal (standard input and output both terminals) is a full-\n"
      "screen console: the screen drawn in place, a status line under it (the cursor's row and\n"
      "column, X locked or ready, tls), typing straight into the fields. Its keys:\n" +
      std::string(tzel::consoleKeys()) +
      "\n"
      "Otherwise (a pipe on either side) each line of a 3270 session is sent with ENTER, its\n"
      "text typed at the cursor; a TAB in it moves to the next input field (alice<TAB>secret\n"
      "fills two fields). A line that starts with a key's name sends that key, with the rest of\n"
      "the line (after one blank) as text: " +
      keys +
      " (\\pf3, \\pf3 text, \\clear);\n"
      "\\\\ sends one leading backslash. The terminal's F1 to F12, then ENTER, send PF1 to PF12;\n"
      "ESC followed by an attention byte (ESC 0xF3 is PF3) works as well. A key locks the\n"
      "keyboard until the host's answer restores it; a line typed meanwhile is not sent (tzel\n"
      "says so). \\reset, alone on its line, unlocks the keyboard and sends nothing.\n"
      "\n"
      "Marker bytes in front of lines (piped output keeps them; a terminal shows them in words):\n"
      "  0x04          alone: the host waits for you: it has been silent for a second (--quiet),\n"
      "                showed its prompt (--prompt) or restored the keyboard (--ready unlock)\n"
      "  0x05 NAME     the host sent a telnet command (GA, AYT, ...); 0x05 E104: the\n"
      "                connection ended with that socket error\n"
      "  0x06 line     a line received while the host echoes (the echo of a line sent)\n"
      "  0x1D message  tzel's own messages: stdin ready, stdout ready, zelopen failed, ...\n"
      "On a terminal these show in words ([host: AYT], [tzel: ...]); the ready messages and GA\n"
      "only with --verbose. With output on a terminal and input from a pipe, a 3270 session\n"
      "shows as whole screens, drawn each time the host falls quiet.\n"
      "\n"
      "Exit status: 0 after a session, 1 for wrong arguments, 2 when no session could be opened;\n"
      "the reason goes to standard error.");
}

// The line the library takes as the RESET key.
constexpr std::string_view kResetLine = "\x1bR";

// Whether the 3270 keyboard is locked: a key went out and the host has not restored it yet, or
// the host is not yet ready for the first.
bool keyboardLocked() {
  char state[16];
  return zelget(hzel, "keyboard", state, sizeof state) > 0 && std::string_view(state) == "locked";
}

// Sends each line typed on standard input until end of input or an empty line. Lines are read
// whole, however long, and go to the library as one line.
void input() {
  printReady("\x1Dstdin ready");
  std::string buf;
  while (std::getline(std::cin, buf)) {
    // A line typed on a terminal never holds a CR; one at the end came from a file with CR LF
    // line ends and belongs to the line end, which the library adds itself.
    if (!buf.empty() && buf.back() == '\r') buf.pop_back();
    if (buf.empty() && progress.ended()) return;
    if (is3270 && !buf.empty()) {
      auto keyed = tzel::keyedLine(buf);
      if (!keyed) {
        const std::string name = buf.substr(0, buf.find(' '));
        if (tzel::keyedLine(name)) {
          std::fprintf(stderr, "tzel: %s takes no text; nothing was sent\n", name.c_str());
        } else {
          std::fprintf(stderr, "tzel: no key is named '%s'; the keys: %s\n", name.c_str(),
                       std::string(tzel::keyNames()).c_str());
        }
        continue;
      }
      buf = std::move(*keyed);
      if (typedAtTerminal && buf != kResetLine && keyboardLocked()) {
        printMessage("\x1Dkeyboard locked: not sent (wait for the host, or \\reset)");
        continue;
      }
    }
    const auto bufsize = static_cast<int32_t>(std::min<size_t>(buf.size(), INT32_MAX));
    if (paced) progress.waitForAnswer(kAnswerPatience, kAnswerLimit, true);
    view->typed(buf);
    progress.sent();
    const int32_t count = zelputs(hzel, buf.data(), bufsize);
    if (count == 0 && (!is3270 || progress.ended())) return;
    if (count == 0) {
      // The library refused this one line and sent nothing; the lines after it still go.
      progress.refused();
      std::fprintf(stderr,
                   "tzel: line not sent: it holds a character code page 037 lacks, starts on a "
                   "protected position, found the keyboard locked past the lockwait setting, or "
                   "the session has ended\n");
      continue;
    }
    if (count != bufsize) printMessage("\x1Dzelputs error");
  }
  // The input has ended, not the conversation: let the host's answer arrive before closing.
  // Only the answer to the lines sent matters here: a host that has said nothing at all and
  // fell quiet has answered.
  progress.waitForAnswer(kAnswerPatience, kAnswerLimit, false);
}

bool isQuietMarker(std::string_view line) {
  return line == "\x04" || line == "\x06\x04";
}

// Draws the 3270 screen whole, as the host left it after its last complete record.
void drawScreen() {
  ZELCURSOR cursor{};
  const int32_t needed = -zelscreen(hzel, nullptr, 0);
  if (needed <= 0 || zelcursor(hzel, &cursor) == 0) return;
  std::vector<char> text(static_cast<size_t>(needed));
  const int32_t length = zelscreen(hzel, text.data(), needed);
  if (length <= 0) return;  // the screen grew in between; the next quiet second draws it
  std::string drawn =
      tzel::drawScreen({text.data(), static_cast<size_t>(length)}, {.rows = cursor.rows,
                                                                    .columns = cursor.columns,
                                                                    .cursorRow = cursor.row,
                                                                    .cursorColumn = cursor.column});
  if (!drawn.empty() && drawn.back() == '\n') drawn.pop_back();
  printLine(drawn);
}

// On a terminal a 3270 session shows as screens, not rows: the whole screen each time the host
// falls quiet, and once more when the session ends with a screen not yet drawn.
bool screensShown() {
  return is3270 && view->active();
}

// Prints each line the session delivers until the session ends: marker bytes as they are, or in
// words on a terminal.
void output() {
  printReady("\x1Dstdout ready");
  std::vector<char> buf(kOutputBufferSize);
  for (;;) {
    int32_t count = zelgets(hzel, buf.data(), static_cast<int32_t>(buf.size()));
    if (count == 0) return;
    if (count < 0) {
      // Cannot happen with a buffer for the longest line; should it ever, the line is taken with
      // a buffer of its size so that the loop goes on with the next one.
      printMessage("\x1Dzelgets error");
      buf.resize(static_cast<size_t>(-static_cast<int64_t>(count)) + 1);
      count = zelgets(hzel, buf.data(), static_cast<int32_t>(buf.size()));
      if (count == 0) return;
      if (count < 0) continue;
    }
    const std::string_view line(buf.data(), static_cast<size_t>(count));
    // While more lines are already queued they follow at once, so the flush can wait for the
    // last of them: a burst goes out in large writes, and nothing waits in the buffer when the
    // host pauses.
    if (!view->active()) {
      printLine(line, zelpeek(hzel, 0) == 0);
    } else if (screensShown() && !line.empty() && line.front() != '\x05') {
      if (isQuietMarker(line)) {
        drawScreen();
        undrawn = false;
      } else {
        undrawn = true;
      }
    } else {
      // A line shown without its line end, then lines shown as nothing (GA, the quiet
      // marker): the flush comes when nothing more is queued, whatever the last line showed.
      const auto shown = view->hostLine(line);
      printText(shown ? *shown : std::string_view(), zelpeek(hzel, 0) == 0);
    }
    progress.received(isQuietMarker(line), !isQuietMarker(line) && !line.starts_with('\x05'));
  }
}

// Takes the options with a value ("--trace FILE", "--quiet MS", ...) out of the arguments,
// wherever they stand, so that the rest of the command line is read as if they had never been
// there. FILE goes to the library through its environment variable, so that the session's trace
// goes there; the settings are kept in givenSettings. Returns why the options are wrong, or
// nothing.
std::string takeValueOptions(int& argc, char** argv) {
  for (int i = 1; i < argc;) {
    const std::string_view arg = argv[i];
    const SettingOption* setting = nullptr;
    for (const SettingOption& option : kSettingOptions) {
      if (arg.starts_with("--") && arg.substr(2) == option.name) setting = &option;
    }
    if (arg != "--trace" && setting == nullptr) {
      ++i;
      continue;
    }
    if (i + 1 >= argc) return std::string(arg) + (setting ? " needs a value" : " needs a file");
    if (setting != nullptr) {
      givenSettings.push_back({setting, argv[i + 1]});
    } else {
      setenv("ZEL_TRACE", argv[i + 1], 1);
    }
    std::copy(argv + i + 2, argv + argc + 1, argv + i);  // argv[argc], the null, moves along
    argc -= 2;
  }
  return {};
}

// Puts the settings given into ZEL_SET, after what the variable held, so that the session has
// them from its first byte on (a prompt or a silence may come before zelset could run). A value
// with a ';', which the variable cannot hold, is left to applySettings alone.
void exportSettings() {
  std::string pairs;
  if (const char* inherited = std::getenv("ZEL_SET"); inherited != nullptr) pairs = inherited;
  for (const GivenSetting& given : givenSettings) {
    if (given.value.find(';') != std::string::npos) continue;
    pairs += ';';
    pairs += given.option->name;
    pairs += '=';
    pairs += given.value;
  }
  if (!givenSettings.empty()) setenv("ZEL_SET", pairs.c_str(), 1);
}

// Sets each setting given on the open session, which also tells whether the library took it.
// Returns the first option it refused, or nothing.
std::string applySettings() {
  for (const GivenSetting& given : givenSettings) {
    const std::string name(given.option->name);
    if (zelset(hzel, name.c_str(), given.value.c_str()) != 1) {
      return "--" + name + " '" + given.value + "' refused";
    }
  }
  return {};
}

// The first setting given that the session's mode does not have, or nothing.
std::string settingOfOtherMode() {
  for (const GivenSetting& given : givenSettings) {
    if ((given.option->modes & (is3270 ? k3270Mode : kLineMode)) == 0) {
      return "--" + std::string(given.option->name) +
             (is3270 ? " is for line-mode sessions" : " is for 3270 sessions (give a model)");
    }
  }
  return {};
}

// Takes a flag without a value out of the arguments, wherever it stands; true when it was there.
bool takeFlag(int& argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != flag) continue;
    std::copy(argv + i + 1, argv + argc + 1, argv + i);
    --argc;
    return true;
  }
  return false;
}

void task() {
  output();
  if (closing.load()) return;
  if (screensShown() && undrawn) drawScreen();
  progress.end();
  printMessage("\x1Dpress ENTER to finish");
}

// Ctrl-C or a kill: the terminal gets its echo back before tzel ends as the signal says.
void restoreAndRaise(int signal) {
  tzel::TerminalView::restoreEcho();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

int wrongArguments(const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "tzel: %s (tzel --help explains)\n", why.c_str());
  printLine(kSyntax);
  return kWrongArguments;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard input is read through std::cin alone and output goes through C stdio alone, so the
  // two need not keep step; unsynchronised, std::cin reads in large blocks.
  std::ios::sync_with_stdio(false);
  if (const std::string wrong = takeValueOptions(argc, argv); !wrong.empty()) {
    return wrongArguments(wrong);
  }
  verbose = takeFlag(argc, argv, "--verbose");
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      printHelp();
      return 0;
    }
    if (arg == "-V" || arg == "--version") {
      printLine("tzel " ZEL_VERSION);
      return 0;
    }
  }
  // No host name starts with "-", and "-" alone is only the default port.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with('-') && !(i == 2 && arg == "-")) {
      return wrongArguments("unknown option '" + std::string(arg) + "'");
    }
  }
  if (argc < 2 || argc > 4) return wrongArguments(argc < 2 ? "" : "too many arguments");
  tzel::TerminalView terminal;
  terminal.setVerbose(verbose);
  view = &terminal;
  const char* host = argv[1];
  long port = 0;
  if (argc > 2 && std::string_view(argv[2]) != "-") {
    port = leadingNumber(argv[2], 10);
    if (port == 0) printMessage("\x1Dport parameter '" + std::string(argv[2]) + "' ignored ");
  }
  int32_t model = 0;
  if (argc > 3) {
    model = static_cast<int32_t>(leadingNumber(argv[3], 0));
    if (model < 2 || model > 5) {
      printMessage("\x1Dmodel parameter '" + std::string(argv[3]) + "' ignored ");
      model = 0;
    }
  }
  is3270 = model != 0;
  paced = isatty(STDIN_FILENO) == 0;
  typedAtTerminal = is3270 && !paced;
  if (const std::string wrong = settingOfOtherMode(); !wrong.empty()) return wrongArguments(wrong);
  exportSettings();

  const std::string where = std::string(host) + " port " + std::to_string(port != 0 ? port : 23);
  if (port < 0 || port > kHighestPort) {
    std::fprintf(stderr, "tzel: cannot open %s: port out of range (1 to %ld)\n", where.c_str(),
                 kHighestPort);
    printMessage("\x1Dzelopen failed");
    return kOpenFailed;
  }
  const auto tcpPort = static_cast<int32_t>(port);
  hzel = is3270 ? zel3270(host, tcpPort, model) : zelopen(host, tcpPort);
  if (hzel == 0) {
    const int32_t reason = zelquery(0, nullptr);
    std::fprintf(stderr, "tzel: cannot open %s: %s\n", where.c_str(), openFailure(reason).c_str());
    printMessage("\x1Dzelopen failed");
    return kOpenFailed;
  }
  if (const std::string refused = applySettings(); !refused.empty()) {
    zelclose(hzel);
    return wrongArguments(refused);
  }
  if (is3270 && isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1) {
    const std::string_view text = host;
    return tzel::runConsole3270(
        hzel, {.model = model, .tls = text.starts_with("tls:") || text.starts_with("tls-")});
  }
  std::signal(SIGINT, restoreAndRaise);
  std::signal(SIGTERM, restoreAndRaise);
  std::signal(SIGHUP, restoreAndRaise);

  std::thread outputThread;
  try {
    outputThread = std::thread(task);
  } catch (const std::system_error&) {
    printMessage("\x1Dunable to start subtask");
  }
  if (outputThread.joinable()) input();

  // The close wakes the output thread from its wait; it returns with 0 and is joined before the
  // process ends, so it never reads from a session that is gone.
  closing.store(true);
  zelclose(hzel);
  if (outputThread.joinable()) outputThread.join();
  printText(terminal.finish());
  return 0;
}
