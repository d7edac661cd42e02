#include "krn/thr/thrcsuxi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "krn/thr/thr_test_util.h"
#include "krn/thr/thread_state.h"
#include "krn/thr/thrint.h"
#include "support/emulation.h"
#include "support/forked_child.h"

namespace {

using Clock = std::chrono::steady_clock;
using thr_test::eventually;
using thr_test::kHangLimit;
using veldra_test::callingThreadId;
using veldra_test::waitUntilAsleep;

// The first timeout of a scenario that needs this thread to act before
// another thread's timed wait expires; a round that a slow machine lost
// (the other thread gave up first, which the test sees) is run again with
// the timeout doubled, up to kLastTimeoutMs.
constexpr int kFirstTimeoutMs = 30;
constexpr int kLastTimeoutMs = kFirstTimeoutMs << 10;  // about half a minute

class ThrSync : public thr_test::ThreadedLayer {};
class ThrSyncUnthreaded : public thr_test::UnthreadedLayer {};
using ThrSyncDeathTest = ThrSync;

bool held_elsewhere(pthread_mutex_t* m) {
  bool busy = false;
  std::thread([&] {
    int rc = pthread_mutex_trylock(m);
    busy = rc == EBUSY;
    if (rc == 0) pthread_mutex_unlock(m);
  }).join();
  return busy;
}

template <typename T> T zeroed() {
  T t;
  memset(&t, 0, sizeof t);
  return t;
}

TEST_F(ThrSync, CriticalSectionInitialisesOnFirstLockAndNests) {
  THR_CS_TYPE cs = zeroed<THR_CS_TYPE>();
  ASSERT_EQ(ThrCSLock(&cs), THR_ERR_OK);
  EXPECT_EQ(cs.cs_init_done, THR_CS_INIT_DONE);
  EXPECT_EQ(cs.depth, 1);
  EXPECT_EQ(cs.userid, nullptr);
  ASSERT_EQ(ThrCSLock(&cs), THR_ERR_OK);
  EXPECT_EQ(cs.depth, 2);
  EXPECT_TRUE(held_elsewhere(&cs.thr_cs));
  EXPECT_EQ(ThrCSUnlock(&cs), THR_ERR_OK);
  EXPECT_EQ(ThrCSUnlock(&cs), THR_ERR_OK);
  EXPECT_FALSE(held_elsewhere(&cs.thr_cs));
  EXPECT_EQ(ThrCSDelete(&cs), THR_ERR_OK);
  EXPECT_EQ(ThrCSDelete(&cs), THR_ERR_NOT_INITED);
  EXPECT_EQ(ThrCSUnlock(&cs), THR_ERR_NOT_INITED);
}

TEST_F(ThrSync, CriticalSectionInitialisedTwiceKeepsItsTag) {
  THR_CS_TYPE cs = zeroed<THR_CS_TYPE>();
  ASSERT_EQ(ThrCSInit2(&cs, "first"), THR_ERR_OK);
  EXPECT_EQ(ThrCSInit2(&cs, "second"), THR_ERR_EXISTS);
  EXPECT_STREQ(cs.userid, "first");
  EXPECT_EQ(cs.owner, THR_INVALID_ID);
  EXPECT_EQ(ThrCSDelete(&cs), THR_ERR_OK);
  EXPECT_EQ(cs.userid, nullptr);
}

TEST_F(ThrSync, UnlockByAnotherThreadIsRefused) {
  THR_RECMTX_TYPE m;
  ASSERT_EQ(ThrRecMtxInit(&m, "t"), THR_ERR_OK);
  ASSERT_EQ(ThrRecMtxLock(&m), THR_ERR_OK);
  std::thread([&] { EXPECT_EQ(ThrRecMtxUnlock(&m), THR_ERR_BAD_PARM); }).join();
  EXPECT_EQ(m.depth, 1);
  EXPECT_EQ(ThrRecMtxUnlock(&m), THR_ERR_OK);
  EXPECT_EQ(ThrRecMtxDelete(&m), THR_ERR_OK);
}

// A fork made while the forking thread holds a recursive mutex twice, and
// once more as a prepare handler takes it: the child's thread holds it
// twice, gives it back as often, and then another thread can take it.
TEST_F(ThrSync, ForkChildHoldsARecursiveMutexAsOftenAsTheForkingThread) {
  THR_RECMTX_TYPE m;
  ASSERT_EQ(ThrRecMtxInit(&m, "t"), THR_ERR_OK);
  ASSERT_EQ(ThrRecMtxLock(&m), THR_ERR_OK);
  ASSERT_EQ(ThrRecMtxLock(&m), THR_ERR_OK);
  pthread_mutex_lock(&m.mutex);
  const veldra_test::ForkedChild child = veldra_test::runWithDeadline([&m] {
    if (ThrRecMtxForkChild(&m) != THR_ERR_OK) return 1;
    const bool twice = ThrRecMtxUnlock(&m) == THR_ERR_OK && ThrRecMtxUnlock(&m) == THR_ERR_OK;
    return twice && !held_elsewhere(&m.mutex) ? 0 : 2;
  });
  pthread_mutex_unlock(&m.mutex);
  EXPECT_EQ(child.describe(), "exit 0") << veldra_test::describeWait(child);
  EXPECT_EQ(ThrRecMtxUnlock(&m), THR_ERR_OK);
  EXPECT_EQ(ThrRecMtxUnlock(&m), THR_ERR_OK);
  EXPECT_EQ(ThrRecMtxDelete(&m), THR_ERR_OK);
}

TEST_F(ThrSyncUnthreaded, CriticalSectionsDoNotLockButRecursiveMutexesDo) {
  THR_CS_TYPE cs = zeroed<THR_CS_TYPE>();
  EXPECT_EQ(ThrCSLock(&cs), THR_ERR_OK);
  EXPECT_NE(cs.cs_init_done, THR_CS_INIT_DONE);
  EXPECT_EQ(cs.depth, 0);
  EXPECT_EQ(ThrCSUnlock(&cs), THR_ERR_OK);

  THR_RECMTX_TYPE m;
  ASSERT_EQ(ThrRecMtxInit(&m, nullptr), THR_ERR_OK);
  EXPECT_EQ(m.owner, THR_INVALID_ID);
  ASSERT_EQ(ThrRecMtxLock(&m), THR_ERR_OK);
  EXPECT_EQ(m.depth, 1);
  EXPECT_TRUE(held_elsewhere(&m.mutex));
  EXPECT_EQ(ThrRecMtxUnlock(&m), THR_ERR_OK);
  EXPECT_FALSE(held_elsewhere(&m.mutex));
  EXPECT_EQ(ThrRecMtxDelete(&m), THR_ERR_NOT_INITED);  // the layer is not initialised
  ThrIProcInit();
  EXPECT_EQ(ThrRecMtxDelete(&m), THR_ERR_OK);

  THR_MTX_TYPE plain;
  ASSERT_EQ(ThrMtxInit(&plain, nullptr), THR_ERR_OK);
  EXPECT_EQ(ThrMtxLock(&plain), THR_ERR_OK);
  EXPECT_FALSE(held_elsewhere(&plain));
  EXPECT_EQ(ThrMtxUnlock(&plain), THR_ERR_OK);
  EXPECT_EQ(ThrMtxDelete(&plain), THR_ERR_OK);
}

TEST_F(ThrSync, PlainMutexTryLockReportsABusyMutex) {
  THR_MTX_TYPE m;
  ASSERT_EQ(ThrMtxInit(&m, nullptr), THR_ERR_OK);
  ASSERT_EQ(ThrMtxLock(&m), THR_ERR_OK);
  std::thread([&] { EXPECT_EQ(ThrMtxTryLock(&m), THR_ERR_NOT_OWNER); }).join();
  EXPECT_EQ(ThrMtxUnlock(&m), THR_ERR_OK);
  std::thread([&] {
    EXPECT_EQ(ThrMtxTryLock(&m), THR_ERR_OK);
    EXPECT_EQ(ThrMtxUnlock(&m), THR_ERR_OK);
  }).join();
  EXPECT_EQ(ThrMtxDelete(&m), THR_ERR_OK);
}

TEST_F(ThrSyncDeathTest, UnlockWithoutLockPanicsWithTheTag) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        THR_RECMTX_TYPE m;
        ThrRecMtxInit(&m, "dptrace");
        ThrRecMtxUnlock(&m);
      },
      "^ThrRecMtxUnlock: PANIC: #unlock > #lock, tag: \"dptrace\"\n" VELDRA_DEATH_END);
  EXPECT_DEATH(
      {
        THR_RECMTX_TYPE m;
        ThrRecMtxInit(&m, nullptr);
        ThrRecMtxLock(&m);
        ThrRecMtxUnlock(&m);
        ThrRecMtxUnlock(&m);
      },
      "^ThrRecMtxUnlock: PANIC: #unlock > #lock, tag: \"not set\"\n" VELDRA_DEATH_END);
  EXPECT_DEATH(
      {
        ThrProcInit();
        THR_CS_TYPE cs = zeroed<THR_CS_TYPE>();
        ThrCSInit2(&cs, "rng");
        ThrCSUnlock(&cs);
      },
      "^ThrCSUnlock: PANIC: #unlock > #lock, tag: \"rng\"\n" VELDRA_DEATH_END);
}

