// Stream builders for the blast host and the clients (3270 orders as the 3270 Data Stream
// Programmer's Reference names them; telnet as RFC 854, 1091, 856 and 885 do).
#include "streams.h"

#include <array>
#include <string>
#include <string_view>

namespace bench {

namespace {
constexpr uint8_t IAC = 0xFF, DONT = 0xFE, DO = 0xFD, WONT = 0xFC, WILL = 0xFB, SB = 0xFA,
                  SE = 0xF0, EOR = 0xEF;
constexpr uint8_t OPT_BINARY = 0, OPT_TTYPE = 24, OPT_EOR = 25;
constexpr uint8_t TTYPE_IS = 0, TTYPE_SEND = 1;

constexpr uint8_t kEraseWrite = 0xF5, kWcc = 0xC3;
constexpr uint8_t kSetBufferAddress = 0x11, kStartField = 0x1D, kStartFieldExtended = 0x29,
                  kInsertCursor = 0x13;
constexpr uint8_t kProtected = 0x60, kUnprotected = 0x40;
constexpr uint8_t kAttrField = 0xC0, kAttrHighlight = 0x41, kUnderscore = 0xF4;

// The 12-bit buffer address code: six bits per byte, each mapped to a graphic EBCDIC byte.
constexpr std::array<uint8_t, 64> kAddressCode = {
    0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};

constexpr std::string_view kWords[] = {"ACCOUNT",  "balance", "TRANSFER", "ledger",  "0042",
                                       "STATUS",   "ok",      "PENDING",  "branch",  "1999",
                                       "CUSTOMER", "record",  "UPDATE",   "history", "77"};

uint8_t toEbcdic(char c) {
  if (c >= 'A' && c <= 'I') return static_cast<uint8_t>(0xC1 + (c - 'A'));
  if (c >= 'J' && c <= 'R') return static_cast<uint8_t>(0xD1 + (c - 'J'));
  if (c >= 'S' && c <= 'Z') return static_cast<uint8_t>(0xE2 + (c - 'S'));
  if (c >= 'a' && c <= 'i') return static_cast<uint8_t>(0x81 + (c - 'a'));
  if (c >= 'j' && c <= 'r') return static_cast<uint8_t>(0x91 + (c - 'j'));
  if (c >= 's' && c <= 'z') return static_cast<uint8_t>(0xA2 + (c - 's'));
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(0xF0 + (c - '0'));
  return 0x40;
}

// Text of `length` characters made of words, starting at word `seed`.
std::string text(size_t length, unsigned seed) {
  std::string out;
  for (unsigned i = seed; out.size() < length; ++i) {
    out += kWords[i % std::size(kWords)];
    out += ' ';
  }
  out.resize(length);
  return out;
}

void address(std::vector<uint8_t>& out, unsigned at) {
  out.push_back(kSetBufferAddress);
  out.push_back(kAddressCode[(at >> 6) & 0x3F]);
  out.push_back(kAddressCode[at & 0x3F]);
}
}  // namespace

std::vector<uint8_t> lineChunk(size_t lines) {
  std::vector<uint8_t> out;
  out.reserve(lines * kLineBytes);
  for (size_t i = 0; i < lines; ++i) {
    std::string line = std::to_string(100000 + i) + ' ' + text(kLineBytes - 9, i);
    for (char c : line) out.push_back(static_cast<uint8_t>(c));
    out.push_back('\r');
    out.push_back('\n');
  }
  return out;
}

std::vector<uint8_t> screen3270(unsigned variant) {
  constexpr size_t kFieldRows = kScreenRows / kFieldsPerScreen;
  constexpr size_t kFieldText = kFieldRows * kScreenColumns - 1;  // the attribute takes one place
  std::vector<uint8_t> out = {kEraseWrite, kWcc};
  for (size_t field = 0; field < kFieldsPerScreen; ++field) {
    address(out, static_cast<unsigned>(field * kFieldRows * kScreenColumns));
    if (field % 2 == 0) {
      out.insert(out.end(), {kStartField, kProtected});
    } else {
      out.insert(out.end(),
                 {kStartFieldExtended, 2, kAttrField, kUnprotected, kAttrHighlight, kUnderscore});
      if (field == 1) out.push_back(kInsertCursor);
    }
    for (char c : text(kFieldText, variant + static_cast<unsigned>(field))) {
      out.push_back(toEbcdic(c));
    }
  }
  out.insert(out.end(), {IAC, EOR});
  return out;
}

std::vector<uint8_t> clientNegotiation3270() {
  std::vector<uint8_t> out = {IAC, WILL, OPT_TTYPE, IAC, SB, OPT_TTYPE, TTYPE_IS};
  for (char c : std::string_view("IBM-3278-2")) out.push_back(static_cast<uint8_t>(c));
  out.insert(out.end(), {IAC, SE, IAC, WILL, OPT_EOR, IAC, DO, OPT_EOR, IAC, WILL, OPT_BINARY, IAC,
                         DO, OPT_BINARY});
  return out;
}

std::vector<uint8_t> HostNegotiation::start() const {
  return {IAC, DO, tn3270e_ ? zeldemo::Tn3270eHost::kOption : OPT_TTYPE};
}

std::vector<uint8_t> HostNegotiation::requests() const {
  return {IAC, SB,   OPT_TTYPE, TTYPE_SEND, IAC, SE,         IAC, DO,   OPT_EOR,
          IAC, WILL, OPT_EOR,   IAC,        DO,  OPT_BINARY, IAC, WILL, OPT_BINARY};
}

std::vector<uint8_t> HostNegotiation::feed(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> reply;
  for (uint8_t b : bytes) {
    switch (state_) {
      case State::Data:
        if (b == IAC) state_ = State::Iac;
        break;
      case State::Iac:
        if (b == WILL || b == WONT || b == DO || b == DONT) {
          verb_ = b;
          state_ = State::Verb;
        } else if (b == SB) {
          sub_.clear();
          state_ = State::Sub;
        } else {
          state_ = State::Data;
        }
        break;
      case State::Verb:
        state_ = State::Data;
        option(verb_, b, reply);
        break;
      case State::Sub:
        if (b == IAC) {
          state_ = State::SubIac;
        } else {
          sub_.push_back(b);
        }
        break;
      case State::SubIac:
        if (b == SE) {
          subnegotiation(reply);
          state_ = State::Data;
        } else {
          sub_.push_back(b);
          state_ = State::Sub;
        }
        break;
    }
  }
  return reply;
}

void HostNegotiation::option(uint8_t verb, uint8_t option, std::vector<uint8_t>& reply) {
  if (option == zeldemo::Tn3270eHost::kOption && tn3270e_) {
    if (verb == WILL) {
      std::string ask;
      zeldemo::Tn3270eHost::askDeviceType(ask);
      reply.insert(reply.end(), ask.begin(), ask.end());
    }
    if (verb == WONT) refused_ = true;
    return;
  }
  if (verb == WILL && option == OPT_TTYPE && !askedType_) {
    askedType_ = true;
    const auto more = requests();
    reply.insert(reply.end(), more.begin(), more.end());
  }
  if (verb == WILL && option == OPT_EOR) willEor_ = true;
  if (verb == DO && option == OPT_EOR) doEor_ = true;
  if (verb == WILL && option == OPT_BINARY) willBinary_ = true;
  if (verb == DO && option == OPT_BINARY) doBinary_ = true;
}

void HostNegotiation::subnegotiation(std::vector<uint8_t>& reply) {
  if (sub_.size() >= 2 && sub_[0] == OPT_TTYPE && sub_[1] == TTYPE_IS) terminalType_ = true;
  if (sub_.empty() || sub_[0] != zeldemo::Tn3270eHost::kOption || !tn3270e_) return;
  std::string answer;
  const std::string_view content(reinterpret_cast<const char*>(sub_.data()) + 1, sub_.size() - 1);
  if (host_.subnegotiation(content, answer) && host_.has(zeldemo::Tn3270eHost::BIND_IMAGE)) {
    host_.bindImage(answer, static_cast<int>(kScreenRows), static_cast<int>(kScreenColumns));
  }
  reply.insert(reply.end(), answer.begin(), answer.end());
}

}  // namespace bench
