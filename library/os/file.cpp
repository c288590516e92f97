// Files for records a process appends to (the wire trace), and the environment they are named in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "os.h"

namespace zel::os {

const char* environmentPath(const char* name) {
  // secure_getenv gives nothing in a set-user-ID or set-group-ID program, so whoever starts such
  // a program cannot make it write a file of the caller's choosing with its privileges.
  const char* value = secure_getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

int openAppendFile(const char* path) {
  // O_NOFOLLOW refuses a symbolic link in the last component, so a link planted under the
  // expected name cannot redirect the records; O_NONBLOCK keeps a FIFO without a reader from
  // stopping the open (it fails, or opens and is then refused below).
  const int fd =
      ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
             S_IRUSR | S_IWUSR);
  if (fd < 0) return -1;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  // Writes to a regular file never wait on O_NONBLOCK; clearing it keeps the description plain
  // for a child process that inherits it.
  fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}

void appendWhole(int fd, std::span<const char> record) {
  for (;;) {
    const ssize_t written = ::write(fd, record.data(), record.size());
    if (written >= 0 || errno != EINTR) return;
  }
}

}  // namespace zel::os
