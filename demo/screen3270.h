// The 3270 data stream as the demo host writes and reads it: a writer for screens (Erase/Write
// with orders and EBCDIC text, ended by IAC EOR) and a reader for the input records a terminal
// sends when the operator presses an attention key. Names follow IBM's 3270 Data Stream
// Programmer's Reference (GA23-0059).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code_pages.h"

namespace zeldemo::tn3270 {

namespace Command {
inline constexpr uint8_t EraseWrite = 0xF5;
inline constexpr uint8_t EraseWriteAlternate = 0x7E;
}  // namespace Command

namespace Order {
inline constexpr uint8_t StartField = 0x1D;
inline constexpr uint8_t StartFieldExtended = 0x29;
inline constexpr uint8_t SetBufferAddress = 0x11;
inline constexpr uint8_t InsertCursor = 0x13;
inline constexpr uint8_t RepeatToAddress = 0x3C;
}  // namespace Order

namespace Aid {
inline constexpr uint8_t None = 0x60;  // a read reply without an attention key
inline constexpr uint8_t Enter = 0x7D;
inline constexpr uint8_t Clear = 0x6D;
inline constexpr uint8_t PF3 = 0xF3;
}  // namespace Aid

// Field attributes in their transmitted (graphic) form.
namespace Attribute {
inline constexpr uint8_t Unprotected = 0x40;
inline constexpr uint8_t UnprotectedBright = 0xC8;
inline constexpr uint8_t UnprotectedHidden = 0x4C;
inline constexpr uint8_t Protected = 0x60;
inline constexpr uint8_t ProtectedBright = 0xE8;
inline constexpr uint8_t ProtectedSkip = 0xF0;
}  // namespace Attribute

namespace Color {
inline constexpr uint8_t Blue = 0xF1;
inline constexpr uint8_t Green = 0xF4;
inline constexpr uint8_t Turquoise = 0xF5;
inline constexpr uint8_t White = 0xF7;
}  // namespace Color

// Write control character: reset the keyboard lock and the modified flags.
inline constexpr uint8_t kWccRestore = 0xC3;

struct Geometry {
  int rows = 24;
  int columns = 80;
  int model = 2;
};

// The screen size of a terminal type such as "IBM-3278-3" or "IBM-3279-4-E"; model 2 when the
// type names no model from 2 to 5.
Geometry geometryOf(std::string_view terminalType);

// Builds one record that erases the screen and writes it anew: Erase/Write for a 24 x 80 screen,
// Erase/Write Alternate for a larger one, since a terminal shows its alternate (large) size
// only after the latter. Positions are row and column from 0.
//
// Text is written in code page 1047 (printable ASCII only), or, with a host code page, as UTF-8
// in that page (a character it lacks as '?').
class ScreenWriter {
 public:
  explicit ScreenWriter(Geometry geometry, const zel::CodePage* page = nullptr);
  ScreenWriter& at(int row, int column);
  ScreenWriter& field(uint8_t attribute);
  ScreenWriter& field(uint8_t attribute, uint8_t color);  // Start Field Extended
  ScreenWriter& text(std::string_view text);              // cut at the end of the row
  ScreenWriter& repeatTo(int row, int column, char ascii);
  ScreenWriter& cursor();
  std::string finish();  // the record with IAC EOR

 private:
  void address(int row, int column);

  Geometry geometry_;
  const zel::CodePage* page_;
  std::string bytes_;
  int position_ = 0;
};

struct InputField {
  int address = 0;
  std::string text;  // ASCII, or UTF-8 with a host code page
};

struct InputRecord {
  uint8_t aid = 0;
  int cursor = -1;  // -1 when the record is a short read (no cursor address)
  std::vector<InputField> fields;
};

// Reads an input record without its IAC EOR: attention identifier, cursor address, then for
// each field Set Buffer Address and the field's EBCDIC text (in the host code page when one is
// given). Nothing for an empty record.
std::optional<InputRecord> parseInput(std::string_view record, const zel::CodePage* page = nullptr);

// "ENTER", "PF7", "PA2", "CLEAR", ... or the hexadecimal value for other identifiers.
std::string aidName(uint8_t aid);

}  // namespace zeldemo::tn3270
