// A host on 127.0.0.1 for many connections at once: one thread waits on all of them with epoll
// and runs the test's Script on each. Its sockets never block, so a client that stops reading
// holds back only its own connection, and a thousand connections cost one thread.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "scripted_host.h"

namespace zel::stress {

class LoopHost {
 public:
  // One client connection, owned by the host thread; scripts see it only in their callbacks.
  struct Connection {
    explicit Connection(uint64_t i) : index(i) {}
    const uint64_t index;  // accept order, from 0

    void write(std::string_view bytes) { out.append(bytes); }
    // Ends the connection once what is queued has gone out: an orderly close (FIN; the host
    // then waits for the client's close), or a reset (RST) after the client's side has
    // acknowledged every byte, so that all of it is there to be read before the reset.
    void endWhenSent() { ending = Ending::Close; }
    void resetWhenSent() { ending = Ending::Reset; }

    // The script's own state.
    int64_t counter = 0;
    int64_t budget = 0;
    std::string tag;

   private:
    friend class LoopHost;
    enum class Ending { None, Close, Reset, HalfClosed };
    int fd = -1;
    std::string out;  // queued for the client, from `sent` on
    size_t sent = 0;
    std::string in;  // received, not yet a whole line
    Ending ending = Ending::None;
    bool wantsOut = false;  // registered for EPOLLOUT
  };

  class Script {
   public:
    virtual ~Script() = default;
    virtual void opened(Connection&) {}
    // A line from the client without its LF and a CR before it.
    virtual void line(Connection&, std::string_view) {}
    // Everything queued has gone out; the script may queue more.
    virtual void drained(Connection&) {}
    // The connection is gone (the client closed it, it failed, or the host ended it).
    virtual void closed(Connection&) {}
  };

  explicit LoopHost(Script& script) : script_(script) {
    listener_ = test::listenOnLoopback(SOCK_NONBLOCK, SOMAXCONN, port_);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    watch(listener_, kListener, EPOLLIN, EPOLL_CTL_ADD);
    watch(wake_, kWake, EPOLLIN, EPOLL_CTL_ADD);
    thread_ = std::thread([this] { run(); });
  }

  ~LoopHost() {
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    thread_.join();
    for (auto& [id, connection] : connections_) ::close(connection->fd);
    ::close(listener_);
    ::close(epoll_);
    ::close(wake_);
  }
  LoopHost(const LoopHost&) = delete;
  LoopHost& operator=(const LoopHost&) = delete;

  int port() const { return port_; }
  // Connections the host holds now, and all it has accepted.
  int64_t open() const { return open_.load(); }
  uint64_t accepted() const { return accepted_.load(); }

  // Waits up to `timeoutMs` for the host to hold no connection; true when it holds none.
  bool waitAllClosed(int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (open() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return open() == 0;
  }

 private:
  static constexpr uint64_t kListener = ~uint64_t{0};
  static constexpr uint64_t kWake = ~uint64_t{0} - 1;

  void watch(int fd, uint64_t id, uint32_t events, int operation) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    epoll_ctl(epoll_, operation, fd, &event);
  }

  void run() {
    epoll_event events[256];
    for (;;) {
      const int n = epoll_wait(epoll_, events, 256, -1);
      if (n < 0 && errno != EINTR) return;
      for (int i = 0; i < n; ++i) {
        const uint64_t id = events[i].data.u64;
        if (id == kWake) return;
        if (id == kListener) {
          acceptAll();
          continue;
        }
        auto found = connections_.find(id);
        if (found == connections_.end()) continue;  // dropped earlier in this batch
        Connection& c = *found->second;
        if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !receive(c)) continue;
        flush(c);
      }
    }
  }

  void acceptAll() {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      const uint64_t id = accepted_++;
      auto connection = std::make_unique<Connection>(id);
      Connection& c = *connection;
      c.fd = fd;
      connections_.emplace(id, std::move(connection));
      ++open_;
      watch(fd, id, EPOLLIN, EPOLL_CTL_ADD);
      script_.opened(c);
      flush(c);
    }
  }

  // Reads what the client sent and hands it on a line at a time; false when the connection went.
  bool receive(Connection& c) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) {
        drop(c, false);
        return false;
      }
      c.in.append(buffer, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t end; (end = c.in.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string_view line(c.in.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        script_.line(c, line);
      }
      c.in.erase(0, start);
    }
  }

  void flush(Connection& c) {
    for (;;) {
      while (c.sent < c.out.size()) {
        const ssize_t n =
            ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          if (!c.wantsOut) watch(c.fd, c.index, EPOLLIN | EPOLLOUT, EPOLL_CTL_MOD);
          c.wantsOut = true;
          return;
        }
        if (n <= 0) {
          drop(c, false);
          return;
        }
        c.sent += static_cast<size_t>(n);
      }
      c.out.clear();
      c.sent = 0;
      if (c.ending == Connection::Ending::None) script_.drained(c);
      if (c.out.empty()) break;
    }
    if (c.wantsOut) watch(c.fd, c.index, EPOLLIN, EPOLL_CTL_MOD);
    c.wantsOut = false;
    if (c.ending == Connection::Ending::Close) {
      // Half-close, and keep reading until the client closes: closing with unread bytes would
      // reset the connection instead.
      ::shutdown(c.fd, SHUT_WR);
      c.ending = Connection::Ending::HalfClosed;
    } else if (c.ending == Connection::Ending::Reset) {
      drop(c, true);
    }
  }

  void drop(Connection& c, bool reset) {
    if (reset) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      int unacknowledged = 0;
      while (ioctl(c.fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      linger hard{1, 0};
      setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    script_.closed(c);
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    --open_;
    connections_.erase(c.index);  // destroys c
  }

  Script& script_;
  int listener_ = -1;
  int epoll_ = -1;
  int wake_ = -1;
  int port_ = 0;
  std::atomic<int64_t> open_{0};
  std::atomic<uint64_t> accepted_{0};
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;  // host thread only
  std::thread thread_;
};

}  // namespace zel::stress
