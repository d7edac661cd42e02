// The runtime's spin locks, mutexes, counters, semaphores and the
// secure-store lock: results, texts, recursion, memory given back, and the
// counter and locks under several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "duz/ext/countedalloc"

namespace {

using runtime_test::runtime;
using VELDRA::Runtime;

// An allocator that counts, to see every object given back.
class Counted {
 public:
  // Wraps the global allocator and counts what goes through it, so empty() at a test's end shows
  // that every lock made through get() was given back.
  Counted() : allocator_(duz::allocator::global_allocator(), "locks", duz::CountAllocs) {}
  duz::allocator& get() { return allocator_; }
  bool empty() const { return allocator_.empty(); }

 private:
  duz::counted_allocator allocator_;
};

// True when another thread can take the mutex now (it is free).
bool freeForOthers(Runtime::MutexHandle m) {
  // The tryLock runs on a new thread because the mutexes are recursive: the owner's own tryLock
  // would succeed even while it holds the lock. join() means taken is read only after that thread
  // has written it.
  bool taken = false;
  std::thread([&] {
    Synchronization::SystemMutex* mutex = static_cast<Synchronization::SystemMutex*>(m);
    taken = mutex->tryLock();
    if (taken) mutex->unlock();
  }).join();
  return taken;
}

TEST(ClientRuntimeLocks, HandlesTheirResultsAndTexts) {
  Counted counted;
  Runtime::Error error;
  // Null handles.
  EXPECT_EQ(runtime().nextCounter(nullptr), 0u);
  EXPECT_FALSE(runtime().lockMutex(nullptr));
  EXPECT_FALSE(runtime().releaseMutex(nullptr));
  EXPECT_FALSE(runtime().waitSemaphore(nullptr));
  EXPECT_FALSE(runtime().signalSemaphore(nullptr));
  Runtime::MutexHandle noMutex = nullptr;
  // A null mutex handle counts as already destroyed, so this succeeds, unlike destroyCounter and
  // destroySemaphore below.
  EXPECT_TRUE(runtime().destroyMutex(noMutex, counted.get()));
  struct Refusal {
    const char* name;
    std::function<bool()> call;
    const char* text;
  } refusals[] = {
      {"destroyCounter", [&] { return runtime().destroyCounter(nullptr, counted.get(), error); },
       "Invalid counter handle"},
      {"destroySemaphore",
       [&] {
         Runtime::SemaphoreHandle none = nullptr;
         return runtime().destroySemaphore(none, counted.get(), error);
       },
       "Invalid semaphore handle"},
      {"createSemaphore(1)",
       [&] {
         Runtime::SemaphoreHandle s = nullptr;
         return runtime().createSemaphore(s, 1, counted.get(), error);
       },
       "Invalid initial semaphore value (only 0 supported)"},
  };
  // error.clear() before each call means the text checked is the one this call wrote, not one left
  // over from the case before.
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    error.clear();
    EXPECT_FALSE(r.call());
    EXPECT_EQ(error.errorcode, -1);
    EXPECT_STREQ(error.errortext, r.text);
  }

  // A counter counts from 1 and goes back to the allocator.
  Runtime::CounterHandle counter = nullptr;
  ASSERT_TRUE(runtime().createCounter(counter, counted.get(), error));
  // nextCounter returns the value after adding one, so a new counter gives 1, then 2.
  EXPECT_EQ(runtime().nextCounter(counter), 1u);
  EXPECT_EQ(runtime().nextCounter(counter), 2u);
  *static_cast<uint32_t*>(counter) = 0xFFFFFFFFu;
  // The word was set to 0xFFFFFFFF, and 0xFFFFFFFF + 1 wraps to 0.
  EXPECT_EQ(runtime().nextCounter(counter), 0u);  // a 32-bit word
  EXPECT_TRUE(runtime().destroyCounter(counter, counted.get(), error));

  Runtime::SemaphoreHandle semaphore = nullptr;
  ASSERT_TRUE(runtime().createSemaphore(semaphore, 0, counted.get(), error));
  EXPECT_TRUE(runtime().signalSemaphore(semaphore));
  EXPECT_TRUE(runtime().waitSemaphore(semaphore));
  EXPECT_TRUE(runtime().destroySemaphore(semaphore, counted.get(), error));
  EXPECT_NE(semaphore, nullptr);  // the handle keeps its value

  Runtime::MutexHandle mutex = nullptr;
  ASSERT_TRUE(runtime().createMutex(mutex, counted.get()));
  EXPECT_TRUE(runtime().destroyMutex(mutex, counted.get()));
  // destroyMutex sets the caller's handle to null, while destroySemaphore left its handle set.
  EXPECT_EQ(mutex, nullptr);

  Runtime::Spinlock* spin = runtime().createSpinlock(counted.get());
  ASSERT_NE(spin, nullptr);
  EXPECT_TRUE(runtime().releaseSpinlock(duz::allocator::null_allocator(), spin));  // its own allocator
  // This passes only if the counter, semaphore, mutex and spinlock all went back to counted. For
  // the spinlock, that happens even though releaseSpinlock was handed the null allocator.
  EXPECT_TRUE(counted.empty());
}

