// Input records of tn3270 mode: what a 3270 sends when the operator has typed a line at the
// cursor and pressed an attention key.
#include "sender3270.h"

#include <array>
#include <cstddef>
#include <memory>

#include "codes3270.h"
#include "session.h"
#include "telnet.h"

namespace zel {

namespace {
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kEnter = 0x7D;
constexpr uint8_t kSetBufferAddress = 0x11;
// Key, two address bytes, Set Buffer Address, two address bytes, and IAC EOR around the text.
constexpr size_t kOverhead = 8;
constexpr size_t kStackRecord = kStackRecordText + kOverhead;
// The 12-bit address code holds addresses 0 to 4095.
constexpr uint32_t kAddressMask = 0xFFF;

struct GiveBack {
  LineQueue* queue;
  void operator()(uint8_t* block) const { queue->giveBack(block); }
};
}  // namespace

int32_t put3270(Session& session, const uint8_t* data, int32_t length) {
  const bool keyed = data[0] == kEsc;
  // ESC alone names no key; sending ENTER in its place could start what the caller never chose.
  if (keyed && length < 2) return 0;
  const uint8_t key = keyed ? data[1] : kEnter;
  const uint8_t* text = keyed ? data + 2 : data;
  // Unsigned sizes: any length up to INT32_MAX plus the overhead fits without overflow.
  const size_t callerLength = static_cast<size_t>(length);
  const size_t textLength = keyed ? callerLength - 2 : callerLength;
  const size_t recordLength = textLength + kOverhead;

  std::array<uint8_t, kStackRecord> stackRecord;
  std::unique_ptr<uint8_t, GiveBack> poolRecord(nullptr, GiveBack{&session.queue()});
  uint8_t* record = stackRecord.data();
  if (callerLength + kOverhead > kStackRecord) {
    // Room is asked for the caller's whole length, so any line over 248 bytes draws on the pool.
    poolRecord.reset(static_cast<uint8_t*>(session.queue().borrow(callerLength + kOverhead)));
    if (!poolRecord) return static_cast<int32_t>(kOverhead);
    record = poolRecord.get();
  }

  // One read: both address fields of a record name the same position.
  const uint32_t cursor = session.cursor() & kAddressMask;
  const uint8_t high = CIABuffer[cursor / 64];
  const uint8_t low = CIABuffer[cursor % 64];

  uint8_t* out = record;
  *out++ = key;
  *out++ = high;
  *out++ = low;
  *out++ = kSetBufferAddress;
  *out++ = high;
  *out++ = low;
  for (size_t i = 0; i < textLength; ++i) *out++ = asc_ebc[text[i] & 0x7F];
  *out++ = telnet::IAC;
  *out++ = telnet::EOR;

  // A record is whole or broken for the host: any failure reports -1. No position of the record
  // is hidden from the trace yet: nothing here knows whether the field at the cursor is displayed.
  const ssize_t sent = session.sendraw(record, recordLength, false);
  return sent == static_cast<ssize_t>(recordLength) ? length : -1;
}

}  // namespace zel
