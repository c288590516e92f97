// A thousand sessions open at once, driven by eight caller threads: each session gets a greeting,
// holds a conversation of numbered lines with its own connection on the host, and ends. Every
// line is checked for content and order at both ends, so lines crossing between sessions, lost,
// repeated or reordered under load all show.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <latch>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loop_host.h"
#include "stress_support.h"
#include "zel.h"

namespace zel::stress {
namespace {

constexpr int kSessions = 1000;
constexpr int kCallers = 8;
constexpr int kGreeting = 8;
// Rounds of line and answer per session; sanitized builds run a quarter of them, with all the
// sessions still open at once.
constexpr int kRounds = kSanitized ? 4 : 16;

// The host's lines, a function of its connection number (which the client learns from the first
// greeting line) and the line's place; lengths vary up to near the line limit.
std::string greeting(int64_t connection, int k) {
  return "hello c" + std::to_string(connection) + " " + std::to_string(k) + " " +
         std::string(static_cast<size_t>((connection * 7 + k * 31) % 200), 'a' + k % 26);
}
std::string filler(int64_t connection, int64_t round) {
  return "fill c" + std::to_string(connection) + " " + std::to_string(round) + " " +
         std::string(static_cast<size_t>((connection + round * 13) % 230),
                     static_cast<char>('a' + (connection + round) % 26));
}

// Per connection: greets, then answers each client line "s<id> r<round>" with its echo and a
// filler line, checking that one connection's lines come from one session, rounds in order; ends
// the connection after the client's "bye".
class ConversationScript : public LoopHost::Script {
 public:
  void opened(LoopHost::Connection& c) override {
    for (int k = 0; k < kGreeting; ++k) c.write(greeting(c.index, k) + "\r\n");
  }

  void line(LoopHost::Connection& c, std::string_view text) override {
    if (text == "bye") {
      if (c.counter == kRounds)
        ++finished_;
      else
        fault("c" + std::to_string(c.index) + ": bye after " + std::to_string(c.counter));
      c.write("bye c" + std::to_string(c.index) + " " + std::to_string(c.counter) + "\r\n");
      c.endWhenSent();
      return;
    }
    const std::string round = " r" + std::to_string(c.counter);
    if (c.counter == 0 && text.size() > round.size())
      c.tag = text.substr(0, text.size() - round.size());
    if (text != c.tag + round) {
      fault("c" + std::to_string(c.index) + ": got '" + std::string(text) + "', expected '" +
            c.tag + round + "'");
    }
    c.write("echo " + std::string(text) + "\r\n" + filler(c.index, c.counter) + "\r\n");
    ++c.counter;
  }

  int finished() const { return finished_.load(); }
  int faults() const { return faults_.load(); }
  std::string firstFault() {
    std::lock_guard lock(mutex_);
    return firstFault_;
  }

 private:
  void fault(const std::string& what) {
    if (faults_++ == 0) {
      std::lock_guard lock(mutex_);
      firstFault_ = what;
    }
  }
  std::atomic<int> finished_{0};
  std::atomic<int> faults_{0};
  std::mutex mutex_;
  std::string firstFault_;
};

// One caller thread's share of the sessions and what it saw.
struct Caller {
  std::vector<int> ids;
  std::vector<HZEL> handles;
  std::vector<int64_t> connections;
  int64_t linesReceived = 0, linesSent = 0, quietMarkers = 0, longestCloseUs = 0;
  std::string fault;

  // The next line that is not a quiet marker (a session may sit silent for a second while its
  // caller serves the others; the marker is then correct, and skipped here).
  Read next(HZEL hzel) {
    for (;;) {
      Read got = readLine(hzel);
      if (got.kind != Read::Line || got.text != "\x04") return got;
      ++quietMarkers;
    }
  }
  bool expectLine(size_t j, const std::string& text) {
    const Read got = next(handles[j]);
    if (got.kind == Read::Line && got.text == text) {
      ++linesReceived;
      return true;
    }
    fault = "session " + std::to_string(ids[j]) + ": expected '" + text + "', got " + describe(got);
    return false;
  }
  bool send(size_t j, const std::string& text) {
    if (zelputs(handles[j], text.data(), static_cast<int32_t>(text.size())) ==
        static_cast<int32_t>(text.size())) {
      ++linesSent;
      return true;
    }
    fault = "session " + std::to_string(ids[j]) + ": zelputs failed for '" + text + "'";
    return false;
  }

  void open(int port) {
    for (int id : ids) {
      const HZEL hzel = zelopen("127.0.0.1", port);
      if (hzel == 0) {
        fault = "zelopen failed for session " + std::to_string(id);
        return;
      }
      handles.push_back(hzel);
    }
  }

