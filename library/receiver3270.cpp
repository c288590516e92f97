// The 3270 data-stream interpreter: commands and orders as the IBM 3270 Data Stream
// Programmer's Reference (GA23-0059) names and codes them, acting on the session's screen image
// as a terminal would, and painting rows as lines.
//
// Three pieces, one per layer: the TelnetLayer takes the telnet commands out of the stream and
// negotiates (tn3270's policy: BINARY, TERMINAL-TYPE and END-OF-RECORD both ways, nothing else);
// this interpreter answers the terminal-type request, reads each record from its command byte
// on and ends it at IAC EOR; the ScreenImage holds the buffer. The lines are a second view of the
// same orders: each row as the host paints it, delivered when the host leaves the row.
#include "receiver3270.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <mutex>
#include <span>

#include "codes3270.h"
#include "inbound3270.h"
#include "keys3270.h"
#include "markers.h"
#include "query3270.h"
#include "settings.h"
#include "telnet.h"
#include "telnet_layer.h"
#include "tn3270e.h"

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

// The write control character's bit that clears every modified data tag.
constexpr uint8_t kWccResetModified = 0x01;

// The widest row of any model; the one row buffer has this many bytes.
constexpr size_t kMaxColumns = 132;
// The most rows of any model (model 4's alternate screen).
constexpr size_t kMaxRows = 43;
// Room for the lines waiting to be handed over together: a handful of rows.
constexpr size_t kLineBatch = 512;
static_assert(kMaxColumns < 256 && kLineBatch >= kMaxColumns + 1);
constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kNull = 0x00;
// The write control character's keyboard-restore bit.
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

// The largest screen, model 5's alternate one, bounds the answer to a read command; a TN3270E
// header may go before it.
constexpr size_t kMaxReadReply = tn3270e::kMaxHeaderBytes + maxInboundRecord(27 * 132);
// The part of a BIND-IMAGE kept: the screen sizes lie in its first 25 bytes (RU code 0x31;
// default rows and columns at 20 and 21, alternate at 22 and 23, how to take them at 24).
constexpr size_t kBindKept = 25;
constexpr uint8_t kBindRu = 0x31;
// SSCP-LU text's new line.
constexpr uint8_t kNewLine = 0x15;

// A buffer address from its two bytes: 14 bits when the first byte's top two bits are 00,
// otherwise the 12-bit code, six bits from each byte.
int32_t bufferAddress(uint8_t first, uint8_t second) {
  if ((first & 0xC0) == 0) return (first & 0x3F) << 8 | second;
  return (first & 0x3F) << 6 | (second & 0x3F);
}

class Receiver3270 final : public Interpreter, private TelnetMode, private Sink {
 public:
  Receiver3270(Sink& sink, int32_t model, SharedScreen& screen, const Settings& settings,
               std::string_view lu)
      : out_(sink),
        shared_(screen),
        settings_(settings),
        image_(screen.image),
        lock_(screen.mutex, std::defer_lock),
        model_(model >= 2 && model <= 5 ? model : 2),
        lu_(lu),
        telnet_(*this, *this, settings.tn3270eOffered() ? kTn3270ePolicy : kTn3270Policy),
        negotiation_(*this, model_, lu) {
    row_.fill(kSpace);
  }

  void feed(std::span<const uint8_t> bytes) override {
    Held held(lock_);
    followClear();
    for (auto run = telnet_.next(bytes); !run.empty(); run = telnet_.next(bytes)) {
      recordBytes(run);
    }
    flushLines();
  }

  // A quiet second delivers the pending row and, when the host sent anything since the last
  // marker, the quiet marker. The record and any order in it go on with the next bytes.
  void quiet() override {
    Held held(lock_);
    followClear();
    finishRow();
    marker("marker: silence");
    dataSinceMarker_ = false;
    markedSinceQuiet_ = false;
    flushLines();
  }

  void finish() override {
    Held held(lock_);
    finishRow();
    flushLines();
  }

