// The TLS channel: one process-wide client context, a BIO that writes with MSG_NOSIGNAL, the
// bounded handshake, and send, receive and the wait for data with the lock held only around
// SSL calls on the non-blocking descriptor.
#include "tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace zel::os {

namespace {
using Clock = std::chrono::steady_clock;

// A send of data and its line end goes out as one record when both fit here, as a plain socket
// sends them as one segment.
constexpr size_t kJoinBytes = 4096;
// A sender that finds the channel wanting to read (only a renegotiation asks for that, and it is
// refused) looks again after this long, since the receiver thread may take the bytes it waits
// for.
constexpr int kWantReadRetryMs = 10;

int descriptorOf(BIO* bio) {
  return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

// OpenSSL's socket BIO writes with write(), which raises SIGPIPE on a closed connection; this
// one sends with MSG_NOSIGNAL, retries EINTR and keeps a failure's errno as a socket call does.
int bioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t sent;
  do {
    sent = ::send(descriptorOf(bio), data, static_cast<size_t>(size), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_write(bio);
    } else {
      setLastError(errno);
    }
  }
  return static_cast<int>(sent);
}

int bioRead(BIO* bio, char* buffer, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t got;
  do {
    got = ::recv(descriptorOf(bio), buffer, static_cast<size_t>(size), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_read(bio);
    } else {
      setLastError(errno);
    }
  }
  return static_cast<int>(got);
}

long bioControl(BIO*, int command, long, void*) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* makeSocketMethod() {
  BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zel socket");
  if (made != nullptr) {
    BIO_meth_set_write(made, bioWrite);
    BIO_meth_set_read(made, bioRead);
    BIO_meth_set_ctrl(made, bioControl);
  }
  return made;
}

// The client context. Its trust store is OpenSSL's default, or what SSL_CERT_FILE and
// SSL_CERT_DIR name at the time it is made.
SSL_CTX* makeClientContext() {
  // OpenSSL would free its global state at exit, under the feet of receiver threads still
  // reading when the program ends; leaving it to the end of the process costs nothing.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
  SSL_CTX* made = SSL_CTX_new(TLS_client_method());
  if (made == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
  // A renegotiation would make a send wait for the host's bytes, which the receiver reads.
  // A host that ends the connection without close_notify ends the session as a plain host
  // does, instead of with an error.
  SSL_CTX_set_options(made, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(made, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Reading ahead takes several records a system call instead of a header and a body each;
  // waitReadable peeks before it waits, so records read ahead are never left waiting.
  SSL_CTX_set_read_ahead(made, 1);
  if (SSL_CTX_set_default_verify_paths(made) != 1) ERR_clear_error();
  return made;
}

// The process's TLS setup, made by its first handshake and kept to its end. Made under a
// fork-safe lock rather than as a function's static, whose first run a fork could catch half
// done: the child would then wait for it forever.
struct Setup {
  SSL_CTX* context = nullptr;
  BIO_METHOD* method = nullptr;
};
ForkSafeMutex setupMutex;
Setup setup;        // guarded by setupMutex; fixed once made
bool made = false;  // guarded by setupMutex

}  // namespace

ForkSafeMutex& tlsSetupLock() {
  return setupMutex;
}

namespace {
Setup processSetup() {
  std::lock_guard lock(setupMutex);
  if (!made) {
    made = true;
    setup = {makeClientContext(), makeSocketMethod()};
  }
  return setup;
}

// Waits until fd is ready for events or timeoutMs (-1: no limit) passed: > 0 ready, 0 timeout,
// < 0 failed (errno kept).
int await(int fd, short events, int timeoutMs) {
  pollfd pfd{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&pfd, 1, timeoutMs);
    if (ready >= 0) return ready;
    if (errno == EINTR) continue;
    setLastError(errno);
    return ready;
  }
}

// Milliseconds left until deadline, 0 once it passed.
int leftMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

bool isAddress(const char* name) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, name, &v4) == 1 || inet_pton(AF_INET6, name, &v6) == 1;
}

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
}  // namespace

