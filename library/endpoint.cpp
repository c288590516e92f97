#include "endpoint.h"

#include <strings.h>

#include <cstring>

namespace zel {

std::optional<Endpoint> parseEndpoint(const char* host, int32_t port) {
  if (host == nullptr || port < 0 || port > 65535) return std::nullopt;
  struct Prefix {
    const char* text;
    Endpoint::Security security;
  };
  static constexpr Prefix kPrefixes[] = {
      {"tls:", Endpoint::Security::Verified},
      {"tls-noverify:", Endpoint::Security::Unverified},
  };
  Endpoint endpoint;
  for (const auto& prefix : kPrefixes) {
    const size_t length = std::strlen(prefix.text);
    if (strncasecmp(host, prefix.text, length) == 0) {
      host += length;
      endpoint.security = prefix.security;
      break;
    }
  }
  if (const char* at = std::strchr(host, '@'); at != nullptr) {
    if (at == host) return std::nullopt;
    endpoint.lu.assign(host, at);
    host = at + 1;
  }
  if (*host == '[') {
    // An IPv6 address in brackets, as URLs write it; nothing may follow the closing bracket.
    const char* close = std::strchr(host, ']');
    if (close == nullptr || close[1] != '\0') return std::nullopt;
    endpoint.host.assign(host + 1, close);
  } else {
    endpoint.host = host;
  }
  if (endpoint.host.empty()) return std::nullopt;
  const bool tls = endpoint.security != Endpoint::Security::Plain;
  endpoint.port =
      port != 0 ? static_cast<uint16_t>(port) : (tls ? Endpoint::kTlsPort : Endpoint::kPlainPort);
  return endpoint;
}

}  // namespace zel
