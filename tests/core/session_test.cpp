// Line-mode sessions through the C interface against a scripted host on loopback: what goes on
// the wire, what the caller reads, and how sessions end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "scripted_host.h"
#include "zel.h"

namespace {

using zel::test::ScriptedHost;
using Clock = std::chrono::steady_clock;

const std::string IAC = "\xFF", WILL = "\xFB", WONT = "\xFC", DO = "\xFD", DONT = "\xFE";

// A session on a scripted host, closed at the end of the test.
struct Connected {
  ScriptedHost host;
  HZEL hzel = zelopen("127.0.0.1", host.port());
  Connected() {
    EXPECT_NE(hzel, 0u);
    EXPECT_TRUE(host.accept());
  }
  ~Connected() { zelclose(hzel); }

  std::string next(int size = 300) {
    std::string buffer(static_cast<size_t>(size), '\0');
    const int32_t n = zelgets(hzel, buffer.data(), size);
    return n > 0 ? buffer.substr(0, static_cast<size_t>(n)) : "<" + std::to_string(n) + ">";
  }
};

TEST(Session, OpenFailuresReturnZero) {
  int closedPort;
  {
    ScriptedHost gone;
    closedPort = gone.port();
  }
  // Each failure leaves its reason in the thread's last error, which zelquery(0) reports.
  struct Case {
    const char* host;
    int32_t port;
    int32_t reason;
  } cases[] = {
      {"127.0.0.1", -1, EINVAL},
      {"127.0.0.1", 65536, EINVAL},
      // An empty label: the resolver library refuses the name without asking a DNS server, so
      // the test sends nothing off the machine.
      {"no-such-host..invalid", 4000, ZEL_ELOOKUP},
      {"0.0.0.0", 23, ZEL_ELOOKUP},
      {"255.255.255.255", 23, ZEL_ELOOKUP},
      // Refused by the resolver itself (an empty label), so no lookup leaves the machine.
      {"no-such-host..invalid", 4000, ZEL_ELOOKUP},
      {"::", 23, ZEL_ELOOKUP},
      {"[::]", 23, ZEL_ELOOKUP},
      {"", 23, EINVAL},
      {"[]", 23, EINVAL},
      {"[::1", 23, EINVAL},
      {"127.0.0.1", closedPort, ECONNREFUSED},
      {nullptr, closedPort, EINVAL},
  };
  // A fresh thread for each open: its last error starts at 0, so an open that sets none fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host ? c.host : "(null)") + ":" + std::to_string(c.port));
    for (int32_t model : {0, 2}) {
      std::thread([&] {
        EXPECT_EQ(model == 0 ? zelopen(c.host, c.port) : zel3270(c.host, c.port, model), 0u);
        EXPECT_EQ(zelquery(0, nullptr), c.reason);
      }).join();
    }
  }
  EXPECT_EQ(zel3270("127.0.0.1", closedPort, 1), 66u);
  EXPECT_EQ(zel3270("127.0.0.1", closedPort, 6), 66u);
}

TEST(Session, RefusedConnectionReturnsZero) {
  int port;
  {
    ScriptedHost host;
    port = host.port();
  }
  EXPECT_EQ(zelopen("127.0.0.1", port), 0u);
}

TEST(Session, QueryReportsPeerAndSocket) {
  Connected c;
  ZELQUERY query{};
  // The last socket error is the calling thread's own: a fresh thread has none.
  std::thread([&] {
    EXPECT_EQ(zelquery(c.hzel, &query), 0);
    EXPECT_EQ(zelquery(c.hzel, nullptr), 0);
  }).join();
  EXPECT_EQ(query.address, 0x7F000001u);
  EXPECT_EQ(query.port, static_cast<uint32_t>(c.host.port()));
  EXPECT_GT(query.socket, 2u);
}

