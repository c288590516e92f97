// The C interface: every exported function maps its handle to a session and never lets an
// exception out.
#include "zel.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "handles.h"
#include "line_sender.h"
#include "os/os.h"
#include "sender3270.h"
#include "session.h"
#include "telnet.h"

// Gives each exported function C linkage and default visibility, so it stays exported even when
// the library is built with hidden symbols by default.
#define ZEL_EXPORT extern "C" __attribute__((visibility("default")))

using zel::Session;

// The public error codes must equal the values the os layer records as the last error, because
// zelquery returns that value unchanged; the build fails if any pair drifts apart.
static_assert(ZEL_ELOOKUP == zel::os::kLookupFailed && ZEL_ETLS == zel::os::kTlsFailed &&
              ZEL_ECERT == zel::os::kCertificateRejected &&
              ZEL_ELOOKUPAGAIN == zel::os::kLookupAgain && ZEL_ELU == zel::os::kLuRefused &&
              ZEL_ECLIENTCERT == zel::os::kClientCertificate &&
              ZEL_ECLIENTREFUSED == zel::os::kClientRefused);

namespace {
// Returned by zel3270 in place of a handle when the model is outside 2 to 5, before any connection
// is tried.
constexpr HZEL kRefusedModel = 66;

// Runs `body` on the session the handle names; a handle that names none or a session inherited
// through fork (the parent's), or an exception (only an allocation failure can raise one), gives
// `nothing`.
template <typename Body>
int32_t withSession(HZEL hzel, int32_t nothing, Body body) noexcept {
  try {
    auto session = zel::findSession(hzel);
    return session && !session->inherited() ? body(*session) : nothing;
  } catch (...) {
    return nothing;
  }
}

HZEL open(const char* host, int32_t port, int32_t model) noexcept {
  try {
    auto session = Session::open(host, port, model);
    if (!session) return 0;
    // The session goes into the table before it starts, so the handle passed to start already
    // names it; 0 means no handle was free.
    const HZEL hzel = zel::addSession(session);
    if (hzel == 0) {
      // The session is released before ENOMEM is recorded, so zelquery(0) reports the full table.
      session.reset();
      zel::os::setLastError(ENOMEM);  // no handle left for another session
      return 0;
    }
    session->start(hzel);
    // A session that fails to connect is taken out of the table and closed, so its handle names
    // nothing; the failure is reported as a refused LU.
    if (!session->awaitConnect()) {
      if (auto removed = zel::removeSession(hzel)) removed->close();
      zel::os::setLastError(zel::os::kLuRefused);
      return 0;
    }
    return hzel;
  } catch (...) {
    return 0;
  }
}
// "ROW COLUMN": two decimal numbers separated by blanks, blanks around them allowed.
bool rowAndColumn(std::string_view text, int32_t& row, int32_t& column) {
  // Skips leading blanks, then reads a signed decimal; from_chars takes a leading '-' but not '+',
  // and fails on overflow. For " 3  12 " row is 3 and column is 12; "3,12" fails because ',' is
  // not a blank.
  const auto number = [&text](int32_t& value) {
    while (text.starts_with(' ')) text.remove_prefix(1);
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || stop == text.data()) return false;
    text.remove_prefix(static_cast<size_t>(stop - text.data()));
    return true;
  };
  // At least one blank must separate the two numbers, and nothing but blanks may follow the
  // column.
  if (!number(row) || !text.starts_with(' ') || !number(column)) return false;
  while (text.starts_with(' ')) text.remove_prefix(1);
  return text.empty();
}

}  // namespace

ZEL_EXPORT HZEL zelopen(const char* host, int32_t port) {
  return open(host, port, 0);
}

ZEL_EXPORT HZEL zel3270(const char* host, int32_t port, int32_t model) {
  // Model 0 asks for the default model 2.
  if (model == 0) model = 2;
  if (model < 2 || model > 5) return kRefusedModel;
  return open(host, port, model);
}

