// A long line on a 3270 session whose pool is full of received rows: it is refused with 8 and
// nothing of it reaches the host, while short lines, built on the stack, still go out. The pool
// is watched through the library's internals; everything else goes through the C interface.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "handles.h"
#include "session.h"
#include "tn3270_host.h"

namespace zel::test {
namespace {

TEST(Tn3270Pool, LongLineWithPoolFullReturns8AndSendsNothing) {
  Tn3270Session s;
  auto session = findSession(s.hzel);
  ASSERT_TRUE(session);

  // Nobody reads: 700 full rows are more than the pool holds (each takes its 80 bytes and a
  // node), so the receiver fills it and then waits for a reader.
  std::string screen = EW + WCC;
  for (int row = 0; row < 700; ++row) screen += ebc(std::string(80, 'A'));
  s.host.send(screen + EOR);

  constexpr size_t kLongRecord = 249 + 8;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (os::Pool::kBytes - session->pool().used() >= kLongRecord &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_LT(os::Pool::kBytes - session->pool().used(), kLongRecord) << "the pool never filled";

  EXPECT_EQ(s.put(std::string(249, 'a')), 8);
  EXPECT_EQ(s.put(std::string(248, 'b')), 248);
  EXPECT_EQ(s.put("abc"), 3);
  const std::string expected =
      inputRecord(0x7D, 0, std::string(248, '\x82')) + inputRecord(0x7D, 0, "\x81\x82\x83");
  EXPECT_EQ(s.host.receive(expected.size()), expected);
  EXPECT_EQ(s.host.receiveFor(100), "");

  // Once the caller reads, the rows flow again and long lines fit.
  for (int row = 0; row < 700; ++row) ASSERT_EQ(s.next(), std::string(80, 'A')) << row;
  EXPECT_EQ(s.put(std::string(249, 'a')), 249);
  EXPECT_EQ(s.host.receive(257), inputRecord(0x7D, 0, std::string(249, '\x81')));
}

TEST(Tn3270Pool, LargestLengthIsRefusedWithoutOverflow) {
  // The record is the length plus 8: sized without signed arithmetic, it finds no room in the
  // pool. Only the first byte of the caller's data is read (for ESC), so a short buffer will do.
  Tn3270Session s;
  EXPECT_EQ(zelputs(s.hzel, "a", INT32_MAX), 8);
  EXPECT_EQ(zelputs(s.hzel, "\x1B\x7D", INT32_MAX), 8);
  EXPECT_EQ(s.host.receiveFor(100), "");
}

}  // namespace
}  // namespace zel::test
