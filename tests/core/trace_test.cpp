// The wire trace's pure parts (the hex dump, telnet commands and 3270 records named, lines
// described) and the trace file's opening rules (mode, appending, whose files and which kinds it
// refuses).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "os/os.h"
#include "recording_sink.h"
#include "trace_format.h"

namespace zel::trace {
namespace {

using test::bytesOf;

// Telnet command bytes kept as one-character strings, so each case can build its wire bytes by
// concatenation; for example IAC + WILL + "\x01" is the three bytes FF FB 01.
const std::string IAC = "\xFF", WILL = "\xFB", WONT = "\xFC", DO = "\xFD", DONT = "\xFE",
                  SB = "\xFA", SE = "\xF0", GA = "\xF9", EOR = "\xEF";

// Each row is four spaces, a four-digit hex offset, the bytes in two groups of eight, and the text
// between bars. Short rows are padded so the bars line up. A Hidden entry is an offset and a
// count: in the last case, {3, 3} masks "sec" at offsets 3 to 5 and {8, 100} masks only the final
// "t", because the range is clipped to the nine bytes there are.
TEST(TraceDump, RowsOfSixteenWithTextColumn) {
  // One dump call: the raw bytes, the charset used for the text column, the ranges to mask, and
  // the exact rows expected, with every row ending in a newline.
  struct Case {
    const char* name;
    std::string bytes;
    Charset charset;
    std::vector<Hidden> hidden;
    std::string rows;
  } cases[] = {
      {"nothing", "", Charset::Ascii, {}, ""},
      {"short row padded to the text column",
       "ab\r\n",
       Charset::Ascii,
       {},
       "    0000  61 62 0d 0a                                       |ab..|\n"},
      {"second row's offset, 0x7f and 0xff not printable",
       "0123456789abcdef\x7f\xff" + std::string("z"),
       Charset::Ascii,
       {},
       "    0000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
       "    0010  7f ff 7a                                          |..z|\n"},
      {"EBCDIC text column: letters, the space 0x40, unprintables as dots",
       "\xC8\x85\x93\x93\x96\x40\x11\xFF",
       Charset::Ebcdic,
       {},
       "    0000  c8 85 93 93 96 40 11 ff                           |Hello ..|\n"},
      {"hidden bytes masked in both columns, ranges clipped at the end",
       "pw:secret",
       Charset::Ascii,
       {{3, 3}, {8, 100}},
       "    0000  70 77 3a ** ** ** 72 65  **                       |pw:***re*|\n"},
  };
  // SCOPED_TRACE adds the case name to any failure inside the loop, so a failing row of the table
  // can be found.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty case expects an empty string, not a row with offset 0000.
    EXPECT_EQ(dump(bytesOf(c.bytes), c.charset, c.hidden), c.rows);
  }
}

// Only telnet commands are named, joined by ", ", and plain data gives an empty result. Options
// print by name when known and as a decimal number otherwise (99). Unknown commands print in hex
// (0x10). A sequence cut by the end of the bytes is named only as far as it goes.
TEST(TraceTelnet, CommandsAndNegotiationNamed) {
  struct Case {
    const char* name;
    std::string bytes;
    // The expected names; empty when the bytes hold no command.
    std::string named;
  } cases[] = {
      {"plain text", "hello\r\n", ""},
      {"doubled IAC is data", "a" + IAC + IAC + "b", ""},
      {"options by name and number", IAC + WILL + "\x01" + IAC + DO + "\x18" + IAC + DONT + "\x63",
       "IAC WILL ECHO, IAC DO TERMINAL-TYPE, IAC DONT 99"},
      {"commands among text", "x" + IAC + GA + "y" + IAC + EOR + IAC + "\xF2",
       "IAC GA, IAC EOR, IAC DM"},
      {"unknown command in hex", IAC + "\x10", "IAC 0x10"},
      {"terminal type asked and given",
       IAC + SB + "\x18\x01" + IAC + SE + IAC + SB + "\x18" + std::string(1, '\0') + "IBM-3278-2" +
           IAC + SE,
       "IAC SB TERMINAL-TYPE SEND IAC SE, IAC SB TERMINAL-TYPE IS \"IBM-3278-2\" IAC SE"},
      {"other subnegotiation quoted, IAC IAC inside it",
       IAC + SB + "\x1f" + "\x01" + IAC + IAC + IAC + SE + IAC + GA,
       "IAC SB NAWS \"\\x01\\xff\" IAC SE, IAC GA"},
      {"cut by the end of the bytes", "ab" + IAC + WONT, "IAC WONT"},
      {"subnegotiation cut", IAC + SB + "\x18\x01", "IAC SB TERMINAL-TYPE SEND"},
      {"lone IAC at the end", "ab" + IAC, "IAC"},
  };
  // Each case is a single call, so nothing carries over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(telnetCommands(bytesOf(c.bytes)), c.named);
  }
}

// Past kNamedCommands names, the rest of a run is only counted, which keeps one busy read from
// making a huge trace line.
TEST(TraceTelnet, LongRunsOfCommandsAreCounted) {
  std::string bytes;
  // kNamedCommands + 5 records, each ending in IAC EOR; the text "row" between them is data and is
  // never named.
  for (size_t i = 0; i < kNamedCommands + 5; ++i) bytes += "row" + IAC + EOR;
  std::string expected;
  // The first kNamedCommands are named in full, then " and 5 more" stands for the remaining five.
  for (size_t i = 0; i < kNamedCommands; ++i) expected += i == 0 ? "IAC EOR" : ", IAC EOR";
  EXPECT_EQ(telnetCommands(bytesOf(bytes)), expected + " and 5 more");
}