 private:
  enum class State {
    Start,
    Header,  // TN3270E: the record's header, before anything else
    WriteControl,
    Data,
    GraphicEscape,
    Address1,
    Address2,
    FieldAttribute,
    AttributeType,
    AttributeValue,
    PairCount,
    PairType,
    PairValue,
    RepeatChar,
    RepeatGraphicEscape,
    Skip,
    FieldLength1,
    FieldLength2,
    FieldId,
    FieldBody,
    ReadPartitionId,
    ReadPartitionType,
    Bind,      // TN3270E BIND-IMAGE: kept up to kBindKept bytes
    SscpText,  // TN3270E SSCP-LU-DATA
    NvtText,   // TN3270E NVT-DATA
  };

  // Holds the screen's lock for one call from the receive loop.
  struct Held {
    explicit Held(std::unique_lock<std::mutex>& lock) : lock(lock) { lock.lock(); }
    ~Held() { lock.unlock(); }
    std::unique_lock<std::mutex>& lock;
  };
  // Lets go of the screen's lock while the real sink runs: it may wait for a reader or for the
  // socket, and nobody should wait for the screen meanwhile.
  struct Released {
    explicit Released(std::unique_lock<std::mutex>& lock) : lock(lock) { lock.unlock(); }
    ~Released() { lock.lock(); }
    std::unique_lock<std::mutex>& lock;
  };

  // Sink, for the telnet layer and this interpreter: the real sink, outside the lock. Lines
  // gather in a small batch, so that a screen of rows lets go of the lock a few times, not once
  // a row; everything else goes out after them, in order.
  void putline(std::span<const uint8_t> line) override {
    if (batchUsed_ + 1 + line.size() > batch_.size()) flushLines();
    batch_[batchUsed_++] = static_cast<uint8_t>(line.size());
    std::copy(line.begin(), line.end(), batch_.begin() + static_cast<ptrdiff_t>(batchUsed_));
    batchUsed_ += line.size();
  }
  void sendraw(std::span<const uint8_t> bytes) override {
    flushLines();
    Released released(lock_);
    out_.sendraw(bytes);
  }
  void sendRecord(std::span<const uint8_t> bytes, std::span<const trace::Hidden> hidden) override {
    flushLines();
    Released released(lock_);
    out_.sendRecord(bytes, hidden);
  }
  void note(std::string_view text) override {
    flushLines();
    Released released(lock_);
    out_.note(text);
  }
  void setCursor(uint32_t address) override {
    flushLines();
    Released released(lock_);
    out_.setCursor(address);
  }
  void flushLines() {
    if (batchUsed_ == 0) return;
    Released released(lock_);
    for (size_t at = 0; at < batchUsed_;) {
      const size_t length = batch_[at];
      out_.putline(std::span(batch_.data() + at + 1, length));
      at += 1 + length;
    }
    batchUsed_ = 0;
  }

  // TelnetMode: IAC EOR ends a record; other commands carry nothing for a 3270 session.
  void command(uint8_t code) override {
    if (code == telnet::EOR) endOfRecord();
  }
  void subnegotiation(uint8_t option, std::span<const uint8_t> content) override;
  void optionChanged(Side side, uint8_t option, bool enabled) override;

  // TN3270E.
  State recordStart() const { return negotiation_.inForce() ? State::Header : State::Start; }
  void negotiated(tn3270e::Negotiation::State state);
  void settle(SharedScreen::Connect connect);
  void startRecord(const tn3270e::Header& header);
  void endTn3270eRecord();
  void applyBind();
  void text(uint8_t code);
  // Sends an inbound record built by `build` (which writes at the pointer it gets, notes the
  // ranges the trace masks, and returns the length, IAC EOR included) after the TN3270E header
  // when that is in force, as one write.
  template <typename Build>
  void sendInbound(uint8_t* buffer, Build build);

  void recordBytes(std::span<const uint8_t> bytes);
  void endOfRecord();
  // After the operator's CLEAR (the sender erased the image) the row being painted is done and
  // the next character goes to position 0 of a blank, unformatted screen.
  void followClear();

