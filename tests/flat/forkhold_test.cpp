// Locks held across a fork by their own handlers (flat/forkhold.h): a fork
// by a thread that holds one itself, and a fork while another thread does.
#include "flat/forkhold.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "flat/clibcall.h"
#include "support/forked_child.h"
#include "support/signal_fork.h"

#if defined(__SANITIZE_THREAD__)
// The child of a fork made while another thread runs lists that thread as
// leaked when it ends; the tests here make such children on purpose.
extern "C" __attribute__((weak)) const char* __tsan_default_options() { return "report_thread_leaks=0"; }
#endif

namespace {

// Where a thread sets it, its next localtime_r first runs it (once).
thread_local void (*t_insideLocaltime)() = nullptr;

}  // namespace

// The C library's localtime_r (the library's code is linked into this
// program), which clib_localtime_r calls under the lock "flat/clib".
extern "C" struct tm* localtime_r(const time_t* t, struct tm* result) noexcept {
  typedef struct tm* (*Next)(const time_t*, struct tm*);
  static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "localtime_r"));
  if (void (*inside)() = t_insideLocaltime) {
    t_insideLocaltime = nullptr;
    inside();
  }
  return next(t, result);
}

namespace {

forkhold::Mutex g_mutex;
forkhold::SharedLock g_shared;
pthread_mutex_t g_posix = PTHREAD_MUTEX_INITIALIZER;
forkhold::PosixMutex g_posixHeld{&g_posix};

__attribute__((constructor(FORKHOLD_RUNTIME))) void holdAcrossForks() { ForkHold<&g_mutex, &g_shared, &g_posixHeld>::registerHandlers(); }

struct Hold {
  const char* name;
  std::function<void()> take;
  std::function<void()> give;
};

const Hold kHolds[] = {
    {"Mutex", [] { g_mutex.lock(); }, [] { g_mutex.unlock(); }},
    {"SharedLock shared", [] { g_shared.lockShared(); }, [] { g_shared.unlockShared(); }},
    {"SharedLock shared twice",
     [] {
       g_shared.lockShared();
       g_shared.lockShared();
     },
     [] {
       g_shared.unlockShared();
       g_shared.unlockShared();
     }},
    {"SharedLock exclusive", [] { g_shared.lock(); }, [] { g_shared.unlock(); }},
    {"PosixMutex", [] { pthread_mutex_lock(&g_posix); }, [] { pthread_mutex_unlock(&g_posix); }},
};

// Every lock taken and given back once, and a time conversion made under
// the lock "flat/clib": none is left held.
bool allFree() {
  for (const Hold& h : kHolds) {
    h.take();
    h.give();
  }
  const time_t t = 0;
  struct tm tm;
  return clib_localtime_r(&t, &tm) != nullptr;
}

// A section that holds a lock and runs inside() while it does.
struct Section {
  std::string name;
  std::function<void(void (*inside)())> run;
};

std::vector<Section> sections() {
  std::vector<Section> all;
  for (const Hold& h : kHolds)
    all.push_back({h.name, [&h](void (*inside)()) {
                     h.take();
                     inside();
                     h.give();
                   }});
  all.push_back({"flat/clib, inside clib_localtime_r", [](void (*inside)()) {
                   t_insideLocaltime = inside;
                   const time_t t = 0;
                   struct tm tm;
                   clib_localtime_r(&t, &tm);
                   t_insideLocaltime = nullptr;
                 }});
  return all;
}

// A signal handler forks while its thread holds the lock: the fork passes
// the lock over, and in both processes the section goes on and gives it
// back; the child then takes every lock again.
TEST(ForkHold, ForkByTheHolderItselfReturns) {
  for (const Section& s : sections()) {
    SCOPED_TRACE(s.name);
    veldra_test::expectFinished(veldra_test::runWithDeadline([&s] {
      veldra_test::SignalFork fork;
      s.run(&veldra_test::SignalFork::raiseHere);
      if (!fork.forked()) return 2;
      if (fork.inChild()) fork.endChild(allFree() ? 0 : 1);
      allFree();
      return fork.childStatus();
    }));
  }
}

// A fork while another thread holds the lock waits until it lets go; the
// child finds every lock free.
TEST(ForkHold, ForkWhileAnotherThreadHoldsWaitsTHREADS) {
  for (const Hold& h : kHolds) {
    SCOPED_TRACE(h.name);
    std::atomic<bool> held{false};
    veldra_test::expectFinished(veldra_test::forkWhileAnotherThreadHolds(
        [&h, &held] {
          h.take();
          held = true;
          usleep(100 * 1000);
          h.give();
        },
        [&held] { return held.load(); }, [] { return allFree() ? 0 : 1; }));
  }
}

}  // namespace
