// The screen image: a terminal's buffer, fields and cursor, and its text.
#include "screen_image.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codes3270.h"

namespace zel {

namespace {
// Extended attributes packed in one byte: the highlight's index in kHighlights in the top three
// bits, the color (0 default, else code - 0xEF) in the low five.
constexpr uint8_t kHighlights[] = {0x00, 0xF1, 0xF2, 0xF4, 0xF8};
constexpr int kHighlightShift = 5;
constexpr uint8_t kColorMask = 0x1F;

uint8_t pack(const Extended& e) {
  uint8_t highlight = 0;
  for (uint8_t i = 0; i < std::size(kHighlights); ++i) {
    if (kHighlights[i] == e.highlight) highlight = i;
  }
  const uint8_t color = e.color >= 0xF0 ? static_cast<uint8_t>(e.color - 0xEF) : 0;
  return static_cast<uint8_t>(highlight << kHighlightShift | color);
}

Extended unpack(uint8_t packed, uint8_t flags) {
  Extended e;
  e.highlight =
      kHighlights[std::min<size_t>(packed >> kHighlightShift, std::size(kHighlights) - 1)];
  const uint8_t color = packed & kColorMask;
  e.color = color == 0 ? 0 : static_cast<uint8_t>(color + 0xEF);
  e.graphic = (flags & ScreenImage::kGraphicCell) != 0;
  return e;
}

// A character's UTF-8 bytes, worked out once per code for both character sets.
struct Glyph {
  std::array<char, 3> bytes;
  uint8_t length;
};
static_assert(sizeof(Glyph) == 4);
using Glyphs = std::array<Glyph, 256>;

Glyphs glyphsOf(const std::array<char16_t, 256>& table) {
  Glyphs glyphs{};
  for (size_t i = 0; i < table.size(); ++i) {
    const char16_t c = table[i];
    Glyph& g = glyphs[i];
    if (c < 0x80) {
      g = {{static_cast<char>(c)}, 1};
    } else if (c < 0x800) {
      g = {{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))}, 2};
    } else {
      g = {{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))},
           3};
    }
  }
  return glyphs;
}

const Glyphs& baseGlyphs() {
  static const Glyphs glyphs = glyphsOf(ebc_unicode);
  return glyphs;
}

// Each page's characters, made together at the first use of any: the built-in table's for the
// codes every page shares, the page's for 0x41 to 0xFE.
const Glyphs& pageGlyphs(const CodePage& page) {
  static const auto all = [] {
    std::array<Glyphs, std::tuple_size_v<decltype(kCodePages)>> made;
    for (size_t p = 0; p < made.size(); ++p) {
      std::array<char16_t, 256> table = ebc_unicode;
      for (int code = 0x41; code <= 0xFE; ++code) {
        const char16_t c = kCodePages[p].unicode[code];
        table[code] = c != 0 ? c : u' ';
      }
      made[p] = glyphsOf(table);
    }
    return made;
  }();
  return all[static_cast<size_t>(&page - kCodePages.data())];
}

const Glyphs& graphicGlyphs() {
  static const Glyphs glyphs = glyphsOf(ge_unicode);
  return glyphs;
}
}  // namespace

ScreenSize alternateScreen(int32_t model) {
  switch (model) {
    case 3:
      return {32, 80};
    case 4:
      return {43, 80};
    case 5:
      return {27, 132};
    default:
      return kDefaultScreen;
  }
}

ScreenImage::ScreenImage(ScreenSize alternate)
    : alternate_(alternate),
      capacity_((std::max(alternate.cells(), kDefaultScreen.cells()) + 7) / 8 * 8),
      block_(new uint8_t[static_cast<size_t>(capacity_) * 3]()),
      codes_(block_.get()),
      flags_(codes_ + capacity_),
      extended_(flags_ + capacity_) {
  markClean();
}

void ScreenImage::setCursor(int32_t address) {
  const int32_t n = cells();
  cursor_ = ((address % n) + n) % n;
}

bool ScreenImage::setSizes(ScreenSize defaultSize, ScreenSize alternateSize) {
  const auto fits = [this](ScreenSize size) {
    return size.rows >= 1 && size.columns >= 1 && size.rows <= 43 && size.columns <= 132 &&
           size.cells() <= capacity_ && renderedSize(size) <= renderedSize(kLargestScreen);
  };
  if (!fits(defaultSize) || !fits(alternateSize)) return false;
  default_ = defaultSize;
  alternate_ = alternateSize;
  return true;
}

