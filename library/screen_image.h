// The screen of a 3270 terminal as its buffer holds it: one cell per position with a character
// (an EBCDIC code, 0 for a null) or a field attribute, extended attributes, the cursor and the
// screen size in force. It knows nothing of the data stream or of sockets: the receiver writes
// to it as orders arrive, the sender reads and types into it, and Published keeps the copy that
// zelscreen reads.
//
// Addresses are buffer positions, 0 at the top left, row by row. Every call accepts any address:
// writes outside 0..cells()-1 are ignored and reads there give a null, so a host's stray address
// never touches memory outside the screen.
//
// Not thread-safe by itself: a 3270 session shares its image through SharedScreen, whose mutex
// guards both the image and the published copy.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "code_pages.h"

namespace zel {

struct ScreenSize {
  int32_t rows = 24;
  int32_t columns = 80;
  constexpr int32_t cells() const { return rows * columns; }
  friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

// The default screen of every model, and each model's alternate screen (any model other than 3
// to 5 has the default one).
inline constexpr ScreenSize kDefaultScreen{24, 80};
ScreenSize alternateScreen(int32_t model);
// The screen with the most positions (model 5's alternate).
inline constexpr ScreenSize kLargestScreen{27, 132};

// The bits of a field attribute byte, as the 3270 data stream codes them.
namespace attribute {
inline constexpr uint8_t kProtected = 0x20;
inline constexpr uint8_t kNumeric = 0x10;
// Protected and numeric together: the cursor skips over the field.
inline constexpr uint8_t kAutoskip = kProtected | kNumeric;
inline constexpr uint8_t kDisplayMask = 0x0C;  // 00 and 01 normal, 10 intensified, 11 hidden
inline constexpr uint8_t kNonDisplay = 0x0C;
inline constexpr uint8_t kIntensified = 0x08;
inline constexpr uint8_t kModified = 0x01;  // the modified data tag (MDT)
// The bits a host gives (the two graphic-conversion bits of the byte are not kept).
inline constexpr uint8_t kHostBits = 0x3F;

inline bool isProtected(uint8_t a) {
  return (a & kProtected) != 0;
}
inline bool isNumeric(uint8_t a) {
  return (a & kNumeric) != 0;
}
inline bool isAutoskip(uint8_t a) {
  return (a & kAutoskip) == kAutoskip;
}
inline bool isNonDisplay(uint8_t a) {
  return (a & kDisplayMask) == kNonDisplay;
}
inline bool isModified(uint8_t a) {
  return (a & kModified) != 0;
}
}  // namespace attribute

// Extended attributes of a cell (Start Field Extended, Set Attribute, Modify Field), as the
// data stream codes them: 0 is the default.
struct Extended {
  uint8_t highlight = 0;  // 0xF1 blink, 0xF2 reverse, 0xF4 underscore, 0xF8 intensify
  uint8_t color = 0;      // 0xF0 to 0xFF
  bool graphic = false;   // character set: the graphic (GE) set instead of the base one
  friend bool operator==(const Extended&, const Extended&) = default;
};

class ScreenImage {
 public:
  static constexpr int32_t kNoField = -1;

  // A cleared default screen, with room for the larger of the two sizes. Allocates once, here.
  explicit ScreenImage(ScreenSize alternate);

  ScreenSize size() const { return size_; }
  int32_t cells() const { return size_.cells(); }
  bool alternate() const { return alternateInForce_; }
  ScreenSize alternateSize() const { return alternate_; }
  ScreenSize defaultSize() const { return default_; }
  // The sizes a BIND names become the default and alternate screens of every later erase; false,
  // and nothing changed, when either has more positions than the image holds or a row is wider
  // than 132 columns or the screen taller than 43 rows (or its text longer than the largest
  // model's, which zelscreen's copy is sized for).
  bool setSizes(ScreenSize defaultSize, ScreenSize alternateSize);

  // The cursor, always inside the screen; setCursor reduces any address modulo cells().
  int32_t cursor() const { return cursor_; }
  void setCursor(int32_t address);

  // Erase/Write (alternate false) or Erase/Write Alternate: the default or alternate size, every
  // position becomes a null without attributes, no field is left and the cursor goes to 0. CLEAR is
  // erase(false).
  void erase(bool alternate);

  // --- Characters ----------------------------------------------------------------------------
  // The EBCDIC code at a position: 0 for a null and for a field attribute position.
  uint8_t character(int32_t address) const;
  // Extended attributes of the character (or, at an attribute position, of the field).
  Extended extended(int32_t address) const;
  // Writes a character; on a field attribute position it replaces the attribute and the field
  // ends there, as on a terminal.
  void setCharacter(int32_t address, uint8_t code, Extended extended = {});
  // Writes a run of characters without extended attributes from `address` on, as
  // setCharacter() would one by one (positions outside the screen are left out), and returns
  // true; when the run would overwrite a field attribute it writes nothing and returns false.
  bool writeRun(int32_t address, std::span<const uint8_t> codes);
  // Whether any of the `count` positions from `address` on holds a field attribute.
  bool holdsAttribute(int32_t address, int32_t count) const;
  // Writes `code` from `from` up to `to`, not including it, wrapping past the last position; a
  // `to` equal to `from` fills the whole screen (Repeat to Address).
  void repeat(int32_t from, int32_t to, uint8_t code, Extended extended = {});

