// Run-once initialisation raced by real threads.
#include "BasisClient/Execution/RunOnce.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct Counted {
  std::atomic<int> runs{0};
  int value = 0;
};

void slowInit(void* arg) {
  Counted* c = static_cast<Counted*>(arg);
  ++c->runs;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  c->value = 42;
}

TEST(RunOnce, ManyThreadsRunTheInitialiserOnce) {
  for (auto run : {&Execution::runOnce, &Execution::runOnceUnchecked}) {
    Counted c;
    bool flag = false;
    std::atomic<bool> go(false);
    std::vector<std::thread> threads;
    std::atomic<int> sawValue(0);
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        while (!go.load()) {
        }
        run(&slowInit, &c, flag);
        if (c.value == 42) ++sawValue;
      });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(c.runs.load(), 1);
    EXPECT_EQ(sawValue.load(), 8) << "every caller returns after the initialiser finished";
    EXPECT_TRUE(Execution::hasRun(flag));
    run(&slowInit, &c, flag);
    EXPECT_EQ(c.runs.load(), 1);
  }
}

void throwingInit(void* arg) {
  int* calls = static_cast<int*>(arg);
  if (++*calls == 1) throw std::runtime_error("first time fails");
}

TEST(RunOnce, AThrowingInitialiserRunsAgainNextTime) {
  int calls = 0;
  bool flag = false;
  EXPECT_THROW(Execution::runOnceUnchecked(&throwingInit, &calls, flag), std::runtime_error);
  EXPECT_FALSE(flag);
  // The run-once mutex is free again: another thread gets through.
  std::thread other([&] { Execution::runOnceUnchecked(&throwingInit, &calls, flag); });
  other.join();
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(flag);
}

bool s_innerFlag = false;
int s_inner = 0;
void innerInit(void*) { ++s_inner; }
void outerInit(void* arg) {
  Execution::runOnceUnchecked(&innerInit, nullptr, s_innerFlag);
  ++*static_cast<int*>(arg);
}

TEST(RunOnce, AnInitialiserMayRunAnother) {
  int outer = 0;
  bool flag = false;
  const int innerBefore = s_inner;
  Execution::runOnce(&outerInit, &outer, flag);
  EXPECT_EQ(outer, 1);
  EXPECT_TRUE(s_innerFlag);
  EXPECT_LE(s_inner - innerBefore, 1);
}

// A yield gives the processor to a thread that waits for it: with both
// threads on one processor, a counting thread moves on while the caller
// yields; without yielding it would not run between two reads of its count.
// Other programs on that processor may take the turn a yield gives away, so
// the count must move after ten yields of at most 4000, not after a fixed
// share of them; 4000 rounds without a yield take microseconds, in which the
// counting thread moves at most once or twice.
TEST(RunOnce, YieldLetsAThreadOnTheSameProcessorRun) {
  cpu_set_t allowed;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
  ASSERT_LT(cpu, CPU_SETSIZE);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
  std::atomic<bool> stop(false);
  std::atomic<unsigned long> count(0);
  std::thread counter([&] {
    while (!stop.load(std::memory_order_relaxed)) count.fetch_add(1, std::memory_order_relaxed);
  });
  const int pinned = pthread_setaffinity_np(counter.native_handle(), sizeof one, &one);
  while (count.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int wanted = 10, rounds = 4000;
  int moved = 0, yields = 0;
  for (; yields < rounds && moved < wanted; ++yields) {
    const unsigned long before = count.load();
    Execution::yield();
    if (count.load() != before) ++moved;
  }
  stop = true;
  counter.join();
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed), 0);
  ASSERT_EQ(pinned, 0);
  EXPECT_GE(moved, wanted) << "the counting thread ran during " << moved << " of " << yields << " yields";
}

}  // namespace
