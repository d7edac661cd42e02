/*
 * Tests an owning pointer that keeps the allocator its object came from. reset runs the virtual
 * destructor and returns the block to that allocator, even when the held pointer is a base
 * subobject at another address. Assigning from itself, or from a reference to the same object,
 * changes nothing. cas installs a new pointer only when the current one matches.
 * TestAllocator::outstanding confirms that every block went back.
 */
#include "duz/auto_ptr"

#include <gtest/gtest.h>

#include <new>

#include "test_allocator.h"

namespace {

using test::TestAllocator;

// Counts destructor calls from Facet and Derived; each test zeroes it first, and destroying one
// Derived adds 2.
int destroyed = 0;

struct Other {
  virtual ~Other() {}
  long pad = 1;
};
struct Facet {
  virtual ~Facet() { ++destroyed; }
};
// Facet is the second base: its address is not the block's.
struct Derived : Other, Facet {
  ~Derived() override { ++destroyed; }
};

template <class T>
T* make(TestAllocator& a) {
  // Placement-new into memory from the given allocator, so the pointer under test can return that
  // block to the same allocator.
  return ::new (a.allocate(sizeof(T))) T();
}

TEST(AutoPtr, ResetFreesTheMostDerivedObjectThroughItsAllocator) {
  TestAllocator a;
  destroyed = 0;
  Derived* d = make<Derived>(a);
  Facet* f = d;
  // Guards the premise: if Facet sat at offset zero, the test could not show that the full
  // object's address reaches the allocator.
  ASSERT_NE(static_cast<void*>(f), static_cast<void*>(d));
  duz::auto_ptr<Facet> p(f, a);
  p.reset();
  EXPECT_EQ(destroyed, 2);
  EXPECT_FALSE(p.is_valid());
  EXPECT_EQ(a.outstanding(), 0u);
  p.reset();  // empty: nothing happens
  EXPECT_EQ(destroyed, 2);
}

TEST(AutoPtr, SelfAssignmentKeepsTheObject) {
  TestAllocator a;
  destroyed = 0;
  {
    duz::auto_ptr<Facet> p(make<Facet>(a), a);
    Facet* held = p.get();
    duz::auto_ptr<Facet>& same = p;
    p = same;
    EXPECT_EQ(p.get(), held);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);  // freed once, when p ends
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(AutoPtr, ResetWithObjectAndAllocator) {
  TestAllocator a, b;
  destroyed = 0;
  duz::auto_ptr<Facet> p(make<Facet>(a), a);
  Facet* f = make<Facet>(b);
  p.reset(f, b);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(a.outstanding(), 0u);
  EXPECT_EQ(&p.get_allocator(), &b);
  p.reset(f, b);  // the object already held stays
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(p.get(), f);
  p.reset();
  EXPECT_EQ(b.outstanding(), 0u);
}

TEST(AutoPtr, AssignmentFromReference) {
  TestAllocator a, b;
  destroyed = 0;
  {
    duz::auto_ptr<Facet> p(make<Facet>(a), a);
    duz::auto_ptr<Facet> q(make<Facet>(b), b);
    Facet* held = q.get();
    // Ownership moves to p along with q's allocator b, and p's old object is freed through a
    // first.
    p = static_cast<duz::impl::auto_ptr_ref<Facet> >(q);
    EXPECT_EQ(destroyed, 1) << "p's own object goes first";
    EXPECT_EQ(a.outstanding(), 0u);
    EXPECT_EQ(p.get(), held);
    EXPECT_EQ(&p.get_allocator(), &b);
    EXPECT_FALSE(q.is_valid());
    // The same object again: nothing changes.
    duz::impl::auto_ptr_ref<Facet> same = {held, &a};
    p = same;
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(p.get(), held);
    EXPECT_EQ(&p.get_allocator(), &b);
  }
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(b.outstanding(), 0u);
}

TEST(AutoPtr, CompareAndSwap) {
  TestAllocator a;
  duz::auto_ptr<Facet> p;
  p.reset(nullptr, a);
  Facet* f = make<Facet>(a);
  Facet* g = make<Facet>(a);
  EXPECT_TRUE(p.cas(nullptr, f));
  EXPECT_EQ(p.get(), f);
  EXPECT_FALSE(p.cas(nullptr, g));
  EXPECT_EQ(p.get(), f);
  // g was never given to p, so the test destroys and frees it by hand to bring outstanding back to
  // zero.
  g->~Facet();
  a.deallocate(g);
  p.reset();
  EXPECT_EQ(a.outstanding(), 0u);
}

}  // namespace
