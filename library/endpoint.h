// What an open connects to: the host text's security prefix, the host's name or address, and the
// port, with the defaults filled in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zel {

struct Endpoint {
  enum class Security {
    Plain,       // no prefix: plain telnet
    Verified,    // "tls:": TLS, the server's certificate verified against its name
    Unverified,  // "tls-noverify:": TLS, any certificate taken (for test systems only)
  };
  static constexpr uint16_t kPlainPort = 23;
  static constexpr uint16_t kTlsPort = 992;  // telnets

  std::string host;  // without brackets
  std::string lu;    // "LU@host": the LU (terminal name) asked for; empty for any
  uint16_t port = kPlainPort;
  Security security = Security::Plain;
};

// Splits host text such as "tls:mainframe.example.com", "tls:[::1]" or
// "tls:LU@mainframe.example.com" (prefixes in any case; the LU is everything before the first
// '@') and fills port 0 with the default for the security chosen. The host is a name, an IPv4
// address or an IPv6 address, bare ("::1") or in brackets ("[::1]", which are taken off). Empty
// when the host is null or empty (with or without a prefix, an LU or brackets), the text has an
// '@' with nothing before it, a bracket is left open or text follows it, or the port lies outside
// 0..65535.
std::optional<Endpoint> parseEndpoint(const char* host, int32_t port);

}  // namespace zel
