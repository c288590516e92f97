// Inbound records read from the screen image: what a terminal sends when a key is pressed and
// when the host asks with a read command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "screen_image.h"
#include "trace_format.h"

namespace zel {

// Each builder writes the record, IAC EOR included, into `out` when it is not null and returns
// its length either way (so a first call with null sizes the buffer). A data byte 0xFF is sent
// doubled; no other byte of a record is 0xFF. A record never exceeds maxInboundRecord.

// Read Modified: the key (aid); for a short-read key (CLEAR, PA1 to PA3) nothing more unless
// `all` (Read Modified All). Otherwise the cursor address, then for every field whose modified
// tag is on, Set Buffer Address to its first position and its characters with nulls left out;
// on a screen without fields no orders, the whole buffer's characters from position 0 with nulls
// left out. A character of the graphic set follows Graphic Escape, as in Read Buffer.
// When `hidden` is given (with room for kHiddenRanges), the ranges of the record that hold the
// contents of non-display fields are stored there and their number in *hiddenCount; beyond
// kHiddenRanges fields the last range runs to the record's end, so that nothing hidden shows.
inline constexpr size_t kHiddenRanges = 8;
size_t readModified(const ScreenImage& image, uint8_t aid, bool all, uint8_t* out,
                    trace::Hidden* hidden = nullptr, size_t* hiddenCount = nullptr);

// Read Buffer: the key, the cursor address, then every position from 0: Start Field and the
// attribute for an attribute position, Graphic Escape and the code for a graphic, the code
// (0 for a null) for any other character. `hidden` and `hiddenCount` as for readModified: the
// characters of non-display fields.
size_t readBuffer(const ScreenImage& image, uint8_t aid, uint8_t* out,
                  trace::Hidden* hidden = nullptr, size_t* hiddenCount = nullptr);

// At most three bytes per position (an order and a doubled 0xFF), the key, the cursor address
// and IAC EOR.
constexpr size_t maxInboundRecord(int32_t cells) {
  return 3 * static_cast<size_t>(cells) + 5;
}

}  // namespace zel
