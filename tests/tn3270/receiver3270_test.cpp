// The 3270 interpreter fed tables of bytes: each case whole, one byte at a time, and split in
// two at every offset must give the same lines, replies and cursor positions.
#include "receiver3270.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codes3270.h"
#include "recording_sink.h"

namespace zel {
namespace {

using test::bytesOf;
using test::RecordingSink;
using Lines = std::vector<std::string>;
using Cursors = std::vector<uint32_t>;

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Telnet bytes.
const std::string IAC = "\xFF", WILL = "\xFB", WONT = "\xFC", DO = "\xFD", DONT = "\xFE",
                  SB = "\xFA", SE = "\xF0", NOP = "\xF1", EOR = "\xFF\xEF";
const std::string TTYPE = "\x18", BINARY = std::string(1, '\0'), ENDREC = "\x19";
// 3270 commands (SNA codes, and the local ones where a case needs them) and orders.
const std::string W = "\xF1", EW = "\xF5", EWA = "\x7E", WCC = "\xC3", WSF = "\xF3";
const std::string SF = "\x1D", SFE = "\x29", MF = "\x2C", SA = "\x28", EUA = "\x12", IC = "\x13",
                  RA = "\x3C", GE = "\x08", PT = "\x05";
const std::string QUIET = "\x04";
const std::string READ_REPLY = bytes({0x60, 0x40, 0x40, 0xFF, 0xEF});

std::string ebc(const std::string& ascii) {
  std::string s;
  for (char c : ascii) s.push_back(static_cast<char>(asc_ebc[static_cast<uint8_t>(c) & 0x7F]));
  return s;
}
std::string address(int a) {
  return bytes({CIABuffer[(a / 64) & 0x3F], CIABuffer[a % 64]});
}
std::string sba(int a) {
  return "\x11" + address(a);
}
// Bytes written in hexadecimal, "88 00 07".
std::string hex(const char* text) {
  std::string s;
  for (const char* p = text; *p != 0;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    s.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return s;
}
std::string spaces(size_t n) {
  return std::string(n, ' ');
}

enum class End { None, Quiet, Finish };

// `parts` are fed with a quiet second between each two; `end` says what follows the last one.
struct Case {
  const char* name;
  int model;
  std::vector<std::string> parts;
  End end;
  Lines lines;
  std::string replies = "";
  Cursors cursors = {};
};

std::vector<Case> cases() {
  std::vector<Case> table = {
      // Rows and when they are delivered.
      {"RowWithFieldThenQuietGivesRowAndMarker",
       2,
       {EW + WCC + sba(0) + SF + "\x60" + bytes({0xC8, 0xC5, 0xD3, 0xD3, 0xD6}) + EOR},
       End::Quiet,
       {" HELLO", QUIET}},
      {"MoveToAnotherRowDeliversAtTheMove",
       2,
       {W + WCC + sba(250) + ebc("AB") + sba(320) + ebc("C") + EOR},
       End::Quiet,
       {spaces(10) + "AB", "C", QUIET}},
      {"MoveWithinTheRowDeliversNothing",
       2,
       {W + WCC + sba(85) + ebc("B") + sba(81) + ebc("A") + EOR},
       End::None,
       {}},
      {"FullRowArrivesWithTrailingSpacesAndNoMarker",
       2,
       {EW + WCC + ebc("ROW") + ebc(spaces(77)) + EOR},
       End::Quiet,
       {"ROW" + spaces(77)}},
      {"RowOfOnlySpacesIsNotDelivered", 2, {EW + WCC + ebc(spaces(30)) + EOR}, End::Quiet, {}},
      {"AttributeShowsAsSpace",
       2,
       {W + WCC + ebc("A") + SF + "\xF0" + ebc("B") + EOR},
       End::Quiet,
       {"A B", QUIET}},
      {"FieldAndCursorAloneOnNewRowGiveNoMarker",
       2,
       {EW + WCC + ebc("X") + sba(80) + SF + "\x40" + IC + EOR},
       End::Quiet,
       {"X"},
       "",
       {81}},
      {"LastBufferAddressWrapsToZero",
       2,
       {EW + WCC + sba(1919) + ebc("Z") + IC + ebc("Y") + EOR},
       End::Quiet,
       {spaces(79) + "Z", "Y", QUIET},
       "",
       {0}},
      {"AddressBeyondScreenWrapsAtRowEnd",
       2,
       {EW + WCC + sba(4095) + ebc(std::string(65, 'Q')) + IC + EOR},
       End::None,
       {spaces(15) + std::string(65, 'Q')},
       "",
       {0}},
      {"EraseWriteFinishesPendingRow",
       2,
       {W + WCC + sba(5) + ebc("A") + EOR + EW + WCC + ebc("B") + EOR},
       End::Quiet,
       {spaces(5) + "A", "B", QUIET}},
      {"EndOfRecordDoesNotDeliver", 2, {W + WCC + ebc("A") + EOR}, End::None, {}},
      {"FinishDeliversPendingRow", 2, {W + WCC + ebc("A") + EOR}, End::Finish, {"A"}},
      {"FinishWithoutContentDeliversNothing", 2, {W + WCC + ebc("   ") + EOR}, End::Finish, {}},
      {"WriteContinuesWhereThePreviousStopped",
       2,
       {W + WCC + sba(5) + ebc("A") + EOR + W + WCC + ebc("B") + EOR},
       End::Quiet,
       {spaces(5) + "AB", QUIET}},
      {"LaterCharacterOverwritesColumn",
       2,
       {W + WCC + ebc("AB") + sba(0) + ebc("X ") + EOR},
       End::Quiet,
       {"XB", QUIET}},

      // Orders.
      {"InsertCursorRecordsAddress", 2, {W + WCC + sba(100) + IC + EOR}, End::None, {}, "", {100}},
      {"EraseWriteAloneKeepsCursor", 2, {EW + WCC + EOR}, End::None, {}, "", {}},
      {"ProgramTabIgnored",
       2,
       {W + WCC + ebc("A") + PT + ebc("B") + EOR},
       End::Quiet,
       {"AB", QUIET}},
      {"RepeatToAddressOnNextRowIsAMove",
       2,
       {W + WCC + sba(10) + ebc("A") + RA + address(85) + "\x60" + ebc("B") + EOR},
       End::Quiet,
       {spaces(10) + "A", spaces(5) + "B", QUIET}},
      {"RepeatToAddressWithGraphicEscape",
       2,
       {W + WCC + ebc("A") + RA + address(4) + GE + "\xAD" + ebc("B") + EOR},
       End::Quiet,
       {"A   B", QUIET}},
      {"GraphicEscapePlacesBracket",
       2,
       {W + WCC + GE + "\xAD" + ebc("B") + EOR},
       End::Quiet,
       {"[B", QUIET}},
      {"GraphicEscapeBelow40PlacesNothing",
       2,
       {W + WCC + GE + "\x20" + ebc("B") + EOR},
       End::Quiet,
       {"B", QUIET}},
      {"StartFieldExtendedTakesOnePosition",
       2,
       {W + WCC + ebc("A") + SFE + "\x02\xC0\x60\x41\xF2" + ebc("X") + EOR},
       End::Quiet,
       {"A X", QUIET}},
      {"StartFieldExtendedWithoutPairs",
       2,
       {W + WCC + SFE + bytes({0x00}) + ebc("X") + EOR},
       End::Quiet,
       {" X", QUIET}},
      {"ModifyFieldPairsSkippedInPlace",
       2,
       {W + WCC + ebc("A") + MF + "\x01\x41\xF4" + ebc("X") + EOR},
       End::Quiet,
       {"AX", QUIET}},
      {"ModifyFieldWithoutPairs",
       2,
       {W + WCC + ebc("A") + MF + bytes({0x00}) + ebc("X") + EOR},
       End::Quiet,
       {"AX", QUIET}},
      {"SetAttributeSkipsTwoBytes",
       2,
       {W + WCC + SA + "\x41\xF2" + ebc("X") + EOR},
       End::Quiet,
       {"X", QUIET}},
      {"EraseUnprotectedToAddressSkipsTwoBytes",
       2,
       {W + WCC + EUA + address(500) + ebc("X") + EOR},
       End::Quiet,
       {"X", QUIET}},

      // Commands at the start of a record.
      {"LocalCommandCodes",
       2,
       {bytes({0x05}) + WCC + ebc("A") + EOR + bytes({0x01}) + WCC + ebc("B") + EOR},
       End::Quiet,
       {"AB", QUIET}},
      {"ByteThatIsNoCommandIsData",
       2,
       {ebc("A") + IC + EW + WCC + ebc("B") + EOR},
       End::Quiet,
       {"A", "B", QUIET},
       "",
       {1}},
      {"OrderAtStartLeadsToData",
       2,
       {RA + address(3) + "\x40" + "\xF5" + EOR},
       End::Quiet,
       {"   5", QUIET}},
      {"EraseAllUnprotectedSkipsRecord",
       2,
       {"\x6F" + ebc("JUNK") + EOR + "\x0F" + ebc("JUNK") + EOR + W + WCC + ebc("OK") + EOR},
       End::Quiet,
       {"OK", QUIET}},
      {"StructuredFieldSkippedByLength",
       2,
       {WSF + bytes({0x00, 0x05, 0x01, 0xC1, 0xC2}) + EOR + W + WCC + ebc("OK") + EOR},
       End::Quiet,
       {"OK", QUIET}},
      {"TwoStructuredFieldsInOneRecord",
       2,
       {"\x11" + bytes({0x00, 0x03, 0x40, 0x00, 0x06, 0x01, 0xF5, 0xC1, 0x13}) + EOR + W + WCC +
        ebc("OK") + EOR},
       End::Quiet,
       {"OK", QUIET}},

      // Telnet inside and between records.
      {"DoubledIacIsOneDataByte",
       2,
       {W + WCC + ebc("A") + IAC + IAC + ebc("B") + EOR},
       End::Quiet,
       {"A B", QUIET}},
      {"NopInsideRecordIsIgnored",
       2,
       {W + WCC + ebc("A") + IAC + NOP + ebc("B") + EOR},
       End::Quiet,
       {"AB", QUIET}},
      {"NopBetweenRecordsKeepsNextRecord",
       2,
       {W + WCC + ebc("A") + EOR + IAC + NOP + W + WCC + ebc("B") + EOR},
       End::Quiet,
       {"AB", QUIET}},
      {"RecordRightAfterTerminalTypeExchange",
       3,
       {IAC + SB + TTYPE + "\x01" + IAC + SE + EW + WCC + ebc("A") + EOR},
       End::Quiet,
       {"A", QUIET},
       IAC + SB + TTYPE + BINARY + "IBM-3278-3" + IAC + SE},
      {"SubnegotiationOfOtherOptionIsSilent",
       2,
       {IAC + SB + "\x20\x01" + IAC + IAC + IAC + SE + W + WCC + ebc("A") + EOR},
       End::Quiet,
       {"A", QUIET}},

      // Quiet seconds.
      {"QuietAfterHalfAnOrderRestartsAtCommand",
       2,
       {W + WCC + ebc("A") + "\x11\x40", EW + WCC + ebc("B") + EOR},
       End::Quiet,
       {"A", QUIET, "B", QUIET}},
      {"QuietWithNothingPendingDeliversNothing",
       2,
       {"", W + WCC + ebc("A") + sba(80) + EOR, ""},
       End::Quiet,
       {"A"}},
      {"QuietInsideSubnegotiationEndsIt",
       2,
       {IAC + SB + TTYPE, EW + WCC + ebc("A") + EOR},
       End::Quiet,
       {"A", QUIET}},

      // Read commands get the fixed reply whatever comes with them.
      {"ReadModifiedRepliesAndSkips",
       2,
       {W + WCC + sba(100) + IC + EOR + "\xF6" + ebc("XY") + EOR + W + WCC + ebc("A") + EOR},
       End::Quiet,
       {spaces(20) + "A", QUIET},
       READ_REPLY,
       {100}},
      {"EveryReadCommandReplies",
       2,
       {"\x02" + EOR + "\x06" + EOR + "\xF2" + EOR + "\xF6" + EOR + "\x6E" + EOR},
       End::Quiet,
       {},
       READ_REPLY + READ_REPLY + READ_REPLY + READ_REPLY + READ_REPLY},

      // Default and alternate screen.
      {"Model5EraseWriteGives80ColumnRows",
       5,
       {EW + WCC + ebc(std::string(81, 'X')) + EOR},
       End::Quiet,
       {std::string(80, 'X'), "X", QUIET}},
      {"Model5AlternateGives132ColumnRows",
       5,
       {EWA + WCC + ebc(std::string(133, 'X')) + EOR},
       End::Quiet,
       {std::string(132, 'X'), "X", QUIET}},
      {"Model5StartsOnDefaultScreen",
       5,
       {W + WCC + sba(80) + ebc("B") + sba(0) + EOR},
       End::None,
       {"B"}},
      {"WriteKeepsAlternateScreen",
       5,
       {EWA + WCC + ebc("A") + EOR + W + WCC + sba(100) + ebc("B") + EOR},
       End::Quiet,
       {"A" + spaces(99) + "B", QUIET}},
      {"EraseWriteReturnsToDefaultScreen",
       5,
       {EWA + WCC + ebc("A") + EOR + EW + WCC + sba(100) + ebc("B") + EOR},
       End::Quiet,
       {"A", spaces(20) + "B", QUIET}},
      {"LocalEraseWriteAlternateCode",
       5,
       {bytes({0x0D}) + WCC + sba(100) + ebc("B") + EOR},
       End::Quiet,
       {spaces(100) + "B", QUIET}},
      {"Model3AlternateLastAddress",
       3,
       {EWA + WCC + sba(1919) + ebc("Z") + IC + sba(2559) + ebc("Y") + IC + EOR},
       End::None,
       {spaces(79) + "Z", spaces(79) + "Y"},
       "",
       {1920, 0}},
      {"Model4AlternateLastAddress",
       4,
       {EWA + WCC + sba(3439) + ebc("Y") + IC + EOR},
       End::None,
       {spaces(79) + "Y"},
       "",
       {0}},
      {"Model5AlternateLastAddress",
       5,
       {EWA + WCC + sba(3563) + ebc("Y") + IC + EOR},
       End::None,
       {spaces(131) + "Y"},
       "",
       {0}},
      {"Model4DefaultScreenLastAddress",
       4,
       {EW + WCC + sba(1919) + ebc("Y") + IC + EOR},
       End::None,
       {spaces(79) + "Y"},
       "",
       {0}},
  };

  // Negotiation, answered the same way on every model; only the terminal type differs.
  for (int model = 2; model <= 5; ++model) {
    const std::string digit(1, static_cast<char>('0' + model));
    table.push_back({"NegotiationAsIbm3278",
                     model,
                     {IAC + DO + TTYPE + IAC + SB + TTYPE + "\x01" + IAC + SE + IAC + DO + ENDREC +
                      IAC + WILL + ENDREC + IAC + DO + BINARY + IAC + WILL + BINARY},
                     End::Quiet,
                     {},
                     IAC + WILL + TTYPE + IAC + SB + TTYPE + BINARY + "IBM-3278-" + digit + IAC +
                         SE + IAC + WILL + ENDREC + IAC + DO + ENDREC + IAC + WILL + BINARY + IAC +
                         DO + BINARY});
    table.push_back({"OtherOptionsRefusedAndRepeatsAnswered",
                     model,
                     {IAC + DO + "\x01" + IAC + WILL + "\x03" + IAC + WONT + ENDREC + IAC + DONT +
                      BINARY + IAC + DO + ENDREC + IAC + DO + ENDREC},
                     End::None,
                     {},
                     IAC + WONT + "\x01" + IAC + DONT + "\x03" + IAC + DONT + ENDREC + IAC + WONT +
                         BINARY + IAC + WILL + ENDREC + IAC + WILL + ENDREC});
  }

  // Read Partition Query (partition 0xFF, doubled on the wire) and Query List, in a record of
  // their own or before another structured field: the terminal describes itself with Summary,
  // Usable Area and Implicit Partition, the sizes being those of the model's alternate screen.
  // The Usable Area and Implicit Partition bytes are what s3270 sends for the same model.
  const std::string query = WSF + hex("00 05 01") + IAC + IAC + hex("02") + EOR;
  const std::string queryList =
      "\x11" + hex("00 07 01") + IAC + IAC + hex("03 00 81") + hex("00 04 01 00 02") + EOR;
  struct Size {
    int model;
    const char* usable;  // width, height; then the buffer size
    const char* buffer;
  };
  for (const Size& size : {Size{2, "00 50 00 18", "07 80"}, Size{3, "00 50 00 20", "0A 00"},
                           Size{4, "00 50 00 2B", "0D 70"}, Size{5, "00 84 00 1B", "0D EC"}}) {
    const std::string reply = hex("88 00 07 81 80 80 81 A6 00 17 81 81 01 00") + hex(size.usable) +
                              hex("01 00 0A 02 E5 00 02 00 6F 09 0C") + hex(size.buffer) +
                              hex("00 11 81 A6 00 00 0B 01 00 00 50 00 18") + hex(size.usable) +
                              EOR;
    table.push_back({"ReadPartitionQueryAnswered", size.model, {query}, End::None, {}, reply});
    table.push_back({"QueryListAnsweredAndNextFieldSkipped",
                     size.model,
                     {queryList + W + WCC + ebc("A") + EOR},
                     End::Quiet,
                     {"A", QUIET},
                     reply});
  }
  table.push_back({"ReadPartitionOfAnotherPartitionOrTypeUnanswered",
                   2,
                   {WSF + hex("00 05 01 00 02") + hex("00 05 01") + IAC + IAC + hex("06") + EOR},
                   End::None,
                   {}});
  return table;
}

RecordingSink run(const Case& c, const std::vector<std::vector<std::string>>& pieces) {
  RecordingSink sink;
  SharedScreen screen(c.model);
  auto receiver = makeReceiver3270(sink, c.model, screen);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) receiver->quiet();
    for (const auto& piece : pieces[i]) receiver->feed(bytesOf(piece));
  }
  if (c.end == End::Quiet) receiver->quiet();
  if (c.end == End::Finish) receiver->finish();
  return sink;
}

void expectOutcome(const Case& c, const RecordingSink& sink) {
  EXPECT_EQ(sink.lines, c.lines);
  EXPECT_EQ(sink.replies, c.replies);
  EXPECT_EQ(sink.cursors, c.cursors);
}

TEST(Receiver3270, ByteTableWholeBytewiseAndSplit) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(std::string(c.name) + " model " + std::to_string(c.model));
    std::vector<std::vector<std::string>> whole, bytewise;
    size_t longest = 0;
    for (const auto& part : c.parts) {
      whole.push_back({part});
      bytewise.emplace_back();
      for (char ch : part) bytewise.back().emplace_back(1, ch);
      longest = std::max(longest, part.size());
    }
    {
      SCOPED_TRACE("whole");
      expectOutcome(c, run(c, whole));
    }
    {
      SCOPED_TRACE("byte by byte");
      expectOutcome(c, run(c, bytewise));
    }
    for (size_t at = 1; at < longest; ++at) {
      SCOPED_TRACE("split at " + std::to_string(at));
      std::vector<std::vector<std::string>> split;
      for (const auto& part : c.parts) {
        const size_t cut = std::min(at, part.size());
        split.push_back({part.substr(0, cut), part.substr(cut)});
      }
      expectOutcome(c, run(c, split));
    }
  }
}

