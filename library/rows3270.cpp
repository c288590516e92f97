// The rows of a 3270 screen as lines, and the quiet marker.
#include "rows3270.h"

#include <algorithm>
#include <cstring>

#include "codes3270.h"
#include "markers.h"

namespace zel {

namespace {

constexpr uint8_t kSpace = 0x20;

// With a code page chosen, whether a host code shows as something other than a space.
bool showsOnPage(const CodePage* page, uint8_t code) {
  return page != nullptr && code > 0x40 && code < 0xFF && page->unicode[code] != 0;
}

}  // namespace

Rows3270::Rows3270(Sink& sink, const ScreenImage& image, const Settings& settings)
    : sink_(sink), image_(image), settings_(settings) {
  row_.fill(kSpace);
}

void Rows3270::wrote(int32_t address, std::span<const uint8_t> codes, OrderEvents::Shown shown) {
  const int32_t width = image_.size().columns;
  const auto column = static_cast<size_t>(address % width);
  rowNumber_ = address / width;
  // The interpreter keeps a run inside its row; a longer one is cut at the widest row.
  const size_t count = std::min(codes.size(), kMaxColumns - column);
  switch (shown) {
    case OrderEvents::Shown::Base: {
      std::memcpy(rowCodes_.data() + column, codes.data(), count);
      uint8_t* const row = row_.data() + column;
      if (column >= rowLength_) {
        // Nothing was written from this column on since the row was cleared: spaces there, so
        // a space written over one changes nothing and every stand-in can go in as it is.
        // Eight at a time, each eight stored as one word: left to itself the compiler builds
        // sixteen-byte vectors through the stack, which costs more than the lookups.
        size_t i = 0;
        for (; i + 8 <= count; i += 8) {
          uint64_t word = 0;
          for (size_t k = 8; k-- > 0;) word = word << 8 | ebc_asc[codes[i + k]];
          std::memcpy(row + i, &word, 8);
        }
        for (; i < count; ++i) row[i] = ebc_asc[codes[i]];
      } else {
        for (size_t i = 0; i < count; ++i) {
          const uint8_t c = ebc_asc[codes[i]];
          if (c != kSpace) row[i] = c;
        }
      }
      // A code without an ASCII stand-in that the chosen page shows makes the row a line too.
      if (const CodePage* page = settings_.codePage(); page != nullptr && !content_) {
        content_ = std::any_of(codes.begin(), codes.begin() + static_cast<ptrdiff_t>(count),
                               [page](uint8_t code) { return showsOnPage(page, code); });
      }
      break;
    }
    case OrderEvents::Shown::Graphic:
      for (size_t i = 0; i < count; ++i) place(column + i, ge_asc[codes[i]], 0);
      break;
    case OrderEvents::Shown::Blank:
      // Hidden positions show nothing, not even what an earlier write of this pass put there:
      // the screen hides it now.
      std::memset(row_.data() + column, kSpace, count);
      std::memset(rowCodes_.data() + column, 0, count);
      break;
  }
  rowLength_ = std::max(rowLength_, column + count);
}

void Rows3270::place(size_t column, uint8_t c, uint8_t code) {
  rowCodes_[column] = code;
  if (c != kSpace) {
    row_[column] = c;
    content_ = true;
  } else if (showsOnPage(settings_.codePage(), code)) {
    content_ = true;
  }
}

void Rows3270::leftRow() {
  // Addresses beyond the screen (any 14-bit address can be set) have no row to come again.
  const bool onScreen = rowNumber_ < image_.size().rows;
  if (rowLength_ != 0 && onScreen && delivered_.test(static_cast<size_t>(rowNumber_))) {
    // The row as the screen shows it: what this pass wrote and what the earlier one left.
    const int32_t width = image_.size().columns;
    const int32_t first = rowNumber_ * width;
    const CodePage* page = settings_.codePage();
    size_t length = rowLength_;
    bool visible = false;
    for (int32_t column = 0; column < width; ++column) {
      const int32_t address = first + column;
      uint8_t c = kSpace;
      uint8_t base = 0;
      if (!image_.isFieldAttribute(address) &&
          !attribute::isNonDisplay(image_.attributeOf(address))) {
        const uint8_t code = image_.character(address);
        const bool graphic = image_.extended(address).graphic;
        c = graphic ? ge_asc[code] : ebc_asc[code];
        base = graphic ? 0 : code;
      }
      row_[static_cast<size_t>(column)] = c;
      rowCodes_[static_cast<size_t>(column)] = base;
      if (c != kSpace || showsOnPage(page, base)) {
        length = std::max(length, static_cast<size_t>(column) + 1);
        visible = true;
      }
    }
    // A row erased since it went out comes no more: every line shows something.
    if (visible) deliver(length);
    rowLength_ = static_cast<size_t>(width);  // every column to clear
  } else if (content_ || showsStandIn()) {
    deliver(rowLength_);
    if (onScreen) delivered_.set(static_cast<size_t>(rowNumber_));
  }
  clear();
}

// A character other than the space in the row: one never goes away until the row is cleared
// (a space written does not overwrite it), so the row is looked at once, when it is left,
// rather than at every character.
bool Rows3270::showsStandIn() const {
  constexpr uint64_t kSpaces = 0x2020202020202020ULL;
  size_t column = 0;
  for (; column + 8 <= rowLength_; column += 8) {
    uint64_t word;
    std::memcpy(&word, row_.data() + column, 8);
    if (word != kSpaces) return true;
  }
  for (; column < rowLength_; ++column) {
    if (row_[column] != kSpace) return true;
  }
  return false;
}

void Rows3270::recordEnded() {
  leftRow();
  delivered_.reset();
}

void Rows3270::quiet() {
  leftRow();
  marker("marker: silence");
  dataSinceMarker_ = false;
  markedSinceQuiet_ = false;
}

void Rows3270::marker(std::string_view cause) {
  if (!dataSinceMarker_) return;
  if (markedSinceQuiet_ && sink_.turn() == markedTurn_) return;
  dataSinceMarker_ = false;
  markedSinceQuiet_ = true;
  markedTurn_ = sink_.turn();
  sink_.note(cause);
  sink_.putline(std::span(&zel::marker::kQuiet, 1));
}

// Only the columns up to rowLength_ can hold anything but a space and a 0.
void Rows3270::clear() {
  std::memset(row_.data(), kSpace, rowLength_);
  std::memset(rowCodes_.data(), 0, rowLength_);
  rowLength_ = 0;
  content_ = false;
}

void Rows3270::deliver(size_t length) {
  const CodePage* page = settings_.codePage();
  if (page == nullptr) return sink_.putline(std::span(row_.data(), length));
  // Up to three UTF-8 bytes a column.
  std::array<uint8_t, kMaxColumns * 3> text;
  size_t used = 0;
  for (size_t column = 0; column < length; ++column) {
    const uint8_t code = rowCodes_[column];
    char16_t c = code > 0x40 && code < 0xFF ? page->unicode[code] : row_[column];
    if (c == 0) c = u' ';
    if (c < 0x80) {
      text[used++] = static_cast<uint8_t>(c);
    } else if (c < 0x800) {
      text[used++] = static_cast<uint8_t>(0xC0 | (c >> 6));
      text[used++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else {
      text[used++] = static_cast<uint8_t>(0xE0 | (c >> 12));
      text[used++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      text[used++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    }
  }
  sink_.putline(std::span(text.data(), used));
}

}  // namespace zel
