/* hello HOST PORT TEXT: a line-mode host's greeting, TEXT sent, the host's answer. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zel.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  HZEL h = zelopen(argv[1], atoi(argv[2])); /* 0 when the open failed: zelgets then gives 0 */
  char line[300];                           /* 256 bytes of text and an echo mark at most */
  int32_t n = 1;
  for (int turn = 0; turn < 2 && n > 0; turn++) { /* each ends at the quiet marker 0x04 */
    if (turn == 1) zelputs(h, argv[3], (int32_t)strlen(argv[3]));
    while ((n = zelgets(h, line, (int32_t)sizeof line)) > 0 && line[n - 1] != 0x04) {
      const char* text = line[0] == 0x06 ? line + 1 : line; /* the echo mark */
      if (text[0] != 0x05) puts(text);                      /* telnet commands left out */
    }
  }
  zelclose(h);
  return n > 0 ? 0 : 1; /* 1: the session ended before the answer's quiet marker */
}
