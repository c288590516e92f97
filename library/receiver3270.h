// The tn3270 receiving side: negotiation as an IBM 3278, and the 3270 data stream turned into
// one line per screen row written. No I/O: bytes come in through feed(); lines, replies and the
// cursor go out through the Sink.
#pragma once

#include <cstdint>
#include <memory>

#include "sink.h"

namespace zel {

// An interpreter for a 3270 session of model 2 to 5.
std::unique_ptr<Interpreter> makeReceiver3270(Sink& sink, int32_t model);

}  // namespace zel
