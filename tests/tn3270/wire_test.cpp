// 3270 sessions through the C interface of libzel.so against a scripted tn3270 host on
// loopback: the bytes on the wire in both directions and the lines the caller reads.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tn3270_host.h"

namespace zel::test {
namespace {

TEST(Tn3270Wire, RefusedModelMakesNoConnection) {
  ScriptedHost host;
  for (int32_t model : {1, 6, -1}) {
    SCOPED_TRACE(model);
    EXPECT_EQ(zel3270("127.0.0.1", host.port(), model), 66u);
  }
  EXPECT_FALSE(host.accept(200));
}

TEST(Tn3270Wire, NegotiationAndReadRepliesPerModel) {
  const std::string start = IAC + DO + TTYPE + IAC + SB + TTYPE + "\x01" + IAC + SE + IAC + DO +
                            ENDREC + IAC + WILL + ENDREC + IAC + DO + BINARY + IAC + WILL + BINARY +
                            IAC + DO + "\x01";
  for (int32_t model : {0, 2, 3, 4, 5}) {
    SCOPED_TRACE("model " + std::to_string(model));
    Tn3270Session s(model);
    const char digit = static_cast<char>('0' + (model == 0 ? 2 : model));
    const std::string terminalType =
        IAC + SB + TTYPE + BINARY + "IBM-3278-" + std::string(1, digit) + IAC + SE;
    ASSERT_EQ(terminalType.size(), 16u);
    const std::string expected = IAC + WILL + TTYPE + terminalType + IAC + WILL + ENDREC + IAC +
                                 DO + ENDREC + IAC + WILL + BINARY + IAC + DO + BINARY + IAC +
                                 WONT + "\x01";
    s.host.send(start);
    EXPECT_EQ(s.host.receive(expected.size()), expected);
    // Read Modified, whatever follows it up to the end of the record.
    s.host.send("\xF6" + ebc("XY") + EOR);
    EXPECT_EQ(s.host.receive(5), bytes({0x60, 0x40, 0x40, 0xFF, 0xEF}));
  }
}

TEST(Tn3270Wire, QuietMarkerAfterEverySilenceThatFollowsARecord) {
  Tn3270Session s;
  EXPECT_EQ(zelpeek(s.hzel, 1400), 0) << "a connect with nothing sent gets no quiet marker";

  // A full row is delivered at its last column; the silence after it still gives the marker.
  s.host.send(EW + WCC + ebc("ROW") + ebc(std::string(77, ' ')) + EOR);
  EXPECT_EQ(s.next(), "ROW" + std::string(77, ' '));
  EXPECT_EQ(s.next(), QUIET);

  // A screen that ends with the cursor in a field on a new row: nothing pending, marker anyway.
  s.host.send(EW + WCC + sba(0) + SF + "\x60" + ebc("READY") + sba(80) + SF + "\x40" + IC + EOR);
  EXPECT_EQ(s.next(), " READY");
  EXPECT_EQ(s.next(), QUIET);
  EXPECT_EQ(zelpeek(s.hzel, 1400), 0) << "one marker per silence";
}

// A pause of a second in the middle of a record, as a retransmission makes: the record goes on.
TEST(Tn3270Wire, RecordSurvivesASilenceInsideIt) {
  Tn3270Session s;
  s.host.send(EW + WCC + ebc("1"));
  EXPECT_EQ(s.next(), "1");
  EXPECT_EQ(s.next(), QUIET);
  // F2 is the digit 2 here, not Read Buffer: no read reply goes out.
  s.host.send(ebc("2") + EOR);
  // The row went out at the silence and the record changed it: it comes again as it stands.
  EXPECT_EQ(s.next(), "12");
  EXPECT_EQ(s.next(), QUIET);
  EXPECT_EQ(s.host.receiveFor(100), "");
  std::string screen(2000, '\0');
  ASSERT_EQ(zelscreen(s.hzel, screen.data(), 2000), 24 * 81);
  EXPECT_EQ(screen.substr(0, 81), "12" + std::string(78, ' ') + "\n");
}

// The screen as text for every model, and the results for small buffers and other sessions.
TEST(Tn3270Wire, ScreenAndCursorAfterTheLastCompleteRecord) {
  struct Model {
    int32_t model;
    int32_t rows, columns;
  };
  for (auto [model, rows, columns] :
       {Model{2, 24, 80}, Model{3, 32, 80}, Model{4, 43, 80}, Model{5, 27, 132}}) {
    SCOPED_TRACE("model " + std::to_string(model));
    Tn3270Session s(model);
    const int32_t last = rows * columns - 1;
    // Erase/Write Alternate, a protected label, a hidden field, text on the last position, the
    // cursor on the second row; then the start of a record that never ends.
    s.host.send("\x7E" + WCC + SF + "\x60" + ebc("PASSWORD") + SF + "\x4C" + ebc("SECRET") + SF +
                "\x60" + sba(last) + ebc("Z") + sba(columns + 4) + IC + EOR);
    s.host.send(EW + WCC + ebc("HALF"));
    while (s.next() != QUIET) {
    }
    const int32_t length = rows * (columns + 1);
    std::string expected;
    for (int32_t r = 0; r < rows; ++r) {
      std::string row(columns, ' ');
      if (r == 0) row.replace(0, 9, " PASSWORD");
      if (r == rows - 1) row.back() = 'Z';
      expected += row + "\n";
    }
    std::string buffer(length + 1, '\x55');
    EXPECT_EQ(zelscreen(s.hzel, buffer.data(), length), -(length + 1)) << "no room for the zero";
    EXPECT_EQ(buffer, std::string(length + 1, '\x55')) << "nothing written when it does not fit";
    ASSERT_EQ(zelscreen(s.hzel, buffer.data(), length + 1), length);
    EXPECT_EQ(buffer.substr(0, length), expected);
    EXPECT_EQ(buffer[length], '\0');
    EXPECT_EQ(zelscreen(s.hzel, nullptr, 0), -(length + 1));

    ZELCURSOR cursor{};
    EXPECT_EQ(zelcursor(s.hzel, &cursor), 1);
    EXPECT_EQ(cursor.rows, rows);
    EXPECT_EQ(cursor.columns, columns);
    EXPECT_EQ(cursor.row, 2);
    EXPECT_EQ(cursor.column, 5);
    EXPECT_EQ(zelcursor(s.hzel, nullptr), 1);
  }

  ScriptedHost lineHost;
  const HZEL line = zelopen("127.0.0.1", lineHost.port());
  ASSERT_NE(line, 0u);
  char buffer[16] = "untouched";
  ZELCURSOR cursor{7, 7, 7, 7};
  EXPECT_EQ(zelscreen(line, buffer, sizeof buffer), 0);
  EXPECT_EQ(zelcursor(line, &cursor), 0);
  zelclose(line);
  EXPECT_EQ(zelscreen(line, buffer, sizeof buffer), 0) << "a closed handle";
  EXPECT_EQ(zelcursor(12345, &cursor), 0) << "a made-up handle";
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(cursor.row, 7);
}

// Screens read while the receiver paints others, and while it waits for a reader of its lines:
// every copy is one whole screen, never parts of two.
TEST(Tn3270Wire, ScreenCopiesAreNeverTorn) {
  Tn3270Session s;
  constexpr int kRecords = 200;
  std::string stream;
  for (int i = 0; i <= kRecords; ++i) {
    const char fill = i == kRecords ? '9' : static_cast<char>('A' + i % 26);
    // Repeat to Address with the stop at the start fills the whole screen.
    stream += EW + WCC + "\x3C" + address(0) + ebc(std::string(1, fill)) + EOR;
  }
  std::thread drain([&] {
    for (int rows = 0; rows < (kRecords + 1) * 24; ++rows) {
      if (s.next()[0] == '<') return;
    }
  });
  s.host.send(stream);
  std::string screen(24 * 81 + 1, '\0');
  bool last = false;
  for (int copies = 0; copies < 1000000 && !last; ++copies) {
    ASSERT_EQ(zelscreen(s.hzel, screen.data(), static_cast<int32_t>(screen.size())), 24 * 81);
    const char first = screen[0];
    for (size_t at = 0; at < 24 * 81; ++at) {
      ASSERT_EQ(screen[at], at % 81 == 80 ? '\n' : first) << "a torn copy at byte " << at;
    }
    last = first == '9';
  }
  drain.join();
  EXPECT_TRUE(last) << "the last screen never showed";
}

// A screen with one input field (positions 6 to 13) after a protected label, the cursor at the
// field's start. The row is delivered at the last address order, after the image holds it all,
// so a caller that has read it types into this screen.
std::string userScreen(int cursor) {
  return EW + WCC + SF + "\x60" + ebc("USER") + SF + "\x40" + sba(14) + SF + "\x60" + sba(cursor) +
         IC + sba(80) + EOR;
}

// Its row as a line: the attributes at 5 and 14 show as spaces.
const std::string kUserRow = " USER" + std::string(10, ' ');

// The next row, past any quiet markers.
std::string nextRow(Tn3270Session& s) {
  std::string line;
  do line = s.next();
  while (line == QUIET);
  return line;
}

TEST(Tn3270Wire, InputRecordsByteExact) {
  Tn3270Session s;
  struct Case {
    const char* name;
    std::string line;
    int32_t result;
    std::string record;
  } cases[] = {
      {"PlainLine", "abc", 3, bytes({0x7D}) + address(9) + sba(6) + "\x81\x82\x83" + EOR},
      {"EscChoosesPf3", "\x1B\xF3x", 3, bytes({0xF3}) + address(7) + sba(6) + "\xA7" + EOR},
      {"EscKeyWithoutText", "\x1B\x7D", 2, bytes({0x7D}) + address(6) + EOR},
      {"ControlCodeIsANullLeftOut",
       "a\x1B"
       "b",
       3, bytes({0x7D}) + address(9) + sba(6) + "\x81\x82" + EOR},
      {"AccentedLetterAsCodePage037", "caf\xC3\xA9", 5,
       bytes({0x7D}) + address(10) + sba(6) + "\x83\x81\x86\x51" + EOR},
      {"Pa1IsTheKeyAlone",
       "\x1B\x6C"
       "ignored",
       9, bytes({0x6C}) + EOR},
      {"ClearIsTheKeyAlone", "\x1B\x6D", 2, bytes({0x6D}) + EOR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.host.send(userScreen(6));
    ASSERT_EQ(nextRow(s), kUserRow);
    EXPECT_EQ(s.put(c.line), c.result);
    EXPECT_EQ(s.host.receive(c.record.size()), c.record);
  }

  // Nothing goes out for these: the next record is the first thing the host sees.
  s.host.send(userScreen(2));
  ASSERT_EQ(nextRow(s), kUserRow);
  EXPECT_EQ(s.put("z"), 0) << "the cursor stands in a protected field";
  s.host.send(userScreen(6));
  ASSERT_EQ(nextRow(s), kUserRow);
  EXPECT_EQ(s.put("\x1B"), 0) << "ESC alone names no key";
  EXPECT_EQ(s.put("\x1B\x41x"), 0) << "0x41 is no attention key";
  EXPECT_EQ(s.put("caf\xE9"), 0) << "a Latin-1 byte is no UTF-8";
  EXPECT_EQ(s.put("\xE2\x82\xAC"), 0) << "code page 037 has no euro sign";
  EXPECT_EQ(zelputs(s.hzel, "x", 0), 0);
  EXPECT_EQ(zelputs(s.hzel, "x", -1), 0);
  EXPECT_EQ(s.put("\x1B\x6E"), 2);
  EXPECT_EQ(s.host.receive(3), bytes({0x6E}) + EOR);
  EXPECT_EQ(s.host.receiveFor(100), "");
}

// Read commands after keys: the key last pressed (until a write restores the keyboard), the
// short read of PA1 and CLEAR for Read Modified but not for Read Modified All, the buffer for
// Read Buffer; CLEAR leaves an empty screen without fields.
TEST(Tn3270Wire, ReadCommandsAnsweredFromTheScreen) {
  Tn3270Session s;
  s.host.send(userScreen(6));
  ASSERT_EQ(nextRow(s), kUserRow);
  const std::string typed = address(9) + sba(6) + "\x81\x82\x83" + EOR;
  const std::string RM = "\xF6" + EOR, RMA = "\x6E" + EOR, RB = "\xF2" + EOR;
  EXPECT_EQ(s.put("abc"), 3);
  EXPECT_EQ(s.host.receive(11), "\x7D" + typed);
  s.host.send(RM);
  EXPECT_EQ(s.host.receive(11), "\x7D" + typed);
  s.host.send(W + "\xC2" + EOR + RM);  // restores the keyboard, keeps the modified tags
  EXPECT_EQ(s.host.receive(11), "\x60" + typed);

  EXPECT_EQ(s.put("\x1B\x6C"), 2);
  EXPECT_EQ(s.host.receive(3), "\x6C" + EOR);
  s.host.send(RM + RMA + RB);
  EXPECT_EQ(s.host.receive(3), "\x6C" + EOR);
  EXPECT_EQ(s.host.receive(11), "\x6C" + typed);
  const std::string buffer = "\x6C" + address(9) + SF + "\x60" + ebc("USER") + SF + "\xC1" +
                             "\x81\x82\x83" + std::string(5, '\0') + SF + "\x60" +
                             std::string(1905, '\0') + EOR;
  EXPECT_EQ(s.host.receive(buffer.size()), buffer);

  // PA1 locked the keyboard and no write restored it: RESET frees it without sending anything.
  EXPECT_EQ(s.put("\x1BR"), 2);
  EXPECT_EQ(s.put("\x1B\x6D"), 2);
  EXPECT_EQ(s.host.receive(3), "\x6D" + EOR);
  s.host.send(RM + RMA);
  EXPECT_EQ(s.host.receive(3), "\x6D" + EOR);
  EXPECT_EQ(s.host.receive(5), "\x6D" + address(0) + EOR);
  std::string screen(2000, '\0');
  ASSERT_EQ(zelscreen(s.hzel, screen.data(), 2000), 24 * 81);
  screen.resize(24 * 81);
  EXPECT_EQ(screen.find_first_not_of(" \n"), std::string::npos) << "CLEAR left " << screen;
  EXPECT_EQ(s.host.receiveFor(100), "");
}

// A host that sends its first screen, then asks what the terminal is and drops input that comes
// before the answer: a line sent at once after the connect goes out only when the host has
// fallen quiet after its first record, after the query's answer. The screen need not restore
// the keyboard (unformatted logon texts often do not).
TEST(Tn3270Wire, LineSentBeforeTheHostIsReadyWaitsForItsFirstQuietSecond) {
  using namespace std::chrono_literals;
  Tn3270Session s;
  auto sent = std::async(std::launch::async, [&] { return s.put("abc"); });
  EXPECT_EQ(s.host.receiveFor(1500), "") << "went out before the host's first record";
  s.host.send(EW + "\xC1" + sba(5) + IC + EOR + "\xF3" + bytes({0x00, 0x05, 0x01}) + IAC + IAC +
              bytes({0x02}) + EOR);
  // Summary, Usable Area and Implicit Partition of a model 2.
  const std::string reply =
      bytes({0x88, 0x00, 0x07, 0x81, 0x80, 0x80, 0x81, 0xA6, 0x00, 0x17, 0x81, 0x81,
             0x01, 0x00, 0x00, 0x50, 0x00, 0x18, 0x01, 0x00, 0x0A, 0x02, 0xE5, 0x00,
             0x02, 0x00, 0x6F, 0x09, 0x0C, 0x07, 0x80, 0x00, 0x11, 0x81, 0xA6, 0x00,
             0x00, 0x0B, 0x01, 0x00, 0x00, 0x50, 0x00, 0x18, 0x00, 0x50, 0x00, 0x18}) +
      EOR;
  EXPECT_EQ(s.host.receive(reply.size()), reply);
  EXPECT_EQ(sent.wait_for(500ms), std::future_status::timeout) << "went out before the quiet";
  // The screen has no fields: the whole buffer's characters follow the cursor.
  EXPECT_EQ(s.host.receive(8), bytes({0x7D}) + address(8) + "\x81\x82\x83" + EOR);
  EXPECT_EQ(sent.get(), 3);
}

// RESET frees the keyboard before the host's first record too: the line goes out at once.
TEST(Tn3270Wire, ResetLetsTheFirstKeyGoBeforeTheHostIsReady) {
  Tn3270Session s;
  char value[16];
  EXPECT_EQ(zelget(s.hzel, "keyboard", value, sizeof value), 6);
  EXPECT_STREQ(value, "locked");
  EXPECT_EQ(s.put("\x1BR"), 2);
  EXPECT_EQ(zelget(s.hzel, "keyboard", value, sizeof value), 8);
  EXPECT_EQ(s.put("a"), 1);
  EXPECT_EQ(s.host.receive(6), bytes({0x7D}) + address(1) + "\x81" + EOR);
}

// After a key the keyboard stays locked until the host's answer restores it: a line sent at
// once waits for that answer and is typed into the screen it brings, so the record carries only
// its own text (typed into the old screen, it would carry the text before it as well).
TEST(Tn3270Wire, LineSentBeforeTheAnswerIsTypedIntoTheNewScreen) {
  using namespace std::chrono_literals;
  Tn3270Session s;
  s.host.send(userScreen(6));
  ASSERT_EQ(nextRow(s), kUserRow);
  EXPECT_EQ(s.put("p1"), 2);
  EXPECT_EQ(s.host.receive(10), bytes({0x7D}) + address(8) + sba(6) + "\x97\xF1" + EOR);
  auto second = std::async(std::launch::async, [&] { return s.put("p2"); });
  EXPECT_EQ(s.host.receiveFor(300), "") << "typed while the keyboard was locked";
  char value[16];
  EXPECT_EQ(zelget(s.hzel, "keyboard", value, sizeof value), 6);
  EXPECT_STREQ(value, "locked");
  // A write without the restore bit leaves it locked; the next screen restores it.
  s.host.send(W + "\xC0" + EOR);
  EXPECT_EQ(s.host.receiveFor(300), "");
  s.host.send(userScreen(6));
  EXPECT_EQ(s.host.receive(10), bytes({0x7D}) + address(8) + sba(6) + "\x97\xF2" + EOR);
  EXPECT_EQ(second.get(), 2);

  // lockwait bounds the wait: nothing is sent and the result is 0.
  ASSERT_EQ(zelset(s.hzel, "lockwait", "200"), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.put("p3"), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(s.host.receiveFor(100), "");
  // RESET unlocks without sending; the line then goes into the screen as it stands.
  EXPECT_EQ(s.put("\x1BR"), 2);
  EXPECT_EQ(zelget(s.hzel, "keyboard", value, sizeof value), 8);
  EXPECT_STREQ(value, "unlocked");
  EXPECT_EQ(s.put("p4"), 2);
  EXPECT_EQ(s.host.receive(12), bytes({0x7D}) + address(10) + sba(6) + "\x97\xF2\x97\xF4" + EOR);
}

// Nulls before typed text in a field turn into blanks, so the host reads the text where it was
// typed: the cursor moved into the middle of an empty field.
TEST(Tn3270Wire, TextTypedAfterNullsIsBlankFilled) {
  Tn3270Session s;
  s.host.send(userScreen(9));
  ASSERT_EQ(nextRow(s), kUserRow);
  EXPECT_EQ(s.put("mid"), 3);
  EXPECT_EQ(s.host.receive(14),
            bytes({0x7D}) + address(12) + sba(6) + "\x40\x40\x40\x94\x89\x84" + EOR);
}

TEST(Tn3270Wire, LineWaitingForTheHostReturns0WhenTheSessionEnds) {
  using namespace std::chrono_literals;
  {
    SCOPED_TRACE("host closes");
    Tn3270Session s;
    s.host.send(W + WCC + EOR);  // restored, but the host never falls quiet: it closes first
    auto sent = std::async(std::launch::async, [&] { return s.put("abc"); });
    EXPECT_EQ(sent.wait_for(200ms), std::future_status::timeout);
    s.host.close();
    ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(sent.get(), 0);
  }
  {
    SCOPED_TRACE("caller closes");
    Tn3270Session s;
    auto sent = std::async(std::launch::async, [&] { return s.put("abc"); });
    EXPECT_EQ(sent.wait_for(200ms), std::future_status::timeout);
    zelclose(s.hzel);
    ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(sent.get(), 0);
    EXPECT_EQ(s.host.receiveFor(100), "");
  }
}

// Lines and records up to 256 bytes are built on the stack, longer ones in the pool; on a screen
// without fields each record holds everything typed so far.
TEST(Tn3270Wire, LinesAndRecordsAtTheStackBufferBound) {
  Tn3270Session s;
  s.host.send(W + WCC + EOR);
  std::string typed;
  for (size_t length : {size_t{251}, size_t{256}, size_t{257}, size_t{1000}}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(s.put(std::string(length, 'a')), static_cast<int32_t>(length));
    typed += std::string(length, '\x81');
    const std::string record =
        bytes({0x7D}) + address(static_cast<int>(typed.size() % 1920)) + typed + EOR;
    EXPECT_EQ(s.host.receive(record.size()), record);
    s.host.send(W + WCC + EOR);  // the answer that frees the keyboard
  }
  EXPECT_EQ(s.host.receiveFor(100), "");
}

TEST(Tn3270Wire, HostCloseDeliversPendingRowWithoutEventLine) {
  Tn3270Session s;
  s.host.send(W + WCC + ebc("BYE") + EOR);
  s.host.close();
  EXPECT_EQ(s.next(), "BYE");
  EXPECT_EQ(s.next(), "<0>");
}

}  // namespace
}  // namespace zel::test
