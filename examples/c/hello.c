/* hello HOST PORT TEXT: a line-mode host's greeting, TEXT sent, the host's answer. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zel.h"

/* Prints the lines until the host waits (the quiet marker 0x04); 0 once the session ended. */
static int answer(HZEL h) {
  char line[300]; /* 256 bytes of text and an echo mark at most */
  int32_t n;
  while ((n = zelgets(h, line, (int32_t)sizeof line)) > 0 && line[0] != 0x04)
    if (line[0] != 0x05) puts(line[0] == 0x06 ? line + 1 : line); /* no events, no echo mark */
  return n > 0;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  HZEL h = zelopen(argv[1], atoi(argv[2])); /* 0 when the open failed: zelgets then gives 0 */
  int ok = answer(h) && zelputs(h, argv[3], (int32_t)strlen(argv[3])) >= 0 && answer(h);
  zelclose(h);
  return ok ? 0 : 1;
}
