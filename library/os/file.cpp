// Files for records a process appends to (the wire trace), and the environment they are named in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "os.h"

namespace zel::os {

const char* environmentPath(const char* name) {
  // secure_getenv gives nothing in a set-user-ID or set-group-ID program, so whoever starts such
  // a program cannot make it write a file of the caller's choosing with its privileges.
  const char* value = secure_getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

namespace {
// The rule for a file someone else may have made: a regular file of this process's user that
// nobody else may read or write.
bool privateFileOfOurs(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
         (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A descriptor kept only while a function runs.
struct Descriptor {
  int fd;
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int release() { return std::exchange(fd, -1); }
};
}  // namespace

int openAppendFile(const char* path) {
  constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  // A new file: created here, so it is this user's and has no permission bits for others.
  // O_NOFOLLOW with O_EXCL refuses a symbolic link in the last component, dangling or not.
  Descriptor created(::open(path, kAppend | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR));
  if (created.fd >= 0) {
    struct stat status {};
    return fstat(created.fd, &status) == 0 && privateFileOfOurs(status) ? created.release() : -1;
  }
  if (errno != EEXIST) return -1;

  // An existing name. O_PATH opens no device, FIFO or socket (no driver runs, nothing blocks);
  // the checks read the inode it names, and the file is then opened for writing through this
  // very descriptor (/proc/self/fd), so no rename in between can put another file in its place.
  Descriptor named(::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (named.fd < 0) return -1;
  struct stat checked {};
  if (fstat(named.fd, &checked) != 0 || !privateFileOfOurs(checked)) return -1;
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", named.fd);
  Descriptor opened(::open(self, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY));
  if (opened.fd < 0) return -1;
  struct stat status {};
  if (fstat(opened.fd, &status) != 0 || !sameFile(status, checked) || !privateFileOfOurs(status)) {
    return -1;
  }
  return opened.release();
}

void appendWhole(int fd, std::span<const char> record) {
  for (;;) {
    const ssize_t written = ::write(fd, record.data(), record.size());
    if (written >= 0 || errno != EINTR) return;
  }
}

}  // namespace zel::os
