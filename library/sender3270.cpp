// Input records of tn3270 mode: what a 3270 sends when the operator has typed a line at the
// cursor and pressed an attention key.
#include "sender3270.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include "codes3270.h"
#include "keys3270.h"
#include "session.h"
#include "telnet.h"
#include "text3270.h"

namespace zel {

namespace {
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kSetBufferAddress = 0x11;
// Key, two address bytes, Set Buffer Address, two address bytes, and IAC EOR around the text.
constexpr int32_t kOverhead = 8;
constexpr size_t kStackRecord = kStackRecordText + kOverhead;
// The 12-bit address code holds addresses 0 to 4095.
constexpr uint32_t kAddressMask = 0xFFF;

struct GiveBack {
  LineQueue* queue;
  void operator()(uint8_t* block) const { queue->giveBack(block); }
};

// The caller's result for a record of `recordLength` bytes of which sendraw sent `total`.
int32_t result(int32_t total, int32_t recordLength, int32_t length) {
  if (total == recordLength) return length;
  return total < 0 ? total : std::min(total, length - 1);
}
}  // namespace

int32_t put3270(Session& session, const uint8_t* data, int32_t length) {
  const bool keyed = data[0] == kEsc;
  // ESC alone, or with a byte that is no attention key, names no key: sending ENTER or an
  // unknown identifier in its place could start what the caller never chose.
  if (keyed && (length < 2 || !isAttentionKey(data[1]))) return 0;
  const uint8_t key = keyed ? data[1] : kAidEnter;
  const uint8_t* text = keyed ? data + 2 : data;
  const int32_t textLength = keyed ? length - 2 : length;

  std::array<uint8_t, kStackRecord> stackRecord;
  std::unique_ptr<uint8_t, GiveBack> poolRecord(nullptr, GiveBack{&session.queue()});
  uint8_t* record = stackRecord.data();
  if (static_cast<int64_t>(length) + kOverhead > static_cast<int64_t>(kStackRecord)) {
    // Room is asked for the caller's whole length, so any line over 248 bytes draws on the pool.
    poolRecord.reset(
        static_cast<uint8_t*>(session.queue().borrow(static_cast<size_t>(length) + kOverhead)));
    if (!poolRecord) return kOverhead;
    record = poolRecord.get();
  }

  // The text is encoded where the record will hold it; a line the host code page cannot carry
  // is refused whole.
  uint8_t* const encoded = record + 6;
  const int32_t encodedLength = encodeText(text, textLength, encoded);
  if (encodedLength < 0) return 0;
  if (!session.waitReady()) return 0;

  uint8_t* out = record;
  *out++ = key;
  if (!isShortRead(key)) {
    // One read: both address fields of a record name the same position.
    const uint32_t cursor = session.cursor() & kAddressMask;
    const uint8_t high = CIABuffer[cursor / 64];
    const uint8_t low = CIABuffer[cursor % 64];
    *out++ = high;
    *out++ = low;
    *out++ = kSetBufferAddress;
    *out++ = high;
    *out++ = low;
    for (int32_t i = 0; i < encodedLength; ++i) {
      if (encoded[i] != kTabKey) *out++ = encoded[i];
    }
  }
  *out++ = telnet::IAC;
  *out++ = telnet::EOR;

  const auto recordLength = static_cast<int32_t>(out - record);
  return result(session.sendraw(record, recordLength), recordLength, length);
}

}  // namespace zel