TEST(ThrDeadline, SplitsMillisecondsAndCarries) {
  struct Case {
    long sec, usec;
    int ms;
    long want_sec, want_nsec;
  } const cases[] = {
      {1000, 600000, 1500, 1002, 100000000},
      {0, 999999, 1, 1, 999000},
      {5, 0, 999, 5, 999000000},
      {5, 400000, 600, 6, 0},
      {7, 1, 86400000, 86407, 1000},
  };
  for (const Case& c : cases) {
    struct timeval now = {c.sec, c.usec};
    struct timespec t = ThrIDeadline(&now, c.ms);
    EXPECT_EQ(t.tv_sec, c.want_sec) << c.ms;
    EXPECT_EQ(t.tv_nsec, c.want_nsec) << c.ms;
  }
}

TEST_F(ThrSync, EventWaitsHonourStateAndTimeOut) {
  THR_EVT_TYPE e;
  ASSERT_EQ(ThrEvtInit(&e), THR_ERR_OK);
  auto start = Clock::now();
  EXPECT_EQ(ThrEvtWait(&e, 0), THR_ERR_TIMEOUT);
  EXPECT_LT(Clock::now() - start, kHangLimit) << "a timeout of 0 waits";
  start = Clock::now();
  EXPECT_EQ(ThrEvtWaitReset(&e, 20), THR_ERR_TIMEOUT);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(15));

  ASSERT_EQ(ThrEvtSet(&e), THR_ERR_OK);
  EXPECT_EQ(ThrEvtWait(&e, 0), THR_ERR_OK);
  EXPECT_EQ(e.state, 1);  // manual reset: stays set
  EXPECT_EQ(ThrEvtWaitReset(&e, 0), THR_ERR_OK);
  EXPECT_EQ(e.state, 0);  // automatic reset
  EXPECT_EQ(ThrEvtWait(&e, 0), THR_ERR_TIMEOUT);
  ASSERT_EQ(ThrEvtSet(&e), THR_ERR_OK);
  ASSERT_EQ(ThrEvtReset(&e), THR_ERR_OK);
  EXPECT_EQ(ThrEvtWait(&e, 0), THR_ERR_TIMEOUT);
  EXPECT_EQ(ThrEvtDelete(&e), THR_ERR_OK);
}