  // --- Fields --------------------------------------------------------------------------------
  bool formatted() const { return fields_ != 0; }
  bool isFieldAttribute(int32_t address) const;
  // The attribute byte stored at an attribute position (0 elsewhere).
  uint8_t fieldAttribute(int32_t address) const;
  // Starts a field: the position becomes an attribute (shown blank) with these bits and
  // extended attributes; the character it held is gone.
  void startField(int32_t address, uint8_t attribute, Extended extended = {});
  // Changes the attribute byte of the field whose attribute is at `address` (nothing when the
  // position holds no attribute).
  void setFieldAttribute(int32_t address, uint8_t attribute);
  void setFieldExtended(int32_t address, Extended extended);
  // Sets or clears the modified data tag of the field whose attribute is at `address`.
  void setModified(int32_t address, bool modified);
  // Clears every field's modified data tag (a WCC's reset bit).
  void resetModified();

  // The address of the attribute of the field holding `address` (the attribute itself counts
  // as the start of its field): the nearest attribute at or before it, wrapping to the screen's
  // end. kNoField on an unformatted screen.
  int32_t fieldOf(int32_t address) const;
  // The attribute byte governing `address` (0, unprotected and displayed, when unformatted).
  uint8_t attributeOf(int32_t address) const;
  // The first field attribute after `address` (not at it), wrapping; kNoField if there is none.
  // Walk every field with: for (f = nextField(cells() - 1) ... until it comes back to the
  // first one found.
  int32_t nextField(int32_t address) const;
  // The last position of the field whose attribute is at `field`: the position before the
  // next attribute, wrapping. `field` must be an attribute position.
  int32_t fieldEnd(int32_t field) const;
  // The first data position of the first unprotected field whose attribute stands at or after
  // `address` (fields of no length are skipped). With `wrap` the search goes round the screen
  // once (the Tab key); without, it stops at the last position (Program Tab). kNoField when no
  // field qualifies.
  int32_t nextUnprotected(int32_t address, bool wrap) const;

  // Erase All Unprotected: nulls in every unprotected field, their modified tags cleared, the
  // cursor at the first unprotected field (0 when there is none). On an unformatted screen the
  // whole screen becomes nulls and the cursor goes to 0.
  void eraseAllUnprotected();
  // Erase Unprotected to Address: nulls in the unprotected positions from `from` up to `to`,
  // not including it, wrapping; `to` equal to `from` covers the whole screen.
  void eraseUnprotected(int32_t from, int32_t to);

  // --- Copies --------------------------------------------------------------------------------
  // The range of positions changed since the last markClean(), as [low, high]; low > high when
  // none.
  int32_t dirtyLow() const { return dirtyLow_; }
  int32_t dirtyHigh() const { return dirtyHigh_; }
  void markClean();

  // Writes the screen as UTF-8 text (see renderScreen).
  size_t render(std::span<char> out, const CodePage* page = nullptr) const;

  // Flag bits of a cell.
  static constexpr uint8_t kAttributeCell = 0x01;  // the code is a field attribute byte
  static constexpr uint8_t kGraphicCell = 0x02;    // the code is one of the graphic (GE) set

 private:
  friend class PublishedScreen;
  bool inside(int32_t address) const { return address >= 0 && address < cells(); }
  void touch(int32_t low, int32_t high);
  void clearRange(int32_t from, int32_t count);
  int32_t wrap(int32_t address) const { return address >= cells() ? address - cells() : address; }

  ScreenSize default_ = kDefaultScreen;
  ScreenSize alternate_;
  const int32_t capacity_;  // the larger screen's cells, rounded up to a multiple of 8
  ScreenSize size_ = kDefaultScreen;
  bool alternateInForce_ = false;
  int32_t cursor_ = 0;
  int32_t fields_ = 0;  // how many attribute positions the screen holds
  int32_t dirtyLow_ = 0;
  int32_t dirtyHigh_ = -1;
  // One block of capacity_ cells for each array: the code (a character, or the attribute byte
  // at an attribute position), the flags and the packed extended attributes.
  std::unique_ptr<uint8_t[]> block_;
  uint8_t* codes_;
  uint8_t* flags_;
  uint8_t* extended_;
};

// The screen as it stood after the host's last complete record: what zelscreen reads. Holds
// only what the text needs, copied from the image's changed range: the codes, and the two flags
// of each cell as bits (an idle session's memory is mostly its screens).
class PublishedScreen {
 public:
  explicit PublishedScreen(const ScreenImage& image);

