// The wire trace's formatting, pure functions of the bytes: hex dumps, the telnet commands and
// 3270 records in them named, and delivered lines with their markers spelled out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zel::trace {

// Bytes of a record to show masked: text the operator typed into a field the host does not
// display. Offsets count from the first byte handed to the send; parts beyond it are ignored.
struct Hidden {
  size_t offset;
  size_t length;
};

// How a dump's text column reads bytes: ASCII for line mode, EBCDIC for tn3270.
enum class Charset { Ascii, Ebcdic };

// The dump's rows: an indent, the offset in hex, 16 bytes in hex (two groups of 8) and the same
// bytes as text between bars, '.' for bytes without a printable character. Hidden bytes show as
// "**" and '*'. Each row ends with a newline; no bytes give no rows.
std::string dump(std::span<const uint8_t> bytes, Charset charset,
                 std::span<const Hidden> hidden = {});

// The telnet commands in the bytes, named and separated by ", " ("IAC DO ECHO, IAC GA"); a
// subnegotiation is shown whole ("IAC SB TERMINAL-TYPE IS \"IBM-3278-2\" IAC SE"). A sequence cut
// by the end of the bytes is named as far as it goes. At most kNamedCommands are named, then
// "and N more". Empty when the bytes hold no IAC.
std::string telnetCommands(std::span<const uint8_t> bytes);
inline constexpr size_t kNamedCommands = 12;

// Where a tn3270 stream stands between two of its pieces. A default one stands at the start of a
// stream: a record begins with the first data byte, TN3270E is not in force.
struct Stream3270 {
  // What the first byte of a record's data means, once its TN3270E header is read.
  enum class Body : uint8_t { None, Command, PositiveResponse, NegativeResponse };
  // A telnet sequence longer than this that the end of a piece cuts is not carried over: the
  // next piece is then read from its own first byte.
  static constexpr size_t kMaxCut = 256;

  bool atStart = true;   // a record begins with the next data byte
  bool tn3270e = false;  // records begin with the five-byte TN3270E header
  uint8_t headerLength = 0;
  std::array<uint8_t, 5> header{};  // the header read so far, 0xFF undoubled
  bool inHeader = false;
  Body body = Body::None;
  std::string cut;  // a telnet sequence the end of the last piece cut, to be read again whole

  // TN3270E turned on or off by the other direction's negotiation: a record begins next.
  void setTn3270e(bool on);
};

// As telnetCommands for a piece of a tn3270 stream, with each record that begins in it named in
// its place by its first byte: the command ("Erase/Write") of a record from the host, the
// attention key ("ENTER", "PF3") of a record to it. Under TN3270E the header comes first
// ("TN3270E 3270-DATA seq 5 response ALWAYS"), then the command or key of a 3270-DATA record or
// what a RESPONSE says ("DEVICE-END"); its subnegotiations are named by their parts
// ("IAC SB TN3270E FUNCTIONS IS BIND-IMAGE RESPONSES IAC SE"). FUNCTIONS IS seen in either
// direction puts TN3270E in force, WONT or DONT TN3270E ends it. A sequence the piece's end cuts
// is named as far as it goes, and again whole in the next piece; a header the end cuts is named
// in the piece that completes it. `stream` carries all this from one piece to the next.
enum class Direction { FromHost, ToHost };
std::string records3270(std::span<const uint8_t> bytes, Direction direction, Stream3270& stream);

// A delivered line as a caller reads it, markers spelled out: quiet, event GA, echo mark; text in
// double quotes with \\, \" and \xNN escapes for bytes that are not printable ASCII.
std::string describeLine(uint8_t mark, std::span<const uint8_t> line);

}  // namespace zel::trace
