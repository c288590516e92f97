// Sessions over TLS through the C interface, against the demo host behind stunnel (peers.py
// starts them and passes their ports): both modes, verified by address and by name, every kind
// of refusal with its reason and within the handshake's bound, a reader and a sender at once,
// and closes that wake readers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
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

// A failed open must return within this; the handshake's own bound is 8 s.
constexpr auto kRefusalBound = 10s;

bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

TEST(Tls, LineSessionVerifiedByAddressAndByName) {
  for (const char* host : {"tls:127.0.0.1", "tls:localhost", "TLS:localhost"}) {
    SCOPED_TRACE(host);
    Session session(host, portOf("ZEL_TLS_GOOD_PORT"));
    ASSERT_NE(session.get(), 0u) << "reason " << session.reason();
    EXPECT_TRUE(contains(session.until("zeldemo> "), "Welcome to the zel demo host."));
    EXPECT_EQ(session.until(kQuiet).back(), kQuiet);
    session.send("echo over tls");
    EXPECT_EQ(session.until("over tls").back(), "over tls");
    session.send("bye");
    EXPECT_EQ(session.until("<never>").back(), "<ended>");
  }
}

TEST(Tls, TN3270SessionShowsTheLogonScreen) {
  Session session("tls:127.0.0.1", portOf("ZEL_TLS_GOOD3270_PORT"), 2);
  ASSERT_NE(session.get(), 0u) << "reason " << session.reason();
  auto lines = session.until([](const std::string& line) {
    return line.find("and press ENTER; PF3 ends") != std::string::npos;
  });
  EXPECT_NE(lines.back(), "<timed out>");
  EXPECT_NE(lines.back(), "<ended>");
}

TEST(Tls, NoVerifyTakesAnyCertificate) {
  for (const char* service : {"ZEL_TLS_SELFSIGNED_PORT", "ZEL_TLS_OTHERNAME_PORT"}) {
    SCOPED_TRACE(service);
    Session session("tls-noverify:127.0.0.1", portOf(service));
    ASSERT_NE(session.get(), 0u) << "reason " << session.reason();
    EXPECT_TRUE(contains(session.until("zeldemo> "), "Welcome to the zel demo host."));
  }
}

// Each refusal in a thread of its own, all at once: a thread's last error is its own, and the
// slowest (the silent server) bounds the whole.
TEST(Tls, EveryRefusalReturnsZeroInTimeWithItsReason) {
  struct Case {
    std::string host;
    int port;
    int model;
    int32_t reason;
  };
  const std::vector<Case> cases = {
      {"tls:127.0.0.1", portOf("ZEL_TLS_UNKNOWNCA_PORT"), 0, ZEL_ECERT},
      {"tls:localhost", portOf("ZEL_TLS_OTHERNAME_PORT"), 0, ZEL_ECERT},  // wrong name
      {"tls:127.0.0.1", portOf("ZEL_TLS_OTHERNAME_PORT"), 2, ZEL_ECERT},  // wrong address
      {"tls:127.0.0.1", portOf("ZEL_TLS_EXPIRED_PORT"), 0, ZEL_ECERT},
      {"tls:localhost", portOf("ZEL_TLS_SELFSIGNED_PORT"), 3, ZEL_ECERT},
      {"tls:127.0.0.1", portOf("ZEL_PLAIN_PORT"), 0, ZEL_ETLS},  // a plain telnet host
      {"tls:127.0.0.1", portOf("ZEL_SILENT_PORT"), 0, ZEL_ETLS},
      {"tls:127.0.0.1", portOf("ZEL_SILENT_PORT"), 4, ZEL_ETLS},
      {"tls:127.0.0.1", portOf("ZEL_CLOSED_PORT"), 0, ECONNREFUSED},
      {"127.0.0.1", portOf("ZEL_CLOSED_PORT"), 5, ECONNREFUSED},
      // Empty labels: refused by the resolver library itself, no query leaves the machine.
      {"tls:no-such-host..invalid", 992, 0, ZEL_ELOOKUP},
      {"no-such-host..invalid", 23, 2, ZEL_ELOOKUP},
      {"tls:", 992, 0, EINVAL},
      {"tls-noverify:", 0, 2, EINVAL},
      {"127.0.0.1", 70000, 0, EINVAL},
  };
  struct Outcome {
    HZEL hzel = 1;
    int32_t reason = 0;
    Clock::duration took{};
  };
  std::vector<Outcome> outcomes(cases.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&, i] {
      const auto& c = cases[i];
      const auto start = Clock::now();
      Session session(c.host, c.port, c.model);
      outcomes[i] = {session.get(), session.reason(), Clock::now() - start};
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].host + " port " + std::to_string(cases[i].port) + " model " +
                 std::to_string(cases[i].model));
    EXPECT_EQ(outcomes[i].hzel, 0u);
    EXPECT_EQ(outcomes[i].reason, cases[i].reason);
    EXPECT_LT(outcomes[i].took, kRefusalBound);
  }
}

