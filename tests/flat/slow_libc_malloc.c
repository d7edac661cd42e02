/* A preloaded library that only changes timing: every malloc that the C
 * library itself calls waits VELDRA_SLOW_LIBC_MALLOC_US microseconds first
 * (none without the variable). The name service's first lookup allocates
 * while it holds the C library's module-list and action locks, so a fork
 * made meanwhile finds them held far more often than at full speed. Built
 * without sanitizers; the allocation is the next library's (the sanitizer
 * runtime's, or the C library's). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static void* (*next_malloc)(size_t);
static void (*next_free)(void*);
/* What dlsym allocates while the next malloc is looked up. */
static char boot[8192] __attribute__((aligned(16)));
static size_t boot_used;
static int looking_up;
static long delay_ns; /* read once the C library is set up */

static int from_libc(void* address) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == NULL) return 0;
  const char* name = strrchr(info.dli_fname, '/');
  name = name != NULL ? name + 1 : info.dli_fname;
  return strncmp(name, "libc.so", 7) == 0;
}

/* The dynamic loader allocates before the environment is set up. */
__attribute__((constructor)) static void read_delay(void) {
  const char* us = getenv("VELDRA_SLOW_LIBC_MALLOC_US");
  delay_ns = us != NULL ? atol(us) * 1000 : 0;
}

void* malloc(size_t size) {
  if (next_malloc == NULL) {
    if (looking_up) {
      void* p = boot + boot_used;
      boot_used += (size + 15) & ~(size_t)15;
      return boot_used <= sizeof boot ? p : NULL;
    }
    looking_up = 1;
    next_free = (void (*)(void*))dlsym(RTLD_NEXT, "free");
    next_malloc = (void* (*)(size_t))dlsym(RTLD_NEXT, "malloc");
    looking_up = 0;
  }
  if (delay_ns > 0 && from_libc(__builtin_return_address(0))) {
    struct timespec pause = {delay_ns / 1000000000, delay_ns % 1000000000};
#if defined(__x86_64__)
    syscall(SYS_nanosleep, &pause, NULL); /* past a sanitizer's interceptor */
#else
    nanosleep(&pause, NULL);
#endif
  }
  return next_malloc(size);
}

void free(void* p) {
  if ((char*)p >= boot && (char*)p < boot + sizeof boot) return;
  if (next_free == NULL) next_free = (void (*)(void*))dlsym(RTLD_NEXT, "free");
  next_free(p);
}
