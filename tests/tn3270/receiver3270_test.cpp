// The 3270 interpreter fed tables of bytes: each case whole, one byte at a time, and split in
// two at every offset must give the same lines, replies, cursor positions and screen.
#include "receiver3270.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "codes3270.h"
#include "feedings.h"
#include "internal_bytes.h"
#include "recording_sink.h"

namespace zel {
namespace {

using test::address;
using test::bytes;
using test::bytesOf;
using test::ebc;
using test::RecordingSink;
using test::sba;
using Lines = std::vector<std::string>;
using Cursors = std::vector<uint32_t>;

// Telnet bytes.
const std::string IAC = "\xFF", WILL = "\xFB", WONT = "\xFC", DO = "\xFD", DONT = "\xFE",
                  SB = "\xFA", SE = "\xF0", NOP = "\xF1", EOR = "\xFF\xEF";
const std::string TTYPE = "\x18", BINARY = std::string(1, '\0'), ENDREC = "\x19";
// 3270 commands (SNA codes, and the local ones where a case needs them) and orders.
const std::string W = "\xF1", EW = "\xF5", EWA = "\x7E", WCC = "\xC3", WSF = "\xF3";
const std::string SF = "\x1D", SFE = "\x29", MF = "\x2C", SA = "\x28", EUA = "\x12", IC = "\x13",
                  RA = "\x3C", GE = "\x08", PT = "\x05", SBA14 = "\x11";
const std::string QUIET = "\x04";
// Read Modified and Read Buffer of a fresh screen: no key, cursor at 0, nothing modified; every
// position a null.
const std::string READ_REPLY = bytes({0x60, 0x40, 0x40, 0xFF, 0xEF});
const std::string READ_BUFFER_BLANK = bytes({0x60, 0x40, 0x40}) + std::string(1920, '\0') + EOR;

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
      // Rows and when they are delivered. Erase/Write puts the cursor at 0.
      {"RowWithFieldThenQuietGivesRowAndMarker",
       2,
       {EW + WCC + sba(0) + SF + "\x60" + bytes({0xC8, 0xC5, 0xD3, 0xD3, 0xD6}) + EOR},
       End::Quiet,
       {" HELLO", QUIET},
       "",
       {0}},
      {"MoveToAnotherRowDeliversAtTheMove",
       2,
       {W + WCC + sba(250) + ebc("AB") + sba(320) + ebc("C") + EOR},
       End::Quiet,
       {spaces(10) + "AB", "C", QUIET}},
      {"MoveWithinTheRowDeliversTheRowOnceAtTheRecordsEnd",
       2,
       {W + WCC + sba(85) + ebc("B") + sba(81) + ebc("A") + EOR},
       End::None,
       {" A   B"}},
      {"FullRowArrivesWithTrailingSpacesThenMarker",
       2,
       {EW + WCC + ebc("ROW") + ebc(spaces(77)) + EOR},
       End::Quiet,
       {"ROW" + spaces(77), QUIET},
       "",
       {0}},
      {"RowOfOnlySpacesIsNotDeliveredButMarkerIs",
       2,
       {EW + WCC + ebc(spaces(30)) + EOR},
       End::Quiet,
       {QUIET},
       "",
       {0}},
      {"AttributeShowsAsSpace",
       2,
       {W + WCC + ebc("A") + SF + "\xF0" + ebc("B") + EOR},
       End::Quiet,
       {"A B", QUIET}},
      {"CursorInFieldOnNewRowStillGivesMarker",
       2,
       {EW + WCC + ebc("X") + sba(80) + SF + "\x40" + IC + EOR},
       End::Quiet,
       {"X", QUIET},
       "",
       {0, 81}},
      {"LastBufferAddressWrapsToZero",
       2,
       {EW + WCC + sba(1919) + ebc("Z") + IC + ebc("Y") + EOR},
       End::Quiet,
       {spaces(79) + "Z", "Y", QUIET},
       "",
       {0, 0}},
      {"AddressBeyondScreenWrapsAtRowEnd",
       2,
       {EW + WCC + sba(4095) + ebc(std::string(65, 'Q')) + IC + EOR},
       End::None,
       {spaces(15) + std::string(65, 'Q')},
       "",
       {0, 0}},
      {"EraseWriteFinishesPendingRow",
       2,
       {W + WCC + sba(5) + ebc("A") + EOR + EW + WCC + ebc("B") + EOR},
       End::Quiet,
       {spaces(5) + "A", "B", QUIET},
       "",
       {0}},
      {"RowErasedAfterItWentOutComesNoMore",
       2,
       {EW + WCC + ebc("A") + sba(80) + ebc("B") + sba(0) + RA + address(1) + ebc(" ") + EOR},
       End::None,
       {"A", "B"},
       "",
       {0}},
      {"EndOfRecordDeliversThePendingRow", 2, {W + WCC + ebc("A") + EOR}, End::None, {"A"}},
      {"FinishDeliversPendingRow", 2, {W + WCC + ebc("A") + EOR}, End::Finish, {"A"}},
      {"FinishWithoutContentDeliversNothing", 2, {W + WCC + ebc("   ") + EOR}, End::Finish, {}},
      {"WriteWithoutAddressStartsAtTheCursor",
       2,
       {W + WCC + sba(5) + ebc("A") + EOR + W + WCC + ebc("B") + EOR + W + WCC + sba(85) + IC +
        EOR + W + WCC + ebc("C") + EOR},
       End::Quiet,
       {spaces(5) + "A", "B", spaces(5) + "C", QUIET},
       "",
       {85}},
      {"LaterCharacterOverwritesColumn",
       2,
       {W + WCC + ebc("AB") + sba(0) + ebc("X ") + EOR},
       End::Quiet,
       {"XB", QUIET}},

