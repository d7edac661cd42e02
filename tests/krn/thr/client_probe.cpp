// Stands for a host program of the client library: links the kernel library
// without glibc's names replaced and prints rand's values after srand(7).
#include <stdio.h>
#include <stdlib.h>

#include "krn/thr/thruxi.h"

int main() {
  ThrTsdRand();  // the per-thread forms are linked in and used
  srand(7);
  for (int i = 0; i < 3; ++i) printf("%d\n", rand());
  return 0;
}
