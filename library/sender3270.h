// The tn3270 sending side: one caller line becomes one 3270 input record.
#pragma once

#include <cstdint>

namespace zel {

class Session;

// Sends `data` (length >= 1) as one input record in one sendraw: ENTER (0x7D), or the attention
// key given by a leading ESC byte and the key byte, then the cursor address, Set Buffer Address
// to it, the text in EBCDIC and IAC EOR. Lines of up to kStackRecordText bytes are built on the
// stack, longer ones in the session pool.
// Returns the caller's length when the whole record went out, -1 when a send failed (part of
// the record may have gone out) or the session is closing; 8 when a long line found no room in
// the pool (nothing sent); 0 for ESC alone (no key byte: nothing sent).
// A cursor of 4096 or more, which only an address beyond the screen can produce, is sent reduced
// modulo 4096, the part a 12-bit address can hold.
int32_t put3270(Session& session, const uint8_t* data, int32_t length);

// The longest line whose record fits the 256-byte stack buffer.
inline constexpr int32_t kStackRecordText = 248;

}  // namespace zel