// The receiver reads while this thread sends: a send must never wait behind the receiver's wait
// for data, nor the other way round, and the SSL object must not be used by both at once.
TEST(Tls, OneThreadReadsWhileAnotherSendsThousandsOfLines) {
  constexpr int kLines = 3000;
  Session session("tls:127.0.0.1", portOf("ZEL_TLS_GOOD_PORT"));
  ASSERT_NE(session.get(), 0u) << "reason " << session.reason();
  session.until(kQuiet);
  session.send("echo start");
  ASSERT_EQ(session.until("start").back(), "start");
  std::thread sender([&] {
    for (int i = 0; i < kLines; ++i) session.send("echo n" + std::to_string(i));
  });
  int expected = 0;
  auto lines = session.until([&](const std::string& line) {
    // The host echoes what it is sent; its answers carry the echo mark while sends are ahead.
    const std::string answer = line.starts_with(kEcho) ? line.substr(1) : line;
    if (answer.size() > 1 && answer[0] == 'n') {
      EXPECT_EQ(answer, "n" + std::to_string(expected));
      ++expected;
    }
    return expected == kLines;
  });
  sender.join();
  EXPECT_EQ(expected, kLines) << "last line: " << lines.back();
}

// A reader that starts late finds the 64 KiB queue full and the host held back; every line of a
// listing far larger than the queue still arrives, whole and in order, through the records read
// ahead while the receiver waited for room.
TEST(Tls, LateReaderGetsEveryLineOfAListingLargerThanTheQueue) {
  constexpr int kLines = 50000;
  Session session("tls:127.0.0.1", portOf("ZEL_TLS_GOOD_PORT"));
  ASSERT_NE(session.get(), 0u) << "reason " << session.reason();
  session.until(kQuiet);
  session.send("list " + std::to_string(kLines));
  std::this_thread::sleep_for(1s);
  const std::string tail =
      " of " + std::to_string(kLines) + ": the quick brown fox jumps over the lazy dog";
  int expected = 1;
  auto lines = session.until([&](const std::string& line) {
    const std::string text = line.starts_with(kEcho) ? line.substr(1) : line;
    if (text.starts_with("line ")) {
      EXPECT_EQ(text, "line " + std::to_string(expected) + tail);
      ++expected;
    }
    return expected > kLines;
  });
  EXPECT_EQ(expected, kLines + 1) << "last line: " << lines.back();
}

// A close from another thread wakes a reader blocked on a silent TLS session, and the host sees
// the session end.
TEST(Tls, CloseWakesABlockedReader) {
  Session session("tls:127.0.0.1", portOf("ZEL_TLS_GOOD_PORT"));
  ASSERT_NE(session.get(), 0u) << "reason " << session.reason();
  session.until(kQuiet);
  const HZEL hzel = session.get();
  std::thread closer([hzel] {
    std::this_thread::sleep_for(200ms);
    zelclose(hzel);
  });
  char buffer[64];
  const auto start = Clock::now();
  EXPECT_EQ(zelgets(hzel, buffer, sizeof buffer), 0);
  EXPECT_LT(Clock::now() - start, kPatience);
  closer.join();
}

