// zel in conversation: opens one session, waits for the host's first prompt or screen, then takes
// turns: a line out with zelputs, then zelgets until the quiet marker (or, with --answer, one
// zelanswer). Each turn is timed from the zelputs to the marker.
//
//   bench_turns MODE PORT TURNS [--set NAME=VALUE]... [--send FORMAT] [--expect FORMAT] [--answer]
//
//   MODE      line, or 3270 (a 3278 model 2)
//   --set     a session setting applied with zelset before the first turn; a refused one fails
//             the run, so that a row never measures settings it did not get
//   --send    the line of turn i, with %d standing for i (line mode "echo turn %d", 3270 "turn%d")
//   --expect  text that some line of each answer holds, %d standing for i; a turn without it
//             fails the run
//   --answer  each answer in one zelanswer call instead of a zelgets per line
//
// One turn before the timed ones is not counted (the 3270 keyboard's first wait falls there).
// Prints "turns=N median_us=M p90_us=P min_us=A max_us=B first_us=F".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "net.h"
#include "zel.h"

namespace {

constexpr char kQuietMarker = 0x04;

struct Options {
  bool tn3270 = false;
  int32_t port = 0;
  int turns = 0;
  std::vector<std::pair<std::string, std::string>> settings;
  std::string send;
  std::string expect;
  bool answer = false;
};

// FORMAT with each "%d" replaced by n.
std::string fill(std::string_view format, int n) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format.substr(i, 2) == "%d") {
      out += std::to_string(n);
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

bool parse(int argc, char** argv, Options& options) {
  if (argc < 4) return false;
  const std::string_view mode = argv[1];
  if (mode != "line" && mode != "3270") return false;
  options.tn3270 = mode == "3270";
  options.port = std::atoi(argv[2]);
  options.turns = std::atoi(argv[3]);
  if (options.port <= 0 || options.turns <= 0) return false;
  options.send = options.tn3270 ? "turn%d" : "echo turn %d";
  for (int i = 4; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--answer") {
      options.answer = true;
      continue;
    }
    if (i + 1 == argc) return false;
    const std::string value = argv[++i];
    if (arg == "--set") {
      const size_t equals = value.find('=');
      if (equals == std::string::npos) return false;
      options.settings.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else if (arg == "--send") {
      options.send = value;
    } else if (arg == "--expect") {
      options.expect = value;
    } else {
      return false;
    }
  }
  return true;
}

// Reads lines up to the next quiet marker; false when the session ended first. `seen` tells
// whether some line held `wanted` (always true for an empty `wanted`).
bool untilQuiet(HZEL session, const std::string& wanted, bool& seen) {
  // Room for the longest line the library delivers (256 bytes and an echo mark) and the zero.
  char line[258];
  seen = wanted.empty();
  for (;;) {
    const int32_t length = zelgets(session, line, sizeof line);
    if (length <= 0) return false;
    if (length == 1 && line[0] == kQuietMarker) return true;
    if (!seen && std::string_view(line, length).find(wanted) != std::string_view::npos) {
      seen = true;
    }
  }
}

// The same with zelanswer: the lines up to the marker in one call, or in parts when the answer
// fills the library's queue first.
bool answer(HZEL session, const std::string& wanted, bool& seen) {
  static std::vector<char> buffer(4096);
  seen = wanted.empty();
  for (;;) {
    const int32_t length =
        zelanswer(session, buffer.data(), static_cast<int32_t>(buffer.size()), -1);
    if (length == 0) return false;
    if (length < 0) {
      buffer.resize(static_cast<size_t>(-static_cast<int64_t>(length)));
      continue;
    }
    const std::string_view text(buffer.data(), static_cast<size_t>(length));
    if (!seen && text.find(wanted) != std::string_view::npos) seen = true;
    if (text.ends_with("\x04\n")) return true;
  }
}

// Of a sorted, non-empty list: the median, and the value 90 % of the list do not exceed.
double median(const std::vector<double>& sorted) {
  const size_t middle = sorted.size() / 2;
  return sorted.size() % 2 != 0 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

double p90(const std::vector<double>& sorted) {
  return sorted[std::min(sorted.size() - 1, (sorted.size() * 9 + 9) / 10 - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: bench_turns line|3270 PORT TURNS [--set NAME=VALUE]... [--send FORMAT] "
                 "[--expect FORMAT] [--answer]\n");
    return 2;
  }
  const HZEL session =
      options.tn3270 ? zel3270("127.0.0.1", options.port, 2) : zelopen("127.0.0.1", options.port);
  if (session == 0) {
    std::fprintf(stderr, "open failed: %d\n", zelquery(0, nullptr));
    return 1;
  }
  for (const auto& [name, value] : options.settings) {
    if (zelset(session, name.c_str(), value.c_str()) != 1) {
      std::fprintf(stderr, "setting %s=%s refused\n", name.c_str(), value.c_str());
      zelclose(session);
      return 1;
    }
  }
  const auto untilAnswered = options.answer ? answer : untilQuiet;
  bool seen = false;
  if (!untilAnswered(session, "", seen)) {
    std::fprintf(stderr, "the session ended before the host's first prompt\n");
    zelclose(session);
    return 1;
  }
  std::vector<double> micros;
  double first = 0;
  for (int turn = 0; turn <= options.turns; ++turn) {
    const std::string text = fill(options.send, turn);
    const int64_t start = bench::monotonicNs();
    const int32_t sent = zelputs(session, text.data(), static_cast<int32_t>(text.size()));
    if (sent != static_cast<int32_t>(text.size())) {
      std::fprintf(stderr, "turn %d: zelputs returned %d\n", turn, sent);
      zelclose(session);
      return 1;
    }
    if (!untilAnswered(session, fill(options.expect, turn), seen)) {
      std::fprintf(stderr, "turn %d: the session ended\n", turn);
      zelclose(session);
      return 1;
    }
    const double elapsed = (bench::monotonicNs() - start) / 1e3;
    if (!seen) {
      std::fprintf(stderr, "turn %d: no line of the answer holds '%s'\n", turn,
                   fill(options.expect, turn).c_str());
      zelclose(session);
      return 1;
    }
    if (turn == 0) {
      first = elapsed;
    } else {
      micros.push_back(elapsed);
    }
  }
  zelclose(session);
  std::sort(micros.begin(), micros.end());
  std::printf("turns=%zu median_us=%.1f p90_us=%.1f min_us=%.1f max_us=%.1f first_us=%.1f\n",
              micros.size(), median(micros), p90(micros), micros.front(), micros.back(), first);
  return 0;
}