  // Copies the image's changed range, size and cursor, then marks the image clean.
  void publish(ScreenImage& image);

  ScreenSize size() const { return size_; }
  int32_t cursor() const { return cursor_; }
  // The cursor moved by the operator (zelset's `cursor`) between the host's records.
  void setCursor(int32_t address) { cursor_ = address; }
  // The fields of the copy: for each attribute position, top to bottom, "ROW COLUMN XX" (from
  // 1; XX the attribute byte in two hexadecimal digits, as the host gave it and typing left it),
  // entries separated by ';'. Empty for a screen without fields.
  std::string fields() const;
  // See renderScreen.
  size_t render(std::span<char> out, const CodePage* page = nullptr) const;

 private:
  const int32_t capacity_;  // a multiple of 8, as the image's
  ScreenSize size_ = kDefaultScreen;
  int32_t cursor_ = 0;
  // capacity_ codes, then a bit per cell for attribute cells and one for graphic cells.
  std::unique_ptr<uint8_t[]> block_;
  uint8_t* codes_;
  uint8_t* attributeBits_;
  uint8_t* graphicBits_;
};

// The text of a screen: rows from top to bottom, each of exactly `size.columns` characters and
// an LF, in UTF-8. Field attributes, nulls and the characters of non-display fields show as
// spaces; characters as code page 037 shows them, but 0xAD and 0xBD as '[' and ']', or, with a
// page, the codes 0x41 to 0xFE as that page has them (a space where it has none); graphics as
// their Unicode drawing; SUB as a black square. `out` must hold renderedSize(size) bytes;
// returns the bytes written.
size_t renderScreen(const uint8_t* codes, const uint8_t* flags, ScreenSize size,
                    std::span<char> out, const CodePage* page = nullptr);
// An upper bound of what renderScreen writes: 3 bytes per character plus the line ends.
constexpr size_t renderedSize(ScreenSize size) {
  return static_cast<size_t>(size.rows) * (static_cast<size_t>(size.columns) * 3 + 1);
}

// A 3270 session's screen, shared by the receiver thread and the callers' threads.
//
// `mutex` guards `image` and `published`. The receiver holds it while it interprets received
// bytes and lets go of it around every call to its sink (a line, a reply), so no thread waits
// for the screen while the receiver waits for a reader or for the socket. Callers (the sender,
// zelscreen, zelcursor) hold it for the whole of what they read or change, and call nothing
// that blocks while they hold it. At each record's end the receiver publishes the image.
struct SharedScreen {
  explicit SharedScreen(int32_t model) : image(alternateScreen(model)), published(image) {}

  std::mutex mutex;
  ScreenImage image;          // guarded by mutex
  PublishedScreen published;  // guarded by mutex
  // The attention key last sent, which a host's Read Modified gets back; no key (0x60) again
  // once a write restores the keyboard. Guarded by mutex.
  uint8_t aid = 0x60;
  // The operator's CLEAR, from the sender: erases the image to the default screen and counts it,
  // so that the receiver lets go of what it kept of the screen before (the row it was painting,
  // the address). Call with mutex held.
  void clear() {
    image.erase(false);
    ++clears;
  }
  uint32_t clears = 0;  // guarded by mutex

  // The keyboard as an operator has it: an attention key locks it; it unlocks when a record
  // that restored it (its write control character's bit, or Erase All Unprotected) has ended,
  // or at once by the RESET key. Typing waits while it is locked, so the next line lands on the
  // screen that answered the last key. Guarded by mutex, as is `ended`; `keyboard` is notified
  // by every change of either.
  bool locked = false;
  bool ended = false;  // the session ended: waits for the keyboard give up
  std::condition_variable keyboard;

  // What the negotiation gave, set by the receiver, guarded by mutex. `keyboard` is notified
  // when `connect` changes too, which the open waits for when it named an LU.
  enum class Connect {
    Pending,  // nothing yet told the host which LU
    Settled,  // TN3270E in force, the terminal type (with the LU) sent, or a record came
    Refused,  // the host refused the LU asked for; `refusal` is the reason code
  };
  Connect connect = Connect::Pending;
  uint8_t refusal = 0;
  bool tn3270e = false;  // TN3270E in force: every record carries its header
  bool sysreq = false;   // ...with the SYSREQ function
  // The data type the host last wrote (a TN3270E DataType: 3270-DATA, SSCP-LU-DATA or
  // NVT-DATA): typed lines go back as it.
  uint8_t inputType = 0;
  uint16_t sequence = 0;  // the next TN3270E record this side sends
  std::string lu;         // the LU the host connected, or the one asked for on plain tn3270
};

}  // namespace zel
