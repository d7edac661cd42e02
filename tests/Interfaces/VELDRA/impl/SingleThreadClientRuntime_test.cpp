// The single-threaded runtime: what it does itself (identity, free spin
// locks and secure-store lock, thread id 0, one shared task trace context,
// the base behaviours) and that everything else reaches the client runtime.
#include "Interfaces/VELDRA/impl/SingleThreadClientRuntime.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "duz/ext/countedalloc"
#include "support/child.h"

namespace {

using runtime_test::runtime;
using VELDRA::Runtime;
using VELDRA::SingleThreadClientRuntime;

// The single-threaded runtime from GetSingleThreadClientRuntime with a null argument and 0; its
// wrapped runtime is expected to be the shared client runtime.
SingleThreadClientRuntime& single() { return *VELDRA::GetSingleThreadClientRuntime(nullptr, 0); }

TEST(SingleThreadClientRuntime, WhatItDoesItself) {
  EXPECT_STREQ(single().getIdentifier(), "VELDRA::SingleThreadClientRuntime");
  EXPECT_EQ(single().getConcurrencyModel(), Runtime::CONCURRENCY_SINGLE_THREADED);
  EXPECT_EQ(runtime().getConcurrencyModel(), Runtime::CONCURRENCY_MULTI_THREADED);
  EXPECT_EQ(single().getCurrentThreadID(), 0u);
  EXPECT_NE(runtime().getCurrentThreadID(), 0u);
  EXPECT_EQ(single().getWrappedRuntime(), &runtime());
  // Its environment list is its own, without a lock.
  Runtime::EnvironmentList* list = single().getEnvironmentList();
  // A list of one node pointing to itself in both directions, owned by the single runtime, with no
  // lock, while the client runtime's list has one.
  EXPECT_EQ(list->next, list);
  EXPECT_EQ(list->prev, list);
  EXPECT_EQ(list->runtime, &single());
  EXPECT_EQ(list->lock, nullptr);
  EXPECT_EQ(single().getProfile()->environments, list);
  EXPECT_NE(runtime().getEnvironmentList()->lock, nullptr);

  // The counted allocator tracks allocations, so being empty after release shows that the spin
  // lock's memory was given back.
  duz::counted_allocator counted(duz::allocator::global_allocator(), "noop", duz::CountAllocs);
  Runtime::Spinlock* spin = single().createSpinlock(counted);
  EXPECT_TRUE(spin->lock());
  // Locking twice in a row still succeeds, as the lock holds nothing.
  EXPECT_TRUE(spin->lock());  // nothing is held
  EXPECT_TRUE(spin->unlock());
  EXPECT_TRUE(single().releaseSpinlock(counted, spin));
  EXPECT_TRUE(counted.empty());
  // The secure-store lock costs nothing: another thread passes it.
  single().lockSecureStore();
  // The other thread takes and frees the secure-store lock while this thread holds it; join
  // returns only if it was not blocked.
  std::thread([] {
    single().lockSecureStore();
    single().unlockSecureStore();
  }).join();
  single().unlockSecureStore();

  // The base behaviours, not the wrapped runtime's.
  Runtime::Error error;
  VELDRA_Length a = 0, b = 0, c = 0;
  int32_t x = 0;
  VELDRA_StringEncoding e = VELDRA_StringEncodingType::Unknown;
  // checkKeyOption fails, isReplyAvailable holds for a default session and traceError is false,
  // none of them taken from the client runtime.
  EXPECT_FALSE(single().checkKeyOption("KEY", nullptr, a, nullptr, b, x, x, x, nullptr, c, e, error));
  EXPECT_TRUE(single().isReplyAvailable(Runtime::Session()));
  EXPECT_FALSE(single().traceError(1));
  runtime_test::TraceState state;
  runtime().setTraceOptions("a");
  // Trace options set on the client runtime leave the single runtime's trace flags at 0.
  EXPECT_EQ(single().getTraceFlags(), 0u);
}

TEST(SingleThreadClientRuntime, OneTaskTraceContextForEveryThread) {
  auto inChild = [&] {
    // Runs in a child process, so detaching the library there leaves the single runtime with no
    // task trace context for this test.
    VELDRA_DetachDynamicLibrary();  // a single-threaded runtime that has no context yet
    runtime_test::TraceState state;
    // Without trace options the first call gives null, and a later call asks again instead of
    // keeping null.
    EXPECT_EQ(single().getTaskTraceContext(), nullptr);  // asked again later
    runtime().setTraceOptions("p");
    Runtime::TaskTraceContext* shared = nullptr;
    // The context made on a thread that then ends is kept and shared: its flags follow later trace
    // option changes (0x04, then 0x10).
    std::thread([&] { shared = single().getTaskTraceContext(); }).join();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->flags, 0x04u);
    // The thread it came from has ended; the context lives on.
    runtime().setTraceOptions("a");
    EXPECT_EQ(single().getTaskTraceContext(), shared);
    EXPECT_EQ(shared->flags, 0x10u);
    std::vector<Runtime::TaskTraceContext*> seen(3);
    // Three more threads each get the same shared context.
    for (auto& s : seen) std::thread([&] { s = single().getTaskTraceContext(); }).join();
    for (auto* s : seen) EXPECT_EQ(s, shared);
    // The client runtime's own context stays per thread, so it differs here.
    EXPECT_NE(runtime().getTaskTraceContext(), shared);  // the client runtime's stay per thread
  };
  VELDRA_EXPECT_IN_CHILD(inChild());
}