      // Orders.
      {"InsertCursorRecordsAddress", 2, {W + WCC + sba(100) + IC + EOR}, End::None, {}, "", {100}},
      {"EraseWriteAlonePutsCursorAtZero",
       2,
       {W + WCC + sba(100) + IC + EOR + EW + WCC + EOR},
       End::None,
       {},
       "",
       {100, 0}},
      {"FourteenBitAddress",
       2,
       {W + WCC + SBA14 + bytes({0x00, 0x64}) + ebc("A") + EOR},
       End::Quiet,
       {spaces(20) + "A", QUIET}},
      {"ProgramTabWithoutFieldsGoesToZero",
       2,
       {W + WCC + ebc("AB") + PT + ebc("X") + EOR},
       End::Quiet,
       {"XB", QUIET}},
      {"ProgramTabGoesToNextUnprotectedField",
       2,
       {EW + WCC + SF + "\x60" + ebc("AB") + SF + "\x40" + ebc("CD") + SF + "\x60" + sba(90) + SF +
        "\x40" + EOR + W + WCC + sba(0) + PT + ebc("X") + PT + ebc("Y") + EOR},
       End::Quiet,
       {" AB CD ", "    X", spaces(11) + "Y", QUIET},
       "",
       {0}},
      {"RepeatToAddressDrawsAcrossRows",
       2,
       {W + WCC + sba(10) + ebc("A") + RA + address(85) + "\x60" + ebc("B") + EOR},
       End::Quiet,
       {spaces(10) + "A" + std::string(69, '-'), "-----B", QUIET}},
      {"RepeatToSameAddressFillsTheScreen",
       2,
       {EW + WCC + sba(5) + RA + address(5) + ebc("X") + ebc("Y") + EOR},
       End::Quiet,
       [] {
         Lines rows{spaces(5) + std::string(75, 'X')};
         for (int r = 1; r < 24; ++r) rows.push_back(std::string(80, 'X'));
         // The fill comes back to the first row, which then arrives again as it now stands.
         rows.push_back("XXXXXY" + std::string(74, 'X'));
         rows.push_back(QUIET);
         return rows;
       }(),
       "",
       {0}},
      {"RepeatToAddressOutsideTheScreenOnlyMoves",
       2,
       {W + WCC + RA + address(4000) + ebc("X") + ebc("Y") + EOR},
       End::Quiet,
       {"Y", QUIET}},
      {"RepeatToAddressWithGraphicEscape",
       2,
       {W + WCC + ebc("A") + RA + address(4) + GE + "\xAD" + ebc("B") + EOR},
       End::Quiet,
       {"A[[[B", QUIET}},
      {"GraphicEscapePlacesBracket",
       2,
       {W + WCC + GE + "\xAD" + ebc("B") + EOR},
       End::Quiet,
       {"[B", QUIET}},
      {"GraphicEscapeLineDrawingAndSymbols",
       2,
       {W + WCC + GE + "\xC5" + GE + "\xA2" + GE + "\xD5" + GE + "\x85" + GE + "\x41" + GE +
        "\x8C" + ebc("B") + EOR},
       End::Quiet,
       {"+-+|  B", QUIET}},
      {"GraphicEscapeBelow40TakesAPosition",
       2,
       {W + WCC + GE + "\x20" + ebc("B") + EOR},
       End::Quiet,
       {" B", QUIET}},
      {"CodePage037Brackets", 2, {W + WCC + "\xBA\xBB" + EOR}, End::Quiet, {"[]", QUIET}},
      {"NonDisplayFieldShowsSpaces",
       2,
       {W + WCC + SF + "\x4C" + ebc("SECRET") + SF + "\x60" + ebc("X") + SFE + "\x01\xC0\x4C" +
        ebc("PW") + EOR},
       End::Quiet,
       {spaces(8) + "X" + spaces(3), QUIET}},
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
      {"ModifyFieldMovesPastTheAttribute",
       2,
       {W + WCC + ebc("A") + SF + "\x60" + sba(1) + MF + "\x01\x41\xF4" + ebc("X") + EOR},
       End::Quiet,
       {"A X", QUIET}},
      {"ModifyFieldWithoutPairsMovesToo",
       2,
       {W + WCC + ebc("A") + SF + "\x60" + sba(1) + MF + bytes({0x00}) + ebc("X") + EOR},
       End::Quiet,
       {"A X", QUIET}},
      {"ModifyFieldCanHideAField",
       2,
       {W + WCC + SF + "\x40" + ebc("AB") + EOR + W + WCC + sba(0) + MF + "\x01\xC0\x4C" +
        ebc("C") + EOR},
       End::Quiet,
       {" AB", QUIET}},
      {"SetAttributeSkipsTwoBytes",
       2,
       {W + WCC + SA + "\x41\xF2" + ebc("X") + EOR},
       End::Quiet,
       {"X", QUIET}},
      {"SetAttributeGraphicCharacterSet",
       2,
       {W + WCC + SA + "\x43\xF1" + "\xC5" + SA + bytes({0x00, 0x00}) + "\xC5" + EOR},
       End::Quiet,
       {"+E", QUIET}},
      {"EraseUnprotectedToAddressMovesThere",
       2,
       {W + WCC + EUA + address(500) + ebc("X") + EOR},
       End::Quiet,
       {spaces(20) + "X", QUIET}},

