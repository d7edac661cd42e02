/*
 * Checks the duz allocator front end against TestAllocator, whose counters the tests read: the
 * last size, alignment and caller asked for, outstanding blocks, references, allocations and
 * bad_alloc reports, plus a budget and flags that make it fail on demand. Further groups cover the
 * overflow checks of allocate_raw_chunk, the release paths of allocated_refcounted and
 * allocated_releasable, and the malloc-backed root that the listed global allocators resolve to
 * while no import is installed. Several tests drive shared counters from four threads and expect
 * exact totals. The death tests run in a child process, so ending it or releasing the root leaves
 * the test process intact.
 */
#include "duz/allocator"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "duz/bad_alloc"
#include "duz/import"
#include "duz/exception"
#include "test_allocator.h"
#include "support/skip.h"

namespace {

using test::TestAllocator;

// Returns the named message argument as a std::string, so EXPECT_EQ compares text rather than
// pointers.
std::string arg(const duz::exception& e, const char* name) { return e.get_msgarg_by_name(name); }

TEST(AllocatorFrontEnd, SizeZeroAsksForOneByteButReportsZero) {
  TestAllocator a;
  // A zero-byte request reaches the back end as one byte.
  void* p = a.allocate(0);
  EXPECT_EQ(a.last_size, 1u);
  a.deallocate(p);
  // With a budget of zero the next back-end allocation fails, and the exception still reports the
  // size 0 the caller asked for, with alignment 1.
  a.budget = 0;
  try {
    a.allocate(0);
    FAIL() << "no exception";
  } catch (const duz::bad_alloc& e) {
    EXPECT_EQ(e.error_no(), 1000002);
    EXPECT_EQ(arg(e, "size"), "0");
    EXPECT_EQ(arg(e, "alignment"), "1");
  }
  // The failed request leaves no block outstanding.
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(AllocatorFrontEnd, AlignedAsksForAtLeastTheAlignment) {
  struct Case {
    size_t n, alignment, asked;
  } cases[] = {{3, 16, 16}, {40, 16, 40}, {16, 16, 16}, {0, 8, 8}};
  // Sizes below the alignment are raised to it (3 at 16 asks 16, 0 at 8 asks 8); sizes at or above
  // it pass unchanged (40 at 16 asks 40).
  for (const Case& c : cases) {
    TestAllocator a;
    void* p = a.allocateAligned(c.n, c.alignment);
    EXPECT_EQ(a.last_size, c.asked) << c.n;
    EXPECT_EQ(a.last_alignment, c.alignment);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
    a.deallocate(p);
    EXPECT_EQ(a.allocateAlignedNoThrow(c.n, c.alignment) != nullptr, true);
    EXPECT_EQ(a.last_size, c.asked);
  }
}

void* last_block = nullptr;
// noinline keeps a real call, so the return address the front end records lies inside this
// function's code.
__attribute__((noinline)) void call_allocate(duz::allocator& a) { last_block = a.allocate(8); }

TEST(AllocatorFrontEnd, CallerAddressIsTheCallSiteOrTheGivenOne) {
  TestAllocator a;
  // Only compared, never dereferenced: an explicit caller is passed through unchanged for both
  // allocate and deallocate.
  const void* given = reinterpret_cast<const void*>(0x1234);
  a.deallocate(a.allocate(8, given), given);
  EXPECT_EQ(a.last_caller, given);
  EXPECT_EQ(a.last_free_caller, given);
  // Without an explicit caller the front end passes its own return address:
  // an address inside the function that called it.
  call_allocate(a);
  uintptr_t here = reinterpret_cast<uintptr_t>(reinterpret_cast<const void*>(&call_allocate));
  uintptr_t caller = reinterpret_cast<uintptr_t>(a.last_caller);
  // The recorded address must fall within 4096 bytes after the start of call_allocate, a window
  // that assumes its code is shorter than that.
  EXPECT_GE(caller, here);
  EXPECT_LT(caller, here + 4096);
  a.deallocate(last_block);
}

TEST(AllocatorFrontEnd, NoThrowFormsReturnNull) {
  TestAllocator a;
  a.budget = 0;
  // The no-throw forms return null and add no bad_alloc information; the throwing aligned form
  // below adds it exactly once.
  EXPECT_EQ(a.allocateNoThrow(10), nullptr);
  EXPECT_EQ(a.allocateAlignedNoThrow(10, 16), nullptr);
  EXPECT_EQ(a.bad_alloc_infos, 0u);
  EXPECT_THROW(a.allocateAligned(10, 32), duz::bad_alloc);
  EXPECT_EQ(a.bad_alloc_infos, 1u);
}

TEST(AllocatorFrontEnd, ReallocKeepsMovesOrFails) {
  // old block size, new size, kept in place, bytes copied when moved
  struct Case {
    size_t old_size, new_size;
    bool kept;
  } cases[] = {
      {100, 60, true},  {100, 50, false}, {100, 101, false}, {100, 100, true},
      {16, 1, true},    {17, 8, false},   {17, 9, true},     {8, 16, false},
  };
  // Growth always moves here; shrinking 100 to 60 or 17 to 9 stays in place, 100 to 50 or 17 to 8
  // moves, and 16 to 1 stays.
  for (const Case& c : cases) {
    TestAllocator a;
    char* p = static_cast<char*>(a.allocate(c.old_size));
    // Bytes i+1 are nonzero and differ by position, so a shifted or partial copy fails the check
    // over the first min(old, new) bytes.
    for (size_t i = 0; i < c.old_size; ++i) p[i] = char(i + 1);
    char* q = static_cast<char*>(a.realloc(p, c.new_size));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q == p, c.kept) << c.old_size << " -> " << c.new_size;
    size_t keep = c.old_size < c.new_size ? c.old_size : c.new_size;
    for (size_t i = 0; i < keep; ++i) ASSERT_EQ(q[i], char(i + 1));
    if (!c.kept) {
      // A moved block is asked for at exactly the new size.
      EXPECT_EQ(a.last_size, c.new_size);
    }
    // One block is outstanding either way, because a move frees the old block.
    EXPECT_EQ(a.outstanding(), 1u);
    a.deallocate(q);
  }
}

TEST(AllocatorFrontEnd, ReallocEdges) {
  TestAllocator a;
  void* p = a.allocate(10);
  // Reallocating to zero frees the block and returns null.
  EXPECT_EQ(a.realloc(p, 0), nullptr);
  EXPECT_EQ(a.outstanding(), 0u);
  void* q = a.realloc(nullptr, 10);
  EXPECT_NE(q, nullptr);
  // The throwing form also treats zero as a free, not as a failure.
  EXPECT_EQ(a.reallocThrow(q, 0), nullptr);  // frees, no exception
  EXPECT_EQ(a.outstanding(), 0u);

  // An allocator that cannot tell sizes: null, block untouched; the throwing
  // form raises.
  a.know_sizes = false;
  char* r = static_cast<char*>(a.allocate(4));
  memcpy(r, "abc", 4);
  EXPECT_EQ(a.realloc(r, 40), nullptr);
  EXPECT_STREQ(r, "abc");
  EXPECT_THROW(a.reallocThrow(r, 40), duz::bad_alloc);
  // Neither refusal freed the block, so it is still the one outstanding.
  EXPECT_EQ(a.outstanding(), 1u);
  a.deallocate(r);

  // A failed move leaves the old block as it was.
  a.know_sizes = true;
  char* s = static_cast<char*>(a.allocate(4));
  a.budget = 0;
  EXPECT_EQ(a.realloc(s, 400), nullptr);
  // The old block is still outstanding after the failed move.
  EXPECT_EQ(a.outstanding(), 1u);
  a.deallocate(s);
}

TEST(AllocatorFrontEnd, MalfunctionCounterFailsFromTheKthReport) {
  TestAllocator a;
  // With a start counter of 3, the first two reports pass, and every report from the third on
  // fails and sets errno to ENOMEM.
  a.setMalfunctionStartCounter(3);
  EXPECT_FALSE(a.reportAllocationAndHandleFailingModeDueToMalfunctionStartCounter());
  EXPECT_FALSE(a.reportAllocationAndHandleFailingModeDueToMalfunctionStartCounter());
  for (int i = 0; i < 3; ++i) {
    errno = 0;
    EXPECT_TRUE(a.reportAllocationAndHandleFailingModeDueToMalfunctionStartCounter());
    EXPECT_EQ(errno, ENOMEM);
  }
  // A counter of 0 turns the failing mode off again.
  a.setMalfunctionStartCounter(0);
  EXPECT_FALSE(a.reportAllocationAndHandleFailingModeDueToMalfunctionStartCounter());
  EXPECT_TRUE(a.mayProvokeMalfunctionsInAllocationInterface());
}

TEST(AllocatorFrontEnd, ProvokedFailureRaisesThroughTheFrontEnd) {
  TestAllocator a;
  // Makes the front end consult the counter on each allocation, so the third allocate throws and
  // the no-throw call after it returns null.
  a.consult_malfunction_counter = true;
  a.setMalfunctionStartCounter(3);
  void* p = a.allocate(4);
  void* q = a.allocate(4);
  EXPECT_THROW(a.allocate(4), duz::bad_alloc);
  EXPECT_EQ(a.allocateNoThrow(4), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  a.deallocate(p);
  a.deallocate(q);
}

TEST(AllocatorFrontEnd, MalfunctionCounterIsExactUnderThreads) {
  TestAllocator a;
  const int kThreads = 4, kEach = 1000;
  // 4 threads times 1000 reports with a start of 2001: reports 1 to 2000 pass and the other 2000
  // fail, so the total matches only if each report is counted once.
  a.setMalfunctionStartCounter(kThreads * kEach / 2 + 1);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        if (a.reportAllocationAndHandleFailingModeDueToMalfunctionStartCounter()) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), kThreads * kEach / 2);
}

