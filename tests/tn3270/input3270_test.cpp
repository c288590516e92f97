// Typed lines on screens the host wrote: each case feeds host records to the receiver, types a
// line as the sender does (encode, type at the cursor) and compares the input record, byte for
// byte, with what a terminal sends. The records of the first screen are those s3270 sent for
// the same screen and keystrokes.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "codes3270.h"
#include "inbound3270.h"
#include "internal_bytes.h"
#include "keyboard3270.h"
#include "keys3270.h"
#include "receiver3270.h"
#include "recording_sink.h"
#include "text3270.h"

namespace zel {
namespace {

using test::address;
using test::bytes;
using test::bytesOf;
using test::ebc;
using test::sba;

const std::string EOR = "\xFF\xEF", EW = "\xF5", W = "\xF1", WCC = "\xC3", SF = "\x1D", IC = "\x13";
// Field attributes as hosts send them.
const std::string UNPROTECTED = SF + "\x40", PROTECTED = SF + "\x60", AUTOSKIP = SF + "\xF0",
                  MODIFIED = SF + "\xC1", HIDDEN = SF + "\x4C";

// Positions 0-4 "NAME" (protected), 11-18 "XXXXXXXX" (unprotected) then an autoskip field,
// 31-35 empty (unprotected) then a protected field at 36, 41-49 "MOD" modified by the host,
// protected from 50 on; the cursor at 13, inside the second field.
const std::string kPanel = EW + WCC + sba(0) + PROTECTED + ebc("NAME") + sba(10) + UNPROTECTED +
                           ebc("XXXXXXXX") + AUTOSKIP + sba(30) + UNPROTECTED + sba(36) +
                           PROTECTED + sba(40) + MODIFIED + ebc("MOD") + sba(50) + PROTECTED +
                           sba(13) + IC + EOR;
const std::string kModField = sba(41) + ebc("MOD");
// Moves the cursor, keeping the modified tags (no reset bit in the WCC).
std::string cursorAt(int a) {
  return W + "\xC2" + sba(a) + IC + EOR;
}

// A logon panel: user (6-13), password (non-display, 22-28) and command (37-79) fields, each
// after a protected label; the cursor at the user field's first position.
const std::string kLogon = EW + WCC + PROTECTED + ebc("USER") + UNPROTECTED + sba(14) + PROTECTED +
                           ebc("PASS  ") + HIDDEN + sba(29) + PROTECTED + ebc("CMD   ") +
                           UNPROTECTED + sba(6) + IC + EOR;

struct Case {
  const char* name;
  std::vector<std::string> records;
  std::string line;                   // as given to zelputs
  std::optional<std::string> record;  // nullopt: refused
};

std::vector<Case> cases() {
  return {
      // s3270's records for the panel.
      {"InsideAField",
       {kPanel},
       "ab",
       bytes({0x7D}) + address(15) + sba(11) + ebc("XXabXXXX") + kModField + EOR},
      {"PastTheEndIntoAutoskipGoesOnInTheNextUnprotectedField",
       {kPanel},
       "abcdefghijk",
       bytes({0x7D}) + address(37) + sba(11) + ebc("XXabcdef") + sba(31) + ebc("ghijk") +
           kModField + EOR},
      {"PastTheEndBeforeAProtectedFieldStopsThere",
       {kPanel, cursorAt(31)},
       "123456789",
       bytes({0x7D}) + address(37) + sba(31) + ebc("12345") + kModField + EOR},
      {"TabToTheNextUnprotectedField",
       {kPanel},
       "\tt",
       bytes({0x7D}) + address(32) + sba(31) + ebc("t") + kModField + EOR},
      {"TabAfterAStopTypesOnInTheNextField",
       {kPanel, cursorAt(31)},
       "123456789\tq",
       bytes({0x7D}) + address(42) + sba(31) + ebc("12345") + sba(41) + ebc("qOD") + EOR},
      {"TabWrapsRoundTheScreen",
       {kPanel, cursorAt(45)},
       "\t\tz",
       bytes({0x7D}) + address(32) + sba(31) + ebc("z") + kModField + EOR},
      {"ProtectedPositionRefused", {kPanel, cursorAt(2)}, "z", std::nullopt},
      {"AttributePositionRefused", {kPanel, cursorAt(10)}, "z", std::nullopt},
      {"KeyWithoutTextSendsHostModifiedFields",
       {kPanel},
       "\x1B\xF3",
       bytes({0xF3}) + address(13) + kModField + EOR},
      {"AccentedLetterAsCodePage037",
       {kPanel},
       "caf\xC3\xA9",
       bytes({0x7D}) + address(17) + sba(11) + ebc("XXcaf") + "\x51" + ebc("XX") + kModField + EOR},
      // Every short-read key is the key alone, whatever was typed.
      {"Pa1",
       {kPanel},
       "\x1B\x6C"
       "ab",
       bytes({0x6C}) + EOR},
      {"Pa2", {kPanel}, "\x1B\x6E", bytes({0x6E}) + EOR},
      {"Pa3", {kPanel}, "\x1B\x6B", bytes({0x6B}) + EOR},
      {"Clear", {kPanel}, "\x1B\x6D", bytes({0x6D}) + EOR},

      // Fields filled in one record.
      {"TabsFillThreeFields",
       {kLogon},
       "alice\tsecret\tlogon",
       bytes({0x7D}) + address(42) + sba(6) + ebc("alice") + sba(22) + ebc("secret") + sba(37) +
           ebc("logon") + EOR},
      {"AtAFieldStartOnlyTheCursorDiffersFromTheOldRecord",
       {kLogon},
       "abc",
       bytes({0x7D}) + address(9) + sba(6) + ebc("abc") + EOR},
      {"AdjacentUnprotectedFieldTakesTheOverflow",
       {EW + WCC + UNPROTECTED + sba(4) + UNPROTECTED + sba(8) + PROTECTED + sba(1) + IC + EOR},
       "abcdef",
       bytes({0x7D}) + address(9) + sba(1) + ebc("abc") + sba(5) + ebc("def") + EOR},
      {"HostDataByteFFIsDoubled",
       {EW + WCC + MODIFIED + "\xFF\xFF" + ebc("A") + EOR},
       "\x1B\xF1",
       bytes({0xF1}) + address(0) + sba(1) + "\xFF\xFF" + ebc("A") + EOR},

      // A screen without fields (TSO's line mode): the whole buffer, nulls left out, no orders.
      {"NoFieldsSendsTheWholeBuffer",
       {EW + WCC + ebc("READY") + sba(80) + IC + EOR},
       "logon",
       bytes({0x7D}) + address(85) + ebc("READYlogon") + EOR},
      {"NoFieldsTypingWrapsAtTheScreenEnd",
       {EW + WCC + sba(1918) + IC + EOR},
       "abc",
       bytes({0x7D}) + address(1) + ebc("cab") + EOR},
  };
}

// What the sender does with a line on this image; nullopt when it refuses the line.
std::optional<std::string> type(ScreenImage& image, const std::string& line) {
  const auto* data = reinterpret_cast<const uint8_t*>(line.data());
  const bool keyed = !line.empty() && data[0] == 0x1B;
  const uint8_t key = keyed ? data[1] : kAidEnter;
  const size_t skip = keyed ? 2 : 0;
  std::vector<uint8_t> keys(line.size());
  const int32_t n = encodeText(data + skip, static_cast<int32_t>(line.size() - skip), keys.data());
  if (n < 0 || !typeKeys(image, {keys.data(), static_cast<size_t>(n)})) return std::nullopt;
  std::string record(readModified(image, key, false, nullptr), '\0');
  EXPECT_EQ(readModified(image, key, false, reinterpret_cast<uint8_t*>(record.data())),
            record.size());
  return record;
}

TEST(Input3270, TypedLinesGiveTheRecordsATerminalSends) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    test::RecordingSink sink;
    SharedScreen screen(2);
    auto receiver = makeReceiver3270(sink, 2, screen);
    for (const auto& r : c.records) receiver->feed(bytesOf(r));
    const int32_t cursorBefore = screen.image.cursor();
    EXPECT_EQ(type(screen.image, c.line), c.record);
    if (!c.record) {
      EXPECT_EQ(screen.image.cursor(), cursorBefore);
      EXPECT_EQ(type(screen.image, "\x1B\xF1"), bytes({0xF1}) + address(cursorBefore) +
                                                    (c.records[0] == kPanel ? kModField : "") + EOR)
          << "a refused line left the screen as it was";
    }
  }
}

// The wire trace masks what a record carries of non-display fields: here the password.
TEST(Input3270, RecordNamesTheRangesOfNonDisplayFields) {
  test::RecordingSink sink;
  SharedScreen screen(2);
  makeReceiver3270(sink, 2, screen)->feed(bytesOf(kLogon));
  const std::string record = type(screen.image, "alice\tsecret\tlogon").value();
  std::array<trace::Hidden, kHiddenRanges> hidden;
  size_t count = 99;
  std::string again(record.size(), '\0');
  readModified(screen.image, kAidEnter, false, reinterpret_cast<uint8_t*>(again.data()),
               hidden.data(), &count);
  EXPECT_EQ(again, record);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(record.substr(hidden[0].offset, hidden[0].length), ebc("secret"));
}

}  // namespace
}  // namespace zel
