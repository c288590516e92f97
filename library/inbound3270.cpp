// Inbound 3270 records as the 3270 Data Stream Programmer's Reference (GA23-0059) lays out the
// replies to Read Modified and Read Buffer.
#include "inbound3270.h"

#include <cstdint>

#include "codes3270.h"
#include "keys3270.h"
#include "telnet.h"

namespace zel {

namespace {
constexpr uint8_t kSetBufferAddress = 0x11;
constexpr uint8_t kStartField = 0x1D;
constexpr uint8_t kGraphicEscape = 0x08;

// Writes to `out` when there is one, and counts either way.
class Writer {
 public:
  explicit Writer(uint8_t* out) : out_(out) {}
  void put(uint8_t b) {
    if (out_ != nullptr) out_[size_] = b;
    ++size_;
  }
  void data(uint8_t b) {
    if (b == telnet::IAC) put(telnet::IAC);
    put(b);
  }
  // Every screen has fewer than 4096 positions: the 12-bit code holds every address.
  void address(int32_t a) {
    put(CIABuffer[(a >> 6) & 0x3F]);
    put(CIABuffer[a & 0x3F]);
  }
  size_t size() const { return size_; }
  size_t end() {
    put(telnet::IAC);
    put(telnet::EOR);
    return size_;
  }

 private:
  uint8_t* out_;
  size_t size_ = 0;
};

// A character, after Graphic Escape when it is one of the graphic set.
void character(const ScreenImage& image, int32_t a, Writer& w) {
  if (image.extended(a).graphic) w.put(kGraphicEscape);
  w.data(image.character(a));
}

// The characters from `from` to `to` (both included, wrapping), nulls left out.
void characters(const ScreenImage& image, int32_t from, int32_t to, Writer& w) {
  for (int32_t a = from;; a = a + 1 == image.cells() ? 0 : a + 1) {
    if (image.character(a) != 0) character(image, a, w);
    if (a == to) return;
  }
}
}  // namespace

// Collects the ranges of a record that hold hidden bytes: adjacent ones join, and beyond
// kHiddenRanges the last range runs to the record's end, so that nothing hidden shows.
class HiddenRanges {
 public:
  HiddenRanges(trace::Hidden* ranges, size_t* count) : ranges_(ranges), count_(count) {
    if (count_ != nullptr) *count_ = 0;
  }
  void add(size_t offset, size_t length) {
    if (ranges_ == nullptr || length == 0) return;
    size_t& count = *count_;
    if (count > 0 && ranges_[count - 1].offset + ranges_[count - 1].length >= offset) {
      trace::Hidden& last = ranges_[count - 1];
      if (last.length != SIZE_MAX - last.offset) last.length = offset + length - last.offset;
    } else if (count < kHiddenRanges) {
      ranges_[count++] = {offset, length};
    } else {
      ranges_[count - 1].length = SIZE_MAX - ranges_[count - 1].offset;
    }
  }

 private:
  trace::Hidden* ranges_;
  size_t* count_;
};

size_t readModified(const ScreenImage& image, uint8_t aid, bool all, uint8_t* out,
                    trace::Hidden* hidden, size_t* hiddenCount) {
  HiddenRanges ranges(hidden, hiddenCount);
  Writer w(out);
  w.put(aid);
  if (isShortRead(aid) && !all) return w.end();
  w.address(image.cursor());
  if (!image.formatted()) {
    characters(image, 0, image.cells() - 1, w);
    return w.end();
  }
  const int32_t first = image.nextField(image.cells() - 1);
  int32_t field = first;
  do {
    if (attribute::isModified(image.fieldAttribute(field))) {
      const int32_t start = field + 1 == image.cells() ? 0 : field + 1;
      w.put(kSetBufferAddress);
      w.address(start);
      const int32_t end = image.fieldEnd(field);
      const size_t before = w.size();
      if (end != field) characters(image, start, end, w);
      if (attribute::isNonDisplay(image.fieldAttribute(field))) {
        ranges.add(before, w.size() - before);
      }
    }
    field = image.nextField(field);
  } while (field != first);
  return w.end();
}

size_t readBuffer(const ScreenImage& image, uint8_t aid, uint8_t* out, trace::Hidden* hidden,
                  size_t* hiddenCount) {
  HiddenRanges ranges(hidden, hiddenCount);
  Writer w(out);
  w.put(aid);
  w.address(image.cursor());
  // The attribute of the field position 0 lies in (the last field of the screen, wrapping).
  uint8_t governing = image.attributeOf(0);
  for (int32_t a = 0; a < image.cells(); ++a) {
    if (image.isFieldAttribute(a)) {
      governing = image.fieldAttribute(a);
      w.put(kStartField);
      // The attribute in its transmitted form: its six bits coded as an address byte is.
      w.put(CIABuffer[governing & 0x3F]);
    } else {
      const size_t before = w.size();
      character(image, a, w);
      if (attribute::isNonDisplay(governing)) ranges.add(before, w.size() - before);
    }
  }
  return w.end();
}

}  // namespace zel