TEST_F(ThrSyncUnthreaded, EventsReportSuccessWithoutTouchingTheEvent) {
  THR_EVT_TYPE e;
  ASSERT_EQ(ThrEvtInit(&e), THR_ERR_OK);
  EXPECT_EQ(ThrEvtWait(&e, 0), THR_ERR_OK);
  EXPECT_EQ(ThrEvtSet(&e), THR_ERR_OK);
  EXPECT_EQ(e.state, 0);
  ThrIProcInit();
  EXPECT_EQ(ThrEvtDelete(&e), THR_ERR_OK);
}

// Waits until each of the threads sleeps, given their ids as they come;
// false as soon as done() holds.
template <typename Done> bool all_asleep(const std::atomic<pid_t>* tids, int n, Done done) {
  for (int i = 0; i < n; ++i)
    if (!eventually([&] { return tids[i] != 0; }) || !waitUntilAsleep(tids[i], done)) return false;
  return true;
}

// What the three waiters of an event did: whether all were seen asleep in
// their waits before the set, how many passed and how many gave up.
struct EventRound {
  bool asleep;
  int passed, timed_out;
};

// Three threads wait for a fresh event, with ThrEvtWait and no timeout
// (manual) or with ThrEvtWaitReset and timeout_ms (automatic); the event is
// set once they sleep in their waits, or once one has given up.
EventRound set_with_three_waiters(bool automatic, int timeout_ms) {
  THR_EVT_TYPE e;
  EXPECT_EQ(ThrEvtInit(&e), THR_ERR_OK);
  std::atomic<pid_t> tids[3] = {{0}, {0}, {0}};
  std::atomic<int> passed{0}, timed_out{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&, i] {
      tids[i] = callingThreadId();
      THR_ERR_TYPE rc = automatic ? ThrEvtWaitReset(&e, timeout_ms) : ThrEvtWait(&e, -1);
      ++(rc == THR_ERR_OK ? passed : timed_out);
    });
  const bool asleep = all_asleep(tids, 3, [&] { return passed + timed_out > 0; });
  EXPECT_EQ(passed.load(), 0) << "passed before the set";
  EXPECT_EQ(ThrEvtSet(&e), THR_ERR_OK);
  for (auto& w : waiters) w.join();
  EXPECT_EQ(ThrEvtDelete(&e), THR_ERR_OK);
  return {asleep, passed.load(), timed_out.load()};
}

