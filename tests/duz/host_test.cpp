// The library under a host: this program defines get_duz_import, so every
// getter and hook answers with the host's objects. A separate test program,
// because the library asks the hook once per process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "duz/bad_alloc"
#include "duz/exception"
#include "duz/import"
#include "duz/stdexcept"
#include "test_allocator.h"
#include "test_host.h"

namespace test {
// The host is created on the first call and never deleted, so the same object stays valid for the
// rest of the process.
TestHost& host() {
  static TestHost* h = new TestHost;
  return *h;
}
}  // namespace test

// This is the import hook the library calls, and every call gets the same host.
duz_extern::import_provider* get_duz_import() { return &test::host(); }

namespace {

using test::TestAllocator;
using test::TestHandlers;
using test::host;
using test::handlers;

TEST(Host, GettersAnswerTheHostsObjects) {
  EXPECT_EQ(duz_extern::get_import(), &host());
  EXPECT_EQ(&duz::allocator::global_allocator(), &host().global);
  // Several getters share one host object: null_allocator and adaptor_allocator also answer the
  // global allocator, and the out-of-memory allocator is the emergency one.
  EXPECT_EQ(&duz::allocator::null_allocator(), &host().global);
  EXPECT_EQ(&duz::exception::default_allocator(), &host().exceptions);
  EXPECT_EQ(&duz::get_emergency_allocator(), &host().emergency);
  EXPECT_EQ(&duz_extern::import::get_out_of_memory_allocator(), &host().emergency);
  EXPECT_EQ(&duz_extern::import::get_locale_allocator(), &host().locale);
  EXPECT_EQ(&duz::allocator::adaptor_allocator(), &host().global);
  EXPECT_NE(host().adaptor_module, nullptr);  // asked at start-up with a module address
  EXPECT_EQ(duz_extern::import::aux_vector(), host().aux);
  EXPECT_TRUE(duz_extern::import::get_unhandled_callback().is_test_handler());
}

TEST(Host, FaultProtectedTextGoesThroughTheHost) {
  int before = host().strlen_calls;
  EXPECT_EQ(duz::faultprot_cstring("abc").len(), 3u);
  // Each call makes exactly one strlen through the host.
  EXPECT_EQ(host().strlen_calls, before + 1);
}

TEST(Host, ExceptionDataComesFromTheExceptionAllocatorWithStack) {
  // With 3 frames to save, the exception takes two blocks from the host's exception allocator.
  handlers().frames_to_save = 3;
  size_t before = host().exceptions.outstanding();
  {
    duz::exception e("f", 1, duz::ERR_DUZ_RUNTIME);
    EXPECT_EQ(host().exceptions.outstanding(), before + 2);  // data and stack buffer
    void** frames = nullptr;
    EXPECT_EQ(e.stack_trace(&frames), 3u);
    EXPECT_EQ(frames[2], reinterpret_cast<void*>(0x1002));
    EXPECT_EQ(e.begin().bad_alloc(), 0);
  }
  EXPECT_EQ(host().exceptions.outstanding(), before);
  // With no frames, the stack buffer is returned at once and the node reports STACK_ERROR.
  handlers().frames_to_save = 0;
  {
    duz::exception e("f", 1, duz::ERR_DUZ_RUNTIME);
    EXPECT_EQ(e.begin().bad_alloc(), int(duz::exception_node::STACK_ERROR));
    EXPECT_EQ(host().exceptions.outstanding(), before + 1);  // the empty buffer went back
  }
  handlers().frames_to_save = 3;
  // Budget 1 lets the data block through and fails the stack buffer. The exception still exists,
  // and the failure is reported as STACK_FAILED.
  host().exceptions.budget = 1;  // the data block only
  {
    duz::exception e("f", 1, duz::ERR_DUZ_RUNTIME);
    EXPECT_EQ(e.begin().bad_alloc(), int(duz::exception_node::STACK_FAILED));
  }
  host().exceptions.budget = -1;
}

TEST(Host, ForgottenOnlyWhenNobodyLooked) {
  // The forgotten hook fires when an exception is destroyed without being processed or looked at.
  // ERR_DUZ_RANGE reports as 1000012.
  int before = handlers().forgotten_count;
  { duz::exception e("f", 1, duz::ERR_DUZ_RANGE); }
  EXPECT_EQ(handlers().forgotten_count, before + 1);
  EXPECT_EQ(handlers().forgotten_number, 1000012);
  {
    duz::exception e("f", 1, duz::ERR_DUZ_RANGE);
    // A copy shares the data, so the pair is reported once.
    duz::exception copy(e);
  }
  EXPECT_EQ(handlers().forgotten_count, before + 2);  // once for shared data
  int caught = handlers().caught_count;
  {
    duz::exception e("f", 1, duz::ERR_DUZ_RANGE);
    // dump counts as caught, not as forgotten.
    e.dump();
  }
  EXPECT_EQ(handlers().caught_count, caught + 1);
  {
    duz::exception e("f", 1, duz::ERR_DUZ_RANGE);
    (void)e.begin();
  }
  // Reading begin() was enough to keep the last exception from being reported.
  EXPECT_EQ(handlers().forgotten_count, before + 2);
  // A new holder or argument clears the processed mark again.
  {
    duz::exception e("f", 1, duz::ERR_DUZ_RANGE);
    e.mark_processed();
    e << duz::message_argument<int>("X", 1);
  }
  EXPECT_EQ(handlers().forgotten_count, before + 3);
}

TEST(Host, OutOfMemoryHookAndAllocator) {
  int before = handlers().oom;
  size_t emergency_before = host().emergency.allocations;
  {
    // false marks a real failure, so the hook runs and the emergency allocator is used. With true
    // the failure is synthetic and there is no hook. The caller-address form runs the hook.
    duz::bad_alloc real("f", 1, false);
    EXPECT_EQ(handlers().oom, before + 1);
    EXPECT_GT(host().emergency.allocations, emergency_before);
    duz::bad_alloc synthetic("f", 1, true);
    EXPECT_EQ(handlers().oom, before + 1);
    duz::bad_alloc with_caller("f", 1, static_cast<const void*>(nullptr));
    EXPECT_EQ(handlers().oom, before + 2);
    // Each is marked processed so that none is reported as forgotten.
    real.mark_processed();
    synthetic.mark_processed();
    with_caller.mark_processed();
  }
  // Even the emergency allocator failing does not stop the raise.
  host().emergency.budget = 0;
  try {
    // tThrow raises a std::bad_alloc even with no emergency memory. Its text keeps the file name
    // without the directory, followed by the right-aligned line.
    duz::tThrow(duz::bad_alloc("dir/where.cpp", 77, false));
  } catch (const std::bad_alloc& e) {
    EXPECT_NE(std::string(e.what()).find("where.cpp:    77)"), std::string::npos) << e.what();
  }
  host().emergency.budget = -1;
}

TEST(Host, RaisedExceptionIsRegisteredUntilTheCaughtCopyGoes) {
  int recent = handlers().recent;
  EXPECT_EQ(duz::exception::get_first_registered(), nullptr);
  try {
    duz::tThrow(duz::runtime_error("f", 1, "r"));
  } catch (const duz::runtime_error& e) {
    // Only the thrown copy is registered; the raising object let go of it.
    EXPECT_EQ(duz::exception::get_first_registered(), &e);
    EXPECT_EQ(e.get_next_registered(), nullptr);
    e.mark_processed();
  }
  EXPECT_EQ(duz::exception::get_first_registered(), nullptr);
  // The recent hook ran once for the raise.
  EXPECT_EQ(handlers().recent, recent + 1);
}

TEST(Host, CopyIntoSlotLeavesTheRegistrationWithTheSource) {
  duz::exception e("f", 1, duz::ERR_DUZ_RUNTIME);
  e.register_on_thread();
  {
    duz::auto_object<duz::exception> slot;
    // copy builds into the slot. The copy equals e, but it is not put on the registration list.
    duz::exception& c = e.copy(slot);
    EXPECT_TRUE(c == e);
    EXPECT_EQ(duz::exception::get_first_registered(), &e);
    EXPECT_EQ(c.get_next_registered(), nullptr);
  }
  EXPECT_EQ(duz::exception::get_first_registered(), &e);
  e.unregister_on_thread();
  EXPECT_EQ(duz::exception::get_first_registered(), nullptr);
  e.mark_processed();
}

TEST(Host, RegistrationStacksAndUnlinksFromTheMiddle) {
  duz::exception a("f", 1, duz::ERR_DUZ_RUNTIME);
  duz::exception b("f", 2, duz::ERR_DUZ_LOGIC);
  duz::exception c("f", 3, duz::ERR_DUZ_RANGE);
  a.register_on_thread();
  b.register_on_thread();
  c.register_on_thread();
  // Registration pushes onto a per-thread stack, so the last exception registered is the first.
  EXPECT_EQ(duz::exception::get_first_registered(), &c);
  b.unregister_on_thread();  // from the middle
  EXPECT_EQ(c.get_next_registered(), &a);
  c.unregister_on_thread();  // the top: a becomes the top
  EXPECT_EQ(duz::exception::get_first_registered(), &a);
  a.unregister_on_thread();
  EXPECT_EQ(duz::exception::get_first_registered(), nullptr);
  a.mark_processed();
  b.mark_processed();
  c.mark_processed();
}

TEST(Host, AppendingUnregistersTheAppendedOne) {
  duz::exception a("f", 1, duz::ERR_DUZ_RUNTIME);
  duz::exception b("f", 2, duz::ERR_DUZ_LOGIC);
  b.register_on_thread();
  // Appending b into a takes b off the list.
  a << b;
  EXPECT_EQ(duz::exception::get_first_registered(), nullptr);
  a.mark_processed();
}

TEST(Host, UnregisteringAnUnknownExceptionIsReportedNotRaised) {
  duz::exception lost("f", 1, duz::ERR_DUZ_RANGE);
  lost.register_on_thread();
  // The host no longer knows the registered exception, so unregistering it reports the exception's
  // number to the unhandled hook instead of raising.
  TestHandlers::top = nullptr;  // the host lost track of it
  handlers().unhandled_numbers.clear();
  lost.unregister_on_thread();
  EXPECT_EQ(handlers().unhandled_numbers, std::vector<int>({1000012}));
  EXPECT_EQ(lost.get_next_registered(), nullptr);
  lost.mark_processed();
  EXPECT_EQ(duz::exception::get_first_registered(), nullptr);
}

TEST(Host, UnhandledChecksWithATestHandlerReturn) {
  handlers().unhandled_numbers.clear();
  duz::exception e("f", 1, duz::ERR_DUZ_DOMAIN);
  // A direct report gives 1000015 for ERR_DUZ_DOMAIN.
  duz_extern::import::unhandled_exception(e);
  duz::uncaught_exception_check(true);  // nothing registered, not unwinding
  e.register_on_thread();
  // e is registered and nothing is unwinding, so the check reports e, which gives the second
  // 1000015.
  duz::uncaught_exception_check(true);
  EXPECT_EQ(handlers().unhandled_numbers, std::vector<int>({1000015, 1000015}));
  e.unregister_on_thread();
  e.mark_processed();
}

// Carries the result out of Scope's destructor, which cannot return a value.
bool g_scope_seen = false;

// A scope whose destructor runs while 1 is unwinding and raises a fresh
// exception; returns whether the helper saw it pending.
template <bool Check>
bool pendingSeenWhileUnwinding() {
  struct Scope {
    duz::exception_scope_helper<Check> helper;
    bool pending = false;
    Scope() {}
    ~Scope() {
      // State is saved before the fresh exception is registered, so the helper can see it as new.
      helper.save_state();
      duz::exception fresh("f", 1, duz::ERR_DUZ_INVALID_EXC_SCP);
      fresh.register_on_thread();
      pending = helper.is_new_exception_pending();
      // With checks on, this reports 1000005 to the unhandled hook.
      helper.check_state();
      fresh.unregister_on_thread();
      fresh.mark_processed();
      g_scope_seen = pending;
    }
  };
  // Starts at the opposite of the expected result, so the test passes only if the destructor ran
  // and wrote it.
  g_scope_seen = !Check;
  try {
    Scope s;
    // Throwing an int runs ~Scope during unwinding.
    throw 1;
  } catch (int) {
  }
  return g_scope_seen;
}

TEST(Host, ScopeHelperSeesANewExceptionWhileUnwinding) {
  handlers().unhandled_numbers.clear();
  EXPECT_TRUE(pendingSeenWhileUnwinding<true>());
  EXPECT_EQ(handlers().unhandled_numbers, std::vector<int>({1000005}));
}

// The non-checking form records and reports nothing.
TEST(Host, ScopeHelperWithoutChecksSeesNothing) {
  handlers().unhandled_numbers.clear();
  EXPECT_FALSE(pendingSeenWhileUnwinding<false>());
  EXPECT_TRUE(handlers().unhandled_numbers.empty());
}

TEST(HostDeathTest, RegisteringTheTopAgainIsInfiniteRecursion) {
  // Registering e with the host by hand and then on the thread makes e the top twice, and the host
  // aborts with the recursion message.
  EXPECT_DEATH(
      {
        duz::exception e("f", 1, duz::ERR_DUZ_RUNTIME);
        handlers().register_exception(e);
        e.register_on_thread();
      },
      "HOST ABORT .*: Infinite recursion on exc");
}

}  // namespace
