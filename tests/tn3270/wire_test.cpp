// 3270 sessions through the C interface of libzel.so against a scripted tn3270 host on
// loopback: the bytes on the wire in both directions and the lines the caller reads.
#include <gtest/gtest.h>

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
  EXPECT_EQ(s.next(), " 2");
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

TEST(Tn3270Wire, InputRecordsByteExact) {
  Tn3270Session s;
  EXPECT_EQ(s.put("abc"), 3);
  EXPECT_EQ(s.host.receive(11),
            bytes({0x7D, 0x40, 0x40, 0x11, 0x40, 0x40, 0x81, 0x82, 0x83, 0xFF, 0xEF}));

  // The host places the cursor at 100; the row after it shows that the order was read.
  s.host.send(W + WCC + sba(100) + IC + ebc("X") + sba(0) + EOR);
  EXPECT_EQ(s.next(), std::string(20, ' ') + "X");
  const std::string at100 = bytes({0xC1, 0xE4});

  struct Case {
    const char* name;
    std::string line;
    int32_t result;
    std::string record;
  } cases[] = {
      {"PlainLine", "abc", 3, bytes({0x7D}) + at100 + "\x11" + at100 + "\x81\x82\x83" + EOR},
      {"EscChoosesPf3", "\x1B\xF3x", 3, bytes({0xF3}) + at100 + "\x11" + at100 + "\xA7" + EOR},
      {"EscKeyWithoutText", "\x1B\x7D", 2, bytes({0x7D}) + at100 + "\x11" + at100 + EOR},
      {"EscInsideTextAndHighBitMasked", "a\x1B\xC1", 3,
       bytes({0x7D}) + at100 + "\x11" + at100 + bytes({0x81, 0x00, 0xC1}) + EOR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.put(c.line), c.result);
    EXPECT_EQ(s.host.receive(c.record.size()), c.record);
  }

  // Nothing goes out for these: the next record is the first thing the host sees.
  EXPECT_EQ(s.put("\x1B"), 0) << "ESC alone names no key";
  EXPECT_EQ(zelputs(s.hzel, "x", 0), 0);
  EXPECT_EQ(zelputs(s.hzel, "x", -1), 0);
  EXPECT_EQ(s.put("\x1B\x6D"), 2);
  EXPECT_EQ(s.host.receive(8), bytes({0x6D}) + at100 + "\x11" + at100 + EOR);
  EXPECT_EQ(s.host.receiveFor(100), "");
}

TEST(Tn3270Wire, LinesAtTheStackBufferBound) {
  Tn3270Session s;
  for (size_t length : {size_t{248}, size_t{249}, size_t{1000}}) {
    SCOPED_TRACE(length);
    const std::string line(length, 'a');
    EXPECT_EQ(s.put(line), static_cast<int32_t>(length));
    const std::string record = inputRecord(0x7D, 0, std::string(length, '\x81'));
    EXPECT_EQ(s.host.receive(record.size()), record);
  }
  EXPECT_EQ(s.host.receiveFor(100), "");
}

TEST(Tn3270Wire, CursorBeyondTheScreenIsReducedIntoIt) {
  Tn3270Session s;
  // Address 4095 lies beyond every screen; one character later the cursor would stand at
  // 4096, which is 256 on a screen of 1920 positions.
  s.host.send(W + WCC + sba(4095) + ebc("Q") + IC + sba(0) + EOR);
  EXPECT_EQ(s.next(), std::string(15, ' ') + "Q");
  EXPECT_EQ(s.put("a"), 1);
  EXPECT_EQ(s.host.receive(9), inputRecord(0x7D, 256, "\x81"));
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
