// TN3270E (RFC 2355): the terminal's negotiation and the record header.
#include "tn3270e.h"

#include <algorithm>
#include <string>

#include "telnet.h"

namespace zel::tn3270e {

namespace {

using telnet::EOR;
using telnet::IAC;
using telnet::SB;
using telnet::SE;

uint8_t bitsOf(std::span<const uint8_t> list) {
  uint8_t bits = 0;
  for (uint8_t f : list) {
    if (f < 8) bits |= static_cast<uint8_t>(1u << f);
  }
  return bits;
}

uint8_t supportedBits() {
  return bitsOf(kSupported);
}

// Bytes that name no function this side knows make a list one it cannot take whole.
bool onlySupported(std::span<const uint8_t> list) {
  return std::all_of(list.begin(), list.end(), [](uint8_t f) {
    return std::find(kSupported.begin(), kSupported.end(), f) != kSupported.end();
  });
}

std::string functionList(uint8_t bits) {
  std::string text;
  for (uint8_t f = 0; f <= SYSREQ; ++f) {
    if ((bits >> f & 1) == 0) continue;
    if (!text.empty()) text += ' ';
    text += functionName(f);
  }
  return text.empty() ? "(none)" : text;
}

// One subnegotiation, IAC SB TN3270E content IAC SE, with 0xFF doubled, in one sendraw.
class Subnegotiation {
 public:
  Subnegotiation() {
    for (const uint8_t b : {uint8_t{IAC}, uint8_t{SB}, kOption}) bytes_ += static_cast<char>(b);
  }
  Subnegotiation& add(uint8_t b) {
    bytes_ += static_cast<char>(b);
    if (b == IAC) bytes_ += static_cast<char>(b);
    return *this;
  }
  Subnegotiation& add(std::string_view text) {
    for (char c : text) add(static_cast<uint8_t>(c));
    return *this;
  }
  void send(Sink& sink) {
    bytes_ += static_cast<char>(IAC);
    bytes_ += static_cast<char>(SE);
    sink.sendraw({reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size()});
  }

