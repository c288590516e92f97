// Typed text as 3270 keystrokes: ASCII through the table hosts already get, the accented
// letters and signs of code page 037 as their codes, and refusal of everything else.
#include "text3270.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zel {
namespace {

std::optional<std::string> encode(const std::string& text, const CodePage* page = nullptr) {
  std::vector<uint8_t> out(text.size() + 1, 0xEE);
  const int32_t n = encodeText(reinterpret_cast<const uint8_t*>(text.data()),
                               static_cast<int32_t>(text.size()), out.data(), page);
  if (n < 0) return std::nullopt;
  EXPECT_LE(static_cast<size_t>(n), text.size());
  EXPECT_EQ(out[text.size()], 0xEE) << "wrote past the room it was given";
  return std::string(out.begin(), out.begin() + n);
}

TEST(Text3270, Encodes) {
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> ebcdic;
  } cases[] = {
      {"AsciiAsToday", "aZ0 ", "\x81\xE9\xF0\x40"},
      {"BracketsAndCaretOfCodePage1047", "[]^", "\xAD\xBD\x5F"},
      {"ControlCodesAreNulls", std::string("\x1B\x7F\0", 3), std::string(3, '\0')},
      {"TabIsTheTabKey", "a\tb", "\x81\x05\x82"},
      {"AccentedLetters", "caf\xC3\xA9 \xC3\xBC\xC3\xB1", "\x83\x81\x86\x51\x40\xDC\x49"},
      {"SignsAboveAscii", "\xC2\xA2\xC2\xAC\xC2\xA0\xC3\xBF", "\x4A\x5F\x41\xDF"},
      {"CharacterBeyondCodePage", "\xE2\x82\xAC", std::nullopt},       // the euro sign
      {"C1ControlRefused", "\xC2\x85", std::nullopt},                  // NEL
      {"FourByteCharacterRefused", "\xF0\x9F\x98\x80", std::nullopt},  // an emoji
      {"LoneContinuationByte", "a\xA9", std::nullopt},
      {"Latin1ByteNotUtf8", "caf\xE9", std::nullopt},
      {"TruncatedSequence", "caf\xC3", std::nullopt},
      {"OverlongAscii", "\xC1\x81", std::nullopt},
      {"LeadFollowedByAscii", "\xC3\x41", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode(c.text), c.ebcdic);
  }
}

TEST(Text3270, EveryCodePageCharacterHasItsOwnCodeAndNoneIsIac) {
  std::vector<bool> seen(256, false);
  for (uint32_t code = 0xA0; code <= 0xFF; ++code) {
    const std::string utf8 = {static_cast<char>(0xC0 | (code >> 6)),
                              static_cast<char>(0x80 | (code & 0x3F))};
    const auto e = encode(utf8);
    ASSERT_TRUE(e.has_value()) << code;
    ASSERT_EQ(e->size(), 1u);
    const auto b = static_cast<uint8_t>((*e)[0]);
    EXPECT_NE(b, 0xFF);
    EXPECT_FALSE(seen[b]) << "two characters share " << int{b};
    seen[b] = true;
  }
}

// With a chosen page every character goes through that page, ASCII included (cp037's own
// brackets at 0xBA and 0xBB), and what the page lacks refuses the line; the same refusals of
// bytes that are no UTF-8 as without one.
TEST(Text3270, ChosenPageEncodesAndRefuses) {
  const struct {
    const char* name;
    const char* page;
    std::string text;
    std::optional<std::string> ebcdic;
  } cases[] = {
      {"GermanUmlautAndAt", "cp273", "\xC3\x84@", "\x4A\xB5"},
      {"GermanHasNoEuro", "cp273", "\xE2\x82\xAC", std::nullopt},
      {"GermanEuroPage", "cp1141", "\xE2\x82\xAC", "\x9F"},
      {"Cp037BracketsByName", "cp037", "[]", "\xBA\xBB"},
      {"Cp1047Brackets", "1047", "[]", "\xAD\xBD"},
      {"BritishPoundAndMacron", "cp285", "\xC2\xA3\xC2\xAF", "\x5B\xA1"},
      {"GreekAlpha", "CP875", "\xCE\xB1", "\x8A"},
      {"TabSpaceAndControls", "cp500", std::string("\t \x1B\0", 4), std::string("\x05\x40\0\0", 4)},
      {"ThreeByteCharacterOnAPage", "cp1160", "\xE0\xB8\x81", "\x42"},
      {"LatinLetterMissingFromGreek", "cp875", "\xC3\xA9", std::nullopt},
      {"TruncatedSequence", "cp273", "a\xE2\x82", std::nullopt},
      {"Surrogate", "cp273", "\xED\xA0\x80", std::nullopt},
      {"OverlongThreeBytes", "cp273", "\xE0\x81\x81", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CodePage* page = findCodePage(c.page);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(encode(c.text, page), c.ebcdic);
  }
}

TEST(CodePages, NamesAndLookups) {
  EXPECT_EQ(findCodePage("cp9999"), nullptr);
  EXPECT_EQ(findCodePage(""), nullptr);
  EXPECT_EQ(findCodePage("cp"), nullptr);
  EXPECT_EQ(findCodePage("273"), findCodePage("CP273"));
  // Every page has the letters and digits where EBCDIC puts them, and nothing outside the
  // graphic codes; the space and EO are no page's.
  for (const CodePage& page : kCodePages) {
    SCOPED_TRACE(page.name);
    EXPECT_EQ(findCodePage(page.name), &page);
    for (int code : {0x00, 0x3F, 0x40, 0xFF}) EXPECT_EQ(page.unicode[code], 0) << code;
    EXPECT_EQ(codeOf(page, U'0'), 0xF0);
    EXPECT_EQ(codeOf(page, U'9'), 0xF9);
    EXPECT_EQ(codeOf(page, U' '), 0);
  }
}

}  // namespace
}  // namespace zel
