// TN3270E as RFC 2355 names and codes it: the option's subnegotiation for a terminal (the device
// type, the LU and the functions both sides use) and the five-byte header every record carries
// once it is in force. No I/O: replies go out through a Sink; the 3270 receiver feeds the
// subnegotiations and reads the outcome.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sink.h"

namespace zel::tn3270e {

inline constexpr uint8_t kOption = 40;  // the telnet option TN3270E

// The subnegotiation's command and qualifier bytes.
enum Op : uint8_t {
  ASSOCIATE = 0,
  CONNECT = 1,
  DEVICE_TYPE = 2,
  FUNCTIONS = 3,
  IS = 4,
  REASON = 5,
  REJECT = 6,
  REQUEST = 7,
  SEND = 8,
};

// Why a DEVICE-TYPE REQUEST was rejected.
enum Reason : uint8_t {
  CONN_PARTNER = 0,
  DEVICE_IN_USE = 1,
  INV_ASSOCIATE = 2,
  INV_NAME = 3,
  INV_DEVICE_TYPE = 4,
  TYPE_NAME_ERROR = 5,
  UNKNOWN_ERROR = 6,
  UNSUPPORTED_REQ = 7,
};
// The reason's name as the RFC spells it ("INV-NAME"); "reason N" text is the caller's for
// codes outside the table, for which this gives an empty view.
std::string_view reasonName(uint8_t reason);
// Whether a rejection refuses the LU that was named rather than the device type: the name is
// unknown, in use, or not one the client may have.
bool refusesName(uint8_t reason);

enum Function : uint8_t {
  BIND_IMAGE = 0,
  DATA_STREAM_CTL = 1,
  RESPONSES = 2,
  SCS_CTL_CODES = 3,
  SYSREQ = 4,
};
// The function's name as the RFC spells it ("BIND-IMAGE"), empty for codes outside the table.
std::string_view functionName(uint8_t function);

enum class DataType : uint8_t {
  Data3270 = 0x00,
  ScsData = 0x01,
  Response = 0x02,
  BindImage = 0x03,
  Unbind = 0x04,
  NvtData = 0x05,
  Request = 0x06,
  SscpLuData = 0x07,
  PrintEoj = 0x08,
};

// The data type's name as the RFC spells it ("3270-DATA"), empty for codes outside the table.
std::string_view dataTypeName(uint8_t type);

// RESPONSE-FLAG of a 3270-DATA or SCS-DATA record: whether the host wants a response.
enum ResponseFlag : uint8_t { NO_RESPONSE = 0x00, ERROR_RESPONSE = 0x01, ALWAYS_RESPONSE = 0x02 };
// RESPONSE-FLAG of a RESPONSE record, and the byte that follows its header.
enum ResponseKind : uint8_t { POSITIVE_RESPONSE = 0x00, NEGATIVE_RESPONSE = 0x01 };
inline constexpr uint8_t kDeviceEnd = 0x00;  // a positive response's data
// The sense of a negative response.
enum Sense : uint8_t {
  COMMAND_REJECT = 0x00,
  INTERVENTION_REQUIRED = 0x01,
  OPERATION_CHECK = 0x02,
  COMPONENT_DISCONNECTED = 0x03,
};
// The sense code's name as the RFC spells it ("COMMAND-REJECT"), empty for codes outside the
// table.
std::string_view senseName(uint8_t sense);

struct Header {
  DataType type = DataType::Data3270;
  uint8_t request = 0;
  uint8_t response = NO_RESPONSE;
  uint16_t sequence = 0;
  friend bool operator==(const Header&, const Header&) = default;
};
inline constexpr size_t kHeaderSize = 5;
// A header on the wire: its sequence number's two bytes may each be a doubled 0xFF.
inline constexpr size_t kMaxHeaderBytes = kHeaderSize + 2;
// A RESPONSE record on the wire: the header, one byte of data, IAC EOR.
inline constexpr size_t kMaxResponseBytes = kMaxHeaderBytes + 1 + 2;

Header parseHeader(std::span<const uint8_t, kHeaderSize> bytes);
// Writes the header as it goes on the wire (0xFF doubled) and returns its length.
size_t writeHeader(const Header& header, uint8_t* out);
// The RESPONSE to the request numbered `sequence`: positive (device end) or negative with the
// sense code, ended by IAC EOR. Returns its length.
size_t writeResponse(uint16_t sequence, bool positive, uint8_t sense, uint8_t* out);

// The functions this terminal takes, in the order it asks for them.
inline constexpr std::array<uint8_t, 3> kSupported = {BIND_IMAGE, RESPONSES, SYSREQ};

// The terminal's side of the negotiation, after the host's DO TN3270E was answered WILL:
//   host: SEND DEVICE-TYPE          -> DEVICE-TYPE REQUEST IBM-3278-<model>-E [CONNECT <lu>]
//   host: DEVICE-TYPE IS t [CONNECT n] -> FUNCTIONS REQUEST BIND-IMAGE RESPONSES SYSREQ
//   host: DEVICE-TYPE REJECT REASON r  -> the LU refused (a name was asked and r concerns it),
//                                          otherwise decline: back to plain tn3270
//   host: FUNCTIONS IS list         -> in force with the functions both sides named
//   host: FUNCTIONS REQUEST list    -> FUNCTIONS IS list when this side takes all of it (in
//                                      force), else FUNCTIONS REQUEST of the part it takes
// A host that goes on counter-proposing past kMaxRounds is declined. Anything else (a
// subnegotiation out of turn, unknown bytes) is dropped. Every step is noted for the trace.
class Negotiation {
 public:
  enum class State {
    Waiting,     // for SEND DEVICE-TYPE
    DeviceType,  // DEVICE-TYPE REQUEST sent
    Functions,   // FUNCTIONS REQUEST sent
    InForce,
    Declined,  // the caller falls back to plain tn3270 (sends WONT TN3270E)
    Refused,   // the host refused the LU asked for
  };
  static constexpr int kMaxRounds = 4;
  // LU names are at most 8 characters in SNA; a longer name is still sent whole up to this.
  static constexpr size_t kMaxName = 32;

  // `lu` empty asks for any LU. Model outside 2..5 is taken as 2.
  Negotiation(Sink& sink, int32_t model, std::string_view lu);

  // The content of one IAC SB TN3270E ... IAC SE. Returns the state afterwards.
  State subnegotiation(std::span<const uint8_t> content);
  // The option was turned off by either side: back to Waiting, nothing in force.
  void reset();

  State state() const { return state_; }
  bool inForce() const { return state_ == State::InForce; }
  bool has(uint8_t function) const { return function < 8 && (functions_ >> function & 1) != 0; }
  // The LU the host connected (DEVICE-TYPE IS ... CONNECT), empty when it named none.
  std::string_view lu() const { return assigned_; }
  // The rejection's reason code, once rejected.
  uint8_t reason() const { return reason_; }

 private:
  void deviceType(std::span<const uint8_t> rest);
  void functions(std::span<const uint8_t> rest);
  void sendFunctions(uint8_t verb, uint8_t set);
  void inForceWith(uint8_t set);

  Sink& sink_;
  const int32_t model_;
  const std::string requested_;
  std::string assigned_;
  State state_ = State::Waiting;
  uint8_t functions_ = 0;  // a bit per function in force
  uint8_t reason_ = 0;
  int rounds_ = 0;
};

}  // namespace zel::tn3270e
