// Fuzzes typing into 3270 screens. Input: one byte for the model (modulo 8, as the receiver's
// target), two bytes for the length n of the host's part, n bytes a host sends (whatever they
// draw becomes the screen: fields, attributes, graphics, cursor), then lines separated by LF,
// each typed as zelputs would type it (a leading ESC chooses the key, the text is UTF-8, TAB is
// the Tab key).
//
// Checked for every line: a refused line leaves the screen as it was; an accepted one changes
// no protected position and no attribute but for its modified tag, and leaves the cursor inside
// the screen; its record ends in IAC EOR, holds no 0xFF but doubled ones, and parses as a Read
// Modified reply: the key alone for a short-read key; otherwise the key, the cursor, and on a
// formatted screen for each field whose modified tag is on (in screen order) Set Buffer Address
// to its first position and its characters without nulls, graphics after Graphic Escape; on an
// unformatted screen the characters of the whole screen without nulls.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codes3270.h"
#include "fuzz_support.h"
#include "inbound3270.h"
#include "keyboard3270.h"
#include "keys3270.h"
#include "receiver3270.h"
#include "sender3270.h"
#include "text3270.h"

namespace zel::fuzz {
namespace {

constexpr uint8_t kIac = 0xFF, kEor = 0xEF, kSba = 0x11, kGe = 0x08;

class NullSink final : public Sink {
 public:
  void putline(std::span<const uint8_t>) override {}
  void sendraw(std::span<const uint8_t>) override {}
};

// What typing must not change, and what a refusal must leave exactly.
struct Snapshot {
  std::vector<uint8_t> codes, attributes;
  int32_t cursor;
  explicit Snapshot(const ScreenImage& image) : cursor(image.cursor()) {
    for (int32_t a = 0; a < image.cells(); ++a) {
      codes.push_back(image.character(a));
      attributes.push_back(image.isFieldAttribute(a) ? image.fieldAttribute(a) | 0x80 : 0);
    }
  }
};

int32_t decodeAddress(uint8_t high, uint8_t low) {
  // The 12-bit code: both bytes must be entries of the published table.
  require(CIABuffer[high & 0x3F] == high && CIABuffer[low & 0x3F] == low,
          "address bytes outside the 12-bit code");
  return (high & 0x3F) << 6 | (low & 0x3F);
}

// The record's bytes between the key and IAC EOR with doubled 0xFF undone; fails on a lone one.
std::vector<uint8_t> undouble(std::span<const uint8_t> record) {
  require(record.size() >= 3 && record[record.size() - 2] == kIac && record.back() == kEor,
          "record does not end in IAC EOR", [&] { return hex(record); });
  std::vector<uint8_t> body;
  for (size_t i = 0; i + 2 < record.size(); ++i) {
    if (record[i] == kIac) {
      require(i + 3 < record.size() && record[i + 1] == kIac, "raw 0xFF in a record",
              [&] { return hex(record); });
      ++i;
    }
    body.push_back(record[i]);
  }
  return body;
}

// The characters of positions from..to (wrapping), as Read Modified sends them.
void expectCharacters(const ScreenImage& image, int32_t from, int32_t to,
                      std::vector<uint8_t>& out) {
  for (int32_t a = from;; a = a + 1 == image.cells() ? 0 : a + 1) {
    if (image.character(a) != 0) {
      if (image.extended(a).graphic) out.push_back(kGe);
      out.push_back(image.character(a));
    }
    if (a == to) return;
  }
}

void checkRecord(const ScreenImage& image, uint8_t key, std::span<const uint8_t> record) {
  const std::vector<uint8_t> body = undouble(record);
  require(body[0] == key, "record starts with another key");
  if (isShortRead(key)) {
    require(body.size() == 1, "short read carries more than its key");
    return;
  }
  require(body.size() >= 3, "record without a cursor address");
  require(decodeAddress(body[1], body[2]) == image.cursor(), "record's cursor is not the screen's");
  std::vector<uint8_t> expected;
  if (!image.formatted()) {
    expectCharacters(image, 0, image.cells() - 1, expected);
  } else {
    // Fields in screen order from position 0.
    for (int32_t a = 0; a < image.cells(); ++a) {
      if (!image.isFieldAttribute(a) || (image.fieldAttribute(a) & 0x01) == 0) continue;
      const int32_t start = a + 1 == image.cells() ? 0 : a + 1;
      expected.push_back(kSba);
      expected.push_back(CIABuffer[start >> 6]);
      expected.push_back(CIABuffer[start & 0x3F]);
      int32_t end = start;
      while (!image.isFieldAttribute(end)) end = end + 1 == image.cells() ? 0 : end + 1;
      if (end != start)
        expectCharacters(image, start, end == 0 ? image.cells() - 1 : end - 1, expected);
    }
  }
  require(std::vector<uint8_t>(body.begin() + 3, body.end()) == expected,
          "record's fields are not the screen's modified fields", [&] { return hex(record); });
}

void typeLine(ScreenImage& image, std::span<const uint8_t> line) {
  if (line.empty()) return;
  const Snapshot before(image);
  int32_t offset = 0;
  const uint8_t key = lineKey(line.data(), static_cast<int32_t>(line.size()), offset);
  if (key == 0) return;
  std::vector<uint8_t> keys(line.size());
  const int32_t count =
      encodeText(line.data() + offset, static_cast<int32_t>(line.size()) - offset, keys.data());
  if (count < 0) return;
  for (int32_t i = 0; i < count; ++i) require(keys[i] != kIac, "a keystroke is 0xFF");
  if (!typeKeys(image, {keys.data(), static_cast<size_t>(count)})) {
    const Snapshot after(image);
    require(after.codes == before.codes && after.attributes == before.attributes &&
                after.cursor == before.cursor,
            "a refused line changed the screen");
    return;
  }
  const Snapshot after(image);
  require(after.cursor >= 0 && after.cursor < image.cells(), "cursor outside the screen");
  // The attribute governing position 0 is the screen's last one (fields wrap round).
  uint8_t governing = 0;
  for (int32_t a = 0; a < image.cells(); ++a) {
    if (image.isFieldAttribute(a)) governing = image.fieldAttribute(a);
  }
  for (int32_t a = 0; a < image.cells(); ++a) {
    require((after.attributes[a] & ~0x01) == (before.attributes[a] & ~0x01),
            "typing changed an attribute");
    if (image.isFieldAttribute(a)) governing = image.fieldAttribute(a);
    const bool isProtected = image.isFieldAttribute(a) || (governing & 0x20) != 0;
    if (isProtected) require(after.codes[a] == before.codes[a], "typing into a protected position");
  }
  std::vector<uint8_t> record(readModified(image, key, false, nullptr));
  require(record.size() <= maxInboundRecord(image.cells()), "record beyond its bound");
  require(readModified(image, key, false, record.data()) == record.size(),
          "the sizing pass and the writing pass differ");
  checkRecord(image, key, record);
}

}  // namespace
}  // namespace zel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zel;
  using namespace zel::fuzz;
  if (size < 3) return 0;
  const int32_t model = data[0] % 8;
  const size_t hostLength = std::min<size_t>(size - 3, data[1] << 8 | data[2]);
  NullSink sink;
  SharedScreen screen(model);
  auto receiver = makeReceiver3270(sink, model, screen);
  std::span<const uint8_t> rest(data + 3, size - 3);
  receiver->feed(rest.first(hostLength));
  rest = rest.subspan(hostLength);
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && rest[end] != '\n') ++end;
    typeLine(screen.image, rest.first(end));
    rest = rest.subspan(std::min(end + 1, rest.size()));
  }
  return 0;
}
