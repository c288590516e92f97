// The rows-as-lines view of a 3270 session: each screen row as the host paints it, handed to a
// Sink as a line when the host leaves the row, and the quiet marker. It sees the orders'
// characters as the data-stream interpreter reports them (see OrderEvents) and reads the screen
// image only to show a row again. No I/O.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <string_view>

#include "orders3270.h"
#include "screen_image.h"
#include "settings.h"
#include "sink.h"

namespace zel {

// A row is delivered as a line, each character at its column (a space in a non-display field),
// when the host moves to another row, writes the row's last column, erases the screen or ends
// the record, and only when it shows a visible character. A character written as a space over
// one written before in the same pass leaves the earlier one in the line. A row that a later
// order of the same record changes comes again, whole, as the screen then shows it (and no more
// once nothing visible is left in it).
//
// Lines go to the sink as the ASCII stand-ins of the characters (see ebc_asc and ge_asc) or,
// with a code page chosen in the settings, in UTF-8 with the page's characters. `sink`, `image`
// and `settings` must outlive the view.
class Rows3270 {
 public:
  // The widest row of any screen (model 5's alternate): no line is longer in ASCII.
  static constexpr size_t kMaxColumns = 132;
  // The most rows of any screen (model 4's alternate).
  static constexpr size_t kMaxRows = 43;

  Rows3270(Sink& sink, const ScreenImage& image, const Settings& settings);

  // The interpreter's reports (see OrderEvents).
  void wrote(int32_t address, std::span<const uint8_t> codes, OrderEvents::Shown shown);
  // Delivers the row being painted, if it shows anything, and starts a new one.
  void leftRow();

  // A record ended: its row is delivered, and a row painted in the next record is new again.
  void recordEnded();
  // A byte of a record came: the next silence brings a marker.
  void dataCame() { dataSinceMarker_ = true; }
  // The host has been silent: the row being painted goes out, then the quiet marker when a byte
  // of a record came since the last one; the row goes on with the next bytes (and comes again
  // whole if they change it).
  void quiet();
  // The quiet marker, with `cause` noted before it: unless none is due (no byte of a record came
  // since the last marker) or one came in this silence and in this turn of the caller's (see
  // Sink::turn).
  void marker(std::string_view cause);

 private:
  // The row's part of a position: the character's stand-in at its column, and its host code
  // when it is one of the base set and shown (what a chosen code page turns into UTF-8).
  void place(size_t column, uint8_t c, uint8_t code);
  // Whether the row holds a stand-in other than the space.
  bool showsStandIn() const;
  void deliver(size_t length);
  void clear();

  Sink& sink_;
  const ScreenImage& image_;
  const Settings& settings_;
  std::array<uint8_t, kMaxColumns> row_;
  // The host code of each column of row_ that shows a character of the base set, 0 for the rest
  // (spaces, graphics, non-display fields).
  std::array<uint8_t, kMaxColumns> rowCodes_{};
  size_t rowLength_ = 0;  // one past the highest column written since the row was cleared
  // A character stands in the row that shows though its stand-in is a space (a chosen page's
  // character), or one whose stand-in is not a space (also found by showsStandIn()).
  bool content_ = false;
  int32_t rowNumber_ = 0;            // the screen row row_ shows, once rowLength_ is not 0
  std::bitset<kMaxRows> delivered_;  // rows delivered as lines since the record began
  bool dataSinceMarker_ = false;     // a byte of a record came since the last quiet marker
  bool markedSinceQuiet_ = false;    // a marker came since the last silence...
  uint32_t markedTurn_ = 0;          // ...in this turn of the caller's
};

}  // namespace zel