// records3270 names, in order, every telnet sequence and the first data byte of each record: the
// command from the host (0xF5 Erase/Write, 0xF1 or 0x01 Write) or the key to the host (0x7D ENTER,
// 0xF3 PF3). Stream3270 carries the position between reads, so a record split over two reads is
// named only once.
TEST(TraceTn3270, RecordsNamedByCommandOrKey) {
  // Pieces of one stream in order, each with the names it gives, in the order of its bytes.
  struct Piece {
    // The bytes of one read.
    std::string bytes;
    // What that read alone is expected to name.
    std::string named;
  };
  struct Case {
    const char* name;
    // Decides whether a record's first byte is read as a command or as an AID key.
    Direction direction;
    // Fed in order into one shared stream.
    std::vector<Piece> pieces;
  } cases[] = {
      {"negotiation, then records",
       Direction::FromHost,
       {{IAC + DO + "\x18" + IAC + SB + "\x18\x01" + IAC + SE,
         "IAC DO TERMINAL-TYPE, IAC SB TERMINAL-TYPE SEND IAC SE"},
        {IAC + WILL + "\x19" + "\xF5\xC3\x11\x40\x40" + IAC + EOR + "\x01\xC3" + IAC + EOR,
         "IAC WILL END-OF-RECORD, Erase/Write, IAC EOR, Write, IAC EOR"}}},
      {"a record split across reads is named once, the next after its IAC EOR",
       Direction::FromHost,
       {{"\xF5\xC3\x11", "Erase/Write"},
        {"\x40\x40" + IAC + EOR, "IAC EOR"},
        {"\x7E\xC3", "Erase/Write Alternate"}}},
      {"IAC IAC is data, not the end of a record",
       Direction::FromHost,
       {{"\xF1\xC3" + IAC + IAC + "\x01" + IAC + EOR, "Write, IAC EOR"}}},
      {"unknown command", Direction::FromHost, {{"\x99" + IAC + EOR, "command 0x99, IAC EOR"}}},
      {"an IAC cut off at the end is no command",
       Direction::FromHost,
       {{"\xF5\xC3" + IAC + EOR + IAC, "Erase/Write, IAC EOR, IAC"}}},
      {"keys",
       Direction::ToHost,
       {{"\x7D\x40\x40\x11\x40\x40" + IAC + EOR, "ENTER, IAC EOR"},
        {"\xF3\x40\x40" + IAC + EOR + "\x6D\x40\x40" + IAC + EOR, "PF3, IAC EOR, CLEAR, IAC EOR"},
        {"\x4C" + IAC + EOR + "\x99" + IAC + EOR, "PF24, IAC EOR, AID 0x99, IAC EOR"}}},
  };
  // A fresh stream for each case, so every case starts at the beginning of a record.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared by all pieces of the case; it remembers whether the next data byte starts a record.
    Stream3270 stream;
    for (const auto& piece : c.pieces) {
      // In the split case, the second piece names only its IAC EOR, because 0x40 0x40 continue the
      // record that the first piece already named.
      EXPECT_EQ(records3270(bytesOf(piece.bytes), c.direction, stream), piece.named);
    }
  }
}

// TN3270E's bytes, and the host's side of its negotiation up to FUNCTIONS IS.
const std::string TN3270E = "\x28";
// Bytes used inside TN3270E subnegotiations. ASSOCIATE is built with std::string(1, '\0') because
// a "\0" literal would make an empty string.
const std::string ASSOCIATE = std::string(1, '\0'), CONNECT = "\x01", DEVICE_TYPE = "\x02",
                  FUNCTIONS = "\x03", IS = "\x04", REASON = "\x05", REJECT = "\x06",
                  REQUEST = "\x07", SEND = "\x08";

// Wraps content as a whole TN3270E subnegotiation. The content is not escaped, so a 0xFF inside it
// must already be doubled by the caller, as the LU case does with IAC + IAC.
std::string sub(const std::string& content) {
  return IAC + SB + TN3270E + content + IAC + SE;
}

// Builds the five header bytes in wire form: data type, request flag 0, response flag, and the
// sequence number high byte then low byte. Only the sequence bytes are escaped. For example,
// header(0, 0, 0x1FF) gives 00 00 00 01 FF FF, six bytes on the wire.
std::string header(int type, int response, int sequence) {
  std::string h = {static_cast<char>(type), '\0', static_cast<char>(response)};
  // The sequence number is split into its two bytes, high first; 0xFFFF therefore yields FF FF FF
  // FF.
  for (const int b : {sequence >> 8, sequence & 0xFF}) {
    h += static_cast<char>(b);
    if (b == 0xFF) h += static_cast<char>(b);
  }
  return h;
}

// The host's negotiation up to FUNCTIONS IS. After it, each record starts with a TN3270E header.
// The function bytes 00 02 04 are named BIND-IMAGE RESPONSES SYSREQ.
const std::string kInForce = IAC + DO + TN3270E + sub(SEND + DEVICE_TYPE) +
                             sub(DEVICE_TYPE + IS + "IBM-3278-2-E" + CONNECT + "ZELLU001") +
                             sub(FUNCTIONS + IS + std::string("\x00\x02\x04", 3));
