/*
 * Exercises the thread layer through its public calls: error texts, stack-size rounding, creating,
 * waiting for, detaching and polling threads, wait-all, per-thread keys, counters, ids, and a fork
 * while a layer lock is held. Each thread body is a plain function taking a void* and returning an
 * unsigned long. The integer cast into that pointer becomes the exit code the tests read back. The
 * global gate holds wait_for_gate threads alive until a test sets it, so a test must reset it to 0
 * before creating such a thread. Tests that touch ThrIWaitAllPauseUs save it first and put it back
 * at the end.
 */
#include "krn/thr/thrxx.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "krn/thr/thr_test_util.h"
#include "krn/thr/thrint.h"
#include "krn/thr/thrcsuxi.h"
#include "flat/forkhold.h"
#include "support/forked_child.h"
#include "support/signal_fork.h"

namespace {

using thr_test::eventually;

class ThrCore : public thr_test::ThreadedLayer {};
class ThrCoreUnthreaded : public thr_test::UnthreadedLayer {};

// 0 keeps wait_for_gate threads looping, and any other value lets them return. It is shared by
// every test, so each user resets it.
std::atomic<int> gate{0};

// The exit code is the argument's integer value, so (void*)42 ends the thread with code 42.
unsigned long return_arg(void* arg) { return reinterpret_cast<uintptr_t>(arg); }

// Polls every millisecond, so the thread stays alive and joinable until the test opens the gate.
unsigned long wait_for_gate(void* arg) {
  while (gate.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return reinterpret_cast<uintptr_t>(arg);
}

// The test below expects code 9 from this body, so the value passed to ThrExit is the one
// reported, not the 0 after it.
unsigned long exit_early(void* arg) {
  ThrExit(reinterpret_cast<uintptr_t>(arg));
  return 0;
}

// Reports the thread's stack size as pthread sees it, or 0 if the attributes cannot be read.
unsigned long stack_size_of_self(void*) {
  pthread_attr_t a;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &a) == 0) {
    pthread_attr_getstacksize(&a, &size);
    pthread_attr_destroy(&a);
  }
  return size;
}

TEST(ThrErrToStr, GivesTheTextOfEveryCode) {
  EXPECT_STREQ(ThrErrToStr(THR_ERR_OK), "Operation completed successfully.");
  EXPECT_STREQ(ThrErrToStr(THR_ERR_EXISTS), "Attempt was made to initialize an item which already exists.");
  EXPECT_STREQ(ThrErrToStr(THR_ERR_NOT_LOCKED),
               "Attempt was made to unlock a critical section which is not currently locked.");
  EXPECT_STREQ(ThrErrToStr(THR_ERR_TIMEOUT), "Operation timed out.");
  // Codes outside 0 to 15 get the fallback text, and each code inside that range has its own.
  for (int code : {16, -1, 1000}) EXPECT_STREQ(ThrErrToStr(code), "Error code not defined by the thread library.");
  for (int code = 0; code <= 15; ++code)
    EXPECT_STRNE(ThrErrToStr(code), "Error code not defined by the thread library.") << code;
}

TEST_F(ThrCoreUnthreaded, ThreadOperationsNeedProcInit) {
  // Starts at 123 so the test can see that a failed create sets it to THR_INVALID_ID.
  THR_ID_TYPE id = 123;
  EXPECT_EQ(ThrCreate(return_arg, nullptr, &id), THR_ERR_NOT_INITED);
  EXPECT_EQ(id, THR_INVALID_ID);
  unsigned long code = 0;
  EXPECT_EQ(ThrWait(pthread_self(), &code), THR_ERR_NOT_INITED);
  EXPECT_EQ(ThrWait(THR_INVALID_ID, &code), THR_ERR_NOT_INITED);
  EXPECT_EQ(ThrExitCode(pthread_self(), &code), THR_ERR_NOT_INITED);
  EXPECT_EQ(ThrKill(pthread_self(), 0), THR_ERR_NOT_INITED);
  EXPECT_EQ(ThrDetach(pthread_self()), THR_ERR_NOT_INITED);
  EXPECT_FALSE(ThrIsThreaded());
  // Counters work without the lock.
  unsigned long v = 5;
  EXPECT_EQ(ThrVarIncrement(&v), 6u);
  EXPECT_EQ(ThrVarDecrement(&v), 5u);
  EXPECT_EQ(ThrVarSet(&v, 40), 40u);
}

TEST(ThrStackSize, RoundsAsSpecified) {
  struct Case {
    size_t requested, system_default, expected;
  } const cases[] = {
      {4096, 8388608, 16384},    {1, 8388608, 16384},       {16384, 8388608, 16384},
      {20000, 8388608, 20000},   {0, 8388608, 8388608},     {0, 524288, 524288},
      {0, 524287, 524288},       {0, 65536, 524288},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ThrIStackSize(c.requested, c.system_default), c.expected) << c.requested << " " << c.system_default;
}