 private:
  std::string bytes_;
};

}  // namespace

std::string_view reasonName(uint8_t reason) {
  static constexpr std::string_view kNames[] = {
      "CONN-PARTNER",    "DEVICE-IN-USE",   "INV-ASSOCIATE", "INV-NAME",
      "INV-DEVICE-TYPE", "TYPE-NAME-ERROR", "UNKNOWN-ERROR", "UNSUPPORTED-REQ"};
  return reason < std::size(kNames) ? kNames[reason] : std::string_view();
}

std::string_view functionName(uint8_t function) {
  static constexpr std::string_view kNames[] = {"BIND-IMAGE", "DATA-STREAM-CTL", "RESPONSES",
                                                "SCS-CTL-CODES", "SYSREQ"};
  return function < std::size(kNames) ? kNames[function] : std::string_view();
}

std::string_view dataTypeName(uint8_t type) {
  static constexpr std::string_view kNames[] = {"3270-DATA",  "SCS-DATA",     "RESPONSE",
                                                "BIND-IMAGE", "UNBIND",       "NVT-DATA",
                                                "REQUEST",    "SSCP-LU-DATA", "PRINT-EOJ"};
  return type < std::size(kNames) ? kNames[type] : std::string_view();
}

std::string_view senseName(uint8_t sense) {
  static constexpr std::string_view kNames[] = {"COMMAND-REJECT", "INTERVENTION-REQUIRED",
                                                "OPERATION-CHECK", "COMPONENT-DISCONNECTED"};
  return sense < std::size(kNames) ? kNames[sense] : std::string_view();
}

bool refusesName(uint8_t reason) {
  return reason == CONN_PARTNER || reason == DEVICE_IN_USE || reason == INV_ASSOCIATE ||
         reason == INV_NAME;
}

Header parseHeader(std::span<const uint8_t, kHeaderSize> bytes) {
  return {static_cast<DataType>(bytes[0]), bytes[1], bytes[2],
          static_cast<uint16_t>(bytes[3] << 8 | bytes[4])};
}

size_t writeHeader(const Header& header, uint8_t* out) {
  size_t n = 0;
  out[n++] = static_cast<uint8_t>(header.type);
  out[n++] = header.request;
  out[n++] = header.response;
  for (const uint8_t b :
       {static_cast<uint8_t>(header.sequence >> 8), static_cast<uint8_t>(header.sequence & 0xFF)}) {
    out[n++] = b;
    if (b == IAC) out[n++] = b;
  }
  return n;
}

size_t writeResponse(uint16_t sequence, bool positive, uint8_t sense, uint8_t* out) {
  size_t n = writeHeader(
      {DataType::Response, 0, positive ? POSITIVE_RESPONSE : NEGATIVE_RESPONSE, sequence}, out);
  out[n++] = positive ? kDeviceEnd : sense;
  out[n++] = IAC;
  out[n++] = EOR;
  return n;
}

Negotiation::Negotiation(Sink& sink, int32_t model, std::string_view lu)
    : sink_(sink),
      model_(model >= 2 && model <= 5 ? model : 2),
      requested_(lu.substr(0, kMaxName)) {}

Negotiation::State Negotiation::subnegotiation(std::span<const uint8_t> content) {
  if (content.size() < 2 || state_ == State::Declined || state_ == State::Refused) return state_;
  const uint8_t op = content[0];
  if (op == SEND && content[1] == DEVICE_TYPE) {
    if (state_ != State::Waiting) return state_;
    Subnegotiation request;
    request.add(DEVICE_TYPE).add(REQUEST).add("IBM-3278-").add(static_cast<uint8_t>('0' + model_));
    request.add("-E");
    if (!requested_.empty()) request.add(CONNECT).add(requested_);
    request.send(sink_);
    sink_.note(requested_.empty() ? "TN3270E: device type requested, any LU"
                                  : "TN3270E: device type requested with LU " + requested_);
    state_ = State::DeviceType;
  } else if (op == DEVICE_TYPE) {
    deviceType(content.subspan(1));
  } else if (op == FUNCTIONS) {
    functions(content.subspan(1));
  }
  return state_;
}

void Negotiation::deviceType(std::span<const uint8_t> rest) {
  if (state_ != State::DeviceType || rest.empty()) return;
  if (rest[0] == IS) {
    const auto* begin = rest.data() + 1;
    const auto* end = rest.data() + rest.size();
    const auto* connect = std::find(begin, end, static_cast<uint8_t>(CONNECT));
    assigned_.assign(connect == end ? end : connect + 1, end);
    if (assigned_.size() > kMaxName) assigned_.resize(kMaxName);
    sink_.note("TN3270E: device type " + std::string(begin, connect) +
               (assigned_.empty() ? std::string(", no LU named") : ", LU " + assigned_));
    sendFunctions(REQUEST, supportedBits());
    state_ = State::Functions;
    return;
  }
  if (rest[0] != REJECT) return;
  reason_ = rest.size() >= 3 && rest[1] == REASON ? rest[2] : uint8_t{UNKNOWN_ERROR};
  const std::string_view name = reasonName(reason_);
  const std::string why = name.empty() ? "reason " + std::to_string(reason_) : std::string(name);
  if (!requested_.empty() && refusesName(reason_)) {
    sink_.note("TN3270E: LU " + requested_ + " refused: " + why);
    state_ = State::Refused;
    return;
  }
  sink_.note("TN3270E: device type rejected: " + why + "; plain tn3270 instead");
  state_ = State::Declined;
}

void Negotiation::functions(std::span<const uint8_t> rest) {
  if ((state_ != State::Functions && state_ != State::InForce) || rest.empty()) return;
  const auto list = rest.subspan(1);
  if (rest[0] == IS) {
    // A host that grants more than was asked gets only what both sides named.
    if (state_ == State::Functions) inForceWith(bitsOf(list) & supportedBits());
    return;
  }
  if (rest[0] != REQUEST) return;
  if (onlySupported(list)) {
    sendFunctions(IS, bitsOf(list));
    inForceWith(bitsOf(list));
    return;
  }
  if (++rounds_ > kMaxRounds) {
    sink_.note("TN3270E: the functions never agreed; plain tn3270 instead");
    state_ = State::Declined;
    return;
  }
  sendFunctions(REQUEST, bitsOf(list) & supportedBits());
  state_ = State::Functions;
}

void Negotiation::sendFunctions(uint8_t verb, uint8_t set) {
  Subnegotiation message;
  message.add(FUNCTIONS).add(verb);
  for (uint8_t f : kSupported) {
    if ((set >> f & 1) != 0) message.add(f);
  }
  message.send(sink_);
  sink_.note(std::string("TN3270E: functions ") + (verb == IS ? "agreed: " : "asked: ") +
             functionList(set));
}

void Negotiation::inForceWith(uint8_t set) {
  functions_ = set;
  state_ = State::InForce;
  sink_.note("TN3270E in force with " + functionList(set));
}

void Negotiation::reset() {
  if (state_ == State::Refused) return;
  state_ = State::Waiting;
  functions_ = 0;
  rounds_ = 0;
}

}  // namespace zel::tn3270e