TEST(AllocatorDefaults, BaseOperations) {
  TestAllocator a;
  // The base class defaults: 8-byte alignment, one reference, itself as small-size allocator and
  // non-temporary parent, and no parent.
  EXPECT_EQ(a.getAlignmentSize(), 8u);
  EXPECT_EQ(a.getRefCount(), 1u);
  EXPECT_EQ(&a.smallSizeAllocator(), &a);
  EXPECT_EQ(a.getParentAllocator(), nullptr);
  EXPECT_EQ(a.getNonTempParentAllocator(), &a);
  {
    // A sub-allocator is the allocator itself behind a handle that adds a reference; the copy adds
    // another, and both are dropped when the scope ends.
    duz::allocator_handle h = a.createSubAllocator("sub", duz::TC_INHERIT_FROM_PARENT);
    EXPECT_EQ(h.get(), &a);
    EXPECT_EQ(a.references, 2);
    duz::allocator_handle copy = h;
    EXPECT_EQ(a.references, 3);
  }
  EXPECT_EQ(a.references, 1);
  EXPECT_EQ(a.reservations(5), nullptr);
}

TEST(AllocatorDefaults, BlockAndExecAllocatorsAreRefusedWithoutTellingTheHost) {
  TestAllocator a;
  try {
    // An exec allocator is refused with bad_alloc and the same error number as a failed
    // allocation.
    a.createExecAllocator("x", duz::TC_INHERIT_FROM_PARENT);
    FAIL();
  } catch (const duz::bad_alloc& e) {
    EXPECT_EQ(e.error_no(), 1000002);
  }
  EXPECT_THROW(a.createBlockAllocator("x", 64, duz::TC_INHERIT_FROM_PARENT), duz::bad_alloc);
}

