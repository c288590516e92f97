// The demo host's own character and buffer-address codes for the 3270 data stream: printable
// ASCII as in EBCDIC code page 1047, and the 12-bit and 14-bit buffer address forms.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeldemo::ebcdic {

// EBCDIC code of a printable ASCII character; any other byte becomes the EBCDIC space.
uint8_t fromAscii(char c);
// ASCII character of an EBCDIC code; codes without a printable ASCII twin show as '.'.
char toAscii(uint8_t code);

std::string fromAscii(std::string_view text);

// The two bytes of a buffer address in the 12-bit code (addresses 0 to 4095).
std::array<uint8_t, 2> encodeAddress(int address);
// A buffer address from its two bytes: the 12-bit code, or the 14-bit binary form when the
// first byte's top two bits are 0, as terminals with large screens send it.
int decodeAddress(uint8_t first, uint8_t second);

}  // namespace zeldemo::ebcdic
