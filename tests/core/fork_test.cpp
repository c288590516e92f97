// Forks of a multithreaded process: while another thread holds one of the library's process-wide
// locks, a fork must not hand the child that lock held (the child has no thread to release it,
// and would wait forever in its first call that takes it). Each case holds a lock on a thread,
// forks, and has the child take the same lock through the library's own path; a child that has
// not ended within a bound has hung.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "handles.h"
#include "os/os.h"
#include "os/tls.h"
#include "trace.h"
#include "zel.h"

// Under ThreadSanitizer a child inherits the parent's record of its threads, and the holder
// thread (which exists only in the parent) would be reported as leaked when the child exits.
extern "C" const char* __tsan_default_options() {
  return "report_thread_leaks=0";
}

namespace zel {
namespace {

using Clock = std::chrono::steady_clock;

// How a child ended: its exit status, or -1 when it was still running after the bound (and was
// then killed).
int waitForChild(pid_t child, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Holds `lock` on a thread of its own for `hold`, forks while it is held, and runs `inChild` in
// the child, whose exit status (0 when the lock's user worked) comes back, or -1 for a hang.
int forkWhileHeld(os::ForkSafeMutex& lock, const std::function<bool()>& inChild) {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  std::thread holder([&] {
    std::lock_guard locked(lock);
    {
      std::lock_guard guard(mutex);
      held = true;
    }
    changed.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  {
    std::unique_lock guard(mutex);
    changed.wait(guard, [&] { return held; });
  }
  const pid_t child = fork();
  if (child == 0) _exit(inChild() ? 0 : 1);
  holder.join();
  if (child < 0) return -2;
  return waitForChild(child, std::chrono::seconds(10));
}

TEST(Fork, ChildUsesTheHandleTableAParentThreadHeld) {
  const int status = forkWhileHeld(handleTableLock(), [] {
    // A handle that names nothing: the table is looked up all the same.
    return zelclose(0x10001) == 0 && findSession(0x10001) == nullptr;
  });
  EXPECT_EQ(status, 0) << (status == -1 ? "the child hung" : "the child failed");
}

TEST(Fork, ChildOpensTheTraceFileAParentThreadHeld) {
  char folder[] = "/tmp/zel-fork-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/trace";
  const int status = forkWhileHeld(trace::fileLock(), [&] {
    setenv(trace::kVariable, path.c_str(), 1);
    const sockaddr_in loopback{AF_INET, htons(23), {htonl(INADDR_LOOPBACK)}, {}};
    const os::Address address(reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback);
    return trace::SessionTrace::begin("child", address, 0) != nullptr;
  });
  EXPECT_EQ(status, 0) << (status == -1 ? "the child hung" : "the child failed");
  EXPECT_EQ(access(path.c_str(), F_OK), 0) << "the child made no trace file";
  unlink(path.c_str());
  rmdir(folder);
}

TEST(Fork, ChildMakesTheTlsSetupAParentThreadHeld) {
  const int status = forkWhileHeld(os::tlsSetupLock(), [] {
    // A peer that is gone at once: the handshake makes the process's setup, then fails.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
    close(pair[1]);
    const bool failed = os::TlsChannel::handshake(pair[0], "localhost", os::TlsOptions{.verify = false}, 1000) == nullptr;
    return failed && os::lastSocketError() == os::kTlsFailed;
  });
  EXPECT_EQ(status, 0) << (status == -1 ? "the child hung" : "the child failed");
}

}  // namespace
}  // namespace zel
