// The code tables of tn3270 mode: ASCII to EBCDIC for what the caller types, EBCDIC to ASCII for
// what the host writes, and the 3270 buffer-address code. Read-only, shared by every session.
#pragma once

#include <array>
#include <cstdint>

namespace zel {

// EBCDIC (code page 1047) of a 7-bit ASCII code; index with the byte AND 0x7F. Control codes and
// DEL give 0x00. Never 0xFF, so text in an input record needs no IAC doubling.
extern const std::array<uint8_t, 128> asc_ebc;

// The ASCII character to show for an EBCDIC code: a space for every code without a printable
// ASCII counterpart; DUP (0x1C) shows as '*' and FIELD MARK (0x1E) as ';'; both pairs of
// brackets (0xAD/0xBD and 0xBA/0xBB) as '[' and ']'.
extern const std::array<uint8_t, 256> ebc_asc;

// The character a screen shows for an EBCDIC code, as a Unicode code point (all below 0x10000):
// code page 037, with '[' and ']' at 0xAD and 0xBD, SUB (0x3F) as a black square, DUP and
// FIELD MARK as in ebc_asc, and a space for the null and every other control code.
extern const std::array<char16_t, 256> ebc_unicode;

// The same for a code of the graphic set reached by Graphic Escape: APL symbols and line
// drawing; a space where the set has no glyph.
extern const std::array<char16_t, 256> ge_unicode;

// The ASCII stand-in of a Graphic Escape code for lines: line drawing as '+', '-' and '|', the
// graphics that are ASCII characters as themselves, every other graphic as a space.
extern const std::array<uint8_t, 256> ge_asc;

// Entry i is the byte standing for the six-bit value i in a 12-bit buffer address; an address a
// is sent as CIABuffer[a / 64], CIABuffer[a % 64]. Never 0xFF.
extern const std::array<uint8_t, 64> CIABuffer;

}  // namespace zel
