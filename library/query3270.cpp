// Query replies as the 3270 Data Stream Programmer's Reference (GA23-0059) lays them out: each
// one a structured field of two length bytes (counting themselves), 0x81 and its query code.
#include "query3270.h"

#include <array>

#include "keys3270.h"
#include "telnet.h"

namespace zel {

namespace {
constexpr uint8_t kQueryReply = 0x81;
constexpr uint8_t kSummary = 0x80;
constexpr uint8_t kUsableArea = 0x81;
constexpr uint8_t kImplicitPartition = 0xA6;

constexpr size_t kSummaryLength = 7;
constexpr size_t kUsableAreaLength = 23;
constexpr size_t kImplicitPartitionLength = 17;
constexpr size_t kRecordLength =
    1 + kSummaryLength + kUsableAreaLength + kImplicitPartitionLength + 2;

using Record = std::array<uint8_t, kRecordLength>;

constexpr uint8_t high(int32_t v) {
  return static_cast<uint8_t>(v >> 8);
}
constexpr uint8_t low(int32_t v) {
  return static_cast<uint8_t>(v & 0xFF);
}

constexpr Record build(int32_t rows, int32_t columns) {
  constexpr int32_t kDefaultRows = 24;
  constexpr int32_t kDefaultColumns = 80;
  const int32_t buffer = rows * columns;
  // clang-format off
  return Record{
      kAidStructuredField,
      // Summary: the replies that follow, itself included.
      0x00, kSummaryLength, kQueryReply, kSummary, kSummary, kUsableArea, kImplicitPartition,
      // Usable Area: 12/14-bit addressing; width and height in cells; the cell's size in
      // millimetres as s3270 reports it (units 1, X 10/741, Y 2/111, a cell 9 by 12); the
      // buffer size.
      0x00, kUsableAreaLength, kQueryReply, kUsableArea, 0x01, 0x00,
      high(columns), low(columns), high(rows), low(rows),
      0x01, 0x00, 0x0A, 0x02, 0xE5, 0x00, 0x02, 0x00, 0x6F, 0x09, 0x0C,
      high(buffer), low(buffer),
      // Implicit Partition: reserved flags, then the sizes parameter (11 bytes, type 1): the
      // default screen's width and height, then the alternate screen's.
      0x00, kImplicitPartitionLength, kQueryReply, kImplicitPartition, 0x00, 0x00,
      0x0B, 0x01, 0x00,
      high(kDefaultColumns), low(kDefaultColumns), high(kDefaultRows), low(kDefaultRows),
      high(columns), low(columns), high(rows), low(rows),
      telnet::IAC, telnet::EOR};
  // clang-format on
}

constexpr std::array<Record, 4> kRecords = {build(24, 80), build(32, 80), build(43, 80),
                                            build(27, 132)};

constexpr bool holdsNoIac() {
  for (const Record& r : kRecords) {
    for (size_t i = 0; i + 2 < r.size(); ++i) {
      if (r[i] == 0xFF) return false;
    }
  }
  return true;
}
static_assert(holdsNoIac());
}  // namespace

std::span<const uint8_t> queryReply(int32_t model) {
  const int32_t index = model >= 3 && model <= 5 ? model - 2 : 0;
  return kRecords[static_cast<size_t>(index)];
}

}  // namespace zel