ZEL_EXPORT int32_t zelclose(HZEL hzel) {
  try {
    // Closing an unknown or already closed handle does nothing, and every call returns 0.
    if (auto session = zel::removeSession(hzel)) {
      if (session->inherited()) {
        // A session inherited through fork is handed to releaseInherited instead of being closed.
        Session::releaseInherited(std::move(session));
      } else {
        session->close();
      }
    }
  } catch (...) {
  }
  return 0;
}

ZEL_EXPORT int32_t zelgets(HZEL hzel, char* buffer, int32_t size) {
  // A null buffer is treated as one with no room, so take is given size 0.
  if (buffer == nullptr) size = 0;
  return withSession(hzel, 0, [&](Session& s) { return s.queue().take(buffer, size); });
}

ZEL_EXPORT int32_t zelpeek(HZEL hzel, int32_t timeout) {
  return withSession(hzel, 0, [&](Session& s) { return s.queue().peek(timeout) ? 1 : 0; });
}

ZEL_EXPORT int32_t zelanswer(HZEL hzel, char* buffer, int32_t size, int32_t timeout) {
  if (buffer == nullptr) size = 0;
  return withSession(hzel, 0,
                     [&](Session& s) { return s.queue().takeAnswer(buffer, size, timeout); });
}

ZEL_EXPORT int32_t zelputs(HZEL hzel, const char* data, int32_t length) {
  return withSession(hzel, 0, [&](Session& s) -> int32_t {
    // An empty line-mode put sends only the line end. Success means sendraw returned 2, the two
    // bytes of CR LF, and gives 0; in 3270 an empty put sends nothing.
    if (length == 0) {
      if (s.model() != 0) return 0;
      s.nextTurn();
      return s.sendraw(nullptr, 0, true) == 2 ? 0 : -1;
    }
    // A negative length or null data sends nothing and returns 0.
    if (length < 0 || data == nullptr) return 0;
    s.raiseEcho();
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    if (s.model() != 0) return zel::put3270(s, bytes, length);
    // nextTurn is called only in line mode, before the line goes out.
    s.nextTurn();
    return zel::putLine(s, bytes, length);
  });
}

ZEL_EXPORT int32_t zelcommand(HZEL hzel, const char* name) {
  return withSession(hzel, 0, [&](Session& s) -> int32_t {
    const uint8_t code = zel::telnet::cmdcode(name);
    // An unknown command name sends nothing.
    if (code == 0) return 0;
    const uint8_t bytes[] = {zel::telnet::IAC, code};
    // Sends IAC and the command's code; returns the count sent, 2 when whole, or -1 when nothing
    // went.
    const ssize_t sent = s.sendraw(bytes, sizeof bytes, false);
    return sent <= 0 ? -1 : static_cast<int32_t>(sent);
  });
}

ZEL_EXPORT int32_t zelscreen(HZEL hzel, char* buffer, int32_t size) {
  if (buffer == nullptr) size = 0;
  return withSession(hzel, 0, [&](Session& s) -> int32_t {
    zel::SharedScreen* screen = s.screen();
    // A line-mode session has no screen and gets 0.
    if (screen == nullptr) return 0;
    // The largest screen's text fits here, so the copy is made once, under the lock, and the
    // caller's buffer is written only when it can take all of it.
    std::array<char, zel::renderedSize(zel::kLargestScreen)> text;
    size_t length = 0;
    {
      std::lock_guard lock(screen->mutex);
      length = screen->published.render(text, s.settings().codePage());
    }
    // The length counts the terminating NUL. A render of 100 characters needs size 101; a smaller
    // size returns -101 and leaves the buffer untouched.
    const auto needed = static_cast<int32_t>(length + 1);
    if (size < needed) return -needed;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return static_cast<int32_t>(length);
  });
}