// The names kInForce gives when fed as one read, reused as the prefix of later expectations.
const std::string kInForceNamed =
    "IAC DO TN3270E, IAC SB TN3270E SEND DEVICE-TYPE IAC SE, IAC SB TN3270E DEVICE-TYPE IS "
    "\"IBM-3278-2-E\" CONNECT \"ZELLU001\" IAC SE, IAC SB TN3270E FUNCTIONS IS BIND-IMAGE "
    "RESPONSES SYSREQ IAC SE";

// The names of a piece fed on its own, from a copy of exactly its size, so that a read past its
// end is one the address sanitizer sees.
std::string namesOf(const std::string& bytes, Direction direction, Stream3270& stream) {
  // A std::string always keeps a NUL past its size, so an over-read into it would pass unnoticed;
  // the vector holds only the piece's bytes.
  const std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  return records3270(exact, direction, stream);
}

// A subnegotiation is named the same way in both directions, from a fresh stream, and by
// telnetCommands. Names and LUs are quoted, known codes are named (reason 0x03 INV-NAME), unknown
// codes print in hex, and bytes that fit no rule are quoted with \x escapes. A cut sequence is
// named up to where it stops, without the IAC SE.
TEST(TraceTn3270e, SubnegotiationsNamedByTheirParts) {
  struct Case {
    const char* name;
    std::string bytes;
    // The full name expected, identical for both directions and for telnetCommands.
    std::string named;
  } cases[] = {
      {"device type asked for", sub(SEND + DEVICE_TYPE), "IAC SB TN3270E SEND DEVICE-TYPE IAC SE"},
      {"device type requested with an LU",
       sub(DEVICE_TYPE + REQUEST + "IBM-3278-2-E" + CONNECT + "ZELLU001"),
       "IAC SB TN3270E DEVICE-TYPE REQUEST \"IBM-3278-2-E\" CONNECT \"ZELLU001\" IAC SE"},
      {"device type requested, any LU", sub(DEVICE_TYPE + REQUEST + "IBM-3279-5-E"),
       "IAC SB TN3270E DEVICE-TYPE REQUEST \"IBM-3279-5-E\" IAC SE"},
      {"device type requested with a printer to associate",
       sub(DEVICE_TYPE + REQUEST + "IBM-3287-1" + ASSOCIATE + "TERM01"),
       "IAC SB TN3270E DEVICE-TYPE REQUEST \"IBM-3287-1\" ASSOCIATE \"TERM01\" IAC SE"},
      {"device type granted", sub(DEVICE_TYPE + IS + "IBM-3278-2-E" + CONNECT + "LU1"),
       "IAC SB TN3270E DEVICE-TYPE IS \"IBM-3278-2-E\" CONNECT \"LU1\" IAC SE"},
      {"an LU with 0xFF in it, doubled on the wire",
       sub(DEVICE_TYPE + IS + "T" + CONNECT + "A" + IAC + IAC + "B"),
       "IAC SB TN3270E DEVICE-TYPE IS \"T\" CONNECT \"A\\xffB\" IAC SE"},
      {"rejected with a reason", sub(DEVICE_TYPE + REJECT + REASON + "\x03"),
       "IAC SB TN3270E DEVICE-TYPE REJECT REASON INV-NAME IAC SE"},
      {"every reason by name", sub(DEVICE_TYPE + REJECT + REASON + "\x07"),
       "IAC SB TN3270E DEVICE-TYPE REJECT REASON UNSUPPORTED-REQ IAC SE"},
      {"a reason outside the table in hex", sub(DEVICE_TYPE + REJECT + REASON + "\x2a"),
       "IAC SB TN3270E DEVICE-TYPE REJECT REASON 0x2a IAC SE"},
      {"reason without its code", sub(DEVICE_TYPE + REJECT + REASON),
       "IAC SB TN3270E DEVICE-TYPE REJECT REASON IAC SE"},
      {"rejection without a reason", sub(DEVICE_TYPE + REJECT),
       "IAC SB TN3270E DEVICE-TYPE REJECT IAC SE"},
      {"rejection with bytes that are no reason", sub(DEVICE_TYPE + REJECT + "xy"),
       "IAC SB TN3270E DEVICE-TYPE REJECT \"xy\" IAC SE"},
      {"bytes after the reason", sub(DEVICE_TYPE + REJECT + REASON + "\x01z"),
       "IAC SB TN3270E DEVICE-TYPE REJECT REASON DEVICE-IN-USE \"z\" IAC SE"},
      {"device type and nothing more", sub(DEVICE_TYPE), "IAC SB TN3270E DEVICE-TYPE IAC SE"},
      {"device type with a verb of no meaning",
       sub(DEVICE_TYPE + "\x09"
                         "ab"),
       "IAC SB TN3270E DEVICE-TYPE \"\\x09ab\" IAC SE"},
      {"functions requested", sub(FUNCTIONS + REQUEST + std::string("\x00\x02\x04", 3)),
       "IAC SB TN3270E FUNCTIONS REQUEST BIND-IMAGE RESPONSES SYSREQ IAC SE"},
      {"functions granted, one unknown", sub(FUNCTIONS + IS + std::string("\x01\x03\x09", 3)),
       "IAC SB TN3270E FUNCTIONS IS DATA-STREAM-CTL SCS-CTL-CODES 0x09 IAC SE"},
      {"functions granted, none", sub(FUNCTIONS + IS), "IAC SB TN3270E FUNCTIONS IS IAC SE"},
      {"functions without a verb", sub(FUNCTIONS), "IAC SB TN3270E FUNCTIONS IAC SE"},
      {"functions with a verb of no meaning", sub(FUNCTIONS + "\x09"),
       "IAC SB TN3270E FUNCTIONS \"\\x09\" IAC SE"},
      {"send with bytes of no meaning", sub(SEND + "\x05"), "IAC SB TN3270E SEND \"\\x05\" IAC SE"},
      {"an operation of no meaning quoted whole", sub("\x09x"), "IAC SB TN3270E \"\\x09x\" IAC SE"},
      {"empty", sub(""), "IAC SB TN3270E IAC SE"},
      {"cut after the option", IAC + SB + TN3270E, "IAC SB TN3270E"},
      {"cut in the device type", IAC + SB + TN3270E + DEVICE_TYPE + REQUEST + "IBM",
       "IAC SB TN3270E DEVICE-TYPE REQUEST \"IBM\""},
      {"cut after CONNECT", IAC + SB + TN3270E + DEVICE_TYPE + IS + "T" + CONNECT,
       "IAC SB TN3270E DEVICE-TYPE IS \"T\" CONNECT"},
      {"cut after REASON", IAC + SB + TN3270E + DEVICE_TYPE + REJECT + REASON,
       "IAC SB TN3270E DEVICE-TYPE REJECT REASON"},
      {"cut in the function list", IAC + SB + TN3270E + FUNCTIONS + REQUEST + std::string(1, '\0'),
       "IAC SB TN3270E FUNCTIONS REQUEST BIND-IMAGE"},
      {"cut at the IAC of IAC SE", IAC + SB + TN3270E + FUNCTIONS + IS + IAC,
       "IAC SB TN3270E FUNCTIONS IS"},
      {"option offered and refused", IAC + DO + TN3270E + IAC + WONT + TN3270E,
       "IAC DO TN3270E, IAC WONT TN3270E"},
  };
  // Every case runs three times: once from the host, once to the host, and once through
  // telnetCommands.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Direction direction : {Direction::FromHost, Direction::ToHost}) {
      // A fresh stream for each direction, so the first run cannot change what the second sees.
      Stream3270 stream;
      EXPECT_EQ(namesOf(c.bytes, direction, stream), c.named);
    }
    // telnetCommands gets the same exact-size copy that namesOf makes.
    const std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(telnetCommands(exact), c.named) << "line mode names them alike";
  }
}