      // Commands at the start of a record.
      {"LocalCommandCodes",
       2,
       {bytes({0x05}) + WCC + ebc("A") + EOR + bytes({0x01}) + WCC + sba(1) + ebc("B") + EOR},
       End::Quiet,
       {"A", " B", QUIET},
       "",
       {0}},
      // The rest of such a record is data too: 0xF5 and 0xC3 are the characters 5 and C here.
      {"ByteThatIsNoCommandIsData",
       2,
       {ebc("A") + IC + EW + WCC + ebc("B") + EOR},
       End::Quiet,
       {"A5CB", QUIET},
       "",
       {1}},
      {"OrderAtStartLeadsToData",
       2,
       {RA + address(3) + "\x40" + "\xF5" + EOR},
       End::Quiet,
       {"   5", QUIET}},
      {"EraseAllUnprotectedSkipsRecordAndPlacesCursor",
       2,
       {EW + WCC + SF + "\x60" + sba(100) + SF + "\x40" + EOR + "\x6F" + ebc("JUNK") + EOR +
        "\x0F" + ebc("JUNK") + EOR + W + WCC + sba(0) + ebc("OK") + EOR},
       End::Quiet,
       {"OK", QUIET},
       "",
       {0, 101, 101}},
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
       {W + WCC + ebc("A") + EOR + IAC + NOP + W + WCC + sba(1) + ebc("B") + EOR},
       End::Quiet,
       {"A", " B", QUIET}},
      {"NegotiationInsideRecordIsAnsweredAndRecordGoesOn",
       2,
       {W + WCC + ebc("1") + IAC + DO + BINARY + ebc("2") + EOR},
       End::Quiet,
       {"12", QUIET},
       IAC + WILL + BINARY},
      {"RecordRightAfterTerminalTypeExchange",
       3,
       {IAC + SB + TTYPE + "\x01" + IAC + SE + EW + WCC + ebc("A") + EOR},
       End::Quiet,
       {"A", QUIET},
       IAC + SB + TTYPE + BINARY + "IBM-3278-3" + IAC + SE,
       {0}},
      {"SubnegotiationOfOtherOptionIsSilent",
       2,
       {IAC + SB + "\x20\x01" + IAC + IAC + IAC + SE + W + WCC + ebc("A") + EOR},
       End::Quiet,
       {"A", QUIET}},