// Setting a manual-reset event once releases every waiter; an automatic one
// lets exactly one pass and the others time out. The automatic waiters give
// up after their timeout: a round in which one gave up before all were seen
// asleep, or none passed (all gave up before the set), was lost to a slow
// machine and is run again.
TEST_F(ThrSync, SettingAnEventWakesEveryManualWaiterAndOneAutomaticWaiter) {
  const EventRound manual = set_with_three_waiters(false, -1);
  EXPECT_TRUE(manual.asleep) << "a waiter without a timeout did not sleep";
  EXPECT_EQ(manual.passed, 3);
  EXPECT_EQ(manual.timed_out, 0);
  for (int timeout_ms = 10 * kFirstTimeoutMs;; timeout_ms *= 2) {
    ASSERT_LE(timeout_ms, kLastTimeoutMs) << "every round lost: the waiters always gave up first";
    const EventRound automatic = set_with_three_waiters(true, timeout_ms);
    EXPECT_EQ(automatic.passed + automatic.timed_out, 3);
    EXPECT_LE(automatic.passed, 1) << "one set let more than one pass";
    if (automatic.asleep && automatic.passed == 1) break;
  }
}

int writers_waiting(THR_RWL_TYPE* l) {
  ThrMtxLock(&l->mutex);
  int n = l->writers_waiting;
  ThrMtxUnlock(&l->mutex);
  return n;
}

