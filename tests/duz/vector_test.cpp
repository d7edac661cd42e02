/*
 * Tests duz::vector against a counting test allocator. They check that storage comes only from the
 * allocator the vector was given, that growth follows a fixed doubling rule, and that a failed
 * allocation or a failed element copy leaves the vector as it was. Differential tests replay
 * random edits on std::vector and compare contents after every step, and the contents() overloads
 * flatten a vector for that comparison. Swap tests cover both cases: with one allocator the
 * storage is exchanged, and with two allocators the contents are copied while each vector keeps
 * its own allocator. Tracked's static counters are shared by all tests, so a test that changes
 * copies_left sets it back to -1 before it checks anything.
 */
#include "duz/vector"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "container_test_util.h"
#include "duz/bad_alloc"
#include "duz/stdexcept"
#include "duz/string"
#include "test_allocator.h"
#include "support/skip.h"

// Count of Tracked instances now alive; tests compare it with expected element counts, so it must
// start at zero.
long test::Tracked::live = 0;
// The value the copy-failure test restores after each trial; every other test runs with it and
// expects no copy to throw.
long test::Tracked::copies_left = -1;

namespace {

using test::Placed;
using test::TestAllocator;
using test::Tracked;

// Flattens vectors whose elements carry a member v, such as Tracked, into ints for comparison with
// a std::vector<int>.
template <class T>
std::vector<int> contents(const duz::vector<T>& v) {
  std::vector<int> r;
  for (const T& x : v) r.push_back(static_cast<int>(x.v));
  return r;
}
// Non-template overload, chosen over the template for duz::vector<int>, since int has no member v.
std::vector<int> contents(const duz::vector<int>& v) { return std::vector<int>(v.begin(), v.end()); }

// A vector built from just an allocator allocates nothing, has null begin and end, and refers to
// the very allocator object passed in.
TEST(Vector, EmptyHoldsNoStorage) {
  TestAllocator a;
  duz::vector<int*> v(a);
  EXPECT_EQ(v.begin(), nullptr);
  EXPECT_EQ(v.end(), nullptr);
  EXPECT_EQ(v.capacity(), 0u);
  EXPECT_EQ(&v.get_allocator(), &a);
  EXPECT_EQ(a.allocations, 0u);
}

// New capacity is the larger of twice the old capacity and the size needed: {10, 11} needs 21 > 20
// and gets 21; {0, 1} doubles 0 to 0, so it takes exactly 1.
TEST(Vector, GrowthDoublesOrTakesExactlyEnough) {
  struct Case {
    size_t size, added, capacity;
  } cases[] = {{0, 1, 1}, {1, 1, 2}, {2, 1, 4}, {10, 3, 20}, {10, 10, 20}, {10, 11, 21},
               {10, 30, 40}, {0, 7, 7}};
  for (const Case& c : cases) {
    TestAllocator a;
    duz::vector<int> v(a);
    // Reserving exactly c.size first pins the starting capacity, so only the second resize
    // exercises growth.
    v.reserve(c.size);
    v.resize(c.size, 1);
    ASSERT_EQ(v.capacity(), c.size);
    v.resize(c.size + c.added, 2);
    EXPECT_EQ(v.capacity(), c.capacity) << c.size << " + " << c.added;
    EXPECT_EQ(v.size(), c.size + c.added);
    // One block left means the old array was returned after each reallocation.
    EXPECT_EQ(a.outstanding(), 1u);
  }
}

TEST(Vector, PushBackCapacitiesFromOne) {
  TestAllocator a;
  duz::vector<int> v(a);
  std::vector<size_t> caps;
  for (int i = 0; i < 9; ++i) {
    v.push_back(i);
    caps.push_back(v.capacity());
  }
  // Doubling from 1: the capacity changes only when the size passes 1, 2, 4 and 8.
  EXPECT_EQ(caps, (std::vector<size_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
  EXPECT_EQ(contents(v), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// resize(n) fills new elements with zero and shrinking keeps capacity, while raw_resize past
// capacity allocates exactly the requested count.
TEST(Vector, ResizeZeroesAndRawResizeReallocatesExactly) {
  TestAllocator a;
  duz::vector<uint32_t> v(a);
  v.resize(5);
  EXPECT_EQ(std::vector<uint32_t>(v.begin(), v.end()), std::vector<uint32_t>(5, 0));
  v.resize(2);
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(v.capacity(), 5u);
  v.raw_resize(4);  // within capacity: no allocation
  EXPECT_EQ(v.capacity(), 5u);
  EXPECT_EQ(a.allocations, 1u);
  // 11 exceeds capacity 5; doubling would give 10, yet capacity becomes exactly 11, so raw_resize
  // does not use the doubling rule.
  v.raw_resize(11);
  EXPECT_EQ(v.capacity(), 11u);
  EXPECT_EQ(v.size(), 11u);
  // The existing prefix survives the reallocation.
  EXPECT_EQ(v[0], 0u);
  EXPECT_EQ(a.outstanding(), 1u);
  v.raw_resize(0);
  EXPECT_TRUE(v.empty());
}

// Random edits mirrored on std::vector, with an element type that counts its
// instances so that every construction is matched by a destruction.
TEST(Vector, DifferentialAgainstStdVector) {
  TestAllocator a;
  // A fixed seed makes every failing step reproducible.
  std::mt19937 rng(12345);
  {
    duz::vector<Tracked> v(a);
    duz::vector<int> w(a);
    std::vector<int> ref;
    for (int step = 0; step < 4000; ++step) {
      // pos may equal the size, which means inserting at the end; the erase case guards against it
      // separately.
      size_t pos = ref.empty() ? 0 : rng() % (ref.size() + 1);
      int op = static_cast<int>(rng() % 8);
      int val = static_cast<int>(rng() % 1000);
      switch (op) {
        case 0:
        case 1:
          v.push_back(Tracked(val));
          w.push_back(val);
          ref.push_back(val);
          break;
        case 2: {
          size_t n = rng() % 6;
          v.insert(v.begin() + pos, n, Tracked(val));
          w.insert(w.begin() + pos, n, val);
          ref.insert(ref.begin() + pos, n, val);
          break;
        }
        case 3:
          if (pos < ref.size()) {
            // n lies in [0, size - pos], so the erased range stays in bounds, and n = 0 erases
            // nothing.
            size_t n = rng() % (ref.size() - pos + 1);
            v.erase(v.begin() + pos, v.begin() + pos + n);
            w.erase(w.begin() + pos, w.begin() + pos + n);
            ref.erase(ref.begin() + pos, ref.begin() + pos + n);
          }
          break;
        case 4: {
          // n lies in [0, size + 7], so a resize may shrink, keep or grow the vector.
          size_t n = rng() % (ref.size() + 8);
          v.resize(n, Tracked(val));
          w.resize(n, val);
          ref.resize(n, val);
          break;
        }
        case 5:
          if (!ref.empty()) {
            v.pop_back();
            w.pop_back();
            ref.pop_back();
          }
          break;
        case 6: {
          Tracked src[4] = {val, val + 1, val + 2, val + 3};
          int isrc[4] = {val, val + 1, val + 2, val + 3};
          size_t n = rng() % 5;
          v.insert(v.begin() + pos, src, src + n);
          w.insert(w.begin() + pos, isrc, isrc + n);
          ref.insert(ref.begin() + pos, isrc, isrc + n);
          break;
        }
        case 7:
          // An element of the vector itself as the value.
          if (!ref.empty()) {
            size_t from = rng() % ref.size();
            int x = ref[from];
            // v[from] refers into v itself, so insert must read the value correctly even when the
            // insertion moves or reallocates the array it lives in.
            v.insert(v.begin() + pos, 3, v[from]);
            w.insert(w.begin() + pos, 3, w[from]);
            ref.insert(ref.begin() + pos, 3, x);
          }
          break;
      }
      ASSERT_EQ(contents(v), ref) << "step " << step << " op " << op;
      ASSERT_EQ(contents(w), ref) << "step " << step << " op " << op;
      // Only v holds Tracked elements and the temporaries are gone by now, so live must equal the
      // element count.
      ASSERT_EQ(Tracked::live, static_cast<long>(ref.size()));
      ASSERT_LE(v.size(), v.capacity());
    }
    // clear destroys every element but keeps the array.
    v.clear();
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_GT(v.capacity(), 0u);
  }
  // Both vectors are destroyed at the end of the scope, so every block must be back.
  EXPECT_EQ(a.outstanding(), 0u);
}

// Placed records the allocator it was constructed with; push_back, insert, resize and the copy
// constructor given b must each pass the vector's own allocator.
TEST(Vector, ElementsAreCopiedWithTheVectorsAllocator) {
  TestAllocator a, b;
  duz::vector<Placed> v(a);
  Placed p(7);
  v.push_back(p);
  v.insert(v.begin(), 2, p);
  v.resize(6, p);
  for (const Placed& x : v) EXPECT_EQ(x.where, &a);
  duz::vector<Placed> w(v, b);
  for (const Placed& x : w) EXPECT_EQ(x.where, &b);
}

TEST(Vector, AtRaisesOutOfRange) {
  TestAllocator a;
  duz::vector<int> v(3, 9, a);
  EXPECT_EQ(v.at(2), 9);
  // size_t(-1) checks that the bounds test does not wrap around.
  for (size_t i : {size_t(3), size_t(100), size_t(-1)}) {
    try {
      v.at(i);
      FAIL() << "no exception for " << i;
    } catch (const duz::out_of_range& e) {
      EXPECT_NE(e.error_no(), 0);
    }
  }
}

// Every allocation point of growth, in turn, fails: the vector and the
// allocator's blocks stay as they were.
TEST(Vector, FailedGrowthLeavesTheVectorUnchanged) {
  TestAllocator a;
  // Enables the malfunction counter; the counter is set to 0 again before the results are checked.
  a.consult_malfunction_counter = true;
  duz::vector<int> v(a);
  for (int i = 0; i < 4; ++i) v.push_back(i);
  ASSERT_EQ(v.capacity(), 4u);
  int* before = v.data();
  a.setMalfunctionStartCounter(1);  // the next allocation fails
  // Capacity is 4 and full, so each of these four calls needs a new block, and each one fails.
  EXPECT_THROW(v.push_back(4), duz::bad_alloc);
  EXPECT_THROW(v.insert(v.begin(), 10, 5), duz::bad_alloc);
  EXPECT_THROW(v.reserve(100), duz::bad_alloc);
  EXPECT_THROW(v.raw_resize(100), duz::bad_alloc);
  a.setMalfunctionStartCounter(0);
  EXPECT_EQ(v.data(), before);
  EXPECT_EQ(contents(v), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(a.outstanding(), 1u);
}

// Inserting 3 copies into a full array of 4 makes 7 copies; with allowed from 0 to 6 one copy
// throws, and at 7 all succeed.
TEST(Vector, FailedElementCopyDuringGrowthLeavesTheVectorUnchanged) {
  TestAllocator a;
  // A failure at each copy in turn: three new elements, then the four old.
  for (long allowed = 0; allowed < 8; ++allowed) {
    {
      duz::vector<Tracked> v(a);
      v.reserve(4);
      for (int i = 0; i < 4; ++i) v.push_back(Tracked(i));
      Tracked x(42);
      Tracked::copies_left = allowed;
      bool failed = false;
      try {
        v.insert(v.begin() + 2, 3, x);
      } catch (const std::runtime_error&) {
        failed = true;
      }
      Tracked::copies_left = -1;
      EXPECT_EQ(failed, allowed < 7) << allowed;
      if (failed) {
        EXPECT_EQ(contents(v), (std::vector<int>{0, 1, 2, 3})) << allowed;
        EXPECT_EQ(v.capacity(), 4u);
        // Five live instances: the four elements plus x; partial copies were destroyed and the new
        // block was returned.
        EXPECT_EQ(Tracked::live, 5) << allowed;
        EXPECT_EQ(a.outstanding(), 1u) << allowed;
      } else {
        EXPECT_EQ(contents(v), (std::vector<int>{0, 1, 42, 42, 42, 2, 3}));
      }
    }
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(a.outstanding(), 0u);
  }
}

TEST(Vector, CountsBeyondTheLimitRaiseBadAlloc) {
  TestAllocator a;
  duz::vector<int*> v(a);
  v.push_back(nullptr);
  // One past the limit must be refused with bad_alloc before any allocation, leaving the size
  // unchanged.
  size_t too_many = duz::vector<int*>::max_size() + 1;
  EXPECT_THROW(v.reserve(too_many), duz::bad_alloc);
  EXPECT_THROW(v.insert(v.end(), too_many, nullptr), duz::bad_alloc);
  EXPECT_THROW(v.raw_resize(too_many), duz::bad_alloc);
  EXPECT_EQ(v.size(), 1u);
  EXPECT_EQ(a.outstanding(), 1u);
}

TEST(Vector, PointerLimitIs0x3FFFFFFEI386Only) {
  // The figure is checked only where pointers are 4 bytes.
  if (sizeof(void*) != 4) VELDRA_SKIP_BY_DESIGN("32-bit figure");
  EXPECT_EQ(duz::vector<int*>::max_size(), 0x3FFFFFFEu);
}

TEST(VectorSwap, SameAllocatorExchangesStorage) {
  TestAllocator a;
  duz::vector<int> x(3, 1, a), y(5, 2, a);
  int* px = x.data();
  int* py = y.data();
  size_t allocs = a.allocations;
  // Same allocator: the array pointers are exchanged and no new block is allocated.
  x.swap(y);
  EXPECT_EQ(x.data(), py);
  EXPECT_EQ(y.data(), px);
  EXPECT_EQ(a.allocations, allocs);
  EXPECT_EQ(contents(x), std::vector<int>(5, 2));
  EXPECT_EQ(contents(y), std::vector<int>(3, 1));
}

// With different allocators each vector keeps its own, and the other's contents are copied into a
// new block of exactly their size; for {3, 5}, x ends with capacity 5.
TEST(VectorSwap, DifferentAllocatorsKeepTheirAllocators) {
  struct Case {
    size_t nx, ny;
  } cases[] = {{3, 5}, {0, 4}, {4, 0}, {0, 0}};
  for (const Case& c : cases) {
    TestAllocator a("a"), b("b");
    {
      duz::vector<void*> x(a), y(b);
      for (size_t i = 0; i < c.nx; ++i) x.push_back(reinterpret_cast<void*>(i + 1));
      for (size_t i = 0; i < c.ny; ++i) y.push_back(reinterpret_cast<void*>(i + 100));
      x.swap(y);
      EXPECT_EQ(&x.get_allocator(), &a);
      EXPECT_EQ(&y.get_allocator(), &b);
      ASSERT_EQ(x.size(), c.ny);
      ASSERT_EQ(y.size(), c.nx);
      EXPECT_EQ(x.capacity(), c.ny);
      EXPECT_EQ(y.capacity(), c.nx);
      for (size_t i = 0; i < c.ny; ++i) EXPECT_EQ(x[i], reinterpret_cast<void*>(i + 100));
      for (size_t i = 0; i < c.nx; ++i) EXPECT_EQ(y[i], reinterpret_cast<void*>(i + 1));
      // Each array lives in its own vector's allocator.
      EXPECT_EQ(a.outstanding(), c.ny ? 1u : 0u);
      EXPECT_EQ(b.outstanding(), c.nx ? 1u : 0u);
      if (c.ny) {
        EXPECT_EQ(a.blocks.count(x.data()), 1u);
      }
      if (c.nx) {
        EXPECT_EQ(b.blocks.count(y.data()), 1u);
      }
    }
    EXPECT_EQ(a.outstanding(), 0u);
    EXPECT_EQ(b.outstanding(), 0u);
  }
}

// budget 0 makes that allocator refuse its next request; a failure at either copy must leave both
// vectors and both allocators' single blocks as they were.
TEST(VectorSwap, FailureBetweenTheCopiesChangesNothing) {
  for (int failing = 0; failing < 2; ++failing) {
    TestAllocator a("a"), b("b");
    duz::vector<int> x(3, 1, a), y(2, 2, b);
    // The first copy goes to b, the second to a.
    TestAllocator& fails = failing == 0 ? b : a;
    fails.budget = 0;
    EXPECT_THROW(x.swap(y), duz::bad_alloc);
    fails.budget = -1;
    EXPECT_EQ(contents(x), std::vector<int>(3, 1));
    EXPECT_EQ(contents(y), std::vector<int>(2, 2));
    EXPECT_EQ(a.outstanding(), 1u);
    EXPECT_EQ(b.outstanding(), 1u);
  }
}

std::vector<std::string> contents(const duz::vector<duz::string>& v) {
  std::vector<std::string> r;
  // Building from data and size compares the full stored text, not just up to a first null.
  for (const duz::string& x : v) r.push_back(std::string(x.data(), x.size()));
  return r;
}

// Strings inline (up to 51 characters) and on the heap, made in another
// allocator: every element the vector holds is a copy in the vector's own.
TEST(VectorOfStrings, DifferentialAgainstStdVector) {
  TestAllocator a("vector"), src("source");
  std::mt19937 rng(5);
  {
    duz::vector<duz::string> v(a);
    std::vector<std::string> ref;
    for (int step = 0; step < 1500; ++step) {
      // Lengths 0 to 119 cover both inline and heap strings; the text is one letter repeated.
      std::string text(rng() % 120, static_cast<char>('a' + rng() % 26));
      // s is destroyed at the end of each step, so the source allocator returns to zero only if
      // the vector never shares its storage.
      duz::string s(text.data(), text.size(), src);
      size_t pos = ref.empty() ? 0 : rng() % (ref.size() + 1);
      switch (rng() % 5) {
        case 0:
        case 1:
          v.push_back(s);
          ref.push_back(text);
          break;
        case 2: {
          size_t n = rng() % 4;
          v.insert(v.begin() + pos, n, s);
          ref.insert(ref.begin() + pos, n, text);
          break;
        }
        case 3:
          if (pos < ref.size()) {
            v.erase(v.begin() + pos);
            ref.erase(ref.begin() + pos);
          }
          break;
        case 4: {
          size_t n = rng() % (ref.size() + 4);
          v.resize(n, s);
          ref.resize(n, text);
          break;
        }
      }
      ASSERT_EQ(contents(v), ref) << step;
    }
    for (const duz::string& x : v) ASSERT_EQ(&x.get_allocator(), &a);
    EXPECT_EQ(src.outstanding(), 0u) << "nothing shared with the source allocator";
  }
  EXPECT_EQ(a.outstanding(), 0u);
}

// Every string is rebuilt in the receiving vector's allocator, so the long text's heap block moves
// from a to b, while the short texts need no block.
TEST(VectorOfStrings, SwapAcrossAllocatorsMovesTheTexts) {
  TestAllocator a("a"), b("b");
  const std::string long_text(80, 'x');
  {
    duz::vector<duz::string> x(a), y(b);
    x.push_back(duz::string(long_text.c_str(), a));
    x.push_back(duz::string("short", a));
    y.push_back(duz::string("other", b));
    x.swap(y);
    EXPECT_EQ(contents(x), std::vector<std::string>{"other"});
    EXPECT_EQ(contents(y), (std::vector<std::string>{long_text, "short"}));
    for (const duz::string& s : x) EXPECT_EQ(&s.get_allocator(), &a);
    for (const duz::string& s : y) EXPECT_EQ(&s.get_allocator(), &b);
    // a holds x's array only; b holds y's array and the long text's block.
    EXPECT_EQ(a.outstanding(), 1u);
    EXPECT_EQ(b.outstanding(), 2u);
  }
  EXPECT_EQ(a.outstanding(), 0u);
  EXPECT_EQ(b.outstanding(), 0u);
}

// Returns one past the last element written; dst[3] stays untouched, and an empty source range
// returns dst unchanged.
TEST(UninitializedCopy, CopiesIntoRawStorageAndReturnsTheEnd) {
  void* src[3] = {&src[0], &src[1], nullptr};
  void* dst[4] = {};
  EXPECT_EQ(duz::uninitialized_copy<void*>(src, src + 3, dst), dst + 3);
  EXPECT_EQ(dst[1], &src[1]);
  EXPECT_EQ(dst[3], nullptr);
  EXPECT_EQ(duz::uninitialized_copy<void*>(src, src, dst), dst);
}

}  // namespace
