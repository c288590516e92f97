// A small client of the C interface for the tests against the x3270 test target: opens a 3270
// session, and after the host's first screen and after each line given (sent with zelputs) waits
// for the quiet marker and prints what zelget, zelcursor and zelscreen report, in a form the
// test compares with s3270's:
//   lu: NAME / tn3270e: on|off / size: ROWS COLUMNS / data: ROW (one per screen row) / --
//
//   target_client HOST PORT MODEL [LINE...]
// Exit status 0, or 3 when the open failed (the reason, zelquery(0), printed as "open: N"), 4
// when the host was silent for longer than kPatienceMs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zel.h"

namespace {
constexpr int kPatienceMs = 20000;

bool awaitQuiet(HZEL h) {
  char line[512];
  for (;;) {
    if (zelpeek(h, kPatienceMs) == 0) return false;
    const int n = zelgets(h, line, sizeof line);
    if (n == 1 && line[0] == '\x04') return true;
    if (n == 0) return true;  // the session ended
  }
}

void report(HZEL h) {
  char value[64];
  zelget(h, "lu", value, sizeof value);
  std::printf("lu: %s\n", value);
  zelget(h, "tn3270e", value, sizeof value);
  std::printf("tn3270e: %s\n", value);
  ZELCURSOR cursor{};
  zelcursor(h, &cursor);
  std::printf("size: %d %d\n", cursor.rows, cursor.columns);
  static char screen[16384];
  if (zelscreen(h, screen, sizeof screen) > 0) {
    for (char* row = screen; *row != '\0';) {
      char* end = std::strchr(row, '\n');
      if (end == nullptr) break;
      *end = '\0';
      std::printf("data: %s\n", row);
      row = end + 1;
    }
  }
  std::printf("--\n");
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: target_client HOST PORT MODEL [LINE...]\n");
    return 2;
  }
  const HZEL h = zel3270(argv[1], std::atoi(argv[2]), std::atoi(argv[3]));
  if (h == 0) {
    std::printf("open: %d\n", zelquery(0, nullptr));
    return 3;
  }
  int status = 0;
  if (!awaitQuiet(h)) status = 4;
  report(h);
  for (int i = 4; i < argc && status == 0; ++i) {
    if (zelputs(h, argv[i], static_cast<int32_t>(std::strlen(argv[i]))) <= 0) {
      std::printf("zelputs failed\n");
      status = 5;
      break;
    }
    if (!awaitQuiet(h)) status = 4;
    report(h);
  }
  zelclose(h);
  return status;
}
