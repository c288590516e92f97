// UTF-8 to EBCDIC, for text typed into a 3270 screen: code page 037 by default, or the page
// the session chose.
#include "text3270.h"

#include <array>

#include "codes3270.h"

namespace zel {

namespace {
// clang-format off
// Code page 037 codes of U+00A0 to U+00FF.
constexpr std::array<uint8_t, 96> kLatin1Ebc = {
    0x41, 0xAA, 0x4A, 0xB1, 0x9F, 0xB2, 0x6A, 0xB5, 0xBD, 0xB4, 0x9A, 0x8A, 0x5F, 0xCA, 0xAF, 0xBC,  // A0
    0x90, 0x8F, 0xEA, 0xFA, 0xBE, 0xA0, 0xB6, 0xB3, 0x9D, 0xDA, 0x9B, 0x8B, 0xB7, 0xB8, 0xB9, 0xAB,  // B0
    0x64, 0x65, 0x62, 0x66, 0x63, 0x67, 0x9E, 0x68, 0x74, 0x71, 0x72, 0x73, 0x78, 0x75, 0x76, 0x77,  // C0
    0xAC, 0x69, 0xED, 0xEE, 0xEB, 0xEF, 0xEC, 0xBF, 0x80, 0xFD, 0xFE, 0xFB, 0xFC, 0xAD, 0xAE, 0x59,  // D0
    0x44, 0x45, 0x42, 0x46, 0x43, 0x47, 0x9C, 0x48, 0x54, 0x51, 0x52, 0x53, 0x58, 0x55, 0x56, 0x57,  // E0
    0x8C, 0x49, 0xCD, 0xCE, 0xCB, 0xCF, 0xCC, 0xE1, 0x70, 0xDD, 0xDE, 0xDB, 0xDC, 0x8D, 0x8E, 0xDF,  // F0
};
// clang-format on

constexpr bool neverIac() {
  for (uint8_t e : kLatin1Ebc) {
    if (e == 0xFF || e == kTabKey) return false;
  }
  return true;
}
static_assert(neverIac());

constexpr uint8_t kTab = 0x09;
constexpr uint32_t kFirstLatin1 = 0xA0;
constexpr uint32_t kLastLatin1 = 0xFF;
}  // namespace

namespace {
// The UTF-8 sequence at text[i] (of length bytes): its character and length, or length 0 for
// bytes that are no UTF-8 (a stray trail byte, a sequence cut short, an overlong form, a
// surrogate, beyond U+10FFFF).
struct Decoded {
  char32_t character;
  int32_t length;
};
Decoded decodeUtf8(const uint8_t* text, int32_t i, int32_t length) {
  const uint8_t lead = text[i];
  int32_t need;
  char32_t c;
  char32_t lowest;
  if (lead < 0x80) return {lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    need = 1, c = lead & 0x1F, lowest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    need = 2, c = lead & 0x0F, lowest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    need = 3, c = lead & 0x07, lowest = 0x10000;
  } else {
    return {0, 0};
  }
  if (i + need >= length) return {0, 0};
  for (int32_t k = 1; k <= need; ++k) {
    const uint8_t trail = text[i + k];
    if ((trail & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (trail & 0x3F);
  }
  if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
  return {c, need + 1};
}

int32_t encodeWithPage(const uint8_t* text, int32_t length, uint8_t* out, const CodePage& page) {
  int32_t written = 0;
  for (int32_t i = 0; i < length;) {
    const Decoded d = decodeUtf8(text, i, length);
    if (d.length == 0) return -1;
    i += d.length;
    if (d.character == kTab) {
      out[written++] = kTabKey;
    } else if (d.character < 0x20 || d.character == 0x7F) {
      out[written++] = 0x00;
    } else if (d.character == U' ') {
      out[written++] = 0x40;
    } else {
      const uint8_t code = codeOf(page, d.character);
      if (code == 0) return -1;
      out[written++] = code;
    }
  }
  return written;
}
}  // namespace

int32_t encodeText(const uint8_t* text, int32_t length, uint8_t* out, const CodePage* page) {
  if (page != nullptr) return encodeWithPage(text, length, out, *page);
  int32_t written = 0;
  for (int32_t i = 0; i < length;) {
    const uint8_t lead = text[i];
    if (lead < 0x80) {
      out[written++] = lead == kTab ? kTabKey : asc_ebc[lead];
      ++i;
      continue;
    }
    // Code page 037 holds nothing beyond U+00FF, whose UTF-8 forms all start with C2 or C3: any
    // other lead byte is either no UTF-8 or a character the code page lacks. Both are refused.
    if ((lead != 0xC2 && lead != 0xC3) || i + 1 >= length) return -1;
    const uint8_t trail = text[i + 1];
    if ((trail & 0xC0) != 0x80) return -1;
    const uint32_t code = (static_cast<uint32_t>(lead & 0x1F) << 6) | (trail & 0x3F);
    if (code < kFirstLatin1 || code > kLastLatin1) return -1;
    out[written++] = kLatin1Ebc[code - kFirstLatin1];
    i += 2;
  }
  return written;
}

}  // namespace zel
