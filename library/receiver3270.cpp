// The tn3270 receiver, one byte per step. Telnet (RFC 854) with the options tn3270 needs,
// BINARY (RFC 856), END-OF-RECORD (RFC 885) and TERMINAL-TYPE (RFC 1091), as RFC 1576 uses
// them; commands and orders as the IBM 3270 Data Stream Programmer's Reference (GA23-0059)
// names and codes them.
//
// Two layers share one object. The telnet layer takes IAC sequences out of the stream: it
// answers negotiation, ends a record at IAC EOR and turns IAC IAC back into the data byte 0xFF.
// Every other byte goes to the 3270 layer, which reads a record from its command byte on.
#include "receiver3270.h"

#include <algorithm>
#include <array>
#include <span>

#include "codes3270.h"
#include "query3270.h"
#include "telnet.h"

namespace zel {

namespace {

using namespace telnet;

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

using Screen = ScreenSize;

// The widest row of any model; the one row buffer has this many bytes.
constexpr size_t kMaxColumns = 132;
constexpr uint8_t kQuietMarker = 0x04;
constexpr uint8_t kSpace = 0x20;
// The write control character's keyboard-restore bit.
constexpr uint8_t kWccRestoreKeyboard = 0x02;
// A structured field that asks the terminal to describe itself: Read Partition (0x01) for the
// partition 0xFF, with the type Query (0x02) or Query List (0x03). Every Query List is answered
// with every reply, as for the request "all".
constexpr uint8_t kReadPartition = 0x01;
constexpr uint8_t kQueryPartition = 0xFF;
constexpr uint8_t kQuery = 0x02;
constexpr uint8_t kQueryList = 0x03;

// Every read command gets the same answer: no attention key, cursor at 0, nothing modified.
constexpr std::array<uint8_t, 5> kReadReply = {0x60, 0x40, 0x40, IAC, EOR};

// The two bytes of a 12-bit buffer address: six bits from each.
int32_t highAddressBits(uint8_t b) {
  return (b & 0x3F) * 64;
}
int32_t lowAddressBits(uint8_t b) {
  return b & 0x3F;
}

class Receiver3270 final : public Interpreter {
 public:
  Receiver3270(Sink& sink, int32_t model)
      : sink_(sink),
        model_(model >= 2 && model <= 5 ? model : 2),
        alternate_(alternateScreen(model_)) {
    row_.fill(kSpace);
  }

  // Character bytes, the bulk of a screen, are placed a run at a time; everything else goes
  // through the state machine one byte per step.
  void feed(std::span<const uint8_t> bytes) override {
    const uint8_t* next = bytes.data();
    const uint8_t* const end = next + bytes.size();
    while (next != end) {
      if (telnet_ == Telnet::Data && state_ == State::Data && *next >= 0x40 && *next != 0xFF) {
        next = placeRun(next, end);
        continue;
      }
      step(*next++);
    }
  }

  // A quiet second ends whatever the host left unfinished, a half-read order included: the
  // next byte is read as the start of a record.
  void quiet() override {
    if (content_) {
      deliverRow();
      sink_.putline(std::span(&kQuietMarker, 1));
    }
    clearRow();
    telnet_ = Telnet::Data;
    state_ = State::Start;
  }

  void finish() override { finishRow(); }

 private:
  enum class Telnet { Data, Command, Option, Sub, SubTerminalType, SubCommand };
  enum class State {
    Start,
    WriteControl,
    Data,
    GraphicEscape,
    Address1,
    Address2,
    FieldAttribute,
    SkipTwo,
    SkipOne,
    PairCount,
    PairType,
    PairValue,
    Repeat1,
    Repeat2,
    RepeatChar,
    RepeatGraphicEscape,
    Skip,
    FieldLength1,
    FieldLength2,
    FieldId,
    FieldBody,
    ReadPartitionId,
    ReadPartitionType,
  };

  void step(uint8_t b);
  void negotiate(uint8_t verb, uint8_t option);
  void data(uint8_t b);
  void command(uint8_t b);
  void order(uint8_t b);

  void endPairs();
  void eraseWrite(Screen screen);
  void place(uint8_t c);
  // Places a run of character bytes (every order is below 0x40) up to the end of the row, as
  // place() would one by one; returns the first byte not placed.
  const uint8_t* placeRun(const uint8_t* next, const uint8_t* end);
  // The last column was written: the row is done, and the address wraps past the screen's end.
  void endOfRow();
  void moveTo(int32_t address);
  void deliverRow() { sink_.putline(std::span(row_.data(), rowLength_)); }
  void clearRow();
  void finishRow();

