// The host's side of TN3270E (RFC 2355), shared by the demo host and the benchmark's blast host:
// the answers to a terminal's DEVICE-TYPE REQUEST and FUNCTIONS REQUEST, and the five-byte header
// of each record once the option is in force. No I/O: what to send is appended to a string the
// caller sends. Needs nothing but the standard library, so that any host program can link it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zeldemo {

class Tn3270eHost {
 public:
  static constexpr uint8_t kOption = 40;  // the telnet option TN3270E
  // The subnegotiation's bytes.
  enum Op : uint8_t {
    CONNECT = 1,
    DEVICE_TYPE = 2,
    FUNCTIONS = 3,
    IS = 4,
    REASON = 5,
    REJECT = 6,
    REQUEST = 7,
    SEND = 8,
  };
  enum Reason : uint8_t { INV_NAME = 3, INV_DEVICE_TYPE = 4 };
  enum Function : uint8_t { BIND_IMAGE = 0, RESPONSES = 2, SYSREQ = 4 };
  enum DataType : uint8_t { DATA_3270 = 0x00, BIND_IMAGE_DATA = 0x03 };

  // The LU a host gives a terminal that names none, unless told another.
  static constexpr const char* kAssignedLu = "ZELLU001";

  struct Options {
    std::string refusedLu;                 // a CONNECT naming this LU is rejected; empty: none
    std::string assignedLu = kAssignedLu;  // the LU of a terminal that names none
  };

  explicit Tn3270eHost(Options options) : options_(std::move(options)) {}
  Tn3270eHost() : Tn3270eHost(Options{}) {}

  // IAC SB TN3270E SEND DEVICE-TYPE IAC SE: the host's first step, once the terminal said WILL.
  static void askDeviceType(std::string& out);

  // The content of one IAC SB TN3270E ... IAC SE from the terminal (after the option byte,
  // 0xFF undoubled); the answer is appended to `out`. A device type that is no 3278 or 3279 is
  // rejected (INV-DEVICE-TYPE), as is the refused LU (INV-NAME); any other gets the LU it named,
  // or the assigned one. Of the functions asked, the host takes BIND-IMAGE, RESPONSES and SYSREQ:
  // a request of others is answered with a request of those it takes, and a request of only
  // those, or the terminal's FUNCTIONS IS, puts the option in force. Returns true only for the
  // subnegotiation that did: from then on every record needs header(), and one opening
  // BIND-IMAGE (bindImage()) when has(BIND_IMAGE). Bytes of no meaning are ignored.
  bool subnegotiation(std::string_view content, std::string& out);

  bool inForce() const { return inForce_; }
  bool has(uint8_t function) const { return inForce_ && (functions_ >> function & 1) != 0; }
  // The device type and LU granted, empty before DEVICE-TYPE IS went out.
  const std::string& terminalType() const { return terminalType_; }
  const std::string& lu() const { return lu_; }

  // The header of the next record of `type`, numbered one more than the last (from 0, wrapping
  // after 65535), with no response asked; a 0xFF of the number is doubled.
  void header(std::string& out, uint8_t type = DATA_3270);
  // A BIND-IMAGE record: its header, a BIND for a 24x80 default screen and the alternate one
  // given, IAC EOR.
  void bindImage(std::string& out, int alternateRows, int alternateColumns);

 private:
  static void send(std::string& out, std::string_view content);

  const Options options_;
  bool inForce_ = false;
  uint8_t functions_ = 0;  // a bit per function in force
  uint16_t sequence_ = 0;
  std::string terminalType_;
  std::string lu_;
};

}  // namespace zeldemo
