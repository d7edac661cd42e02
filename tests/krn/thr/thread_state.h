// Whether a thread of this process sleeps, read from
// /proc/self/task/<tid>/stat: a test waits until a thread blocks in a wait
// before it acts on it, instead of giving the thread a fixed time to get
// there. A thread run through user-mode emulation blocks in the host's call
// alike, so this holds for the i386 programs under an emulator too.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace veldra_test {

// The id of the calling thread, as /proc names it.
inline pid_t callingThreadId() { return pid_t(::syscall(SYS_gettid)); }

// The state letter of thread tid of this process: 'S' while it sleeps in a
// call, 'R' while it runs or waits for a processor, '?' once it has ended.
inline char threadState(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", long(tid));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return '?';
  char buf[512];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char* close = std::strrchr(buf, ')');  // the name may hold ')'
  return close != nullptr && close[1] == ' ' ? close[2] : '?';
}

// Waits until thread tid sleeps in three looks in a row a millisecond apart,
// so that a thread passing through a contended lock is not taken for one
// that waits; true once it does. False as soon as done() tells that it will
// not (it has given up or ended), or after `seconds`, a limit that only
// tells a hang.
template <typename Done> bool waitUntilAsleep(pid_t tid, Done done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (int asleep = 0;;) {
    asleep = threadState(tid) == 'S' ? asleep + 1 : 0;
    if (asleep == 3) return true;
    if (done() || std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

inline bool waitUntilAsleep(pid_t tid) {
  return waitUntilAsleep(tid, [] { return false; });
}

}  // namespace veldra_test