TEST_F(ThrSync, ReadersShareAndAWaitingWriterHoldsNewReadersBack) {
  THR_RWL_TYPE l;
  ASSERT_EQ(ThrRwlInit(&l, nullptr), THR_ERR_OK);
  ASSERT_EQ(ThrRwlSharedLock(&l, 0), THR_ERR_OK);
  ASSERT_EQ(ThrRwlSharedLock(&l, 0), THR_ERR_OK);
  EXPECT_EQ(l.lock, 2);
  EXPECT_EQ(ThrRwlExclusiveLock(&l, 0), THR_ERR_TIMEOUT);
  EXPECT_EQ(l.writers_waiting, 0);
  EXPECT_EQ(ThrRwlUnlock(&l), THR_ERR_OK);

  std::atomic<int> writer_rc{-1};
  std::thread writer([&] {
    writer_rc = ThrRwlExclusiveLock(&l, -1);
    ThrRwlUnlock(&l);
  });
  ASSERT_TRUE(eventually([&] { return writers_waiting(&l) == 1; }));
  EXPECT_EQ(ThrRwlSharedLock(&l, 0), THR_ERR_TIMEOUT);  // writers first
  std::atomic<int> reader_rc{-1};
  std::thread reader([&] {
    reader_rc = ThrRwlSharedLock(&l, -1);
    ThrRwlUnlock(&l);
  });
  EXPECT_EQ(ThrRwlUnlock(&l), THR_ERR_OK);  // the writer goes, then the reader
  writer.join();
  reader.join();
  EXPECT_EQ(writer_rc.load(), THR_ERR_OK);
  EXPECT_EQ(reader_rc.load(), THR_ERR_OK);
  EXPECT_EQ(l.lock, 0);
  EXPECT_EQ(ThrRwlDelete(&l), THR_ERR_OK);
}

// A writer's wait expires while the lock has become free without anyone
// signalling the writer: it looks once more and takes the lock. The lock is
// freed while the writer sleeps in its wait; a round in which the writer
// gave up first was lost to a slow machine and is run again.
TEST_F(ThrSync, WriterWhoseWaitExpiresTakesALockThatBecameFree) {
  bool seen = false;
  for (int timeout_ms = kFirstTimeoutMs; !seen; timeout_ms *= 2) {
    ASSERT_LE(timeout_ms, kLastTimeoutMs) << "every round lost: the writer always gave up first";
    THR_RWL_TYPE l;
    ASSERT_EQ(ThrRwlInit(&l, nullptr), THR_ERR_OK);
    ASSERT_EQ(ThrRwlSharedLock(&l, 0), THR_ERR_OK);
    std::atomic<pid_t> tid{0};
    std::atomic<int> writer_rc{-1};
    std::atomic<Clock::rep> waited{0};
    std::thread writer([&] {
      tid = callingThreadId();
      const Clock::time_point start = Clock::now();
      writer_rc = ThrRwlExclusiveLock(&l, timeout_ms);
      waited = (Clock::now() - start).count();
    });
    ASSERT_TRUE(eventually([&] { return writers_waiting(&l) == 1 || writer_rc != -1; }));
    const bool asleep = waitUntilAsleep(tid, [&] { return writer_rc != -1; });
    // The reader's hold ends without anyone signalling the writer.
    ThrMtxLock(&l.mutex);
    const bool still_waiting = l.writers_waiting == 1;
    l.lock = 0;
    ThrMtxUnlock(&l.mutex);
    writer.join();
    EXPECT_TRUE(asleep || !still_waiting) << "the writer waits without sleeping";
    if (asleep && still_waiting) {
      EXPECT_EQ(writer_rc.load(), THR_ERR_OK);
      EXPECT_GE(Clock::duration(waited.load()), std::chrono::milliseconds(timeout_ms - 5)) << "its wait expired";
      EXPECT_EQ(l.lock, -1);
      EXPECT_EQ(l.writers_waiting, 0);
      EXPECT_EQ(ThrRwlUnlock(&l), THR_ERR_OK);
      seen = true;
    } else if (!still_waiting) {
      EXPECT_EQ(writer_rc.load(), THR_ERR_TIMEOUT);
    }
    EXPECT_EQ(ThrRwlDelete(&l), THR_ERR_OK);
  }
}

