// The data-stream interpreter on its own: records in, the screen image and the events it reports
// out. Each case is fed whole, byte by byte and split at every offset; the characters written are
// logged a position at a time and joined, so that any split must log the same.
#include "orders3270.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "codes3270.h"
#include "feedings.h"
#include "internal_bytes.h"
#include "recording_sink.h"

namespace zel {
namespace {

using test::address;
using test::bytes;
using test::bytesOf;
using test::ebc;
using test::Pieces;
using test::sba;

const std::string W = "\xF1", EW = "\xF5", EWA = "\x7E", WCC = "\xC3", WSF = "\xF3";
const std::string SF = "\x1D", SFE = "\x29", MF = "\x2C", SA = "\x28", IC = "\x13", RA = "\x3C",
                  GE = "\x08", PT = "\x05";

// The events as text, separated by spaces: "w85:AB" characters of the base set written from 85
// on (as their ASCII stand-ins), "g0:+" graphics, "b7:.." blank positions, "L" the row left,
// "C100" the cursor placed, "K" the keyboard restored, "Rb", "Rm", "Ra" Read Buffer, Read
// Modified and Read Modified All, "Q" a query. Writes that continue the one before are joined.
struct EventLog final : OrderEvents {
  std::string log;
  bool writing = false;  // the last event was a write...
  Shown lastShown = Shown::Base;
  int32_t nextAddress = 0;  // ...ending before this address

  void add(const std::string& event) {
    if (!log.empty()) log += ' ';
    log += event;
    writing = false;
  }
  void wrote(int32_t address, std::span<const uint8_t> codes, Shown shown) override {
    std::string text;
    for (uint8_t code : codes) {
      text += shown == Shown::Base      ? static_cast<char>(ebc_asc[code])
              : shown == Shown::Graphic ? static_cast<char>(ge_asc[code])
                                        : '.';
    }
    if (writing && shown == lastShown && address == nextAddress) {
      log += text;
    } else {
      const char kind = shown == Shown::Base ? 'w' : shown == Shown::Graphic ? 'g' : 'b';
      add(kind + std::to_string(address) + ":" + text);
    }
    writing = true;
    lastShown = shown;
    nextAddress = address + static_cast<int32_t>(codes.size());
  }
  void leftRow() override { add("L"); }
  void cursorPlaced(int32_t address) override { add("C" + std::to_string(address)); }
  void keyboardRestored() override { add("K"); }
  void readAsked(Read read) override {
    add(read == Read::Buffer ? "Rb" : read == Read::Modified ? "Rm" : "Ra");
  }
  void queryAsked() override { add("Q"); }
};

std::string repeated(size_t n, char c) {
  return std::string(n, c);
}

struct Case {
  const char* name;
  int model;
  std::vector<std::string> records;  // each one started as a record of the 3270 data stream...
  std::string events;
  std::optional<Orders3270::Text> text = {};  // ...or as text, and ended as text
  std::string firstRow = "";                  // the image's first row, when given
  bool unknownCommand = false;                // of the last record
};

std::vector<Case> cases() {
  return {
      {"CharactersGoWhereSetBufferAddressSays", 2, {W + WCC + sba(85) + ebc("AB")}, "K L w85:AB"},
      {"TheLastColumnEndsTheRow", 2, {W + WCC + sba(78) + ebc("ABC")}, "K w78:AB L w80:C"},
      {"AnAddressBeyondTheScreenWrapsAtItsRowsEnd",
       2,
       {W + WCC + sba(4095) + ebc(repeated(65, 'Q')) + IC},
       "K L w4095:" + repeated(65, 'Q') + " L C0"},
      {"AlternateScreenRowsAre132Wide",
       5,
       {EWA + WCC + ebc(repeated(133, 'X'))},
       "L C0 K w0:" + repeated(132, 'X') + " L w132:X"},
      {"FieldAttributesAndNonDisplayTextAreBlank",
       2,
       {W + WCC + SF + "\x4C" + ebc("PW") + SF + "\x60" + ebc("X")},
       "K b0:.... w4:X",
       {},
       "    X"},
      {"StartFieldExtendedTakesAPosition",
       2,
       {W + WCC + ebc("A") + SFE + "\x02\xC0\x60\x41\xF2" + ebc("X")},
       "K w0:A b1:. w2:X"},
      {"ModifyFieldWithoutAnAttributeKeepsTheAddress",
       2,
       {W + WCC + sba(0) + ebc("AB") + sba(1) + MF + "\x01\xC0\x60" + ebc("X")},
       "K w0:AB w1:X",
       {},
       "AX"},
      {"GraphicEscapeAndTheGraphicCharacterSet",
       2,
       {W + WCC + GE + "\xC5" + SA + "\x43\xF1" + "\xC5" + SA + bytes({0x00, 0x00}) + "\xC5"},
       "K g0:++ w2:E"},
      {"RepeatToAddressCrossesARow",
       2,
       {W + WCC + sba(78) + RA + address(82) + ebc("-")},
       "K w78:-- L w80:--"},
      {"RepeatToAddressOutsideTheScreenOnlyMoves",
       2,
       {W + WCC + RA + address(4000) + ebc("X") + ebc("Y")},
       "K L w4000:Y"},
      {"ProgramTabAfterACharacterClearsTheRestOfTheField",
       2,
       {EW + WCC + SF + "\x40" + ebc("ABCDEF") + SF + "\x60" + ebc("P") + SF + "\x40" + ebc("GH"),
        W + WCC + sba(1) + ebc("X") + PT + ebc("Y")},
       "L C0 K b0:. w1:ABCDEF b7:. w8:P b9:. w10:GH K w1:X w10:Y",
       {},
       " X      P YH"},
      {"ReadCommandsAskAndTheRestOfTheirRecordIsSkipped",
       2,
       {"\xF2" + ebc("XY"), "\xF6" + ebc("XY"), "\x6E", "\x02"},
       "Rb Rm Ra Rb"},
      {"EraseAllUnprotectedPlacesTheCursorAndRestoresTheKeyboard",
       2,
       {EW + WCC + SF + "\x60" + sba(100) + SF + "\x40", "\x6F" + ebc("JUNK")},
       "L C0 K b0:. L b100:. C101 K"},
      {"QueriesOfTheTerminalsPartitionOnly",
       2,
       {WSF + bytes({0x00, 0x05, 0x01, 0xFF, 0x02}), WSF + bytes({0x00, 0x05, 0x01, 0x00, 0x02}),
        "\x11" + bytes({0x00, 0x07, 0x01, 0xFF, 0x03, 0x00, 0x81, 0x00, 0x04, 0x01, 0x00, 0x02})},
       "Q Q"},
      {"ARecordWithoutACommandIsData",
       2,
       {ebc("A") + IC + EW + WCC + ebc("B")},
       "w0:A C1 w1:5CB",
       {},
       "A5CB",
       true},
      {"SscpTextFromTheCursorWithNewLines",
       2,
       {ebc("AB") + "\x15" + ebc("C") + "\x05"},
       "w0:AB L w80:C C81",
       Orders3270::Text::Sscp},
      {"NvtTextWithCarriageReturnAndLineFeed",
       2,
       {"ab\r\ncd\x07"},
       "w0:ab L w80:cd C82",
       Orders3270::Text::Nvt},
  };
}

struct Outcome {
  std::string events;
  std::string firstRow;
  bool unknownCommand = false;
};

Outcome run(const Case& c, const Pieces& pieces) {
  ScreenImage image(alternateScreen(c.model));
  EventLog log;
  Orders3270 orders(image, log);
  Outcome outcome;
  for (const auto& record : pieces) {
    if (c.text) {
      orders.startText(*c.text);
    } else {
      orders.startRecord();
    }
    for (const auto& piece : record) orders.feed(bytesOf(piece));
    if (c.text) orders.endText();
  }
  outcome.events = log.log;
  outcome.unknownCommand = orders.unknownCommand();
  std::string screen(renderedSize(image.size()), '\0');
  screen.resize(image.render(screen));
  outcome.firstRow = screen.substr(0, static_cast<size_t>(image.size().columns));
  return outcome;
}

TEST(Orders3270, ByteTableWholeBytewiseAndSplit) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    test::everyFeeding(c.records, [&](const Pieces& pieces) {
      const Outcome outcome = run(c, pieces);
      EXPECT_EQ(outcome.events, c.events);
      EXPECT_EQ(outcome.unknownCommand, c.unknownCommand);
      if (!c.firstRow.empty()) {
        EXPECT_EQ(outcome.firstRow.substr(0, c.firstRow.size()), c.firstRow);
      }
    });
  }
}