// Once TN3270E is in force, each record's header is named: its type (0 3270-DATA, 2 RESPONSE, 3
// BIND-IMAGE ...), its decimal sequence number, and its response flag when that is not zero. Only
// 3270-DATA records also get their command or key named. A RESPONSE record to the host is named
// POSITIVE or NEGATIVE from its flag, followed by its first data byte. A header cut by IAC EOR is
// reported with the number of bytes it had.
TEST(TraceTn3270e, RecordsNamedByTheirHeader) {
  // Pieces of one stream in order, each with the names it gives, in the order of its bytes.
  struct Piece {
    // One read of the stream.
    std::string bytes;
    // What that read names, in the order of its bytes.
    std::string named;
  };
  struct Case {
    const char* name;
    // From the host, the byte after a header is a command; to the host, it is a key.
    Direction direction;
    // Fed in order into one stream, which carries the TN3270E state and any partial header between
    // pieces.
    std::vector<Piece> pieces;
  } cases[] = {
      {"in force, then records",
       Direction::FromHost,
       {{kInForce + header(0, 2, 5) + "\xF5\xC3\x11\x40\x40" + IAC + EOR,
         kInForceNamed + ", TN3270E 3270-DATA seq 5 response ALWAYS, Erase/Write, IAC EOR"},
        {header(0, 1, 6) + "\xF1\xC3" + IAC + EOR + header(0, 0, 7) + "\x6E" + IAC + EOR,
         "TN3270E 3270-DATA seq 6 response ERROR, Write, IAC EOR, TN3270E 3270-DATA seq 7, "
         "Read Modified All, IAC EOR"}}},
      {"a sequence number with 0xFF, doubled",
       Direction::FromHost,
       {{kInForce, kInForceNamed},
        {header(0, 0, 0x1FF) + "\xF5\xC3" + IAC + EOR + header(0, 0, 0xFFFF) + "\xF1" + IAC + EOR,
         "TN3270E 3270-DATA seq 511, Erase/Write, IAC EOR, TN3270E 3270-DATA seq 65535, Write, "
         "IAC EOR"}}},
      {"records of other types: only the header named",
       Direction::FromHost,
       {{kInForce, kInForceNamed},
        {header(3, 0, 0) + "\x31\x01\x03" + IAC + EOR + header(7, 0, 1) + "\xE4\xE2\xE2" + IAC +
             EOR + header(5, 0, 2) + "nvt\r\n" + IAC + EOR + header(4, 0, 3) + "\x01" + IAC + EOR,
         "TN3270E BIND-IMAGE seq 0, IAC EOR, TN3270E SSCP-LU-DATA seq 1, IAC EOR, TN3270E "
         "NVT-DATA seq 2, IAC EOR, TN3270E UNBIND seq 3, IAC EOR"},
        {header(0x2A, 9, 4) + "x" + IAC + EOR + header(6, 0, 5) + IAC + EOR + header(1, 2, 6) +
             IAC + EOR,
         "TN3270E type 0x2a seq 4 response 0x09, IAC EOR, TN3270E REQUEST seq 5, IAC EOR, "
         "TN3270E SCS-DATA seq 6 response ALWAYS, IAC EOR"}}},
      {"a request flag shown when set",
       Direction::FromHost,
       {{kInForce, kInForceNamed},
        {std::string("\x06\x01\x00\x00\x08", 5) + IAC + EOR,
         "TN3270E REQUEST seq 8 request 0x01, IAC EOR"}}},
      {"a header cut short by the end of its record, then a whole one",
       Direction::FromHost,
       {{kInForce, kInForceNamed},
        {std::string(3, '\0') + IAC + EOR + header(0, 0, 9) + "\xF5" + IAC + EOR,
         "TN3270E header cut short (3 of 5 bytes), IAC EOR, TN3270E 3270-DATA seq 9, "
         "Erase/Write, IAC EOR"},
        {IAC + EOR + header(0, 0, 10) + IAC + EOR, "IAC EOR, TN3270E 3270-DATA seq 10, IAC EOR"}}},
      {"a header across reads is named where it ends",
       Direction::FromHost,
       {{kInForce + std::string(2, '\0'), kInForceNamed},
        {std::string("\x02\x00", 2), ""},
        {"\x05\xF5\xC3", "TN3270E 3270-DATA seq 5 response ALWAYS, Erase/Write"},
        {IAC + EOR, "IAC EOR"}}},
      {"a doubled 0xFF of the header cut between its two bytes",
       Direction::FromHost,
       {{kInForce, kInForceNamed},
        {std::string("\x00\x00\x00\x01", 4) + IAC, "IAC"},
        {IAC + "\xF1" + IAC + EOR, "TN3270E 3270-DATA seq 511, Write, IAC EOR"}}},
      {"FUNCTIONS IS cut across reads puts TN3270E in force once whole",
       Direction::FromHost,
       {{IAC + SB + TN3270E + FUNCTIONS, "IAC SB TN3270E FUNCTIONS"},
        {IS + std::string(1, '\0') + IAC + SE + header(0, 0, 1) + "\xF1" + IAC + EOR,
         "IAC SB TN3270E FUNCTIONS IS BIND-IMAGE IAC SE, TN3270E 3270-DATA seq 1, Write, IAC "
         "EOR"}}},
      {"FUNCTIONS REQUEST does not put it in force",
       Direction::FromHost,
       {{sub(FUNCTIONS + REQUEST + std::string(1, '\0')) + "\xF5\xC3" + IAC + EOR,
         "IAC SB TN3270E FUNCTIONS REQUEST BIND-IMAGE IAC SE, Erase/Write, IAC EOR"}}},
      {"WONT TN3270E goes back to plain records",
       Direction::FromHost,
       {{kInForce + header(0, 0, 0) + "\xF5" + IAC + EOR,
         kInForceNamed + ", TN3270E 3270-DATA seq 0, Erase/Write, IAC EOR"},
        {IAC + WONT + TN3270E + "\xF5\xC3" + IAC + EOR, "IAC WONT TN3270E, Erase/Write, IAC EOR"}}},
      {"DONT TN3270E too",
       Direction::FromHost,
       {{kInForce + IAC + DONT + TN3270E + "\xF1" + IAC + EOR,
         kInForceNamed + ", IAC DONT TN3270E, Write, IAC EOR"}}},
      {"keys and responses to the host",
       Direction::ToHost,
       {{sub(FUNCTIONS + IS + std::string("\x00\x02", 2)),
         "IAC SB TN3270E FUNCTIONS IS BIND-IMAGE RESPONSES IAC SE"},
        {header(0, 0, 3) + "\x7D\x40\x40" + IAC + EOR, "TN3270E 3270-DATA seq 3, ENTER, IAC EOR"},
        {header(2, 0, 5) + std::string(1, '\0') + IAC + EOR,
         "TN3270E RESPONSE seq 5 POSITIVE, DEVICE-END, IAC EOR"},
        {header(2, 1, 6) + std::string(1, '\0') + IAC + EOR + header(2, 1, 7) + "\x03" + IAC + EOR +
             header(2, 1, 8) + "\x07" + IAC + EOR,
         "TN3270E RESPONSE seq 6 NEGATIVE, COMMAND-REJECT, IAC EOR, TN3270E RESPONSE seq 7 "
         "NEGATIVE, COMPONENT-DISCONNECTED, IAC EOR, TN3270E RESPONSE seq 8 NEGATIVE, 0x07, "
         "IAC EOR"},
        {header(2, 0, 9) + "\x05" + IAC + EOR + header(2, 4, 10) + "\x00" + IAC + EOR,
         "TN3270E RESPONSE seq 9 POSITIVE, 0x05, IAC EOR, TN3270E RESPONSE seq 10 response 0x04, "
         "IAC EOR"},
        {header(0, 0, 11) + "\xF3" + IAC + EOR + header(7, 0, 12) + "\x7D" + IAC + EOR,
         "TN3270E 3270-DATA seq 11, PF3, IAC EOR, TN3270E SSCP-LU-DATA seq 12, IAC EOR"}}},
  };
  // One stream per case, so a case's first piece decides for itself whether TN3270E is in force.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stream3270 stream;
    for (const auto& piece : c.pieces) {
      // namesOf feeds an exact-size copy, so a read past the end of a piece while a header or
      // sequence is held over would be caught.
      EXPECT_EQ(namesOf(piece.bytes, c.direction, stream), piece.named);
    }
  }
}

