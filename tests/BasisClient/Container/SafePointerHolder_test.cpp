// The safe pointer holder: handles, writers that wait for them, misuse.
#include "BasisClient/Container/SafePointerHolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <new>
#include <thread>
#include <type_traits>

#include "BasisClient/DebugBreak.hpp"
#include "BasisClient/Execution/Context.hpp"
#include "BasisClient/Execution/RunOnce.hpp"
#include "BasisClient/support/basis_test_support.h"

namespace {

using Container::SafePointerHandle;
using Container::SafePointerHolder;

// The top bit of the 32-bit count: the reset test waits for it to appear, showing that reset marks
// the count while handles are still out.
const uint32_t kResetBit = 0x80000000u;

// kResetBit and the expected counts assume a 32-bit count, so a build with a wider count fails
// here at compile time.
static_assert(std::is_same<decltype(std::declval<SafePointerHolder<int>&>().getRefCount()),
                           uint32_t>::value,
              "the count is 32 bits on every build");

TEST(SafePointerHolder, HandlesCountAndResetReturnsTheObject) {
  int a = 1, b = 2;
  SafePointerHolder<int> h;
  EXPECT_TRUE(h.isEmpty());
  EXPECT_FALSE(h.getHandle().isValid());
  EXPECT_EQ(h.getRefCount(), 0u);
  // set hands back the pointer it replaces, which is null on a fresh holder; later, set(&b)
  // returns &a.
  EXPECT_EQ(h.set(&a), nullptr);
  {
    SafePointerHandle<int> one = h.getHandle();
    SafePointerHandle<int> two = h.getHandle();
    ASSERT_TRUE(one.isValid());
    EXPECT_EQ(*one, 1);
    EXPECT_EQ(two.get(), &a);
    EXPECT_EQ(h.getRefCount(), 2u);
  }
  // Each handle adds one to the count and gives it back when it goes out of scope, so the two
  // handles leave it at 0 again.
  EXPECT_EQ(h.getRefCount(), 0u);
  EXPECT_EQ(h.set(&b), &a);
  EXPECT_EQ(h.reset(), &b);
  EXPECT_EQ(h.getRefCount(), 0u);
  EXPECT_TRUE(h.isEmpty());
  // A second reset on an empty holder gives null instead of failing.
  EXPECT_EQ(h.reset(), nullptr);
}

TEST(SafePointerHolder, AWriterWaitsForTheLastHandle) {
  int a = 1;
  SafePointerHolder<int> h(&a);
  std::atomic<bool> done{false};
  int* returned = nullptr;
  std::thread writer;
  {
    SafePointerHandle<int> held = h.getHandle();
    // reset on another thread has to block while held lives; done turns true only once it returns.
    writer = std::thread([&] {
      returned = h.reset();
      done = true;
    });
    while ((h.getRefCount() & kResetBit) == 0) Execution::yield();
    // Closing: new readers get nothing, the writer still waits.
    EXPECT_FALSE(h.getHandle().isValid());
    // The sleep gives a writer that failed to wait time to finish, so done still being false shows
    // it is blocked on held.
    Execution::milliSleep(10);
    EXPECT_FALSE(done);
    EXPECT_EQ(*held, 1);
    // held goes here; the writer can finish.
  }
  writer.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(returned, &a);
  EXPECT_EQ(h.getRefCount(), 0u);
}

// Readers and a writer race through every interleaving of the last drop
// and the writer's barrier (wake through the barrier, or the marker left
// before the barrier was installed).
TEST(SafePointerHolder, ReadersAndWritersRace) {
  // set alternates between the two objects, so whatever it returns must be one of them, whichever
  // reader interleaving happened.
  int objects[2] = {0, 1};
  SafePointerHolder<int> h(&objects[0]);
  std::atomic<bool> stop{false};
  std::atomic<long> seen{0};
  std::thread readers[3];
  for (auto& r : readers)
    r = std::thread([&] {
      while (!stop) {
        SafePointerHandle<int> handle = h.getHandle();
        if (handle.isValid()) seen += *handle + 1;
      }
    });
  // With 2000 swaps against three busy readers, the last handle is sometimes dropped before the
  // writer's barrier is in place and sometimes after.
  for (int i = 0; i < 2000; ++i) {
    int* old = h.set(&objects[i % 2]);
    EXPECT_TRUE(old == &objects[0] || old == &objects[1]);
  }
  stop = true;
  for (auto& r : readers) r.join();
  // The readers have stopped, so reset returns the last object set without waiting, and the count
  // goes back to 0.
  EXPECT_EQ(h.reset() != nullptr, true);
  EXPECT_EQ(h.getRefCount(), 0u);
}

TEST(SafePointerHolderDeathTest, DestructionWaitsForHandlesAndEndsTheHolder) {
  basis_test::ScopedThrowingAssertHandler handler;
  int a = 1;
  // The holder lives in raw storage so its destructor can be called by hand and its count still
  // read afterwards.
  alignas(SafePointerHolder<int>) unsigned char space[sizeof(SafePointerHolder<int>)];
  auto* h = new (space) SafePointerHolder<int>(&a);
  std::atomic<bool> holding{false}, dropped{false};
  std::thread reader([&] {
    SafePointerHandle<int> handle = h->getHandle();
    holding = true;
    Execution::milliSleep(20);
    dropped = true;
  });
  while (!holding) Execution::yield();
  h->~SafePointerHolder<int>();
  // The destructor returns only after the reader's handle is gone, so dropped is already true at
  // this point.
  EXPECT_TRUE(dropped);
  reader.join();
  EXPECT_EQ(h->getRefCount(), 0xd00fbeefu);

  // Runs f under the throwing handler and returns the assertion's message, or "no failure" when
  // nothing was raised.
  const auto failure = [&](auto f) -> std::string {
    try {
      f();
    } catch (const Diagnose::AssertError& e) {
      return basis_test::messageOf(e);
    }
    return "no failure";
  };
  // After destruction the count holds the invalid pattern, so both getHandle and set hit their own
  // assertions instead of using the object.
  EXPECT_THAT(failure([&] { h->getHandle(); }), ::testing::HasSubstr("oldValue != INVALID_PATTERN"));
  EXPECT_THAT(failure([&] { h->set(&a); }), ::testing::HasSubstr("m_RefCount != INVALID_PATTERN"));
  // A second destruction: fatal (a destructor lets no handler's exception out).
  EXPECT_EXIT(
      {
        basis_test::noCoreFiles();
        Diagnose::AssertError::setAssertErrorHandler(nullptr);
        Basis::DebugConfiguration::setDebugBreakOption(Basis::DebugConfiguration::DBR_ON);
        h->~SafePointerHolder<int>();
      },
      ::testing::KilledBySignal(SIGABRT), "trying to access already destroyed SafePointerHolder");
}

}  // namespace
