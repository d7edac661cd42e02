// Locks held across a fork by their own handlers (flat/forkhold.h): a fork
// by a thread that holds one itself, and a fork while another thread does.
#include "flat/forkhold.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include "support/forked_child.h"
#include "support/signal_fork.h"

#if defined(__SANITIZE_THREAD__)
// The child of a fork made while another thread runs lists that thread as
// leaked when it ends; the tests here make such children on purpose.
extern "C" __attribute__((weak)) const char* __tsan_default_options() { return "report_thread_leaks=0"; }
#endif

namespace {

forkhold::Mutex g_mutex;
forkhold::SharedLock g_shared;
pthread_mutex_t g_posix = PTHREAD_MUTEX_INITIALIZER;
forkhold::PosixMutex g_posixHeld{&g_posix};

__attribute__((constructor)) void holdAcrossForks() { ForkHold<&g_mutex, &g_shared, &g_posixHeld>::registerHandlers(); }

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

// Every lock taken and given back once: none is left held.
bool allFree() {
  for (const Hold& h : kHolds) {
    h.take();
    h.give();
  }
  return true;
}

// A signal handler forks while its thread holds the lock: the fork passes
// the lock over, and in both processes the section goes on and gives it
// back; the child then takes every lock again.
TEST(ForkHold, ForkByTheHolderItselfReturns) {
  for (const Hold& h : kHolds) {
    SCOPED_TRACE(h.name);
    veldra_test::expectFinished(veldra_test::runWithDeadline([&h] {
      veldra_test::SignalFork fork;
      h.take();
      fork.raiseHere();
      h.give();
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