// ---- allocate_raw_chunk -----------------------------------------------------------

TEST(AllocateRawChunk, ZeroTouchesNothingAndTooManyItemsRaise) {
  TestAllocator a;
  // Zero items gives a null pointer without calling the allocator at all.
  duz::allocate_raw_chunk<char> none(0, a);
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_EQ(a.allocations, 0u);

  duz::allocate_raw_chunk<uint32_t> some(5, a);
  EXPECT_EQ(a.last_size, 20u);
  a.deallocate(some.get());

  // The smallest count whose byte size exceeds SIZE_MAX - 4; it must raise before allocating, so
  // the allocation count stays at the one made for some.
  const size_t too_many = (SIZE_MAX - 4) / sizeof(uint32_t) + 1;
  try {
    duz::allocate_raw_chunk<uint32_t> big(too_many, a);
    FAIL();
  } catch (const duz::bad_alloc& e) {
    // The item count is the argument named "items: ", and the text beside it is the first
    // parameter with an empty name.
    EXPECT_EQ(arg(e, "items: "), std::to_string(too_many));
    const duz::msg_parameter* first = e.begin().first();
    ASSERT_NE(first, nullptr);
    while (first != nullptr && first->name_len_ != 0) first = first->next();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->value(), "trying to allocate ");
  }
  EXPECT_EQ(a.allocations, 1u);
}

