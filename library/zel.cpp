// The C interface: every exported function maps its handle to a session and never lets an
// exception out.
#include "zel.h"

#include "handles.h"
#include "os/os.h"
#include "sender3270.h"
#include "session.h"
#include "telnet.h"

#define ZEL_EXPORT extern "C" __attribute__((visibility("default")))

using zel::Session;

namespace {
constexpr HZEL kRefusedModel = 66;

// Runs `body` on the session the handle names; a handle that names none, or an exception (only
// an allocation failure can raise one), gives `nothing`.
template <typename Body>
int32_t withSession(HZEL hzel, int32_t nothing, Body body) noexcept {
  try {
    auto session = zel::findSession(hzel);
    return session ? body(*session) : nothing;
  } catch (...) {
    return nothing;
  }
}

HZEL open(const char* host, int32_t port, int32_t model) noexcept {
  try {
    auto session = Session::open(host, port, model);
    return session ? zel::addSession(std::move(session)) : 0;
  } catch (...) {
    return 0;
  }
}
}  // namespace

ZEL_EXPORT HZEL zelopen(const char* host, int32_t port) {
  return open(host, port, 0);
}

ZEL_EXPORT HZEL zel3270(const char* host, int32_t port, int32_t model) {
  if (model == 0) model = 2;
  if (model < 2 || model > 5) return kRefusedModel;
  return open(host, port, model);
}

ZEL_EXPORT int32_t zelclose(HZEL hzel) {
  try {
    if (auto session = zel::removeSession(hzel)) session->close();
  } catch (...) {
  }
  return 0;
}

ZEL_EXPORT int32_t zelgets(HZEL hzel, char* buffer, int32_t size) {
  if (buffer == nullptr) size = 0;
  return withSession(hzel, 0, [&](Session& s) { return s.queue().take(buffer, size); });
}

ZEL_EXPORT int32_t zelpeek(HZEL hzel, int32_t timeout) {
  return withSession(hzel, 0, [&](Session& s) { return s.queue().peek(timeout) ? 1 : 0; });
}

ZEL_EXPORT int32_t zelputs(HZEL hzel, const char* data, int32_t length) {
  return withSession(hzel, 0, [&](Session& s) -> int32_t {
    if (length == 0) {
      if (s.model() != 0) return 0;
      static constexpr uint8_t kCrLf[] = {'\r', '\n'};
      return s.sendraw(kCrLf, 2) == 2 ? 0 : -1;
    }
    if (length < 0 || data == nullptr) return 0;
    s.raiseEcho();
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    if (s.model() != 0) return zel::put3270(s, bytes, length);
    return s.sendraw(bytes, -length);
  });
}

ZEL_EXPORT int32_t zelcommand(HZEL hzel, const char* name) {
  return withSession(hzel, 0, [&](Session& s) -> int32_t {
    const uint8_t code = zel::telnet::cmdcode(name);
    if (code == 0) return 0;
    const uint8_t bytes[] = {zel::telnet::IAC, code};
    return s.sendraw(bytes, 2);
  });
}

ZEL_EXPORT int32_t zelquery(HZEL hzel, ZELQUERY* query) {
  // No session: the thread's last error still answers, which is how a caller learns why an
  // open returned 0.
  if (hzel == 0) return zel::os::lastSocketError();
  return withSession(hzel, 0, [&](Session& s) {
    if (query != nullptr) {
      uint32_t address = 0;
      uint16_t port = 0;
      if (!s.socket().peer(address, port)) address = port = 0;
      query->address = address;
      query->port = port;
      query->socket = static_cast<uint32_t>(s.socket().fd());
    }
    return zel::os::lastSocketError();
  });
}
