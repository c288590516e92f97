// A host on 127.0.0.1 that a test scripts byte by byte: it accepts one connection, sends what
// the test says and collects what the client sends.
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

// A listening socket on 127.0.0.1 at a free port (stored in port); extraFlags go to socket().
inline int listenOnLoopback(int extraFlags, int backlog, int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | extraFlags, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, backlog);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

class ScriptedHost {
 public:
  ScriptedHost() { listener_ = listenOnLoopback(0, 8, port_); }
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
