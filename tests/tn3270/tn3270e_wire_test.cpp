// LU names and TN3270E through the C interface against a scripted host on loopback: what the
// open waits for and how it fails, the bytes each kind of line and key sends, and what zelget
// reports.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "tn3270_host.h"

namespace zel::test {
namespace {

const std::string TN3270E = "\x28";
const std::string CONNECT = "\x01", DEVICE_TYPE = "\x02", FUNCTIONS = "\x03", IS = "\x04",
                  REASON = "\x05", REJECT = "\x06", REQUEST = "\x07", SEND = "\x08";

std::string sub(const std::string& content) {
  return IAC + SB + TN3270E + content + IAC + SE;
}
std::string header(int type, int sequence) {
  return bytes({type, 0, 0, sequence >> 8, sequence & 0xFF});
}

std::string get(HZEL h, const char* name) {
  char value[64] = "?";
  zelget(h, name, value, sizeof value);
  return value;
}

// Reads lines up to the quiet marker.
void awaitQuiet(HZEL h) {
  char line[300];
  for (;;) {
    ASSERT_EQ(zelpeek(h, 5000), 1) << "no quiet marker";
    const int32_t n = zelgets(h, line, sizeof line);
    ASSERT_GT(n, 0);
    if (n == 1 && line[0] == '\x04') return;
  }
}

// The host's side of TN3270E up to the functions, checking what the session asks.
void negotiate(ScriptedHost& host, const std::string& lu) {
  host.send(IAC + DO + TN3270E);
  EXPECT_EQ(host.receive(3), IAC + WILL + TN3270E);
  host.send(sub(SEND + DEVICE_TYPE));
  const std::string request = sub(DEVICE_TYPE + REQUEST + "IBM-3278-2-E" + CONNECT + lu);
  EXPECT_EQ(host.receive(request.size()), request);
}

TEST(Tn3270eWire, OpenWaitsForTheLuAndRecordsCarryTheHeader) {
  ScriptedHost host;
  auto open =
      std::async(std::launch::async, [&] { return zel3270("TERM0042@127.0.0.1", host.port(), 2); });
  ASSERT_TRUE(host.accept());
  negotiate(host, "TERM0042");
  EXPECT_EQ(open.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the open returned before the host said which LU";
  host.send(sub(DEVICE_TYPE + IS + "IBM-3278-2-E" + CONNECT + "TERM0042"));
  const std::string functions = sub(FUNCTIONS + REQUEST + bytes({0, 2, 4}));
  EXPECT_EQ(host.receive(functions.size()), functions);
  host.send(sub(FUNCTIONS + IS + bytes({0, 2, 4})));
  const HZEL h = open.get();
  ASSERT_NE(h, 0u);
  EXPECT_EQ(get(h, "lu"), "TERM0042");
  EXPECT_EQ(get(h, "tn3270e"), "on");
  EXPECT_EQ(zelset(h, "tn3270e", "off"), 0) << "only ZEL_SET sets it";

  host.send(header(0, 0) + EW + WCC + EOR);
  awaitQuiet(h);
  EXPECT_EQ(zelputs(h, "ABC", 3), 3);
  const std::string record = header(0, 0) + bytes({0x7D}) + address(3) + ebc("ABC") + EOR;
  EXPECT_EQ(host.receive(record.size()), record);

  // ATTN and SYSREQ go out at once, the keyboard locked or not.
  EXPECT_EQ(zelputs(h,
                    "\x1b"
                    "A",
                    2),
            2);
  EXPECT_EQ(host.receive(2), IAC + "\xF4");
  EXPECT_EQ(zelputs(h,
                    "\x1b"
                    "S",
                    2),
            2);
  EXPECT_EQ(host.receive(2), IAC + "\xF5");

  // SSCP-LU text restores the keyboard, and the next line goes back as SSCP-LU text.
  host.send(header(7, 1) + ebc("USS READY") + EOR);
  awaitQuiet(h);
  EXPECT_EQ(zelputs(h, "\x1b\x6d", 2), 0) << "only ENTER in SSCP-LU mode";
  EXPECT_EQ(zelputs(h, "LOGON", 5), 5);
  const std::string sscp = header(7, 1) + ebc("LOGON") + EOR;
  EXPECT_EQ(host.receive(sscp.size()), sscp);
  zelclose(h);
}

TEST(Tn3270eWire, RefusedLuFailsTheOpenWithItsReason) {
  ScriptedHost host;
  // The reason is the opening thread's.
  auto open = std::async(std::launch::async, [&] {
    const HZEL h = zel3270("NOSUCH@127.0.0.1", host.port(), 2);
    return std::pair{h, zelquery(0, nullptr)};
  });
  ASSERT_TRUE(host.accept());
  negotiate(host, "NOSUCH");
  host.send(sub(DEVICE_TYPE + REJECT + REASON + "\x03"));  // INV-NAME
  const auto [h, reason] = open.get();
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(reason, ZEL_ELU);
}

TEST(Tn3270eWire, PlainTn3270SendsTheLuAfterTheTerminalTypeAndSysreqIsTestRequest) {
  ScriptedHost host;
  auto open =
      std::async(std::launch::async, [&] { return zel3270("GRP1@127.0.0.1", host.port(), 2); });
  ASSERT_TRUE(host.accept());
  host.send(IAC + DO + TTYPE + IAC + SB + TTYPE + "\x01" + IAC + SE);
  const std::string reply =
      IAC + WILL + TTYPE + IAC + SB + TTYPE + BINARY + "IBM-3278-2@GRP1" + IAC + SE;
  EXPECT_EQ(host.receive(reply.size()), reply);
  const HZEL h = open.get();
  ASSERT_NE(h, 0u);
  EXPECT_EQ(get(h, "lu"), "GRP1");
  EXPECT_EQ(get(h, "tn3270e"), "off");
  host.send(EW + WCC + EOR);
  awaitQuiet(h);
  EXPECT_EQ(zelputs(h,
                    "\x1b"
                    "S",
                    2),
            2);
  EXPECT_EQ(host.receive(3), bytes({0xF0}) + EOR);
  EXPECT_EQ(zelputs(h,
                    "\x1b"
                    "A",
                    2),
            2);
  EXPECT_EQ(host.receive(2), IAC + "\xF4");
  zelclose(h);
}

TEST(Tn3270eWire, LuIsRefusedInLineModeAndWhenEmpty) {
  for (const auto& [host, model] : {std::pair{"LU@127.0.0.1", 0}, {"@127.0.0.1", 2}}) {
    SCOPED_TRACE(host);
    const HZEL h = model == 0 ? zelopen(host, 23) : zel3270(host, 23, model);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(zelquery(0, nullptr), EINVAL);
  }
}

}  // namespace
}  // namespace zel::test