TEST(Session, LastSocketErrorIsPerThread) {
  int port;
  {
    ScriptedHost gone;
    port = gone.port();
  }
  Connected c;
  int32_t failed = 0, fresh = -1;
  std::thread([&] {
    EXPECT_EQ(zelopen("127.0.0.1", port), 0u);
    failed = zelquery(c.hzel, nullptr);
  }).join();
  std::thread([&] { fresh = zelquery(c.hzel, nullptr); }).join();
  EXPECT_EQ(failed, ECONNREFUSED);
  EXPECT_EQ(fresh, 0);
}

TEST(Session, LinesGoOutWithCrLf) {
  Connected c;
  EXPECT_EQ(zelputs(c.hzel, "hello", 5), 5);
  EXPECT_EQ(c.host.receive(7), "hello\r\n");
  EXPECT_EQ(zelputs(c.hzel, "", 0), 0);
  EXPECT_EQ(c.host.receive(2), "\r\n");
  // Bytes go out untranslated, embedded line ends kept; a data byte 0xFF goes out doubled (IAC
  // IAC), and the result counts the caller's bytes.
  EXPECT_EQ(zelputs(c.hzel, "a\xFF\nb", 4), 4);
  EXPECT_EQ(c.host.receive(7), "a\xFF\xFF\nb\r\n");
  EXPECT_EQ(zelputs(c.hzel, "x", -1), 0);
  EXPECT_EQ(zelputs(c.hzel, nullptr, 3), 0);
  EXPECT_EQ(c.host.receiveFor(100), "");
}

TEST(Session, NamedCommandsGoOutAsIacCode) {
  Connected c;
  struct Case {
    const char* name;
    int32_t result;
    std::string wire;
  } cases[] = {{"ayt", 2, IAC + "\xF6"},
               {"Ga", 2, IAC + "\xF9"},
               {"break", 2, IAC + "\xF3"},
               {"EOF", 2, IAC + "\xEC"},
               {"BRK", 0, ""},
               {"GAX", 0, ""},
               {"G", 0, ""},
               {"?", 0, ""},
               {"", 0, ""}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(zelcommand(c.hzel, k.name), k.result);
    EXPECT_EQ(c.host.receive(k.wire.size(), k.wire.empty() ? 50 : 3000), k.wire);
  }
  EXPECT_EQ(zelcommand(c.hzel, nullptr), 0);
}

TEST(Session, OptionRequestsAreAnsweredOnlyWhenTheyChangeSomething) {
  Connected c;
  // DONT 1 asks for the state in force and gets no answer; the second WILL 1 neither.
  c.host.send(IAC + DO + "\x18" + IAC + DONT + "\x01" + IAC + WILL + "\x03" + IAC + WILL + "\x01" +
              IAC + WILL + "\x01" + "ready\r\n");
  EXPECT_EQ(c.next(), "ready");
  EXPECT_EQ(c.host.receiveFor(300), IAC + WONT + "\x18" + IAC + DONT + "\x03" + IAC + DO + "\x01");
}

TEST(Session, UrgentDataMarkIsReadInLine) {
  // The telnet Synch: IAC DM with the DM sent as TCP urgent data. Taken out of the stream, the DM
  // would leave a lone IAC that swallows the next byte.
  Connected c;
  ASSERT_EQ(::send(c.host.fd(), "\xFF\xF2", 2, MSG_OOB), 2);
  c.host.send("hello\r\n");
  EXPECT_EQ(c.next(), "hello");
}

