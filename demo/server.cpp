#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <string_view>
#include <thread>

namespace zeldemo {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

StopSignal::StopSignal() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_ = Fd(fds[0]);
    write_ = Fd(fds[1]);
  }
}

void StopSignal::stop() {
  const char byte = 1;
  // Async-signal-safe: a single write, whose failure (pipe already full) changes nothing.
  [[maybe_unused]] const ssize_t written = ::write(write_.get(), &byte, 1);
}

std::optional<Listener> Listener::open(const char* address, uint16_t port) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  int family = AF_INET;
  if (std::string_view(address) == kIPv4) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof v4;
  } else if (std::string_view(address) == kIPv6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = in6addr_loopback;
    size = sizeof v6;
  } else {
    errno = EINVAL;
    return std::nullopt;
  }
  Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::nullopt;
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  auto* raw = reinterpret_cast<sockaddr*>(&storage);
  if (::bind(fd.get(), raw, size) != 0 || ::listen(fd.get(), 128) != 0) return std::nullopt;
  if (::getsockname(fd.get(), raw, &size) != 0) return std::nullopt;
  const uint16_t bound = family == AF_INET ? reinterpret_cast<sockaddr_in&>(storage).sin_port
                                           : reinterpret_cast<sockaddr_in6&>(storage).sin6_port;
  return Listener(std::move(fd), ntohs(bound));
}

namespace {

enum class Ready { Socket, Stop, Timeout };

// Waits until the socket is ready for `events`, the stop signal fires, or the time runs out.
Ready wait(int fd, short events, const StopSignal& stop, int timeoutMs) {
  std::array<pollfd, 2> fds{{{fd, events, 0}, {stop.fd(), POLLIN, 0}}};
  for (;;) {
    const int result = ::poll(fds.data(), fds.size(), timeoutMs);
    if (result < 0 && errno == EINTR) continue;
    if (result == 0) return Ready::Timeout;
    if (result < 0 || fds[1].revents != 0) return Ready::Stop;
    return Ready::Socket;
  }
}

// Sends all bytes; false when the client is gone or the host is stopping.
bool sendAll(int fd, std::string_view bytes, const StopSignal& stop) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (wait(fd, POLLOUT, stop, -1) == Ready::Stop) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Ends a connection the host closes: the client reads all that was sent before the end of the
// stream, rather than a reset that could overtake the last screen or line.
void closeGracefully(int fd, const StopSignal& stop) {
  constexpr auto kLinger = std::chrono::seconds(2);
  ::shutdown(fd, SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + kLinger;
  std::array<char, 4096> discard;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (wait(fd, POLLIN, stop, static_cast<int>(left.count())) != Ready::Socket) return;
    const ssize_t got = ::recv(fd, discard.data(), discard.size(), 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

void serveConnection(Fd connection, Conversation& conversation, const StopSignal& stop) {
  const int fd = connection.get();
  Output out = conversation.start();
  std::array<uint8_t, 4096> buffer;
  for (;;) {
    if (!sendAll(fd, out.bytes, stop)) return;
    if (out.close) {
      closeGracefully(fd, stop);
      return;
    }
    const Ready ready = wait(fd, POLLIN, stop, conversation.silenceLimitMs());
    if (ready == Ready::Stop) return;
    if (ready == Ready::Timeout) {
      out = conversation.timeout();
      continue;
    }
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      out = {};
      continue;
    }
    if (got <= 0) return;  // the client closed the connection or it failed
    out = conversation.feed({buffer.data(), static_cast<size_t>(got)});
  }
}

struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

void serve(const Listener& listener, const ConversationFactory& factory, const StopSignal& stop,
           size_t maxConnections) {
  std::list<Worker> workers;
  auto reap = [&workers] {
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
  };
  while (wait(listener.fd(), POLLIN, stop, -1) == Ready::Socket) {
    Fd connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection) {
      // Out of descriptors: pause instead of spinning on a listener that stays readable.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    reap();
    if (workers.size() >= maxConnections) {
      sendAll(connection.get(), "zeldemo: too many connections, try again later\r\n", stop);
      continue;
    }
    Worker& worker = workers.emplace_back();
    try {
      worker.thread = std::thread([connection = std::move(connection), conversation = factory(),
                                   done = worker.done, &stop]() mutable {
        serveConnection(std::move(connection), *conversation, stop);
        done->store(true);
      });
    } catch (const std::system_error&) {
      workers.pop_back();  // no thread: the connection closes with the lambda
    }
  }
  for (Worker& worker : workers) worker.thread.join();
}

}  // namespace zeldemo
