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

// Whether an address can name a host: not an unspecified address, not the IPv4 broadcast.
bool isUsable(const Address& address) {
  if (address.family() == AF_INET) {
    const uint32_t v4 = address.ipv4();
    return v4 != 0 && v4 != 0xFFFFFFFFu;
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address.get());
  return address.family() == AF_INET6 && !IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr);
}
}  // namespace

int lastSocketError() {
  return tlsLastSocketError;
}

void setLastError(int error) {
  tlsLastSocketError = error;
}

Address::Address(const sockaddr* address, socklen_t length) {
  const bool known =
      address != nullptr && ((address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) ||
                             (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)));
  if (!known || length > sizeof storage_) return;
  std::memcpy(&storage_, address, length);
  length_ = length;
}

uint16_t Address::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(get())->sin_port);
  if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(get())->sin6_port);
  return 0;
}

uint32_t Address::ipv4() const {
  if (family() != AF_INET) return 0;
  return ntohl(reinterpret_cast<const sockaddr_in*>(get())->sin_addr.s_addr);
}

std::string Address::text() const {
  char text[INET6_ADDRSTRLEN] = "";
  if (family() == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(get())->sin_addr, text, sizeof text);
  } else if (family() == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(get())->sin6_addr, text,
              sizeof text);
  }
  return text;
}

std::vector<Address> resolve(const char* host, uint16_t port) {
  // The last error changes only when the name is not found: a caller's zelquery after a good
  // open reads what the connect left.
  std::vector<Address> addresses;
  if (host == nullptr || *host == '\0') {
    setLastError(kLookupFailed);
    return addresses;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(host, nullptr, &hints, &found);
  if (status != 0) {
    // A resolver that did not answer says nothing about the name: told apart, so that the
    // caller knows a retry may succeed.
    setLastError(status == EAI_AGAIN ? kLookupAgain : kLookupFailed);
    return addresses;
  }
  for (const addrinfo* each = found; each != nullptr; each = each->ai_next) {
    Address address(each->ai_addr, each->ai_addrlen);
    if (address.empty() || !isUsable(address)) continue;
    auto* raw = const_cast<sockaddr*>(address.get());
    if (address.family() == AF_INET) {
      reinterpret_cast<sockaddr_in*>(raw)->sin_port = htons(port);
    } else {
      reinterpret_cast<sockaddr_in6*>(raw)->sin6_port = htons(port);
    }
    addresses.push_back(address);
  }
  freeaddrinfo(found);
  if (addresses.empty()) setLastError(kLookupFailed);
  return addresses;
}

Socket::Socket() = default;

Socket::~Socket() {
  tls_.reset();
  if (fd_ >= 0) ::close(fd_);
}

bool Socket::startTls(const char* serverName, const TlsOptions& options, int timeoutMs) {
  tls_ = TlsChannel::handshake(fd_, serverName, options, timeoutMs);
  return tls_ != nullptr;
}

bool Socket::connect(const Address& address) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = retried([&] { return ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0); });
  if (fd_ < 0) return false;
  // A host's Synch sends IAC DM with the DM as urgent data. Read in line, the DM stays in the
  // stream as an ordinary command; taken out, it would leave a lone IAC to swallow the next byte.
  const int inLine = 1;
  setsockopt(fd_, SOL_SOCKET, SO_OOBINLINE, &inLine, sizeof inLine);
  // An interrupted connect goes on in the background; poll for its end instead of restarting it.
  if (::connect(fd_, address.get(), address.length()) != 0) {
    bool connected = false;
    if (errno != EINTR) {
      tlsLastSocketError = errno;
    } else {
      pollfd pfd{fd_, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      if (retried([&] { return ::poll(&pfd, 1, -1); }) >= 0) {
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
          connected = true;
        } else {
          tlsLastSocketError = error != 0 ? error : errno;
        }
      }
    }
    if (!connected) {
      ::close(fd_);
      fd_ = -1;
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

Address Socket::peer() const {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (fd_ < 0) return {};
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    tlsLastSocketError = errno;
    return {};
  }
  return Address(reinterpret_cast<const sockaddr*>(&peer), length);
}

}  // namespace zel::os
