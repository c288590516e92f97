// The code tables against the published mappings, written here in another form than in the
// library: ASCII to EBCDIC as rows, EBCDIC to ASCII as exceptions to "everything is a space".
#include "codes3270.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <map>
#include <string>

namespace zel {
namespace {

// Each row is keyed by its first ASCII code and holds 16 two-digit hex bytes, one per following
// code, so entry i of the row at base 0x30 is the expected value of asc_ebc[0x30 + i].
TEST(Codes3270, AscEbcPrintableRowsMatchCodePage1047) {
  const std::map<int, std::string> rows = {
      {0x20, "40 5A 7F 7B 5B 6C 50 7D 4D 5D 5C 4E 6B 60 4B 61"},
      {0x30, "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 7A 5E 4C 7E 6E 6F"},
      {0x40, "7C C1 C2 C3 C4 C5 C6 C7 C8 C9 D1 D2 D3 D4 D5 D6"},
      {0x50, "D7 D8 D9 E2 E3 E4 E5 E6 E7 E8 E9 AD E0 BD 5F 6D"},
      {0x60, "79 81 82 83 84 85 86 87 88 89 91 92 93 94 95 96"},
      {0x70, "97 98 99 A2 A3 A4 A5 A6 A7 A8 A9 C0 4F D0 A1 00"},
  };
  for (const auto& [base, row] : rows) {
    for (int i = 0; i < 16; ++i) {
      // Entry i starts at offset 3i because each pair is followed by a space, so i = 15 reads
      // characters 45 and 46, the row's last pair.
      const int expected = std::stoi(row.substr(i * 3, 2), nullptr, 16);
      EXPECT_EQ(asc_ebc[base + i], expected) << "ASCII 0x" << std::hex << base + i;
    }
  }
  // Control codes below 0x20 and DEL are expected to map to 0x00 rather than to any printable
  // code.
  for (int c = 0; c < 0x20; ++c) EXPECT_EQ(asc_ebc[c], 0x00) << "control 0x" << std::hex << c;
  EXPECT_EQ(asc_ebc[0x7F], 0x00);
}

// The expected table starts from the single codes listed in the map, adds the letter and digit
// runs below, and expects a space for every code left unlisted.
TEST(Codes3270, EbcAscShowsListedCodesAndSpaceForTheRest) {
  std::map<int, int> shown = {
      {0x1C, '*'},  {0x1E, ';'}, {0x4A, '\\'}, {0x4B, '.'},  {0x4C, '<'}, {0x4D, '('}, {0x4E, '+'},
      {0x4F, '|'},  {0x50, '&'}, {0x5A, '!'},  {0x5B, '$'},  {0x5C, '*'}, {0x5D, ')'}, {0x5E, ';'},
      {0x5F, '^'},  {0x60, '-'}, {0x61, '/'},  {0x6A, '|'},  {0x6B, ','}, {0x6C, '%'}, {0x6D, '_'},
      {0x6E, '>'},  {0x6F, '?'}, {0x71, '^'},  {0x79, '`'},  {0x7A, ':'}, {0x7B, '#'}, {0x7C, '@'},
      {0x7D, '\''}, {0x7E, '='}, {0x7F, '"'},  {0xA1, '~'},  {0xAD, '['}, {0xBD, ']'}, {0xBA, '['},
      {0xBB, ']'},  {0xC0, '{'}, {0xD0, '}'},  {0xE0, '\\'},
  };
  // Fills consecutive EBCDIC codes with consecutive characters: range(0x81, 0x89, 'a') sets 0x81
  // to 'a' and 0x89 to 'i'.
  auto range = [&](int from, int to, char first) {
    for (int e = from; e <= to; ++e) shown[e] = first + (e - from);
  };
  range(0x81, 0x89, 'a');
  range(0x91, 0x99, 'j');
  range(0xA2, 0xA9, 's');
  range(0xC1, 0xC9, 'A');
  range(0xD1, 0xD9, 'J');
  range(0xE2, 0xE9, 'S');
  range(0xF0, 0xF9, '0');
  for (int e = 0; e < 256; ++e) {
    // contains() is checked before operator[] so that an unlisted code does not insert a zero
    // entry into the map.
    const int expected = shown.contains(e) ? shown[e] : ' ';
    EXPECT_EQ(ebc_asc[e], expected) << "EBCDIC 0x" << std::hex << e;
  }
}

// The C library's own code page 037 converter is the independent reference.
TEST(Codes3270, ScreenTableIsCodePage037WithBracketsAtAdAndBd) {
  // Each byte is converted on its own, and UTF-32LE gives a single code point that the test
  // compares with ebc_unicode.
  iconv_t convert = iconv_open("UTF-32LE", "IBM037");
  ASSERT_NE(convert, reinterpret_cast<iconv_t>(-1)) << "no IBM037 converter";
  // Only 0x40 through 0xFE go through the converter; the codes below 0x40 are checked one by one
  // after the converter is closed.
  for (int e = 0x40; e < 0xFF; ++e) {
    char in = static_cast<char>(e);
    char32_t out = 0;
    char* inPtr = &in;
    char* outPtr = reinterpret_cast<char*>(&out);
    size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(convert, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1));
    const char32_t expected = e == 0xAD ? U'[' : e == 0xBD ? U']' : out;
    EXPECT_EQ(static_cast<char32_t>(ebc_unicode[e]), expected) << "EBCDIC 0x" << std::hex << e;
  }
  iconv_close(convert);
  EXPECT_EQ(ebc_unicode[0x00], u' ');
  EXPECT_EQ(ebc_unicode[0x3F], u'\u25A0');  // SUB
  EXPECT_EQ(ebc_unicode[0x1C], u'*');
  EXPECT_EQ(ebc_unicode[0x1E], u';');
}

// Lines draw boxes with + - |, keep the graphics that are ASCII, and never put a letter where
// the screen shows a symbol.
TEST(Codes3270, GraphicsInLinesFollowTheirGlyphs) {
  // The expected value is derived from ge_unicode itself, so this loop checks only that the two
  // tables agree.
  const std::u16string corners = u"┌┐└┘├┤┬┴┼";
  for (int e = 0; e < 256; ++e) {
    const char16_t glyph = ge_unicode[e];
    int expected = ' ';
    if (glyph < 0x7F) expected = glyph;
    if (corners.find(glyph) != std::u16string::npos) expected = '+';
    if (glyph == u'─') expected = '-';
    if (glyph == u'│' || glyph == u'⎸' || glyph == u'⎹' || glyph == u'∣') expected = '|';
    EXPECT_EQ(ge_asc[e], expected) << "GE 0x" << std::hex << e;
  }
  // These fixed entries tie ge_unicode to particular glyphs, which the loop above cannot do on its
  // own.
  EXPECT_EQ(ge_unicode[0xC5], u'┌');
  EXPECT_EQ(ge_unicode[0xA2], u'─');
  EXPECT_EQ(ge_unicode[0x85], u'│');
  EXPECT_EQ(ge_asc[0xAD], '[');
  EXPECT_EQ(ge_asc[0xBD], ']');
  EXPECT_EQ(ge_asc[0x41], ' ');
}

TEST(Codes3270, EveryPrintableAsciiRoundTrips) {
  // Every printable ASCII character must come back unchanged after going to EBCDIC and back again.
  for (int c = 0x20; c < 0x7F; ++c) {
    EXPECT_EQ(ebc_asc[asc_ebc[c]], c) << "ASCII '" << static_cast<char>(c) << "'";
  }
}

TEST(Codes3270, ListedEdgeCases) {
  EXPECT_EQ(asc_ebc['A'], 0xC1);
  EXPECT_EQ(asc_ebc['a'], 0x81);
  EXPECT_EQ(asc_ebc['0'], 0xF0);
  EXPECT_EQ(asc_ebc[' '], 0x40);
  EXPECT_EQ(asc_ebc['\t'], 0x00);
  EXPECT_EQ(ebc_asc[0x00], ' ');
  EXPECT_EQ(ebc_asc[0xFF], ' ');
  EXPECT_EQ(ebc_asc[0x5F], '^');
  EXPECT_EQ(ebc_asc[0x4A], '\\');
  EXPECT_EQ(CIABuffer[0], 0x40);
  EXPECT_EQ(CIABuffer[63], 0x7F);
  // Address 100 splits into 100 / 64 = 1 for the high six bits and 100 % 64 = 36 for the low six
  // bits, the same split that address() in the test helpers uses.
  EXPECT_EQ(CIABuffer[100 / 64], 0xC1);
  EXPECT_EQ(CIABuffer[100 % 64], 0xE4);
}

TEST(Codes3270, AddressCodeIsThePublishedTable) {
  const std::string published =
      "40 C1 C2 C3 C4 C5 C6 C7 C8 C9 4A 4B 4C 4D 4E 4F "
      "50 D1 D2 D3 D4 D5 D6 D7 D8 D9 5A 5B 5C 5D 5E 5F "
      "60 61 E2 E3 E4 E5 E6 E7 E8 E9 6A 6B 6C 6D 6E 6F "
      "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 7A 7B 7C 7D 7E 7F ";
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(CIABuffer[i], std::stoi(published.substr(i * 3, 2), nullptr, 16)) << "entry " << i;
    // The receiver decodes an address byte by its low six bits.
    EXPECT_EQ(CIABuffer[i] & 0x3F, i);
  }
}

// 0xFF is the telnet IAC byte, so the test requires that neither table ever produces it.
TEST(Codes3270, NoTableYieldsIacOnTheWire) {
  for (uint8_t e : asc_ebc) EXPECT_NE(e, 0xFF);
  for (uint8_t e : CIABuffer) EXPECT_NE(e, 0xFF);
}

}  // namespace
}  // namespace zel
