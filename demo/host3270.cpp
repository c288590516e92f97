#include "host3270.h"

#include "telnet_codes.h"

namespace zeldemo {

using namespace telnet;
using namespace tn3270;

namespace {
// The message of the first screen, which CLEAR paints again.
constexpr const char* kInvitation =
    "Type into the fields (TAB moves to the next) and press ENTER; PF3 ends.";

constexpr uint8_t kAttnCommand = IP;
constexpr uint8_t kSysReqCommand = AO;
int optionIndex(uint8_t option) {
  if (option == OPT_BINARY) return 0;
  if (option == OPT_EOR) return 1;
  return -1;
}
}  // namespace

Output Host3270::start() {
  sendOption(DO, options_.tn3270e ? OPT_TN3270E : OPT_TTYPE);
  return take();
}

void Host3270::record(const std::string& body) {
  if (tn3270e_.inForce()) tn3270e_.header(out_.bytes);
  out_.bytes += body;
}

// The device type gives the screen's geometry; once in force the logon screen is painted, after
// a BIND-IMAGE when that function was agreed.
void Host3270::tn3270eSubnegotiation(std::string_view body) {
  const bool inForce = tn3270e_.subnegotiation(body, out_.bytes);
  if (!tn3270e_.terminalType().empty() && tn3270e_.terminalType() != terminalType_) {
    terminalType_ = tn3270e_.terminalType();
    lu_ = tn3270e_.lu();
    geometry_ = geometryOf(terminalType_);
  }
  if (!inForce || phase_ == Phase::Ready) return;
  phase_ = Phase::Ready;
  if (tn3270e_.has(Tn3270eHost::BIND_IMAGE)) {
    tn3270e_.bindImage(out_.bytes, geometry_.rows, geometry_.columns);
  }
  paint({kInvitation});
}

int Host3270::silenceLimitMs() const {
  return phase_ == Phase::Ready ? -1 : kNegotiationLimitMs;
}

Output Host3270::timeout() {
  if (phase_ != Phase::Ready) refuse();
  return take();
}

void Host3270::refuse() {
  out_.bytes +=
      "\r\nThis port of the zel demo host speaks tn3270 only: connect with a 3270 model from 2 to "
      "5.\r\n";
  out_.close = true;
}

void Host3270::onOption(uint8_t verb, uint8_t option) {
  if (out_.close) return;
  if (option == OPT_TN3270E) {
    if (verb == WILL) {
      Tn3270eHost::askDeviceType(out_.bytes);
    } else if (verb == WONT && !askedTerminalType_ && phase_ == Phase::TerminalType) {
      sendOption(DO, OPT_TTYPE);
    } else if (verb == DO) {
      sendOption(WONT, option);
    }
    return;
  }
  if (option == OPT_TTYPE) {
    if (verb == WILL && !askedTerminalType_) {
      askedTerminalType_ = true;
      askTerminalType();
    } else if (verb == WONT) {
      refuse();
    } else if (verb == DO) {
      sendOption(WONT, option);  // we have no terminal type to tell
    }
    return;
  }
  const int index = optionIndex(option);
  if (index < 0) {
    // Every other option stays off; a refusal needs no answer.
    if (verb == WILL) sendOption(DONT, option);
    if (verb == DO) sendOption(WONT, option);
    return;
  }
  switch (verb) {
    case WILL:
      clientWill_[index] = true;
      break;
    case DO:
      clientDo_[index] = true;
      break;
    default:
      // Without BINARY and END-OF-RECORD in both directions no 3270 record can pass.
      refuse();
      return;
  }
  optionsSettled();
}

void Host3270::onSubnegotiation(std::string_view body) {
  if (out_.close || body.size() < 2) return;
  if (static_cast<uint8_t>(body[0]) == OPT_TN3270E) {
    if (phase_ != Phase::Ready || static_cast<uint8_t>(body[1]) == Tn3270eHost::FUNCTIONS) {
      tn3270eSubnegotiation(body.substr(1));
    }
    return;
  }
  if (static_cast<uint8_t>(body[0]) != OPT_TTYPE || static_cast<uint8_t>(body[1]) != TTYPE_IS) {
    return;
  }
  // "IBM-3278-2@LU": the LU after the type, as hosts without TN3270E take it.
  const std::string_view text = body.substr(2);
  const size_t at = text.find('@');
  terminalType_ = text.substr(0, at);
  lu_ = at == std::string_view::npos ? Tn3270eHost::kAssignedLu : std::string(text.substr(at + 1));
  if (at != std::string_view::npos && lu_ == options_.refusedLu) {
    out_.bytes += "\r\nLU " + lu_ + " is not available on the zel demo host.\r\n";
    out_.close = true;
    return;
  }
  geometry_ = geometryOf(terminalType_);
  if (phase_ == Phase::TerminalType) {
    phase_ = Phase::Options;
    requestOptions();
  }
}

void Host3270::requestOptions() {
  sendOption(DO, OPT_EOR);
  sendOption(WILL, OPT_EOR);
  sendOption(DO, OPT_BINARY);
  sendOption(WILL, OPT_BINARY);
  optionsSettled();
}

void Host3270::optionsSettled() {
  if (phase_ != Phase::Options) return;
  for (int i = 0; i < 2; ++i) {
    if (!clientWill_[i] || !clientDo_[i]) return;
  }
  phase_ = Phase::Ready;
  paint({kInvitation});
}

void Host3270::onData(uint8_t byte) {
  if (phase_ != Phase::Ready || out_.close) return;
  if (record_.size() >= kMaxRecord) {
    recordTooLong_ = true;
    return;
  }
  record_.push_back(static_cast<char>(byte));
}

void Host3270::onCommand(uint8_t command) {
  if (phase_ != Phase::Ready || out_.close) return;
  if (command == kAttnCommand || command == kSysReqCommand) {
    paint({std::string(command == kAttnCommand ? "ATTN" : "SYSREQ") + " arrived (telnet IAC " +
           (command == kAttnCommand ? "IP" : "AO") + ")."});
    return;
  }
  if (command != EOR) return;
  if (!recordTooLong_) {
    // Under TN3270E only 3270-DATA (type 0) carries keys; the header goes before it.
    constexpr size_t kHeader = 5;
    if (!tn3270e_.inForce()) {
      if (auto input = parseInput(record_, page_)) answer(*input);
    } else if (record_.size() >= kHeader && record_[0] == 0) {
      if (auto input = parseInput(std::string_view(record_).substr(kHeader), page_)) answer(*input);
    }
  }
  record_.clear();
  recordTooLong_ = false;
}

const Host3270::Field* Host3270::fieldAt(int address) const {
  for (const Field& field : fields_) {
    if (address >= field.address && address < field.address + field.length) return &field;
  }
  return nullptr;
}

std::string Host3270::describe(int address) const {
  const int row = address / geometry_.columns + 1;
  const int column = address % geometry_.columns + 1;
  std::string where = "row " + std::to_string(row) + ", column " + std::to_string(column);
  const Field* field = fieldAt(address);
  return field != nullptr ? field->name + " field (" + where + ")" : where;
}

void Host3270::answer(const InputRecord& input) {
  if (input.aid == Aid::None) return;  // a read reply: nothing was asked of us
  if (input.aid == Aid::PF3) {
    ScreenWriter screen(geometry_, page_);
    screen.at(0, 0).field(Attribute::ProtectedBright).text("Goodbye from the zel demo host.");
    record(screen.finish());
    out_.close = true;
    return;
  }
  if (input.aid == Aid::Clear) {
    paint({kInvitation});
    return;
  }
  if (input.aid != Aid::Enter) {
    paint({aidName(input.aid) + " has no use here: ENTER sends, PF3 ends."});
    return;
  }
  std::vector<std::string> messages;
  messages.push_back("ENTER with the cursor at " + describe(input.cursor) + ", address " +
                     std::to_string(input.cursor) + ".");
  for (const InputField& field : input.fields) {
    const Field* painted = fieldAt(field.address);
    const bool hidden = painted != nullptr && painted->hidden;
    const std::string text = hidden ? std::string(field.text.size(), '*') : field.text;
    messages.push_back("In " + describe(field.address) + ": '" + text + "'");
  }
  if (input.fields.empty()) messages.push_back("Nothing was typed.");
  paint(messages);
}

void Host3270::paint(const std::vector<std::string>& messages) {
  constexpr int kInputLength = 8;
  constexpr int kLabelColumn = 1;
  constexpr int kInputColumn = 16;  // after the label and the input field's attribute
  const int lastRow = geometry_.rows - 1;
  const int lastColumn = geometry_.columns - 1;

  ScreenWriter screen(geometry_, page_);
  screen.at(0, kLabelColumn)
      .field(Attribute::ProtectedBright, Color::White)
      .text("ZEL DEMO HOST")
      .at(1, 0)
      .field(Attribute::Protected, Color::Blue)
      .repeatTo(1, lastColumn, '-')
      .at(3, kLabelColumn)
      .field(Attribute::Protected)
      .text("Terminal type: " + terminalType_ + ", " + std::to_string(geometry_.rows) +
            " rows of " + std::to_string(geometry_.columns) + " columns")
      .at(4, kLabelColumn)
      .field(Attribute::Protected)
      .text("LU: " + lu_ + (tn3270e_.inForce() ? " (TN3270E)" : " (tn3270)"));

  fields_.clear();
  auto input = [&](int row, const char* label, uint8_t attribute, bool hidden) {
    std::string text = label;
    text.resize(9, ' ');
    screen.at(row, kLabelColumn).field(Attribute::Protected).text(text + "===>");
    screen.at(row, kInputColumn - 1).field(attribute);
    fields_.push_back({label, row * geometry_.columns + kInputColumn, kInputLength, hidden});
  };
  input(5, "Userid", Attribute::UnprotectedBright, false);
  screen.cursor().at(5, kInputColumn + kInputLength).field(Attribute::ProtectedSkip);
  input(7, "Password", Attribute::UnprotectedHidden, true);
  screen.at(7, kInputColumn + kInputLength).field(Attribute::ProtectedSkip);

  int row = 9;
  if (page_ != nullptr) {
    // National letters and signs that differ between pages; those the page lacks are left out.
    std::string sample = std::string("Code page ") + page_->name + ":";
    for (const char* c : {"Ä", "Ö", "Ü", "ä", "ö", "ü", "ß", "é", "à", "ç",  "ñ", "Å", "Æ", "Ø",
                          "£", "§", "€", "@", "[", "]", "{", "}", "|", "\\", "α", "Ж", "א"}) {
      std::u32string wide;
      const auto lead = static_cast<uint8_t>(c[0]);
      char32_t value = lead < 0x80 ? lead : lead < 0xE0 ? lead & 0x1F : lead & 0x0F;
      for (const char* p = c + 1; *p != '\0'; ++p) value = (value << 6) | (*p & 0x3F);
      if (zel::codeOf(*page_, value) != 0) sample += std::string(" ") + c;
    }
    screen.at(row++, kLabelColumn).field(Attribute::Protected).text(sample);
    ++row;
  }
  for (const std::string& message : messages) {
    if (row >= lastRow) break;
    screen.at(row++, kLabelColumn).field(Attribute::Protected).text(message);
  }
  screen.at(lastRow, kLabelColumn)
      .field(Attribute::Protected, Color::Turquoise)
      .text("ENTER=Send  PF3=End  CLEAR=Start over");
  record(screen.finish());
}

}  // namespace zeldemo
