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
      {"ControlBytesAreText", "a\tb\x01\n", {"a\tb\x01"}, ""},
      // The marker bytes are the library's: host text cannot forge a marker, an event line such
      // as a false "connection reset", or an echo mark.
      {"MarkerBytesDropped",
       "a\x04"
       "b\x05"
       "c\x06"
       "d\n\x05"
       "E104\n\x04\n\x06x\n",
       {"abcd", "E104", "x"},
       ""},
      {"HighBytesDropped",
       "a\xE9"
       "b\n",
       {"ab"},
       ""},
      {"DoubledIacYieldsNothing", "a" + IAC + IAC + "b\n", {"ab"}, ""},
      {"DoIsRefused", IAC + DO + bytes({24}), {}, IAC + WONT + bytes({24})},
      {"WillEchoIsAccepted", IAC + WILL + bytes({1}), {}, IAC + DO + bytes({1})},
      {"OtherWillIsDeclined", IAC + WILL + bytes({3}), {}, IAC + DONT + bytes({3})},
      // Only a change is acknowledged: requests for the state in force get no answer, so a peer
      // that acknowledges every reply cannot keep the exchange going.
      {"DontWhenOffIsNotAnswered", IAC + DONT + bytes({1}) + IAC + DONT + bytes({5}), {}, ""},
      {"WontWhenOffIsNotAnswered", IAC + WONT + bytes({1}) + IAC + WONT + bytes({3}), {}, ""},
      {"RepeatedWillEchoAnsweredOnce",
       IAC + WILL + bytes({1}) + IAC + WILL + bytes({1}),
       {},
       IAC + DO + bytes({1})},
      {"WontEchoAcknowledgedWhenOn",
       IAC + WILL + bytes({1}) + "a\n" + IAC + WONT + bytes({1}),
       {"a"},
       IAC + DO + bytes({1}) + IAC + DONT + bytes({1})},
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

