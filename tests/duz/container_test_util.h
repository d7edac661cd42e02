// Element types for container tests: one that counts its live instances and
// can be told to fail a copy, and one that records the allocator it was
// copied with.
#ifndef TESTS_DUZ_CONTAINER_TEST_UTIL_H
#define TESTS_DUZ_CONTAINER_TEST_UTIL_H

#include <stdexcept>

#include "duz/allocator"

namespace test {

// Counts live objects; a copy fails once copies_left reaches 0 (-1: never).
struct Tracked {
  static long live;
  static long copies_left;

  int v;
  Tracked(int x = 0) : v(x) { ++live; }
  Tracked(const Tracked& o) : v(o.v) {
    if (copies_left == 0) throw std::runtime_error("copy refused");
    if (copies_left > 0) --copies_left;
    ++live;
  }
  Tracked& operator=(const Tracked& o) {
    v = o.v;
    return *this;
  }
  ~Tracked() { --live; }
  bool operator==(const Tracked& o) const { return v == o.v; }
};

// A value that remembers the allocator it was copied into.
struct Placed {
  int v;
  duz::allocator* where;
  explicit Placed(int x = 0) : v(x), where(nullptr) {}
  Placed(const Placed& o, duz::allocator& a) : v(o.v), where(&a) {}
  Placed(const Placed&) = default;
  Placed& operator=(const Placed&) = default;
  bool operator==(const Placed& o) const { return v == o.v; }
};

}  // namespace test

#endif