      // Quiet seconds: a marker after each one that follows record bytes; the record goes on.
      {"QuietInsideRecordDoesNotEndIt",
       2,
       {W + WCC + ebc("1"), ebc("2") + EOR},
       End::Quiet,
       // The row went out at the silence; the rest of the record changes it, so it comes again.
       {"1", QUIET, "12", QUIET}},
      {"QuietInsideAnOrderDoesNotAbandonIt",
       2,
       {W + WCC + ebc("A") + "\x11\x40", EW + WCC + ebc("B") + EOR},
       End::Quiet,
       {"A", QUIET, "A" + spaces(52) + "CB", QUIET}},
      {"QuietAfterRecordWithNothingPendingGivesMarkerOnce",
       2,
       {"", W + WCC + ebc("A") + sba(80) + EOR, ""},
       End::Quiet,
       {"A", QUIET}},
      {"QuietWithoutAnyRecordGivesNothing", 2, {"", IAC + NOP, ""}, End::Quiet, {}},
      {"QuietInsideSubnegotiationDoesNotEndIt",
       2,
       {IAC + SB + TTYPE, "\x01" + IAC + SE + EW + WCC + ebc("A") + EOR},
       End::Quiet,
       {"A", QUIET},
       IAC + SB + TTYPE + BINARY + "IBM-3278-2" + IAC + SE,
       {0}},

      // Read commands are answered from the screen as a terminal answers them (no key pressed:
      // 0x60) and the rest of their record is skipped.
      {"ReadModifiedRepliesAndSkips",
       2,
       {W + WCC + sba(100) + IC + EOR + "\xF6" + ebc("XY") + EOR + W + WCC + ebc("A") + EOR},
       End::Quiet,
       {spaces(20) + "A", QUIET},
       bytes({0x60}) + address(100) + EOR,
       {100}},
      {"EveryReadCommandReplies",
       2,
       {"\x02" + EOR + "\x06" + EOR + "\xF2" + EOR + "\xF6" + EOR + "\x6E" + EOR + "\x0E" + EOR},
       End::Quiet,
       {QUIET},
       READ_BUFFER_BLANK + READ_REPLY + READ_BUFFER_BLANK + READ_REPLY + READ_REPLY + READ_REPLY},
      // s3270's answers for the same screen: Read Buffer gives every position (attributes
      // after Start Field in their transmitted form, nulls as 0x00, a data 0xFF doubled); Read
      // Modified the fields whose modified tag is on, nulls left out.
      {"ReadBufferAndReadModifiedOfAFormattedScreen",
       2,
       {EW + WCC + SF + "\x60" + ebc("AB") + SF + "\xC1" + bytes({0x00}) + ebc("C") + IAC + IAC +
        sba(10) + SF + "\xF0" + sba(2) + IC + EOR + "\xF2" + EOR + "\xF6" + EOR},
       End::None,
       {" AB  C     "},
       bytes({0x60}) + address(2) + SF + "\x60" + ebc("AB") + SF + "\xC1" + bytes({0x00}) +
           ebc("C") + IAC + IAC + std::string(3, '\0') + SF + "\xF0" + std::string(1909, '\0') +
           EOR + bytes({0x60}) + address(2) + sba(4) + ebc("C") + IAC + IAC + EOR,
       {0, 2}},

