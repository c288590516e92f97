// Runs a client and reports its CPU time and peak RSS, which a Python parent cannot measure:
// a child's peak RSS includes the pages its parent had before the exec, and this launcher
// has far fewer than any client.
//
//   bench_launch USAGE_FILE COMMAND [ARG...]
//
// Writes "CPU_SECONDS PEAK_RSS_KIB" to USAGE_FILE and exits with the client's status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_launch USAGE_FILE COMMAND [ARG...]\n");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) return 127;
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
  }
  if (std::FILE* out = std::fopen(argv[1], "w")) {
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::fprintf(out, "%.6f %ld\n", cpu, usage.ru_maxrss);
    std::fclose(out);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
