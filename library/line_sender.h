// The line-mode sending side: one caller line becomes the bytes of one telnet line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zel {

class Session;

// Sends `data` (length >= 1) followed by CR LF in one sendraw, with each data byte 0xFF doubled
// (IAC IAC, RFC 854), so that a byte such as Latin-1 'ÿ' reaches the host as data, not as a
// telnet command. Results count the caller's bytes, not the doubled ones: the length when the
// whole line and its line end went out; -1 when nothing did; otherwise the caller's bytes that
// went out whole (a 0xFF counts only with both its bytes), below length even when only the line
// end was missing.
int32_t putLine(Session& session, const uint8_t* data, int32_t length);

// The caller's bytes whose wire form lies wholly in the first `sent` bytes of the doubled line.
size_t callerBytesSent(std::span<const uint8_t> data, size_t sent);

}  // namespace zel