TEST(Session, ForkedChildLeavesTheParentsSessionAlone) {
  Connected c;
  c.host.send("before\r\n");
  EXPECT_EQ(c.next(), "before");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // In the child the session is the parent's: every call gets nothing, and zelclose only lets
    // go of the child's descriptor. Any other exit status tells the parent which check failed.
    char buffer[16];
    int status = 0;
    if (zelputs(c.hzel, "child", 5) != 0) status |= 1;
    if (zelcommand(c.hzel, "ayt") != 0) status |= 2;
    if (zelgets(c.hzel, buffer, sizeof buffer) != 0) status |= 4;
    if (zelpeek(c.hzel, 0) != 0) status |= 8;
    if (zelclose(c.hzel) != 0) status |= 16;
    _exit(status);
  }
  int status = -1;
  for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!WIFEXITED(status)) {
    kill(child, SIGKILL);  // hung in zelclose: reap it and fail
    waitpid(child, &status, 0);
    FAIL() << "the child did not finish its calls";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's connection and receiver are untouched.
  EXPECT_EQ(c.host.receiveFor(200), "");
  c.host.send("after\r\n");
  EXPECT_EQ(c.next(), "after");
  EXPECT_EQ(zelputs(c.hzel, "parent", 6), 6);
  EXPECT_EQ(c.host.receive(8), "parent\r\n");
}

TEST(Session, QuietMarkerAfterPromptOncePerSilence) {
  Connected c;
  c.host.send("login: ");
  const auto sent = Clock::now();
  EXPECT_EQ(c.next(), "login: ");
  EXPECT_EQ(c.next(), "\x04");
  EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(900));
  EXPECT_EQ(zelpeek(c.hzel, 1300), 0);  // no second marker for the same silence
  c.host.send("more\r\n");
  EXPECT_EQ(c.next(), "more");
  EXPECT_EQ(c.next(), "\x04");
}

// A turn with the prompt setting: the prompt and the marker come as soon as the host shows it,
// not after the silence; the silence adds no second marker.
TEST(Session, PromptSettingEndsTheTurnAtThePrompt) {
  Connected c;
  ASSERT_EQ(zelset(c.hzel, "prompt", "[$#] $"), 1);
  c.host.send("welcome\r\n$ ");
  EXPECT_EQ(c.next(), "welcome");
  EXPECT_EQ(c.next(), "$ ");
  const auto answered = Clock::now();
  EXPECT_EQ(zelputs(c.hzel, "ls", 2), 2);
  EXPECT_EQ(c.host.receive(4), "ls\r\n");
  c.host.send("file\r\n$ ");
  // The marker of the first prompt came before the line went out; this one answers it.
  EXPECT_EQ(c.next(), "\x04");
  EXPECT_EQ(c.next(), "file");
  EXPECT_EQ(c.next(), "$ ");
  EXPECT_EQ(c.next(), "\x04");
  EXPECT_LT(Clock::now() - answered, std::chrono::milliseconds(500));
  EXPECT_EQ(zelpeek(c.hzel, 1500), 0) << "a second marker for the same silence";
}

// zelanswer takes a turn's lines in one call: up to the marker, then nothing until the next turn's
// marker, then at the end the last lines without one, then 0.
TEST(Session, AnswerTakesATurnsLinesInOneCall) {
  Connected c;
  ASSERT_EQ(zelset(c.hzel, "prompt", "[$#] $"), 1);
  const auto answer = [&](int32_t timeout, int32_t size = 64) {
    std::string buffer(static_cast<size_t>(size), 'x');
    const int32_t n = zelanswer(c.hzel, buffer.data(), size, timeout);
    return n > 0 ? buffer.substr(0, static_cast<size_t>(n)) : "<" + std::to_string(n) + ">";
  };
  c.host.send("welcome\r\n$ ");
  EXPECT_EQ(answer(5000), "welcome\n$ \n\x04\n");
  EXPECT_EQ(answer(0), "<-1>");
  EXPECT_EQ(zelputs(c.hzel, "ls", 2), 2);
  EXPECT_EQ(c.host.receive(4), "ls\r\n");
  c.host.send("file\r\n$ ");
  EXPECT_EQ(answer(5000, 10), "<-11>");  // 10 bytes and the zero: the lines stay
  EXPECT_EQ(answer(5000), "file\n$ \n\x04\n");
  c.host.send("bye\r\nlast");
  c.host.close();
  EXPECT_EQ(answer(5000), "bye\nlast\n");
  EXPECT_EQ(answer(-1), "<0>");
  EXPECT_EQ(zelanswer(c.hzel, nullptr, 64, 0), 0);
}

