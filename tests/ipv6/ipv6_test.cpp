// Sessions over IPv6 through the C interface, against servers on ::1 that peers.py starts: the
// demo host in both modes, bare and bracketed addresses, the demo host behind stunnel verified
// by its IPv6 address, a real telnetd, and what zelquery says of an IPv6 peer.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "live_session.h"
#include "zel.h"

namespace {

using live::Clock;
using live::kEcho;
using live::kPatience;
using live::kQuiet;
using live::portOf;
using live::Session;
using namespace std::chrono_literals;

TEST(IPv6, DemoHostInBothModesByBareAndBracketedAddress) {
  for (const char* host : {"::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
    SCOPED_TRACE(host);
    {
      Session line(host, portOf("ZEL_DEMO6_LINE_PORT"));
      ASSERT_NE(line.get(), 0u) << "reason " << line.reason();
      EXPECT_TRUE(line.sees("Welcome to the zel demo host."));
      line.until(kQuiet);
      line.send("echo over ipv6");
      EXPECT_TRUE(line.sees("over ipv6"));
    }
    Session screen(host, portOf("ZEL_DEMO6_3270_PORT"), 2);
    ASSERT_NE(screen.get(), 0u) << "reason " << screen.reason();
    EXPECT_TRUE(screen.sees("and press ENTER; PF3 ends"));
  }
}

TEST(IPv6, QueryShowsAddressZeroAndThePeerSettingTheAddress) {
  const int port = portOf("ZEL_DEMO6_LINE_PORT");
  Session session("::1", port);
  ASSERT_NE(session.get(), 0u) << "reason " << session.reason();
  ZELQUERY query{1, 1, 0};
  EXPECT_EQ(zelquery(session.get(), &query), 0);
  EXPECT_EQ(query.address, 0u);
  EXPECT_EQ(query.port, static_cast<uint32_t>(port));
  EXPECT_GT(query.socket, 2u);
  char peer[64];
  const std::string wanted = "::1 " + std::to_string(port);
  EXPECT_EQ(zelget(session.get(), "peer", peer, sizeof peer), static_cast<int32_t>(wanted.size()));
  EXPECT_EQ(peer, wanted);
}

TEST(IPv6, TlsVerifiedByTheIPv6Address) {
  for (const char* host : {"tls:::1", "tls:[::1]", "TLS:[::1]", "tls-noverify:[::1]"}) {
    SCOPED_TRACE(host);
    Session session(host, portOf("ZEL_TLS6_GOOD_PORT"));
    ASSERT_NE(session.get(), 0u) << "reason " << session.reason();
    EXPECT_TRUE(session.sees("Welcome to the zel demo host."));
    session.until(kQuiet);
    session.send("echo over tls on ipv6");
    EXPECT_TRUE(session.sees("over tls on ipv6"));
  }
  Session screen("tls:[::1]", portOf("ZEL_TLS6_GOOD3270_PORT"), 2);
  ASSERT_NE(screen.get(), 0u) << "reason " << screen.reason();
  EXPECT_TRUE(screen.sees("and press ENTER; PF3 ends"));
}

// The certificate names 127.0.0.1 and localhost but not ::1 (or names another host entirely):
// the address the session was opened with is what must match.
TEST(IPv6, RefusalsGiveTheirReasons) {
  struct Case {
    const char* host;
    int port;
    int model;
    int32_t reason;
  } cases[] = {
      {"tls:[::1]", portOf("ZEL_TLS6_OTHERNAME_PORT"), 0, ZEL_ECERT},
      {"tls:::1", portOf("ZEL_TLS6_OTHERNAME_PORT"), 2, ZEL_ECERT},
      {"tls:[::1]", portOf("ZEL_DEMO6_LINE_PORT"), 0, ZEL_ETLS},
      {"[::1]", portOf("ZEL_CLOSED6_PORT"), 0, ECONNREFUSED},
      {"tls:::1", portOf("ZEL_CLOSED6_PORT"), 3, ECONNREFUSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " port " + std::to_string(c.port));
    std::thread([&] {
      Session session(c.host, c.port, c.model);
      EXPECT_EQ(session.get(), 0u);
      EXPECT_EQ(session.reason(), c.reason);
    }).join();
  }
}

// busybox telnetd under inetd, listening on ::1 only, plain and behind stunnel: log in and run
// a command.
TEST(IPv6, RealTelnetdPlainAndOverTls) {
  struct Case {
    const char* host;
    const char* port;
  } cases[] = {{"::1", "ZEL_TELNETD6_PORT"}, {"tls:[::1]", "ZEL_TLS6_TELNETD_PORT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    Session session(c.host, portOf(c.port));
    ASSERT_NE(session.get(), 0u) << "reason " << session.reason();
    EXPECT_TRUE(session.sees("zel test host"));
    EXPECT_TRUE(session.sees("login: "));
    session.send("zel");
    EXPECT_TRUE(session.sees("Password: "));
    session.send("secret");
    EXPECT_TRUE(session.sees("zel$ "));
    session.send("echo ipv6 telnetd");
    EXPECT_TRUE(session.sees("ipv6 telnetd"));
    session.send("exit");
    EXPECT_EQ(session.until("<never>").back(), "<ended>");
  }
}

}  // namespace
