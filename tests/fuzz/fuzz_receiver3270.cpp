// Fuzzes the 3270 interpreter. Input: one byte for the model (its value modulo 8, so models
// outside 2..5 are tried too and must act as model 2), one control byte (how the rest is cut
// into feeds and where quiet seconds fall, see planSteps), then the bytes a host sends.
//
// Checked as they are emitted: rows of 1 to 80 columns (132 on model 5) of printable ASCII
// with a visible character; the quiet marker only from a quiet second, alone or right after the
// row it completes; replies only of the fixed forms (a negotiation answer that accepts nothing
// but BINARY, TERMINAL-TYPE and END-OF-RECORD, the terminal type of this model, the read reply);
// cursor addresses inside the model's larger screen. After every step the published screen is
// checked: a default or alternate size of the model, its text exactly rows lines of columns
// characters each, the cursor inside it. Then the same steps are run with every piece fed one
// byte at a time: the output and every screen must be identical.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "receiver3270.h"
#include "telnet.h"

namespace zel::fuzz {
namespace {

using namespace telnet;

constexpr uint8_t kQuietMarker = 0x04;
constexpr std::array<uint8_t, 5> kReadReply = {0x60, 0x40, 0x40, IAC, EOR};

class CheckingSink final : public Sink {
 public:
  explicit CheckingSink(int32_t model)
      : model_(model),
        columns_(model == 5 ? 132 : 80),
        cells_(std::max(kDefaultScreen.cells(), alternateScreen(model).cells())) {}

  void putline(std::span<const uint8_t> line) override {
    if (inQuiet_) ++quietLines_;
    lastWasMarker_ = line.size() == 1 && line[0] == kQuietMarker;
    if (lastWasMarker_) {
      require(inQuiet_, "quiet marker outside a quiet second");
      require(quietLines_ <= 2, "quiet marker after more than one row in its quiet second");
    } else {
      require(!inQuiet_ || quietLines_ == 1, "more than one row in a quiet second",
              [&] { return hex(line); });
      require(!line.empty() && line.size() <= static_cast<size_t>(columns_),
              "row line empty or wider than the model's screen",
              [&] { return std::to_string(line.size()); });
      bool visible = false;
      for (uint8_t b : line) {
        require(b >= 0x20 && b <= 0x7E, "row holds a byte that is not printable ASCII",
                [&] { return hex(line); });
        visible = visible || b != ' ';
      }
      require(visible, "row without a visible character delivered");
    }
    record('L', line);
  }

  void sendraw(std::span<const uint8_t> bytes) override {
    // IAC SB TERMINAL-TYPE IS "IBM-3278-<model>" IAC SE, spelt out here independently.
    const std::string spelt =
        std::string("\xFF\xFA\x18\x00IBM-3278-", 13) + static_cast<char>('0' + model_) + "\xFF\xF0";
    const std::vector<uint8_t> terminalType(spelt.begin(), spelt.end());
    const bool negotiation =
        bytes.size() == 3 && bytes[0] == IAC &&
        (bytes[1] == WILL || bytes[1] == WONT || bytes[1] == DO || bytes[1] == DONT);
    if (negotiation) {
      const uint8_t option = bytes[2];
      const bool wanted =
          option == OPT_BINARY || option == OPT_TERMINAL_TYPE || option == OPT_END_OF_RECORD;
      require(wanted || bytes[1] == WONT || bytes[1] == DONT,
              "an option other than BINARY, TERMINAL-TYPE, END-OF-RECORD accepted",
              [&] { return hex(bytes); });
    } else {
      require(std::ranges::equal(bytes, terminalType) || std::ranges::equal(bytes, kReadReply),
              "reply of no fixed form", [&] { return hex(bytes); });
    }
    record('R', bytes);
  }

  void setEcho(bool) override { fail("3270 mode reported an echo change"); }

  void setCursor(uint32_t address) override {
    require(address < static_cast<uint32_t>(cells_), "cursor beyond the model's screens",
            [&] { return std::to_string(address); });
    const auto bytes = std::bit_cast<std::array<uint8_t, 4>>(address);
    record('C', bytes);
  }

  // The published screen: a size of this model, rows of exactly `columns` UTF-8 characters each
  // ended by LF, the cursor inside; its text goes into the log.
  void checkScreen(SharedScreen& screen) {
    std::lock_guard lock(screen.mutex);
    const ScreenSize size = screen.published.size();
    require(size == kDefaultScreen || size == alternateScreen(model_),
            "screen of a size the model does not have");
    const int32_t cursor = screen.published.cursor();
    require(cursor >= 0 && cursor < size.cells(), "cursor outside the screen",
            [&] { return std::to_string(cursor); });
    std::string text(renderedSize(size), '\0');
    text.resize(screen.published.render(text));
    int32_t rows = 0, characters = 0;
    for (unsigned char c : text) {
      if (c == '\n') {
        require(characters == size.columns, "screen row not as wide as the screen",
                [&] { return std::to_string(characters); });
        ++rows;
        characters = 0;
      } else if ((c & 0xC0) != 0x80) {
        ++characters;
      }
    }
    require(rows == size.rows && characters == 0, "screen without its rows",
            [&] { return std::to_string(rows); });
    record('C', std::bit_cast<std::array<uint8_t, 4>>(cursor));
    // A digest keeps the log small; two different screens giving the same one is no concern.
    uint64_t digest = 0xCBF29CE484222325ULL;
    for (unsigned char c : text) digest = (digest ^ c) * 0x100000001B3ULL;
    record('S', std::bit_cast<std::array<uint8_t, 8>>(digest));
  }

  void beginQuiet() {
    inQuiet_ = true;
    quietLines_ = 0;
  }
  void endQuiet() {
    inQuiet_ = false;
    require(quietLines_ == 0 || lastWasMarker_, "a quiet second gave a row without a marker");
  }
  const std::string& log() const { return log_; }

 private:
  void record(char kind, std::span<const uint8_t> bytes) { appendRecord(log_, kind, bytes); }

  const int32_t model_;
  const int32_t columns_;
  const int32_t cells_;
  bool inQuiet_ = false;
  int quietLines_ = 0;
  bool lastWasMarker_ = false;
  std::string log_;  // everything emitted, in order, for comparing two runs
};

// The screen is checked, and logged, at each quiet second and at the end: the places where
// both feeding plans stand at the same byte.
struct Driver {
  CheckingSink& sink;
  SharedScreen& screen;
  std::unique_ptr<Interpreter> receiver;

  void feed(std::span<const uint8_t> bytes) { receiver->feed(bytes); }
  void quiet() {
    sink.beginQuiet();
    receiver->quiet();
    sink.endQuiet();
    sink.checkScreen(screen);
  }
  void finish() {
    receiver->finish();
    sink.checkScreen(screen);
  }
};

std::string run(int32_t model, std::span<const uint8_t> stream, const std::vector<Step>& steps,
                bool bytewise) {
  CheckingSink sink(model >= 2 && model <= 5 ? model : 2);
  SharedScreen screen(model);
  Driver driver{sink, screen, makeReceiver3270(sink, model, screen)};
  runSteps(driver, stream, steps, bytewise);
  return sink.log();
}

}  // namespace
}  // namespace zel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zel::fuzz;
  if (size < 2) return 0;
  const int32_t model = data[0] % 8;
  const std::span<const uint8_t> stream(data + 2, size - 2);
  const auto steps = planSteps(data[1], stream.size());
  requireSameOutput(run(model, stream, steps, false), run(model, stream, steps, true));
  return 0;
}
