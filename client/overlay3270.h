// The operator's copy of a 3270 screen in the full-screen console: the host's screen as zelscreen
// and zelget's `fields` give it, with what the operator has typed, deleted and erased on top of
// it, and the cursor. The keys edit this copy alone, as a terminal's keyboard edits its buffer;
// nothing reaches the library until an attention key, when edits() says which fields to type
// (at their first position) before the key goes. Free of I/O: the console feeds it and draws it.
//
// Cells are screen positions, 0 at the top left, row by row. A cell holds one character as
// UTF-8, a blank for what the host showed as a blank (zelscreen shows nulls as blanks too), or
// nothing for a position the operator erased (a null).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tzel {

class Overlay3270 {
 public:
  // The host's screen: `text` as zelscreen gives it (rows of `columns` characters, each ended by
  // LF), `fields` as zelget(h, "fields") gives it ("ROW COLUMN XX;..."), the cursor as a
  // position. Every edit before is dropped.
  void load(std::string_view text, int rows, int columns, std::string_view fields, int cursor);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  int cells() const { return rows_ * columns_; }
  int cursor() const { return cursor_; }
  bool formatted() const { return !fieldAt_.empty(); }

  // What a position shows: its character, a blank for a field attribute, a null or a position
  // of a non-display field (what is typed there never shows).
  std::string_view shown(int address) const;
  bool isAttribute(int address) const;
  // Whether a position takes typing: not an attribute and not in a protected field.
  bool isInput(int address) const;
  bool isIntensified(int address) const;

  // --- Keys; each returns false (nothing changed) where a terminal would refuse the key. -----
  // Types one character (UTF-8) at the cursor, replacing the one there or, in insert mode,
  // pushing the rest of the field right (refused when the field's last position is not free).
  bool type(std::string_view character, bool insert);
  void left();
  void right();
  void up();
  void down();
  // The first position of the next input field, wrapping; position 0 when there is none.
  void tab();
  // The first position of this input field when the cursor is past it, else of the one before.
  void backTab();
  // The first position of the first input field (0 when there is none).
  void home();
  // The position after the last character of this input field.
  void fieldEnd();
  // Deletes the character at the cursor; the rest of the field moves left, a null enters at
  // its end.
  bool deleteCharacter();
  // BackSpace: the cursor one left, then Delete there; not past the field's start.
  bool backSpace();
  // Nulls from the cursor to the end of its field.
  bool eraseEof();

  // A field (or, on a screen without fields, a run of positions) to type before the key: the
  // place of its first position (from 1) and its text: the operator's characters, a blank for a
  // null before the last of them, NUL bytes from there to the end of the field (so that what
  // the host had there goes). Non-display fields too: that is where passwords are typed.
  struct Edit {
    int row = 0;
    int column = 0;
    std::string text;
  };
  std::vector<Edit> edits() const;
  bool edited() const { return !touched_.empty() || touchedLow_ <= touchedHigh_; }

 private:
  int wrap(int address) const;
  // The attribute position of the field holding `address`; -1 on an unformatted screen.
  int fieldOf(int address) const;
  // The first and last data positions of the field whose attribute is at `field`; on an
  // unformatted screen the whole screen. The last may be below the first (the field wraps); a
  // field without positions has first == the next attribute.
  int firstOf(int field) const;
  int lastOf(int field) const;
  int nextInput(int address) const;  // -1 when there is none
  void touch(int address);

  int rows_ = 0;
  int columns_ = 0;
  int cursor_ = 0;
  std::vector<std::string> cells_;
  std::vector<int> attribute_;  // per position: the attribute byte at attribute positions, -1
  std::vector<int> fieldAt_;    // attribute positions, in order
  std::vector<int> touched_;    // fields the operator changed (their attribute positions)
  int touchedLow_ = 0;          // unformatted: the positions changed
  int touchedHigh_ = -1;
};

}  // namespace tzel
