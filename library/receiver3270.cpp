// The tn3270 record layer: the telnet layer below (tn3270's policy: BINARY, TERMINAL-TYPE and
// END-OF-RECORD both ways, TN3270E when offered, nothing else), the terminal type and TN3270E
// negotiation, records ended by IAC EOR and, under TN3270E, each record's header, its response,
// BIND-IMAGE's screen sizes and UNBIND; the answers to read commands and queries go out here.
//
// The bytes of each record go to the data-stream interpreter (orders3270.h), which acts on the
// screen image; the rows view (rows3270.h) turns what it writes into lines. This layer holds the
// screen's lock while it is fed and lets go of it around every call to the session's sink.
#include "receiver3270.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <span>
#include <string>

#include "inbound3270.h"
#include "keys3270.h"
#include "orders3270.h"
#include "query3270.h"
#include "rows3270.h"
#include "settings.h"
#include "telnet.h"
#include "telnet_layer.h"
#include "tn3270e.h"

namespace zel {

namespace {

// Room for the lines waiting to be handed over together: a handful of rows. Each is kept as a
// length byte and its bytes, so a longer line (a row in UTF-8) goes to the sink at once, after
// the lines batched before it.
constexpr size_t kLineBatch = 512;
constexpr size_t kMaxBatchedLine = 255;
static_assert(kLineBatch >= kMaxBatchedLine + 1 && Rows3270::kMaxColumns <= kMaxBatchedLine);

// The largest screen, model 5's alternate one, bounds the answer to a read command; a TN3270E
// header may go before it.
constexpr size_t kMaxReadReply = tn3270e::kMaxHeaderBytes + maxInboundRecord(27 * 132);
// The part of a BIND-IMAGE kept: the screen sizes lie in its first 25 bytes (RU code 0x31;
// default rows and columns at 20 and 21, alternate at 22 and 23, how to take them at 24).
constexpr size_t kBindKept = 25;
constexpr uint8_t kBindRu = 0x31;

class Receiver3270 final : public Interpreter,
                           private TelnetMode,
                           private Sink,
                           private OrderEvents {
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
        negotiation_(*this, model_, lu),
        rows_(*this, screen.image, settings),
        orders_(screen.image, *this) {}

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
    rows_.quiet();
    flushLines();
  }

  void finish() override {
    Held held(lock_);
    rows_.leftRow();
    flushLines();
  }

 private:
  // Where the bytes of the current record go.
  enum class Part {
    Orders,  // to the data-stream interpreter
    Header,  // TN3270E: the record's header, before anything else
    Bind,    // TN3270E BIND-IMAGE: kept up to kBindKept bytes
    Skip,    // a record this terminal takes nothing from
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