TEST_F(ThrCore, CreatedThreadsGetTheirStackSizes) {
  // A 4096 request, which the rounding above turns into 16384.
  THR_ATTRIB small = {0, 1, 4096};
  THR_ID_TYPE id;
  ASSERT_EQ(ThrCreate2(&small, stack_size_of_self, nullptr, &id), THR_ERR_OK);
  unsigned long size = 0;
  ASSERT_EQ(ThrWait(id, &size), THR_ERR_OK);
  // At least the rounded 16384, and below 65536, so the thread did not get the default size.
  EXPECT_GE(size, 16384u);
#if !defined(__SANITIZE_THREAD__)  // the thread sanitizer enlarges small stacks
  EXPECT_LT(size, 65536u);
#endif
  // A plain create takes the default, which is at least 524288.
  ASSERT_EQ(ThrCreate(stack_size_of_self, nullptr, &id), THR_ERR_OK);
  ASSERT_EQ(ThrWait(id, &size), THR_ERR_OK);
  EXPECT_GE(size, 524288u);
}

TEST_F(ThrCore, WaitGivesTheExitCodeOnceAndRefusesTheCaller) {
  THR_ID_TYPE id;
  ASSERT_EQ(ThrCreate(return_arg, reinterpret_cast<void*>(42), &id), THR_ERR_OK);
  unsigned long code = 0;
  EXPECT_EQ(ThrWait(id, &code), THR_ERR_OK);
  EXPECT_EQ(code, 42u);
  // After the first successful wait the entry is gone, so a second wait finds no such id.
  EXPECT_EQ(ThrWait(id, &code), THR_ERR_INVALID_ID);  // already joined
  EXPECT_EQ(ThrWait(ThrGetCurrentId(), &code), THR_ERR_WOULD_DEADLK);

  ASSERT_EQ(ThrCreate(exit_early, reinterpret_cast<void*>(9), &id), THR_ERR_OK);
  EXPECT_EQ(ThrWait(id, &code), THR_ERR_OK);
  EXPECT_EQ(code, 9u);
}

TEST_F(ThrCore, DetachedThreadCannotBeWaitedFor) {
  // With the gate shut the thread is still running when it is detached.
  gate = 0;
  THR_ID_TYPE id;
  ASSERT_EQ(ThrCreate(wait_for_gate, nullptr, &id), THR_ERR_OK);
  EXPECT_EQ(ThrDetach(id), THR_ERR_OK);
  unsigned long code;
  EXPECT_EQ(ThrWait(id, &code), THR_ERR_INVALID_ID);
  // Detaching removes the table entry, so the id is unknown afterwards.
  EXPECT_EQ(ThrDetach(id), THR_ERR_INVALID_ID);  // its entry is gone
  // Lets the detached thread finish.
  gate = 1;
  // Per the wait result below, these attributes create the thread already detached.
  THR_ATTRIB detached = {0, 2, 0};
  ASSERT_EQ(ThrCreate2(&detached, return_arg, nullptr, &id), THR_ERR_OK);
  EXPECT_EQ(ThrWait(id, &code), THR_ERR_INVALID_ID);
}

TEST_F(ThrCore, ExitCodeDoesNotBlockOnARunningThread) {
  gate = 0;
  THR_ID_TYPE id;
  ASSERT_EQ(ThrCreate(wait_for_gate, reinterpret_cast<void*>(5), &id), THR_ERR_OK);
  unsigned long code = 0;
  // ThrExitCode reports THR_ERR_ALIVE at once rather than waiting, and it does the same for the
  // caller itself.
  EXPECT_EQ(ThrExitCode(id, &code), THR_ERR_ALIVE);
  EXPECT_EQ(ThrExitCode(ThrGetCurrentId(), &code), THR_ERR_ALIVE);
  gate = 1;
  // Polls until the thread has ended. The first successful call fetches the code and removes the
  // entry, so the next call at 480 finds no such id.
  EXPECT_TRUE(eventually([&] { return ThrExitCode(id, &code) != THR_ERR_ALIVE; }));
  EXPECT_EQ(code, 5u);
  EXPECT_EQ(ThrExitCode(id, &code), THR_ERR_INVALID_ID);  // entry removed
}

TEST_F(ThrCore, WaitAllWithOnlyTheCallerWouldDeadlock) {
  THR_ID_TYPE id = 0;
  unsigned long code;
  EXPECT_EQ(ThrWaitAll(&id, &code), THR_ERR_WOULD_DEADLK);
  // On refusal the found id is set to THR_INVALID_ID.
  EXPECT_EQ(id, THR_INVALID_ID);
}