// Sets the client certificate's variables for the opens of its lifetime, as a program's user
// would; unset when null. Both are put back as they were at the end.
class ClientFiles {
 public:
  ClientFiles(const char* certificate, const char* key) {
    set("ZEL_TLS_CERT", certificate);
    set("ZEL_TLS_KEY", key);
  }
  ~ClientFiles() {
    unsetenv("ZEL_TLS_CERT");
    unsetenv("ZEL_TLS_KEY");
  }
  ClientFiles(const ClientFiles&) = delete;
  ClientFiles& operator=(const ClientFiles&) = delete;

 private:
  static void set(const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
};

// The path in a test variable of peers.py.
const char* fileOf(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr) ADD_FAILURE() << variable << " is not set; run the test through peers.py";
  return path == nullptr ? "/nonexistent" : path;
}

// Servers that require a client certificate signed by the test CA, under TLS 1.3 (where the
// server judges the certificate after the client's handshake has ended) and TLS 1.2; and a
// server that asks for none, which the certificate does not disturb.
TEST(Tls, ClientCertificateGoesToAServerThatAsks) {
  struct Case {
    const char* name;
    const char* certificate;
    const char* key;
    const char* port;
  } cases[] = {
      {"separate key", "ZEL_TEST_CLIENT_CERT", "ZEL_TEST_CLIENT_KEY", "ZEL_TLS_CLIENTCERT_PORT"},
      {"key in the certificate's file", "ZEL_TEST_CLIENT_BOTH", nullptr, "ZEL_TLS_CLIENTCERT_PORT"},
      {"TLS 1.2", "ZEL_TEST_CLIENT_CERT", "ZEL_TEST_CLIENT_KEY", "ZEL_TLS_CLIENTCERT12_PORT"},
      {"not asked for", "ZEL_TEST_CLIENT_BOTH", nullptr, "ZEL_TLS_GOOD_PORT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientFiles files(fileOf(c.certificate), c.key ? fileOf(c.key) : nullptr);
    for (int model : {0, 2}) {
      const int port = portOf(model == 0 ? c.port : "ZEL_TLS_GOOD3270_PORT");
      Session session("tls:127.0.0.1", port, model);
      ASSERT_NE(session.get(), 0u) << "reason " << session.reason();
      if (model == 0) {
        EXPECT_TRUE(contains(session.until("zeldemo> "), "Welcome to the zel demo host."));
        session.send("echo with a client certificate");
        EXPECT_EQ(session.until("with a client certificate").back(), "with a client certificate");
      }
    }
  }
}

TEST(Tls, ClientCertificateRefusalsGiveTheirReasons) {
  char folder[] = "/tmp/zel-client-cert-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string empty = std::string(folder) + "/empty.pem";
  std::fclose(std::fopen(empty.c_str(), "w"));
  struct Case {
    const char* name;
    std::string certificate;  // empty: unset
    std::string key;
    const char* port;
    int32_t reason;
  } cases[] = {
      {"none given", "", "", "ZEL_TLS_CLIENTCERT_PORT", ZEL_ECLIENTREFUSED},
      {"none given, TLS 1.2", "", "", "ZEL_TLS_CLIENTCERT12_PORT", ZEL_ECLIENTREFUSED},
      {"unknown CA", fileOf("ZEL_TEST_OTHER_BOTH"), "", "ZEL_TLS_CLIENTCERT_PORT",
       ZEL_ECLIENTREFUSED},
      {"unknown CA, TLS 1.2", fileOf("ZEL_TEST_OTHER_BOTH"), "", "ZEL_TLS_CLIENTCERT12_PORT",
       ZEL_ECLIENTREFUSED},
      // What cannot be used fails the open before a word is sent, whether the server asks or not.
      {"no such file", "/nonexistent/client.pem", "", "ZEL_TLS_GOOD_PORT", ZEL_ECLIENTCERT},
      {"empty file", empty, "", "ZEL_TLS_CLIENTCERT_PORT", ZEL_ECLIENTCERT},
      {"a folder", folder, "", "ZEL_TLS_CLIENTCERT_PORT", ZEL_ECLIENTCERT},
      {"no key in the certificate's file", fileOf("ZEL_TEST_CLIENT_CERT"), "",
       "ZEL_TLS_CLIENTCERT_PORT", ZEL_ECLIENTCERT},
      {"key file unreadable", fileOf("ZEL_TEST_CLIENT_CERT"), "/nonexistent/client.key",
       "ZEL_TLS_CLIENTCERT_PORT", ZEL_ECLIENTCERT},
      {"key of another certificate", fileOf("ZEL_TEST_CLIENT_CERT"), fileOf("ZEL_TEST_OTHER_KEY"),
       "ZEL_TLS_GOOD_PORT", ZEL_ECLIENTCERT},
      {"encrypted key", fileOf("ZEL_TEST_CLIENT_CERT"), fileOf("ZEL_TEST_CLIENT_ENCRYPTED_KEY"),
       "ZEL_TLS_CLIENTCERT_PORT", ZEL_ECLIENTCERT},
      {"key without certificate", "", fileOf("ZEL_TEST_CLIENT_KEY"), "ZEL_TLS_GOOD_PORT",
       ZEL_ECLIENTCERT},
      {"the certificate's file as the key", fileOf("ZEL_TEST_CLIENT_CERT"),
       fileOf("ZEL_TEST_CLIENT_CERT"), "ZEL_TLS_GOOD_PORT", ZEL_ECLIENTCERT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientFiles files(c.certificate.empty() ? nullptr : c.certificate.c_str(),
                      c.key.empty() ? nullptr : c.key.c_str());
    for (const char* host : {"tls:127.0.0.1", "tls-noverify:localhost"}) {
      const auto start = Clock::now();
      Session session(host, portOf(c.port));
      EXPECT_EQ(session.get(), 0u) << host;
      EXPECT_EQ(session.reason(), c.reason) << host;
      EXPECT_LT(Clock::now() - start, kRefusalBound);
    }
  }
  // A plain session has no use for the files and ignores them.
  ClientFiles files("/nonexistent/client.pem", nullptr);
  Session plain("127.0.0.1", portOf("ZEL_PLAIN_PORT"));
  EXPECT_NE(plain.get(), 0u) << "reason " << plain.reason();
  std::remove(empty.c_str());
  rmdir(folder);
}

// A server that speaks only TLS 1.0 and 1.1 with weak ciphers is refused by default, and
// reached with tlslegacy=on in ZEL_SET, which the trace notes; the setting leaves today's
// servers as they were.
TEST(Tls, OldServerNeedsTheLegacySetting) {
  {
    Session session("tls:127.0.0.1", portOf("ZEL_TLS_LEGACY_PORT"));
    EXPECT_EQ(session.get(), 0u);
    EXPECT_EQ(session.reason(), ZEL_ETLS);
  }
  char folder[] = "/tmp/zel-legacy-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string trace = std::string(folder) + "/trace";
  setenv("ZEL_TRACE", trace.c_str(), 1);
  setenv("ZEL_SET", "tlslegacy=on", 1);
  for (const char* port : {"ZEL_TLS_LEGACY_PORT", "ZEL_TLS_GOOD_PORT"}) {
    SCOPED_TRACE(port);
    for (int model : {0, 3}) {
      Session session("tls:127.0.0.1", portOf(port), model);
      ASSERT_NE(session.get(), 0u) << "reason " << session.reason();
      char value[8];
      EXPECT_EQ(zelget(session.get(), "tlslegacy", value, sizeof value), 2);
      EXPECT_STREQ(value, "on");
      if (model == 0) {
        EXPECT_TRUE(contains(session.until("zeldemo> "), "Welcome to the zel demo host."));
      }
    }
  }
  unsetenv("ZEL_SET");
  unsetenv("ZEL_TRACE");
  std::ifstream in(trace);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("tlslegacy=on: TLS 1.0 and 1.1 and weak ciphers allowed"),
            std::string::npos)
      << text.str().substr(0, 2000);
  std::remove(trace.c_str());
  rmdir(folder);
}

}  // namespace
