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

// A key's passphrase is never asked for: the prompt would stop a program with nobody at its
// terminal. An encrypted key fails to load instead.
int noPassphrase(char*, int, int, void*) {
  return 0;
}

// Loads the client's certificate (with the chain after it) and key into ssl; false when a file
// cannot be read, holds no PEM certificate or key, or the key does not belong to the
// certificate. A key named without a certificate is refused too: the caller meant to present
// one.
bool useClientCertificate(SSL* ssl, const TlsOptions& options) {
  if (options.certificateFile == nullptr) return options.keyFile == nullptr;
  SSL_set_default_passwd_cb(ssl, noPassphrase);
  const char* keyFile = options.keyFile != nullptr ? options.keyFile : options.certificateFile;
  return SSL_use_certificate_chain_file(ssl, options.certificateFile) == 1 &&
         SSL_use_PrivateKey_file(ssl, keyFile, SSL_FILETYPE_PEM) == 1 &&
         SSL_check_private_key(ssl) == 1;
}

// Opens the channel to hosts that speak only TLS 1.0 or 1.1, choose ciphers or keys OpenSSL
// now calls too weak, or lack secure renegotiation; for this connection only.
bool allowLegacy(SSL* ssl) {
  SSL_set_security_level(ssl, 0);
  SSL_set_options(ssl, SSL_OP_LEGACY_SERVER_CONNECT);
  return SSL_set_min_proto_version(ssl, TLS1_VERSION) == 1 &&
         SSL_set_cipher_list(ssl, "ALL:@SECLEVEL=0") == 1;
}

// Called by OpenSSL when the server asks for a client certificate; marks the request in the
// flag `arg` points to and lets the handshake go on with whatever certificate ssl holds.
int certificateRequested(SSL*, void* arg) {
  *static_cast<bool*>(arg) = true;
  return 1;
}

// Whether the oldest error of the queue is a server's alert about the client's certificate:
// refused, unknown, from an unknown CA, expired, or (TLS 1.3) required and not given. A server
// that asked for a certificate and got none may also just call the handshake failed.
bool alertAboutClientCertificate(bool presented) {
  const unsigned long error = ERR_peek_error();
  if (ERR_GET_LIB(error) != ERR_LIB_SSL) return false;
  switch (ERR_GET_REASON(error)) {
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
    case SSL_R_TLSV1_ALERT_DECRYPT_ERROR:
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
      return true;
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
      return !presented;
    default:
      return false;
  }
}
}  // namespace

namespace {
// How long an open waits for a TLS 1.3 server's verdict on the client's certificate, at most.
// A server that accepts it sends its session tickets or data at once.
constexpr int kVerdictMs = 2000;

// Under TLS 1.3 the client's handshake ends before the server has looked at the client's
// certificate, so a refusal would only end the session at its first read. When the server asked
// for one, this waits for the server's first record after the handshake: a session ticket or
// data means accepted (data stays buffered for the first read), an alert refused. A server that
// sends nothing within kVerdictMs (or by the deadline) is taken to have accepted it. False, with
// the last error set, when the server refused it or the channel failed.
bool awaitVerdict(SSL* ssl, int fd, bool presented, Clock::time_point deadline) {
  const auto verdictDeadline =
      std::min(deadline, Clock::now() + std::chrono::milliseconds(kVerdictMs));
  const uint64_t before = BIO_number_read(SSL_get_rbio(ssl));
  for (;;) {
    uint8_t byte;
    size_t got = 0;
    if (SSL_peek_ex(ssl, &byte, 1, &got) == 1) return true;
    const int error = SSL_get_error(ssl, 0);
    if (error == SSL_ERROR_WANT_READ && BIO_number_read(SSL_get_rbio(ssl)) != before) return true;
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      const int left = leftMs(verdictDeadline);
      const short events = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
      const int ready = left == 0 ? 0 : await(fd, events, left);
      if (ready == 0) return true;
      if (ready > 0) continue;
    }
    const bool refused = alertAboutClientCertificate(presented);
    ERR_clear_error();
    setLastError(refused ? kClientRefused : kTlsFailed);
    return false;
  }
}
}  // namespace

std::unique_ptr<TlsChannel> TlsChannel::handshake(int fd, const char* serverName,
                                                  const TlsOptions& options, int timeoutMs) {
  const bool verify = options.verify;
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
  if (!named || (options.legacy && !allowLegacy(ssl.get()))) {
    ERR_clear_error();
    setLastError(kTlsFailed);
    return nullptr;
  }
  if (!useClientCertificate(ssl.get(), options)) {
    ERR_clear_error();
    setLastError(kClientCertificate);
    return nullptr;
  }
  const bool presented = options.certificateFile != nullptr;
  bool requested = false;
  SSL_set_cert_cb(ssl.get(), certificateRequested, &requested);

  for (;;) {
    const int result = SSL_connect(ssl.get());
    if (result == 1) break;
    const int error = SSL_get_error(ssl.get(), result);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) events = POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    const int left = leftMs(deadline);
    if (events == 0 || left == 0 || await(fd, events, left) <= 0) {
      const bool refused = requested && alertAboutClientCertificate(presented);
      ERR_clear_error();
      const bool rejected = verify && SSL_get_verify_result(ssl.get()) != X509_V_OK;
      setLastError(rejected ? kCertificateRejected : refused ? kClientRefused : kTlsFailed);
      return nullptr;
    }
  }
  if (requested && SSL_version(ssl.get()) == TLS1_3_VERSION &&
      !awaitVerdict(ssl.get(), fd, presented, deadline)) {
    return nullptr;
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
