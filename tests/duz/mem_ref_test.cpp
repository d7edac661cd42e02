/*
 * Tests the placement-new forms that take mem_ref descriptors. Each allocates from the given
 * allocator, resets whatever the target pointer held, constructs, and stores the new object. A
 * constructor exception or a failed allocation leaves the pointer empty and returns the memory.
 * Smart-pointer blocks carry a two-word header with count and allocator in front, auto_ptr blocks
 * have exactly the size asked for, handles release through the object itself, and shared-pointer
 * blocks get their counter from a reconstruct callback. TestAllocator records sizes, callers and
 * the blocks still outstanding.
 */
#include "duz/mem_ref"

#include <gtest/gtest.h>

#include "duz/auto_ptr"
#include "duz/bad_alloc"
#include "test_allocator.h"

namespace {

using test::TestAllocator;

struct Obj {
  // The throw happens before construction completes, so the destructor count covers only objects
  // that were fully built.
  explicit Obj(int* dtors, bool fail = false) : dtors_(dtors) {
    if (fail) throw 7;
  }
  virtual ~Obj() { ++*dtors_; }
  int* dtors_;
};

// A minimal smart pointer reset as the pointer types do it: count down,
// destroy at 0, return the block from its header on.
void smart_reset(void** pp) {
  Obj* o = static_cast<Obj*>(*pp);
  *pp = nullptr;
  // The block starts at the header, so the header, not the object, is returned. The allocator is
  // read from it before deallocate frees the memory that holds it.
  duz::impl::smartptr_header* h = duz::impl::smartptr_header_of(o);
  if (--h->ref_count_ == 0) {
    duz::allocator* a = h->p_alloc_;
    o->~Obj();
    a->deallocate(h);
  }
}

TEST(SmartPtrBlock, HeaderCountAndAllocatorInFront) {
  TestAllocator a;
  int dtors = 0;
  void* ptr = nullptr;
  duz::smartptr_mem_ref ref = {&smart_reset, &ptr};
  // Without a size, the block is the header plus sizeof(Obj), and the object pointer lies just
  // past the header.
  Obj* o = new (ref, a) Obj(&dtors);
  EXPECT_EQ(ptr, o);
  EXPECT_EQ(a.last_size, sizeof(Obj) + duz::impl::smartptr_header_size);
  duz::impl::smartptr_header* h = duz::impl::smartptr_header_of(o);
  EXPECT_EQ(a.blocks.count(h), 1u);
  EXPECT_EQ(h->ref_count_, 1u);
  EXPECT_EQ(h->p_alloc_, &a);

  // Creating into the same pointer releases the old object first.
  Obj* o2 = new (ref, a, 40) Obj(&dtors);
  EXPECT_EQ(dtors, 1);
  EXPECT_EQ(a.last_size, 40 + duz::impl::smartptr_header_size);
  EXPECT_EQ(ptr, o2);
  EXPECT_EQ(a.outstanding(), 1u);
  smart_reset(&ptr);
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(SmartPtrBlock, HeaderSizeIsTwoWords) {
  EXPECT_EQ(size_t(duz::impl::smartptr_header_size), 2 * sizeof(void*));
}

TEST(SmartPtrBlock, ThrowingConstructorLeavesPointerNullAndNothingOutstanding) {
  TestAllocator a;
  int dtors = 0;
  void* ptr = nullptr;
  duz::smartptr_mem_ref ref = {&smart_reset, &ptr};
  // The nothrow form still lets a constructor exception through; only a failed allocation becomes
  // null.
  EXPECT_THROW(new (ref, a) Obj(&dtors, true), int);
  EXPECT_EQ(ptr, nullptr);
  EXPECT_EQ(a.outstanding(), 0u);
  EXPECT_THROW(new (std::nothrow, ref, a) Obj(&dtors, true), int);
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(SmartPtrBlock, NothrowOnFailingAllocatorAllocatesNothing) {
  TestAllocator a;
  int dtors = 0;
  void* ptr = nullptr;
  duz::smartptr_mem_ref ref = {&smart_reset, &ptr};
  // With a budget of 0 every allocation fails: nothrow returns null without allocating, and the
  // plain form raises bad_alloc.
  a.budget = 0;
  EXPECT_EQ(new (std::nothrow, ref, a) Obj(&dtors), nullptr);
  EXPECT_EQ(ptr, nullptr);
  EXPECT_EQ(a.allocations, 0u);
  EXPECT_THROW(new (ref, a) Obj(&dtors), duz::bad_alloc);
}

TEST(AutoPtrBlock, ExactSizeAndAllocatorWord) {
  TestAllocator a;
  int dtors = 0;
  {
    duz::auto_ptr<Obj> p;
    // The auto_ptr block has no header, so exactly 40 bytes are asked for, and the allocator is
    // kept for the free.
    new (p.mem_ref(), a, 40) Obj(&dtors);
    EXPECT_EQ(a.last_size, 40u);
    EXPECT_TRUE(p.is_valid());
    EXPECT_EQ(&p.get_allocator(), &a);
    EXPECT_EQ(a.blocks.count(p.get()), 1u);
    // Again into the same pointer: the first object goes first.
    new (p.mem_ref(), a, sizeof(Obj)) Obj(&dtors);
    EXPECT_EQ(dtors, 1);
    EXPECT_EQ(a.outstanding(), 1u);
  }
  EXPECT_EQ(dtors, 2);
  EXPECT_EQ(a.outstanding(), 0u);

  duz::auto_ptr<Obj> q;
  EXPECT_THROW(new (q.mem_ref(), a, sizeof(Obj)) Obj(&dtors, true), int);
  EXPECT_FALSE(q.is_valid());
  EXPECT_EQ(a.outstanding(), 0u);
  a.budget = 0;
  EXPECT_EQ(new (std::nothrow, q.mem_ref(), a, sizeof(Obj)) Obj(&dtors), nullptr);
  EXPECT_FALSE(q.is_valid());
}

TEST(AutoPtrBlock, ExplicitCallerIsPassedOn) {
  TestAllocator a;
  int dtors = 0;
  // A marker address that is only compared, never dereferenced. It must reach both allocate and,
  // when the constructor throws, deallocate.
  void* caller = reinterpret_cast<void*>(0x4242);
  duz::auto_ptr<Obj> p;
  new (p.mem_ref(), caller, a, sizeof(Obj)) Obj(&dtors);
  EXPECT_EQ(a.last_caller, caller);
  EXPECT_THROW(new (p.mem_ref(), caller, a, sizeof(Obj)) Obj(&dtors, true), int);
  EXPECT_EQ(a.last_free_caller, caller);
  EXPECT_EQ(a.outstanding(), 0u);
}

struct Handled : duz::releasable {
  explicit Handled(duz::allocator& a) : a_(a) {}
  void release() override {
    // a_ is part of the object, so it is copied out before the destructor runs.
    duz::allocator& a = a_;
    this->~Handled();
    a.deallocate(this);
  }
  duz::allocator& a_;
};

void handle_reset(void** pp) {
  if (*pp) static_cast<Handled*>(*pp)->release();
  *pp = nullptr;
}

TEST(HandleBlock, ResetReleasesTheHeldObject) {
  TestAllocator a;
  void* h = nullptr;
  duz::handle_mem_ref ref = {&handle_reset, &h, 0};
  new (ref, a, sizeof(Handled)) Handled(a);
  EXPECT_NE(h, nullptr);
  // handle_reset runs first and releases the first object, so only one block is outstanding.
  new (ref, a, sizeof(Handled)) Handled(a);
  EXPECT_EQ(a.outstanding(), 1u);
  handle_reset(&h);
  EXPECT_EQ(a.outstanding(), 0u);
}

struct Counted : duz::allocated_refcounted {
  static int destroyed;
  // The throw comes after the base is built, so the base's destructor runs while the memory is
  // returned.
  Counted(duz::allocator& a, bool fail) : duz::allocated_refcounted(a) {
    if (fail) throw 7;
  }
  ~Counted() override { ++destroyed; }
};
int Counted::destroyed = 0;

TEST(HandleBlock, RefcountedHandleOwnsWhatIsCreatedIntoIt) {
  TestAllocator a;
  Counted::destroyed = 0;
  {
    duz::refcounted_handle<Counted> h;
    new (h.mem_ref(), a, sizeof(Counted)) Counted(a, false);
    ASSERT_TRUE(h.is_valid());
    EXPECT_EQ(h->getRefCount(), 1u);
    duz::refcounted_handle<Counted> keep(h);
    EXPECT_EQ(h->getRefCount(), 2u);
    Counted* first = h.get();
    // Creating into a handle resets it first: the old object loses one
    // reference and survives on the copy.
    new (h.mem_ref(), a, sizeof(Counted)) Counted(a, false);
    EXPECT_NE(h.get(), first);
    EXPECT_EQ(first->getRefCount(), 1u);
    EXPECT_EQ(a.outstanding(), 2u);
    keep.reset();
    EXPECT_FALSE(keep.is_valid());
    EXPECT_EQ(Counted::destroyed, 1);
    keep.reset();  // empty: nothing
    EXPECT_EQ(Counted::destroyed, 1);
    // A failing constructor leaves the handle empty and the memory returned.
    try {
      new (h.mem_ref(), a, sizeof(Counted)) Counted(a, true);
      FAIL() << "no throw";
    } catch (int) {
    }
    EXPECT_FALSE(h.is_valid());
    EXPECT_EQ(Counted::destroyed, 2);  // the held one went in the reset step
    EXPECT_EQ(a.outstanding(), 0u);
    new (h.mem_ref(), a, sizeof(Counted)) Counted(a, false);
  }
  EXPECT_EQ(Counted::destroyed, 3);
  EXPECT_EQ(a.outstanding(), 0u);
  EXPECT_EQ(a.references, 1);  // every allocator reference was given back
}

struct Shared {
  explicit Shared(bool fail) {
    if (fail) throw 3;
  }
};

// Succeeds by placing an 8-byte counter block in the descriptor's slot.
bool reconstruct_ok(const duz::sharedptr_mem_ref* r, void*, duz::allocator& a) {
  *r->pp_refcounter_ = a.allocate(8);
  return true;
}
bool reconstruct_fails(const duz::sharedptr_mem_ref*, void*, duz::allocator&) { return false; }

TEST(SharedPtrBlock, FailedReconstructionReports128Bytes) {
  TestAllocator a;
  void* counter = nullptr;
  duz::sharedptr_mem_ref bad = {&reconstruct_fails, &counter, nullptr};
  try {
    // The failed counter reconstruction is reported as bad_alloc with size 128 and alignment 1,
    // and nothing stays allocated.
    new (bad, a) Shared(false);
    FAIL();
  } catch (const duz::bad_alloc& e) {
    EXPECT_STREQ(e.get_msgarg_by_name("size"), "128");
    EXPECT_STREQ(e.get_msgarg_by_name("alignment"), "1");
  }
  EXPECT_EQ(a.outstanding(), 0u);
  EXPECT_EQ(new (std::nothrow, bad, a) Shared(false), nullptr);
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(SharedPtrBlock, ThrowingConstructorFreesCounterAndUnlinksEnabler) {
  TestAllocator a;
  void* counter = nullptr;
  // mine is linked to outer and set as the thread's current node. When the constructor throws, the
  // counter from reconstruct_ok is freed and nulled, and the current node moves back to outer.
  duz::impl::EnablerNode outer = {nullptr};
  duz::impl::EnablerNode mine = {&outer};
  duz::impl::tlsThisPointer = &mine;
  duz::sharedptr_mem_ref ref = {&reconstruct_ok, &counter, &mine};
  EXPECT_THROW(new (ref, a) Shared(true), int);
  EXPECT_EQ(counter, nullptr);
  EXPECT_EQ(a.outstanding(), 0u);
  EXPECT_EQ(duz::impl::tlsThisPointer, &outer);
  // Clears the thread-local node so later tests on this thread start without one.
  duz::impl::tlsThisPointer = nullptr;
}

}  // namespace
