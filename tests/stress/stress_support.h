// What the stress tests share: how far their counts are scaled down under a sanitizer, the
// process figures they compare (descriptors, threads, heap, resident memory), the one line of
// figures each test prints and records, and a read with a hang guard.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "zel.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_STRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEL_STRESS_SANITIZED 1
#endif
#endif

#ifdef ZEL_STRESS_SANITIZED
// Every allocation of a sanitized program goes through the sanitizer's allocator, which counts
// what is in use; glibc's own counters then see nothing.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zel::stress {

// Sanitized builds (Debug, every access checked) run the library some ten times slower, and the
// suite runs them beside the release tests; their long loops run a tenth of the count, which
// still drives each path thousands of times. Every test runs in every build.
#ifdef ZEL_STRESS_SANITIZED
inline constexpr int kScale = 10;
inline constexpr bool kSanitized = true;
#else
inline constexpr int kScale = 1;
inline constexpr bool kSanitized = false;
#endif

using Clock = std::chrono::steady_clock;

inline int64_t microsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// Entries of a folder under /proc, without "." and "..".
inline int countEntries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// What the process holds at one moment.
struct ProcessFigures {
  int descriptors = 0;  // open file descriptors (the listing's own one included, every time)
  int threads = 0;
  int64_t heapBytes = 0;      // allocated and not freed
  int64_t residentBytes = 0;  // RSS

  static ProcessFigures now() {
    ProcessFigures f;
    f.descriptors = countEntries("/proc/self/fd");
    f.threads = countEntries("/proc/self/task");
#ifdef ZEL_STRESS_SANITIZED
    f.heapBytes = static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const auto info = mallinfo2();
    f.heapBytes = static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    f.residentBytes = resident * sysconf(_SC_PAGESIZE);
    return f;
  }
};

// The figures a test measured: each becomes a property of the test in the XML report, and all
// of them one line of output, printed when the test ends (also when it fails), so that they show
// in ctest -V and --output-on-failure.
class Figures {
 public:
  Figures() = default;
  Figures(const Figures&) = delete;
  Figures& operator=(const Figures&) = delete;
  ~Figures() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::printf("[ figures  ] %s.%s%s%s\n", test->test_suite_name(), test->name(),
                line_.str().c_str(), kSanitized ? " (sanitized build)" : "");
    std::fflush(stdout);
  }

  template <typename T>
  void add(const std::string& key, const T& value) {
    ::testing::Test::RecordProperty(key, value);
    line_ << ' ' << key << '=' << value;
  }

 private:
  std::ostringstream line_;
};

// One read from a session with a hang guard: a line, the end of the session (zelgets gave 0),
// or nothing within `timeoutMs` (the test then fails instead of hanging).
struct Read {
  enum Kind { Line, Ended, TimedOut } kind;
  std::string text;
};

inline Read readLine(HZEL hzel, int timeoutMs = 10000) {
  const auto start = Clock::now();
  // zelpeek gives 0 at once when the session has ended, and only after the whole wait when
  // nothing came: a line is queued or the session has ended, or the wait ran out.
  if (zelpeek(hzel, timeoutMs) == 0 &&
      Clock::now() - start >= std::chrono::milliseconds(timeoutMs)) {
    return {Read::TimedOut, {}};
  }
  std::string buffer(1024, '\0');
  const int32_t n = zelgets(hzel, buffer.data(), static_cast<int32_t>(buffer.size()));
  if (n == 0) return {Read::Ended, {}};
  if (n < 0) return {Read::Line, "<too long: " + std::to_string(-n) + ">"};
  buffer.resize(static_cast<size_t>(n));
  return {Read::Line, std::move(buffer)};
}

// How a read shows in a failure message.
inline std::string describe(const Read& got) {
  switch (got.kind) {
    case Read::Line:
      return "'" + got.text + "'";
    case Read::Ended:
      return "the end";
    case Read::TimedOut:
      break;
  }
  return "nothing for 10 s";
}

// The event line of a session ended by a reset: 0x05, "E" and ECONNRESET.
inline std::string resetEvent() {
  return std::string(1, '\x05') + "E" + std::to_string(ECONNRESET);
}

// Raises the soft limit of open descriptors to the hard limit; returns the limit now in force.
inline rlim_t raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

}  // namespace zel::stress