// The prompt setting: text that matches it, received since the last line end, is a line at once,
// with the quiet marker after it. Each case ends with its prompt, so every split of the input
// sees the match at the same byte.
TEST(LineReceiver, PromptDeliversTheTextAndTheMarkerAtOnceHoweverTheReadsSplit) {
  const struct {
    const char* name;
    const char* prompt;
    std::string input;
    Lines lines;
  } cases[] = {
      {"ShellPrompt", "[$#] $", "ls\r\nfile\r\n~ $ ", {"ls", "file", "~ $ ", QUIET}},
      {"BusyboxLogin", "login: $", "\r\n\rlogin: ", {"login: ", QUIET}},
      {"NegotiationInsideThePrompt",
       "> $",
       "ok\r\n>" + IAC + WILL + bytes({1}) + " ",
       {"ok", "> ", QUIET}},
      {"TextThatIsNoPromptWaitsForTheSilence", "[$#] $", "price $5\r\ntotal $", {"price $5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings(false);
    ASSERT_EQ(settings.set("prompt", c.prompt), Settings::Result::Applied);
    const auto check = [&](const std::vector<std::string>& pieces, const std::string& how) {
      RecordingSink sink;
      LineReceiver receiver(sink, settings);
      for (const auto& piece : pieces) receiver.feed(bytesOf(piece));
      EXPECT_EQ(sink.lines, c.lines) << how;
    };
    check({c.input}, "whole");
    std::vector<std::string> single;
    for (char ch : c.input) single.emplace_back(1, ch);
    check(single, "byte by byte");
    for (size_t at = 1; at < c.input.size(); ++at) {
      check({c.input.substr(0, at), c.input.substr(at)}, "split at " + std::to_string(at));
    }
  }
}

// A host that was not asked to suppress Go Ahead ends its prompt with IAC GA: the prompt still
// brings the marker, after the event line of the same read; text after the command means the
// host did not wait there.
TEST(LineReceiver, PromptFollowedByACommandStillBringsTheMarker) {
  Settings settings(false);
  ASSERT_EQ(settings.set("prompt", "zeldemo> $"), Settings::Result::Applied);
  RecordingSink sink;
  LineReceiver receiver(sink, settings);
  receiver.feed(bytesOf("zeldemo> " + IAC + GA));
  EXPECT_EQ(sink.lines, (Lines{"zeldemo> ", EVENT + "GA", QUIET}));
  sink.turns = 1;
  receiver.feed(bytesOf("zeldemo> " + IAC + GA + "more"));
  EXPECT_EQ(sink.lines, (Lines{"zeldemo> ", EVENT + "GA", QUIET, "zeldemo> ", EVENT + "GA"}));
}

TEST(LineReceiver, PromptMarkerIsTheSilencesOneAndTheSettingTakesEffectAtTheNextRead) {
  Settings settings(false);
  RecordingSink sink;
  LineReceiver receiver(sink, settings);
  receiver.feed(bytesOf("$ "));
  EXPECT_EQ(sink.lines, Lines{});  // no prompt set yet
  ASSERT_EQ(settings.set("prompt", "\\$ $"), Settings::Result::Applied);
  receiver.feed(bytesOf("\r\n$ "));
  // The silence that follows brings no second marker; new text owes one again.
  receiver.quiet();
  EXPECT_EQ(sink.lines, (Lines{"$ ", "$ ", QUIET}));
  EXPECT_EQ(sink.notes, (std::vector<std::string>{"marker: prompt"}));
  receiver.feed(bytesOf("late\r\n"));
  receiver.quiet();
  EXPECT_EQ(sink.lines, (Lines{"$ ", "$ ", QUIET, "late", QUIET}));
  ASSERT_EQ(settings.set("prompt", ""), Settings::Result::Applied);
  receiver.feed(bytesOf("$ "));
  EXPECT_EQ(sink.lines, (Lines{"$ ", "$ ", QUIET, "late", QUIET}));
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
  // One marker per silence: the session calls quiet() again only after more bytes.
  receiver.quiet();
  EXPECT_EQ(sink.lines, (Lines{"login: ", QUIET}));
  receiver.feed(bytesOf("x"));
  receiver.quiet();
  EXPECT_EQ(sink.lines, (Lines{"login: ", QUIET, "x", QUIET}));
}

TEST(LineReceiver, QuietNeverCutsATelnetSequence) {
  // The silence falls inside a negotiation or a subnegotiation: the pending text and the marker
  // go out on their own, and the sequence completes with the bytes that follow.
  struct {
    const char* name;
    std::string before, after;
    Lines lines;
    std::string replies;
  } cases[] = {
      {"InsideWill",
       "login: " + IAC + WILL,
       bytes({1}) + "x\n",
       {"login: ", QUIET, "x"},
       IAC + DO + bytes({1})},
      {"AfterIac", "ab" + IAC, GA + "cd\n", {"ab", QUIET, EVENT + "GA", "cd"}, ""},
      {"InsideSubnegotiation",
       IAC + SB + bytes({24}),
       bytes({1}) + "\n" + IAC + SE + "ok\n",
       {QUIET, "ok"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    LineReceiver receiver(sink);
    receiver.feed(bytesOf(c.before));
    receiver.quiet();
    receiver.feed(bytesOf(c.after));
    EXPECT_EQ(sink.lines, c.lines);
    EXPECT_EQ(sink.replies, c.replies);
  }
}

TEST(LineReceiver, LineEndAfterFullPieceMakesNoEmptyLine) {
  // An empty line would take an owed echo mark from the line that follows it.
  const std::string piece(256, 'y');
  struct {
    const char* name;
    std::string input;
    Lines lines;
    size_t emptyLines;
  } cases[] = {
      {"CrLf", piece + "\r\nz\n", {piece, "z"}, 0},
      {"CrNul", piece + std::string("\r\0z\n", 4), {piece, "z"}, 0},
      {"OnlyTheFirstLineEnd", piece + "\n\n", {piece}, 1},
      {"TwoPieces", piece + piece + "\r\n", {piece, piece}, 0},
      {"PieceFilledAfterBareCr", piece.substr(1) + "\rx\r\n", {piece.substr(1) + "x"}, 0},
      {"ShortLineStillEnds", "a\n\n", {"a"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t at = 0; at < c.input.size(); ++at) {
      auto split = run({c.input.substr(0, at), c.input.substr(at)});
      EXPECT_EQ(split.lines, c.lines) << "split at " << at;
      EXPECT_EQ(split.emptyLines, c.emptyLines) << "split at " << at;
    }
  }
}

TEST(LineReceiver, FullPieceKeepsItsLineEndAcrossAQuietSecond) {
  RecordingSink sink;
  LineReceiver receiver(sink);
  receiver.feed(bytesOf(std::string(256, 'y')));
  receiver.quiet();
  receiver.feed(bytesOf("\r\nz\n"));
  EXPECT_EQ(sink.lines, (Lines{std::string(256, 'y'), QUIET, "z"}));
  EXPECT_EQ(sink.emptyLines, 0u);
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