  // Sink, for the telnet layer, the negotiation and the rows view: the real sink, outside the
  // lock. Lines gather in a small batch, so that a screen of rows lets go of the lock a few
  // times, not once a row; everything else goes out after them, in order.
  void putline(std::span<const uint8_t> line) override {
    if (line.size() > kMaxBatchedLine) {
      flushLines();
      Released released(lock_);
      out_.putline(line);
      return;
    }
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
  uint32_t turn() const override { return out_.turn(); }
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

  // OrderEvents: characters go to the rows view; the rest is this layer's.
  void wrote(int32_t address, std::span<const uint8_t> codes, Shown shown) override {
    rows_.wrote(address, codes, shown);
  }
  void leftRow() override { rows_.leftRow(); }
  void cursorPlaced(int32_t address) override { setCursor(static_cast<uint32_t>(address)); }
  void keyboardRestored() override {
    shared_.aid = kAidNone;
    restores_ = true;
  }
  // Answers a read command from the image, as a terminal does. Kept out of line so that its
  // large buffer is on the stack only while a read is answered.
  [[gnu::noinline]] void readAsked(Read read) override;
  void queryAsked() override;

  // TN3270E.
  void negotiated(tn3270e::Negotiation::State state);
  void settle(SharedScreen::Connect connect);
  void startRecord(const tn3270e::Header& header);
  void endTn3270eRecord();
  void applyBind();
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

  Sink& out_;
  SharedScreen& shared_;
  const Settings& settings_;
  ScreenImage& image_;
  std::unique_lock<std::mutex> lock_;  // on shared_.mutex, held while the loop calls in
  const int32_t model_;
  const std::string lu_;  // asked for; empty for any
  TelnetLayer telnet_;
  tn3270e::Negotiation negotiation_;
  Rows3270 rows_;
  Orders3270 orders_;
  Part part_ = Part::Orders;
  std::array<uint8_t, tn3270e::kHeaderSize> header_{};
  size_t headerLength_ = 0;
  tn3270e::Header record_;    // the header of the record being read
  bool recordError_ = false;  // the record could not be taken: a negative response
  std::array<uint8_t, kBindKept> bind_{};
  size_t bindLength_ = 0;
  bool restores_ = false;    // the record restores the keyboard when it ends
  uint32_t clearsSeen_ = 0;  // the count of shared_.clears followed so far
  // Lines not yet handed to the sink, each a length byte and its bytes.
  std::array<uint8_t, kLineBatch> batch_;
  size_t batchUsed_ = 0;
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
  if (part_ == Part::Header) {
    part_ = Part::Orders;
    orders_.startRecord();
  }
}

void Receiver3270::negotiated(tn3270e::Negotiation::State state) {
  using State = tn3270e::Negotiation::State;
  switch (state) {
    case State::InForce:
      shared_.tn3270e = true;
      shared_.sysreq = negotiation_.has(tn3270e::SYSREQ);
      shared_.lu.assign(negotiation_.lu());
      if (part_ == Part::Orders && orders_.atRecordStart()) part_ = Part::Header;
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
      part_ = Part::Orders;
      orders_.startRecord();
      return;
    case DataType::BindImage:
      bindLength_ = 0;
      part_ = Part::Bind;
      return;
    case DataType::SscpLuData:
    case DataType::NvtData:
      part_ = Part::Orders;
      orders_.startText(header.type == DataType::SscpLuData ? Orders3270::Text::Sscp
                                                            : Orders3270::Text::Nvt);
      return;
    case DataType::ScsData:
      // A display takes no printer data.
      recordError_ = true;
      part_ = Part::Skip;
      return;
    case DataType::Unbind:
    case DataType::Response:
    case DataType::Request:
    case DataType::PrintEoj:
      part_ = Part::Skip;
      return;
  }
  recordError_ = true;
  part_ = Part::Skip;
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
  orders_.eraseToDefault();
}

void Receiver3270::endTn3270eRecord() {
  using tn3270e::DataType;
  switch (record_.type) {
    case DataType::BindImage:
      applyBind();
      break;
    case DataType::Unbind:
      note("TN3270E: UNBIND");
      orders_.eraseToDefault();
      shared_.inputType = static_cast<uint8_t>(DataType::Data3270);
      break;
    case DataType::SscpLuData:
    case DataType::NvtData:
      orders_.endText();
      shared_.inputType = static_cast<uint8_t>(record_.type);
      keyboardRestored();
      break;
    case DataType::Data3270:
      shared_.inputType = static_cast<uint8_t>(DataType::Data3270);
      // A record whose command is none this terminal knows is rejected.
      if (orders_.unknownCommand()) recordError_ = true;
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

void Receiver3270::recordBytes(std::span<const uint8_t> bytes) {
  rows_.dataCame();
  while (!bytes.empty()) {
    switch (part_) {
      case Part::Orders:
        orders_.feed(bytes);
        return;
      case Part::Header: {
        const size_t n = std::min(bytes.size(), header_.size() - headerLength_);
        std::copy_n(bytes.begin(), n, header_.begin() + static_cast<ptrdiff_t>(headerLength_));
        headerLength_ += n;
        bytes = bytes.subspan(n);
        if (headerLength_ == header_.size()) {
          headerLength_ = 0;
          startRecord(tn3270e::parseHeader(header_));
        }
        continue;
      }
      case Part::Bind: {
        const size_t n = std::min(bytes.size(), bind_.size() - bindLength_);
        std::copy_n(bytes.begin(), n, bind_.begin() + static_cast<ptrdiff_t>(bindLength_));
        bindLength_ += n;
        return;
      }
      case Part::Skip:
        return;
    }
  }
}

// Only IAC EOR ends a record; the screen as it stands now is what zelscreen shows, and the rows
// it painted are all out as lines before anyone hears that the keyboard is free.
void Receiver3270::endOfRecord() {
  rows_.dataCame();
  // A record cut short inside its header is dropped whole.
  const bool headed = negotiation_.inForce() && part_ != Part::Header;
  if (headed) endTn3270eRecord();
  if (negotiation_.inForce()) {
    part_ = Part::Header;
  } else {
    part_ = Part::Orders;
    orders_.startRecord();
  }
  headerLength_ = 0;
  rows_.recordEnded();
  shared_.published.publish(image_);
  const bool restored = restores_;
  restores_ = false;
  if (restored) shared_.locked = false;
  settle(SharedScreen::Connect::Settled);
  shared_.keyboard.notify_all();
  out_.recordEnded();
  if (!restored) return;
  note("keyboard restored");
  if (settings_.readyOnUnlock()) rows_.marker("marker: keyboard restored");
}

void Receiver3270::followClear() {
  if (shared_.clears == clearsSeen_) return;
  clearsSeen_ = shared_.clears;
  orders_.cleared();
}

// The reply goes out with its non-display fields' contents marked, so that the trace masks a
// password here as it does in the record of the key that sent it.
void Receiver3270::readAsked(Read read) {
  std::array<uint8_t, kMaxReadReply> reply;
  if (maxInboundRecord(image_.cells()) > reply.size()) return;
  const uint8_t aid = shared_.aid;
  sendInbound(reply.data(), [&](uint8_t* out, trace::Hidden* hidden, size_t* hiddenCount) {
    return read == Read::Buffer
               ? readBuffer(image_, aid, out, hidden, hiddenCount)
               : readModified(image_, aid, read == Read::ModifiedAll, out, hidden, hiddenCount);
  });
}

void Receiver3270::queryAsked() {
  const auto query = queryReply(model_);
  std::array<uint8_t, tn3270e::kMaxHeaderBytes + 64> record;
  if (query.size() + tn3270e::kMaxHeaderBytes > record.size()) return;
  sendInbound(record.data(), [&](uint8_t* out, trace::Hidden*, size_t*) {
    std::copy(query.begin(), query.end(), out);
    return query.size();
  });
}

}  // namespace

std::unique_ptr<Interpreter> makeReceiver3270(Sink& sink, int32_t model, SharedScreen& screen,
                                              const Settings& settings, std::string_view lu) {
  return std::make_unique<Receiver3270>(sink, model, screen, settings, lu);
}

}  // namespace zel
