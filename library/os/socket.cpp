// TCP sockets for sessions: connect, send, receive and the wait for data, with EINTR retried,
// SIGPIPE suppressed and the errno of a failure kept per thread. Once startTls has run, the same
// calls go through the TLS channel (tls.cpp).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os.h"
#include "tls.h"

namespace zel::os {

namespace {
thread_local int tlsLastSocketError = 0;

// Runs a socket call until it is not interrupted; a failure's errno is kept for lastSocketError.
template <typename Call>
auto retried(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0) return result;
    if (errno == EINTR) continue;
    tlsLastSocketError = errno;
    return result;
  }
}

bool isUsable(uint32_t address) {
  return address != 0 && address != 0xFFFFFFFFu;
}
}  // namespace

int lastSocketError() {
  return tlsLastSocketError;
}

void setLastError(int error) {
  tlsLastSocketError = error;
}

uint32_t resolveIPv4(const char* host) {
  if (host == nullptr || *host == '\0') return 0;
  in_addr numeric{};
  if (inet_aton(host, &numeric) != 0 && isUsable(ntohl(numeric.s_addr))) {
    return ntohl(numeric.s_addr);
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return 0;
  uint32_t address = 0;
  if (found->ai_addr != nullptr && found->ai_addr->sa_family == AF_INET) {
    address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  }
  freeaddrinfo(found);
  return isUsable(address) ? address : 0;
}

Socket::Socket() = default;

Socket::~Socket() {
  tls_.reset();
  if (fd_ >= 0) ::close(fd_);
}

bool Socket::startTls(const char* serverName, bool verify, int timeoutMs) {
  tls_ = TlsChannel::handshake(fd_, serverName, verify, timeoutMs);
  return tls_ != nullptr;
}

bool Socket::connect(uint32_t address, uint16_t port) {
  fd_ = retried([] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
  if (fd_ < 0) return false;
  // A host's Synch sends IAC DM with the DM as urgent data. Read in line, the DM stays in the
  // stream as an ordinary command; taken out, it would leave a lone IAC to swallow the next byte.
  const int inLine = 1;
  setsockopt(fd_, SOL_SOCKET, SO_OOBINLINE, &inLine, sizeof inLine);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(address);
  // An interrupted connect goes on in the background; poll for its end instead of restarting it.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno != EINTR) {
      tlsLastSocketError = errno;
      return false;
    }
    pollfd pfd{fd_, POLLOUT, 0};
    if (retried([&] { return ::poll(&pfd, 1, -1); }) < 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      tlsLastSocketError = error != 0 ? error : errno;
      return false;
    }
  }
  // Lines and records are written whole; waiting to coalesce them only adds latency to a
  // conversation that waits for each answer.
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

ssize_t Socket::send(std::span<const uint8_t> data, std::span<const uint8_t> tail) {
  if (tls_) return tls_->send(data, tail);
  iovec parts[2];
  int count = 0;
  for (auto piece : {data, tail}) {
    if (piece.empty()) continue;
    parts[count].iov_base = const_cast<uint8_t*>(piece.data());
    parts[count].iov_len = piece.size();
    ++count;
  }
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  return retried([&] { return ::sendmsg(fd_, &message, MSG_NOSIGNAL); });
}

ssize_t Socket::receive(std::span<uint8_t> buffer) {
  if (tls_) return tls_->receive(buffer);
  return retried([&] { return ::recv(fd_, buffer.data(), buffer.size(), 0); });
}

// A host that leaves Nagle's algorithm on (busybox telnetd does) sends the echo of a line at
// once, then holds its answer and prompt back until the echo is acknowledged. Having seen a
// conversation, Linux delays that acknowledgement by 40 ms or more in the hope of carrying it on
// the client's next data, which waits for that very answer: every turn would lose the delay.
// TCP_QUICKACK sends an acknowledgement that is due now (one small segment, only when one is
// due) and does not last, so it is set again after each read.
void Socket::acknowledge() {
#ifdef TCP_QUICKACK
  const int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#endif
}

Socket::Wait Socket::waitReadable(int timeoutMs) {
  if (tls_) return tls_->waitReadable(timeoutMs);
  pollfd pfd{fd_, POLLIN, 0};
  const int ready = retried([&] { return ::poll(&pfd, 1, timeoutMs); });
  if (ready < 0) return Wait::Failed;
  return ready == 0 ? Wait::Timeout : Wait::Readable;
}

void Socket::shutdown() {
  if (tls_) tls_->closeNotify();
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Socket::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Socket::peer(uint32_t& address, uint16_t& port) const {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.sin_family != AF_INET) {
    if (fd_ >= 0) tlsLastSocketError = errno;
    return false;
  }
  address = ntohl(peer.sin_addr.s_addr);
  port = ntohs(peer.sin_port);
  return true;
}

}  // namespace zel::os