      // Default and alternate screen.
      {"Model5EraseWriteGives80ColumnRows",
       5,
       {EW + WCC + ebc(std::string(81, 'X')) + EOR},
       End::Quiet,
       {std::string(80, 'X'), "X", QUIET},
       "",
       {0}},
      {"Model5AlternateGives132ColumnRows",
       5,
       {EWA + WCC + ebc(std::string(133, 'X')) + EOR},
       End::Quiet,
       {std::string(132, 'X'), "X", QUIET},
       "",
       {0}},
      {"Model5StartsOnDefaultScreen",
       5,
       {W + WCC + sba(80) + ebc("B") + sba(0) + EOR},
       End::None,
       {"B"}},
      {"WriteKeepsAlternateScreen",
       5,
       {EWA + WCC + ebc("A") + EOR + W + WCC + sba(100) + ebc("B") + EOR},
       End::Quiet,
       {"A", spaces(100) + "B", QUIET},
       "",
       {0}},
      {"EraseWriteReturnsToDefaultScreen",
       5,
       {EWA + WCC + ebc("A") + EOR + EW + WCC + sba(100) + ebc("B") + EOR},
       End::Quiet,
       {"A", spaces(20) + "B", QUIET},
       "",
       {0, 0}},
      {"LocalEraseWriteAlternateCode",
       5,
       {bytes({0x0D}) + WCC + sba(100) + ebc("B") + EOR},
       End::Quiet,
       {spaces(100) + "B", QUIET},
       "",
       {0}},
      {"Model3AlternateLastAddress",
       3,
       {EWA + WCC + sba(1919) + ebc("Z") + IC + sba(2559) + ebc("Y") + IC + EOR},
       End::None,
       {spaces(79) + "Z", spaces(79) + "Y"},
       "",
       {0, 1920, 0}},
      {"Model4AlternateLastAddress",
       4,
       {EWA + WCC + sba(3439) + ebc("Y") + IC + EOR},
       End::None,
       {spaces(79) + "Y"},
       "",
       {0, 0}},
      {"Model5AlternateLastAddress",
       5,
       {EWA + WCC + sba(3563) + ebc("Y") + IC + EOR},
       End::None,
       {spaces(131) + "Y"},
       "",
       {0, 0}},
      {"Model4DefaultScreenLastAddress",
       4,
       {EW + WCC + sba(1919) + ebc("Y") + IC + EOR},
       End::None,
       {spaces(79) + "Y"},
       "",
       {0, 0}},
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
    // A request for the state in force gets no answer, so a peer that acknowledges every
    // reply cannot start a loop.
    table.push_back({"OtherOptionsRefusedAndStateInForceUnanswered",
                     model,
                     {IAC + DO + "\x01" + IAC + WILL + "\x03" + IAC + WONT + ENDREC + IAC + DONT +
                      BINARY + IAC + DO + ENDREC + IAC + DO + ENDREC},
                     End::None,
                     {},
                     IAC + WONT + "\x01" + IAC + DONT + "\x03" + IAC + WILL + ENDREC});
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
    // A length of 0 means the field runs to the end of the record.
    table.push_back({"FieldOfLengthZeroRunsToTheRecordEnd",
                     size.model,
                     {WSF + hex("00 00 01") + IAC + IAC + hex("02") + EOR},
                     End::None,
                     {},
                     reply});
    table.push_back({"QueryListAnsweredAndNextFieldSkipped",
                     size.model,
                     {queryList + W + WCC + ebc("A") + EOR},
                     End::Quiet,
                     {"A", QUIET},
                     reply});
  }
  // A record whose first byte names no command is the data of a write: later bytes that name
  // commands (0xF2 Read Buffer, 0xF6 Read Modified, 0xF1 Write) are characters like the rest.
  table.push_back({"RecordWithoutCommandIsAllData",
                   2,
                   {W + WCC + sba(0) + EOR + ebc("A") + "\xF2\xF6\xF1" + EOR},
                   End::Quiet,
                   {"A261", QUIET}});
  // Set Attribute lasts to the end of its write: the next write's text is plain again.
  table.push_back({"SetAttributeEndsWithItsWrite",
                   2,
                   {EW + WCC + SA + "\x43\xF1" + EOR + W + WCC + ebc("HELLO") + EOR},
                   End::Quiet,
                   {"HELLO", QUIET},
                   "",
                   {0}});
  // Modify Field where no attribute stands changes nothing and leaves the address where it is.
  table.push_back({"ModifyFieldWithoutAttributeKeepsTheAddress",
                   2,
                   {W + WCC + sba(0) + ebc("AB") + sba(1) + MF + "\x01\xC0\x60" + ebc("X") + EOR},
                   End::Quiet,
                   {"AX", QUIET}});
  table.push_back({"ReadPartitionOfAnotherPartitionOrTypeUnanswered",
                   2,
                   {WSF + hex("00 05 01 00 02") + hex("00 05 01") + IAC + IAC + hex("06") + EOR},
                   End::None,
                   {}});
  return table;
}