// The session's two directions share whether TN3270E is in force: the records of one follow
// what the other's negotiation settled.
TEST(TraceTn3270e, InForceFromTheOtherDirection) {
  // Starts in plain mode: "\x01" is named Write and the record stays open, since no IAC EOR
  // follows.
  Stream3270 stream;
  EXPECT_EQ(namesOf("\x01\xC3\x11", Direction::FromHost, stream), "Write");
  // Setting the state from the other direction restarts at a record boundary, so the open record
  // is dropped.
  stream.setTn3270e(true);
  EXPECT_TRUE(stream.atStart) << "a record begins after the negotiation";
  // Header 00 00 00 00 01 is read first, then 0xF5 as the command.
  EXPECT_EQ(namesOf(header(0, 0, 1) + "\xF5" + IAC + EOR, Direction::FromHost, stream),
            "TN3270E 3270-DATA seq 1, Erase/Write, IAC EOR");
  stream.setTn3270e(true);  // no change: the record state stays
  // Two header bytes are held over and name nothing yet.
  EXPECT_EQ(namesOf(std::string(2, '\0'), Direction::FromHost, stream), "");
  // Switching back restarts at a record boundary: the two held header bytes are dropped, and 0xF1
  // is read as a command.
  stream.setTn3270e(false);
  EXPECT_EQ(namesOf("\xF1" + IAC + EOR, Direction::FromHost, stream), "Write, IAC EOR");
}