void ScreenImage::erase(bool alternate) {
  // Only what the screen in force used can hold anything.
  touch(0, cells() - 1);
  std::memset(codes_, 0, static_cast<size_t>(cells()));
  std::memset(flags_, 0, static_cast<size_t>(cells()));
  std::memset(extended_, 0, static_cast<size_t>(cells()));
  alternateInForce_ = alternate;
  size_ = alternate ? alternate_ : default_;
  touch(0, cells() - 1);
  fields_ = 0;
  cursor_ = 0;
}

uint8_t ScreenImage::character(int32_t address) const {
  if (!inside(address) || (flags_[address] & kAttributeCell) != 0) return 0;
  return codes_[address];
}

Extended ScreenImage::extended(int32_t address) const {
  if (!inside(address)) return {};
  return unpack(extended_[address], flags_[address]);
}

void ScreenImage::setCharacter(int32_t address, uint8_t code, Extended extended) {
  if (!inside(address)) return;
  if ((flags_[address] & kAttributeCell) != 0) --fields_;
  codes_[address] = code;
  flags_[address] = extended.graphic ? kGraphicCell : 0;
  extended_[address] = pack(extended);
  touch(address, address);
}

bool ScreenImage::writeRun(int32_t address, std::span<const uint8_t> codes) {
  if (address < 0 || address >= cells()) return true;
  const auto count = static_cast<int32_t>(std::min<size_t>(codes.size(), cells() - address));
  if (count == 0) return true;
  if (holdsAttribute(address, count)) return false;
  std::memcpy(codes_ + address, codes.data(), static_cast<size_t>(count));
  std::memset(flags_ + address, 0, static_cast<size_t>(count));
  std::memset(extended_ + address, 0, static_cast<size_t>(count));
  touch(address, address + count - 1);
  return true;
}

bool ScreenImage::holdsAttribute(int32_t address, int32_t count) const {
  if (fields_ == 0) return false;
  int32_t a = std::max(address, 0);
  const int32_t to = std::min(address + count, cells());
  for (; a + 8 <= to; a += 8) {
    uint64_t word = 0;
    std::memcpy(&word, flags_ + a, 8);
    if ((word & 0x0101010101010101ULL) != 0) return true;
  }
  for (; a < to; ++a) {
    if ((flags_[a] & kAttributeCell) != 0) return true;
  }
  return false;
}

void ScreenImage::repeat(int32_t from, int32_t to, uint8_t code, Extended extended) {
  if (!inside(from) || !inside(to)) return;
  int32_t a = from;
  do {
    setCharacter(a, code, extended);
    a = wrap(a + 1);
  } while (a != to);
}

bool ScreenImage::isFieldAttribute(int32_t address) const {
  return inside(address) && (flags_[address] & kAttributeCell) != 0;
}

uint8_t ScreenImage::fieldAttribute(int32_t address) const {
  return isFieldAttribute(address) ? codes_[address] : 0;
}

void ScreenImage::startField(int32_t address, uint8_t attribute, Extended extended) {
  if (!inside(address)) return;
  if ((flags_[address] & kAttributeCell) == 0) ++fields_;
  codes_[address] = attribute & attribute::kHostBits;
  flags_[address] = kAttributeCell;
  extended.graphic = false;
  extended_[address] = pack(extended);
  touch(address, address);
}

void ScreenImage::setFieldAttribute(int32_t address, uint8_t attribute) {
  if (!isFieldAttribute(address)) return;
  codes_[address] = attribute & attribute::kHostBits;
  // The field's every position may change how it shows.
  touch(address, fieldEnd(address));
}

void ScreenImage::setFieldExtended(int32_t address, Extended extended) {
  if (!isFieldAttribute(address)) return;
  extended.graphic = false;
  extended_[address] = pack(extended);
  touch(address, address);
}

void ScreenImage::setModified(int32_t address, bool modified) {
  if (!isFieldAttribute(address)) return;
  codes_[address] =
      modified ? codes_[address] | attribute::kModified : codes_[address] & ~attribute::kModified;
  touch(address, address);
}

void ScreenImage::resetModified() {
  if (fields_ == 0) return;
  for (int32_t a = 0; a < cells(); ++a) {
    if ((flags_[a] & kAttributeCell) != 0) codes_[a] &= ~attribute::kModified;
  }
  touch(0, cells() - 1);
}

int32_t ScreenImage::fieldOf(int32_t address) const {
  if (fields_ == 0 || !inside(address)) return kNoField;
  for (int32_t a = address; a >= 0; --a) {
    if ((flags_[a] & kAttributeCell) != 0) return a;
  }
  for (int32_t a = cells() - 1; a > address; --a) {
    if ((flags_[a] & kAttributeCell) != 0) return a;
  }
  return kNoField;
}

uint8_t ScreenImage::attributeOf(int32_t address) const {
  const int32_t field = fieldOf(address);
  return field == kNoField ? 0 : codes_[field];
}

