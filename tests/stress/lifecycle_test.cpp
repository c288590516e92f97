// Ten thousand sessions opened and closed one after another, ending in each of the ways a session
// ends (a sixth of them tn3270 sessions): whatever a session takes (its socket, receiver thread,
// pool, queued lines, handle slot) must be given back, so the process holds as much after the
// cycles as before them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "loop_host.h"
#include "stress_support.h"
#include "zel.h"

namespace zel::stress {
namespace {

// How each cycle's host behaves and its client ends the session, by the cycle's number (the host
// sees the same number: one client thread connects in turn, and accept keeps that order).
enum Variant : int64_t {
  kSilent,       // the host says nothing; the client closes at once
  kLinesQueued,  // the host sends three lines; the client reads one and closes with two queued
  kStreaming,    // the host streams; the client reads the first line and closes mid-stream
  kHostCloses,   // the host sends two lines and closes; the client reads to the end
  kHostResets,   // the host sends two lines and resets; the client reads them and the error
  kTn3270,       // a tn3270 session (models 2 to 5 in turn): the host paints a full row, the
                 // client reads it and closes
  kVariants
};

std::string cycleLine(uint64_t cycle, int k) {
  return "cycle " + std::to_string(cycle) + " line " + std::to_string(k);
}

// The row a tn3270 cycle's host paints, as the client reads it: 80 columns.
std::string cycleRow(uint64_t cycle) {
  std::string row = "CYCLE " + std::to_string(cycle);
  row.resize(80, ' ');
  return row;
}

// An Erase/Write of that row in EBCDIC (capitals, digits and spaces are all it holds), as one
// record; the row's last column delivers it.
std::string paintRow(uint64_t cycle) {
  std::string record = "\xF5\xC3";
  for (char c : cycleRow(cycle)) {
    if (c >= '0' && c <= '9') {
      record += static_cast<char>(0xF0 + (c - '0'));
    } else if (c >= 'A' && c <= 'I') {
      record += static_cast<char>(0xC1 + (c - 'A'));
    } else if (c >= 'J' && c <= 'R') {
      record += static_cast<char>(0xD1 + (c - 'J'));
    } else if (c >= 'S' && c <= 'Z') {
      record += static_cast<char>(0xE2 + (c - 'S'));
    } else {
      record += '\x40';
    }
  }
  return record + "\xFF\xEF";
}

class CycleScript : public LoopHost::Script {
 public:
  static constexpr int64_t kStreamBudget = 1 << 20;  // more than the client ever reads

  void opened(LoopHost::Connection& c) override {
    const auto variant = static_cast<Variant>(c.index % kVariants);
    if (variant == kSilent) return;
    if (variant == kTn3270) {
      c.write(paintRow(c.index));
      return;
    }
    const int lines = variant == kLinesQueued ? 3 : variant == kStreaming ? 1 : 2;
    for (int k = 0; k < lines; ++k) c.write(cycleLine(c.index, k) + "\r\n");
    if (variant == kStreaming) c.budget = kStreamBudget;
    if (variant == kHostCloses) c.endWhenSent();
    if (variant == kHostResets) c.resetWhenSent();
  }