TEST(AllocateRawChunk, BoundsOnI386Only) {
  if (sizeof(size_t) != 4) VELDRA_SKIP_BY_DESIGN("32-bit size_t figures");
  TestAllocator a;
  try {
    // For one-byte items the smallest refused count is (SIZE_MAX - 4) / 1 + 1, which on 32 bits is
    // 4294967292.
    duz::allocate_raw_chunk<char> big(size_t(4294967292u), a);
    FAIL();
  } catch (const duz::bad_alloc& e) {
    EXPECT_EQ(arg(e, "items: "), "4294967292");
  }
  // (4294967295 - 4) / 4 = 1073741822.75, which truncates to 1073741822.
  EXPECT_EQ((SIZE_MAX - 4) / 4, 1073741822u);
}

// ---- allocated_refcounted / allocated_releasable --------------------------------------

struct Counted : duz::allocated_refcounted {
  // Counts its destructor runs through dtors_, so the tests can tell which release destroyed it.
  explicit Counted(duz::allocator& a, int* dtors) : duz::allocated_refcounted(a), dtors_(dtors) {}
  ~Counted() override { ++*dtors_; }
  int* dtors_;
};

struct Single : duz::allocated_releasable {
  explicit Single(duz::allocator& a, int* dtors) : duz::allocated_releasable(a), dtors_(dtors) {}
  ~Single() override { ++*dtors_; }
  int* dtors_;
};

// A second base first, so the complete object does not start at the
// refcounted part.
struct Padding {
  virtual ~Padding() {}
  char pad[24];
};
struct OffsetCounted : Padding, Counted {
  OffsetCounted(duz::allocator& a, int* dtors) : Counted(a, dtors) {}
};

TEST(AllocatedRefcounted, LastReleaseDestroysFreesThenReleasesAllocator) {
  TestAllocator a;
  int dtors = 0;
  Counted* c = new (a.allocate(sizeof(Counted))) Counted(a, &dtors);
  // Constructing the object takes a reference on its allocator, raising the count from 1 to 2.
  EXPECT_EQ(a.references, 2);
  c->addReference();
  EXPECT_EQ(c->getRefCount(), 2u);
  c->release();
  EXPECT_EQ(dtors, 0);
  EXPECT_EQ(a.outstanding(), 1u);
  // The last release runs the destructor, frees the block and then drops the allocator reference
  // back to 1.
  c->release();
  EXPECT_EQ(dtors, 1);
  EXPECT_EQ(a.outstanding(), 0u);
  EXPECT_EQ(a.references, 1);
}