// A sequence cut by the end of a read is carried into the next up to kMaxCut bytes; past that the
// next read starts afresh, its first data byte taken for a record's.
TEST(TraceTn3270e, CutSequenceCarriedUpToItsBound) {
  // Runs at the bound and one byte past it: IAC SB 0x1f is three bytes, so the text of length - 3
  // makes the open sequence exactly length bytes.
  for (const size_t length : {Stream3270::kMaxCut, Stream3270::kMaxCut + 1}) {
    SCOPED_TRACE(length);
    const std::string text(length - 3, 'x');
    Stream3270 stream;
    EXPECT_EQ(namesOf(IAC + SB + "\x1f" + text, Direction::FromHost, stream),
              "IAC SB NAWS \"" + text + "\"");
    // At kMaxCut the whole open sequence is kept in cut; one byte more and cut is emptied.
    EXPECT_EQ(stream.cut.size(), length == Stream3270::kMaxCut ? length : 0u);
    // 0xF1 continues the subnegotiation if it was carried; then IAC SE closes it and 0xF5 starts a
    // record.
    const std::string next = "\xF1" + IAC + SE + "\xF5" + IAC + EOR;
    // Without the carry, 0xF1 is taken as a record's Write, IAC SE is named on its own, and 0xF5
    // is data inside that record, so it is not named.
    EXPECT_EQ(namesOf(next, Direction::FromHost, stream),
              length == Stream3270::kMaxCut
                  ? "IAC SB NAWS \"" + text + "\\xf1\" IAC SE, Erase/Write, IAC EOR"
                  : "Write, IAC SE, IAC EOR");
  }
}