// A reader held back by a waiting writer goes on when the writer, the last
// one waiting, gives up. The reader sleeps in its wait before the writer's
// wait expires; a round in which the writer gave up before the reader came
// was lost to a slow machine and is run again. The reader's own timeout only
// tells a hang.
TEST_F(ThrSync, ReaderHeldBackByAWriterThatGivesUpGoesOn) {
  bool seen = false;
  for (int timeout_ms = kFirstTimeoutMs; !seen; timeout_ms *= 2) {
    ASSERT_LE(timeout_ms, kLastTimeoutMs) << "every round lost: the writer always gave up first";
    THR_RWL_TYPE l;
    ASSERT_EQ(ThrRwlInit(&l, nullptr), THR_ERR_OK);
    ASSERT_EQ(ThrRwlSharedLock(&l, 0), THR_ERR_OK);
    std::atomic<int> writer_rc{-1}, reader_rc{-1};
    std::atomic<pid_t> reader_tid{0};
    std::thread writer([&] { writer_rc = ThrRwlExclusiveLock(&l, timeout_ms); });
    ASSERT_TRUE(eventually([&] { return writers_waiting(&l) == 1 || writer_rc != -1; }));
    std::thread reader([&] {
      reader_tid = callingThreadId();
      reader_rc = ThrRwlSharedLock(&l, int(std::chrono::milliseconds(kHangLimit).count()));
      if (reader_rc == THR_ERR_OK) ThrRwlUnlock(&l);
    });
    ASSERT_TRUE(eventually([&] { return reader_tid != 0; }));
    // Asleep means held back: without a writer waiting it would not wait.
    seen = waitUntilAsleep(reader_tid, [&] { return reader_rc != -1; });
    writer.join();
    reader.join();
    EXPECT_EQ(writer_rc.load(), THR_ERR_TIMEOUT);
    EXPECT_EQ(reader_rc.load(), THR_ERR_OK);
    EXPECT_EQ(ThrRwlUnlock(&l), THR_ERR_OK);
    EXPECT_EQ(ThrRwlDelete(&l), THR_ERR_OK);
  }
}

TEST_F(ThrSync, SemaphoreCountsAndPassesWakeUpsOn) {
  THR_SEM_TYPE s;
  ASSERT_EQ(ThrSemInit(&s, 1, nullptr), THR_ERR_OK);
  EXPECT_EQ(ThrSemDown(&s, 2), THR_ERR_NOT_SUPPORTED);
  EXPECT_EQ(ThrSemDown(&s, 1), THR_ERR_OK);
  EXPECT_EQ(s.count, 0);
  std::atomic<int> passed{0};
  std::atomic<pid_t> tids[3] = {{0}, {0}, {0}};
  std::vector<std::thread> takers;
  for (int i = 0; i < 3; ++i)
    takers.emplace_back([&, i] {
      tids[i] = callingThreadId();
      EXPECT_EQ(ThrSemDown(&s, 1), THR_ERR_OK);
      ++passed;
    });
  EXPECT_TRUE(all_asleep(tids, 3, [&] { return passed > 0; })) << "a taker did not wait";
  EXPECT_EQ(passed.load(), 0);
  EXPECT_EQ(ThrSemUp(&s, 1), THR_ERR_OK);
  EXPECT_TRUE(eventually([&] { return passed == 1; }));
  EXPECT_EQ(ThrSemUp(&s, 2), THR_ERR_OK);  // one wake-up, passed on to the next taker
  for (auto& t : takers) t.join();
  EXPECT_EQ(passed.load(), 3);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(ThrSemDelete(&s), THR_ERR_OK);
}

}  // namespace
