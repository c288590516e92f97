// Many idle sessions in one process: opens K sessions to the blast host in idle mode, lets the
// quiet second pass, then watches memory, threads and CPU while nothing happens.
//
//   bench_sessions PORT K [MODEL] [--idle SECONDS]
//
// Prints one line of key=value figures: open_s (time to open all), rss_kib (growth of the
// resident set over all sessions), per_session_kib, threads, idle_cpu_s (CPU seconds the
// receiver threads used during the idle watch), idle_s, close_s.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "net.h"
#include "zel.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_sessions PORT K [MODEL] [--idle SECONDS]\n");
    return 2;
  }
  const int32_t port = std::atoi(argv[1]);
  const long count = std::atol(argv[2]);
  int32_t model = 0;
  double idleSeconds = 5;
  for (int i = 3; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--idle" && i + 1 < argc) {
      idleSeconds = std::atof(argv[++i]);
    } else {
      model = std::atoi(argv[i]);
    }
  }
  if (bench::raiseFileLimit(count + 64) < count + 64) {
    std::fprintf(stderr, "cannot raise the descriptor limit to %ld\n", count + 64);
    return 1;
  }
  const long rssBefore = bench::procStatus("VmRSS");
  std::vector<HZEL> sessions;
  sessions.reserve(static_cast<size_t>(count));
  const int64_t openStart = bench::monotonicNs();
  for (long i = 0; i < count; ++i) {
    const HZEL session =
        model != 0 ? zel3270("127.0.0.1", port, model) : zelopen("127.0.0.1", port);
    if (session == 0 || session == 66) {
      std::fprintf(stderr, "open %ld failed\n", i);
      break;
    }
    sessions.push_back(session);
  }
  const double openSeconds = (bench::monotonicNs() - openStart) / 1e9;

  // Past the quiet second every receiver waits without a limit: from then on nothing should run.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const long rssAfter = bench::procStatus("VmRSS");
  const long threads = bench::procStatus("Threads");
  // The receivers' CPU only: this thread's own reading of 5000 threads' figures is no session's.
  const double cpuBefore = bench::otherThreadsCpuSeconds();
  const int64_t idleStart = bench::monotonicNs();
  std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
  const double idleCpu = bench::otherThreadsCpuSeconds() - cpuBefore;
  const double idleElapsed = (bench::monotonicNs() - idleStart) / 1e9;

  const int64_t closeStart = bench::monotonicNs();
  for (HZEL session : sessions) zelclose(session);
  const double closeSeconds = (bench::monotonicNs() - closeStart) / 1e9;

  const long opened = static_cast<long>(sessions.size());
  std::printf(
      "sessions=%ld open_s=%.4f rss_kib=%ld per_session_kib=%.1f threads=%ld idle_cpu_s=%.4f "
      "idle_s=%.3f close_s=%.4f\n",
      opened, openSeconds, rssAfter - rssBefore,
      opened > 0 ? static_cast<double>(rssAfter - rssBefore) / opened : 0.0, threads, idleCpu,
      idleElapsed, closeSeconds);
  return opened == count ? 0 : 1;
}
