// The line-mode interpreter fed tables of bytes: each case whole, one byte at a time, and split
// in two at every offset must give the same lines and replies.
#include "line_receiver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_sink.h"

namespace zel {
namespace {

using test::bytesOf;
using test::RecordingSink;
using Lines = std::vector<std::string>;

// Telnet bytes spelled as in the protocol documents, for readable cases.
const std::string IAC = "\xFF", WILL = "\xFB", WONT = "\xFC", DO = "\xFD", DONT = "\xFE",
                  SB = "\xFA", SE = "\xF0", AYT = "\xF6", GA = "\xF9", EC = "\xF7", EL = "\xF8",
                  DM = "\xF2", NOP = "\xF1", BRK = "\xF3", EOR = "\xEF";
const std::string QUIET = "\x04", EVENT = "\x05";
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

struct Case {
  const char* name;
  std::string input;
  Lines lines;
  std::string replies;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"CrLfEndsLine", "abc\r\n", {"abc"}, ""},
      {"CrNulEndsLine", std::string("abc\r\0", 5), {"abc"}, ""},
      {"LfAloneEndsLine", "abc\n", {"abc"}, ""},
      {"ByteAfterBareCrIsKept", "abc\rdef\n", {"abcdef"}, ""},
      {"BusyboxLoginPrompt", "\r\n\rlogin: \n", {"login: "}, ""},
      {"EmptyLinesAreNotQueued", "\r\n\r\n\n", {}, ""},
      {"ControlBytesAreText", "a\tb\x04\n", {"a\tb\x04"}, ""},
      {"HighBytesDropped",
       "a\xE9"
       "b\n",
       {"ab"},
       ""},
      {"DoubledIacYieldsNothing", "a" + IAC + IAC + "b\n", {"ab"}, ""},
      {"DoIsRefused", IAC + DO + bytes({24}), {}, IAC + WONT + bytes({24})},
      {"DontIsAnsweredWont", IAC + DONT + bytes({1}), {}, IAC + WONT + bytes({1})},
      {"WillEchoIsAccepted", IAC + WILL + bytes({1}), {}, IAC + DO + bytes({1})},
      {"OtherWillIsDeclined", IAC + WILL + bytes({3}), {}, IAC + DONT + bytes({3})},
      {"WontIsNotAnswered", IAC + WONT + bytes({1}) + IAC + WONT + bytes({3}), {}, ""},
      {"RepliesInOrder",
       IAC + DO + bytes({24}) + IAC + WILL + bytes({1}) + IAC + DO + bytes({31}),
       {},
       IAC + WONT + bytes({24}) + IAC + DO + bytes({1}) + IAC + WONT + bytes({31})},
      {"EraseCharacter", "ab" + IAC + EC + "c\n", {"ac"}, ""},
      {"EraseCharacterOnEmptyLine", IAC + EC + "c\n", {"c"}, ""},
      {"EraseLine", "ab" + IAC + EL + "c\n", {"c"}, ""},
      {"DataMarkDiscardsPending", "ab" + IAC + DM + "c\n", {"c"}, ""},
      {"CommandEndsPendingLine", "ab" + IAC + AYT, {"ab", EVENT + "AYT"}, ""},
      {"CommandAlone", IAC + GA, {EVENT + "GA"}, ""},
      {"EveryReportedCommand",
       IAC + NOP + IAC + BRK + IAC + EOR + IAC + bytes({0xF4}),
       {EVENT + "NOP", EVENT + "BREAK", EVENT + "EOR", EVENT + "IP"},
       ""},
      {"UnknownCommandDropped", "a" + IAC + bytes({0x80}) + "b\n", {"ab"}, ""},
      {"SubnegotiationSilent", "a" + IAC + SB + bytes({24, 1}) + IAC + SE + "b\n", {"ab"}, ""},
      {"IacInsideSubnegotiation",
       IAC + SB + bytes({24}) + IAC + IAC + "x" + IAC + SE + "ok\n",
       {"ok"},
       ""},
      {"LongRunSplitsAt256",
       std::string(300, 'x') + "\n",
       {std::string(256, 'x'), std::string(44, 'x')},
       ""},
      {"Exactly256ThenLineEnd", std::string(256, 'y') + "\r\n", {std::string(256, 'y')}, ""},
  };
  return table;
}

RecordingSink run(const std::vector<std::string>& pieces) {
  RecordingSink sink;
  LineReceiver receiver(sink);
  for (const auto& piece : pieces) receiver.feed(bytesOf(piece));
  receiver.finish();
  return sink;
}

TEST(LineReceiver, ByteTableWholeBytewiseAndSplit) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto whole = run({c.input});
    EXPECT_EQ(whole.lines, c.lines);
    EXPECT_EQ(whole.replies, c.replies);

    std::vector<std::string> single;
    for (char ch : c.input) single.emplace_back(1, ch);
    auto bytewise = run(single);
    EXPECT_EQ(bytewise.lines, c.lines);
    EXPECT_EQ(bytewise.replies, c.replies);

    for (size_t at = 1; at < c.input.size(); ++at) {
      auto split = run({c.input.substr(0, at), c.input.substr(at)});
      EXPECT_EQ(split.lines, c.lines) << "split at " << at;
      EXPECT_EQ(split.replies, c.replies) << "split at " << at;
    }
  }
}

TEST(LineReceiver, EchoOfferAndWithdrawalReachTheSession) {
  RecordingSink sink;
  LineReceiver receiver(sink);
  receiver.feed(
      bytesOf(IAC + WILL + bytes({1}) + IAC + WILL + bytes({3}) + IAC + WONT + bytes({1})));
  EXPECT_EQ(sink.echoChanges, (std::vector<bool>{true, false}));
}

TEST(LineReceiver, QuietCompletesPendingLineThenMarks) {
  RecordingSink sink;
  LineReceiver receiver(sink);
  receiver.feed(bytesOf("login: "));
  receiver.quiet();
  EXPECT_EQ(sink.lines, (Lines{"login: ", QUIET}));
  receiver.quiet();
  EXPECT_EQ(sink.lines, (Lines{"login: ", QUIET, QUIET}));
}

TEST(LineReceiver, QuietInsideCommandIsConsumedByIt) {
  // A silence that falls between IAC and its command byte: the synthetic line end is taken as the
  // command byte, so the marker joins the pending text; the next data is read from Text again.
  RecordingSink sink;
  LineReceiver receiver(sink);
  receiver.feed(bytesOf("ab" + IAC));
  receiver.quiet();
  receiver.feed(bytesOf("cd\n"));
  EXPECT_EQ(sink.lines, (Lines{"ab" + QUIET, "cd"}));
}

TEST(LineReceiver, FinishDeliversPendingText) {
  RecordingSink sink;
  LineReceiver receiver(sink);
  receiver.feed(bytesOf("bye"));
  receiver.finish();
  EXPECT_EQ(sink.lines, (Lines{"bye"}));
}

}  // namespace
}  // namespace zel
