// The blast host: a loopback server that streams to its clients as fast as they take it.
//
//   bench_host line MB        each connection gets MB megabytes of 80-byte lines, then EOF
//   bench_host 3270 SCREENS   each connection negotiates tn3270, then gets SCREENS full screens
//   bench_host 3270 SCREENS --tn3270e
//                             the same over TN3270E: each screen after its header (3270-DATA,
//                             numbered); a client that refuses TN3270E fails the negotiation
//   bench_host idle           holds any number of connections open and sends nothing
//   bench_host idle3270       as idle, after a tn3270 negotiation and one screen
//
// It prints "port N" once it listens. For each streamed connection it prints one line
// "done bytes=B units=U start=S end=E" once the client has closed: S is when streaming began
// (after the negotiation in 3270 mode) and E when the client's close arrived, both in
// CLOCK_MONOTONIC nanoseconds. It ends itself after --lifetime seconds (default 900).
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net.h"
#include "streams.h"

namespace {

using bench::Fd;

constexpr int kDrainTimeoutMs = 120'000;
constexpr int kNegotiationTimeoutMs = 10'000;
constexpr size_t kChunkLines = 819;  // 65,520 bytes: one large send per chunk
constexpr unsigned kScreenVariants = 32;

// Waits for the client's close after the stream has ended; false on timeout.
bool drainUntilClosed(int fd) {
  std::array<uint8_t, 4096> scratch;
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, kDrainTimeoutMs) <= 0) return false;
    if (bench::receiveSome(fd, scratch) <= 0) return true;
  }
}

void report(uint64_t bytes, uint64_t units, int64_t start, bool closed) {
  std::printf("%s bytes=%llu units=%llu start=%lld end=%lld\n", closed ? "done" : "timeout",
              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(units),
              static_cast<long long>(start), static_cast<long long>(bench::monotonicNs()));
  std::fflush(stdout);
}

// Sends `total` units taken round-robin from `chunk`, whose units are `unitBytes` long.
uint64_t stream(int fd, const std::vector<uint8_t>& chunk, size_t unitBytes, uint64_t total) {
  const uint64_t perChunk = chunk.size() / unitBytes;
  uint64_t left = total;
  uint64_t bytes = 0;
  while (left > 0) {
    const uint64_t units = std::min(left, perChunk);
    if (!bench::sendAll(fd, std::span(chunk).first(units * unitBytes))) break;
    bytes += units * unitBytes;
    left -= units;
  }
  return bytes;
}

void serveLines(int listener, double megabytes) {
  const auto chunk = bench::lineChunk(kChunkLines);
  const auto lines = static_cast<uint64_t>(megabytes * 1e6 / bench::kLineBytes);
  for (;;) {
    Fd client = bench::acceptFrom(listener);
    if (!client.ok()) continue;
    const int64_t start = bench::monotonicNs();
    const uint64_t bytes = stream(client.get(), chunk, bench::kLineBytes, lines);
    shutdown(client.get(), SHUT_WR);
    report(bytes, bytes / bench::kLineBytes, start, drainUntilClosed(client.get()));
  }
}

// Under TN3270E every screen goes after a header with a number of its own, so each chunk is
// built again, from `chunk`'s screens of `screenBytes` each, before it is sent. Counts the screens
// sent into `units`.
uint64_t streamRecords(int fd, const std::vector<uint8_t>& chunk, size_t screenBytes,
                       uint64_t total, zeldemo::Tn3270eHost& host, uint64_t& units) {
  const uint64_t perChunk = chunk.size() / screenBytes;
  std::string records;
  uint64_t left = total;
  uint64_t bytes = 0;
  while (left > 0) {
    const uint64_t count = std::min(left, perChunk);
    records.clear();
    for (uint64_t i = 0; i < count; ++i) {
      host.header(records);
      const auto screen = chunk.begin() + static_cast<ptrdiff_t>(i * screenBytes);
      records.append(screen, screen + static_cast<ptrdiff_t>(screenBytes));
    }
    const std::span<const uint8_t> out(reinterpret_cast<const uint8_t*>(records.data()),
                                       records.size());
    if (!bench::sendAll(fd, out)) break;
    bytes += records.size();
    units += count;
    left -= count;
  }
  return bytes;
}

