// A long line on a 3270 session whose pool is full of received rows: it is refused with 8 and
// nothing of it reaches the host, while short lines with short records, built on the stack,
// still go out. The pool is watched through the library's internals; everything else goes through
// the C interface.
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

  // One input field over the whole screen, the cursor at its start. The host stands ready
  // before it floods the caller, so that the lines below need not wait.
  s.host.send(EW + WCC + SF + "\x40" + IC + EOR);
  EXPECT_EQ(s.put("ready"), 5);
  EXPECT_EQ(s.host.receive(13), bytes({0x7D}) + address(6) + sba(1) + "\x99\x85\x81\x84\xA8" + EOR);
  EXPECT_EQ(s.next(), QUIET);
  EXPECT_EQ(s.put("\x1BR"), 2);  // no answer comes: free the keyboard locally

  // Nobody reads: 700 rows are more than the pool holds (each takes its 80 bytes and a node),
  // so the receiver fills it and then waits for a reader. Each record rewrites the second row.
  std::string rows;
  for (int row = 0; row < 700; ++row)
    rows += W + "\xC0" + sba(80) + ebc(std::string(80, 'A')) + EOR;
  s.host.send(rows);

  constexpr size_t kLongLine = 300;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (os::Pool::kBytes - session->pool().used() >= kLongLine &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_LT(os::Pool::kBytes - session->pool().used(), kLongLine) << "the pool never filled";

  // A line longer than the stack buffer needs the pool; a short one with a short record not.
  EXPECT_EQ(s.put(std::string(kLongLine, 'b')), 8);
  EXPECT_EQ(s.put("abc"), 3);
  const std::string field = "\x99\x85\x81\x84\xA8\x81\x82\x83" + ebc(std::string(80, 'A'));
  const std::string expected = bytes({0x7D}) + address(9) + sba(1) + field + EOR;
  EXPECT_EQ(s.host.receive(expected.size()), expected);
  EXPECT_EQ(s.host.receiveFor(100), "");
  EXPECT_EQ(s.put("\x1BR"), 2);

  // Once the caller reads, the rows flow again and long lines and records fit.
  for (int row = 0; row < 700; ++row) {
    std::string line = s.next();
    if (line == QUIET) line = s.next();
    ASSERT_EQ(line, std::string(80, 'A')) << row;
  }
  EXPECT_EQ(s.put(std::string(kLongLine, 'b')), static_cast<int32_t>(kLongLine));
  const std::string record = bytes({0x7D}) + address(309) + sba(1) +
                             "\x99\x85\x81\x84\xA8\x81\x82\x83" + std::string(kLongLine, '\x82') +
                             EOR;
  EXPECT_EQ(s.host.receive(record.size()), record);
}

// A caller that uses the screen alone and never reads lines: with `lines` off the rows are not
// queued, so however many the host paints the receiver never waits for a reader and the screen
// stays live; the quiet marker still comes, once however many silences and keys pass unread.
TEST(Tn3270Pool, ScreenOnlyCallerWithLinesOffKeepsALiveScreen) {
  Tn3270Session s;
  auto session = findSession(s.hzel);
  ASSERT_TRUE(session);
  ASSERT_EQ(zelset(s.hzel, "lines", "off"), 1);
  char value[8];
  EXPECT_EQ(zelget(s.hzel, "lines", value, sizeof value), 3);
  EXPECT_STREQ(value, "off");
  EXPECT_EQ(zelset(s.hzel, "lines", "maybe"), 0);
  ASSERT_EQ(zelset(s.hzel, "quiet", "100"), 1);

  // 2000 records of a full row each: some 170 KB of rows, more than twice what the pool holds.
  std::string rows;
  auto text = [](int row) {
    const std::string number = "ROW " + std::to_string(row);
    return number + std::string(80 - number.size(), 'Z');
  };
  for (int row = 0; row < 2000; ++row) rows += W + "\xC2" + sba(80) + ebc(text(row)) + EOR;
  s.host.send(rows);

  // The screen follows to the last record.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string screen;
  for (;;) {
    screen.assign(renderedSize(kDefaultScreen), '\0');
    const int32_t n = zelscreen(s.hzel, screen.data(), static_cast<int32_t>(screen.size()));
    screen.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (n <= 0) screen = "<" + std::to_string(n) + ">";
    if (screen.find(text(1999)) != std::string::npos) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the screen stopped at:\n" << screen;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(session->pool().used(), 1024u);

  // Keys sent and answered while nobody reads: one marker waits, not one per turn.
  for (int key = 0; key < 3; ++key) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(s.put("\x1B\x6C"), 2);  // PA1: the key alone goes
    EXPECT_EQ(s.host.receive(3), bytes({0x6C, 0xFF, 0xEF}));
    s.host.send(W + "\xC2" + EOR);  // restores the keyboard
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(s.next(), QUIET);
  EXPECT_EQ(zelpeek(s.hzel, 0), 0) << "more than one line was queued";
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
