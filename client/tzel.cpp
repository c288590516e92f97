// tzel: a console client on the zel C interface. It opens one session from its command line,
// prints every line the session delivers on standard output and sends every line typed on
// standard input. Status messages begin with the byte 0x1D so that a script reading tzel's
// output can tell them from the host's lines.
#include <zel.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The longest line the library delivers is a 256-byte line with an echo mark in front; one more
// byte holds the terminator, so no line of the library is ever refused for its length.
constexpr int32_t kLongestLine = 257;
constexpr int32_t kOutputBufferSize = kLongestLine + 1;

HZEL hzel = 0;  // written by main before the output thread starts, read-only afterwards

// Set by main before it closes the session. The output thread, woken by the close, then knows
// that the user ended the session and keeps quiet about it.
std::atomic<bool> closing{false};
// Set by the output thread once the session has ended, so that the ENTER the user is asked for
// ends the program even when the host's side of the connection no longer takes a line end.
std::atomic<bool> ended{false};

// Writes bytes and a line end as one unit: both threads print. Unless told otherwise the line is
// flushed at once, since whoever reads tzel's output through a pipe must see each line as soon
// as it arrives.
void printLine(std::string_view text, bool flush = true) {
  flockfile(stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::putc('\n', stdout);
  if (flush) std::fflush(stdout);
  funlockfile(stdout);
}

// Reads the leading digits of an argument as a number, the way atoi does, but with the value
// held within int range instead of overflowing.
long leadingNumber(const char* text, int base) {
  long value = std::strtol(text, nullptr, base);
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return value;
}

// Sends each line typed on standard input until end of input or an empty line. Lines are read
// whole, however long, and go to the library as one line.
void input() {
  printLine("\x1Dstdin ready");
  std::string buf;
  while (std::getline(std::cin, buf)) {
    // A line typed on a terminal never holds a CR; one at the end came from a file with CR LF
    // line ends and belongs to the line end, which the library adds itself.
    if (!buf.empty() && buf.back() == '\r') buf.pop_back();
    if (buf.empty() && ended.load()) return;
    const auto bufsize = static_cast<int32_t>(std::min<size_t>(buf.size(), INT32_MAX));
    const int32_t count = zelputs(hzel, buf.data(), bufsize);
    if (count == 0) return;
    if (count != bufsize) printLine("\x1Dzelputs error");
  }
}

// Prints each line the session delivers until the session ends, marker bytes as they are.
void output() {
  printLine("\x1Dstdout ready");
  std::vector<char> buf(kOutputBufferSize);
  for (;;) {
    int32_t count = zelgets(hzel, buf.data(), static_cast<int32_t>(buf.size()));
    if (count == 0) return;
    if (count < 0) {
      // Cannot happen with a buffer for the longest line; should it ever, the line is taken with
      // a buffer of its size so that the loop goes on with the next one.
      printLine("\x1Dzelgets error");
      buf.resize(static_cast<size_t>(-static_cast<int64_t>(count)) + 1);
      count = zelgets(hzel, buf.data(), static_cast<int32_t>(buf.size()));
      if (count == 0) return;
      if (count < 0) continue;
    }
    // While more lines are already queued they follow at once, so the flush can wait for the
    // last of them: a burst goes out in large writes, and nothing waits in the buffer when the
    // host pauses.
    printLine({buf.data(), static_cast<size_t>(count)}, zelpeek(hzel, 0) == 0);
  }
}

// Takes "--trace FILE" out of the arguments, wherever it stands, and hands FILE to the library
// through its environment variable, so that the session's trace goes there. The rest of the
// command line is then read as if the option had never been there. False when FILE is missing.
bool takeTraceOption(int& argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--trace") continue;
    if (i + 1 >= argc) return false;
    setenv("ZEL_TRACE", argv[i + 1], 1);
    std::copy(argv + i + 2, argv + argc + 1, argv + i);  // argv[argc], the null, moves along
    argc -= 2;
    return true;
  }
  return true;
}

void task() {
  output();
  if (closing.load()) return;
  ended.store(true);
  printLine("\x1Dpress ENTER to finish");
}

}  // namespace

int main(int argc, char** argv) {
  // Standard input is read through std::cin alone and output goes through C stdio alone, so the
  // two need not keep step; unsynchronised, std::cin reads in large blocks.
  std::ios::sync_with_stdio(false);
  constexpr std::string_view syntax =
      "syntax:   TZEL  [ --trace file ]  hostname  [ port | - ]  [ 3270-model ]";
  if (!takeTraceOption(argc, argv)) {
    printLine(syntax);
    return 1;
  }
  // No host name starts with "-", so these two can never shadow a host.
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    printLine(syntax);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    printLine("tzel " ZEL_VERSION);
    return 0;
  }
  if (argc < 2 || argc > 4) {
    printLine(syntax);
    return 1;
  }
  const char* host = argv[1];
  int32_t port = 0;
  if (argc > 2 && std::string_view(argv[2]) != "-") {
    port = static_cast<int32_t>(leadingNumber(argv[2], 10));
    if (port == 0) printLine("\x1Dport parameter '" + std::string(argv[2]) + "' ignored ");
  }
  int32_t model = 0;
  if (argc > 3) {
    model = static_cast<int32_t>(leadingNumber(argv[3], 0));
    if (model < 2 || model > 5) {
      printLine("\x1Dmodel parameter '" + std::string(argv[3]) + "' ignored ");
      model = 0;
    }
  }

  hzel = model != 0 ? zel3270(host, port, model) : zelopen(host, port);
  if (hzel == 0) {
    printLine("\x1Dzelopen failed");
    return 0;
  }

  std::thread outputThread;
  try {
    outputThread = std::thread(task);
  } catch (const std::system_error&) {
    printLine("\x1Dunable to start subtask");
  }
  if (outputThread.joinable()) input();

  // The close wakes the output thread from its wait; it returns with 0 and is joined before the
  // process ends, so it never reads from a session that is gone.
  closing.store(true);
  zelclose(hzel);
  if (outputThread.joinable()) outputThread.join();
  return 0;
}