TEST(SingleThreadClientRuntime, EverythingElseReachesTheClientRuntime) {
  runtime_test::TraceState state;
  Runtime::Error error;
  duz::allocator& a = single().global_allocator();
  EXPECT_EQ(&a, &runtime().global_allocator());
  Runtime::CounterHandle counter = nullptr;
  ASSERT_TRUE(single().createCounter(counter, a, error));
  // The counter is shared: the single runtime's next gives 1 and the client runtime's next on the
  // same handle gives 2.
  EXPECT_EQ(single().nextCounter(counter), 1u);
  EXPECT_EQ(runtime().nextCounter(counter), 2u);
  EXPECT_TRUE(single().destroyCounter(counter, a, error));
  // A null handle fails with the client runtime's error text.
  EXPECT_FALSE(single().destroyCounter(nullptr, a, error));
  EXPECT_STREQ(error.errortext, "Invalid counter handle");
  Runtime::SemaphoreHandle s = nullptr;
  // A semaphore with count 2 fails to be created.
  EXPECT_FALSE(single().createSemaphore(s, 2, a, error));
  Runtime::MutexHandle m = nullptr;
  ASSERT_TRUE(single().createMutex(m, a));
  EXPECT_TRUE(single().lockMutex(m));
  EXPECT_TRUE(single().releaseMutex(m));
  EXPECT_TRUE(single().destroyMutex(m, a));

  // Trace flags set through the single runtime show in the client runtime's flag word.
  single().addTraceFlags(0x10);
  EXPECT_EQ(runtime().getTraceFlagWord(), 0x10u);
  single().removeTraceFlags(0x10);
  runtime_test::Properties p{{"API", "1"}};
  // The property API=1 sets the flag word to 0x40, and getTraceOptions reads it back.
  single().setTraceOptions(p);
  EXPECT_EQ(runtime().getTraceFlagWord(), 0x40u);
  runtime_test::Properties out;
  single().getTraceOptions(out);
  EXPECT_EQ(out.values().at("API"), "1");
  bool on = false;
  single().updateTraceFlags(on);
  EXPECT_TRUE(on);
  // Stopping trace writing brings the client runtime's flag word to 0.
  single().stopTraceWriting();
  EXPECT_EQ(runtime().getTraceFlagWord(), 0u);
  EXPECT_EQ(single().getTraceContext(), runtime().getTraceContext());
  EXPECT_EQ(&single().getTraceStreamHolderMap(), &runtime().getTraceStreamHolderMap());
  EXPECT_STREQ(single().getModuleFileName(), "");
  EXPECT_STREQ(single().getVirtualHostName(), "");
  runtime().setTraceOptions("e77/2");
  // With the error counter option for code 77, the first increment gives false and the second
  // true.
  EXPECT_FALSE(single().incrementErrorCounter(77));
  EXPECT_TRUE(single().incrementErrorCounter(77));
  EXPECT_FALSE(single().existsExternalTracewriter());

  Runtime::Session none;
  const void* data[1] = {"x"};
  size_t lengths[1] = {1};
  int64_t t = 0;
  // With no session, request fails with error code 200102 and openSession with 200100, both from
  // the client runtime.
  EXPECT_FALSE(single().request(none, data, lengths, 1, t, error));
  EXPECT_EQ(error.errorcode, 200102);
  uint32_t size = 0;
  Runtime::ServerVersionInfo v = {};
  EXPECT_FALSE(single().openSession("nothing", none, size, v, nullptr, error, 10));
  EXPECT_EQ(error.errorcode, 200100);
}

}  // namespace
