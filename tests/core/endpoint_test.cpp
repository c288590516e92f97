// The host text of an open: security prefixes, default ports and what is refused.
#include "endpoint.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

using Security = Endpoint::Security;

TEST(Endpoint, PrefixesChooseSecurityAndPortZeroItsDefault) {
  struct Case {
    const char* text;
    int32_t port;
    const char* host;
    uint16_t wantPort;
    Security security;
  } cases[] = {
      {"mainframe.example.com", 0, "mainframe.example.com", 23, Security::Plain},
      {"10.1.1.2", 2323, "10.1.1.2", 2323, Security::Plain},
      {"tls:10.1.1.2", 0, "10.1.1.2", 992, Security::Verified},
      {"tls:host", 3023, "host", 3023, Security::Verified},
      {"TLS:host", 65535, "host", 65535, Security::Verified},
      {"tls-noverify:host", 0, "host", 992, Security::Unverified},
      {"Tls-NoVerify:host", 23, "host", 23, Security::Unverified},
      // Only one prefix is taken; what follows it is the host's name, however odd.
      {"tls:tls-noverify:host", 0, "tls-noverify:host", 992, Security::Verified},
      {"tlshost", 0, "tlshost", 23, Security::Plain},
      // IPv6 addresses, bare or in brackets; the brackets are not part of the address.
      {"::1", 2323, "::1", 2323, Security::Plain},
      {"[::1]", 0, "::1", 23, Security::Plain},
      {"tls:[::1]", 0, "::1", 992, Security::Verified},
      {"tls:::1", 0, "::1", 992, Security::Verified},
      {"TLS-NOVERIFY:[fe80::1%lo]", 992, "fe80::1%lo", 992, Security::Unverified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto endpoint = parseEndpoint(c.text, c.port);
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(endpoint->host, c.host);
    EXPECT_EQ(endpoint->port, c.wantPort);
    EXPECT_EQ(endpoint->security, c.security);
  }
}

TEST(Endpoint, LuBeforeTheFirstAtSignAfterAnyPrefix) {
  struct Case {
    const char* text;
    const char* lu;
    const char* host;
    Security security;
  } cases[] = {
      {"TERM0042@mainframe", "TERM0042", "mainframe", Security::Plain},
      {"tls:LU1@10.1.1.2", "LU1", "10.1.1.2", Security::Verified},
      {"TLS-NOVERIFY:grp@host", "grp", "host", Security::Unverified},
      {"a@b@host", "a", "b@host", Security::Plain},
      {"host", "", "host", Security::Plain},
      // A prefix after the LU is part of the host's name, however odd.
      {"LU@tls:host", "LU", "tls:host", Security::Plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto endpoint = parseEndpoint(c.text, 0);
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(endpoint->lu, c.lu);
    EXPECT_EQ(endpoint->host, c.host);
    EXPECT_EQ(endpoint->security, c.security);
  }
  for (const char* refused : {"@host", "tls:@host", "LU@", "tls:LU@"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(parseEndpoint(refused, 0).has_value());
  }
}

TEST(Endpoint, EmptyHostBrokenBracketsOrPortOutOfRangeIsRefused) {
  struct Case {
    const char* text;
    int32_t port;
  } cases[] = {{nullptr, 23}, {"", 23},        {"tls:", 0},       {"TLS-NOVERIFY:", 992},
               {"host", -1},  {"host", 65536}, {"tls:host", -1},  {"[]", 0},
               {"tls:[]", 0}, {"[::1", 0},     {"[::1]:2323", 0}, {"[::1]x", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_FALSE(parseEndpoint(c.text, c.port).has_value());
  }
}

}  // namespace
}  // namespace zel
