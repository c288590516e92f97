// Results of sends that fail part-way. The test links the library statically with sendmsg
// wrapped (-Wl,--wrap=sendmsg): once armed, the wrapper lets a given number of bytes through to
// the real socket and fails every later send with EPIPE, as a connection lost mid-line would.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>

#include "scripted_host.h"
#include "zel.h"

namespace {
// Bytes the library may still send; negative: no limit.
std::atomic<long> allowance{-1};
}  // namespace

extern "C" ssize_t __real_sendmsg(int fd, const msghdr* message, int flags);

extern "C" ssize_t __wrap_sendmsg(int fd, const msghdr* message, int flags) {
  const long left = allowance.load();
  if (left < 0) return __real_sendmsg(fd, message, flags);
  if (left == 0) {
    errno = EPIPE;
    return -1;
  }
  // The same parts, cut after `left` bytes.
  iovec parts[8];
  msghdr cut = *message;
  size_t room = static_cast<size_t>(left);
  size_t count = 0;
  for (size_t i = 0; i < message->msg_iovlen && i < 8 && room != 0; ++i) {
    parts[count] = message->msg_iov[i];
    if (parts[count].iov_len > room) parts[count].iov_len = room;
    room -= parts[count].iov_len;
    ++count;
  }
  cut.msg_iov = parts;
  cut.msg_iovlen = count;
  const ssize_t sent = __real_sendmsg(fd, &cut, flags);
  if (sent > 0) allowance -= sent;
  return sent;
}

namespace {

using zel::test::ScriptedHost;

TEST(SendFault, ResultIsBelowLengthUnlessEverythingWentOut) {
  struct Case {
    const char* name;
    int32_t model;  // 0: line mode
    long allowance;
    std::function<int32_t(HZEL)> call;
    int32_t result;
    std::string wire;
  } cases[] = {
      {"LineSent", 0, -1, [](HZEL h) { return zelputs(h, "hello", 5); }, 5, "hello\r\n"},
      {"LineEndLost", 0, 5, [](HZEL h) { return zelputs(h, "hello", 5); }, 4, "hello"},
      {"HalfOfLineEndLost", 0, 6, [](HZEL h) { return zelputs(h, "hello", 5); }, 4, "hello\r"},
      {"PartOfTheData", 0, 3, [](HZEL h) { return zelputs(h, "hello", 5); }, 3, "hel"},
      {"NothingSent", 0, 0, [](HZEL h) { return zelputs(h, "hello", 5); }, -1, ""},
      // A data byte 0xFF goes out doubled; results count the caller's bytes, and a 0xFF only
      // when both of its bytes went.
      {"IacDoubled", 0, -1, [](HZEL h) { return zelputs(h, "a\xFFz", 3); }, 3, "a\xFF\xFFz\r\n"},
      {"IacPairCut", 0, 2, [](HZEL h) { return zelputs(h, "a\xFFz", 3); }, 1, "a\xFF"},
      {"IacPairWhole", 0, 3, [](HZEL h) { return zelputs(h, "a\xFFz", 3); }, 2, "a\xFF\xFF"},
      {"IacLineEndLost", 0, 4, [](HZEL h) { return zelputs(h, "a\xFFz", 3); }, 2, "a\xFF\xFFz"},
      {"BareLineEndHalfSent", 0, 1, [](HZEL h) { return zelputs(h, "", 0); }, -1, "\r"},
      {"CommandSent", 0, -1, [](HZEL h) { return zelcommand(h, "ayt"); }, 2, "\xFF\xF6"},
      {"CommandHalfSent", 0, 1, [](HZEL h) { return zelcommand(h, "ayt"); }, 1, "\xFF"},
      {"CommandNotSent", 0, 0, [](HZEL h) { return zelcommand(h, "ayt"); }, -1, ""},
      // A 3270 record of 10 bytes for a line of 2 typed into the field at 1 (see kScreen).
      {"RecordSent", 2, -1, [](HZEL h) { return zelputs(h, "ab", 2); }, 2,
       "\x7D\x40\xC3\x11\x40\xC1\x81\x82\xFF\xEF"},
      {"RecordCutShort", 2, 3, [](HZEL h) { return zelputs(h, "ab", 2); }, -1, "\x7D\x40\xC3"},
      {"RecordLostItsEnd", 2, 9, [](HZEL h) { return zelputs(h, "ab", 2); }, -1,
       "\x7D\x40\xC3\x11\x40\xC1\x81\x82\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host;
    const HZEL h =
        c.model == 0 ? zelopen("127.0.0.1", host.port()) : zel3270("127.0.0.1", host.port(), 2);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(host.accept());
    // A 3270 host paints one input field from address 1, the cursor in it, and restores the
    // keyboard: the line goes out after its quiet second.
    if (c.model != 0) host.send(std::string("\xF5\xC3\x1D\x40\x13\xFF\xEF", 7));
    allowance = c.allowance;
    EXPECT_EQ(c.call(h), c.result);
    allowance = -1;
    EXPECT_EQ(host.receiveFor(100), c.wire);
    zelclose(h);
  }
}

}  // namespace