TEST(Session, QuietSettingShortensTheSilence) {
  Connected c;
  ASSERT_EQ(zelset(c.hzel, "quiet", "50"), 1);
  c.host.send("x\r\n");
  const auto sent = Clock::now();
  EXPECT_EQ(c.next(), "x");
  EXPECT_EQ(c.next(), "\x04");
  EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(700));
}

// zelset and zelget through the C interface: results, the size rules of a copied value, names
// of the other mode and handles that name no session.
TEST(Session, SettingsThroughTheCInterface) {
  Connected c;
  char value[8] = "junk";
  EXPECT_EQ(zelget(c.hzel, "quiet", value, sizeof value), 4);
  EXPECT_STREQ(value, "1000");
  EXPECT_EQ(zelget(c.hzel, "quiet", value, 4), -5);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(zelget(c.hzel, "quiet", nullptr, 100), -5);
  EXPECT_EQ(zelset(c.hzel, "quiet", "0"), 0);
  EXPECT_EQ(zelset(c.hzel, "ready", "unlock"), 0) << "a 3270 setting";
  EXPECT_EQ(zelset(c.hzel, "nosuch", "1"), 0);
  EXPECT_EQ(zelset(c.hzel, nullptr, "1"), 0);
  EXPECT_EQ(zelset(c.hzel, "quiet", nullptr), 0);
  EXPECT_EQ(zelget(c.hzel, "keyboard", value, sizeof value), 0);
  EXPECT_EQ(zelget(c.hzel, "prompt", value, sizeof value), 0);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(zelget(c.hzel, "prompt", value, 0), -1);
  EXPECT_EQ(zelset(c.hzel, "prompt", "> $"), 1);
  EXPECT_EQ(zelget(c.hzel, "prompt", value, sizeof value), 3);
  EXPECT_STREQ(value, "> $");
  EXPECT_EQ(zelset(c.hzel + 1, "quiet", "10"), 0);
  EXPECT_EQ(zelget(c.hzel + 1, "quiet", value, sizeof value), 0);
  EXPECT_EQ(zelset(0, "quiet", "10"), 0);
  EXPECT_EQ(zelget(c.hzel, "tlslegacy", value, sizeof value), 3);
  EXPECT_STREQ(value, "off");
  EXPECT_EQ(zelset(c.hzel, "tlslegacy", "on"), 0) << "read when the session opens";
  EXPECT_EQ(zelset(c.hzel, "peer", "127.0.0.1 1"), 0);
}

// The peer setting: the address the session connected to, of either family, and its port.
TEST(Session, PeerGivesAddressAndPortOfEitherFamily) {
  struct Case {
    const char* host;
    int family;
    const char* address;
  } cases[] = {{"127.0.0.1", AF_INET, "127.0.0.1"},
               {"localhost", AF_INET, "127.0.0.1"},
               {"::1", AF_INET6, "::1"},
               {"[0::1]", AF_INET6, "::1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    for (int32_t model : {0, 2}) {
      ScriptedHost host(c.family);
      const HZEL hzel = model == 0 ? zelopen(c.host, host.port()) : zel3270(c.host, host.port(), 2);
      ASSERT_NE(hzel, 0u) << "reason " << zelquery(0, nullptr);
      const std::string wanted = std::string(c.address) + " " + std::to_string(host.port());
      char value[64];
      EXPECT_EQ(zelget(hzel, "peer", value, sizeof value), static_cast<int32_t>(wanted.size()));
      EXPECT_EQ(value, wanted);
      zelclose(hzel);
    }
  }
}

