/* A preloaded library that only changes timing: the first __cxa_atexit
 * (atexit) made once the test has set veldra_atexit_pause_ms waits that long
 * before it registers, counted in veldra_atexit_inside and, once it has
 * registered, in veldra_atexit_done. A fork made meanwhile shows whether it
 * waited for the registration. Built without sanitizers. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

int veldra_atexit_pause_ms;
int veldra_atexit_inside;
int veldra_atexit_done;

typedef int (*Register)(void (*)(void*), void*, void*);

int __cxa_atexit(void (*function)(void*), void* argument, void* dso) {
  static Register next;
  if (next == NULL) next = (Register)dlsym(RTLD_NEXT, "__cxa_atexit");
  const int pause = __atomic_exchange_n(&veldra_atexit_pause_ms, 0, __ATOMIC_ACQ_REL);
  if (pause > 0) {
    __atomic_add_fetch(&veldra_atexit_inside, 1, __ATOMIC_ACQ_REL);
    struct timespec wait = {pause / 1000, (pause % 1000) * 1000000L};
#if defined(__x86_64__)
    syscall(SYS_nanosleep, &wait, NULL); /* past a sanitizer's interceptor */
#else
    nanosleep(&wait, NULL);
#endif
  }
  const int rc = next(function, argument, dso);
  if (pause > 0) __atomic_add_fetch(&veldra_atexit_done, 1, __ATOMIC_ACQ_REL);
  return rc;
}
