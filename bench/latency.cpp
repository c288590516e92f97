// Latencies of one session against a host thread in this process, each beside the same step
// done on a plain socket:
//   open   zelopen until the first line is in the caller's hands (plain: connect, recv the line)
//   puts   zelputs until the host has received the whole line  (plain: one send)
//   echo   zelputs until zelgets returns the host's echo        (plain: send, recv the echo)
//
//   bench_latency [ROUNDS]
//
// Prints one line per measure: "NAME zel_us=MEDIAN plain_us=MEDIAN zel_p90_us=P90".
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "net.h"
#include "zel.h"

namespace {

constexpr std::string_view kGreeting = "hello\r\n";
constexpr std::string_view kPing = "ping";

// Greets each client with one line, then takes its lines; stamps each line's arrival and
// echoes it while echo is on. One client at a time.
class EchoHost {
 public:
  EchoHost() : listener_(bench::listenLoopback(0, 64)) {
    port_ = bench::localPort(listener_.get());
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  uint16_t port() const { return port_; }
  void setEcho(bool on) { echo_.store(on); }
  uint64_t received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Waits until more than `count` lines have arrived; returns the arrival time of the last.
  int64_t waitBeyond(uint64_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return received_ > count; });
    return lastArrival_;
  }

 private:
  void run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd pfd{listener_.get(), POLLIN, 0};
      if (poll(&pfd, 1, 100) <= 0) continue;
      bench::Fd client = bench::acceptFrom(listener_.get());
      if (!client.ok()) continue;
      bench::sendAll(client.get(),
                     {reinterpret_cast<const uint8_t*>(kGreeting.data()), kGreeting.size()});
      serve(client.get(), stop);
    }
  }

  void serve(int fd, std::stop_token& stop) {
    std::array<uint8_t, 4096> buffer;
    std::vector<uint8_t> line;
    while (!stop.stop_requested()) {
      pollfd pfd{fd, POLLIN, 0};
      if (poll(&pfd, 1, 100) == 0) continue;
      const long got = bench::receiveSome(fd, buffer);
      if (got <= 0) return;
      for (long i = 0; i < got; ++i) {
        line.push_back(buffer[i]);
        if (buffer[i] != '\n') continue;
        const int64_t now = bench::monotonicNs();
        if (echo_.load()) bench::sendAll(fd, line);
        line.clear();
        std::lock_guard lock(mutex_);
        lastArrival_ = now;
        ++received_;
        arrived_.notify_all();
      }
    }
  }

  bench::Fd listener_;
  uint16_t port_ = 0;
  std::atomic<bool> echo_ = false;
  std::mutex mutex_;
  std::condition_variable arrived_;
  uint64_t received_ = 0;    // guarded by mutex_
  int64_t lastArrival_ = 0;  // guarded by mutex_
  std::jthread thread_;
};

struct Figures {
  double median;
  double p90;
};

Figures summarise(std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) return {0, 0};
  return {micros[micros.size() / 2], micros[micros.size() * 9 / 10]};
}

double since(int64_t start) {
  return (bench::monotonicNs() - start) / 1e3;
}

// The next line that is not a quiet marker; false when the session ended.
bool nextLine(HZEL session, char (&line)[258]) {
  for (;;) {
    const int32_t length = zelgets(session, line, sizeof line);
    if (length <= 0) return false;
    if (!(length == 1 && line[0] == 0x04)) return true;
  }
}

bool plainLine(int fd) {
  char byte = 0;
  while (byte != '\n') {
    if (bench::receiveSome(fd, {reinterpret_cast<uint8_t*>(&byte), 1}) != 1) return false;
  }
  return true;
}

void print(const char* name, const std::vector<double>& zel, const std::vector<double>& plain) {
  const Figures z = summarise(zel);
  const Figures p = summarise(plain);
  std::printf("%s zel_us=%.1f plain_us=%.1f zel_p90_us=%.1f plain_p90_us=%.1f\n", name, z.median,
              p.median, z.p90, p.p90);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  EchoHost host;
  const int32_t port = host.port();
  char line[258];
  const auto ping = reinterpret_cast<const uint8_t*>("ping\r\n");

  std::vector<double> zel, plain;
  for (int i = 0; i < rounds; ++i) {
    int64_t start = bench::monotonicNs();
    const HZEL session = zelopen("127.0.0.1", port);
    if (session == 0 || !nextLine(session, line)) return 1;
    zel.push_back(since(start));
    zelclose(session);

    start = bench::monotonicNs();
    bench::Fd fd = bench::connectLoopback(static_cast<uint16_t>(port));
    if (!fd.ok() || !plainLine(fd.get())) return 1;
    plain.push_back(since(start));
  }
  print("open", zel, plain);

  zel.clear();
  plain.clear();
  {
    const HZEL session = zelopen("127.0.0.1", port);
    if (session == 0 || !nextLine(session, line)) return 1;
    for (int i = 0; i < rounds; ++i) {
      const uint64_t before = host.received();
      const int64_t start = bench::monotonicNs();
      zelputs(session, kPing.data(), static_cast<int32_t>(kPing.size()));
      zel.push_back((host.waitBeyond(before) - start) / 1e3);
    }
    zelclose(session);
    bench::Fd fd = bench::connectLoopback(static_cast<uint16_t>(port));
    if (!fd.ok() || !plainLine(fd.get())) return 1;
    for (int i = 0; i < rounds; ++i) {
      const uint64_t before = host.received();
      const int64_t start = bench::monotonicNs();
      bench::sendAll(fd.get(), {ping, kPing.size() + 2});
      plain.push_back((host.waitBeyond(before) - start) / 1e3);
    }
  }
  print("puts", zel, plain);

  zel.clear();
  plain.clear();
  host.setEcho(true);
  {
    const HZEL session = zelopen("127.0.0.1", port);
    if (session == 0 || !nextLine(session, line)) return 1;
    for (int i = 0; i < rounds; ++i) {
      const int64_t start = bench::monotonicNs();
      zelputs(session, kPing.data(), static_cast<int32_t>(kPing.size()));
      if (!nextLine(session, line)) return 1;
      zel.push_back(since(start));
    }
    zelclose(session);
    bench::Fd fd = bench::connectLoopback(static_cast<uint16_t>(port));
    if (!fd.ok() || !plainLine(fd.get())) return 1;
    for (int i = 0; i < rounds; ++i) {
      const int64_t start = bench::monotonicNs();
      bench::sendAll(fd.get(), {ping, kPing.size() + 2});
      if (!plainLine(fd.get())) return 1;
      plain.push_back(since(start));
    }
  }
  print("echo", zel, plain);
  return 0;
}
