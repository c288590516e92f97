// The process-wide table from HZEL values to sessions.
#pragma once

#include <cstdint>
#include <memory>

#include "zel.h"

namespace zel {

class Session;

// Handles are nonzero and never 66; a handle is not handed out again soon after its session is
// closed, so a stale or made-up value finds nothing instead of another session.
HZEL addSession(std::shared_ptr<Session> session);  // 0 when the table is full
std::shared_ptr<Session> findSession(HZEL handle);
std::shared_ptr<Session> removeSession(HZEL handle);

namespace os {
class ForkSafeMutex;
}
// The table's lock, for tests that hold it across a fork.
os::ForkSafeMutex& handleTableLock();

}  // namespace zel
