// The operator's side of a 3270 screen: keystrokes typed into the screen image at the cursor,
// as a terminal's keyboard types them.
#pragma once

#include <cstdint>
#include <span>

#include "screen_image.h"

namespace zel {

// Types `keys` (EBCDIC characters, and kTabKey for the Tab key; see encodeText) at the image's
// cursor and leaves the cursor where typing ended.
// - A character goes to the cursor's position, sets the modified tag of its field and moves the
//   cursor on. On a formatted screen the nulls before it in its field turn into blanks, so the
//   host reads the text where it was typed (Read Modified leaves nulls out). Past a field's last
//   position the cursor steps over the next field's attribute into that field; when the attribute
//   is autoskip (protected and numeric) it goes on to the first position of the next unprotected
//   field instead.
// - A character that would land in a protected position or on an attribute ends the typing
//   there (the terminal's keyboard would lock): the characters up to the next Tab are dropped.
// - The Tab key moves to the first position of the next unprotected field, wrapping round the
//   screen (to 0 when there is none) and typing goes on there.
// - On a screen without fields every position takes characters; typing wraps from the last
//   position to the first.
// Returns false, with the image untouched, when the first character would land in a protected
// position or on an attribute: nothing could be typed, so the line is refused. (Once a
// character was typed an unprotected field exists, so every later Tab finds one.)
bool typeKeys(ScreenImage& image, std::span<const uint8_t> keys);

}  // namespace zel
