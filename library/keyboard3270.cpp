// Typing into the screen image as a 3270 keyboard does.
#include "keyboard3270.h"

#include "text3270.h"

namespace zel {

namespace {

// The position a Tab moves to from `address`.
int32_t tab(const ScreenImage& image, int32_t address) {
  const int32_t next = image.nextUnprotected(address, true);
  return next == ScreenImage::kNoField ? 0 : next;
}

// Whether a character may be typed at `address`.
bool typable(const ScreenImage& image, int32_t address) {
  if (!image.formatted()) return true;
  return !image.isFieldAttribute(address) && !attribute::isProtected(image.attributeOf(address));
}

// Where the cursor goes after a character was typed at `address`.
int32_t advance(const ScreenImage& image, int32_t address) {
  int32_t next = address + 1 == image.cells() ? 0 : address + 1;
  if (!image.isFieldAttribute(next)) return next;
  if (attribute::isAutoskip(image.fieldAttribute(next))) return tab(image, next);
  return next + 1 == image.cells() ? 0 : next + 1;
}

// Turns the nulls before `position` in its field, back to the field's start, into blanks, as a
// terminal does when text is typed after them: Read Modified leaves nulls out, so without this
// the host would read the text at the field's start instead of where it was typed.
void blankFill(ScreenImage& image, int32_t position) {
  constexpr uint8_t kNull = 0x00;
  constexpr uint8_t kBlank = 0x40;
  const int32_t field = image.fieldOf(position);
  for (int32_t at = position; at != field;) {
    at = at == 0 ? image.cells() - 1 : at - 1;
    if (at == field) break;
    if (image.character(at) == kNull) image.setCharacter(at, kBlank);
  }
}

}  // namespace

bool typeKeys(ScreenImage& image, std::span<const uint8_t> keys) {
  // Only the first character can be refused: find where it lands before changing anything.
  int32_t position = image.cursor();
  for (uint8_t key : keys) {
    if (key != kTabKey) {
      if (!typable(image, position)) return false;
      break;
    }
    position = tab(image, position);
  }

  position = image.cursor();
  bool locked = false;
  // The position the last character went to: the one after it needs no blank fill.
  int32_t filledTo = -1;
  for (uint8_t key : keys) {
    if (key == kTabKey) {
      position = tab(image, position);
      locked = false;
      continue;
    }
    if (locked) continue;
    if (!typable(image, position)) {
      locked = true;
      continue;
    }
    if (image.formatted()) {
      if (position != filledTo) blankFill(image, position);
      image.setModified(image.fieldOf(position), true);
    }
    image.setCharacter(position, key);
    position = advance(image, position);
    filledTo = position;
  }
  image.setCursor(position);
  return true;
}

}  // namespace zel
