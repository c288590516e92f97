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

#include "zel.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kQuiet = "\x04";
// Every wait for a host is bounded; they answer within milliseconds.
constexpr auto kPatience = 20s;

int portOf(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr) ADD_FAILURE() << variable << " is not set; run the test through peers.py";
  return text == nullptr ? 0 : std::atoi(text);
}

class Session {
 public:
  Session(const std::string& host, int port, int model = 0)
      : hzel_(model == 0 ? zelopen(host.c_str(), port) : zel3270(host.c_str(), port, model)),
        reason_(zelquery(0, nullptr)) {}
  ~Session() {
    if (hzel_ != 0) zelclose(hzel_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  HZEL get() const { return hzel_; }
  int32_t reason() const { return reason_; }

  // Lines up to and including the first that `last` accepts; ends early with "<ended>" or
  // "<timed out>".
  std::vector<std::string> until(const std::function<bool(const std::string&)>& last) {
    std::vector<std::string> lines;
    const auto deadline = Clock::now() + kPatience;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if ((left.count() <= 0 || zelpeek(hzel_, static_cast<int32_t>(left.count())) == 0) &&
          Clock::now() >= deadline) {
        lines.push_back("<timed out>");
        return lines;
      }
      char buffer[300];
      const int32_t n = zelgets(hzel_, buffer, sizeof buffer);
      if (n == 0) {
        lines.push_back("<ended>");
        return lines;
      }
      lines.emplace_back(buffer, n > 0 ? n : 0);
      if (last(lines.back())) return lines;
    }
  }
  std::vector<std::string> until(const std::string& last) {
    return until([&](const std::string& line) { return line == last; });
  }
  bool sees(const std::string& part) {
    const auto lines =
        until([&](const std::string& line) { return line.find(part) != std::string::npos; });
    return lines.back().find(part) != std::string::npos;
  }

  void send(const std::string& text) {
    EXPECT_EQ(zelputs(hzel_, text.data(), static_cast<int32_t>(text.size())),
              static_cast<int32_t>(text.size()));
  }

 private:
  HZEL hzel_;
  int32_t reason_;
};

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
