// Commands and orders as the IBM 3270 Data Stream Programmer's Reference (GA23-0059) names and
// codes them, acted out on the screen image as a terminal does.
#include "orders3270.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codes3270.h"

namespace zel {

namespace {

// The commands a record starts with, in both codings hosts use (the local-attachment codes and
// the SNA codes).
enum class Command : uint8_t {
  Write = 0x01,
  WriteSna = 0xF1,
  EraseWrite = 0x05,
  EraseWriteSna = 0xF5,
  EraseWriteAlternate = 0x0D,
  EraseWriteAlternateSna = 0x7E,
  ReadBuffer = 0x02,
  ReadBufferSna = 0xF2,
  ReadModified = 0x06,
  ReadModifiedSna = 0xF6,
  ReadModifiedAll = 0x0E,
  ReadModifiedAllSna = 0x6E,
  EraseAllUnprotected = 0x0F,
  EraseAllUnprotectedSna = 0x6F,
  WriteStructuredField = 0x11,
  WriteStructuredFieldSna = 0xF3,
};

// The orders inside a write; every other byte is a character.
enum class Order : uint8_t {
  ProgramTab = 0x05,
  GraphicEscape = 0x08,
  SetBufferAddress = 0x11,
  EraseUnprotectedToAddress = 0x12,
  InsertCursor = 0x13,
  StartField = 0x1D,
  SetAttribute = 0x28,
  StartFieldExtended = 0x29,
  ModifyField = 0x2C,
  RepeatToAddress = 0x3C,
};
// Every order is below this code; every byte from it on is a character.
constexpr uint8_t kFirstCharacter = 0x40;

// The attribute types of Start Field Extended, Modify Field and Set Attribute this terminal
// keeps; others are read and dropped.
enum class AttributeType : uint8_t {
  All = 0x00,  // Set Attribute only: every character attribute back to its default
  Field = 0xC0,
  Highlight = 0x41,
  Color = 0x42,
  CharacterSet = 0x43,
};
constexpr uint8_t kGraphicCharacterSet = 0xF1;

// The write control character's bits: the one that clears every modified data tag, and the
// keyboard restore.
constexpr uint8_t kWccResetModified = 0x01;
constexpr uint8_t kWccRestoreKeyboard = 0x02;
// A structured field that asks the terminal to describe itself: Read Partition (0x01) for the
// partition 0xFF, with the type Query (0x02) or Query List (0x03). Every Query List is answered
// with every reply, as for the request "all".
constexpr uint8_t kReadPartition = 0x01;
constexpr uint8_t kQueryPartition = 0xFF;
constexpr uint8_t kQuery = 0x02;
constexpr uint8_t kQueryList = 0x03;
// The length left of a structured field whose length field is 0: more than any record holds.
constexpr int32_t kToRecordEnd = INT32_MAX;
constexpr uint8_t kNull = 0x00;
// SSCP-LU text's new line.
constexpr uint8_t kNewLine = 0x15;

// A buffer address from its two bytes: 14 bits when the first byte's top two bits are 00,
// otherwise the 12-bit code, six bits from each byte.
int32_t bufferAddress(uint8_t first, uint8_t second) {
  if ((first & 0xC0) == 0) return (first & 0x3F) << 8 | second;
  return (first & 0x3F) << 6 | (second & 0x3F);
}

// The first byte in [next, end) that is an order (below 0x40), or `end`. A byte is one exactly
// when its top two bits are 0, so eight are tested at a time: bit 7 of each byte of
// `word | word << 1` is set for the characters.
const uint8_t* firstOrder(const uint8_t* next, const uint8_t* end) {
  constexpr uint64_t kTops = 0x8080808080808080ULL;
  if constexpr (std::endian::native == std::endian::little) {
    for (; end - next >= 8; next += 8) {
      uint64_t word;
      std::memcpy(&word, next, 8);
      const uint64_t orders = ~(word | word << 1) & kTops;
      if (orders != 0) return next + std::countr_zero(orders) / 8;
    }
  }
  return std::find_if(next, end, [](uint8_t b) { return b < kFirstCharacter; });
}

}  // namespace

void Orders3270::startRecord() {
  state_ = State::Command;
  unknownCommand_ = false;
}

void Orders3270::startText(Text text) {
  state_ = text == Text::Sscp ? State::SscpText : State::NvtText;
  afterOrder_ = true;
  moveTo(image_.cursor());
}

void Orders3270::endText() {
  placeCursor(address_);
}

// Character bytes, the bulk of a screen, are placed a run at a time; everything else goes
// through the state machine one byte per step.
void Orders3270::feed(std::span<const uint8_t> bytes) {
  const uint8_t* next = bytes.data();
  const uint8_t* const end = next + bytes.size();
  while (next != end) {
    if (state_ == State::Data && *next >= kFirstCharacter) {
      next = placeRun(next, end);
      continue;
    }
    step(*next++);
  }
}

void Orders3270::eraseToDefault() {
  events_.leftRow();
  image_.erase(false);
  address_ = 0;
  setHidden(0);
  placeCursor(0);
}

void Orders3270::cleared() {
  events_.leftRow();
  address_ = 0;
  setHidden(0);
  characterAttributes_ = {};
}

void Orders3270::step(uint8_t b) {
  switch (state_) {
    case State::Command:
      recordCommand(b);
      return;
    case State::SscpText:
    case State::NvtText:
      text(b);
      return;
    case State::WriteControl:
      if ((b & kWccResetModified) != 0) image_.resetModified();
      if ((b & kWccRestoreKeyboard) != 0) events_.keyboardRestored();
      state_ = State::Data;
      return;
    case State::Data:
      order(b);
      return;
    case State::GraphicEscape:
      state_ = State::Data;
      put(b, true);
      return;
    case State::Address1:
      firstAddressByte_ = b;
      state_ = State::Address2;
      return;
    case State::Address2:
      state_ = State::Data;
      addressed(bufferAddress(firstAddressByte_, b));
      return;
    case State::FieldAttribute:
      state_ = State::Data;
      image_.startField(address_, b);
      setHidden(b);
      events_.wrote(address_, {&b, 1}, OrderEvents::Shown::Blank);
      advance(1);
      return;
    case State::AttributeType:
      attributeType_ = b;
      state_ = State::AttributeValue;
      return;
    case State::AttributeValue:
      state_ = State::Data;
      switch (static_cast<AttributeType>(attributeType_)) {
        case AttributeType::All:
          characterAttributes_ = {};
          return;
        case AttributeType::Highlight:
          characterAttributes_.highlight = b;
          return;
        case AttributeType::Color:
          characterAttributes_.color = b;
          return;
        case AttributeType::CharacterSet:
          characterAttributes_.graphic = b == kGraphicCharacterSet;
          return;
        case AttributeType::Field:
          return;
      }
      return;
    case State::PairCount:
      pairs_ = b;
      if (pairs_ == 0) {
        endPairs();
      } else {
        state_ = State::PairType;
      }
      return;
    case State::PairType:
      attributeType_ = b;
      state_ = State::PairValue;
      return;
    case State::PairValue:
      attributePair(attributeType_, b);
      --pairs_;
      if (pairs_ == 0) {
        endPairs();
      } else {
        state_ = State::PairType;
      }
      return;
    case State::RepeatChar:
      if (b == static_cast<uint8_t>(Order::GraphicEscape)) {
        state_ = State::RepeatGraphicEscape;
        return;
      }
      state_ = State::Data;
      repeat(b, characterAttributes_.graphic);
      return;
    case State::RepeatGraphicEscape:
      state_ = State::Data;
      repeat(b, true);
      return;
    case State::Skip:
      return;
    case State::FieldLength1:
      fieldLeft_ = b * 256;
      state_ = State::FieldLength2;
      return;
    case State::FieldLength2:
      fieldLeft_ += b;
      // Length 0: the field runs to the end of the record (IAC EOR starts the next one).
      if (fieldLeft_ == 0) fieldLeft_ = kToRecordEnd;
      state_ = State::FieldId;
      return;
    case State::FieldId:
      // The length counts its own two bytes and the identifier.
      fieldLeft_ -= 3;
      if (fieldLeft_ <= 0) {
        state_ = State::FieldLength1;
      } else {
        state_ = b == kReadPartition ? State::ReadPartitionId : State::FieldBody;
      }
      return;
    case State::ReadPartitionId:
      --fieldLeft_;
      partitionId_ = b;
      state_ = fieldLeft_ <= 0 ? State::FieldLength1 : State::ReadPartitionType;
      return;
    case State::ReadPartitionType:
      if (partitionId_ == kQueryPartition && (b == kQuery || b == kQueryList)) {
        events_.queryAsked();
      }
      [[fallthrough]];
    case State::FieldBody:
      --fieldLeft_;
      if (fieldLeft_ <= 0) state_ = State::FieldLength1;
      return;
  }
}

void Orders3270::recordCommand(uint8_t b) {
  afterOrder_ = true;
  switch (static_cast<Command>(b)) {
    case Command::Write:
    case Command::WriteSna:
      // A write without an address order starts where the cursor stands, as on a terminal, and
      // with default character attributes: Set Attribute lasts to the end of its write.
      moveTo(image_.cursor());
      characterAttributes_ = {};
      state_ = State::WriteControl;
      return;
    case Command::EraseWrite:
    case Command::EraseWriteSna:
      eraseWrite(false);
      return;
    case Command::EraseWriteAlternate:
    case Command::EraseWriteAlternateSna:
      eraseWrite(true);
      return;
    case Command::ReadBuffer:
    case Command::ReadBufferSna:
      events_.readAsked(OrderEvents::Read::Buffer);
      state_ = State::Skip;
      return;
    case Command::ReadModified:
    case Command::ReadModifiedSna:
      events_.readAsked(OrderEvents::Read::Modified);
      state_ = State::Skip;
      return;
    case Command::ReadModifiedAll:
    case Command::ReadModifiedAllSna:
      events_.readAsked(OrderEvents::Read::ModifiedAll);
      state_ = State::Skip;
      return;
    case Command::EraseAllUnprotected:
    case Command::EraseAllUnprotectedSna:
      image_.eraseAllUnprotected();
      placeCursor(image_.cursor());
      events_.keyboardRestored();
      state_ = State::Skip;
      return;
    case Command::WriteStructuredField:
    case Command::WriteStructuredFieldSna:
      state_ = State::FieldLength1;
      return;
  }
  // The rest of the record is the data of that write: a later byte that happens to name a
  // command (a character 0xF2 or 0xF6, say) is not read as one.
  unknownCommand_ = true;
  state_ = State::Data;
  order(b);
}

void Orders3270::order(uint8_t b) {
  switch (static_cast<Order>(b)) {
    case Order::ProgramTab:
      programTab();
      return;
    case Order::GraphicEscape:
      state_ = State::GraphicEscape;
      return;
    case Order::SetBufferAddress:
    case Order::EraseUnprotectedToAddress:
    case Order::RepeatToAddress:
      addressOrder_ = b;
      state_ = State::Address1;
      afterOrder_ = true;
      return;
    case Order::InsertCursor:
      placeCursor(address_);
      afterOrder_ = true;
      return;
    case Order::StartField:
      state_ = State::FieldAttribute;
      afterOrder_ = true;
      return;
    case Order::SetAttribute:
      state_ = State::AttributeType;
      afterOrder_ = true;
      return;
    case Order::StartFieldExtended:
    case Order::ModifyField:
      startsField_ = static_cast<Order>(b) == Order::StartFieldExtended;
      fieldAttribute_ = startsField_ ? 0 : image_.fieldAttribute(address_);
      fieldExtended_ = startsField_ ? Extended{} : image_.extended(address_);
      state_ = State::PairCount;
      afterOrder_ = true;
      return;
  }
  put(b, characterAttributes_.graphic);
}

void Orders3270::addressed(int32_t address) {
  switch (static_cast<Order>(addressOrder_)) {
    case Order::EraseUnprotectedToAddress:
      image_.eraseUnprotected(address_, address);
      moveTo(address);
      return;
    case Order::RepeatToAddress:
      stopAddress_ = address;
      state_ = State::RepeatChar;
      return;
    default:
      moveTo(address);
      return;
  }
}

void Orders3270::attributePair(uint8_t type, uint8_t value) {
  switch (static_cast<AttributeType>(type)) {
    case AttributeType::Field:
      fieldAttribute_ = value;
      return;
    case AttributeType::Highlight:
      fieldExtended_.highlight = value;
      return;
    case AttributeType::Color:
      fieldExtended_.color = value;
      return;
    case AttributeType::All:
    case AttributeType::CharacterSet:
      return;
  }
}

// A field started with pairs takes a screen position, as one started by Start Field does;
// Modify Field changes the field whose attribute stands at the address, and moves past it too.
// At a position that holds no attribute Modify Field changes nothing and the address stays.
void Orders3270::endPairs() {
  state_ = State::Data;
  if (startsField_) {
    image_.startField(address_, fieldAttribute_, fieldExtended_);
    setHidden(fieldAttribute_);
  } else if (image_.isFieldAttribute(address_)) {
    image_.setFieldAttribute(address_, fieldAttribute_);
    image_.setFieldExtended(address_, fieldExtended_);
    setHidden(fieldAttribute_);
  } else {
    return;
  }
  events_.wrote(address_, {&fieldAttribute_, 1}, OrderEvents::Shown::Blank);
  advance(1);
}

void Orders3270::eraseWrite(bool alternate) {
  events_.leftRow();
  image_.erase(alternate);
  address_ = 0;
  setHidden(0);
  characterAttributes_ = {};
  placeCursor(0);
  state_ = State::WriteControl;
}

void Orders3270::placeCursor(int32_t address) {
  image_.setCursor(address);
  events_.cursorPlaced(image_.cursor());
}

// To the first position of the next unprotected field, or to 0 when none follows before the
// screen's end. A Program Tab that follows a character also clears the rest of the field it
// leaves, as a terminal does.
void Orders3270::programTab() {
  const bool clearsRest = !afterOrder_;
  afterOrder_ = true;
  const int32_t found = image_.nextUnprotected(address_, false);
  const int32_t target = found == ScreenImage::kNoField ? 0 : found;
  if (clearsRest && address_ < image_.cells()) {
    int32_t a = address_;
    while (!image_.isFieldAttribute(a)) {
      image_.setCharacter(a, kNull);
      a = a + 1 == image_.cells() ? 0 : a + 1;
      if (a == target) break;
    }
  }
  moveTo(target);
}

// From the current address up to the stop address, not including it; a stop address equal to
// the current one fills the whole screen. A stop address outside the screen names nothing to
// fill: the order only moves there.
void Orders3270::repeat(uint8_t code, bool graphic) {
  afterOrder_ = true;
  const int32_t cells = image_.cells();
  if (stopAddress_ >= cells || address_ >= cells) {
    moveTo(stopAddress_);
    return;
  }
  const int32_t count =
      stopAddress_ > address_ ? stopAddress_ - address_ : stopAddress_ + cells - address_;
  for (int32_t i = 0; i < count; ++i) put(code, graphic);
  afterOrder_ = true;
}

// SSCP-LU text is EBCDIC with NL for a new line; NVT text is ASCII with CR and LF. Other
// control codes are dropped.
void Orders3270::text(uint8_t code) {
  const int32_t width = columns();
  const int32_t rowStart = address_ - address_ % width;
  if (state_ == State::SscpText) {
    if (code == kNewLine) {
      moveTo(rowStart + width >= image_.cells() ? 0 : rowStart + width);
    } else if (code >= 0x40) {
      put(code, false);
    }
    return;
  }
  if (code == '\r') {
    moveTo(rowStart);
  } else if (code == '\n') {
    const int32_t below = address_ + width;
    moveTo(below >= image_.cells() ? below % width : below);
  } else if (code >= 0x20 && code < 0x7F) {
    put(asc_ebc[code], false);
  }
}

void Orders3270::put(uint8_t code, bool graphic) {
  afterOrder_ = false;
  const bool wasAttribute = image_.isFieldAttribute(address_);
  Extended extended = characterAttributes_;
  extended.graphic = graphic;
  image_.setCharacter(address_, code, extended);
  // A character written over an attribute ends that field: its position now belongs to the
  // field before.
  if (wasAttribute) hiddenKnown_ = false;
  using Shown = OrderEvents::Shown;
  events_.wrote(address_, {&code, 1},
                hidden()  ? Shown::Blank
                : graphic ? Shown::Graphic
                          : Shown::Base);
  advance(1);
}

const uint8_t* Orders3270::placeRun(const uint8_t* next, const uint8_t* end) {
  const auto room = static_cast<size_t>(columns() - address_ % columns());
  const uint8_t* const runEnd =
      firstOrder(next, next + std::min(room, static_cast<size_t>(end - next)));
  const std::span<const uint8_t> run(next, runEnd);
  if (characterAttributes_ != Extended{} || !image_.writeRun(address_, run)) {
    // The rare runs that carry attributes or end fields go one by one.
    for (; next != runEnd; ++next) put(*next, characterAttributes_.graphic);
    return next;
  }
  afterOrder_ = false;
  events_.wrote(address_, run, hidden() ? OrderEvents::Shown::Blank : OrderEvents::Shown::Base);
  advance(static_cast<int32_t>(run.size()));
  return runEnd;
}

void Orders3270::advance(int32_t count) {
  const int32_t width = columns();
  const bool rowDone = address_ % width + count == width;
  address_ += count;
  if (!rowDone) return;
  // An address beyond the screen (the host may set any 14-bit address) wraps here too.
  if (address_ >= image_.cells()) {
    address_ = 0;
    hiddenKnown_ = false;
  }
  events_.leftRow();
}

void Orders3270::moveTo(int32_t address) {
  const bool otherRow = address / columns() != address_ / columns();
  address_ = address;
  hiddenKnown_ = false;
  if (otherRow) events_.leftRow();
}

}  // namespace zel
