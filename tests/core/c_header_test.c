/* Compiled as C: the public header must stay C, and its functions must be callable from C. */
#include <stdio.h>
#include <string.h>

#include "zel.h"

int main(void) {
  char buffer[8] = "x";
  ZELQUERY query;
  memset(&query, 0, sizeof query);
  if (zelopen("127.0.0.1", -5) != 0) return 1;
  if (zel3270("127.0.0.1", 23, 9) != 66) return 2;
  if (zelgets(12345, buffer, (int32_t)sizeof buffer) != 0) return 3;
  if (zelpeek(12345, 0) != 0 || zelputs(12345, "a", 1) != 0) return 4;
  if (zelanswer(12345, buffer, (int32_t)sizeof buffer, 0) != 0) return 7;
  if (zelcommand(12345, "ayt") != 0 || zelquery(12345, &query) != 0) return 5;
  if (zelclose(12345) != 0) return 6;
  puts("C callers see the interface");
  return 0;
}