  enum class Read { Buffer, Modified, ModifiedAll };
  // Answers a read command from the image, as a terminal does. Kept apart so that its large
  // buffer is on the stack only while a read is answered.
  [[gnu::noinline]] void answerRead(Read read);
  void data(uint8_t b);
  void recordCommand(uint8_t b);
  void order(uint8_t b);
  void addressed(int32_t address);
  void attributePair(uint8_t type, uint8_t value);
  void endPairs();
  void eraseWrite(bool alternate);
  void placeCursor(int32_t address);
  void programTab();
  void repeat(uint8_t code, bool graphic);

  // A character at the current address: into the image, and into the row as its ASCII
  // stand-in (a space in a non-display field).
  void put(uint8_t code, bool graphic);
  // Places a run of character bytes (every order is below 0x40) up to the end of the row, as
  // put() would one by one; returns the first byte not placed.
  const uint8_t* placeRun(const uint8_t* next, const uint8_t* end);
  // The row's part of a position: the character at its column (and its host code when it is one
  // of the base set, shown, for a chosen code page), then the next address.
  void place(uint8_t c, uint8_t code = 0);
  // With a code page chosen, whether a host code shows as something other than a space.
  static bool showsOnPage(const CodePage* page, uint8_t code) {
    return page != nullptr && code > 0x40 && code < 0xFF && page->unicode[code] != 0;
  }
  // Hands the first `length` columns of the row to the sink: the ASCII stand-ins as they are,
  // or, with a code page chosen, in UTF-8 with the page's characters.
  void deliverRow(size_t length);
  // The last column was written: the row is done, and the address wraps past the screen's end.
  void endOfRow();
  void moveTo(int32_t address);
  // Whether the current address lies in a non-display field: set by the orders that start or
  // change a field there, otherwise looked up in the image when a character needs it (after a
  // move, most often a field starts before any character comes).
  void setHidden(uint8_t fieldAttribute) {
    hidden_ = attribute::isNonDisplay(fieldAttribute);
    hiddenKnown_ = true;
  }
  bool hidden() {
    if (!hiddenKnown_) setHidden(image_.attributeOf(address_));
    return hidden_;
  }
  int32_t columns() const { return image_.size().columns; }
  void clearRow();
  // Delivers the row being written, if it shows anything, and clears it. A row already delivered
  // in this record comes again whole, as the image now shows it: a later order changed it.
  void finishRow();
  // The quiet marker, unless one came since the host last sent a byte of a record.
  void marker(std::string_view cause);

  Sink& out_;
  SharedScreen& shared_;
  const Settings& settings_;
  ScreenImage& image_;
  std::unique_lock<std::mutex> lock_;  // on shared_.mutex, held while the loop calls in
  const int32_t model_;
  const std::string lu_;  // asked for; empty for any
  TelnetLayer telnet_;
  tn3270e::Negotiation negotiation_;
  std::array<uint8_t, tn3270e::kHeaderSize> header_{};
  size_t headerLength_ = 0;
  tn3270e::Header record_;    // the header of the record being read
  bool recordError_ = false;  // the record could not be taken: a negative response
  std::array<uint8_t, kBindKept> bind_{};
  size_t bindLength_ = 0;
  State state_ = State::Start;
  int32_t address_ = 0;       // where the next character goes; kept from record to record
  uint8_t addressOrder_ = 0;  // the order whose address is being read
  uint8_t firstAddressByte_ = 0;
  int32_t stopAddress_ = 0;       // Repeat to Address's
  bool afterOrder_ = true;        // nothing but commands and orders since the last character
  bool hidden_ = false;           // the current address lies in a non-display field...
  bool hiddenKnown_ = true;       // ...as far as known: false after a move
  Extended characterAttributes_;  // set by Set Attribute for the characters that follow
  uint8_t attributeType_ = 0;
  bool startsField_ = false;  // the pairs belong to Start Field Extended, not Modify Field
  int32_t pairs_ = 0;         // attribute pairs still to read
  uint8_t fieldAttribute_ = 0;
  Extended fieldExtended_;
  int32_t fieldLeft_ = 0;          // bytes of the current structured field still to skip
  uint8_t partitionId_ = 0;        // of the Read Partition being read
  bool dataSinceMarker_ = false;   // a byte of a record came since the last quiet marker
  bool markedSinceQuiet_ = false;  // a marker came since the last silence...
  uint32_t markedTurn_ = 0;        // ...in this turn of the caller's
  bool restores_ = false;          // the record restores the keyboard when it ends
  uint32_t clearsSeen_ = 0;        // the count of shared_.clears followed so far
  // Lines not yet handed to the sink, each a length byte and its bytes (a row is at most
  // kMaxColumns long, so one always fits).
  std::array<uint8_t, kLineBatch> batch_;
  size_t batchUsed_ = 0;
  std::array<uint8_t, kMaxColumns> row_;
  // The host code of each column of row_ that shows a character of the base set, 0 for the rest
  // (spaces, graphics, non-display fields): what a chosen code page turns into UTF-8.
  std::array<uint8_t, kMaxColumns> rowCodes_{};
  size_t rowLength_ = 0;   // one past the highest column written since the row was cleared
  bool content_ = false;   // a character other than the space stands in the row
  int32_t rowNumber_ = 0;  // the screen row row_ shows, once rowLength_ is not 0
  std::bitset<kMaxRows> delivered_;  // rows delivered as lines since the record began
};

