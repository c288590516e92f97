// What the caller types, as the keystrokes of a 3270 keyboard: UTF-8 text becomes EBCDIC
// characters of the host code page, and TAB the Tab key.
#pragma once

#include <cstdint>

#include "code_pages.h"

namespace zel {

// The keystroke that stands for TAB (0x09) in encoded text. It is EBCDIC HT, which no printable
// character encodes to.
inline constexpr uint8_t kTabKey = 0x05;

// Encodes `length` bytes of UTF-8 text into `out`, which has room for `length` bytes (an encoded
// character never takes more bytes than its UTF-8 form). ASCII goes through asc_ebc unchanged
// (its brackets and caret those of code page 1047, control codes 0x00) except TAB, which becomes
// kTabKey; U+00A0 to U+00FF become their code page 037 codes. Returns the number of bytes
// written, or -1, with `out` undefined, when the text holds a byte sequence that is no UTF-8 or
// a character the code page lacks (U+0080 to U+009F, the C1 controls, included): such a line is
// refused rather than sent as other characters. The output never holds 0xFF.
// With a page, every character but TAB and the ASCII controls (which give 0x00 as above) and
// the space (0x40) becomes the page's code for it, and a character the page lacks refuses the
// line.
int32_t encodeText(const uint8_t* text, int32_t length, uint8_t* out,
                   const CodePage* page = nullptr);

}  // namespace zel
