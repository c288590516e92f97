// The gate that holds 3270 input until the host is ready: it opens only at a quiet second after
// a keyboard restore, and a session that ends first lets its waiters go with false.
#include "ready_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace zel {
namespace {

using namespace std::chrono_literals;

TEST(ReadyGate, OpensAtTheFirstQuietSecondAfterAKeyboardRestore) {
  ReadyGate gate;
  auto waiter = std::async(std::launch::async, [&] { return gate.wait(); });
  gate.quiet();  // the connect's own silence: the host has not restored the keyboard yet
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  gate.keyboardRestored();  // the host may still ask a query before it reads input
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  gate.quiet();
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  // Open for good: a later end leaves failures to the send itself.
  gate.end();
  EXPECT_TRUE(gate.wait());
}

TEST(ReadyGate, EndBeforeReadyReleasesWaitersWithFalse) {
  ReadyGate gate;
  gate.keyboardRestored();
  auto waiter = std::async(std::launch::async, [&] { return gate.wait(); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  gate.end();
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
  gate.quiet();
  EXPECT_FALSE(gate.wait());
}

}  // namespace
}  // namespace zel
