// Session lifecycle, the send primitive and the receive loop shared by both modes.
#include "session.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "endpoint.h"
#include "line_receiver.h"
#include "markers.h"
#include "receiver3270.h"

namespace zel {

namespace {
// The TLS handshake's bound: a server that takes a connection and never answers it makes the
// open fail after this long.
constexpr int kHandshakeMs = 8000;
// The client certificate for TLS sessions, read at each open: its PEM file (the key may follow
// the certificate in it) and, when elsewhere, the key's PEM file.
constexpr const char* kCertificateVariable = "ZEL_TLS_CERT";
constexpr const char* kKeyVariable = "ZEL_TLS_KEY";
// How much one read takes from the socket. Larger reads mean fewer system calls and fewer
// wake-ups of a waiting reader per line (a stream of 80-byte lines runs about a third faster
// than with 16 KiB); the pool still bounds what the queue holds, so a slow reader throttles the
// host as before. The buffer's pages are touched only by data that fills them, so an idle
// session costs no more.
constexpr size_t kReadChunk = 65536;

// Sessions inherited through fork and let go of in this process (see releaseInherited). The
// lock is fork-safe, as a child may fork again; the list is never destroyed.
os::ForkSafeMutex inheritedMutex;
auto& inheritedSessions = *new std::vector<std::shared_ptr<Session>>;  // guarded by inheritedMutex
}  // namespace

Session::Session(int32_t model, std::string lu)
    : model_(model), lu_(std::move(lu)), queue_(pool_), settings_(model != 0) {}

Session::~Session() {
  close();
}

std::shared_ptr<Session> Session::open(const char* host, int32_t port, int32_t model) {
  const auto endpoint = parseEndpoint(host, port);
  // A line-mode host has no LU to give.
  if (!endpoint || (model == 0 && !endpoint->lu.empty())) {
    os::setLastError(EINVAL);
    return nullptr;
  }
  std::shared_ptr<Session> session(new Session(model, endpoint->lu));
  if (!session->pool_.ok()) {
    os::setLastError(ENOMEM);
    return nullptr;
  }
  if (const char* pairs = std::getenv(kSetVariable); pairs != nullptr) {
    applyPairs(session->settings_, pairs, session->refusedSettings_);
  }
  if (model == 0) {
    session->interpreter_ = std::make_unique<LineReceiver>(*session, session->settings_);
  } else {
    session->screen_ = std::make_unique<SharedScreen>(model);
    session->interpreter_ =
        makeReceiver3270(*session, model, *session->screen_, session->settings_, session->lu_);
  }
  if (!session->interpreter_) {
    os::setLastError(ENOMEM);
    return nullptr;
  }
  Session* raw = session.get();
  session->receiver_ = std::make_unique<os::ReceiverThread>([raw] { raw->receive(); });
  if (!session->receiver_->ok()) {
    os::setLastError(EAGAIN);
    return nullptr;
  }

  const auto addresses = os::resolve(endpoint->host.c_str(), endpoint->port);
  if (addresses.empty()) return nullptr;  // the lookup's reason is the last error
  // Each address in the resolver's order, as long as connections are refused or unreachable; the
  // last one's failure is the open's reason.
  for (const os::Address& address : addresses) {
    if (session->socket_.connect(address)) {
      session->peer_ = address;
      break;
    }
  }
  if (session->peer_.empty()) return nullptr;
  session->trace_ = trace::SessionTrace::begin(host, session->peer_, model);
  if (endpoint->security != Endpoint::Security::Plain) {
    os::TlsOptions options;
    options.verify = endpoint->security == Endpoint::Security::Verified;
    options.certificateFile = os::environmentPath(kCertificateVariable);
    options.keyFile = os::environmentPath(kKeyVariable);
    options.legacy = session->settings_.tlsLegacy();
    if (!session->socket_.startTls(endpoint->host.c_str(), options, kHandshakeMs)) return nullptr;
    session->tls_ = true;
  }
  return session;
}

void Session::start(uint32_t handle) {
  if (trace_) {
    trace_->opened(handle);
    if (tls_ && settings_.tlsLegacy()) {
      trace_->note("tlslegacy=on: TLS 1.0 and 1.1 and weak ciphers allowed");
    }
    for (const std::string& refused : refusedSettings_) {
      trace_->note(std::string(kSetVariable) + " left out " + refused);
    }
  }
  refusedSettings_.clear();
  receiver_->resume();
}

bool Session::awaitConnect() {
  if (!screen_ || lu_.empty()) return true;
  std::unique_lock lock(screen_->mutex);
  screen_->keyboard.wait_for(lock, std::chrono::milliseconds(kConnectWaitMs), [this] {
    return screen_->ended || screen_->connect != SharedScreen::Connect::Pending;
  });
  return screen_->connect != SharedScreen::Connect::Refused;
}

void Session::ended() {
  ready_.end();
  if (screen_) {
    {
      std::lock_guard lock(screen_->mutex);
      screen_->ended = true;
    }
    screen_->keyboard.notify_all();
  }
}

void Session::close() {
  closing_.store(true);
  ended();
  queue_.close();
  socket_.shutdown();
  if (receiver_) receiver_->join();
  if (trace_) trace_->ended(trace::End::ClosedByCaller);
}

void Session::releaseInherited(std::shared_ptr<Session> session) {
  session->socket_.release();
  // Kept where the process can still reach it, so that it is neither destroyed nor a leak.
  std::lock_guard lock(inheritedMutex);
  inheritedSessions.push_back(std::move(session));
}

ssize_t Session::sendraw(const uint8_t* bytes, size_t count, bool lineEnd,
                         std::span<const trace::Hidden> hidden) {
  static constexpr uint8_t kCrLf[] = {'\r', '\n'};
  if (closing_.load()) return -1;
  std::lock_guard lock(sendMutex_);
  if (closing_.load()) return -1;
  if (trace_) trace_->sent({bytes, count}, lineEnd, hidden);
  size_t sent = 0;
  size_t tailSent = 0;
  for (;;) {
    std::span<const uint8_t> data(bytes + sent, count - sent);
    std::span<const uint8_t> tail;
    if (lineEnd) tail = std::span(kCrLf).subspan(tailSent);
    if (data.empty() && tail.empty()) break;
    const ssize_t result = socket_.send(data, tail);
    if (result <= 0) break;
    const size_t dataPart = std::min(static_cast<size_t>(result), data.size());
    sent += dataPart;
    tailSent += static_cast<size_t>(result) - dataPart;
  }
  const size_t total = sent + tailSent;
  const size_t expected = count + (lineEnd ? sizeof kCrLf : 0);
  if (trace_ && total != expected) {
    trace_->sendFailed(static_cast<int32_t>(total), expected, os::lastSocketError());
  }
  return total == 0 && expected != 0 ? -1 : static_cast<ssize_t>(total);
}

void Session::raiseEcho() {
  int32_t value = echo_.load();
  while (value != 0 && !echo_.compare_exchange_weak(value, value + 1)) {
  }
}

void Session::putline(std::span<const uint8_t> line) {
  if (line.size() == 1 && line[0] == marker::kQuiet) markerInRead_ = true;
  // While the host echoes, each line sent owes one echo mark to a line received after it.
  int32_t value = echo_.load();
  while (value > 1 && !echo_.compare_exchange_weak(value, value - 1)) {
  }
  const uint8_t mark = value > 1 ? marker::kEcho : 0;
  if (line.empty() && mark == 0) return;
  if (model_ != 0 && !settings_.rowsAsLines() && !keptWithoutRows(line)) return;
  if (trace_) return traceLine(mark, line);
  queue_.enqueue(mark, line);
}

// With `lines` off a 3270 session queues no rows, only the quiet marker and events; and a quiet
// marker only when the newest unread line is not one already, since a second says nothing the
// first does not. So a caller that never reads (it follows the screen) leaves a few bytes queued,
// not a full pool that would stop the receiver and the screen with it.
bool Session::keptWithoutRows(std::span<const uint8_t> line) {
  if (line.size() == 1 && line[0] == marker::kQuiet) return !queue_.newestIs(line);
  return !line.empty() && line[0] == marker::kEvent;
}

// Out of line, so that putline without a trace stays a tail call that saves no registers.
[[gnu::noinline]] void Session::traceLine(uint8_t mark, std::span<const uint8_t> line) {
  trace_->line(mark, line);
  queue_.enqueue(mark, line);
}

void Session::sendraw(std::span<const uint8_t> bytes) {
  sendraw(bytes.data(), bytes.size(), false);
}

void Session::setEcho(bool hostEchoes) {
  echo_.store(hostEchoes ? 1 : 0);
}

void Session::sendRecord(std::span<const uint8_t> bytes, std::span<const trace::Hidden> hidden) {
  sendraw(bytes.data(), bytes.size(), false, hidden);
}

void Session::recordEnded() {
  ready_.recordEnded();
}

void Session::note(std::string_view text) {
  if (trace_) trace_->note(text);
}

void Session::receive() {
  std::array<uint8_t, kReadChunk> buffer;
  // The wait for data after data came; its timeout is the quiet setting's silence. After that
  // silence the wait has no limit, so a silent host costs no wake-ups at all.
  int waitMs = settings_.quietMs();
  ssize_t received = 0;
  for (;;) {
    const auto waited = socket_.waitReadable(waitMs);
    if (closing_.load()) return;
    if (waited == os::Socket::Wait::Failed) continue;
    if (waited == os::Socket::Wait::Timeout) {
      waitMs = -1;
      // The keyboard is free for a first key before the marker tells anyone so.
      ready_.quiet();
      interpreter_->quiet();
      queue_.publish();
      continue;
    }
    waitMs = settings_.quietMs();
    received = socket_.receive(buffer);
    if (received <= 0 || closing_.load()) break;
    if (trace_) trace_->received({buffer.data(), static_cast<size_t>(received)});
    markerInRead_ = false;
    interpreter_->feed({buffer.data(), static_cast<size_t>(received)});
    queue_.publish();
    // A host that holds data back until what it sent is acknowledged has not finished its turn:
    // acknowledge at once. Once a marker said that the host waits, nothing is held back, and the
    // caller's next line carries the acknowledgement without a system call here.
    if (!markerInRead_) socket_.acknowledge();
  }
  ended();
  if (closing_.load()) return;
  interpreter_->finish();
  const int error = received < 0 ? os::lastSocketError() : 0;
  if (received < 0) {
    std::array<char, 16> event{static_cast<char>(marker::kEvent), 'E'};
    auto [end, ec] = std::to_chars(event.data() + 2, event.data() + event.size(), error);
    putline(
        {reinterpret_cast<const uint8_t*>(event.data()), static_cast<size_t>(end - event.data())});
  }
  if (trace_) trace_->ended(received < 0 ? trace::End::SocketError : trace::End::HostClosed, error);
  queue_.end();
}

}  // namespace zel
