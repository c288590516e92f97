// The tn3270 receiving side: negotiation as an IBM 3278, the 3270 data stream acted out on the
// session's screen image, and one line per screen row written. No I/O: bytes come in through
// feed(); lines, replies and the cursor go out through the Sink.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "screen_image.h"
#include "settings.h"
#include "sink.h"

namespace zel {

// An interpreter for a 3270 session of model 2 to 5 (any other model is taken as 2). Every order
// acts on `screen.image` as on a terminal, and at each IAC EOR the image is published to
// `screen.published`; the receiver holds `screen.mutex` while it is fed and lets go of it around
// every call to `sink` (see SharedScreen). `screen` must outlive the interpreter.
//
// Beside the image it keeps the row being written: a row is delivered as a line, each character
// at its column (a space in a non-display field), when the host moves to another row, writes
// the row's last column, erases the screen or ends the record. A row that a later order of the
// same record changes comes again, whole, as the screen then shows it.
//
// The quiet marker comes once per silence: quiet() delivers a pending row that holds a visible
// character, then the marker when any byte of a record came since the last marker; it leaves the
// record and any order in it going on. With the `ready` setting at `unlock`, a record that
// restores the keyboard brings the marker at its end, after its rows.
//
// The keyboard (see SharedScreen) unlocks when a record that restored it ends. Erase/Write
// selects the 24x80 default screen, Erase/Write Alternate the model's alternate screen (24x80,
// 32x80, 43x80, 27x132); a session starts on the default screen. Nothing is allocated after
// construction. `settings` must outlive the interpreter.
//
// TN3270E (see tn3270e.h) is taken when the host offers it and the `tn3270e` setting allows;
// `lu` (empty: any) goes in its DEVICE-TYPE REQUEST, or after an '@' in the terminal type of plain
// tn3270. Once it is in force every record starts with its header: 3270-DATA is read as above;
// BIND-IMAGE's screen sizes become the default and alternate screens (the screen is erased to
// the default one); UNBIND erases the screen; SSCP-LU-DATA (EBCDIC, NL the new line) and
// NVT-DATA (ASCII, CR and LF) are written at the cursor as an unformatted screen shows them,
// with rows delivered as lines, and restore the keyboard; each record whose header asks for a
// response gets one at its end, negative (command reject) for a record whose command is none
// this terminal knows or whose data type it does not take. What the negotiation gave is kept in
// `screen` (see SharedScreen) for the sender and zelget.
std::unique_ptr<Interpreter> makeReceiver3270(Sink& sink, int32_t model, SharedScreen& screen,
                                              const Settings& settings = Settings::defaults(true),
                                              std::string_view lu = {});

}  // namespace zel
