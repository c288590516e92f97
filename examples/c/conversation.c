/* A line-mode conversation: wait for the host's prompt, send one command, print the answer.
 *
 *   conversation HOST PORT COMMAND
 *
 * The host's lines are printed as they come; the quiet marker (the host has been silent for a
 * second, so it is waiting for us) is what tells the program when to speak and when to stop. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zel.h"

#define QUIET 0x04
#define EVENT 0x05
#define ECHO_MARK 0x06

/* Prints the host's lines until it falls silent; returns 0 when the session ended instead. */
static int read_until_quiet(HZEL hzel) {
  char line[300]; /* the longest line is 257 bytes: 256 of text and an echo mark */
  int32_t n;
  while ((n = zelgets(hzel, line, (int32_t)sizeof line)) > 0) {
    /* While the host echoes, the mark goes on whichever line comes next: usually the echo of
       what we sent, but it can be the quiet marker or a telnet command too. */
    int marked = line[0] == ECHO_MARK;
    const char* text = line + marked;
    if (n - marked == 1 && text[0] == QUIET) return 1;
    if (text[0] == EVENT) {
      printf("[telnet %s]\n", text + 1);
    } else if (marked) {
      printf("[echo] %s\n", text);
    } else {
      printf("%s\n", text);
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s HOST PORT COMMAND\n", argv[0]);
    return 2;
  }
  HZEL hzel = zelopen(argv[1], atoi(argv[2]));
  if (hzel == 0) {
    fprintf(stderr, "cannot open a session to %s port %s\n", argv[1], argv[2]);
    return 1;
  }
  ZELQUERY query;
  zelquery(hzel, &query);
  printf("[connected to %u.%u.%u.%u port %u]\n", query.address >> 24, (query.address >> 16) & 255,
         (query.address >> 8) & 255, query.address & 255, query.port);

  int open = read_until_quiet(hzel);
  if (open) {
    int32_t length = (int32_t)strlen(argv[3]);
    if (zelputs(hzel, argv[3], length) != length) fprintf(stderr, "send failed\n");
    open = read_until_quiet(hzel);
  }
  zelclose(hzel);
  return open ? 0 : 1;
}