int32_t ScreenImage::nextField(int32_t address) const {
  if (fields_ == 0 || !inside(address)) return kNoField;
  for (int32_t i = 1, a = wrap(address + 1); i <= cells(); ++i, a = wrap(a + 1)) {
    if ((flags_[a] & kAttributeCell) != 0) return a;
  }
  return kNoField;
}

int32_t ScreenImage::fieldEnd(int32_t field) const {
  const int32_t next = nextField(field);
  if (next == kNoField) return field;
  return next == 0 ? cells() - 1 : next - 1;
}

int32_t ScreenImage::nextUnprotected(int32_t address, bool wrapAround) const {
  if (fields_ == 0 || !inside(address)) return kNoField;
  const int32_t n = cells();
  const int32_t count = wrapAround ? n : n - address;
  for (int32_t i = 0, a = address; i < count; ++i, a = wrap(a + 1)) {
    if ((flags_[a] & kAttributeCell) == 0 || attribute::isProtected(codes_[a])) continue;
    const int32_t first = wrap(a + 1);
    if ((flags_[first] & kAttributeCell) == 0) return first;
  }
  return kNoField;
}

void ScreenImage::eraseAllUnprotected() {
  if (fields_ == 0) {
    erase(alternateInForce_);
    return;
  }
  // Start at the last attribute so that the positions before the first one (which belong to
  // the field that wraps round from the screen's end) take its attribute.
  const int32_t n = cells();
  uint8_t current = codes_[fieldOf(n - 1)];
  for (int32_t a = 0; a < n; ++a) {
    if ((flags_[a] & kAttributeCell) != 0) {
      if (!attribute::isProtected(codes_[a])) codes_[a] &= ~attribute::kModified;
      current = codes_[a];
    } else if (!attribute::isProtected(current)) {
      codes_[a] = 0;
      flags_[a] = 0;
      extended_[a] = 0;
    }
  }
  touch(0, n - 1);
  const int32_t first = nextUnprotected(0, true);
  cursor_ = first == kNoField ? 0 : first;
}

void ScreenImage::eraseUnprotected(int32_t from, int32_t to) {
  if (!inside(from) || !inside(to)) return;
  uint8_t current = attributeOf(from);
  int32_t a = from;
  do {
    if ((flags_[a] & kAttributeCell) != 0) {
      current = codes_[a];
    } else if (!attribute::isProtected(current)) {
      codes_[a] = 0;
      flags_[a] = 0;
      extended_[a] = 0;
      touch(a, a);
    }
    a = wrap(a + 1);
  } while (a != to);
}

void ScreenImage::markClean() {
  dirtyLow_ = capacity_;
  dirtyHigh_ = -1;
}

void ScreenImage::touch(int32_t low, int32_t high) {
  if (low > high) {
    // A range that wraps past the screen's end.
    dirtyLow_ = 0;
    dirtyHigh_ = std::max(dirtyHigh_, cells() - 1);
    return;
  }
  dirtyLow_ = std::min(dirtyLow_, low);
  dirtyHigh_ = std::max(dirtyHigh_, high);
}

size_t ScreenImage::render(std::span<char> out, const CodePage* page) const {
  return renderScreen(codes_, flags_, size_, out, page);
}

PublishedScreen::PublishedScreen(const ScreenImage& image)
    : capacity_(image.capacity_),
      block_(new uint8_t[static_cast<size_t>(capacity_) + static_cast<size_t>(capacity_) / 4]()),
      codes_(block_.get()),
      attributeBits_(codes_ + capacity_),
      graphicBits_(attributeBits_ + capacity_ / 8) {}

namespace {
// The 8 flag bytes from `flags` as one word, flags[k] in byte k (bits 8k to 8k + 7).
uint64_t flagWord(const uint8_t* flags) {
  uint64_t x = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&x, flags, 8);
  } else {
    for (int k = 0; k < 8; ++k) x |= static_cast<uint64_t>(flags[k]) << (8 * k);
  }
  return x;
}