using test::everyFeeding;
using test::Pieces;

struct Outcome {
  RecordingSink sink;
  std::string screen;  // the published screen's text
  ScreenSize size;
  int32_t cursor = 0;
};

// The pieces of each part are fed with a quiet second between two parts; `end` says what
// follows the last one.
Outcome run(int model, const Pieces& pieces, End end) {
  Outcome outcome;
  SharedScreen screen(model);
  auto receiver = makeReceiver3270(outcome.sink, model, screen);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) receiver->quiet();
    for (const auto& piece : pieces[i]) receiver->feed(bytesOf(piece));
  }
  if (end == End::Quiet) receiver->quiet();
  if (end == End::Finish) receiver->finish();
  std::lock_guard lock(screen.mutex);
  outcome.size = screen.published.size();
  outcome.cursor = screen.published.cursor();
  outcome.screen.resize(renderedSize(outcome.size));
  outcome.screen.resize(screen.published.render(outcome.screen));
  return outcome;
}

TEST(Receiver3270, ByteTableWholeBytewiseAndSplit) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(std::string(c.name) + " model " + std::to_string(c.model));
    everyFeeding(c.parts, [&](const Pieces& pieces) {
      const RecordingSink sink = run(c.model, pieces, c.end).sink;
      EXPECT_EQ(sink.lines, c.lines);
      EXPECT_EQ(sink.replies, c.replies);
      EXPECT_EQ(sink.cursors, c.cursors);
    });
  }
}

// Records in, the screen zelscreen would copy out: the rows given (the others blank, every row
// as wide as the screen), the cursor and the size.
struct ScreenCase {
  const char* name;
  int model;
  std::string records;
  std::vector<std::pair<int, std::string>> rows;  // row number, its text up to its last mark
  int32_t cursor = 0;
  ScreenSize size = kDefaultScreen;
};

