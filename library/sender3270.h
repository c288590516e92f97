// The tn3270 sending side: one caller line becomes one 3270 input record.
#pragma once

#include <cstdint>

namespace zel {

class Session;

// Sends `data` (length >= 1) as one input record: ENTER, or the attention key given by a leading
// ESC byte and the key byte, with the text at the session's cursor. Returns the caller's length
// after a full send (see zelputs), 8 when a long line found no room in the session pool.
int32_t put3270(Session& session, const uint8_t* data, int32_t length);

}  // namespace zel
