// The bytes that mark a delivered line as the library's own rather than the host's text, as
// zel.h describes them to callers. Host text never carries them (line mode drops them, a 3270
// row shows no control characters), so a caller can tell every form apart by its first byte.
// The library, the wire trace and tzel all use these definitions.
#pragma once

#include <cstdint>

namespace zel::marker {

// The one-byte line: the host has been silent for the quiet time.
inline constexpr uint8_t kQuiet = 0x04;
// Starts an event line: a telnet command's name ("GA", "AYT") or "E" and a socket error.
inline constexpr uint8_t kEvent = 0x05;
// In front of a line received while the host echoes what the caller sends.
inline constexpr uint8_t kEcho = 0x06;

}  // namespace zel::marker
