// zelclose against everything that can hold a session up: a receiver stuck sending replies to a
// host that floods requests and never reads, and readers blocked in zelgets and zelpeek. The
// close must return within a second and take every waiter with it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "scripted_host.h"
#include "stress_support.h"
#include "zel.h"

namespace zel::stress {
namespace {

using zel::test::ScriptedHost;
constexpr uint8_t IAC = 0xFF, DO = 0xFD, WONT = 0xFC;
constexpr int64_t kPromptUs = 1000000;

// The option of the i-th request; the reply to it names the same option.
uint8_t optionOf(size_t i) {
  return static_cast<uint8_t>(2 + i % 200);
}

// Sends IAC DO x requests until stopped or the connection fails, never reading. Counts the
// requests that went out.
class Flooder {
 public:
  explicit Flooder(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~Flooder() {
    stop_ = true;
    thread_.join();
  }
  int64_t requests() const { return bytes_.load() / 3; }

  // Waits until no request has gone out for `quietMs` (the client stopped reading); false when
  // that did not happen within ten seconds.
  bool waitStalled(int quietMs) const {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int64_t last = -1;
    auto since = Clock::now();
    while (Clock::now() < deadline) {
      const int64_t now = bytes_.load();
      if (now != last) {
        last = now;
        since = Clock::now();
      } else if (Clock::now() - since >= std::chrono::milliseconds(quietMs)) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  void run() {
    std::string block;
    for (size_t i = 0; i < 3 * 200 * 100; i += 3) {
      block += {static_cast<char>(IAC), static_cast<char>(DO), static_cast<char>(optionOf(i / 3))};
    }
    size_t at = 0;  // within block; it is a whole number of request cycles long
    while (!stop_) {
      pollfd pfd{fd_, POLLOUT, 0};
      if (poll(&pfd, 1, 20) != 1) continue;
      const ssize_t n =
          ::send(fd_, block.data() + at, block.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return;
      at = (at + static_cast<size_t>(n)) % block.size();
      bytes_ += n;
    }
  }

  const int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> bytes_{0};
  std::thread thread_;
};

TEST(Close, ReturnsWhileReceiverIsBlockedSendingRepliesToAHostThatNeverReads) {
  constexpr int kRounds = 4;
  Figures figures;
  int64_t longestCloseUs = 0, requests = 0, repliesChecked = 0, writerSent = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Odd rounds add a caller in zelputs, waiting behind the receiver's sends.
    const bool withWriter = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + (withWriter ? " with a writer" : ""));
    ScriptedHost host;
    const HZEL hzel = zelopen("127.0.0.1", host.port());
    ASSERT_NE(hzel, 0u);
    ASSERT_TRUE(host.accept());
    ZELQUERY query{};
    zelquery(hzel, &query);
    const int client = static_cast<int>(query.socket);
    // Small socket buffers on both ends bring the receiver's send to a stop after kilobytes
    // of requests instead of megabytes; what stops it is the same.
    int small = 4096;
    setsockopt(host.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(host.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    // Once the host's requests stop going out, the client's receive window has stayed shut:
    // the receiver has stopped reading, and the only thing that stops it here (the requests
    // produce no lines, so the line queue never holds it) is its send of the replies, which go
    // out no faster than the host's kernel frees room, if at all.
    auto flooder = std::make_unique<Flooder>(host.fd());
    ASSERT_TRUE(flooder->waitStalled(300)) << "the host's requests never backed up";

    std::atomic<int32_t> written{-2};
    std::thread writer;
    if (withWriter) {
      writer = std::thread([&] { written = zelputs(hzel, "late", 4); });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto start = Clock::now();
    EXPECT_EQ(zelclose(hzel), 0);
    const int64_t closeUs = microsSince(start);
    longestCloseUs = std::max(longestCloseUs, closeUs);
    EXPECT_LT(closeUs, kPromptUs);
    if (writer.joinable()) {
      writer.join();
      EXPECT_LT(microsSince(start), kPromptUs);
      // The receiver sends one reply at a time, so the writer may have found a gap before the
      // close (4) or been stopped by it (anything else); both are right, a hang is not.
      if (written == 4) ++writerSent;
    }
    requests += flooder->requests();
    flooder.reset();

    // What reached the host: the replies in the order of the requests, each whole, and the
    // writer's line, if it went out, whole between two of them; the close may cut the last.
    std::string wire;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(host.fd(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
      wire.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_GT(wire.size(), 0u);
    const std::string late = "late\r\n";
    size_t replies = 0;
    bool lateSeen = false;
    for (size_t at = 0; at < wire.size();) {
      std::string want, what;
      if (withWriter && !lateSeen && wire[at] == late[0]) {
        want = late;
        what = "the writer's line";
        lateSeen = true;
      } else {
        what = "reply " + std::to_string(replies);
        want = {static_cast<char>(IAC), static_cast<char>(WONT),
                static_cast<char>(optionOf(replies++))};
      }
      const std::string got = wire.substr(at, want.size());
      if (got != want.substr(0, got.size())) {
        ADD_FAILURE() << "byte " << at << " of " << wire.size() << " is not " << what;
        break;
      }
      at += want.size();
    }
    repliesChecked += static_cast<int64_t>(replies);
  }
  figures.add("rounds", kRounds);
  figures.add("requests_flooded", requests);
  figures.add("replies_checked", repliesChecked);
  figures.add("writer_lines_out_before_close", writerSent);
  figures.add("longest_zelclose_us", longestCloseUs);
}

// The scheduler state of one of this process's threads ('S': asleep, as in a wait).
char threadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
}

TEST(Close, WakesEveryReaderBlockedInZelgetsAndZelpeek) {
  constexpr int kSessions = 4;
  enum Kind { kGets, kPeekForever, kPeekMinute, kKinds };
  constexpr int kReadersPerKind = 3;
  Figures figures;

  std::vector<std::unique_ptr<ScriptedHost>> hosts;
  std::vector<HZEL> handles;
  for (int s = 0; s < kSessions; ++s) {
    hosts.push_back(std::make_unique<ScriptedHost>());
    handles.push_back(zelopen("127.0.0.1", hosts.back()->port()));
    ASSERT_NE(handles.back(), 0u);
    ASSERT_TRUE(hosts.back()->accept());
  }
  // Each session's quiet marker first, after its silent second (the sessions wait theirs out
  // together): after it nothing more comes, and readers block for good.
  for (HZEL hzel : handles) {
    const Read marker = readLine(hzel);
    ASSERT_EQ(marker.kind, Read::Line);
    ASSERT_EQ(marker.text, "\x04");
  }

  int64_t longestCloseUs = 0, longestWakeUs = 0;
  int readers = 0;
  for (int s = 0; s < kSessions; ++s) {
    SCOPED_TRACE("session " + std::to_string(s));
    const HZEL hzel = handles[s];
    struct Reader {
      Kind kind;
      std::atomic<pid_t> tid{0};
      std::atomic<int32_t> result{-1};
      std::atomic<int64_t> returnedUs{-1};  // after the close began
    };
    std::vector<std::unique_ptr<Reader>> waiting;
    std::vector<std::thread> threads;
    std::atomic<bool> closeBegun{false};
    Clock::time_point closeStart;
    for (int k = 0; k < kKinds * kReadersPerKind; ++k) {
      waiting.push_back(std::make_unique<Reader>());
      Reader& reader = *waiting.back();
      reader.kind = static_cast<Kind>(k % kKinds);
      threads.emplace_back([&, hzel] {
        reader.tid = gettid();
        char buffer[64];
        const int32_t result = reader.kind == kGets          ? zelgets(hzel, buffer, sizeof buffer)
                               : reader.kind == kPeekForever ? zelpeek(hzel, -1)
                                                             : zelpeek(hzel, 60000);
        reader.result = result;
        reader.returnedUs = closeBegun ? microsSince(closeStart) : -1;
      });
    }
    // Every reader asleep (in its wait, all that is left for it to do) before the close.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    const auto allAsleep = [&] {
      return std::all_of(waiting.begin(), waiting.end(),
                         [](const auto& r) { return r->tid != 0 && threadState(r->tid) == 'S'; });
    };
    while (!allAsleep() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(allAsleep());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // Two threads close the session at the same moment; both calls return 0.
    std::atomic<int64_t> closeUs[2] = {-1, -1};
    std::atomic<int32_t> closeResult[2] = {-1, -1};
    closeStart = Clock::now();
    closeBegun = true;
    std::thread closers[2];
    for (int c = 0; c < 2; ++c) {
      closers[c] = std::thread([&, c] {
        closeResult[c] = zelclose(hzel);
        closeUs[c] = microsSince(closeStart);
      });
    }
    for (auto& closer : closers) closer.join();
    for (auto& thread : threads) thread.join();

    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(closeResult[c].load(), 0);
      EXPECT_LT(closeUs[c].load(), kPromptUs);
      longestCloseUs = std::max(longestCloseUs, closeUs[c].load());
    }
    for (const auto& reader : waiting) {
      SCOPED_TRACE("reader of kind " + std::to_string(reader->kind));
      EXPECT_EQ(reader->result.load(), 0);
      EXPECT_GE(reader->returnedUs.load(), 0) << "returned before the close";
      EXPECT_LT(reader->returnedUs.load(), kPromptUs);
      longestWakeUs = std::max(longestWakeUs, reader->returnedUs.load());
      ++readers;
    }
  }
  figures.add("sessions", kSessions);
  figures.add("readers", readers);
  figures.add("longest_zelclose_us", longestCloseUs);
  figures.add("longest_reader_wake_us", longestWakeUs);
}

}  // namespace
}  // namespace zel::stress
