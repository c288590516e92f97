// Input records of tn3270 mode: what a 3270 sends when the operator has typed a line at the
// cursor and pressed an attention key.
#include "sender3270.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>

#include "inbound3270.h"
#include "keyboard3270.h"
#include "keys3270.h"
#include "session.h"
#include "telnet.h"
#include "text3270.h"
#include "tn3270e.h"

namespace zel {

namespace {
constexpr uint8_t kEsc = 0x1B;
// What put3270 returns when the pool has no room.
constexpr int32_t kNoRoom = 8;

struct GiveBack {
  LineQueue* queue;
  void operator()(uint8_t* block) const { queue->giveBack(block); }
};
using PoolBlock = std::unique_ptr<uint8_t, GiveBack>;

// A buffer of `size` bytes: `stack` when it is large enough, else a block of the session pool
// kept in `pool`. Null when the pool has no room.
uint8_t* buffer(Session& session, std::array<uint8_t, kStackRecord>& stack, size_t size,
                PoolBlock& pool) {
  if (size <= stack.size()) return stack.data();
  pool.reset(static_cast<uint8_t*>(session.queue().borrow(size)));
  return pool.get();
}
}  // namespace

uint8_t lineKey(const uint8_t* data, int32_t length, int32_t& textOffset) {
  textOffset = 0;
  if (length < 1 || data[0] != kEsc) return kAidEnter;
  if (length < 2 || !isAttentionKey(data[1])) return 0;
  textOffset = 2;
  return data[1];
}

bool isLocalKey(const uint8_t* data, int32_t length, uint8_t key) {
  return length == 2 && data[0] == kEsc && data[1] == key;
}

bool isReset(const uint8_t* data, int32_t length) {
  return isLocalKey(data, length, kResetKey);
}

bool isTypeOnly(const uint8_t* data, int32_t length) {
  return length >= 2 && data[0] == kEsc && data[1] == kTypeOnlyKey;
}

namespace {
// Waits until the keyboard takes input: the host first stood ready, and no key's lock is waiting
// for the host's answer. Returns with `lock` held on the screen's
// mutex when it does; false when the session ended or the `lockwait` setting's time ran out.
bool waitKeyboard(Session& session, std::unique_lock<std::mutex>& lock) {
  const int32_t limit = session.settings().lockWaitMs();
  ReadyGate::Deadline deadline;
  if (limit >= 0) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  if (session.waitReady(deadline) != ReadyGate::Outcome::Open) return false;
  SharedScreen& shared = *session.screen();
  lock = std::unique_lock(shared.mutex);
  const auto free = [&shared] { return shared.ended || !shared.locked; };
  if (deadline) {
    shared.keyboard.wait_until(lock, *deadline, free);
  } else {
    shared.keyboard.wait(lock, free);
  }
  return !shared.ended && !shared.locked;
}
}  // namespace

int32_t put3270(Session& session, const uint8_t* data, int32_t length) {
  SharedScreen* shared = session.screen();
  if (shared == nullptr) return 0;
  if (isReset(data, length)) {
    session.openReady();
    {
      std::lock_guard lock(shared->mutex);
      shared->locked = false;
    }
    shared->keyboard.notify_all();
    session.note("keyboard reset by the caller");
    return length;
  }
  if (isLocalKey(data, length, kAttnKey)) {
    session.note("ATTN");
    const uint8_t ip[] = {telnet::IAC, telnet::IP};
    return session.sendraw(ip, sizeof ip, false) == sizeof ip ? length : -1;
  }
  const bool typeOnly = isTypeOnly(data, length);
  int32_t offset = 2;
  uint8_t key = typeOnly ? kAidNone : lineKey(data, length, offset);
  if (isLocalKey(data, length, kSysReqKey)) {
    bool abort = false;
    {
      std::lock_guard lock(shared->mutex);
      abort = shared->tn3270e && shared->sysreq;
    }
    if (abort) {
      session.note("SYSREQ");
      const uint8_t ao[] = {telnet::IAC, telnet::AO};
      return session.sendraw(ao, sizeof ao, false) == sizeof ao ? length : -1;
    }
    key = kAidTestRequest;
    offset = 2;
  }
  if (key == 0) return 0;
  const uint8_t* text = data + offset;
  const int32_t textLength = length - offset;

  std::array<uint8_t, kStackRecord> stackKeys;
  PoolBlock poolKeys(nullptr, GiveBack{&session.queue()});
  uint8_t* keys = buffer(session, stackKeys, static_cast<size_t>(textLength), poolKeys);
  if (keys == nullptr) return kNoRoom;
  // A line the host code page cannot carry is refused whole, rather than sent as other
  // characters.
  const int32_t keyCount = encodeText(text, textLength, keys, session.settings().codePage());
  if (keyCount < 0) return 0;

  std::array<uint8_t, kStackRecord> stackRecord;
  PoolBlock poolRecord(nullptr, GiveBack{&session.queue()});
  uint8_t* record = nullptr;
  size_t recordLength = 0;
  size_t header = 0;
  // The contents of non-display fields (a password), which the wire trace masks.
  std::array<trace::Hidden, kHiddenRanges> hidden;
  size_t hiddenCount = 0;
  {
    std::unique_lock<std::mutex> lock;
    if (!waitKeyboard(session, lock)) return 0;
    ScreenImage& image = shared->image;
    using tn3270e::DataType;
    const auto type =
        shared->tn3270e ? static_cast<DataType>(shared->inputType) : DataType::Data3270;
    if (type != DataType::Data3270 && key != kAidEnter) return 0;
    if (!typeKeys(image, {keys, static_cast<size_t>(keyCount)})) return 0;
    if (typeOnly) return length;
    if (type == DataType::Data3270) {
      recordLength = tn3270e::kMaxHeaderBytes + readModified(image, key, false, nullptr);
    } else {
      // The text, each byte perhaps a doubled 0xFF, the CR LF of NVT text and IAC EOR.
      recordLength = tn3270e::kMaxHeaderBytes + 2 * static_cast<size_t>(textLength) + 4;
    }
    record = buffer(session, stackRecord, recordLength, poolRecord);
    if (record == nullptr) return kNoRoom;
    if (shared->tn3270e) {
      header = tn3270e::writeHeader({type, 0, 0, shared->sequence++}, record);
    }
    if (type == DataType::Data3270) {
      recordLength =
          header + readModified(image, key, false, record + header, hidden.data(), &hiddenCount);
      for (size_t i = 0; i < hiddenCount; ++i) hidden[i].offset += header;
    } else {
      // SSCP-LU text is the characters typed, in EBCDIC; NVT text the caller's bytes.
      const bool ebcdic = type == DataType::SscpLuData;
      const uint8_t* from = ebcdic ? keys : text;
      const auto count = static_cast<size_t>(ebcdic ? keyCount : textLength);
      size_t n = header;
      for (size_t i = 0; i < count; ++i) {
        if (ebcdic && from[i] < 0x40) continue;  // a Tab has no place in the text
        record[n++] = from[i];
        if (from[i] == telnet::IAC) record[n++] = telnet::IAC;
      }
      if (!ebcdic) {
        record[n++] = '\r';
        record[n++] = '\n';
      }
      record[n++] = telnet::IAC;
      record[n++] = telnet::EOR;
      recordLength = n;
    }
    shared->aid = key;
    if (key == kAidClear) shared->clear();
    // Locked before the record goes out, so that the host's answer cannot come first.
    shared->locked = true;
    session.nextTurn();
  }
  // Sent outside the screen's lock: the receiver must be free to read the host meanwhile. A
  // record is whole or broken for the host: any failure reports -1.
  const ssize_t sent = session.sendraw(record, recordLength, false, {hidden.data(), hiddenCount});
  return sent == static_cast<ssize_t>(recordLength) ? length : -1;
}

bool moveCursor(Session& session, int32_t row, int32_t column) {
  SharedScreen* shared = session.screen();
  if (shared == nullptr) return false;
  std::unique_lock<std::mutex> lock;
  if (!waitKeyboard(session, lock)) return false;
  const ScreenSize size = shared->image.size();
  if (row < 1 || row > size.rows || column < 1 || column > size.columns) return false;
  const int32_t address = (row - 1) * size.columns + (column - 1);
  shared->image.setCursor(address);
  shared->published.setCursor(address);
  return true;
}

}  // namespace zel