  Sink& sink_;
  const int32_t model_;
  const Screen alternate_;
  Screen screen_ = kDefaultScreen;
  Telnet telnet_ = Telnet::Data;
  uint8_t verb_ = 0;  // WILL, WONT, DO or DONT, while its option byte is awaited
  State state_ = State::Start;
  int32_t address_ = 0;       // where the next character goes; kept from record to record
  int32_t accumulator_ = 0;   // the address of Set Buffer Address or Repeat to Address
  int32_t pairs_ = 0;         // attribute pairs still to skip
  bool startsField_ = false;  // the pairs belong to Start Field Extended, not Modify Field
  int32_t fieldLeft_ = 0;     // bytes of the current structured field still to skip
  uint8_t partitionId_ = 0;   // of the Read Partition being read
  std::array<uint8_t, kMaxColumns> row_;
  size_t rowLength_ = 0;  // one past the highest column written since the row was cleared
  bool content_ = false;  // a character other than the space stands in the row
};

void Receiver3270::step(uint8_t b) {
  switch (telnet_) {
    case Telnet::Data:
      if (b == IAC) {
        telnet_ = Telnet::Command;
      } else {
        data(b);
      }
      return;
    case Telnet::Command:
      telnet_ = Telnet::Data;
      switch (b) {
        case IAC:
          // In binary mode a data byte 0xFF travels doubled; it belongs to the record.
          data(IAC);
          return;
        case EOR:
          state_ = State::Start;
          return;
        case SB:
          telnet_ = Telnet::Sub;
          return;
        case WILL:
        case WONT:
        case DO:
        case DONT:
          verb_ = b;
          telnet_ = Telnet::Option;
          return;
        default:
          // NOP, GA and the like carry nothing for a 3270 session; the record goes on.
          return;
      }
    case Telnet::Option:
      negotiate(verb_, b);
      telnet_ = Telnet::Data;
      state_ = State::Start;
      return;
    case Telnet::Sub:
      if (b == OPT_TERMINAL_TYPE) telnet_ = Telnet::SubTerminalType;
      if (b == IAC) telnet_ = Telnet::SubCommand;
      return;
    case Telnet::SubTerminalType:
      if (b == TT_SEND) {
        // IAC SB TERMINAL-TYPE IS "IBM-3278-<model>" IAC SE
        // clang-format off
        const std::array<uint8_t, 16> reply = {
            IAC, SB, OPT_TERMINAL_TYPE, TT_IS, 'I', 'B', 'M', '-', '3', '2', '7', '8', '-',
            static_cast<uint8_t>('0' + model_), IAC, SE};
        // clang-format on
        sink_.sendraw(reply);
      }
      telnet_ = b == IAC ? Telnet::SubCommand : Telnet::Sub;
      return;
    case Telnet::SubCommand:
      if (b == SE) {
        // A record that follows a terminal-type exchange directly starts with its command.
        telnet_ = Telnet::Data;
        state_ = State::Start;
      } else {
        telnet_ = Telnet::Sub;
      }
      return;
  }
}

// Binary, terminal type and end of record are what tn3270 needs, in both directions; every
// other option is refused. Every request is answered, a repeated one too.
void Receiver3270::negotiate(uint8_t verb, uint8_t option) {
  const bool wanted =
      option == OPT_BINARY || option == OPT_TERMINAL_TYPE || option == OPT_END_OF_RECORD;
  uint8_t answer = DONT;
  switch (verb) {
    case WILL:
      answer = wanted ? DO : DONT;
      break;
    case WONT:
      answer = DONT;
      break;
    case DO:
      answer = wanted ? WILL : WONT;
      break;
    default:
      answer = WONT;
      break;
  }
  const std::array<uint8_t, 3> reply = {IAC, answer, option};
  sink_.sendraw(reply);
}

void Receiver3270::data(uint8_t b) {
  switch (state_) {
    case State::Start:
      command(b);
      return;
    case State::WriteControl:
      if ((b & kWccRestoreKeyboard) != 0) sink_.restoreKeyboard();
      state_ = State::Data;
      return;
    case State::Data:
      order(b);
      return;
    case State::GraphicEscape:
      state_ = State::Data;
      if (b >= 0x40 && b <= 0xFE) place(ebc_asc[b]);
      return;
    case State::Address1:
      accumulator_ = highAddressBits(b);
      state_ = State::Address2;
      return;
    case State::Address2:
      accumulator_ += lowAddressBits(b);
      state_ = State::Data;
      moveTo(accumulator_);
      return;
    case State::FieldAttribute:
      // The attribute takes a screen position and shows blank; its value is not used.
      state_ = State::Data;
      place(kSpace);
      return;
    case State::SkipTwo:
      state_ = State::SkipOne;
      return;
    case State::SkipOne:
      state_ = State::Data;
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
      state_ = State::PairValue;
      return;
    case State::PairValue:
      --pairs_;
      if (pairs_ == 0) {
        endPairs();
      } else {
        state_ = State::PairType;
      }
      return;
    case State::Repeat1:
      accumulator_ = highAddressBits(b);
      state_ = State::Repeat2;
      return;
    case State::Repeat2:
      accumulator_ += lowAddressBits(b);
      state_ = State::RepeatChar;
      return;
    case State::RepeatChar:
      if (b == static_cast<uint8_t>(Order::GraphicEscape)) {
        state_ = State::RepeatGraphicEscape;
        return;
      }
      [[fallthrough]];
    case State::RepeatGraphicEscape:
      // The repeated character is not drawn: the order only moves to its stop address.
      state_ = State::Data;
      moveTo(accumulator_);
      return;
    case State::Skip:
      return;
    case State::FieldLength1:
      fieldLeft_ = b * 256;
      state_ = State::FieldLength2;
      return;
    case State::FieldLength2:
      fieldLeft_ += b;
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
        sink_.sendraw(queryReply(model_));
      }
      [[fallthrough]];
    case State::FieldBody:
      --fieldLeft_;
      if (fieldLeft_ <= 0) state_ = State::FieldLength1;
      return;
  }
}

// The first byte of a record. Bytes that name no command are taken as the data of a write, so
// a record whose command was lost still shows its text.
void Receiver3270::command(uint8_t b) {
  switch (static_cast<Command>(b)) {
    case Command::Write:
    case Command::WriteSna:
      state_ = State::WriteControl;
      return;
    case Command::EraseWrite:
    case Command::EraseWriteSna:
      eraseWrite(kDefaultScreen);
      return;
    case Command::EraseWriteAlternate:
    case Command::EraseWriteAlternateSna:
      eraseWrite(alternate_);
      return;
    case Command::ReadBuffer:
    case Command::ReadBufferSna:
    case Command::ReadModified:
    case Command::ReadModifiedSna:
    case Command::ReadModifiedAllSna:
      sink_.sendraw(kReadReply);
      state_ = State::Skip;
      return;
    case Command::EraseAllUnprotected:
    case Command::EraseAllUnprotectedSna:
      sink_.restoreKeyboard();
      state_ = State::Skip;
      return;
    case Command::WriteStructuredField:
    case Command::WriteStructuredFieldSna:
      state_ = State::FieldLength1;
      return;
  }
  // A character or Insert Cursor leaves the state at Start; the other orders go to their
  // operand states, which lead on to Data.
  order(b);
}

void Receiver3270::order(uint8_t b) {
  switch (static_cast<Order>(b)) {
    case Order::ProgramTab:
      return;
    case Order::GraphicEscape:
      state_ = State::GraphicEscape;
      return;
    case Order::SetBufferAddress:
      state_ = State::Address1;
      return;
    case Order::EraseUnprotectedToAddress:
    case Order::SetAttribute:
      state_ = State::SkipTwo;
      return;
    case Order::InsertCursor:
      sink_.setCursor(static_cast<uint32_t>(address_));
      return;
    case Order::StartField:
      state_ = State::FieldAttribute;
      return;
    case Order::StartFieldExtended:
    case Order::ModifyField:
      startsField_ = static_cast<Order>(b) == Order::StartFieldExtended;
      state_ = State::PairCount;
      return;
    case Order::RepeatToAddress:
      state_ = State::Repeat1;
      return;
  }
  place(ebc_asc[b]);
}

// The attribute pairs carry nothing a line can show. A field started with them takes a screen
// position, as one started by Start Field does; Modify Field changes a field already there.
void Receiver3270::endPairs() {
  state_ = State::Data;
  if (startsField_) place(kSpace);
}

void Receiver3270::eraseWrite(Screen screen) {
  finishRow();
  screen_ = screen;
  address_ = 0;
  state_ = State::WriteControl;
}

void Receiver3270::place(uint8_t c) {
  const int32_t column = address_ % screen_.columns;
  ++address_;
  if (c != kSpace) {
    row_[column] = c;
    content_ = true;
  }
  rowLength_ = std::max(rowLength_, static_cast<size_t>(column) + 1);
  if (column + 1 == screen_.columns) endOfRow();
}

const uint8_t* Receiver3270::placeRun(const uint8_t* next, const uint8_t* end) {
  const int32_t columns = screen_.columns;
  int32_t column = address_ % columns;
  const int32_t first = column;
  while (next != end && column < columns && *next >= 0x40 && *next != 0xFF) {
    const uint8_t c = ebc_asc[*next++];
    if (c != kSpace) {
      row_[column] = c;
      content_ = true;
    }
    ++column;
  }
  address_ += column - first;
  rowLength_ = std::max(rowLength_, static_cast<size_t>(column));
  if (column == columns) endOfRow();
  return next;
}

void Receiver3270::endOfRow() {
  // An address beyond the screen (the host may set any 12-bit address) wraps here too.
  if (address_ >= screen_.cells()) address_ = 0;
  finishRow();
}

void Receiver3270::moveTo(int32_t address) {
  const bool otherRow = address / screen_.columns != address_ / screen_.columns;
  address_ = address;
  if (otherRow) finishRow();
}

void Receiver3270::clearRow() {
  row_.fill(kSpace);
  rowLength_ = 0;
  content_ = false;
}

void Receiver3270::finishRow() {
  if (content_) deliverRow();
  clearRow();
}

}  // namespace

std::unique_ptr<Interpreter> makeReceiver3270(Sink& sink, int32_t model, SharedScreen&) {
  return std::make_unique<Receiver3270>(sink, model);
}

}  // namespace zel
