#include "screen3270.h"

#include <cstdio>

#include "ebcdic.h"
#include "telnet_codes.h"

namespace zeldemo::tn3270 {

Geometry geometryOf(std::string_view terminalType) {
  Geometry geometry;
  if (terminalType.size() >= 10 && terminalType.substr(0, 7) == "IBM-327" &&
      terminalType[8] == '-') {
    switch (terminalType[9]) {
      case '3':
        geometry = {32, 80, 3};
        break;
      case '4':
        geometry = {43, 80, 4};
        break;
      case '5':
        geometry = {27, 132, 5};
        break;
      default:
        break;
    }
  }
  return geometry;
}

ScreenWriter::ScreenWriter(Geometry geometry, const zel::CodePage* page)
    : geometry_(geometry), page_(page) {
  const bool defaultSize = geometry.rows == 24 && geometry.columns == 80;
  bytes_.push_back(
      static_cast<char>(defaultSize ? Command::EraseWrite : Command::EraseWriteAlternate));
  bytes_.push_back(static_cast<char>(kWccRestore));
}

void ScreenWriter::address(int row, int column) {
  const auto code = ebcdic::encodeAddress(row * geometry_.columns + column);
  bytes_.push_back(static_cast<char>(code[0]));
  bytes_.push_back(static_cast<char>(code[1]));
}

ScreenWriter& ScreenWriter::at(int row, int column) {
  bytes_.push_back(static_cast<char>(Order::SetBufferAddress));
  address(row, column);
  position_ = row * geometry_.columns + column;
  return *this;
}

ScreenWriter& ScreenWriter::field(uint8_t attribute) {
  bytes_.push_back(static_cast<char>(Order::StartField));
  bytes_.push_back(static_cast<char>(attribute));
  ++position_;
  return *this;
}

ScreenWriter& ScreenWriter::field(uint8_t attribute, uint8_t color) {
  constexpr uint8_t kFieldAttributeType = 0xC0;
  constexpr uint8_t kForegroundColorType = 0x42;
  bytes_ += std::string{char(Order::StartFieldExtended), 2,
                        char(kFieldAttributeType),       char(attribute),
                        char(kForegroundColorType),      char(color)};
  ++position_;
  return *this;
}

ScreenWriter& ScreenWriter::text(std::string_view text) {
  const int room = geometry_.columns - position_ % geometry_.columns;
  if (page_ == nullptr) {
    if (static_cast<int>(text.size()) > room) text = text.substr(0, room);
    bytes_ += ebcdic::fromAscii(text);
    position_ += static_cast<int>(text.size());
    return *this;
  }
  int written = 0;
  for (size_t i = 0; i < text.size() && written < room; ++written) {
    // The demo's own text is valid UTF-8; each character's bytes are taken whole.
    const auto lead = static_cast<uint8_t>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    }
    i += length;
    const uint8_t code = c == U' ' ? 0x40 : zel::codeOf(*page_, c);
    bytes_.push_back(static_cast<char>(code != 0 ? code : zel::codeOf(*page_, U'?')));
  }
  position_ += written;
  return *this;
}

ScreenWriter& ScreenWriter::repeatTo(int row, int column, char ascii) {
  bytes_.push_back(static_cast<char>(Order::RepeatToAddress));
  address(row, column);
  bytes_.push_back(static_cast<char>(ebcdic::fromAscii(ascii)));
  position_ = row * geometry_.columns + column;
  return *this;
}

ScreenWriter& ScreenWriter::cursor() {
  bytes_.push_back(static_cast<char>(Order::InsertCursor));
  return *this;
}

std::string ScreenWriter::finish() {
  // Neither EBCDIC text nor address codes nor attributes contain 0xFF, so nothing needs doubling.
  return bytes_ + std::string{char(telnet::IAC), char(telnet::EOR)};
}

namespace {
// A host code's character on the page as UTF-8; '.' for a code it has no character at.
void appendOnPage(std::string& text, const zel::CodePage& page, uint8_t code) {
  const char16_t c = code == 0x40 ? u' ' : page.unicode[code];
  if (c == 0) {
    text += '.';
  } else if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}
}  // namespace

std::optional<InputRecord> parseInput(std::string_view record, const zel::CodePage* page) {
  if (record.empty()) return std::nullopt;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(record[i]); };
  InputRecord input;
  input.aid = byte(0);
  if (record.size() < 3) return input;
  input.cursor = ebcdic::decodeAddress(byte(1), byte(2));
  for (size_t i = 3; i < record.size();) {
    if (byte(i) == Order::SetBufferAddress && i + 2 < record.size()) {
      input.fields.push_back({ebcdic::decodeAddress(byte(i + 1), byte(i + 2)), {}});
      i += 3;
      continue;
    }
    // Text before any address order stands at the cursor.
    if (input.fields.empty()) input.fields.push_back({input.cursor, {}});
    if (page != nullptr) {
      appendOnPage(input.fields.back().text, *page, byte(i));
    } else {
      input.fields.back().text.push_back(ebcdic::toAscii(byte(i)));
    }
    ++i;
  }
  return input;
}

std::string aidName(uint8_t aid) {
  static constexpr uint8_t kPf[24] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
                                      0xF9, 0x7A, 0x7B, 0x7C, 0xC1, 0xC2, 0xC3, 0xC4,
                                      0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C};
  static constexpr uint8_t kPa[3] = {0x6C, 0x6E, 0x6B};
  if (aid == Aid::Enter) return "ENTER";
  if (aid == Aid::Clear) return "CLEAR";
  if (aid == Aid::None) return "no key";
  for (int i = 0; i < 24; ++i) {
    if (kPf[i] == aid) return "PF" + std::to_string(i + 1);
  }
  for (int i = 0; i < 3; ++i) {
    if (kPa[i] == aid) return "PA" + std::to_string(i + 1);
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", aid);
  return hex;
}

}  // namespace zeldemo::tn3270