TEST(ClientRuntimeLocks, MutexesAndSpinlocksAreRecursive) {
  Counted counted;
  Runtime::MutexHandle mutex = nullptr;
  ASSERT_TRUE(runtime().createMutex(mutex, counted.get()));
  // The same thread locks twice without blocking. One release leaves one hold, so another thread
  // still cannot take the mutex.
  EXPECT_TRUE(runtime().lockMutex(mutex));
  EXPECT_TRUE(runtime().lockMutex(mutex));
  EXPECT_TRUE(runtime().releaseMutex(mutex));
  EXPECT_FALSE(freeForOthers(mutex));  // still held once
  EXPECT_TRUE(runtime().lockMutex(mutex));
  EXPECT_TRUE(runtime().releaseMutex(mutex));
  EXPECT_TRUE(runtime().releaseMutex(mutex));
  // The mutex is free to others only after the releases match the locks: three locks, three
  // releases.
  EXPECT_TRUE(freeForOthers(mutex));
  runtime().destroyMutex(mutex, counted.get());

  Runtime::Spinlock* spin = runtime().createSpinlock(counted.get());
  // A second lock on the owning thread succeeds instead of spinning forever.
  EXPECT_TRUE(spin->lock());
  EXPECT_TRUE(spin->lock());
  EXPECT_TRUE(spin->unlock());
  EXPECT_TRUE(spin->unlock());
  // deleteLock gives the spinlock back through its own allocator. Without that, counted.empty()
  // below would fail.
  EXPECT_TRUE(spin->deleteLock());

  // The secure-store lock is taken twice on one thread, so it is recursive too. Each lock is
  // paired with an unlock.
  runtime().lockSecureStore();
  runtime().lockSecureStore();
  runtime().unlockSecureStore();
  runtime().unlockSecureStore();
  EXPECT_TRUE(counted.empty());
}

TEST(ClientRuntimeLocks, UnderSeveralThreads) {
  // 8 threads × 2000 rounds = 16000 counter values and 16000 increments under each lock.
  enum { THREADS = 8, ROUNDS = 2000 };
  Runtime::Error error;
  Runtime::CounterHandle counter = nullptr;
  Runtime::MutexHandle mutex = nullptr;
  Runtime::SemaphoreHandle done = nullptr;
  duz::allocator& a = runtime().global_allocator();
  ASSERT_TRUE(runtime().createCounter(counter, a, error));
  ASSERT_TRUE(runtime().createMutex(mutex, a));
  ASSERT_TRUE(runtime().createSemaphore(done, 0, a, error));
  Runtime::Spinlock* spin = runtime().createSpinlock(a);
  // Each thread appends only to its own values[i], so the vectors need no lock.
  std::vector<std::vector<uint32_t>> values(THREADS);
  // These are plain integers. Only the mutex and the spinlock keep the increments from racing, so
  // a final 16000 shows that each lock excludes the other threads.
  uint64_t guarded = 0, spinGuarded = 0;
  std::vector<std::thread> threads;
  std::set<Execution::ThreadID> ids;
  for (int i = 0; i < THREADS; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < ROUNDS; ++n) {
        values[i].push_back(runtime().nextCounter(counter));
        runtime().lockMutex(mutex);
        ++guarded;
        runtime().releaseMutex(mutex);
        spin->lock();
        ++spinGuarded;
        spin->unlock();
      }
      runtime().lockMutex(mutex);
      // ids is shared by all threads, so inserts are made under the mutex.
      ids.insert(runtime().getCurrentThreadID());
      runtime().releaseMutex(mutex);
      runtime().signalSemaphore(done);
    });
  // Each thread signals once when done, so eight waits return only after all threads have finished
  // their rounds.
  for (int i = 0; i < THREADS; ++i) EXPECT_TRUE(runtime().waitSemaphore(done));
  for (std::thread& t : threads) t.join();
  std::set<uint32_t> all;
  for (const auto& v : values) all.insert(v.begin(), v.end());
  // 16000 distinct values, running from 1 to 16000, mean no value was handed out twice or skipped.
  EXPECT_EQ(all.size(), size_t(THREADS * ROUNDS));
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), uint32_t(THREADS * ROUNDS));
  EXPECT_EQ(guarded, uint64_t(THREADS * ROUNDS));
  EXPECT_EQ(spinGuarded, uint64_t(THREADS * ROUNDS));
  EXPECT_EQ(ids.size(), size_t(THREADS));
  // The main thread's ID differs from every worker's.
  EXPECT_EQ(ids.count(runtime().getCurrentThreadID()), 0u);
  runtime().setMemoryBarrier();
  runtime().destroyCounter(counter, a, error);
  runtime().destroyMutex(mutex, a);
  runtime().destroySemaphore(done, a, error);
  runtime().releaseSpinlock(a, spin);
}

}  // namespace