// Any split of a stream into reads names the same records, with the same headers, and ends in
// the same state; each telnet sequence is named whole in the read that completes it. Each stream
// names no more than kNamedCommands things, so that the whole read names them all.
TEST(TraceTn3270e, AnySplitNamesTheSameRecords) {
  struct Case {
    const char* name;
    // Set on the stream before the first piece, standing for a negotiation the other direction
    // completed.
    bool inForce;  // from the start, as the other direction left it
    // The whole byte stream, later cut into pieces at every offset.
    std::string stream;
    // The names that are not telnet sequences (headers, commands, cut headers), in order, for a
    // single read.
    std::vector<std::string> records;
  } cases[] = {
      {"negotiation, then a record with 0xFF in its number and its data",
       false,
       IAC + DO + TN3270E + sub(SEND + DEVICE_TYPE) +
           sub(DEVICE_TYPE + IS + "IBM-3278-2-E" + CONNECT + "ZELLU001") +
           sub(FUNCTIONS + IS + std::string("\x00\x02", 2)) + header(0, 2, 0xFF) +
           "\xF5\xC3\x11\x40\x40" + IAC + IAC + IAC + EOR,
       {"TN3270E 3270-DATA seq 255 response ALWAYS", "Erase/Write"}},
      {"records of several types, one header cut short",
       true,
       header(3, 0, 0) + "\x31\x01" + IAC + EOR + std::string(2, '\0') + IAC + EOR +
           header(0, 0, 0x100) + "\x7E" + IAC + EOR + header(7, 0, 0x1FF) + "\xC1" + IAC + EOR,
       {"TN3270E BIND-IMAGE seq 0", "TN3270E header cut short (2 of 5 bytes)",
        "TN3270E 3270-DATA seq 256", "Erase/Write Alternate", "TN3270E SSCP-LU-DATA seq 511"}},
      {"functions again, then the option ends",
       true,
       sub(FUNCTIONS + IS + std::string(1, '\x02')) + header(0, 1, 3) + "\xF1" + IAC + EOR + IAC +
           WONT + TN3270E + "\xF5\xC3" + IAC + EOR,
       {"TN3270E 3270-DATA seq 3 response ERROR", "Write", "Erase/Write"}},
  };
  // Splits one result at ", " and sorts each name into telnet sequences (those starting "IAC") or
  // record names, appending to both lists in order.
  const auto split = [](const std::string& names, std::vector<std::string>& sequences,
                        std::vector<std::string>& records) {
    size_t at = 0;
    while (at < names.size()) {
      size_t end = names.find(", ", at);
      if (end == std::string::npos) end = names.size();
      const std::string name = names.substr(at, end - at);
      (name.starts_with("IAC") ? sequences : records).push_back(name);
      // Skips the ", "; after the last name, end equals the size, so at passes it and the loop
      // ends.
      at = end + 2;
    }
  };
  struct Result {
    std::vector<std::string> sequences, records;
    // The stream state after the last piece, compared with the state after the whole read.
    Stream3270 end;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // cuts are ascending end offsets, the last equal to the stream's size; each piece runs from
    // the previous cut to the next.
    const auto feed = [&](const std::vector<size_t>& cuts) {
      Result result;
      result.end.setTn3270e(c.inForce);
      size_t from = 0;
      for (const size_t to : cuts) {
        split(namesOf(c.stream.substr(from, to - from), Direction::FromHost, result.end),
              result.sequences, result.records);
        from = to;
      }
      return result;
    };
    // The single-read baseline that every split is checked against.
    const Result whole = feed({c.stream.size()});
    EXPECT_EQ(whole.records, c.records);
    // Record names and the final state must match exactly. Sequences need only appear in order,
    // because a piece may also name a partial sequence cut at its end, such as "IAC SB TN3270E
    // FUNCTIONS" before the whole one.
    const auto check = [&](const Result& got) {
      EXPECT_EQ(got.records, whole.records);
      EXPECT_EQ(got.end.tn3270e, whole.end.tn3270e);
      EXPECT_EQ(got.end.atStart, whole.end.atStart);
      // Every case stream ends on a complete sequence, so nothing may be left held over.
      EXPECT_TRUE(got.end.cut.empty());
      // Every sequence of the whole read, in order, among the names of the pieces.
      size_t next = 0;
      // A greedy in-order match: next counts how many whole-read sequences have been found so far,
      // ignoring extra partial names.
      for (const std::string& name : got.sequences) {
        if (next < whole.sequences.size() && name == whole.sequences[next]) ++next;
      }
      EXPECT_EQ(next, whole.sequences.size()) << testing::PrintToString(got.sequences);
    };
    {
      SCOPED_TRACE("byte by byte");
      std::vector<size_t> cuts;
      // Cuts at 1, 2, ..., size, which feeds one byte per read.
      for (size_t i = 1; i <= c.stream.size(); ++i) cuts.push_back(i);
      check(feed(cuts));
    }
    // Every split into exactly two reads, with the cut at each inner offset.
    for (size_t at = 1; at < c.stream.size(); ++at) {
      SCOPED_TRACE("split at " + std::to_string(at));
      check(feed({at, c.stream.size()}));
    }
  }
}

// describeLine quotes a line with escapes for quotes, backslashes and unprintable bytes. A line
// that is exactly 0x04 reads "quiet". A leading 0x05 makes the rest an event. A mark of 0x06 puts
// "echo mark" first.
TEST(TraceLines, MarkersSpelledOut) {
  struct Case {
    const char* name;
    // Either 0 or the echo mark 0x06.
    uint8_t mark;
    std::string line;
    std::string described;
  } cases[] = {
      {"text", 0, "zeldemo> ", "\"zeldemo> \""},
      {"escapes", 0, std::string("a\"b\\c\0\x7f", 7), R"("a\"b\\c\x00\x7f")"},
      {"quiet marker", 0, "\x04", "quiet"},
      {"event", 0, "\x05GA", "event GA"},
      {"socket error event", 0,
       "\x05"
       "E104",
       "event E104"},
      {"echo mark on text", 0x06, "ls", "echo mark, \"ls\""},
      {"echo mark on the quiet marker", 0x06, "\x04", "echo mark, quiet"},
      {"echo mark alone", 0x06, "", "echo mark"},
      {"0x04 inside a longer line is text", 0, "\x04x", R"("\x04x")"},
  };
  // Each case is one call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The "0x04 inside a longer line" case shows that only a line of exactly that one byte counts
    // as quiet.
    EXPECT_EQ(describeLine(c.mark, bytesOf(c.line)), c.described);
  }
}

// A scratch folder of the test's own.
struct Folder {
  // The absolute path of the created folder.
  std::string path;
  Folder() {
    // mkdtemp replaces the XXXXXX in place, so the name must be a writable array, not a literal.
    char name[] = "/tmp/zel-trace-XXXXXX";
    path = mkdtemp(name);
  }
  // Removes the folder and everything the test created in it.
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  // Joins a name onto the folder's path, as in folder / "trace".
  std::string operator/(const char* name) const { return path + "/" + name; }
};

