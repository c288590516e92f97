// The rows view on its own: the interpreter's reports in, lines out. Each case runs with its
// writes reported as given and again a position at a time: the lines must be the same.
#include "rows3270.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codes3270.h"
#include "internal_bytes.h"
#include "markers.h"
#include "recording_sink.h"

namespace zel {
namespace {

using test::ebc;
using test::RecordingSink;
using Lines = std::vector<std::string>;
using Shown = OrderEvents::Shown;

const std::string QUIET(1, static_cast<char>(marker::kQuiet));

struct Step {
  enum Kind {
    Base,     // characters of the base set written at `address`: `text` in ASCII
    Graphic,  // graphic-set codes written at `address`: `text` as the codes
    Blank,    // as many blank positions as `text` has bytes
    Image,    // `text` (ASCII) put into the screen image at `address`, as an order would
    Leave,    // the row is left
    Data,     // a byte of a record came
    End,      // the record ended
    Quiet,    // a silence
  };
  Kind kind;
  int32_t address = 0;
  std::string text = "";
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  Lines lines;
};

std::vector<Case> cases() {
  using S = Step;
  return {
      {"TheRowGoesOutWhenTheHostLeavesIt", {{S::Base, 5, "AB"}, {S::Leave}}, {"     AB"}},
      {"ASpaceOverAnEarlierCharacterLeavesIt",
       {{S::Base, 0, "AB"}, {S::Base, 0, "X "}, {S::Leave}},
       {"XB"}},
      {"TrailingSpacesWrittenAreKept", {{S::Base, 0, "A  "}, {S::Leave}}, {"A  "}},
      {"BlankPositionsShowAsSpacesAndARowOfThemIsNoLine",
       {{S::Blank, 0, "..."},
        {S::Leave},
        {S::Base, 80, "A"},
        {S::Blank, 81, ".."},
        {S::Base, 83, "B"},
        {S::Leave}},
       {"A  B"}},
      {"GraphicsShowTheirStandIns", {{S::Graphic, 0, "\xC5\xA2\xC5"}, {S::Leave}}, {"+-+"}},
      {"ARowChangedLaterInTheRecordComesAgainAsTheScreenShowsIt",
       {{S::Image, 0, "HELLO WORLD"},
        {S::Base, 0, "HELLO WORLD"},
        {S::Leave},
        {S::Image, 6, "THERE"},
        {S::Base, 6, "THERE"},
        {S::Leave}},
       {"HELLO WORLD", "HELLO THERE"}},
      {"ARowErasedSinceItWentOutComesNoMore",
       {{S::Base, 0, "A"}, {S::Leave}, {S::Base, 0, " "}, {S::Leave}},
       {"A"}},
      {"AfterTheRecordsEndARowIsNewAgain",
       {{S::Base, 0, "AB"}, {S::End}, {S::Base, 0, "X "}, {S::End}},
       {"AB", "X "}},
      {"RowsBeyondTheScreenGoOutButNeverAgainWhole",
       {{S::Base, 4095, "Q"}, {S::Leave}, {S::Base, 4095, "R"}, {S::Leave}},
       {std::string(15, ' ') + "Q", std::string(15, ' ') + "R"}},
      {"QuietDeliversTheRowAndOneMarker",
       {{S::Data}, {S::Base, 0, "A"}, {S::Quiet}, {S::Quiet}},
       {"A", QUIET}},
      {"QuietWithoutRecordBytesGivesNoMarker", {{S::Base, 0, "A"}, {S::Quiet}}, {"A"}},
      {"QuietInsideARowAndTheRestOfItComesWhole",
       {{S::Image, 0, "12"},
        {S::Data},
        {S::Base, 0, "1"},
        {S::Quiet},
        {S::Data},
        {S::Base, 1, "2"},
        {S::End},
        {S::Quiet}},
       {"1", QUIET, "12", QUIET}},
  };
}

Lines run(const Case& c, bool oneAtATime) {
  RecordingSink sink;
  ScreenImage image(kDefaultScreen);
  Rows3270 rows(sink, image, Settings::defaults(true));
  const auto wrote = [&](int32_t address, const std::string& codes, Shown shown) {
    const auto* data = reinterpret_cast<const uint8_t*>(codes.data());
    if (!oneAtATime) return rows.wrote(address, {data, codes.size()}, shown);
    for (size_t i = 0; i < codes.size(); ++i) {
      rows.wrote(address + static_cast<int32_t>(i), {data + i, 1}, shown);
    }
  };
  for (const Step& step : c.steps) {
    switch (step.kind) {
      case Step::Base:
        wrote(step.address, ebc(step.text), Shown::Base);
        break;
      case Step::Graphic:
        wrote(step.address, step.text, Shown::Graphic);
        break;
      case Step::Blank:
        wrote(step.address, step.text, Shown::Blank);
        break;
      case Step::Image:
        for (size_t i = 0; i < step.text.size(); ++i) {
          image.setCharacter(step.address + static_cast<int32_t>(i),
                             asc_ebc[static_cast<uint8_t>(step.text[i])]);
        }
        break;
      case Step::Leave:
        rows.leftRow();
        break;
      case Step::Data:
        rows.dataCame();
        break;
      case Step::End:
        rows.recordEnded();
        break;
      case Step::Quiet:
        rows.quiet();
        break;
    }
  }
  return sink.lines;
}

TEST(Rows3270, StepTableAsGivenAndAPositionAtATime) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c, false), c.lines);
    EXPECT_EQ(run(c, true), c.lines);
  }
}