// ZEL_SET applies to every session opened while it is set; pairs of the other mode or that do
// not apply leave the rest in force.
TEST(Session, SetVariableAppliesToEachOpen) {
  ASSERT_EQ(setenv("ZEL_SET", "ready=unlock;quiet=75;bogus;prompt=ok>$", 1), 0);
  Connected c;
  unsetenv("ZEL_SET");
  char value[16];
  EXPECT_EQ(zelget(c.hzel, "quiet", value, sizeof value), 2);
  EXPECT_STREQ(value, "75");
  EXPECT_EQ(zelget(c.hzel, "prompt", value, sizeof value), 4);
  EXPECT_STREQ(value, "ok>$");
  Connected later;
  EXPECT_EQ(zelget(later.hzel, "quiet", value, sizeof value), 4);
  EXPECT_STREQ(value, "1000");
}

TEST(Session, QuietMarkerWhenHostSaysNothing) {
  Connected c;
  EXPECT_EQ(zelpeek(c.hzel, 0), 0);
  EXPECT_EQ(zelpeek(c.hzel, 3000), 1);
  EXPECT_EQ(c.next(), "\x04");
}

TEST(Session, EchoMarksFollowLinesSentWhileHostEchoes) {
  Connected c;
  c.host.send(IAC + WILL + "\x01" + "banner\r\n");
  EXPECT_EQ(c.next(), "banner");
  EXPECT_EQ(c.host.receive(3), IAC + DO + "\x01");
  EXPECT_EQ(zelputs(c.hzel, "ls", 2), 2);
  EXPECT_EQ(zelputs(c.hzel, "pwd", 3), 3);
  c.host.send("ls\r\npwd\r\n\r\nplain\r\n");
  EXPECT_EQ(c.next(), "\x06ls");
  EXPECT_EQ(c.next(), "\x06pwd");
  EXPECT_EQ(c.next(), "plain");  // the empty line owed nothing and was not queued
  // Once the host withdraws echoing, nothing is marked.
  c.host.send(IAC + WONT + "\x01");
  EXPECT_EQ(zelputs(c.hzel, "x", 1), 1);
  c.host.send("x\r\n");
  EXPECT_EQ(c.next(), "x");
}

// A host that leaves Nagle's algorithm on (as busybox telnetd does) sends the echo of a line at
// once and holds its answer back until the echo is acknowledged. Once the client's kernel sees a
// conversation it delays acknowledgements by 40 ms or more, which every turn would then wait.
// With a prompt set, the read that brings the prompt's marker is not acknowledged at once (the
// next line carries that): the next turn's echo still must be.
TEST(Session, AnswerHeldBehindTheEchoDoesNotWaitForADelayedAcknowledgement) {
  for (const std::string prompt : {"", "P> $"}) {
    SCOPED_TRACE("prompt '" + prompt + "'");
    Connected c;
    ASSERT_EQ(zelset(c.hzel, "prompt", prompt.c_str()), 1);
    const std::string answer = prompt.empty() ? "answer\r\n" : "answer\r\nP> ";
    constexpr int kTurns = 9;
    std::vector<Clock::duration> turns;
    for (int i = 0; i < kTurns; ++i) {
      ASSERT_EQ(zelputs(c.hzel, "x", 1), 1);
      ASSERT_EQ(c.host.receive(3), "x\r\n");
      const auto start = Clock::now();
      c.host.send("x\r\n");  // goes out at once
      c.host.send(answer);   // held until the echo is acknowledged
      ASSERT_EQ(c.next(), "x");
      ASSERT_EQ(c.next(), "answer");
      if (!prompt.empty()) {
        ASSERT_EQ(c.next(), "P> ");
        ASSERT_EQ(c.next(), "\x04");
      }
      turns.push_back(Clock::now() - start);
    }
    std::sort(turns.begin(), turns.end());
    EXPECT_LT(turns[kTurns / 2], std::chrono::milliseconds(20));
  }
}