// Reads a file whole. It returns "<missing>" when the file cannot be opened, so a comparison fails
// with a readable value.
std::string contents(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return "<missing>";
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// openAppendFile must create a new file with mode 0600 and close-on-exec, and a second open must
// append rather than truncate.
TEST(TraceFile, CreatedOwnerOnlyAndAppended) {
  Folder folder;
  const std::string path = folder / "trace";
  // With umask 0, the 0600 seen afterwards comes from openAppendFile itself, not from bits the
  // umask removed.
  const mode_t saved = umask(0);  // the mode must not depend on a restrictive umask
  const int fd = os::openAppendFile(path.c_str());
  // Restored at once, so later tests see the usual umask.
  umask(saved);
  ASSERT_GE(fd, 0);
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  // The mask 07777 drops the file-type bits, leaving only the permission, setuid, setgid and
  // sticky bits.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  // Close-on-exec keeps the descriptor from reaching child processes.
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  os::appendWhole(fd, std::string_view("one\n"));
  close(fd);

  // A second open of the same path; "one\n" must still be there afterwards.
  const int again = os::openAppendFile(path.c_str());
  ASSERT_GE(again, 0);
  os::appendWhole(again, std::string_view("two\n"));
  close(again);
  EXPECT_EQ(contents(path), "one\ntwo\n");
}

// A symlink, a FIFO, a directory and a path whose folder does not exist must all give -1.
TEST(TraceFile, RefusesWhatIsNotAPlainFile) {
  Folder folder;
  const std::string target = folder / "target";
  {
    FILE* file = std::fopen(target.c_str(), "w");
    std::fputs("untouched\n", file);
    std::fclose(file);
  }
  // The link points at a real file, so refusing it shows the link is not followed: target keeps
  // its contents.
  ASSERT_EQ(symlink(target.c_str(), (folder / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((folder / "dir").c_str(), 0700), 0);

  // missing-folder does not exist, so openAppendFile must fail rather than create the folder.
  for (const char* name : {"link", "fifo", "dir", "missing-folder/trace"}) {
    SCOPED_TRACE(name);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(os::openAppendFile((folder / name).c_str()), -1);
    // A FIFO without a reader would block a plain open for writing forever.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  // The file behind the link was neither written nor truncated.
  EXPECT_EQ(contents(target), "untouched\n");

  // A FIFO with a reader opens, and is still refused.
  const int reader = open((folder / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  // O_NONBLOCK lets this read-only open return without waiting for a writer.
  ASSERT_GE(reader, 0);
  EXPECT_EQ(os::openAppendFile((folder / "fifo").c_str()), -1);
  // Refused without being opened: a FIFO that a writer had opened and closed again would report
  // the hang-up to its reader.
  pollfd events{reader, POLLIN, 0};
  // A timeout of 0 only checks the state: 0 ready descriptors means no hang-up reached the reader.
  EXPECT_EQ(poll(&events, 1, 0), 0) << "the FIFO was opened for writing, events " << events.revents;
  close(reader);

  // A device is refused the same way.
  EXPECT_EQ(os::openAppendFile("/dev/null"), -1);
}

// Someone else's file, or one others may read, would hand them every line sent: an existing file
// is used only when it is private and this user's own.
TEST(TraceFile, ExistingFileOnlyWhenPrivateAndOurs) {
  // Cases cover a group or other bit set together with the owner's bits; owner execute alone is
  // still allowed.
  Folder folder;
  struct Case {
    const char* name;
    // Set with chmod after creation, because fopen's creation mode depends on the umask.
    mode_t mode;
    // Whether openAppendFile should accept the file and append to it.
    bool used;
  };
  const Case cases[] = {
      {"owner read-write", 0600, true},
      {"owner only, with execute", 0700, true},
      {"group may read", 0640, false},
      {"others may read", 0604, false},
      {"others may write", 0602, false},
      {"group may execute", 0610, false},
      {"readable by all, a common default", 0644, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file, named after the case.
    const std::string path = folder / c.name;
    {
      FILE* file = std::fopen(path.c_str(), "w");
      std::fputs("before\n", file);
      std::fclose(file);
    }
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const int fd = os::openAppendFile(path.c_str());
    // Refusal is -1; any descriptor of 0 or more means the file was used.
    EXPECT_EQ(fd >= 0, c.used);
    // Closed only when opened; a refused case has nothing to write.
    if (fd >= 0) {
      os::appendWhole(fd, std::string_view("after\n"));
      close(fd);
    }
    // A refused file must keep exactly its earlier contents.
    EXPECT_EQ(contents(path), c.used ? "before\nafter\n" : "before\n");
  }
}

TEST(TraceFile, AnotherUsersFileIsRefused) {
  // Giving a file away takes privileges: the test runs where it has them (CI's container).
  Folder folder;
  // Made 0600 first, so ownership is the only thing that can cause a refusal.
  const std::string path = folder / "theirs";
  {
    FILE* file = std::fopen(path.c_str(), "w");
    std::fputs("theirs\n", file);
    std::fclose(file);
  }
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  // Giving the file to user and group 65534 fails without the right privileges, and the test is
  // then skipped rather than failed.
  if (chown(path.c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "cannot give a file to another user here (not root)";
  }
  // The mode is private, yet the file is refused because another user owns it.
  EXPECT_EQ(os::openAppendFile(path.c_str()), -1);
  // Refusing the file left its contents unchanged.
  EXPECT_EQ(contents(path), "theirs\n");
}

}  // namespace
}  // namespace zel::trace
