// Fuzzes the 3270 interpreter. Input: one byte for the model (its value modulo 8, so models
// outside 2..5 are tried too and must act as model 2; bit 3 names the LU "FUZZLU", bit 4 turns
// the tn3270e setting off), one control byte (how the rest is cut into feeds and where quiet
// seconds fall, see planSteps), then the bytes a host sends.
//
// Checked as they are emitted: rows of 1 to 132 columns of printable ASCII with a visible
// character; the quiet marker only from a quiet second, alone or right after the row it
// completes; replies only of known forms (a negotiation answer that accepts nothing but BINARY,
// TERMINAL-TYPE, END-OF-RECORD and, with the setting on, TN3270E; the terminal type of this
// model with the LU; a TN3270E subnegotiation; a read or query reply as one record with 0xFF
// doubled, after a TN3270E header perhaps; a TN3270E response); cursor addresses inside the
// model's screen memory. After every step the published screen is checked: a size the memory
// holds (a BIND may set any), its text exactly rows lines of columns characters each, the cursor
// inside it. Then the same steps are run with every piece fed one byte at a time: the output and
// every screen must be identical.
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

class CheckingSink final : public Sink {
 public:
  CheckingSink(int32_t model, bool lu, bool tn3270e)
      : model_(model),
        lu_(lu),
        tn3270e_(tn3270e),
        cells_((std::max(kDefaultScreen.cells(), alternateScreen(model).cells()) + 7) / 8 * 8) {}

  void putline(std::span<const uint8_t> line) override {
    if (inQuiet_) ++quietLines_;
    lastWasMarker_ = line.size() == 1 && line[0] == kQuietMarker;
    if (lastWasMarker_) {
      require(inQuiet_, "quiet marker outside a quiet second");
      require(quietLines_ <= 2, "quiet marker after more than one row in its quiet second");
    } else {
      require(!inQuiet_ || quietLines_ == 1, "more than one row in a quiet second",
              [&] { return hex(line); });
      require(!line.empty() && line.size() <= 132,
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
    // IAC SB TERMINAL-TYPE IS "IBM-3278-<model>[@FUZZLU]" IAC SE, spelt out here independently.
    const std::string spelt = std::string("\xFF\xFA\x18\x00IBM-3278-", 13) +
                              static_cast<char>('0' + model_) + (lu_ ? "@FUZZLU" : "") + "\xFF\xF0";
    const std::vector<uint8_t> terminalType(spelt.begin(), spelt.end());
    const bool negotiation =
        bytes.size() == 3 && bytes[0] == IAC &&
        (bytes[1] == WILL || bytes[1] == WONT || bytes[1] == DO || bytes[1] == DONT);
    if (negotiation) {
      const uint8_t option = bytes[2];
      const bool wanted = option == OPT_BINARY || option == OPT_TERMINAL_TYPE ||
                          option == OPT_END_OF_RECORD || (tn3270e_ && option == kTn3270e);
      require(wanted || bytes[1] == WONT || bytes[1] == DONT,
              "an option other than BINARY, TERMINAL-TYPE, END-OF-RECORD, TN3270E accepted",
              [&] { return hex(bytes); });
    } else if (bytes.size() >= 5 && bytes[0] == IAC && bytes[1] == SB && bytes[2] == kTn3270e) {
      require(tn3270e_, "TN3270E subnegotiation with the setting off");
      require(bytes[bytes.size() - 2] == IAC && bytes.back() == SE,
              "TN3270E subnegotiation not ended", [&] { return hex(bytes); });
    } else if (!std::ranges::equal(bytes, terminalType)) {
      // A read reply (no key was pressed: 0x60) or the query reply (0x88), perhaps after a
      // 3270-DATA header, or a TN3270E response: one record, ended by IAC EOR, with every other
      // 0xFF doubled.
      size_t start = 0;
      if (bytes.size() >= 7 && (bytes[0] == 0x00 || bytes[0] == 0x02) && bytes[1] == 0) {
        // The sequence number's bytes, each perhaps doubled.
        const size_t second = bytes[3] == IAC ? 5 : 4;
        start = second + (bytes[second] == IAC ? 2 : 1);
      }
      const bool response = bytes[0] == 0x02 && start + 3 == bytes.size();
      require(bytes.size() >= start + 3 &&
                  (response || bytes[start] == 0x60 || bytes[start] == 0x88) &&
                  bytes[bytes.size() - 2] == IAC && bytes.back() == EOR,
              "reply of no known form", [&] { return hex(bytes); });
      for (size_t i = 0; i + 2 < bytes.size(); ++i) {
        if (bytes[i] != IAC) continue;
        require(i + 3 < bytes.size() && bytes[i + 1] == IAC, "raw 0xFF in a reply",
                [&] { return hex(bytes); });
        ++i;
      }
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
    require(size.cells() <= cells_ && size.rows <= 43 && size.columns <= 132,
            "screen of a size the model's memory does not hold");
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

  static constexpr uint8_t kTn3270e = 40;
  const int32_t model_;
  const bool lu_;
  const bool tn3270e_;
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

std::string run(uint8_t setup, std::span<const uint8_t> stream, const std::vector<Step>& steps,
                bool bytewise) {
  const int32_t model = setup % 8;
  const bool lu = (setup & 0x08) != 0;
  const bool tn3270e = (setup & 0x10) == 0;
  CheckingSink sink(model >= 2 && model <= 5 ? model : 2, lu, tn3270e);
  SharedScreen screen(model);
  Settings settings(true);
  settings.set("tn3270e", tn3270e ? "on" : "off", Settings::When::Opening);
  Driver driver{sink, screen, makeReceiver3270(sink, model, screen, settings, lu ? "FUZZLU" : "")};
  runSteps(driver, stream, steps, bytewise);
  return sink.log();
}

}  // namespace
}  // namespace zel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zel::fuzz;
  if (size < 2) return 0;
  const std::span<const uint8_t> stream(data + 2, size - 2);
  const auto steps = planSteps(data[1], stream.size());
  requireSameOutput(run(data[0], stream, steps, false), run(data[0], stream, steps, true));
  return 0;
}