void Receiver3270::subnegotiation(uint8_t option, std::span<const uint8_t> content) {
  using namespace telnet;
  if (option == tn3270e::kOption && telnet_.localEnabled(tn3270e::kOption)) {
    return negotiated(negotiation_.subnegotiation(content));
  }
  if (option != OPT_TERMINAL_TYPE || content.empty() || content[0] != TT_SEND) return;
  // IAC SB TERMINAL-TYPE IS "IBM-3278-<model>" ["@" LU] IAC SE: the LU after the type, as hosts
  // without TN3270E read it (a device number or group).
  std::array<uint8_t, 18 + tn3270e::Negotiation::kMaxName * 2> reply;
  size_t n = 0;
  for (const uint8_t b : {uint8_t{IAC}, uint8_t{SB}, uint8_t{OPT_TERMINAL_TYPE}, uint8_t{TT_IS}}) {
    reply[n++] = b;
  }
  for (const char c : std::string_view("IBM-3278-")) reply[n++] = static_cast<uint8_t>(c);
  reply[n++] = static_cast<uint8_t>('0' + model_);
  if (!lu_.empty()) {
    reply[n++] = '@';
    for (const char c : std::string_view(lu_).substr(0, tn3270e::Negotiation::kMaxName)) {
      reply[n++] = static_cast<uint8_t>(c);
      if (static_cast<uint8_t>(c) == IAC) reply[n++] = IAC;
    }
    shared_.lu = lu_;
  }
  reply[n++] = IAC;
  reply[n++] = SE;
  sendraw({reply.data(), n});
  settle(SharedScreen::Connect::Settled);
}

void Receiver3270::optionChanged(Side side, uint8_t option, bool enabled) {
  if (side != Side::Local || option != tn3270e::kOption || enabled) return;
  negotiation_.reset();
  shared_.tn3270e = false;
  shared_.sysreq = false;
  shared_.inputType = static_cast<uint8_t>(tn3270e::DataType::Data3270);
  if (state_ == State::Header) state_ = State::Start;
}

void Receiver3270::negotiated(tn3270e::Negotiation::State state) {
  using State = tn3270e::Negotiation::State;
  switch (state) {
    case State::InForce:
      shared_.tn3270e = true;
      shared_.sysreq = negotiation_.has(tn3270e::SYSREQ);
      shared_.lu.assign(negotiation_.lu());
      if (state_ == Receiver3270::State::Start) state_ = Receiver3270::State::Header;
      settle(SharedScreen::Connect::Settled);
      return;
    case State::Declined:
      telnet_.refuseLocal(tn3270e::kOption);
      return;
    case State::Refused:
      shared_.refusal = negotiation_.reason();
      settle(SharedScreen::Connect::Refused);
      return;
    case State::Waiting:
    case State::DeviceType:
    case State::Functions:
      return;
  }
}

void Receiver3270::settle(SharedScreen::Connect connect) {
  if (shared_.connect == connect || shared_.connect == SharedScreen::Connect::Refused) return;
  shared_.connect = connect;
  shared_.keyboard.notify_all();
}

