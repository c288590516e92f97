// Handle values that name no session, given to every function of the C interface from several
// threads at once: made-up values, the fixed ones that are never sessions, handles of closed
// sessions, and values one step away from live handles (neighbouring slots, other generations of
// the same slot, single bits flipped). Each call must return its "no session" result, write
// nothing into the caller's memory and leave the live sessions as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "loop_host.h"
#include "scripted_host.h"
#include "stress_support.h"
#include "zel.h"

namespace zel::stress {
namespace {

using zel::test::ScriptedHost;

enum Kind { kFixed, kStale, kNearLive, kOtherGeneration, kFlippedBit, kAnyValue, kKinds };
const char* const kKindNames[] = {"fixed",       "stale",    "near_live", "other_generation",
                                  "flipped_bit", "any_value"};

// Calls every function with `hzel` and counts the calls that did not answer "no session" or
// that touched the caller's memory.
int callEverything(HZEL hzel) {
  int faults = 0;
  auto check = [&](bool ok) { faults += ok ? 0 : 1; };
  char buffer[16];
  std::memset(buffer, 'z', sizeof buffer);
  check(zelgets(hzel, buffer, sizeof buffer) == 0);
  check(zelgets(hzel, buffer, -5) == 0);
  check(zelgets(hzel, nullptr, 0) == 0);
  check(std::all_of(buffer, buffer + sizeof buffer, [](char c) { return c == 'z'; }));
  check(zelpeek(hzel, 0) == 0);
  check(zelpeek(hzel, -1) == 0);  // with no session there is nothing to wait for
  check(zelputs(hzel, "abc", 3) == 0);
  check(zelputs(hzel, "", 0) == 0);
  check(zelputs(hzel, nullptr, 5) == 0);
  check(zelcommand(hzel, "AYT") == 0);
  check(zelcommand(hzel, nullptr) == 0);
  ZELQUERY query{0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC};
  check(zelquery(hzel, &query) == 0);
  check(query.address == 0xAAAAAAAA && query.port == 0xBBBBBBBB && query.socket == 0xCCCCCCCC);
  check(zelquery(hzel, nullptr) == 0);
  check(zelclose(hzel) == 0);
  return faults;
}

// A session on a scripted host that must come through the barrage unharmed.
struct LiveSession {
  ScriptedHost host;
  HZEL hzel = 0;
};

TEST(Handles, ValuesNamingNoSessionGetNothingFromEveryFunction) {
  constexpr uint32_t kSeed = 0x2A5EED;
  constexpr int kThreads = 4;
  const int kValuesPerThread = 50000 / kScale;
  Figures figures;

  // Closed sessions between and around the live ones, so that stale handles share slots and
  // neighbour slots with live handles; the later opens reuse slots freed first, under a new
  // generation.
  LoopHost::Script silent;
  LoopHost many(silent);
  std::vector<HZEL> stale;
  std::vector<std::unique_ptr<LiveSession>> live;
  auto openAndClose = [&](int count) {
    std::vector<HZEL> opened;
    for (int i = 0; i < count; ++i) {
      const HZEL hzel = zelopen("127.0.0.1", many.port());
      ASSERT_NE(hzel, 0u);
      opened.push_back(hzel);
    }
    for (HZEL hzel : opened) {
      EXPECT_EQ(zelclose(hzel), 0);
      stale.push_back(hzel);
    }
  };
  for (int round = 0; round < 4; ++round) {
    openAndClose(24);
    for (int i = 0; i < 2; ++i) {
      live.push_back(std::make_unique<LiveSession>());
      LiveSession& s = *live.back();
      s.hzel = zelopen("127.0.0.1", s.host.port());
      ASSERT_NE(s.hzel, 0u);
      ASSERT_TRUE(s.host.accept());
    }
  }
  std::set<HZEL> liveHandles;
  for (const auto& s : live) liveHandles.insert(s->hzel);
  for (HZEL hzel : stale) ASSERT_EQ(liveHandles.count(hzel), 0u) << "a handle was handed out twice";

  std::atomic<int64_t> calls{0}, faults{0};
  std::atomic<int64_t> perKind[kKinds] = {};
  std::atomic<HZEL> firstFaulty{0};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(kSeed + t);
      const std::vector<HZEL> liveList(liveHandles.begin(), liveHandles.end());
      const HZEL fixed[] = {0, 66, 0xFFFFFFFF, 1, 0xFFFF, 0x10000, 0xFFFF0000, 0x7FFFFFFF};
      auto pick = [&](const auto& list) { return list[random() % std::size(list)]; };
      for (int i = 0; i < kValuesPerThread; ++i) {
        const auto kind = static_cast<Kind>(i % kKinds);
        const HZEL near = pick(liveList);
        HZEL value = 0;
        switch (kind) {
          case kFixed:
            value = pick(fixed);
            break;
          case kStale:
            value = pick(stale);
            break;
          case kNearLive:
            value = near + static_cast<HZEL>(static_cast<int>(random() % 33) - 16);
            break;
          case kOtherGeneration:
            value = (near & 0xFFFF) | (static_cast<HZEL>(random()) << 16);
            break;
          case kFlippedBit:
            value = near ^ (HZEL{1} << (random() % 32));
            break;
          case kAnyValue:
          case kKinds:
            value = static_cast<HZEL>(random());
            break;
        }
        if (liveHandles.count(value) != 0) continue;  // a live session, not a made-up value
        ++perKind[kind];
        calls += 15;
        if (const int f = callEverything(value); f != 0) {
          HZEL none = 0;
          firstFaulty.compare_exchange_strong(none, value);
          faults += f;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const int64_t elapsedUs = microsSince(start);

  // The live sessions still work both ways, and the barrage sent their hosts nothing.
  int liveOk = 0;
  for (size_t i = 0; i < live.size(); ++i) {
    SCOPED_TRACE("live session " + std::to_string(i));
    LiveSession& s = *live[i];
    const std::string line = "still here " + std::to_string(i);
    s.host.send(line + "\r\n");
    // A quiet marker comes first when the barrage took longer than the host's silent second.
    Read got = readLine(s.hzel);
    while (got.kind == Read::Line && got.text == "\x04") got = readLine(s.hzel);
    EXPECT_EQ(got.kind, Read::Line);
    EXPECT_EQ(got.text, line);
    const std::string answer = "alive " + std::to_string(i);
    EXPECT_EQ(zelputs(s.hzel, answer.data(), static_cast<int32_t>(answer.size())),
              static_cast<int32_t>(answer.size()));
    EXPECT_EQ(s.host.receive(answer.size() + 2), answer + "\r\n");
    EXPECT_EQ(s.host.receiveFor(20), "");
    ZELQUERY query{};
    EXPECT_EQ(zelquery(s.hzel, &query), 0);
    EXPECT_EQ(query.port, static_cast<uint32_t>(s.host.port()));
    if (got.text == line) ++liveOk;
    EXPECT_EQ(zelclose(s.hzel), 0);
  }

  figures.add("seed", kSeed);
  figures.add("threads", kThreads);
  for (int k = 0; k < kKinds; ++k)
    figures.add(std::string("values_") + kKindNames[k], perKind[k].load());
  figures.add("calls", calls.load());
  figures.add("faulty_results", faults.load());
  figures.add("live_sessions_intact", liveOk);
  figures.add("stale_handles", stale.size());
  figures.add("ms", elapsedUs / 1000);
  EXPECT_EQ(faults.load(), 0) << "first faulty handle value " << firstFaulty.load();
  EXPECT_EQ(liveOk, static_cast<int>(live.size()));
}

}  // namespace
}  // namespace zel::stress