std::unique_ptr<TlsChannel> TlsChannel::handshake(int fd, const char* serverName, bool verify,
                                                  int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto [context, method] = processSetup();
  const int flags = fcntl(fd, F_GETFL);
  if (context == nullptr || method == nullptr || flags < 0 ||
      fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    setLastError(kTlsFailed);
    return nullptr;
  }
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(context));
  BIO* bio = ssl ? BIO_new(method) : nullptr;
  if (bio == nullptr) {
    ERR_clear_error();
    setLastError(kTlsFailed);
    return nullptr;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl.get(), bio, bio);

  // An address is checked against the certificate's IP addresses; a name against its DNS names,
  // and sent as SNI so that a server with several names picks the right certificate.
  bool named = true;
  if (isAddress(serverName)) {
    if (verify) named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), serverName) == 1;
  } else {
    named = SSL_set_tlsext_host_name(ssl.get(), serverName) == 1 &&
            (!verify || SSL_set1_host(ssl.get(), serverName) == 1);
  }
  SSL_set_verify(ssl.get(), verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  if (!named) {
    ERR_clear_error();
    setLastError(kTlsFailed);
    return nullptr;
  }

  for (;;) {
    const int result = SSL_connect(ssl.get());
    if (result == 1) break;
    const int error = SSL_get_error(ssl.get(), result);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) events = POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    const int left = leftMs(deadline);
    if (events == 0 || left == 0 || await(fd, events, left) <= 0) {
      ERR_clear_error();
      const bool rejected = verify && SSL_get_verify_result(ssl.get()) != X509_V_OK;
      setLastError(rejected ? kCertificateRejected : kTlsFailed);
      return nullptr;
    }
  }
  return std::unique_ptr<TlsChannel>(new TlsChannel(fd, ssl.release()));
}

TlsChannel::~TlsChannel() {
  SSL_free(ssl_);
}

int TlsChannel::failure(int result) {
  const int error = SSL_get_error(ssl_, result);
  if (error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL) {
    broken_ = true;
    // A failure of the protocol itself has no errno of its own.
    if (error == SSL_ERROR_SSL) setLastError(EPROTO);
  }
  ERR_clear_error();
  return error;
}

ssize_t TlsChannel::send(std::span<const uint8_t> data, std::span<const uint8_t> tail) {
  std::array<uint8_t, kJoinBytes> joined;
  std::span<const uint8_t> out = data.empty() ? tail : data;
  if (!data.empty() && !tail.empty() && data.size() + tail.size() <= joined.size()) {
    std::copy(tail.begin(), tail.end(), std::copy(data.begin(), data.end(), joined.begin()));
    out = std::span<const uint8_t>(joined.data(), data.size() + tail.size());
  }
  if (out.empty()) return 0;
  for (;;) {
    int error;
    {
      std::lock_guard lock(mutex_);
      size_t written = 0;
      if (SSL_write_ex(ssl_, out.data(), out.size(), &written) == 1) {
        return static_cast<ssize_t>(written);
      }
      error = failure(0);
    }
    if (error == SSL_ERROR_WANT_WRITE) {
      if (await(fd_, POLLOUT, -1) < 0) return -1;
    } else if (error == SSL_ERROR_WANT_READ) {
      if (await(fd_, POLLIN, kWantReadRetryMs) < 0) return -1;
    } else {
      if (error != SSL_ERROR_SYSCALL && error != SSL_ERROR_SSL) setLastError(EPIPE);
      return -1;
    }
  }
}

ssize_t TlsChannel::receive(std::span<uint8_t> buffer) {
  // SSL_read gives one record (at most 16 KiB) a call; take every whole record already here.
  size_t total = 0;
  while (total < buffer.size()) {
    int error;
    {
      std::lock_guard lock(mutex_);
      size_t got = 0;
      if (SSL_read_ex(ssl_, buffer.data() + total, buffer.size() - total, &got) == 1) {
        total += got;
        continue;
      }
      error = failure(0);
    }
    if (total > 0) break;
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) events = POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0 || await(fd_, events, -1) < 0) return -1;
  }
  return static_cast<ssize_t>(total);
}

Socket::Wait TlsChannel::waitReadable(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    int error;
    {
      std::lock_guard lock(mutex_);
      if (SSL_pending(ssl_) > 0) return Socket::Wait::Readable;
      // Peeking decrypts a record that has fully arrived, and answers a wish to read or write
      // when the bytes here make no whole record of data (part of one, or a session ticket).
      uint8_t byte;
      size_t got = 0;
      if (SSL_peek_ex(ssl_, &byte, 1, &got) == 1) return Socket::Wait::Readable;
      error = failure(0);
    }
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) events = POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    // The end of the channel, or its failure, is for receive() to report.
    if (events == 0) return Socket::Wait::Readable;
    const int ready = await(fd_, events, timeoutMs < 0 ? -1 : leftMs(deadline));
    if (ready < 0) return Socket::Wait::Failed;
    if (ready == 0) return Socket::Wait::Timeout;
  }
}

void TlsChannel::closeNotify() {
  std::lock_guard lock(mutex_);
  if (broken_ || SSL_is_init_finished(ssl_) != 1) return;
  // One attempt on the non-blocking socket: it goes out now or not at all.
  if (SSL_shutdown(ssl_) < 0) failure(-1);
  ERR_clear_error();
}

}  // namespace zel::os