bool negotiate(int fd, bench::HostNegotiation& negotiation) {
  if (!bench::sendAll(fd, negotiation.start())) return false;
  std::array<uint8_t, 512> buffer;
  const int64_t deadline = bench::monotonicNs() + int64_t{kNegotiationTimeoutMs} * 1'000'000;
  while (!negotiation.done()) {
    if (negotiation.failed()) return false;
    const int64_t left = (deadline - bench::monotonicNs()) / 1'000'000;
    pollfd pfd{fd, POLLIN, 0};
    if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
    const long got = bench::receiveSome(fd, buffer);
    if (got <= 0) return false;
    if (!bench::sendAll(fd, negotiation.feed(std::span(buffer).first(got)))) return false;
  }
  return true;
}

void serveScreens(int listener, uint64_t screens, bool tn3270e) {
  // All variants have the same length, so the chunk is a whole number of equal screens.
  std::vector<uint8_t> chunk;
  for (unsigned v = 0; v < kScreenVariants; ++v) {
    const auto screen = bench::screen3270(v);
    chunk.insert(chunk.end(), screen.begin(), screen.end());
  }
  const size_t screenBytes = chunk.size() / kScreenVariants;
  for (;;) {
    Fd client = bench::acceptFrom(listener);
    if (!client.ok()) continue;
    bench::HostNegotiation negotiation(tn3270e);
    if (!negotiate(client.get(), negotiation)) {
      std::printf("failed negotiation\n");
      std::fflush(stdout);
      continue;
    }
    const int64_t start = bench::monotonicNs();
    uint64_t units = 0;
    const uint64_t bytes = tn3270e ? streamRecords(client.get(), chunk, screenBytes, screens,
                                                   negotiation.tn3270e(), units)
                                   : stream(client.get(), chunk, screenBytes, screens);
    if (!tn3270e) units = bytes / screenBytes;
    shutdown(client.get(), SHUT_WR);
    report(bytes, units, start, drainUntilClosed(client.get()));
  }
}

// Idle connections: one epoll set, reads discarded, closed when the client closes.
void serveIdle(int listener, bool tn3270) {
  std::vector<uint8_t> greeting;
  if (tn3270) {
    // Pipelined: every request at once, then one screen; any client answers in order.
    const bench::HostNegotiation negotiation;
    greeting = negotiation.start();
    const auto requests = negotiation.requests();
    greeting.insert(greeting.end(), requests.begin(), requests.end());
    const auto screen = bench::screen3270(0);
    greeting.insert(greeting.end(), screen.begin(), screen.end());
  }
  Fd epoll(epoll_create1(EPOLL_CLOEXEC));
  epoll_event listen{};
  listen.events = EPOLLIN;
  listen.data.fd = listener;
  epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listener, &listen);
  std::unordered_map<int, Fd> clients;
  std::array<epoll_event, 256> events;
  std::array<uint8_t, 4096> scratch;
  size_t peak = 0;
  for (;;) {
    const int ready = epoll_wait(epoll.get(), events.data(), events.size(), -1);
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener) {
        Fd client = bench::acceptFrom(listener);
        if (!client.ok()) continue;
        if (!greeting.empty()) bench::sendAll(client.get(), greeting);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = client.get();
        epoll_ctl(epoll.get(), EPOLL_CTL_ADD, client.get(), &event);
        clients.emplace(client.get(), std::move(client));
        if (clients.size() > peak && clients.size() % 1000 == 0) {
          peak = clients.size();
          std::printf("open %zu\n", peak);
          std::fflush(stdout);
        }
      } else if (bench::receiveSome(fd, scratch) <= 0) {
        epoll_ctl(epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
        clients.erase(fd);
      }
    }
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_host line MB | 3270 SCREENS [--tn3270e] | idle | idle3270 "
               "[--lifetime S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view mode = argv[1];
  unsigned lifetime = 900;
  double amount = 0;
  bool tn3270e = false;
  for (int i = 2; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--lifetime" && i + 1 < argc) {
      lifetime = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (std::string_view(argv[i]) == "--tn3270e") {
      tn3270e = true;
    } else {
      amount = std::atof(argv[i]);
    }
  }
  // The host never outlives a benchmark that forgot it.
  alarm(lifetime);
  bench::raiseFileLimit(20000);
  Fd listener = bench::listenLoopback(0, 4096);
  if (!listener.ok()) {
    std::perror("listen");
    return 1;
  }
  std::printf("port %u\n", bench::localPort(listener.get()));
  std::fflush(stdout);
  if (mode == "line" && amount > 0) serveLines(listener.get(), amount);
  if (mode == "3270" && amount > 0) {
    serveScreens(listener.get(), static_cast<uint64_t>(amount), tn3270e);
  }
  if (mode == "idle") serveIdle(listener.get(), false);
  if (mode == "idle3270") serveIdle(listener.get(), true);
  return usage();
}
