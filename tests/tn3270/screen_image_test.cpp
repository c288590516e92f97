// The screen image on its own: fields and their lookup, the erasing and filling operations, the
// copy zelscreen reads and the text of a screen.
#include "screen_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codes3270.h"

namespace zel {
namespace {

using namespace attribute;

constexpr uint8_t kA = 0xC1, kB = 0xC2, kX = 0xE7;
constexpr uint8_t kUnprotected = 0x00, kProtectedField = kProtected, kHidden = kNonDisplay;

std::string text(const ScreenImage& image) {
  std::string out(renderedSize(image.size()), '\0');
  out.resize(image.render(out));
  return out;
}

std::string text(const PublishedScreen& screen) {
  std::string out(renderedSize(screen.size()), '\0');
  out.resize(screen.render(out));
  return out;
}

// Row `row` of a rendered screen, without its LF (single-byte characters only).
std::string row(const std::string& screen, int columns, int row) {
  return screen.substr(static_cast<size_t>(row) * (columns + 1), columns);
}

// Fields: protected at 0, unprotected at 10 (data 11..19), unprotected of no length at 20,
// unprotected at 21 (data 22..39), protected at 40 running to the end and round to 9.
ScreenImage formatted() {
  ScreenImage image(kDefaultScreen);
  image.startField(0, kProtectedField);
  image.startField(10, kUnprotected);
  image.startField(20, kUnprotected);
  image.startField(21, kUnprotected | kModified);
  image.startField(40, kAutoskip);
  for (int a : {1, 11, 22, 45, 5}) image.setCharacter(a, kA);
  return image;
}

TEST(ScreenImage, FieldLookupAndIteration) {
  const ScreenImage image = formatted();
  EXPECT_TRUE(image.formatted());
  struct Probe {
    int address, field;
  };
  for (auto [address, field] : std::vector<Probe>{
           {0, 0}, {9, 0}, {10, 10}, {15, 10}, {20, 20}, {39, 21}, {40, 40}, {1919, 40}}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(image.fieldOf(address), field);
  }
  EXPECT_EQ(image.fieldEnd(10), 19);
  EXPECT_EQ(image.fieldEnd(20), 20);
  EXPECT_EQ(image.fieldEnd(40), 1919);
  EXPECT_TRUE(isAutoskip(image.attributeOf(100)));
  EXPECT_TRUE(isModified(image.fieldAttribute(21)));
  EXPECT_FALSE(isProtected(image.attributeOf(12)));

  std::vector<int32_t> fields;
  const int32_t first = image.nextField(image.cells() - 1);
  for (int32_t f = first; f != ScreenImage::kNoField;) {
    fields.push_back(f);
    f = image.nextField(f);
    if (f == first) break;
  }
  EXPECT_EQ(fields, (std::vector<int32_t>{0, 10, 20, 21, 40}));

  ScreenImage blank(kDefaultScreen);
  EXPECT_EQ(blank.fieldOf(5), ScreenImage::kNoField);
  EXPECT_EQ(blank.nextField(5), ScreenImage::kNoField);
  EXPECT_EQ(blank.attributeOf(5), 0);
}

TEST(ScreenImage, NextUnprotectedSkipsProtectedAndEmptyFields) {
  const ScreenImage image = formatted();
  struct Probe {
    int address;
    bool wrap;
    int expected;
  };
  for (auto [address, wrap, expected] : std::vector<Probe>{
           {0, false, 11},                      // from a protected field
           {10, false, 11},                     // on an unprotected attribute: its first position
           {11, false, 22},                     // from a field's data: the next field
           {20, false, 22},                     // a field of no length is passed over
           {41, false, ScreenImage::kNoField},  // nothing before the end without wrapping
           {41, true, 11},                      // the Tab key goes round
       }) {
    SCOPED_TRACE(std::to_string(address) + (wrap ? " wrapping" : ""));
    EXPECT_EQ(image.nextUnprotected(address, wrap), expected);
  }
  EXPECT_EQ(ScreenImage(kDefaultScreen).nextUnprotected(0, true), ScreenImage::kNoField);
}

TEST(ScreenImage, CharacterOverAttributeEndsTheField) {
  ScreenImage image = formatted();
  image.setCharacter(10, kX);
  EXPECT_FALSE(image.isFieldAttribute(10));
  EXPECT_EQ(image.character(10), kX);
  EXPECT_EQ(image.fieldOf(15), 0);
  image.setModified(21, false);
  EXPECT_FALSE(isModified(image.fieldAttribute(21)));
  image.setModified(22, true);  // not an attribute position: nothing happens
  EXPECT_EQ(image.character(22), kA);
}

TEST(ScreenImage, EraseAllUnprotectedClearsOnlyUnprotectedData) {
  ScreenImage image = formatted();
  image.setCursor(45);
  image.eraseAllUnprotected();
  EXPECT_EQ(image.character(1), kA);  // protected
  EXPECT_EQ(image.character(11), 0);  // unprotected
  EXPECT_EQ(image.character(22), 0);
  EXPECT_EQ(image.character(45), kA);  // autoskip is protected
  EXPECT_EQ(image.character(5), kA);   // before the first attribute: the last field's (autoskip)
  EXPECT_FALSE(isModified(image.fieldAttribute(21)));
  EXPECT_EQ(image.cursor(), 11);

  ScreenImage blank(kDefaultScreen);
  blank.setCharacter(7, kA);
  blank.setCursor(7);
  blank.eraseAllUnprotected();
  EXPECT_EQ(blank.character(7), 0);
  EXPECT_EQ(blank.cursor(), 0);
}

TEST(ScreenImage, EraseUnprotectedToAddressWrapsAndStopsBeforeTheEnd) {
  ScreenImage image = formatted();
  image.setCharacter(30, kB);
  image.eraseUnprotected(23, 30);
  EXPECT_EQ(image.character(22), kA);
  EXPECT_EQ(image.character(30), kB);
  image.eraseUnprotected(30, 30);  // the whole screen
  EXPECT_EQ(image.character(30), 0);
  EXPECT_EQ(image.character(22), 0);
  EXPECT_EQ(image.character(1), kA);
  EXPECT_EQ(image.character(45), kA);
}

TEST(ScreenImage, RepeatFillsUpToTheStopAddress) {
  ScreenImage image(kDefaultScreen);
  image.repeat(1915, 3, kX);  // wraps past the end
  EXPECT_EQ(image.character(1914), 0);
  EXPECT_EQ(image.character(1919), kX);
  EXPECT_EQ(image.character(2), kX);
  EXPECT_EQ(image.character(3), 0);
  image.repeat(50, 50, kA);  // the whole screen
  EXPECT_EQ(image.character(49), kA);
  EXPECT_EQ(image.character(1919), kA);
}

TEST(ScreenImage, EraseChoosesTheSizeAndClears) {
  ScreenImage image(alternateScreen(5));
  image.setCharacter(5, kA);
  image.startField(6, kProtectedField);
  image.setCursor(100);
  image.erase(true);
  EXPECT_EQ(image.size(), (ScreenSize{27, 132}));
  EXPECT_TRUE(image.alternate());
  EXPECT_EQ(image.character(5), 0);
  EXPECT_FALSE(image.formatted());
  EXPECT_EQ(image.cursor(), 0);
  image.setCharacter(3563, kA);
  EXPECT_EQ(image.character(3563), kA);
  image.erase(false);
  EXPECT_EQ(image.size(), kDefaultScreen);
  EXPECT_EQ(image.character(3563), 0);  // outside the screen in force reads as null
}

TEST(ScreenImage, AddressesOutsideTheScreenAreIgnored) {
  ScreenImage image(kDefaultScreen);
  for (int32_t a : {-1, 1920, 4095, 16383}) {
    image.setCharacter(a, kA);
    image.startField(a, 0);
    image.repeat(a, 0, kA);
    image.eraseUnprotected(0, a);
  }
  EXPECT_FALSE(image.formatted());
  std::string blank;
  for (int r = 0; r < 24; ++r) blank += std::string(80, ' ') + "\n";
  EXPECT_EQ(text(image), blank);
  image.setCursor(1925);
  EXPECT_EQ(image.cursor(), 5);
  image.setCursor(-1);
  EXPECT_EQ(image.cursor(), 1919);
}

TEST(ScreenImage, TextShowsWhatATerminalShows) {
  ScreenImage image(kDefaultScreen);
  // Row 0: a character, a field attribute, a hidden field's data, a shown field's data.
  image.setCharacter(0, kA);
  image.startField(1, kHidden);
  image.setCharacter(2, kX);
  image.startField(3, kUnprotected);
  image.setCharacter(4, kB);
  // Row 1: code page 037 beyond ASCII, 1047's brackets, SUB, a null, and line drawing.
  const uint8_t codes[] = {0x51, 0x4A, 0x5F, 0xAD, 0xBD, 0xBA, 0x3F, 0x00};
  for (int i = 0; i < 8; ++i) image.setCharacter(80 + i, codes[i]);
  image.setCharacter(88, 0xC5, Extended{.graphic = true});
  image.setCharacter(89, 0xA2, Extended{.graphic = true});
  image.setCharacter(90, 0x85, Extended{.graphic = true});
  // A hidden field started on the last row runs round to position 0, before the first
  // attribute.
  const std::string screen = text(image);
  EXPECT_EQ(row(screen, 80, 0),
            "A  "
            " B" +
                std::string(75, ' '));
  EXPECT_EQ(screen.substr(81, screen.find('\n', 81) - 81), "é¢¬[][■ ┌─│" + std::string(69, ' '));
  image.startField(1915, kHidden);
  image.setCharacter(1916, kX);
  const std::string hidden = text(image);
  EXPECT_EQ(row(hidden, 80, 0),
            "   "
            " B" +
                std::string(75, ' '));
  EXPECT_EQ(hidden.substr(hidden.size() - 6), "     \n");
}

TEST(ScreenImage, PublishedCopyChangesOnlyWhenPublished) {
  ScreenImage image(alternateScreen(4));
  PublishedScreen published(image);
  image.erase(true);
  image.setCharacter(3439, kA);
  image.setCursor(3439);
  published.publish(image);
  EXPECT_EQ(published.size(), (ScreenSize{43, 80}));
  EXPECT_EQ(published.cursor(), 3439);
  const std::string before = text(published);
  EXPECT_EQ(before.substr(before.size() - 2), "A\n");

  image.setCharacter(0, kB);
  image.startField(100, kHidden);
  EXPECT_EQ(text(published), before);
  published.publish(image);
  EXPECT_EQ(text(published), text(image));
  EXPECT_GT(image.dirtyLow(), image.dirtyHigh());

  // A change of attribute reaches every position it hides, however far from the attribute.
  image.setCharacter(500, kX);
  published.publish(image);
  image.setFieldAttribute(100, kUnprotected);
  published.publish(image);
  EXPECT_EQ(text(published), text(image));
  EXPECT_EQ(text(published)[500 + 500 / 80], 'X');
}

}  // namespace
}  // namespace zel
