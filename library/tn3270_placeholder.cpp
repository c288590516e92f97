// Placeholder until the tn3270 modules land: a 3270 session refuses to open.
#include "receiver3270.h"
#include "sender3270.h"

namespace zel {
std::unique_ptr<Interpreter> makeReceiver3270(Sink&, int32_t) { return nullptr; }
int32_t put3270(Session&, const uint8_t*, int32_t) { return 0; }
}  // namespace zel