TEST(AllocatedRefcounted, CountIsExactUnderThreads) {
  TestAllocator a;
  int dtors = 0;
  Counted* c = new (a.allocate(sizeof(Counted))) Counted(a, &dtors);
  const int kThreads = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([c] {
      for (int i = 0; i < kEach; ++i) {
        c->addReference();
        c->release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(c->getRefCount(), 1u);
  EXPECT_EQ(dtors, 0);
  c->release();
  EXPECT_EQ(dtors, 1);
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(AllocatedRefcounted, FreesTheCompleteObject) {
  TestAllocator a;
  int dtors = 0;
  void* block = a.allocate(sizeof(OffsetCounted));
  OffsetCounted* o = new (block) OffsetCounted(a, &dtors);
  Counted* part = o;
  // Guards the premise: the Counted subobject must not start where the block does.
  ASSERT_NE(static_cast<void*>(part), block);
  // addReferences(3) on top of the first gives 4, so the fourth release destroys.
  part->addReferences(3);
  EXPECT_EQ(part->getRefCount(), 4u);
  for (int i = 0; i < 4; ++i) part->release();
  EXPECT_EQ(dtors, 1);
  EXPECT_EQ(a.outstanding(), 0u);  // the block at its start was freed
}

TEST(AllocatedRefcounted, EmbeddedObjectStillDropsItsReference) {
  TestAllocator a;
  int dtors = 0;
  {
    // An object that is never released still takes and returns its allocator reference through its
    // constructor and destructor.
    Counted c(a, &dtors);
    EXPECT_EQ(a.references, 2);
  }
  EXPECT_EQ(a.references, 1);
}

TEST(AllocatedReleasable, ReleaseDestroysAndFrees) {
  TestAllocator a;
  int dtors = 0;
  Single* s = new (a.allocate(sizeof(Single))) Single(a, &dtors);
  EXPECT_EQ(a.references, 2);
  EXPECT_EQ(&s->get_allocator(), &a);
  // Releasing a releasable object destroys it and frees its block at once, with no count involved.
  s->release();
  EXPECT_EQ(dtors, 1);
  EXPECT_EQ(a.outstanding(), 0u);
  EXPECT_EQ(a.references, 1);  // released once, not twice
  {
    Single embedded(a, &dtors);
  }
  EXPECT_EQ(a.references, 1);
}

// Gives blocks back by throwing.
struct ThrowingFree : TestAllocator {
  // Throws an int from the free that release performs.
  void deallocateImpl(void*, const void*) override { throw 1; }
};

TEST(AllocatedReleasableDeathTest, AnExceptionLeavingReleaseEndsTheProcess) {
  // The throw from deallocateImpl during release ends the process with the message the unexpected
  // handler prints below.
  EXPECT_DEATH(
      {
        ThrowingFree a;
        int dtors = 0;
        Single* s = new (a.allocate(sizeof(Single))) Single(a, &dtors);
        s->release();
      },
      "unexpected exception type thrown");
}

// ---- DuzMallocAllocator ------------------------------------------------------------

TEST(DuzMallocAllocator, WithoutHostEveryAllocatorIsTheRoot) {
  // The identities below hold only while no import is installed.
  ASSERT_EQ(duz_extern::get_import(), nullptr);
  duz::allocator* all[] = {&duz::allocator::global_allocator(),
                           &duz::allocator::internal_global_allocator(),
                           &duz::allocator::null_allocator(),
                           &duz::allocator::composite_allocator(),
                           &duz::allocator::allocate_only_allocator(),
                           &duz::allocator::adaptor_allocator(),
                           &duz::exception::default_allocator(),
                           &duz::get_emergency_allocator(),
                           &duz_extern::import::get_out_of_memory_allocator(),
                           &duz_extern::import::get_locale_allocator()};
  for (duz::allocator* a : all) {
    // Each listed allocator is the one malloc-backed root, which reports alignment 0 and no
    // parent.
    EXPECT_EQ(a, &duz_extern::DuzMallocAllocator::root());
    EXPECT_STREQ(a->getName(), "DuzMallocAllocator");
    EXPECT_EQ(a->getAlignmentSize(), 0u);
    EXPECT_EQ(a->getParentAllocator(), nullptr);
  }
}

// The front end serves the root with malloc and free directly: it finds the
// root by its room, and the blocks are interchangeable with malloc's (ASan
// reports a mismatch otherwise); a child still goes through its interface.
TEST(DuzMallocAllocator, RootFrontEndBlocksAreMallocBlocks) {
  duz::allocator& root = duz::allocator::global_allocator();
  // The root object lives in malloc_root_room.
  ASSERT_EQ(static_cast<void*>(&root), static_cast<void*>(duz::impl::malloc_root_room));
  // A zero-byte request still returns a block, and std::free accepts it.
  void* a = root.allocate(0);
  ASSERT_NE(a, nullptr);
  std::free(a);
  void* b = std::malloc(24);
  root.deallocate(b);
  void* c = root.allocateNoThrow(100);
  std::memset(c, 1, 100);
  root.deallocate(c);
  root.deallocate(nullptr);
  duz::allocator_handle child = root.createBlockAllocator("child", 64, duz::TC_INHERIT_FROM_PARENT);
  void* d = child->allocate(8);
  // A block allocator created with block size 64 hands out 64-byte aligned blocks.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 64, 0u) << "the child's own alignment";
  child->deallocate(d);
}

TEST(DuzMallocAllocator, BlockAllocatorAlignment) {
  duz::allocator& root = duz::allocator::global_allocator();
  struct Case {
    size_t block_size, alignment;
  } cases[] = {{0, 4096}, {64, 64}, {48, 0}, {1, 1}, {2, 2}, {4, 4}};
  // Block size 0 gives alignment 4096, 48 gives 0, and 64, 1, 2 and 4 give themselves.
  for (const Case& c : cases) {
    duz::allocator_handle h = root.createBlockAllocator("x", c.block_size, duz::TC_INHERIT_FROM_PARENT);
    EXPECT_STREQ(h->getName(), "x");
    EXPECT_EQ(h->getParentAllocator(), &root);
    EXPECT_EQ(h->getAlignmentSize(), c.alignment) << c.block_size;
    // Alignment 0 promises none, so only allocators that report one are checked.
    if (c.alignment != 0) {
      // Small blocks get at least posix_memalign's smallest alignment.
      void* p = h->allocate(10);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % sizeof(void*), 0u);
      h->deallocate(p);
      // A child of a small-block allocator keeps its 64-bit count 8-byte aligned.
      duz::allocator_handle child = h->createBlockAllocator("y", 16, duz::TC_INHERIT_FROM_PARENT);
      // The child allocator object itself must sit on an 8-byte boundary.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(&*child) % 8, 0u);
    }
  }
}

// The allocator's 64-bit count takes 8-byte alignment on i386 too, where a
// plain uint64_t member would only get 4.
static_assert(alignof(duz_extern::DuzMallocAllocator) >= 8, "8-byte aligned count");

TEST(DuzMallocAllocator, ChildLivesByItsCountRootIsNeverDestroyed) {
  duz::allocator& root = duz::allocator::global_allocator();
  duz::allocator_handle h = root.createBlockAllocator("child", 64, duz::TC_INHERIT_FROM_PARENT);
  EXPECT_EQ(h->getRefCount(), 1u);
  h->addReference();
  EXPECT_EQ(h->getRefCount(), 2u);
  h->release();
  EXPECT_EQ(h->getRefCount(), 1u);
  // The handle's release destroys it (ASan reports a leak otherwise).
  // Other objects of the process may hold references to the root: release
  // them all in a child process of its own, then once more.
  EXPECT_EXIT(
      {
        for (size_t n = root.getRefCount(); n > 0; --n) root.release();
        root.release();
        bool intact = root.getRefCount() == 1 &&
                      std::strcmp(root.getName(), "DuzMallocAllocator") == 0;
        std::_Exit(intact ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DuzMallocAllocator, AlignmentsPosixMemalignRefusesFail) {
  duz::allocator& root = duz::allocator::global_allocator();
  // Alignment 3 is not a power of two, so the no-throw form returns null.
  EXPECT_EQ(root.allocateAlignedNoThrow(8, 3), nullptr);
  void* p = root.allocateAlignedNoThrow(8, 64);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  root.deallocate(p);
}

TEST(DuzMallocAllocator, BadAllocInfoNamesSizeNameTypeAndAlignment) {
  duz::allocator& root = duz::allocator::global_allocator();
  struct Case {
    size_t alignment;
    const char* shown;
  } cases[] = {{1, ""}, {16, "16"}};
  // Alignment 1 is shown as an empty string, 16 as its number.
  for (const Case& c : cases) {
    duz::bad_alloc e(__FILE__, __LINE__, true);
    root.addBadAllocInfo(e, 100, c.alignment);
    EXPECT_EQ(arg(e, "size"), "100");
    EXPECT_EQ(arg(e, "name"), "DuzMallocAllocator");
    EXPECT_EQ(arg(e, "type"), "DuzMallocAllocator");
    EXPECT_EQ(arg(e, "alignment"), c.shown);
    e.mark_processed();
  }
}

TEST(DuzMallocAllocator, RefusedAlignmentRaisesWithItsArguments) {
  try {
    // The throwing form names size and alignment, and what() returns the text with $REASON$ still
    // in it.
    duz::allocator::global_allocator().allocateAligned(100, 3);
    FAIL();
  } catch (const duz::bad_alloc& e) {
    EXPECT_EQ(arg(e, "size"), "100");
    EXPECT_EQ(arg(e, "alignment"), "3");
    EXPECT_STREQ(e.what(), "Allocation failed $REASON$");
  }
}

TEST(DuzMallocAllocatorDeathTest, StatisticsEndTheProcess) {
  // Asking the root for statistics ends the process; any death message matches.
  EXPECT_DEATH(duz::allocator::global_allocator().getStatistics(), "");
}

TEST(NewHandler, RaisesBadAlloc) {
  try {
    // The exception is caught as std::bad_alloc, with the same what() text as a refused
    // allocation.
    duz::new_handler();
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "Allocation failed $REASON$");
  }
}

TEST(UnexpectedHandlerDeathTest, PrintsTheAbortLine) {
  // The pattern needs ABORT, a bracketed location in duz/impl/allocator.cpp with a line number,
  // then the message.
  EXPECT_DEATH(duz::unexpected_handler(), "ABORT\\[[^]]*duz/impl/allocator.cpp:[0-9]+\\]: unexpected exception type thrown");
}

}  // namespace