ZEL_EXPORT int32_t zelcursor(HZEL hzel, ZELCURSOR* cursor) {
  return withSession(hzel, 0, [&](Session& s) -> int32_t {
    zel::SharedScreen* screen = s.screen();
    if (screen == nullptr) return 0;
    std::lock_guard lock(screen->mutex);
    if (cursor != nullptr) {
      const zel::ScreenSize size = screen->published.size();
      const int32_t at = screen->published.cursor();
      cursor->rows = size.rows;
      cursor->columns = size.columns;
      // The cursor is a 0-based offset into the buffer, made into a 1-based row and column. With
      // 80 columns, offset 85 gives row 2, column 6.
      cursor->row = at / size.columns + 1;
      cursor->column = at % size.columns + 1;
    }
    // Returns 1 for any session with a screen, even when cursor is null.
    return 1;
  });
}

ZEL_EXPORT int32_t zelset(HZEL hzel, const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return 0;
  return withSession(hzel, 0, [&](Session& s) -> int32_t {
    // "cursor" is handled here only when there is a screen; otherwise it goes to the settings like
    // any other name.
    if (std::strcmp(name, "cursor") == 0 && s.screen() != nullptr) {
      int32_t row = 0, column = 0;
      if (!rowAndColumn(value, row, column)) return 0;
      return zel::moveCursor(s, row, column) ? 1 : 0;
    }
    return s.settings().set(name, value) == zel::Settings::Result::Applied ? 1 : 0;
  });
}

ZEL_EXPORT int32_t zelget(HZEL hzel, const char* name, char* buffer, int32_t size) {
  if (name == nullptr) return 0;
  if (buffer == nullptr) size = 0;
  return withSession(hzel, 0, [&](Session& s) -> int32_t {
    std::string value;
    zel::SharedScreen* screen = s.screen();
    if (std::strcmp(name, "keyboard") == 0 && screen != nullptr) {
      std::lock_guard lock(screen->mutex);
      // Reports unlocked only when readyOpen holds and the screen's keyboard is not locked.
      value = s.readyOpen() && !screen->locked ? "unlocked" : "locked";
    } else if (std::strcmp(name, "cursor") == 0 && screen != nullptr) {
      std::lock_guard lock(screen->mutex);
      const zel::ScreenSize size = screen->published.size();
      const int32_t at = screen->published.cursor();
      value = std::to_string(at / size.columns + 1) + " " + std::to_string(at % size.columns + 1);
    } else if (std::strcmp(name, "peer") == 0) {
      value = s.peer().text() + " " + std::to_string(s.peer().port());
    } else if (std::strcmp(name, "fields") == 0 && screen != nullptr) {
      std::lock_guard lock(screen->mutex);
      value = screen->published.fields();
    } else if (std::strcmp(name, "tn3270e") == 0 && screen != nullptr) {
      std::lock_guard lock(screen->mutex);
      value = screen->tn3270e ? "on" : "off";
    } else if (std::strcmp(name, "lu") == 0 && screen != nullptr) {
      std::lock_guard lock(screen->mutex);
      value = screen->lu;
    } else if (!s.settings().get(name, value)) {
      return 0;
    }
    const auto needed = static_cast<int32_t>(value.size() + 1);
    if (size < needed) {
      // Unlike zelscreen, a buffer that is too small gets an empty string, if it has room for one,
      // before -needed is returned.
      if (size > 0) buffer[0] = '\0';
      return -needed;
    }
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return static_cast<int32_t>(value.size());
  });
}

ZEL_EXPORT int32_t zelquery(HZEL hzel, ZELQUERY* query) {
  // Handle 0, what a failed open returned, asks why it failed.
  if (hzel == 0) return zel::os::lastSocketError();
  return withSession(hzel, 0, [&](Session& s) {
    if (query != nullptr) {
      // The structure holds an IPv4 address only; an IPv6 peer shows as address 0.
      const zel::os::Address peer = s.socket().peer();
      query->address = peer.ipv4();
      query->port = peer.port();
      query->socket = static_cast<uint32_t>(s.socket().fd());
    }
    // The return value is the last socket error, not a success flag.
    return zel::os::lastSocketError();
  });
}
