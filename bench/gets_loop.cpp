// zel through zelgets: opens one session to the blast host and takes every line until the
// session ends.
//
//   bench_gets PORT          a line-mode session
//   bench_gets PORT MODEL    a 3270 session of that model (0: line mode)
//   bench_gets PORT MODEL HOST   either, to the host text HOST (such as tls:localhost) instead
//                                of 127.0.0.1
//
// Prints "lines=N quiet=Q events=E bytes=B": text lines, quiet markers, event lines, and the
// bytes of all lines.
#include <cstdio>
#include <cstdlib>

#include "zel.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_gets PORT [MODEL [HOST]]\n");
    return 2;
  }
  const int32_t port = std::atoi(argv[1]);
  const int32_t model = argc > 2 ? std::atoi(argv[2]) : 0;
  const char* host = argc > 3 ? argv[3] : "127.0.0.1";
  const HZEL session = model != 0 ? zel3270(host, port, model) : zelopen(host, port);
  if (session == 0 || session == 66) {
    std::fprintf(stderr, "open failed\n");
    return 1;
  }
  // Room for the longest line the library delivers (256 bytes and an echo mark) and the zero.
  char line[258];
  unsigned long long lines = 0, quiet = 0, events = 0, bytes = 0;
  for (;;) {
    const int32_t length = zelgets(session, line, sizeof line);
    if (length == 0) break;
    if (length < 0) {
      std::fprintf(stderr, "line of %d bytes too long\n", -length);
      break;
    }
    bytes += static_cast<unsigned long long>(length);
    if (length == 1 && line[0] == 0x04) {
      ++quiet;
    } else if (line[0] == 0x05) {
      ++events;
    } else {
      ++lines;
    }
  }
  zelclose(session);
  std::printf("lines=%llu quiet=%llu events=%llu bytes=%llu\n", lines, quiet, events, bytes);
  return 0;
}
