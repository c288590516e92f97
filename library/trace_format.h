// The wire trace's formatting, pure functions of the bytes: hex dumps, the telnet commands and
// 3270 records in them named, and delivered lines with their markers spelled out.
#pragma once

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

// As telnetCommands for a piece of a tn3270 stream, with each record that begins in it named in
// its place by its first byte: the command ("Erase/Write") of a record from the host, the
// attention key ("ENTER", "PF3") of a record to it. `atStart` tells whether a record begins with
// the piece's first data byte and is left telling whether one begins with the next piece.
enum class Direction { FromHost, ToHost };
std::string records3270(std::span<const uint8_t> bytes, Direction direction, bool& atStart);

// A delivered line as a caller reads it, markers spelled out: quiet, event GA, echo mark; text in
// double quotes with \\, \" and \xNN escapes for bytes that are not printable ASCII.
std::string describeLine(uint8_t mark, std::span<const uint8_t> line);

}  // namespace zel::trace
