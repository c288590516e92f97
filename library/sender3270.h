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

// The largest record, and the longest line, built without the pool.
inline constexpr int32_t kStackRecord = 256;

}  // namespace zel