// A run of characters goes to the image and the events at once when it carries no character
// attributes and covers no field attribute; otherwise a character at a time. Both ways must
// write the same characters: here the same text once plain, once over a field attribute (which
// it ends) and once after a Set Attribute of the default character set.
TEST(Orders3270, RunsAndSingleCharactersWriteAlike) {
  const std::string text = ebc("RUN OF TEXT");
  const std::string plain = W + WCC + sba(10) + text;
  const std::string overField = W + WCC + sba(12) + SF + "\x40" + sba(10) + text;
  const std::string attributed = W + WCC + sba(10) + SA + "\x42\xF2" + text;
  for (const std::string& record : {plain, overField, attributed}) {
    SCOPED_TRACE(testing::PrintToString(record));
    ScreenImage image(kDefaultScreen);
    EventLog log;
    Orders3270 orders(image, log);
    orders.startRecord();
    orders.feed(bytesOf(record));
    EXPECT_NE(log.log.find("w10:RUN OF TEXT"), std::string::npos) << log.log;
    std::string screen(renderedSize(image.size()), '\0');
    screen.resize(image.render(screen));
    EXPECT_EQ(screen.substr(0, 25), repeated(10, ' ') + "RUN OF TEXT    ");
    EXPECT_FALSE(image.isFieldAttribute(12));
  }
}

// The operator's CLEAR: what the interpreter kept of the old screen (the address, a non-display
// field there) is gone, and data without a command lands at position 0.
TEST(Orders3270, ClearedSendsTheNextCharacterToPositionZero) {
  ScreenImage image(kDefaultScreen);
  EventLog log;
  Orders3270 orders(image, log);
  orders.startRecord();
  orders.feed(bytesOf(EW + WCC + sba(500) + SF + "\x4C" + ebc("AB")));
  image.erase(false);
  orders.cleared();
  orders.startRecord();
  orders.feed(bytesOf(ebc("XY")));
  EXPECT_EQ(log.log, "L C0 K L b500:... L w0:XY");
}

}  // namespace
}  // namespace zel
