// The TLS channel under a Socket: OpenSSL on a non-blocking descriptor, with one lock around the
// SSL calls and the waits outside it (os.h explains why).
#pragma once

#include <openssl/ssl.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "os.h"

namespace zel::os {

// The lock of the process's TLS setup (made at the first handshake), for tests that hold it
// across a fork.
ForkSafeMutex& tlsSetupLock();

class TlsChannel {
 public:
  // Runs the client handshake on the connected descriptor fd (which it makes non-blocking and
  // does not own) within timeoutMs. Null on failure, with the calling thread's last error set
  // to kCertificateRejected, kClientCertificate, kClientRefused or kTlsFailed.
  static std::unique_ptr<TlsChannel> handshake(int fd, const char* serverName,
                                               const TlsOptions& options, int timeoutMs);
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // Socket's calls of the same names, with the same results.
  ssize_t send(std::span<const uint8_t> data, std::span<const uint8_t> tail);
  ssize_t receive(std::span<uint8_t> buffer);
  Socket::Wait waitReadable(int timeoutMs);
  // Sends close_notify when the handshake was done, the channel has not failed and the socket
  // takes it at once; never waits.
  void closeNotify();

 private:
  TlsChannel(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // SSL_get_error of a failed call; marks the channel broken on a fatal error. Holds mutex_.
  int failure(int result);

  const int fd_;
  std::mutex mutex_;     // held around every SSL call on ssl_, never across a wait
  SSL* const ssl_;       // guarded by mutex_
  bool broken_ = false;  // guarded by mutex_: a fatal error was seen, no close_notify then
};

}  // namespace zel::os
