#include "krn/thr/thrcsuxi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "krn/thr/thr_test_util.h"
#include "krn/thr/thrint.h"
#include "support/emulation.h"

namespace {

using Clock = std::chrono::steady_clock;
using thr_test::eventually;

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
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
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

// Setting a manual-reset event once releases every waiter; an automatic one
// lets exactly one pass.
TEST_F(ThrSync, SettingAnEventWakesEveryManualWaiterAndOneAutomaticWaiter) {
  for (bool automatic : {false, true}) {
    THR_EVT_TYPE e;
    ASSERT_EQ(ThrEvtInit(&e), THR_ERR_OK);
    std::atomic<int> started{0}, passed{0}, timed_out{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
      waiters.emplace_back([&] {
        ++started;
        THR_ERR_TYPE rc = automatic ? ThrEvtWaitReset(&e, 300) : ThrEvtWait(&e, -1);
        ++(rc == THR_ERR_OK ? passed : timed_out);
      });
    ASSERT_TRUE(eventually([&] { return started == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let them block
    ASSERT_EQ(ThrEvtSet(&e), THR_ERR_OK);
    for (auto& w : waiters) w.join();
    EXPECT_EQ(passed.load(), automatic ? 1 : 3) << automatic;
    EXPECT_EQ(timed_out.load(), automatic ? 2 : 0) << automatic;
    EXPECT_EQ(ThrEvtDelete(&e), THR_ERR_OK);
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

TEST_F(ThrSync, WriterWhoseWaitExpiresTakesALockThatBecameFree) {
  THR_RWL_TYPE l;
  ASSERT_EQ(ThrRwlInit(&l, nullptr), THR_ERR_OK);
  ASSERT_EQ(ThrRwlSharedLock(&l, 0), THR_ERR_OK);
  std::atomic<int> writer_rc{-1};
  std::thread writer([&] { writer_rc = ThrRwlExclusiveLock(&l, 30); });
  ASSERT_TRUE(eventually([&] { return writers_waiting(&l) == 1; }));
  // The reader's hold ends without anyone signalling the writer.
  ThrMtxLock(&l.mutex);
  l.lock = 0;
  ThrMtxUnlock(&l.mutex);
  writer.join();
  EXPECT_EQ(writer_rc.load(), THR_ERR_OK);
  EXPECT_EQ(l.lock, -1);
  EXPECT_EQ(l.writers_waiting, 0);
  EXPECT_EQ(ThrRwlUnlock(&l), THR_ERR_OK);
  EXPECT_EQ(ThrRwlDelete(&l), THR_ERR_OK);
}

TEST_F(ThrSync, ReaderHeldBackByAWriterThatGivesUpGoesOn) {
  THR_RWL_TYPE l;
  ASSERT_EQ(ThrRwlInit(&l, nullptr), THR_ERR_OK);
  ASSERT_EQ(ThrRwlSharedLock(&l, 0), THR_ERR_OK);
  std::atomic<int> writer_rc{-1}, reader_rc{-1};
  std::thread writer([&] { writer_rc = ThrRwlExclusiveLock(&l, 30); });
  ASSERT_TRUE(eventually([&] { return writers_waiting(&l) == 1; }));
  std::thread reader([&] {
    reader_rc = ThrRwlSharedLock(&l, 1000);
    ThrRwlUnlock(&l);
  });
  writer.join();
  reader.join();
  EXPECT_EQ(writer_rc.load(), THR_ERR_TIMEOUT);
  EXPECT_EQ(reader_rc.load(), THR_ERR_OK);
  EXPECT_EQ(ThrRwlUnlock(&l), THR_ERR_OK);
  EXPECT_EQ(ThrRwlDelete(&l), THR_ERR_OK);
}

TEST_F(ThrSync, SemaphoreCountsAndPassesWakeUpsOn) {
  THR_SEM_TYPE s;
  ASSERT_EQ(ThrSemInit(&s, 1, nullptr), THR_ERR_OK);
  EXPECT_EQ(ThrSemDown(&s, 2), THR_ERR_NOT_SUPPORTED);
  EXPECT_EQ(ThrSemDown(&s, 1), THR_ERR_OK);
  EXPECT_EQ(s.count, 0);
  std::atomic<int> passed{0};
  std::vector<std::thread> takers;
  for (int i = 0; i < 3; ++i)
    takers.emplace_back([&] {
      EXPECT_EQ(ThrSemDown(&s, 1), THR_ERR_OK);
      ++passed;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
