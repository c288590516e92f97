// The tn3270 sending side: one caller line becomes one 3270 input record.
#pragma once

#include <cstdint>

namespace zel {

class Session;

// Sends `data` (length >= 1) as one input record in one sendraw, as a terminal does when the
// operator types the line at the cursor and presses ENTER, or the attention key given by a
// leading ESC byte and the key byte:
// - the text (UTF-8, see encodeText; TAB is the Tab key) is typed into the session's screen
//   image at its cursor (see typeKeys);
// - the record is then the image's Read Modified reply for the key (see readModified): the key
//   alone for PA1 to PA3 and CLEAR, otherwise the key, the cursor where typing ended and every
//   modified field; CLEAR then clears the image.
// Typing waits until the keyboard takes input (see SharedScreen): before the host first stood
// ready (see ReadyGate) and while the last key's lock waits for the host's answer. The `lockwait`
// setting bounds the wait. An attention key locks the
// keyboard. The line ESC 'R' alone is the RESET key: it unlocks the keyboard and sends nothing.
// The line ESC 'T' and text types the text and presses no key: nothing is sent, the keyboard
// stays as it is and the cursor stays where typing ended; it returns length.
// ESC 'A' alone is ATTN: telnet's IAC IP, at once, whatever the keyboard. ESC 'S' alone is
// SYSREQ: IAC AO at once under TN3270E with the SYSREQ function, otherwise the Test Request key
// (identifier 0xF0, a short read) sent as an attention key.
// Under TN3270E every record starts with the header (3270-DATA and the next sequence number);
// after the host last wrote SSCP-LU-DATA or NVT-DATA, a line (ENTER) is typed at the cursor and
// its text goes back as that data type (EBCDIC, or the UTF-8 bytes and CR LF), and every other
// attention key returns 0.
// Records of up to kStackRecord bytes, and lines of up to that many bytes, are built on the
// stack; larger ones in the session pool.
// Returns the caller's length when the whole record went out; -1 when a send failed (part of the
// record may have gone out) or the session is closing; 8 when the pool had no room (nothing
// sent; text typed stays in the image).
// Returns 0, with nothing sent and the image untouched, for: ESC alone or followed by a byte
// that is no attention key, text that is no UTF-8 or holds a character code page 037 lacks,
// text whose first character would land in a protected position, a session that ended or a
// `lockwait` that ran out while the keyboard was locked.
int32_t put3270(Session& session, const uint8_t* data, int32_t length);

// The attention key a line names: its second byte after a leading ESC (0x1B), the text then
// starting at its third; otherwise ENTER, the whole line being text. 0 when the line names no
// key: ESC alone, or followed by a byte that is no attention key (sending ENTER or an unknown
// identifier in its place could start what the caller never chose).
uint8_t lineKey(const uint8_t* data, int32_t length, int32_t& textOffset);
// Whether the line is the RESET key: ESC 'R' and nothing else.
bool isReset(const uint8_t* data, int32_t length);
// Whether the line types without a key: ESC 'T' and the text from its third byte.
bool isTypeOnly(const uint8_t* data, int32_t length);

// Moves the cursor of the session's screen to `row` and `column` (from 1), as the cursor keys
// of a terminal do, once the keyboard takes input (the wait of put3270, bounded by `lockwait`).
// Both the image, where the next typing starts, and the published copy that zelcursor reads
// take the new place. False, with nothing moved, for a place outside the screen, a line-mode
// session, or when the wait gave up.
bool moveCursor(Session& session, int32_t row, int32_t column);

// The keys a line of ESC and one of these bytes, and nothing else, names; none of them is an
// attention identifier.
inline constexpr uint8_t kResetKey = 'R';
inline constexpr uint8_t kSysReqKey = 'S';
inline constexpr uint8_t kAttnKey = 'A';
inline constexpr uint8_t kTypeOnlyKey = 'T';
// Whether the line is ESC and `key` alone.
bool isLocalKey(const uint8_t* data, int32_t length, uint8_t key);

// The largest record, and the longest line, built without the pool.
inline constexpr int32_t kStackRecord = 256;

}  // namespace zel