// With a code page chosen the row comes in UTF-8 with the page's characters; a code whose ASCII
// stand-in is a space but which the page shows makes the row a line too.
TEST(Rows3270, CodePageRowsInUtf8) {
  RecordingSink sink;
  ScreenImage image(kDefaultScreen);
  Settings settings(true);
  ASSERT_EQ(settings.set("codepage", "cp273"), Settings::Result::Applied);
  Rows3270 rows(sink, image, settings);
  const uint8_t umlaut[] = {0x4A};  // 'Ä' on code page 273
  rows.wrote(0, umlaut, Shown::Base);
  rows.leftRow();
  const uint8_t text[] = {0x4A, 0xC1};
  rows.wrote(80, text, Shown::Base);
  rows.leftRow();
  EXPECT_EQ(sink.lines, (Lines{"\xC3\x84",
                               "\xC3\x84"
                               "A"}));
}

// Blank positions hide what an earlier write of the same pass put there, the page's characters
// included, whether the blanks come as a run or one at a time.
TEST(Rows3270, BlankPositionsHideThePagesCharactersToo) {
  for (const bool oneAtATime : {false, true}) {
    SCOPED_TRACE(oneAtATime ? "one at a time" : "as a run");
    RecordingSink sink;
    ScreenImage image(kDefaultScreen);
    Settings settings(true);
    ASSERT_EQ(settings.set("codepage", "cp273"), Settings::Result::Applied);
    Rows3270 rows(sink, image, settings);
    const uint8_t shown[] = {0x4A, 0x4A, 0xC1};  // "ÄÄA" on code page 273
    rows.wrote(0, shown, Shown::Base);
    const uint8_t hidden[] = {0x4A, 0x4A};
    if (oneAtATime) {
      rows.wrote(0, {hidden, 1}, Shown::Blank);
      rows.wrote(1, {hidden + 1, 1}, Shown::Blank);
    } else {
      rows.wrote(0, hidden, Shown::Blank);
    }
    rows.leftRow();
    EXPECT_EQ(sink.lines, (Lines{"  A"}));
  }
}

// The quiet marker once per silence and per turn of the caller's, the cause noted before it.
TEST(Rows3270, MarkerOncePerSilenceAndPerTurn) {
  RecordingSink sink;
  ScreenImage image(kDefaultScreen);
  Rows3270 rows(sink, image, Settings::defaults(true));
  rows.dataCame();
  rows.marker("first");
  rows.dataCame();
  rows.marker("same turn");  // nothing: a marker came in this silence and turn
  sink.turns = 1;
  rows.marker("next turn");
  rows.marker("no data since");  // nothing: no record byte since the last marker
  EXPECT_EQ(sink.lines, (Lines{QUIET, QUIET}));
  EXPECT_EQ(sink.notes, (std::vector<std::string>{"first", "next turn"}));
}

}  // namespace
}  // namespace zel
