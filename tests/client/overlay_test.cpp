// The full-screen console's copy of a 3270 screen: the keys edit it as a 3270's keys edit the
// terminal's buffer, and edits() says what to type into the library's screen before a key: each
// field changed, from its first position, with the operator's text and NUL bytes to its end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "overlay3270.h"

namespace tzel {
namespace {

// One row of 20 columns and a second of blanks: a protected label "ID" at 0 (attribute 0x20),
// an input field at 3 (attribute 0x00, data 4 to 9, the host's "OLD" at 4 to 6), an autoskip
// attribute at 10 (0x30), a non-display input field at 12 (0x0C, data 13 to 19) and one more
// input field at 20 (data 21 to 39) that runs to the screen's end.
constexpr int kColumns = 20;
const std::string kText =
    std::string(" ID OLD") + std::string(13, ' ') + "\n" + std::string(20, ' ') + "\n";
const std::string kFields = "1 1 20;1 4 00;1 11 30;1 13 0c;2 1 00";

Overlay3270 screen(int cursor) {
  Overlay3270 overlay;
  overlay.load(kText, 2, kColumns, kFields, cursor);
  return overlay;
}

std::string typed(std::initializer_list<std::string> edits) {
  std::string all;
  for (const auto& e : edits) all += e + "|";
  return all;
}

std::string editsOf(const Overlay3270& overlay) {
  std::string all;
  for (const auto& e : overlay.edits()) {
    std::string text = e.text;
    for (char& c : text) {
      if (c == '\0') c = '0';  // NUL shown as '0' to read the expectations
    }
    all += std::to_string(e.row) + "," + std::to_string(e.column) + ":" + text + "|";
  }
  return all;
}

struct Case {
  const char* name;
  int cursor;
  std::function<void(Overlay3270&)> keys;
  int cursorAfter;
  std::string edits;  // what edits() gives, NULs as '0'
};

TEST(Overlay3270, KeysEditTheFieldsAndEditsSayWhatToType) {
  const auto typeText = [](Overlay3270& o, const std::string& text) {
    for (char c : text) o.type(std::string(1, c), false);
  };
  const Case cases[] = {
      {"NothingTypedNothingToSend", 4, [](Overlay3270&) {}, 4, ""},
      {"TypedOverTheHostsTextTheRestErased", 4, [&](Overlay3270& o) { typeText(o, "ab"); }, 6,
       typed({"1,5:abD000"})},
      {"EraseEofLeavesNulls", 5, [](Overlay3270& o) { o.eraseEof(); }, 5, typed({"1,5:O00000"})},
      {"DeleteMovesTheRestLeft", 4, [](Overlay3270& o) { o.deleteCharacter(); }, 4,
       typed({"1,5:LD0000"})},
      {"BackSpaceDeletesBefore", 6, [](Overlay3270& o) { o.backSpace(); }, 5,
       typed({"1,5:OD0000"})},
      {"BackSpaceAtTheFieldsStartRefused", 4, [](Overlay3270& o) { EXPECT_FALSE(o.backSpace()); },
       4, ""},
      {"NullsBeforeTypedTextAreBlanks", 8,
       [&](Overlay3270& o) {
         o.eraseEof();
         o.left();
         o.left();
         typeText(o, "x");
       },
       7, typed({"1,5:OLx000"})},
      {"InsertPushesTheFieldRight", 4, [](Overlay3270& o) { EXPECT_TRUE(o.type("z", true)); }, 5,
       typed({"1,5:zOLD00"})},
      // Past the field's end the autoskip attribute sends the cursor on to the next input field.
      {"FullFieldSkipsToTheNextInputField", 4, [&](Overlay3270& o) { typeText(o, "abcdef"); }, 13,
       typed({"1,5:abcdef"})},
      {"TypingIntoAProtectedFieldRefused", 1,
       [](Overlay3270& o) { EXPECT_FALSE(o.type("q", false)); }, 1, ""},
      {"TwoFieldsTheHiddenOneToo", 4,
       [&](Overlay3270& o) {
         typeText(o, "me");
         o.tab();
         typeText(o, "pw");
       },
       15, typed({"1,5:meD000", "1,14:pw00000"})},
      {"TabWrapsToTheFirstInputField", 21, [](Overlay3270& o) { o.tab(); }, 4, ""},
      {"BackTabToThisFieldsStart", 16, [](Overlay3270& o) { o.backTab(); }, 13, ""},
      {"BackTabFromAFieldsStartToTheOneBefore", 13, [](Overlay3270& o) { o.backTab(); }, 4, ""},
      {"BackTabWrapsToTheLastField", 4, [](Overlay3270& o) { o.backTab(); }, 21, ""},
      {"HomeIsTheFirstInputField", 30, [](Overlay3270& o) { o.home(); }, 4, ""},
      {"FieldEndAfterTheLastCharacter", 4, [](Overlay3270& o) { o.fieldEnd(); }, 7, ""},
      {"CursorKeysWrapRoundTheScreen", 0,
       [](Overlay3270& o) {
         o.left();
         o.up();
       },
       19, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Overlay3270 overlay = screen(c.cursor);
    c.keys(overlay);
    EXPECT_EQ(overlay.cursor(), c.cursorAfter);
    EXPECT_EQ(editsOf(overlay), c.edits);
    EXPECT_EQ(overlay.edited(), !c.edits.empty());
  }
}

TEST(Overlay3270, NonDisplayFieldsNeverShowWhatIsTyped) {
  Overlay3270 overlay = screen(13);
  EXPECT_TRUE(overlay.type("s", false));
  EXPECT_EQ(overlay.shown(13), " ");
  EXPECT_EQ(editsOf(overlay), typed({"1,14:s000000"}));
  EXPECT_EQ(overlay.shown(4), "O");
  EXPECT_EQ(overlay.shown(3), " ") << "an attribute shows as a blank";
  EXPECT_TRUE(overlay.isInput(4));
  EXPECT_FALSE(overlay.isInput(1));
  EXPECT_FALSE(overlay.isInput(3));
}

// Without fields every position takes typing, and only the positions changed are typed back.
TEST(Overlay3270, UnformattedScreenSendsTheRunChanged) {
  Overlay3270 overlay;
  overlay.load("abcdef\n", 1, 6, "", 2);
  EXPECT_FALSE(overlay.formatted());
  EXPECT_TRUE(overlay.type("X", false));
  EXPECT_TRUE(overlay.type("Y", false));
  EXPECT_EQ(editsOf(overlay), typed({"1,3:XY"}));
  overlay.tab();
  EXPECT_EQ(overlay.cursor(), 0);
}

// A UTF-8 character is one cell: the row's columns stay in place.
TEST(Overlay3270, CharactersBeyondAsciiTakeOneCellEach) {
  Overlay3270 overlay;
  overlay.load("\xC3\xA9t\xC3\xA9\n", 1, 3, "", 0);
  EXPECT_EQ(overlay.shown(0), "\xC3\xA9");
  EXPECT_EQ(overlay.shown(1), "t");
  EXPECT_EQ(overlay.shown(2), "\xC3\xA9");
}

}  // namespace
}  // namespace tzel
