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
    image.setCharacter(position, key);
    if (image.formatted()) image.setModified(image.fieldOf(position), true);
    position = advance(image, position);
  }
  image.setCursor(position);
  return true;
}

}  // namespace zel