TEST_F(ThrCore, WaitAllReturnsTheThreadThatEnded) {
  const unsigned saved = ThrIWaitAllPauseUs;
  // A shorter pause for this test, put back at the end.
  ThrIWaitAllPauseUs = 1000;
  gate = 0;
  THR_ID_TYPE id;
  ASSERT_EQ(ThrCreate(wait_for_gate, reinterpret_cast<void*>(3), &id), THR_ERR_OK);
  // The gate opens only after ThrIWaitAllRunning reports a wait-all in progress, so the thread
  // ends while the caller is polling rather than before polling starts.
  std::thread opener([] {
    // The thread ends while the wait-all polls.
    EXPECT_TRUE(eventually([] { return ThrIWaitAllRunning() != 0; }));
    gate = 1;
  });
  THR_ID_TYPE found = THR_INVALID_ID;
  unsigned long code = 0;
  EXPECT_EQ(ThrWaitAll(&found, &code), THR_ERR_OK);
  opener.join();
  EXPECT_TRUE(ThrIdEqual(found, id));
  EXPECT_EQ(code, 3u);
  ThrIWaitAllPauseUs = saved;
}

TEST_F(ThrCore, OnlyOneWaitForAllRunsAtATime) {
  const unsigned saved = ThrIWaitAllPauseUs;
  ThrIWaitAllPauseUs = 1000;
  gate = 0;
  THR_ID_TYPE id;
  ASSERT_EQ(ThrCreate(wait_for_gate, nullptr, &id), THR_ERR_OK);
  std::atomic<int> first_rc{-1};
  std::thread waiter([&] {
    THR_ID_TYPE found;
    unsigned long code;
    first_rc = ThrWaitAll(&found, &code);
  });
  // The second wait-all is refused while the first one polls.
  ASSERT_TRUE(eventually([] { return ThrIWaitAllRunning() != 0; }));
  unsigned long code;
  // While one wait-all is running, waiting on THR_INVALID_ID, which waits for every thread, is
  // refused as well.
  EXPECT_EQ(ThrWait(THR_INVALID_ID, &code), THR_ERR_WOULD_DEADLK);
  THR_ID_TYPE found;
  EXPECT_EQ(ThrWaitAll(&found, &code), THR_ERR_WOULD_DEADLK);
  gate = 1;
  waiter.join();
  EXPECT_EQ(first_rc.load(), THR_ERR_OK);
  ThrIWaitAllPauseUs = saved;
}

TEST_F(ThrCore, WaitForEveryThreadReportsTheLastNonZeroCode) {
  THR_ID_TYPE ids[3];
  // With codes 0, 7 and 0 the reported code is 7, the last non-zero one.
  const uintptr_t codes[3] = {0, 7, 0};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(ThrCreate(return_arg, reinterpret_cast<void*>(codes[i]), &ids[i]), THR_ERR_OK);
  unsigned long code = 99;
  EXPECT_EQ(ThrWait(THR_INVALID_ID, &code), THR_ERR_OK);
  EXPECT_EQ(code, 7u);
  THR_ID_TYPE found;
  // Every created thread has been waited for, so only the caller is left.
  EXPECT_EQ(ThrWaitAll(&found, &code), THR_ERR_WOULD_DEADLK);  // only the caller is left
}

TEST_F(ThrCore, KeysAreCreatedOnceAndRecreatedAfterDeletion) {
  THR_KEY_TYPE key = THR_INVALID_KEY;
  ASSERT_EQ(ThrKeyGet(&key, nullptr), THR_ERR_OK);
  const THR_KEY_TYPE first = key;
  // Getting a key that is already set returns THR_ERR_EXISTS and leaves the key unchanged.
  EXPECT_EQ(ThrKeyGet(&key, nullptr), THR_ERR_EXISTS);
  EXPECT_EQ(key, first);
  EXPECT_EQ(ThrKeyDel(&key), THR_ERR_OK);
  EXPECT_EQ(key, THR_INVALID_KEY);
  // The key was reset to THR_INVALID_KEY by the delete, so a second delete is refused.
  EXPECT_EQ(ThrKeyDel(&key), THR_ERR_BAD_PARM);
  ASSERT_EQ(ThrKeyGet(&key, nullptr), THR_ERR_OK);
  EXPECT_NE(key, THR_INVALID_KEY);
  EXPECT_EQ(ThrKeyDel(&key), THR_ERR_OK);
}

std::atomic<uintptr_t> destroyed{0};
// The key's destructor records the value it was given, so the test can see it ran.
void record_destroyed(void* value) { destroyed = reinterpret_cast<uintptr_t>(value); }
THR_KEY_TYPE dest_key = THR_INVALID_KEY;
// The thread's exit code is ThrKeyVarSet's return value, and the test expects 0 from it.
unsigned long set_key_value(void* arg) { return ThrKeyVarSet(&dest_key, arg); }