  void converse() {
    if (!fault.empty()) return;
    for (size_t j = 0; j < handles.size(); ++j) {
      const Read first = next(handles[j]);
      int64_t connection = -1;
      constexpr std::string_view kHello = "hello c";
      if (first.kind == Read::Line && first.text.starts_with(kHello)) {
        std::from_chars(first.text.data() + kHello.size(), first.text.data() + first.text.size(),
                        connection);
      }
      if (connection < 0 || first.text != greeting(connection, 0)) {
        fault = "session " + std::to_string(ids[j]) + ": first line '" + first.text + "'";
        return;
      }
      ++linesReceived;
      connections.push_back(connection);
      for (int k = 1; k < kGreeting; ++k) {
        if (!expectLine(j, greeting(connection, k))) return;
      }
    }
    for (int round = 0; round < kRounds; ++round) {
      // All of this caller's sessions have a line in flight before any answer is read.
      for (size_t j = 0; j < handles.size(); ++j) {
        if (!send(j, "s" + std::to_string(ids[j]) + " r" + std::to_string(round))) return;
      }
      for (size_t j = 0; j < handles.size(); ++j) {
        if (!expectLine(j, "echo s" + std::to_string(ids[j]) + " r" + std::to_string(round)) ||
            !expectLine(j, filler(connections[j], round))) {
          return;
        }
      }
    }
    for (size_t j = 0; j < handles.size(); ++j) {
      if (!send(j, "bye")) return;
    }
    for (size_t j = 0; j < handles.size(); ++j) {
      if (!expectLine(j,
                      "bye c" + std::to_string(connections[j]) + " " + std::to_string(kRounds))) {
        return;
      }
      if (const Read end = next(handles[j]); end.kind != Read::Ended) {
        fault = "session " + std::to_string(ids[j]) + ": no end after bye";
        return;
      }
    }
  }

  void close() {
    for (HZEL hzel : handles) {
      const auto start = Clock::now();
      zelclose(hzel);
      longestCloseUs = std::max(longestCloseUs, microsSince(start));
    }
  }
};

TEST(ManySessions, ThousandAtOnceFromEightThreadsKeepEveryLineInOrder) {
  // Each session holds a descriptor, and so does the host's end of it in this process.
  const rlim_t needed = 2 * kSessions + 64;
  const rlim_t limit = raiseDescriptorLimit();
  ASSERT_GE(limit, needed) << "the hard limit of open files (RLIMIT_NOFILE) is " << limit << "; "
                           << kSessions << " sessions and their host ends need " << needed
                           << ": raise it (ulimit -Hn, or LimitNOFILE for a service)";

  ConversationScript script;
  LoopHost host(script);
  Figures figures;
  const auto base = ProcessFigures::now();

  std::vector<Caller> callers(kCallers);
  for (int id = 0; id < kSessions; ++id) callers[id % kCallers].ids.push_back(id);
  std::latch opened(kCallers + 1);
  std::latch go(1);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (auto& caller : callers) {
    threads.emplace_back([&] {
      caller.open(host.port());
      opened.arrive_and_wait();
      go.wait();
      caller.converse();
      caller.close();
    });
  }
  opened.arrive_and_wait();
  const int64_t openUs = microsSince(start);
  int sessionsOpen = 0;
  for (const auto& caller : callers) sessionsOpen += static_cast<int>(caller.handles.size());
  // One receiver thread and one descriptor per session, and the host's end of each.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (host.open() < sessionsOpen && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto allOpen = ProcessFigures::now();
  go.count_down();
  for (auto& thread : threads) thread.join();
  const int64_t runUs = microsSince(start);
  EXPECT_TRUE(host.waitAllClosed(10000)) << host.open() << " host connections still open";
  const auto after = ProcessFigures::now();

  int64_t received = 0, sent = 0, quiet = 0, longestCloseUs = 0;
  for (const auto& caller : callers) {
    received += caller.linesReceived;
    sent += caller.linesSent;
    quiet += caller.quietMarkers;
    longestCloseUs = std::max(longestCloseUs, caller.longestCloseUs);
  }
  figures.add("sessions", sessionsOpen);
  figures.add("caller_threads", kCallers);
  figures.add("lines_received", received);
  figures.add("lines_sent", sent);
  figures.add("quiet_markers_skipped", quiet);
  figures.add("conversations_finished", script.finished());
  figures.add("threads_while_open", allOpen.threads - base.threads);
  figures.add("descriptors_while_open", allOpen.descriptors - base.descriptors);
  figures.add("thread_delta", after.threads - base.threads);
  figures.add("descriptor_delta", after.descriptors - base.descriptors);
  figures.add("open_ms", openUs / 1000);
  figures.add("run_ms", runUs / 1000);
  figures.add("longest_zelclose_us", longestCloseUs);
  figures.add("descriptor_limit", static_cast<int64_t>(limit));

  for (const auto& caller : callers) EXPECT_EQ(caller.fault, "");
  EXPECT_EQ(script.faults(), 0) << script.firstFault();
  ASSERT_EQ(sessionsOpen, kSessions);
  EXPECT_EQ(script.finished(), kSessions);
  EXPECT_EQ(received, int64_t{kSessions} * (kGreeting + 2 * kRounds + 1));
  EXPECT_EQ(sent, int64_t{kSessions} * (kRounds + 1));
  EXPECT_EQ(allOpen.threads - base.threads, kCallers + kSessions);
  EXPECT_EQ(allOpen.descriptors - base.descriptors, 2 * kSessions);
  EXPECT_EQ(after.threads, base.threads);
  EXPECT_EQ(after.descriptors, base.descriptors);
  EXPECT_LT(longestCloseUs, 1000000);
}

}  // namespace
}  // namespace zel::stress
