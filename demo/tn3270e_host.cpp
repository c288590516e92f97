// The host's side of TN3270E (RFC 2355): device type, LU, functions and record headers.
#include "tn3270e_host.h"

#include <utility>

namespace zeldemo {

namespace {
constexpr char IAC = '\xFF', SB = '\xFA', SE = '\xF0', EOR = '\xEF';

// The functions this host takes, in the order it names them.
constexpr std::string_view kFunctionsTaken = {"\x00\x02\x04", 3};

void appendDoubled(std::string& out, char c) {
  out += c;
  if (c == IAC) out += c;
}
}  // namespace

void Tn3270eHost::send(std::string& out, std::string_view content) {
  out += {IAC, SB, static_cast<char>(kOption)};
  for (char c : content) appendDoubled(out, c);
  out += {IAC, SE};
}

void Tn3270eHost::askDeviceType(std::string& out) {
  send(out, std::string{static_cast<char>(SEND), static_cast<char>(DEVICE_TYPE)});
}

bool Tn3270eHost::subnegotiation(std::string_view content, std::string& out) {
  if (content.size() < 2) return false;
  const auto op = static_cast<uint8_t>(content[0]);
  const auto verb = static_cast<uint8_t>(content[1]);
  if (op == DEVICE_TYPE && verb == REQUEST) {
    if (inForce_) return false;
    const std::string_view rest = content.substr(2);
    const size_t connect = rest.find(static_cast<char>(CONNECT));
    const std::string_view type = rest.substr(0, connect);
    const std::string_view asked =
        connect == std::string_view::npos ? std::string_view() : rest.substr(connect + 1);
    const char rejected[] = {static_cast<char>(DEVICE_TYPE), static_cast<char>(REJECT),
                             static_cast<char>(REASON), 0};
    if (!type.starts_with("IBM-327")) {
      send(out, std::string(rejected, 3) + static_cast<char>(INV_DEVICE_TYPE));
      return false;
    }
    if (!asked.empty() && asked == options_.refusedLu) {
      send(out, std::string(rejected, 3) + static_cast<char>(INV_NAME));
      return false;
    }
    terminalType_ = type;
    lu_ = asked.empty() ? options_.assignedLu : std::string(asked);
    send(out, std::string{static_cast<char>(DEVICE_TYPE), static_cast<char>(IS)} + terminalType_ +
                  static_cast<char>(CONNECT) + lu_);
    return false;
  }
  if (op != FUNCTIONS || (verb != REQUEST && verb != IS)) return false;
  const std::string_view list = content.substr(2);
  std::string taken;
  for (char f : list) {
    if (kFunctionsTaken.find(f) != std::string_view::npos) taken += f;
  }
  if (verb == REQUEST) {
    const bool all = taken.size() == list.size();
    send(out,
         std::string{static_cast<char>(FUNCTIONS), static_cast<char>(all ? IS : REQUEST)} + taken);
    if (!all) return false;
  }
  if (inForce_) return false;
  inForce_ = true;
  for (char f : taken) functions_ |= static_cast<uint8_t>(1u << static_cast<uint8_t>(f));
  return true;
}

void Tn3270eHost::header(std::string& out, uint8_t type) {
  out += {static_cast<char>(type), 0, 0};
  appendDoubled(out, static_cast<char>(sequence_ >> 8));
  appendDoubled(out, static_cast<char>(sequence_ & 0xFF));
  ++sequence_;
}

void Tn3270eHost::bindImage(std::string& out, int alternateRows, int alternateColumns) {
  out += {static_cast<char>(BIND_IMAGE_DATA), 0, 0, 0, 0};
  // The alternate screen's size taken as given (presentation space 0x7F).
  out += {'\x31', '\x01', '\x03', '\x03', '\xB1', '\x90', '\x30', '\x80', '\x00', '\x87',
          '\x87', '\xF8', '\x87', '\x00', '\x02', '\x80', '\x00', '\x00', '\x00', '\x00'};
  out += {24, 80, static_cast<char>(alternateRows), static_cast<char>(alternateColumns), '\x7F'};
  out += std::string(2, '\0');
  out += {IAC, EOR};
}

}  // namespace zeldemo