  void drained(LoopHost::Connection& c) override {
    if (c.budget <= 0) return;
    static const std::string block = [] {
      std::string s;
      while (s.size() < 65536) s += std::string(78, 's') + "\r\n";
      return s;
    }();
    c.write(block);
    c.budget -= static_cast<int64_t>(block.size());
  }
};

// Runs one cycle; returns an empty string when it went as planned, else what went wrong.
std::string runCycle(const LoopHost& host, uint64_t cycle, int64_t& longestCloseUs) {
  const bool tn3270 = cycle % kVariants == kTn3270;
  const int32_t model = static_cast<int32_t>(2 + cycle / kVariants % 4);
  const HZEL hzel =
      tn3270 ? zel3270("127.0.0.1", host.port(), model) : zelopen("127.0.0.1", host.port());
  if (hzel == 0 || hzel == 66) return "the open failed";
  std::string fault;
  auto expect = [&](const Read& got, Read::Kind kind, const std::string& text) {
    if (fault.empty() && (got.kind != kind || got.text != text)) {
      fault = "expected " + describe({kind, text}) + ", got " + describe(got);
    }
  };
  switch (static_cast<Variant>(cycle % kVariants)) {
    case kSilent:
      break;
    case kLinesQueued:
      expect(readLine(hzel), Read::Line, cycleLine(cycle, 0));
      if (zelpeek(hzel, 10000) != 1) fault = "the second line never came";
      break;
    case kStreaming:
      expect(readLine(hzel), Read::Line, cycleLine(cycle, 0));
      break;
    case kHostCloses:
    case kHostResets:
      expect(readLine(hzel), Read::Line, cycleLine(cycle, 0));
      expect(readLine(hzel), Read::Line, cycleLine(cycle, 1));
      if (cycle % kVariants == kHostResets) {
        expect(readLine(hzel), Read::Line, resetEvent());
      }
      expect(readLine(hzel), Read::Ended, "");
      break;
    case kTn3270:
      expect(readLine(hzel), Read::Line, cycleRow(cycle));
      break;
    case kVariants:
      break;
  }
  const auto start = Clock::now();
  zelclose(hzel);
  longestCloseUs = std::max(longestCloseUs, microsSince(start));
  return fault;
}

TEST(Lifecycle, TenThousandOpenCloseCyclesLeaveNothingBehind) {
  constexpr int kWarmUp = 300;
  const int kCycles = 10000 / kScale;
  CycleScript script;
  LoopHost host(script);
  Figures figures;

  // The warm-up brings every lazily built thing to its steady size: the handle table's slot,
  // malloc's per-thread arenas and free lists, glibc's cache of thread stacks, the host's tables.
  uint64_t cycle = 0;
  int64_t longestCloseUs = 0;
  for (; cycle < kWarmUp; ++cycle) {
    const std::string fault = runCycle(host, cycle, longestCloseUs);
    ASSERT_EQ(fault, "") << "warm-up cycle " << cycle;
  }
  ASSERT_TRUE(host.waitAllClosed(5000));
  const auto before = ProcessFigures::now();

  longestCloseUs = 0;
  int failed = 0;
  std::string firstFault;
  const auto start = Clock::now();
  for (int i = 0; i < kCycles; ++i, ++cycle) {
    const std::string fault = runCycle(host, cycle, longestCloseUs);
    if (!fault.empty() && failed++ == 0)
      firstFault = "cycle " + std::to_string(cycle) + ": " + fault;
    if (failed > 10) break;
  }
  const int64_t cyclesUs = microsSince(start);
  // The host closes its end when it sees the client's close, a moment later.
  EXPECT_TRUE(host.waitAllClosed(5000)) << host.open() << " host connections still open";
  const auto after = ProcessFigures::now();

  const int64_t heapDelta = after.heapBytes - before.heapBytes;
  const int64_t residentDelta = after.residentBytes - before.residentBytes;
  figures.add("cycles", cycle - kWarmUp);
  figures.add("failed_cycles", failed);
  figures.add("descriptor_delta", after.descriptors - before.descriptors);
  figures.add("thread_delta", after.threads - before.threads);
  figures.add("heap_delta_bytes", heapDelta);
  figures.add("rss_delta_kib", residentDelta / 1024);
  figures.add("longest_zelclose_us", longestCloseUs);
  figures.add("cycles_ms", cyclesUs / 1000);

  EXPECT_EQ(failed, 0) << firstFault;
  EXPECT_EQ(static_cast<int>(cycle - kWarmUp), kCycles);
  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_EQ(after.threads, before.threads);
  // Heap: at most 4 bytes a cycle. Every allocation takes at least 16 bytes, so anything kept
  // per session, even once in four cycles, exceeds this; one-off growth (a bigger table in the
  // host or in malloc's bookkeeping) stays well within it.
  EXPECT_LT(heapDelta, 4 * int64_t{kCycles}) << "heap grew by " << heapDelta << " bytes";
  // Resident memory: at most 256 bytes a cycle, 2.5 MiB in all. A session that kept only one
  // touched page of what it maps (a receiver's stack, its pool) would add 4 KiB a cycle, 40 MiB;
  // what stays is allocator slack. Sanitizers keep freed memory in quarantine and map shadow
  // memory as the program touches new addresses, so their RSS says nothing about the library:
  // there the heap figure above and the sanitizer's own leak check stand in for it.
  if (!kSanitized) {
    EXPECT_LT(residentDelta, 256 * int64_t{kCycles}) << "RSS grew by " << residentDelta;
  }
  EXPECT_LT(longestCloseUs, 1000000);
}

}  // namespace
}  // namespace zel::stress