TEST(Receiver3270, GarbageDoesNotStopTheNextRecord) {
  RecordingSink sink;
  SharedScreen screen(2);
  auto receiver = makeReceiver3270(sink, 2, screen);
  // A structured field whose length runs past its record, an IAC with an unknown command, a
  // stray IAC SE, and a truncated order: each record still ends at IAC EOR.
  receiver->feed(bytesOf(WSF + bytes({0x01, 0x00, 0x01}) + ebc("ABC") + EOR));
  receiver->feed(bytesOf(IAC + "\x80" + IAC + SE + W + WCC + "\x11\x40" + EOR));
  receiver->feed(bytesOf(W + WCC + sba(0) + ebc("GOOD") + EOR));
  receiver->quiet();
  EXPECT_EQ(sink.lines, (Lines{"GOOD", QUIET}));
  EXPECT_EQ(sink.replies, "");
}

TEST(Receiver3270, KeyboardRestoreReportedForWritesWithTheBitAndEraseAllUnprotected) {
  const struct {
    std::string record;
    int restores;
  } cases[] = {
      {W + WCC + ebc("A") + EOR, 1},
      {EW + "\xC1" + ebc("A") + EOR, 0},  // the bit is 0x02; 0xC1 resets modified flags only
      {EWA + "\xC2" + EOR, 1},
      {"\x6F" + EOR, 1},
      {"\xF6" + EOR, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.record));
    RecordingSink sink;
    SharedScreen screen(2);
    makeReceiver3270(sink, 2, screen)->feed(bytesOf(c.record));
    EXPECT_EQ(sink.keyboardRestores, c.restores);
  }
}

TEST(Receiver3270, ModelOutsideRangeActsAsModel2) {
  RecordingSink sink;
  SharedScreen screen(7);
  auto receiver = makeReceiver3270(sink, 7, screen);
  receiver->feed(
      bytesOf(IAC + SB + TTYPE + "\x01" + IAC + SE + EWA + WCC + ebc(std::string(81, 'X')) + EOR));
  EXPECT_EQ(sink.replies, IAC + SB + TTYPE + BINARY + "IBM-3278-2" + IAC + SE);
  EXPECT_EQ(sink.lines, (Lines{std::string(80, 'X')}));
}

}  // namespace
}  // namespace zel