// Bit k of the result is bit 0 of byte k of `x`: byte k's bit lands on bit 56 + k of the
// product, and nothing else reaches its top byte.
uint8_t packLowBits(uint64_t x) {
  return static_cast<uint8_t>(((x & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56);
}

// Entry b holds bit k of b in byte k: 8 flag bytes from a byte of bits.
using Spread = std::array<std::array<uint8_t, 8>, 256>;
constexpr Spread makeSpread() {
  Spread spread{};
  for (int b = 0; b < 256; ++b) {
    for (int k = 0; k < 8; ++k) spread[b][k] = static_cast<uint8_t>((b >> k) & 1);
  }
  return spread;
}
constexpr Spread kSpread = makeSpread();
}  // namespace

void PublishedScreen::publish(ScreenImage& image) {
  // Whole groups of 8 cells: those outside the changed range are the same in both already.
  const int32_t low = std::max(image.dirtyLow_, 0) / 8 * 8;
  const int32_t high = std::min(image.dirtyHigh_, capacity_ - 1);
  if (low <= high) {
    const int32_t end = (high / 8 + 1) * 8;
    std::memcpy(codes_ + low, image.codes_ + low, static_cast<size_t>(end - low));
    int32_t a = low;
#if defined(__SSE2__)
    // Sixteen cells at a time, as the loop below takes eight: each flag moved to the top bit of
    // its byte, and the top bits gathered (bit k from byte k, so bytes in address order).
    for (; a + 16 <= end; a += 16) {
      const __m128i flags = _mm_loadu_si128(reinterpret_cast<const __m128i*>(image.flags_ + a));
      const auto attributes = static_cast<uint16_t>(_mm_movemask_epi8(_mm_slli_epi16(flags, 7)));
      const auto graphics = static_cast<uint16_t>(_mm_movemask_epi8(_mm_slli_epi16(flags, 6)));
      std::memcpy(attributeBits_ + a / 8, &attributes, 2);
      std::memcpy(graphicBits_ + a / 8, &graphics, 2);
    }
#endif
    for (; a < end; a += 8) {
      const uint64_t x = flagWord(image.flags_ + a);
      attributeBits_[a / 8] = packLowBits(x);
      graphicBits_[a / 8] = packLowBits(x >> 1);
    }
  }
  size_ = image.size_;
  cursor_ = image.cursor_;
  image.markClean();
}

std::string PublishedScreen::fields() const {
  std::string list;
  for (int32_t a = 0; a < size_.cells(); ++a) {
    if ((attributeBits_[a / 8] >> (a % 8) & 1) == 0) continue;
    char entry[40];
    std::snprintf(entry, sizeof entry, "%s%d %d %02x", list.empty() ? "" : ";",
                  a / size_.columns + 1, a % size_.columns + 1, codes_[a]);
    list += entry;
  }
  return list;
}

size_t PublishedScreen::render(std::span<char> out, const CodePage* page) const {
  // The flags as bytes again, for the one text writer; a screen's worth on the stack.
  static_assert(ScreenImage::kAttributeCell == 1 && ScreenImage::kGraphicCell == 2);
  std::array<uint8_t, (kLargestScreen.cells() + 7) / 8 * 8> flags;
  const int32_t groups = std::min<int32_t>(capacity_, static_cast<int32_t>(flags.size())) / 8;
  for (int32_t g = 0; g < groups; ++g) {
    uint64_t attributes = 0, graphics = 0;
    std::memcpy(&attributes, kSpread[attributeBits_[g]].data(), 8);
    std::memcpy(&graphics, kSpread[graphicBits_[g]].data(), 8);
    const uint64_t both = attributes | graphics << 1;
    std::memcpy(flags.data() + g * 8, &both, 8);
  }
  if (size_.cells() > groups * 8) return 0;
  return renderScreen(codes_, flags.data(), size_, out, page);
}

size_t renderScreen(const uint8_t* codes, const uint8_t* flags, ScreenSize size,
                    std::span<char> out, const CodePage* page) {
  const int32_t n = size.cells();
  if (out.size() < renderedSize(size)) return 0;
  // The positions before the first attribute belong to the field that wraps round from the
  // last one.
  bool hidden = false;
  for (int32_t a = n - 1; a >= 0; --a) {
    if ((flags[a] & ScreenImage::kAttributeCell) != 0) {
      hidden = attribute::isNonDisplay(codes[a]);
      break;
    }
  }
  const Glyphs& base = page != nullptr ? pageGlyphs(*page) : baseGlyphs();
  const Glyphs& graphic = graphicGlyphs();
  char* o = out.data();
  for (int32_t a = 0; a < n;) {
    const int32_t rowEnd = a + size.columns;
    for (; a < rowEnd; ++a) {
      const uint8_t f = flags[a];
      if (f == 0 && !hidden) {
        // Four bytes in one store: the fourth lands where the next character or the LF goes.
        const Glyph& g = base[codes[a]];
        std::memcpy(o, &g, 4);
        o += g.length;
      } else if ((f & ScreenImage::kAttributeCell) != 0) {
        hidden = attribute::isNonDisplay(codes[a]);
        *o++ = ' ';
      } else if (hidden) {
        *o++ = ' ';
      } else {
        const Glyph& g = graphic[codes[a]];
        std::memcpy(o, g.bytes.data(), 3);
        o += g.length;
      }
    }
    *o++ = '\n';
  }
  return static_cast<size_t>(o - out.data());
}

}  // namespace zel