void Receiver3270::startRecord(const tn3270e::Header& header) {
  using tn3270e::DataType;
  record_ = header;
  recordError_ = false;
  switch (header.type) {
    case DataType::Data3270:
      state_ = State::Start;
      return;
    case DataType::BindImage:
      bindLength_ = 0;
      state_ = State::Bind;
      return;
    case DataType::SscpLuData:
    case DataType::NvtData:
      state_ = header.type == DataType::SscpLuData ? State::SscpText : State::NvtText;
      afterOrder_ = true;
      moveTo(image_.cursor());
      return;
    case DataType::ScsData:
      // A display takes no printer data.
      recordError_ = true;
      state_ = State::Skip;
      return;
    case DataType::Unbind:
    case DataType::Response:
    case DataType::Request:
    case DataType::PrintEoj:
      state_ = State::Skip;
      return;
  }
  recordError_ = true;
  state_ = State::Skip;
}

// SSCP-LU text is EBCDIC with NL for a new line; NVT text is ASCII with CR and LF. Other
// control codes are dropped.
void Receiver3270::text(uint8_t code) {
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

// The sizes as the BIND's presentation-space byte says to take them: 0x02 24x80 only, 0x03
// 24x80 and the model's alternate, 0x7E the given default size only, 0x7F both given sizes.
// Any other value, or sizes the model cannot show, leave the screens as they were.
void Receiver3270::applyBind() {
  if (bindLength_ < kBindKept || bind_[0] != kBindRu) {
    note("TN3270E: BIND-IMAGE without screen sizes");
  } else {
    const ScreenSize given{bind_[20], bind_[21]};
    const ScreenSize alternate{bind_[22], bind_[23]};
    bool taken = true;
    switch (bind_[24]) {
      case 0x02:
        taken = image_.setSizes(kDefaultScreen, kDefaultScreen);
        break;
      case 0x03:
        taken = image_.setSizes(kDefaultScreen, alternateScreen(model_));
        break;
      case 0x7E:
        taken = image_.setSizes(given, given);
        break;
      case 0x7F:
        taken = image_.setSizes(given, alternate);
        break;
      default:
        taken = false;
        break;
    }
    const ScreenSize d = image_.defaultSize();
    const ScreenSize a = image_.alternateSize();
    note(std::string(taken ? "TN3270E: BIND-IMAGE screens "
                           : "TN3270E: BIND-IMAGE sizes not taken; screens ") +
         std::to_string(d.rows) + "x" + std::to_string(d.columns) + " and " +
         std::to_string(a.rows) + "x" + std::to_string(a.columns));
  }
  finishRow();
  image_.erase(false);
  address_ = 0;
  setHidden(0);
  placeCursor(0);
}

void Receiver3270::endTn3270eRecord() {
  using tn3270e::DataType;
  switch (record_.type) {
    case DataType::BindImage:
      applyBind();
      break;
    case DataType::Unbind:
      note("TN3270E: UNBIND");
      finishRow();
      image_.erase(false);
      address_ = 0;
      setHidden(0);
      placeCursor(0);
      shared_.inputType = static_cast<uint8_t>(DataType::Data3270);
      break;
    case DataType::SscpLuData:
    case DataType::NvtData:
      placeCursor(address_);
      shared_.inputType = static_cast<uint8_t>(record_.type);
      shared_.aid = kAidNone;
      restores_ = true;
      break;
    case DataType::Data3270:
      shared_.inputType = static_cast<uint8_t>(DataType::Data3270);
      break;
    default:
      break;
  }
  const bool asks = record_.type == DataType::Data3270 || record_.type == DataType::ScsData;
  if (!asks || !negotiation_.has(tn3270e::RESPONSES)) return;
  if (record_.response == tn3270e::ALWAYS_RESPONSE ||
      (record_.response == tn3270e::ERROR_RESPONSE && recordError_)) {
    std::array<uint8_t, tn3270e::kMaxResponseBytes> response;
    const size_t length = tn3270e::writeResponse(record_.sequence, !recordError_,
                                                 tn3270e::COMMAND_REJECT, response.data());
    sendraw({response.data(), length});
  }
}

template <typename Build>
void Receiver3270::sendInbound(uint8_t* buffer, Build build) {
  size_t header = 0;
  if (negotiation_.inForce()) {
    header = tn3270e::writeHeader({tn3270e::DataType::Data3270, 0, 0, shared_.sequence++}, buffer);
  }
  std::array<trace::Hidden, kHiddenRanges> hidden;
  size_t hiddenCount = 0;
  const size_t length = build(buffer + header, hidden.data(), &hiddenCount);
  for (size_t i = 0; i < hiddenCount; ++i) hidden[i].offset += header;
  sendRecord({buffer, header + length}, {hidden.data(), hiddenCount});
}

// Character bytes, the bulk of a screen, are placed a run at a time; everything else goes
// through the state machine one byte per step.
void Receiver3270::recordBytes(std::span<const uint8_t> bytes) {
  dataSinceMarker_ = true;
  const uint8_t* next = bytes.data();
  const uint8_t* const end = next + bytes.size();
  while (next != end) {
    if (state_ == State::Data && *next >= 0x40) {
      next = placeRun(next, end);
      continue;
    }
    data(*next++);
  }
}

// Only IAC EOR ends a record; the screen as it stands now is what zelscreen shows, and the rows
// it painted are all out as lines before anyone hears that the keyboard is free.
void Receiver3270::endOfRecord() {
  dataSinceMarker_ = true;
  // A record cut short inside its header is dropped whole.
  const bool headed = negotiation_.inForce() && state_ != State::Header;
  if (headed) endTn3270eRecord();
  state_ = recordStart();
  headerLength_ = 0;
  finishRow();
  delivered_.reset();
  shared_.published.publish(image_);
  const bool restored = restores_;
  restores_ = false;
  if (restored) shared_.locked = false;
  settle(SharedScreen::Connect::Settled);
  shared_.keyboard.notify_all();
  out_.recordEnded();
  if (!restored) return;
  note("keyboard restored");
  if (settings_.readyOnUnlock()) marker("marker: keyboard restored");
}

void Receiver3270::followClear() {
  if (shared_.clears == clearsSeen_) return;
  clearsSeen_ = shared_.clears;
  finishRow();
  address_ = 0;
  setHidden(0);
  characterAttributes_ = {};
}

// The reply goes out with its non-display fields' contents marked, so that the trace masks a
// password here as it does in the record of the key that sent it.
void Receiver3270::answerRead(Read read) {
  std::array<uint8_t, kMaxReadReply> reply;
  if (maxInboundRecord(image_.cells()) > reply.size()) return;
  const uint8_t aid = shared_.aid;
  sendInbound(reply.data(), [&](uint8_t* out, trace::Hidden* hidden, size_t* hiddenCount) {
    return read == Read::Buffer
               ? readBuffer(image_, aid, out, hidden, hiddenCount)
               : readModified(image_, aid, read == Read::ModifiedAll, out, hidden, hiddenCount);
  });
}

void Receiver3270::data(uint8_t b) {
  switch (state_) {
    case State::Start:
      recordCommand(b);
      return;
    case State::Header:
      header_[headerLength_++] = b;
      if (headerLength_ == header_.size()) {
        headerLength_ = 0;
        startRecord(tn3270e::parseHeader(header_));
      }
      return;
    case State::Bind:
      if (bindLength_ < bind_.size()) bind_[bindLength_++] = b;
      return;
    case State::SscpText:
    case State::NvtText:
      text(b);
      return;
    case State::WriteControl:
      if ((b & kWccResetModified) != 0) image_.resetModified();
      if ((b & kWccRestoreKeyboard) != 0) {
        shared_.aid = kAidNone;
        restores_ = true;
      }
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
      place(kSpace);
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
        const auto query = queryReply(model_);
        std::array<uint8_t, tn3270e::kMaxHeaderBytes + 64> record;
        if (query.size() + tn3270e::kMaxHeaderBytes <= record.size()) {
          sendInbound(record.data(), [&](uint8_t* out, trace::Hidden*, size_t*) {
            std::copy(query.begin(), query.end(), out);
            return query.size();
          });
        }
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
void Receiver3270::recordCommand(uint8_t b) {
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
      answerRead(Read::Buffer);
      state_ = State::Skip;
      return;
    case Command::ReadModified:
    case Command::ReadModifiedSna:
      answerRead(Read::Modified);
      state_ = State::Skip;
      return;
    case Command::ReadModifiedAll:
    case Command::ReadModifiedAllSna:
      answerRead(Read::ModifiedAll);
      state_ = State::Skip;
      return;
    case Command::EraseAllUnprotected:
    case Command::EraseAllUnprotectedSna:
      image_.eraseAllUnprotected();
      placeCursor(image_.cursor());
      shared_.aid = kAidNone;
      restores_ = true;
      state_ = State::Skip;
      return;
    case Command::WriteStructuredField:
    case Command::WriteStructuredFieldSna:
      state_ = State::FieldLength1;
      return;
  }
  // The rest of the record is the data of that write: a later byte that happens to name a
  // command (a character 0xF2 or 0xF6, say) is not read as one. Under TN3270E the host hears
  // of it.
  recordError_ = true;
  state_ = State::Data;
  order(b);
}

void Receiver3270::order(uint8_t b) {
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

void Receiver3270::addressed(int32_t address) {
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

void Receiver3270::attributePair(uint8_t type, uint8_t value) {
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
void Receiver3270::endPairs() {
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
  place(kSpace);
}

void Receiver3270::eraseWrite(bool alternate) {
  finishRow();
  image_.erase(alternate);
  address_ = 0;
  setHidden(0);
  characterAttributes_ = {};
  placeCursor(0);
  state_ = State::WriteControl;
}

void Receiver3270::placeCursor(int32_t address) {
  image_.setCursor(address);
  setCursor(static_cast<uint32_t>(image_.cursor()));
}

// To the first position of the next unprotected field, or to 0 when none follows before the
// screen's end. A Program Tab that follows a character also clears the rest of the field it
// leaves, as a terminal does.
void Receiver3270::programTab() {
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
void Receiver3270::repeat(uint8_t code, bool graphic) {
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

void Receiver3270::put(uint8_t code, bool graphic) {
  afterOrder_ = false;
  const bool wasAttribute = image_.isFieldAttribute(address_);
  Extended extended = characterAttributes_;
  extended.graphic = graphic;
  image_.setCharacter(address_, code, extended);
  // A character written over an attribute ends that field: its position now belongs to the
  // field before.
  if (wasAttribute) hiddenKnown_ = false;
  if (hidden()) {
    place(kSpace);
  } else {
    place(graphic ? ge_asc[code] : ebc_asc[code], graphic ? 0 : code);
  }
}

const uint8_t* Receiver3270::placeRun(const uint8_t* next, const uint8_t* end) {
  const int32_t width = columns();
  const int32_t column = address_ % width;
  const auto room = static_cast<size_t>(width - column);
  const uint8_t* runEnd = next + std::min(room, static_cast<size_t>(end - next));
  runEnd = std::find_if(next, runEnd, [](uint8_t b) { return b < 0x40; });
  const auto count = static_cast<int32_t>(runEnd - next);
  if (characterAttributes_ != Extended{} ||
      !image_.writeRun(address_, {next, static_cast<size_t>(count)})) {
    // The rare runs that carry attributes or end fields go one by one.
    for (; next != runEnd; ++next) put(*next, characterAttributes_.graphic);
    return next;
  }
  afterOrder_ = false;
  rowNumber_ = address_ / width;
  if (!hidden()) {
    const CodePage* page = settings_.codePage();
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t c = ebc_asc[next[i]];
      rowCodes_[column + i] = next[i];
      if (c != kSpace) {
        row_[column + i] = c;
        content_ = true;
      } else if (showsOnPage(page, next[i])) {
        content_ = true;
      }
    }
  }
  address_ += count;
  rowLength_ = std::max(rowLength_, static_cast<size_t>(column + count));
  if (column + count == width) endOfRow();
  return runEnd;
}

void Receiver3270::place(uint8_t c, uint8_t code) {
  const int32_t column = address_ % columns();
  rowNumber_ = address_ / columns();
  ++address_;
  rowCodes_[column] = code;
  if (c != kSpace) {
    row_[column] = c;
    content_ = true;
  } else if (showsOnPage(settings_.codePage(), code)) {
    content_ = true;
  }
  rowLength_ = std::max(rowLength_, static_cast<size_t>(column) + 1);
  if (column + 1 == columns()) endOfRow();
}

void Receiver3270::endOfRow() {
  // An address beyond the screen (the host may set any 14-bit address) wraps here too.
  if (address_ >= image_.cells()) {
    address_ = 0;
    hiddenKnown_ = false;
  }
  finishRow();
}

void Receiver3270::moveTo(int32_t address) {
  const bool otherRow = address / columns() != address_ / columns();
  address_ = address;
  hiddenKnown_ = false;
  if (otherRow) finishRow();
}

void Receiver3270::clearRow() {
  row_.fill(kSpace);
  rowCodes_.fill(0);
  rowLength_ = 0;
  content_ = false;
}

void Receiver3270::finishRow() {
  // Addresses beyond the screen (any 14-bit address can be set) have no row to come again.
  const bool onScreen = rowNumber_ < image_.size().rows;
  if (rowLength_ != 0 && onScreen && delivered_.test(static_cast<size_t>(rowNumber_))) {
    // The row as the screen shows it: what this pass wrote and what the earlier one left.
    const int32_t width = columns();
    const int32_t first = rowNumber_ * width;
    const CodePage* page = settings_.codePage();
    size_t length = rowLength_;
    bool visible = false;
    for (int32_t column = 0; column < width; ++column) {
      const int32_t address = first + column;
      uint8_t c = kSpace;
      uint8_t base = 0;
      if (!image_.isFieldAttribute(address) &&
          !attribute::isNonDisplay(image_.attributeOf(address))) {
        const uint8_t code = image_.character(address);
        const bool graphic = image_.extended(address).graphic;
        c = graphic ? ge_asc[code] : ebc_asc[code];
        base = graphic ? 0 : code;
      }
      row_[static_cast<size_t>(column)] = c;
      rowCodes_[static_cast<size_t>(column)] = base;
      if (c != kSpace || showsOnPage(page, base)) {
        length = std::max(length, static_cast<size_t>(column) + 1);
        visible = true;
      }
    }
    // A row erased since it went out comes no more: every line shows something.
    if (visible) deliverRow(length);
  } else if (content_) {
    deliverRow(rowLength_);
    if (onScreen) delivered_.set(static_cast<size_t>(rowNumber_));
  }
  clearRow();
}

void Receiver3270::deliverRow(size_t length) {
  const CodePage* page = settings_.codePage();
  if (page == nullptr) return putline(std::span(row_.data(), length));
  // Up to three UTF-8 bytes a column: more than a batched line's length byte holds, so the row
  // goes to the sink at once, after the lines batched before it.
  std::array<uint8_t, kMaxColumns * 3> text;
  size_t used = 0;
  for (size_t column = 0; column < length; ++column) {
    const uint8_t code = rowCodes_[column];
    char16_t c = code > 0x40 && code < 0xFF ? page->unicode[code] : row_[column];
    if (c == 0) c = u' ';
    if (c < 0x80) {
      text[used++] = static_cast<uint8_t>(c);
    } else if (c < 0x800) {
      text[used++] = static_cast<uint8_t>(0xC0 | (c >> 6));
      text[used++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else {
      text[used++] = static_cast<uint8_t>(0xE0 | (c >> 12));
      text[used++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      text[used++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    }
  }
  flushLines();
  Released released(lock_);
  out_.putline(std::span(text.data(), used));
}

void Receiver3270::marker(std::string_view cause) {
  if (!dataSinceMarker_) return;
  if (markedSinceQuiet_ && out_.turn() == markedTurn_) return;
  dataSinceMarker_ = false;
  markedSinceQuiet_ = true;
  markedTurn_ = out_.turn();
  note(cause);
  putline(std::span(&zel::marker::kQuiet, 1));
}

}  // namespace

std::unique_ptr<Interpreter> makeReceiver3270(Sink& sink, int32_t model, SharedScreen& screen,
                                              const Settings& settings, std::string_view lu) {
  return std::make_unique<Receiver3270>(sink, model, screen, settings, lu);
}

}  // namespace zel