TEST_F(ThrCore, KeyValuesArePerThreadAndDestroyedAtThreadEnd) {
  THR_KEY_TYPE lazy = THR_INVALID_KEY;
  // Reading through an unset key creates the key and returns nullptr.
  EXPECT_EQ(ThrKeyVarGet(&lazy), nullptr);  // creates the key
  ASSERT_NE(lazy, THR_INVALID_KEY);
  int here = 0;
  EXPECT_EQ(ThrKeyVarSet(&lazy, &here), THR_ERR_OK);
  EXPECT_EQ(ThrKeyVarGet(&lazy), &here);
  // A new thread sees nullptr, so each value belongs to one thread.
  std::thread([&] { EXPECT_EQ(ThrKeyVarGet(&lazy), nullptr); }).join();
  EXPECT_EQ(ThrKeyDel(&lazy), THR_ERR_OK);

  ASSERT_EQ(ThrKeyGet(&dest_key, record_destroyed), THR_ERR_OK);
  destroyed = 0;
  THR_ID_TYPE id;
  // 0x51 marks the value. After the wait, the destructor has received it as the thread ended.
  ASSERT_EQ(ThrCreate(set_key_value, reinterpret_cast<void*>(0x51), &id), THR_ERR_OK);
  unsigned long code = 1;
  ASSERT_EQ(ThrWait(id, &code), THR_ERR_OK);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(destroyed.load(), 0x51u);
  EXPECT_EQ(ThrKeyDel(&dest_key), THR_ERR_OK);
}

TEST_F(ThrCore, CountersAreExactUnderContention) {
  unsigned long counter = 0;
  std::thread workers[4];
  for (auto& w : workers)
    w = std::thread([&] {
      // Four workers each add 5000, so any lost update leaves the total below 20000.
      for (int i = 0; i < 5000; ++i) ThrVarIncrement(&counter);
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(counter, 20000u);
}

TEST_F(ThrCore, IdsPrintAndCompare) {
  char buf[THR_ID_STR_SIZE];
  char expected[THR_ID_STR_SIZE];
  // An id is printed as pthread_self's value in decimal.
  snprintf(expected, sizeof expected, "%lu", static_cast<unsigned long>(pthread_self()));
  EXPECT_EQ(ThrId2Str(buf, ThrGetCurrentId()), buf);
  EXPECT_STREQ(buf, expected);
  EXPECT_TRUE(ThrIdEqual(ThrGetCurrentId(), pthread_self()));
  // Signal 0 only checks the thread. 100000 is not a signal number and gives THR_ERR_BAD_PARM.
  EXPECT_EQ(ThrKill(ThrGetCurrentId(), 0), THR_ERR_OK);
  EXPECT_EQ(ThrKill(ThrGetCurrentId(), 100000), THR_ERR_BAD_PARM);
}

// A signal handler forks while its thread holds one of the layer's locks
// that a fork holds (flat/forkhold.h): the fork returns, and in both
// processes the section ends and the layer works on (a critical section
// made and deleted, a key, the wait-all flag, the caller's table entry).
TEST_F(ThrCore, ForkByTheHolderOfALockOfTheLayerReturns) {
  // Labels for the trace only. Indices 0 to 3 come from ThrITableLock and index 4 from
  // ThrICSInitLock.
  const char* const names[] = {"init_mutex", "cs_thrlib", "cs_thrtab", "cs_thrinc", "cs_init_mutex"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(names[i]);
    forkhold::Mutex* lock = i < 4 ? ThrITableLock(i) : ThrICSInitLock();
    ASSERT_NE(lock, nullptr);
    // Each lock is tried in its own run with a deadline, and the run must finish.
    veldra_test::expectFinished(veldra_test::runWithDeadline([lock] {
      veldra_test::SignalFork fork;
      // The signal is raised while the lock is held, so its handler forks inside the locked
      // section.
      lock->lock();
      fork.raiseHere();
      // Both processes reach this unlock and must then be able to use the layer again.
      lock->unlock();
      const auto useTheLayer = [] {
        THR_CS_TYPE cs = {};
        THR_KEY_TYPE key = THR_INVALID_KEY;
        // Touches the wait-all flag, one of the uses listed above.
        ThrIWaitAllRunning();
        return ThrCSInit2(&cs, "fork") == THR_ERR_OK && ThrCSDelete(&cs) == THR_ERR_OK &&
               ThrKeyGet(&key, nullptr) == THR_ERR_OK && ThrKeyDel(&key) == THR_ERR_OK &&
               ThrCleanup() == THR_ERR_OK;
      };
      // The child reports its own use as exit status 0 or 1. The parent succeeds only if its own
      // use and the child's status are both good.
      if (fork.inChild()) fork.endChild(useTheLayer() ? 0 : 1);
      return useTheLayer() && fork.childStatus() == 0 ? 0 : 1;
    }));
  }
}

}  // namespace
