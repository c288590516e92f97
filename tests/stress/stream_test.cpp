// Streams at the edges of the line receiver: a hundred megabytes without a line end, and
// connections reset at seeded points, in the middle of a line or between lines. What the host
// sent must come out byte for byte, cut where the receiver promises to cut it.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "line_receiver.h"
#include "scripted_host.h"
#include "stress_support.h"
#include "zel.h"

namespace zel::stress {
namespace {

using zel::test::ScriptedHost;
constexpr size_t kMaxLine = LineReceiver::kMaxLine;
const std::string kQuiet = "\x04";

// Printable ASCII from a seeded generator: no line end, no IAC, nothing the receiver drops, and
// no period, so a piece lost, repeated or delivered out of turn shows at its first byte.
class Printable {
 public:
  explicit Printable(uint64_t seed) : state_(seed) {}
  char next() {
    if (left_ == 0) {
      // splitmix64
      uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
      word_ = z ^ (z >> 31);
      left_ = 8;
    }
    const char c = static_cast<char>(' ' + (word_ & 0xFF) % 95);
    word_ >>= 8;
    --left_;
    return c;
  }

 private:
  uint64_t state_;
  uint64_t word_ = 0;
  int left_ = 0;
};

// Sends all of `bytes` on the host's socket in seeded chunk sizes; false when a send failed.
bool sendInChunks(int fd, std::string_view bytes, std::mt19937& random) {
  std::uniform_int_distribution<size_t> chunk(1, 65536);
  for (size_t at = 0; at < bytes.size();) {
    const size_t size = std::min(chunk(random), bytes.size() - at);
    const ssize_t n = ::send(fd, bytes.data() + at, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

TEST(Stream, HundredMegabytesWithoutLineEndArriveWholeInMaxLengthPieces) {
  // A few bytes over a multiple of the line length: the last, short piece is delivered only by
  // the host's close.
  const size_t kBytes = 100'000'000 / kScale + 37;
  constexpr uint64_t kSeed = 0x5EED0003;
  ScriptedHost host;
  const HZEL hzel = zelopen("127.0.0.1", host.port());
  ASSERT_NE(hzel, 0u);
  ASSERT_TRUE(host.accept());
  Figures figures;

  std::thread sender([&] {
    Printable bytes(kSeed);
    std::mt19937 random(kSeed);
    std::string block(1 << 20, ' ');
    for (size_t at = 0; at < kBytes; at += block.size()) {
      block.resize(std::min<size_t>(block.size(), kBytes - at));
      for (char& c : block) c = bytes.next();
      if (!sendInChunks(host.fd(), block, random)) return;
    }
    host.close();
  });

  const auto start = Clock::now();
  Printable expected(kSeed);
  size_t received = 0, lines = 0, quietMarkers = 0;
  std::string fault;
  bool shortPending = false;  // the last piece was short: only a quiet marker or the end may follow
  for (;;) {
    const Read got = readLine(hzel);
    if (got.kind == Read::Ended) break;
    if (got.kind == Read::TimedOut) {
      fault = "nothing for 10 s after " + std::to_string(received) + " bytes";
      break;
    }
    if (got.text == kQuiet) {
      // A host stalled for a second (a loaded machine): the receiver rightly ends the piece early.
      ++quietMarkers;
      shortPending = false;
      continue;
    }
    ++lines;
    if (got.text.size() > kMaxLine || shortPending) {
      fault = "a piece of " + std::to_string(got.text.size()) + " bytes at offset " +
              std::to_string(received) + (shortPending ? " after a short one" : "");
      break;
    }
    shortPending = got.text.size() < kMaxLine;
    for (char c : got.text) {
      if (c != expected.next()) {
        fault = "byte " + std::to_string(received) + " differs";
        break;
      }
      ++received;
    }
    if (!fault.empty()) break;
  }
  const int64_t elapsedUs = microsSince(start);
  zelclose(hzel);
  sender.join();

  figures.add("bytes_sent", kBytes);
  figures.add("bytes_received", received);
  figures.add("lines", lines);
  figures.add("quiet_markers", quietMarkers);
  figures.add("ms", elapsedUs / 1000);
  figures.add("mb_per_s", elapsedUs > 0 ? static_cast<int64_t>(received) / elapsedUs : 0);

  EXPECT_EQ(fault, "");
  EXPECT_EQ(received, kBytes);
  if (quietMarkers == 0) {
    EXPECT_EQ(lines, (kBytes + kMaxLine - 1) / kMaxLine);
  }
}

// The lines a reader gets from `sent`, the prefix of a stream of CR LF lines that a reset cut:
// each finished line in pieces of at most kMaxLine (empty ones are not delivered), then the
// unfinished one, without a CR it may end in.
std::vector<std::string> linesOf(const std::string& sent) {
  std::vector<std::string> lines;
  auto pieces = [&](std::string_view text) {
    for (size_t at = 0; at < text.size(); at += kMaxLine) {
      lines.emplace_back(text.substr(at, kMaxLine));
    }
  };
  size_t at = 0;
  for (size_t end; (end = sent.find("\r\n", at)) != std::string::npos; at = end + 2) {
    pieces(std::string_view(sent).substr(at, end - at));
  }
  std::string_view rest = std::string_view(sent).substr(at);
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  pieces(rest);
  return lines;
}

TEST(Stream, ResetAtSeededPointsDeliversEveryLineThenTheErrorThenTheEnd) {
  constexpr uint32_t kSeed = 20261216;
  constexpr int kCases = 30;
  enum Cut { kMidLine, kBeforeCr, kBetweenCrAndLf, kAtLineStart, kAtOnce, kAfterAll, kCuts };
  static const char* const kCutNames[] = {"mid-line",        "before CR", "between CR and LF",
                                          "at a line start", "at once",   "after everything"};
  std::mt19937 random(kSeed);
  Figures figures;
  int64_t linesChecked = 0, bytesSent = 0, unfinished = 0;
  int64_t longestResetUs = 0;

  for (int number = 0; number < kCases; ++number) {
    // A stream of lines, mostly short, some at and beyond the line limit, some empty; every
    // third case more than the pool and the socket buffers hold, so the receiver also waits
    // for the reader in the middle of it.
    std::vector<std::string> texts(
        std::uniform_int_distribution<size_t>(1, number % 3 == 2 ? 3000 : 200)(random));
    for (auto& text : texts) {
      const int kind = std::uniform_int_distribution<int>(0, 9)(random);
      const size_t length = kind == 0 ? 0
                            : kind == 1
                                ? kMaxLine - 1 + std::uniform_int_distribution<size_t>(0, 2)(random)
                            : kind == 2 ? std::uniform_int_distribution<size_t>(300, 700)(random)
                                        : std::uniform_int_distribution<size_t>(1, 80)(random);
      Printable bytes(random());
      text.resize(length);
      for (char& c : text) c = bytes.next();
    }
    std::string stream;
    std::vector<size_t> starts;
    for (const auto& text : texts) {
      starts.push_back(stream.size());
      stream += text + "\r\n";
    }
    // A line with text to cut into, for the cuts inside a line.
    size_t line = std::uniform_int_distribution<size_t>(0, texts.size() - 1)(random);
    for (size_t tries = 0; texts[line].size() < 2 && tries < texts.size(); ++tries) {
      line = (line + 1) % texts.size();
    }
    const auto cut = static_cast<Cut>(number % kCuts);
    size_t at = 0;
    switch (cut) {
      case kMidLine:
        at = starts[line] + std::uniform_int_distribution<size_t>(
                                1, std::max<size_t>(texts[line].size(), 2) - 1)(random);
        break;
      case kBeforeCr:
        at = starts[line] + texts[line].size();
        break;
      case kBetweenCrAndLf:
        at = starts[line] + texts[line].size() + 1;
        break;
      case kAtLineStart:
        at = starts[line];
        break;
      case kAtOnce:
        at = 0;
        break;
      case kAfterAll:
      case kCuts:
        at = stream.size();
        break;
    }
    const std::string sent = stream.substr(0, at);
    std::vector<std::string> expected = linesOf(sent);
    // The text after the last line end, but for a CR: what only the reset delivers.
    const size_t lastEnd = sent.rfind("\r\n");
    std::string rest = sent.substr(lastEnd == std::string::npos ? 0 : lastEnd + 2);
    if (!rest.empty() && rest.back() == '\r') rest.pop_back();
    if (!rest.empty()) ++unfinished;
    expected.push_back(resetEvent());
    SCOPED_TRACE("case " + std::to_string(number) + ", seed " + std::to_string(kSeed) + ", cut " +
                 kCutNames[cut] + " at byte " + std::to_string(at) + " of " +
                 std::to_string(stream.size()));

    ScriptedHost host;
    const HZEL hzel = zelopen("127.0.0.1", host.port());
    ASSERT_NE(hzel, 0u);
    ASSERT_TRUE(host.accept());
    int64_t resetUs = 0;
    std::thread sender([&, seed = random()] {
      std::mt19937 chunks(seed);
      if (!sendInChunks(host.fd(), sent, chunks)) return;
      // Reset only once the client's side has acknowledged every byte: all of them are then
      // in its receive buffer, to be delivered before the error.
      const auto start = Clock::now();
      int unacknowledged = 0;
      while (ioctl(host.fd(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 &&
             Clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      resetUs = microsSince(start);
      host.reset();
    });

    std::vector<std::string> got;
    Read read{Read::Line, {}};
    while ((read = readLine(hzel)).kind == Read::Line) got.push_back(read.text);
    sender.join();
    longestResetUs = std::max(longestResetUs, resetUs);
    bytesSent += static_cast<int64_t>(sent.size());
    linesChecked += static_cast<int64_t>(got.size());

    EXPECT_EQ(read.kind, Read::Ended) << describe(read);
    const size_t same = static_cast<size_t>(
        std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first -
        got.begin());
    EXPECT_TRUE(got == expected) << "lines agree up to line " << same << " of " << expected.size()
                                 << " expected, " << got.size() << " received; there expected "
                                 << (same < expected.size() ? "'" + expected[same] + "'" : "none")
                                 << ", received "
                                 << (same < got.size() ? "'" + got[same] + "'" : "none");
    // After the end, zelgets keeps giving 0 until the session is closed.
    char buffer[8];
    EXPECT_EQ(zelgets(hzel, buffer, sizeof buffer), 0);
    zelclose(hzel);
  }
  figures.add("cases", kCases);
  figures.add("seed", kSeed);
  figures.add("lines_checked", linesChecked);
  figures.add("bytes_sent", bytesSent);
  figures.add("cases_with_unfinished_line", unfinished);
  figures.add("longest_wait_for_acknowledgement_us", longestResetUs);
}

}  // namespace
}  // namespace zel::stress
