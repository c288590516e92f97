// The gate that holds 3270 input until the host is first ready: it opens only at a quiet second
// after the host's first complete record, a session that ends first lets its waiters go, and a
// deadline bounds the wait.
#include "ready_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace zel {
namespace {

using namespace std::chrono_literals;
using Outcome = ReadyGate::Outcome;

TEST(ReadyGate, OpensAtTheFirstQuietSecondAfterTheFirstRecord) {
  ReadyGate gate;
  auto waiter = std::async(std::launch::async, [&] { return gate.wait(); });
  gate.quiet();  // the connect's own silence: no record came yet
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  gate.recordEnded();  // the host may still ask a query before it reads input
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  gate.quiet();
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), Outcome::Open);
  // Open for good: a later end leaves failures to the send itself.
  gate.end();
  EXPECT_EQ(gate.wait(), Outcome::Open);
  EXPECT_TRUE(gate.isOpen());
}

TEST(ReadyGate, EndBeforeReadyReleasesWaiters) {
  ReadyGate gate;
  gate.recordEnded();
  auto waiter = std::async(std::launch::async, [&] { return gate.wait(); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  gate.end();
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), Outcome::Ended);
  gate.quiet();
  EXPECT_EQ(gate.wait(), Outcome::Ended);
  EXPECT_FALSE(gate.isOpen());
}

TEST(ReadyGate, DeadlineEndsTheWaitAndLeavesTheGateAsItWas) {
  ReadyGate gate;
  gate.recordEnded();
  EXPECT_EQ(gate.wait(std::chrono::steady_clock::now() + 50ms), Outcome::TimedOut);
  gate.quiet();
  EXPECT_EQ(gate.wait(std::chrono::steady_clock::now()), Outcome::Open);
}

}  // namespace
}  // namespace zel