TEST(Session, HostCloseEndsSessionAfterRemainingLines) {
  Connected c;
  c.host.send("one\r\ntwo\r\nthree");
  c.host.close();
  EXPECT_EQ(c.next(), "one");
  EXPECT_EQ(c.next(), "two");
  EXPECT_EQ(c.next(), "three");
  EXPECT_EQ(c.next(), "<0>");
  const auto before = Clock::now();
  EXPECT_EQ(c.next(), "<0>");
  EXPECT_EQ(zelpeek(c.hzel, -1), 0);
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));
}

TEST(Session, ResetEndsSessionWithErrorEvent) {
  Connected c;
  c.host.send("partial");
  EXPECT_EQ(zelpeek(c.hzel, 200), 0);  // nothing complete yet, and no quiet second
  c.host.reset();
  EXPECT_EQ(c.next(), "partial");
  EXPECT_EQ(c.next(),
            "\x05"
            "E" +
                std::to_string(ECONNRESET));
  EXPECT_EQ(c.next(), "<0>");
}

TEST(Session, SendingToClosedHostFailsWithoutSignal) {
  Connected c;
  c.host.close();
  EXPECT_EQ(c.next(), "<0>");
  int32_t result = 5;
  for (int i = 0; i < 20 && result == 5; ++i) {
    result = zelputs(c.hzel, "hello", 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(zelquery(c.hzel, nullptr), EPIPE);
  EXPECT_EQ(zelcommand(c.hzel, "nop"), -1);
}

TEST(Session, TooSmallBufferLeavesTheLine) {
  Connected c;
  c.host.send("twelve bytes\r\n");
  char buffer[16] = "unchanged";
  EXPECT_EQ(zelgets(c.hzel, buffer, 0), -12);
  EXPECT_STREQ(buffer, "unchanged");
  EXPECT_EQ(zelgets(c.hzel, buffer, 12), -12);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(zelgets(c.hzel, buffer, 13), 12);
  EXPECT_STREQ(buffer, "twelve bytes");
}

TEST(Session, SlowReaderThrottlesHostAndLosesNothing) {
  Connected c;
  constexpr int kLines = 60000;  // about 4.6 MB, far more than socket buffers and the pool hold
  std::atomic<bool> hostDone{false};
  std::thread blaster([&] {
    std::string chunk;
    for (int i = 0; i < kLines; ++i) {
      chunk += "line " + std::to_string(i) + std::string(64, '.') + "\r\n";
      if (chunk.size() > 60000 || i == kLines - 1) {
        c.host.send(chunk);
        chunk.clear();
      }
    }
    hostDone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(hostDone.load());  // nobody reads, so the host is held back
  std::string buffer(300, '\0');
  for (int i = 0; i < kLines; ++i) {
    const int32_t n = zelgets(c.hzel, buffer.data(), 300);
    ASSERT_EQ(std::string(buffer.data(), n > 0 ? n : 0),
              "line " + std::to_string(i) + std::string(64, '.'));
  }
  blaster.join();
  EXPECT_EQ(c.next(), "\x04");
}

TEST(Session, ReplyNeverSplitsALine) {
  Connected c;
  constexpr int kRequests = 300;
  constexpr int kLines = 300;
  std::thread asker([&] {
    for (int i = 0; i < kRequests; ++i) c.host.send(IAC + DO + static_cast<char>(40 + i % 50));
  });
  const std::string line(100, 'L');
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(zelputs(c.hzel, line.data(), 100), 100);
  asker.join();
  const std::string wire = c.host.receive(kRequests * 3 + kLines * 102, 5000);
  size_t replies = 0, lines = 0;
  for (size_t at = 0; at < wire.size();) {
    if (wire.compare(at, 2, IAC + WONT) == 0) {
      ++replies;
      at += 3;
    } else {
      ASSERT_EQ(wire.compare(at, 102, line + "\r\n"), 0) << "at " << at;
      ++lines;
      at += 102;
    }
  }
  EXPECT_EQ(replies, static_cast<size_t>(kRequests));
  EXPECT_EQ(lines, static_cast<size_t>(kLines));
}

TEST(Session, UnknownAndStaleHandlesGetNothing) {
  HZEL stale;
  {
    Connected c;
    stale = c.hzel;
  }
  for (HZEL h : {HZEL{0}, HZEL{66}, HZEL{1}, HZEL{12345}, stale, stale ^ 0x10000u}) {
    SCOPED_TRACE(h);
    char buffer[8] = "x";
    ZELQUERY query{7, 7, 7};
    EXPECT_EQ(zelgets(h, buffer, sizeof buffer), 0);
    EXPECT_EQ(zelpeek(h, 10), 0);
    EXPECT_EQ(zelanswer(h, buffer, sizeof buffer, 10), 0);
    EXPECT_EQ(zelputs(h, "abc", 3), 0);
    EXPECT_EQ(zelcommand(h, "ayt"), 0);
    // Handle 0 answers with why this thread's last open failed; no handle fills the record.
    EXPECT_EQ(zelquery(h, &query), h == 0 ? zelquery(0, nullptr) : 0);
    EXPECT_EQ(query.socket, 7u);
    EXPECT_EQ(zelclose(h), 0);
  }
  // A new session does not take the closed one's handle.
  Connected again;
  EXPECT_NE(again.hzel, stale);
  EXPECT_NE(again.hzel, 66u);
}

TEST(Session, CloseWakesBlockedReaders) {
  ScriptedHost host;
  const HZEL hzel = zelopen("127.0.0.1", host.port());
  ASSERT_NE(hzel, 0u);
  ASSERT_TRUE(host.accept());
  host.send("x\r\n");
  char first[8];
  ASSERT_EQ(zelgets(hzel, first, sizeof first), 1);
  ASSERT_EQ(zelgets(hzel, first, sizeof first), 1);  // the quiet marker; then nothing comes
  std::atomic<int> results{0};
  std::vector<std::thread> readers;
  readers.emplace_back([&] {
    char buffer[64];
    results += zelgets(hzel, buffer, sizeof buffer) == 0 ? 1 : 100;
  });
  readers.emplace_back([&] { results += zelpeek(hzel, -1) == 0 ? 1 : 100; });
  readers.emplace_back([&] {
    char buffer[64];
    results += zelanswer(hzel, buffer, sizeof buffer, -1) == 0 ? 1 : 100;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto before = Clock::now();
  EXPECT_EQ(zelclose(hzel), 0);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(results.load(), 3);
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
}

TEST(Session, CloseStopsReceiverBlockedOnFullQueue) {
  ScriptedHost host;
  const HZEL hzel = zelopen("127.0.0.1", host.port());
  ASSERT_TRUE(host.accept());
  std::thread blaster([&] {
    const std::string chunk = [] {
      std::string s;
      for (int i = 0; i < 500; ++i) s += std::string(78, 'b') + "\r\n";
      return s;
    }();
    for (int i = 0; i < 200; ++i) host.send(chunk);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto before = Clock::now();
  EXPECT_EQ(zelclose(hzel), 0);
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
  blaster.join();  // the closed connection makes the host's sends fail
}

TEST(Session, CloseStopsSenderBlockedOnHostThatNeverReads) {
  ScriptedHost host;
  const HZEL hzel = zelopen("127.0.0.1", host.port());
  ASSERT_TRUE(host.accept());
  std::atomic<int32_t> last{0};
  std::thread writer([&] {
    const std::string line(200, 'w');
    for (int i = 0; i < 100000; ++i) {
      last = zelputs(hzel, line.data(), 200);
      if (last != 200) return;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto before = Clock::now();
  EXPECT_EQ(zelclose(hzel), 0);
  writer.join();
  EXPECT_NE(last.load(), 200);
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
}

}  // namespace
