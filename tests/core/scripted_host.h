// A host on 127.0.0.1 (or ::1) that a test scripts byte by byte: it accepts one connection, sends
// what the test says and collects what the client sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace zel::test {

// A listening socket on 127.0.0.1 (or ::1 for AF_INET6) at a free port (stored in port);
// extraFlags go to socket().
inline int listenOnLoopback(int extraFlags, int backlog, int& port, int family = AF_INET) {
  const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | extraFlags, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage address{};
  socklen_t length = sizeof(sockaddr_in);
  if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  bind(listener, reinterpret_cast<sockaddr*>(&address), length);
  listen(listener, backlog);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                  : reinterpret_cast<sockaddr_in&>(address).sin_port);
  return listener;
}

class ScriptedHost {
 public:
  explicit ScriptedHost(int family = AF_INET) { listener_ = listenOnLoopback(0, 8, port_, family); }
  ~ScriptedHost() {
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
  }
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  int port() const { return port_; }

  // Takes the client's connection (the client connects before its open returns).
  bool accept(int timeoutMs = 5000) {
    pollfd pfd{listener_, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) != 1) return false;
    peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }

  void send(std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(peer_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  // Collects bytes until `count` have come or `timeoutMs` has passed.
  std::string receive(size_t count, int timeoutMs = 3000) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      pollfd pfd{peer_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left)) != 1) break;
      char buffer[4096];
      ssize_t n = ::recv(peer_, buffer, std::min(sizeof buffer, count - got.size()), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  // Everything the client sends within `ms` milliseconds.
  std::string receiveFor(int ms) { return receive(1 << 20, ms); }

  // Orderly close, or a reset (the client then sees ECONNRESET).
  void close() {
    ::close(peer_);
    peer_ = -1;
  }
  void reset() {
    linger hard{1, 0};
    setsockopt(peer_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
  }
  // Stop reading, with the smallest receive buffer, so that the client's sends back up.
  int fd() const { return peer_; }

 private:
  int listener_ = -1;
  int peer_ = -1;
  int port_ = 0;
};

}  // namespace zel::test