// The width of a row of UTF-8 text in characters.
size_t characters(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string screenText(const ScreenCase& c) {
  std::vector<std::string> rows(c.size.rows);
  for (const auto& [number, text] : c.rows) rows[number] = text;
  std::string out;
  for (const auto& row : rows) out += row + spaces(c.size.columns - characters(row)) + "\n";
  return out;
}

std::vector<ScreenCase> screenCases() {
  const std::string logon = EW + WCC + SF + "\x60" + ebc("USER") + SF + "\x40" + ebc("ALICE") + SF +
                            "\x60" + sba(80) + SF + "\x60" + ebc("PASS") + SF + "\x4C" +
                            ebc("SECRET") + SF + "\x60" + IC + EOR;
  return {
      {"FieldsAndAHiddenPassword", 2, logon, {{0, " USER ALICE"}, {1, " PASS"}}, 93},
      {"UpdateKeepsWhatWasThere",
       2,
       EW + WCC + ebc("HELLO WORLD") + EOR + W + WCC + sba(6) + ebc("THERE") + EOR,
       {{0, "HELLO THERE"}}},
      {"HalfARecordIsNotShown",
       2,
       EW + WCC + ebc("OLD") + EOR + EW + WCC + ebc("NEW"),
       {{0, "OLD"}}},
      {"EraseAllUnprotectedClearsInputOnly",
       2,
       logon + "\x6F" + EOR,
       {{0, " USER"}, {1, " PASS"}},
       6},
      {"EraseUnprotectedToAddress",
       2,
       logon + W + WCC + sba(0) + EUA + address(80) + EOR,
       {{0, " USER"}, {1, " PASS"}},
       93},
      {"ModifyFieldShowsAHiddenField",
       2,
       logon + W + WCC + sba(85) + MF + "\x01\xC0\x40" + EOR,
       {{0, " USER ALICE"}, {1, " PASS SECRET"}},
       93},
      {"RepeatDrawsABox",
       2,
       EW + WCC + GE + "\xC5" + RA + address(10) + GE + "\xA2" + GE + "\xD5" + sba(80) + GE +
           "\x85" + sba(90) + GE + "\x85" + sba(160) + GE + "\xC4" + RA + address(170) + GE +
           "\xA2" + GE + "\xD4" + EOR,
       {{0, "┌─────────┐"}, {1, "│         │"}, {2, "└─────────┘"}}},
      {"ProgramTabClearsTheRestOfAField",
       2,
       EW + WCC + SF + "\x40" + ebc("ABCDEF") + SF + "\x60" + ebc("P") + SF + "\x40" + ebc("GH") +
           EOR + W + WCC + sba(1) + ebc("X") + PT + ebc("Y") + EOR,
       {{0, " X      P YH"}}},
      {"CodePage037AndSubstitute",
       2,
       W + WCC + "\x4A\x5F\xAD\xBD\xBA\xBB\x51\x3F\xC0" + EOR,
       {{0, "¢¬[][]é■{"}}},
      {"FourteenBitAddresses",
       2,
       W + WCC + SBA14 + bytes({0x00, 0x64}) + ebc("A") + RA + bytes({0x00, 0x6E}) + ebc("B") + EOR,
       {{1, spaces(20) + "ABBBBBBBBB"}}},
      {"WriteStartsAtTheCursor",
       2,
       EW + WCC + sba(100) + IC + EOR + W + WCC + ebc("HI") + EOR,
       {{1, spaces(20) + "HI"}},
       100},
      {"AlternateScreenOfModel5",
       5,
       EWA + WCC + sba(3563) + ebc("Z") + sba(3563) + IC + EOR,
       {{26, spaces(131) + "Z"}},
       3563,
       {27, 132}},
      {"SetAttributeEndsWithItsWrite",
       2,
       EW + WCC + SA + "\x43\xF1" + EOR + W + WCC + ebc("HELLO") + EOR,
       {{0, "HELLO"}}},
      {"ModifyFieldWithoutAttributeKeepsTheAddress",
       2,
       W + WCC + sba(0) + ebc("AB") + sba(1) + MF + "\x01\xC0\x60" + ebc("X") + EOR,
       {{0, "AX"}}},
      {"EraseWriteGoesBackToTheDefaultScreen",
       4,
       EWA + WCC + sba(3000) + ebc("OLD") + EOR + EW + WCC + ebc("NEW") + EOR,
       {{0, "NEW"}}},
  };
}

TEST(Receiver3270, ScreenTableWholeBytewiseAndSplit) {
  for (const auto& c : screenCases()) {
    SCOPED_TRACE(c.name);
    const std::string expected = screenText(c);
    everyFeeding({c.records}, [&](const Pieces& pieces) {
      const Outcome outcome = run(c.model, pieces, End::None);
      EXPECT_EQ(outcome.screen, expected);
      EXPECT_EQ(outcome.size, c.size);
      EXPECT_EQ(outcome.cursor, c.cursor);
    });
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

TEST(Receiver3270, KeyboardUnlocksAtTheEndOfARecordThatRestoresIt) {
  const struct {
    std::string record;
    bool unlocks;
  } cases[] = {
      {W + WCC + ebc("A") + EOR, true},
      {EW + "\xC1" + ebc("A") + EOR, false},  // the bit is 0x02; 0xC1 resets modified flags only
      {EWA + "\xC2" + EOR, true},
      {"\x6F" + EOR, true},
      {"\xF6" + EOR, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.record));
    everyFeeding({c.record}, [&](const Pieces& pieces) {
      RecordingSink sink;
      SharedScreen screen(2);
      screen.locked = true;  // a key was sent
      auto receiver = makeReceiver3270(sink, 2, screen);
      const auto& record = pieces.front();
      for (size_t i = 0; i < record.size(); ++i) {
        receiver->feed(bytesOf(record[i]));
        // Not before the record's last byte: typing must wait for the whole screen.
        if (i + 1 < record.size()) {
          EXPECT_TRUE(screen.locked);
        }
      }
      EXPECT_EQ(screen.locked, !c.unlocks);
      EXPECT_EQ(sink.recordsEnded, 1);
    });
  }
}

// ready=unlock: a record that restores the keyboard brings the marker at its end, after its rows;
// still at most one marker per silence and per key, so a host that goes on after it says it
// waits leaves no second marker for the next turn to take as the answer.
TEST(Receiver3270, ReadyOnUnlockMarksTheRestoringRecordOncePerSilenceAndPerKey) {
  const std::string restoring = W + WCC + sba(0) + ebc("A") + EOR;
  const std::string plain = W + "\xC0" + sba(80) + ebc("B") + EOR;
  const struct {
    const char* name;
    std::vector<std::string> parts;  // fed with a quiet second after each
    std::vector<uint32_t> turns;     // the caller's turn when each part comes
    Lines lines;
  } cases[] = {
      {"MarkerAfterTheRows", {restoring}, {0}, {"A", QUIET}},
      {"NoMarkerBeforeTheRestore", {plain + restoring}, {0}, {"B", "A", QUIET}},
      {"DataAfterTheMarkerLeavesTheSilenceWithout", {restoring + plain}, {0}, {"A", QUIET, "B"}},
      {"TwoRestoresInOneBurstOneMarker", {restoring + restoring}, {0}, {"A", QUIET, "A"}},
      {"EachKeyItsAnswer", {restoring, restoring}, {1, 2}, {"A", QUIET, "A", QUIET}},
      {"TheNextSilenceMarksNewData", {restoring, plain}, {0, 0}, {"A", QUIET, "B", QUIET}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    SharedScreen screen(2);
    Settings settings(true);
    ASSERT_EQ(settings.set("ready", "unlock"), Settings::Result::Applied);
    auto receiver = makeReceiver3270(sink, 2, screen, settings);
    for (size_t i = 0; i < c.parts.size(); ++i) {
      sink.turns = c.turns[i];
      for (char ch : c.parts[i]) receiver->feed(bytesOf(std::string(1, ch)));
      receiver->quiet();
    }
    EXPECT_EQ(sink.lines, c.lines);
  }
}

// The operator's CLEAR erases the image on the sender's side: the receiver lets go of what it
// kept of the screen before (the address after the last character, a non-display field there),
// so that data without a command lands at position 0 of the blank screen, and shows.
TEST(Receiver3270, ClearFromTheSenderResetsWhatTheReceiverKept) {
  RecordingSink sink;
  SharedScreen screen(2);
  auto receiver = makeReceiver3270(sink, 2, screen);
  receiver->feed(bytesOf(EW + WCC + sba(2) + SF + "\x4C" + ebc("ABCDEFGH") + EOR));
  {
    std::lock_guard lock(screen.mutex);
    screen.clear();
  }
  receiver->feed(bytesOf(ebc("XY") + EOR));
  receiver->quiet();
  EXPECT_EQ(sink.lines, (Lines{"XY", QUIET}));
  std::lock_guard lock(screen.mutex);
  std::string text(renderedSize(kDefaultScreen), '\0');
  text.resize(screen.published.render(text));
  EXPECT_EQ(text.substr(0, 81), "XY" + spaces(78) + "\n");
}

// Read replies carry the contents of non-display fields marked, for the trace to mask, as the
// record of a key does.
TEST(Receiver3270, ReadRepliesMarkNonDisplayContents) {
  // A modified, non-display field holding SECRET after a displayed one holding USER.
  const std::string screenRecord =
      EW + WCC + SF + "\xC1" + ebc("USER") + SF + "\x4D" + ebc("SECRET") + SF + "\x60" + EOR;
  for (const char* read : {"\xF6", "\xF2", "\x6E"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(read)));
    RecordingSink sink;
    SharedScreen screen(2);
    auto receiver = makeReceiver3270(sink, 2, screen);
    receiver->feed(bytesOf(screenRecord + read + EOR));
    ASSERT_EQ(sink.hidden.size(), 1u);
    EXPECT_EQ(sink.hidden[0], ebc("SECRET"));
    EXPECT_NE(sink.replies.find(ebc("USER")), std::string::npos);
  }
}

TEST(Receiver3270, ModelOutsideRangeActsAsModel2) {
  RecordingSink sink;
  SharedScreen screen(7);
  auto receiver = makeReceiver3270(sink, 7, screen);
  receiver->feed(
      bytesOf(IAC + SB + TTYPE + "\x01" + IAC + SE + EWA + WCC + ebc(std::string(81, 'X')) + EOR));
  EXPECT_EQ(sink.replies, IAC + SB + TTYPE + BINARY + "IBM-3278-2" + IAC + SE);
  // The 81st character wraps to the second row, which the record's end delivers.
  EXPECT_EQ(sink.lines, (Lines{std::string(80, 'X'), "X"}));
}

}  // namespace
}  // namespace zel
