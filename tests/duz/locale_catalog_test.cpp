// The catalogue of category handles across a fork.
#include "duz/base/impl/locale/locale_catalog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "duz/base/impl/locale/spin_lock_scope.h"
#include "duz/locale"
#include "support/forked_child.h"
#include "support/signal_fork.h"

#if defined(__SANITIZE_THREAD__)
// The child of a fork made while another thread runs lists that thread as
// leaked when it ends; the fork test here makes such children on purpose.
extern "C" __attribute__((weak)) const char* __tsan_default_options() { return "report_thread_leaks=0"; }
#endif

namespace {

namespace di = duz::impl;

// A fork while another thread holds a category's word exclusively waits
// until it lets go, and the child makes a named locale through the
// catalogue and reads the category's entry. The holder keeps the word long
// enough for the fork to begin meanwhile; the outcome does not depend on it.
TEST(LocaleCatalog, ForkWhileAnotherThreadHoldsAWordTHREADS) {
  const char* const name = "C.UTF-8";  // built into the C library
  for (int category = di::catalog_ctype; category <= di::catalog_codecvt; ++category) {
    SCOPED_TRACE(category);
    std::atomic<bool> held{false};
    veldra_test::expectFinished(veldra_test::forkWhileAnotherThreadHolds(
        [category, &held] {
          di::SpinLockScope::Exclusive hold(di::catalogWord(category));
          held = true;
          usleep(200 * 1000);
        },
        [&held] { return held.load(); },
        [category, name] {
          duz::locale named(name);
          di::catalogUsers(category, name);  // a shared hold of the word
          return 0;
        },
        [&held] { held = false; }));
  }
}

// A signal handler forks while its thread holds a category's lock, shared
// or exclusively: the fork returns, and in both processes the section ends
// and the catalogue works on.
TEST(LocaleCatalog, ForkByTheHolderOfAWordReturns) {
  const char* const name = "C.UTF-8";
  for (int category = di::catalog_ctype; category <= di::catalog_codecvt; ++category) {
    for (bool exclusive : {false, true}) {
      SCOPED_TRACE(std::to_string(category) + (exclusive ? " exclusive" : " shared"));
      veldra_test::expectFinished(veldra_test::runWithDeadline([category, exclusive, name] {
        veldra_test::SignalFork fork;
        forkhold::SharedLock* word = di::catalogWord(category);
        exclusive ? word->lock() : word->lockShared();
        fork.raiseHere();
        exclusive ? word->unlock() : word->unlockShared();
        const auto useIt = [category, name] {
          duz::locale named(name);
          di::catalogUsers(category, name);  // a shared hold of the word
          return di::catalogWord(category) != nullptr;
        };
        if (fork.inChild()) fork.endChild(useIt() ? 0 : 1);
        return useIt() && fork.childStatus() == 0 ? 0 : 1;
      }));
    }
  }
}

// A fork that waits for a category's lock holds back new readers: two
// threads that hand a shared hold from one to the other, each taking it
// before the other lets go, would otherwise never leave the lock free. A
// reader waits at most 2 s for the other to take it (so long that a fork
// that does not hold readers back never finds the lock free, even on a
// busy machine); the readers stop on their own after 30 s, which only such
// a fork sees.
TEST(LocaleCatalog, AWaitingForkHoldsBackNewReadersTHREADS) {
  forkhold::SharedLock* word = di::catalogWord(di::catalog_ctype);
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::seconds(30);
  std::atomic<bool> stop{false}, expired{false};
  std::atomic<int> turn{0}, takes{0};
  const auto reader = [&](int me) {
    for (;;) {
      while (turn.load() != me && !stop.load()) std::this_thread::yield();
      if (stop.load()) return;
      if (Clock::now() > end) {
        expired = true;
        stop = true;
        return;
      }
      word->lockShared();
      const int mine = ++takes;
      turn = 1 - me;
      const auto giveUp = Clock::now() + std::chrono::seconds(2);
      while (takes.load() == mine && !stop.load() && Clock::now() < giveUp) std::this_thread::yield();
      word->unlockShared();
    }
  };
  std::thread first(reader, 0), second(reader, 1);
  while (takes.load() < 10 && !stop.load()) std::this_thread::yield();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) veldra_test::endChild(0);
  const bool readersRan = !expired.load();
  stop = true;
  first.join();
  second.join();
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(readersRan) << "the fork waited until the readers stopped";
}

}  // namespace
