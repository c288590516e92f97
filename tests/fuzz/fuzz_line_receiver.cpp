// Fuzzes the line-mode interpreter. Input: one control byte (how the rest is cut into feeds and
// where quiet seconds fall, see planSteps), then the bytes a host sends.
//
// Every line, reply and echo change is checked as it is emitted: lines of at most 256 bytes of
// 7-bit text without CR or LF; marker bytes only where the library puts them (the quiet marker
// alone in a quiet second, the event mark in front of a command of the table, never in host
// text); echo changes that alternate, starting with on, each answered at once by IAC DO ECHO or
// IAC DONT ECHO, and no other reply for ECHO; every other reply IAC DONT <other option> or
// IAC WONT <option>, one per write. Then the same steps are run again with every piece fed one
// byte at a time: the output must be identical, since any split of a stream has to give the same
// result.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "line_receiver.h"
#include "markers.h"
#include "telnet.h"

namespace zel::fuzz {
namespace {

using namespace telnet;

// The commands an event line may name, as zel.h lists them.
constexpr std::array<std::string_view, 10> kCommandNames = {"GA",  "AYT", "AO",    "IP",   "BREAK",
                                                            "NOP", "EOR", "ABORT", "SUSP", "EOF"};

class CheckingSink final : public Sink {
 public:
  void putline(std::span<const uint8_t> line) override {
    require(!echoAnswerOwed_, "an echo change was reported but not acknowledged");
    require(line.size() <= LineReceiver::kMaxLine, "line longer than 256 bytes",
            [&] { return hex(line); });
    const bool quietMarker = line.size() == 1 && line[0] == marker::kQuiet;
    require(!quietMarker || inQuiet_, "quiet marker outside a quiet second",
            [&] { return hex(line); });
    const bool event = !line.empty() && line[0] == marker::kEvent;
    if (event) {
      const std::string_view name(reinterpret_cast<const char*>(line.data()) + 1, line.size() - 1);
      require(std::find(kCommandNames.begin(), kCommandNames.end(), name) != kCommandNames.end(),
              "event line names no command of the table", [&] { return hex(line); });
    }
    for (size_t i = quietMarker || event ? 1 : 0; i < line.size(); ++i) {
      const uint8_t b = line[i];
      require(b < 0x80, "line holds a byte of 0x80 or above", [&] { return hex(line); });
      require(b != '\r' && b != '\n', "line holds CR or LF", [&] { return hex(line); });
      require(b < 0x04 || b > 0x06, "host text carries a marker byte", [&] { return hex(line); });
    }
    record('L', line);
  }

  void sendraw(std::span<const uint8_t> bytes) override {
    require(bytes.size() == 3 && bytes[0] == IAC, "reply is not one IAC verb option",
            [&] { return hex(bytes); });
    const uint8_t verb = bytes[1], option = bytes[2];
    if (option == OPT_ECHO && (verb == DO || verb == DONT)) {
      require(echoAnswerOwed_, "DO or DONT ECHO without an echo change reported first",
              [&] { return hex(bytes); });
      require((verb == DO) == echo_, "ECHO acknowledged the wrong way", [&] { return hex(bytes); });
      echoAnswerOwed_ = false;
    } else {
      require(!echoAnswerOwed_, "an echo change was reported but not acknowledged");
      require(verb == WONT || (verb == DONT && option != OPT_ECHO),
              "reply is neither WONT nor DONT for a declined offer", [&] { return hex(bytes); });
    }
    record('R', bytes);
  }

  void setEcho(bool hostEchoes) override {
    require(!echoAnswerOwed_, "an echo change was reported but not acknowledged");
    require(hostEchoes != echo_, "echo reported for the state already in force");
    echo_ = hostEchoes;
    echoAnswerOwed_ = true;
    const uint8_t value = hostEchoes ? 1 : 0;
    record('E', std::span(&value, 1));
  }

  void setCursor(uint32_t) override { fail("line mode reported a 3270 cursor"); }

  void beginQuiet() { inQuiet_ = true; }
  void endQuiet() { inQuiet_ = false; }
  void end() const {
    require(!echoAnswerOwed_, "an echo change was reported but not acknowledged");
  }
  const std::string& log() const { return log_; }

 private:
  void record(char kind, std::span<const uint8_t> bytes) { appendRecord(log_, kind, bytes); }

  bool inQuiet_ = false;
  bool echo_ = false;
  bool echoAnswerOwed_ = false;
  std::string log_;  // everything emitted, in order, for comparing two runs
};

// The receive loop's view of one interpreter, telling the sink when a quiet second runs.
struct Driver {
  CheckingSink& sink;
  LineReceiver receiver{sink};

  void feed(std::span<const uint8_t> bytes) { receiver.feed(bytes); }
  void quiet() {
    sink.beginQuiet();
    receiver.quiet();
    sink.endQuiet();
  }
  void finish() {
    receiver.finish();
    sink.end();
  }
};

std::string run(std::span<const uint8_t> stream, const std::vector<Step>& steps, bool bytewise) {
  CheckingSink sink;
  Driver driver{sink};
  runSteps(driver, stream, steps, bytewise);
  return sink.log();
}

}  // namespace
}  // namespace zel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zel::fuzz;
  if (size == 0) return 0;
  const std::span<const uint8_t> stream(data + 1, size - 1);
  const auto steps = planSteps(data[0], stream.size());
  requireSameOutput(run(stream, steps, false), run(stream, steps, true));
  return 0;
}
