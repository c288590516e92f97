// Line-mode sessions through the C interface with a real busybox telnetd (started by hosts.py,
// which passes its port in ZEL_TELNETD_PORT): log in, run commands, see every line with its echo
// mark, the quiet marker after each prompt, and the end of the session after exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "zel.h"

namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

const std::string kQuiet = "\x04";
const std::string kEcho = "\x06";
const std::string kPrompt = "zel$ ";
// Every wait for the host is bounded; a real host answers within milliseconds.
constexpr auto kPatience = std::chrono::seconds(20);

// The host text hosts.py passes: 127.0.0.1, or tls:localhost when the server is behind TLS.
const char* hostText() {
  const char* text = std::getenv("ZEL_HOST");
  return text != nullptr ? text : "127.0.0.1";
}

int telnetdPort() {
  const char* text = std::getenv("ZEL_TELNETD_PORT");
  return text == nullptr ? 0 : std::atoi(text);
}

class Session {
 public:
  explicit Session(int port) : hzel_(zelopen(hostText(), port)) {}
  ~Session() {
    if (hzel_ != 0) zelclose(hzel_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  HZEL get() const { return hzel_; }

  // The next line, or kEnded once the session has ended, or kTimedOut at the deadline.
  std::string next(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // zelpeek waits the whole time for a live, silent session, and returns at once once the
    // session has ended; only then may zelgets be called without the risk of blocking.
    if (left.count() <= 0 ||
        (zelpeek(hzel_, static_cast<int32_t>(left.count())) == 0 && Clock::now() >= deadline)) {
      return kTimedOut;
    }
    char buffer[300];
    int32_t n = zelgets(hzel_, buffer, sizeof buffer);
    if (n == 0) return kEnded;
    if (n < 0) return "<line of " + std::to_string(-n) + " bytes>";
    return std::string(buffer, static_cast<size_t>(n));
  }

  // Lines up to and including the quiet marker that follows `last`, or up to the end of the
  // session, or what came before the time ran out.
  Lines until(const std::string& last) {
    Lines lines;
    auto deadline = Clock::now() + kPatience;
    for (;;) {
      std::string line = next(deadline);
      lines.push_back(line);
      if (line == kEnded || line == kTimedOut) return lines;
      if (line == kQuiet && lines.size() >= 2 && lines[lines.size() - 2] == last) return lines;
    }
  }

  void send(const std::string& text) {
    ASSERT_EQ(zelputs(hzel_, text.data(), static_cast<int32_t>(text.size())),
              static_cast<int32_t>(text.size()));
  }

  static inline const std::string kEnded = "<session ended>";
  static inline const std::string kTimedOut = "<no line within the time limit>";

 private:
  HZEL hzel_;
};

// A busy machine may delay the host by a second anywhere, which earns an extra quiet marker;
// only the marker right after the prompt is part of what the host must produce.
Lines withoutInnerQuiet(Lines lines) {
  Lines kept;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != kQuiet || i + 1 == lines.size()) kept.push_back(lines[i]);
  }
  return kept;
}

std::string printable(const std::string& line) {
  std::string out;
  for (unsigned char c : line) {
    if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string printable(const Lines& lines) {
  std::string out;
  for (const auto& line : lines) out += "  [" + printable(line) + "]\n";
  return out;
}

#define EXPECT_LINES(actual, expected) \
  EXPECT_EQ(withoutInnerQuiet(actual), expected) << "got:\n" << printable(actual)

// Logs in as the suite's login program expects. The host echoes what is typed (it offered
// WILL ECHO), except the password, for which the login program turns echoing off; the empty
// line it writes after the password then takes the mark the password line earned.
void logIn(Session& session) {
  EXPECT_LINES(session.until("login: "),
               (Lines{"zel test host", "busybox telnetd", "login: ", kQuiet}));
  session.send("zel");
  EXPECT_LINES(session.until("Password: "), (Lines{kEcho + "zel", "Password: ", kQuiet}));
  session.send("secret");
  EXPECT_LINES(session.until(kPrompt), (Lines{kEcho, kPrompt, kQuiet}));
}

Lines numbers(int from, int to) {
  Lines lines;
  for (int i = from; i <= to; ++i) lines.push_back(std::to_string(i));
  return lines;
}

class BusyboxTelnetd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(port_, 0) << "run through hosts.py, which sets ZEL_TELNETD_PORT";
  }
  int port_ = telnetdPort();
};

TEST_F(BusyboxTelnetd, ConversationDeliversEveryLineWithEchoMarksAndQuietMarkers) {
  Session session(port_);
  ASSERT_NE(session.get(), 0u);

  ZELQUERY query{};
  zelquery(session.get(), &query);
  EXPECT_EQ(query.address, 0x7F000001u);
  EXPECT_EQ(query.port, static_cast<uint32_t>(port_));

  logIn(session);

  session.send("echo hello world");
  EXPECT_LINES(session.until(kPrompt),
               (Lines{kEcho + "echo hello world", "hello world", kPrompt, kQuiet}));

  session.send("seq 1 300");
  Lines expected{kEcho + "seq 1 300"};
  for (auto& line : numbers(1, 300)) expected.push_back(line);
  expected.push_back(kPrompt);
  expected.push_back(kQuiet);
  EXPECT_LINES(session.until(kPrompt), expected);

  session.send("exit");
  EXPECT_LINES(session.until(Session::kEnded), (Lines{kEcho + "exit", Session::kEnded}));
  char buffer[16];
  EXPECT_EQ(zelgets(session.get(), buffer, sizeof buffer), 0) << "an ended session stays ended";
}

// Far more output than a session's 64 KB pool holds, while the caller does not read: the host
// is held back through TCP and no line is lost once the caller reads again.
TEST_F(BusyboxTelnetd, OutputBeyondThePoolIsThrottledNotLost) {
  Session session(port_);
  ASSERT_NE(session.get(), 0u);
  logIn(session);

  constexpr int kCount = 30000;  // about 170 KB of text
  session.send("seq 1 " + std::to_string(kCount));
  std::this_thread::sleep_for(std::chrono::seconds(1));

  Lines expected{kEcho + "seq 1 " + std::to_string(kCount)};
  for (auto& line : numbers(1, kCount)) expected.push_back(line);
  expected.push_back(kPrompt);
  expected.push_back(kQuiet);
  Lines got = withoutInnerQuiet(session.until(kPrompt));
  ASSERT_EQ(got.size(), expected.size())
      << "last lines:\n"
      << printable(Lines(got.end() - std::min<size_t>(got.size(), 5), got.end()));
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "line " << i;

  session.send("exit");
  EXPECT_LINES(session.until(Session::kEnded), (Lines{kEcho + "exit", Session::kEnded}));
}

}  // namespace
