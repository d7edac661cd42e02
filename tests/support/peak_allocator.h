// A test allocator that also counts the bytes it holds, and the most it
// held at once: for checks that memory follows what a peer sent. With a
// limit it refuses an allocation that would make it hold more than that,
// as a process with only so much memory left would.
#pragma once

#include <cstddef>
#include <cstdint>

#include "duz/test_allocator.h"

namespace veldra_test {

class PeakAllocator : public test::TestAllocator {
 public:
  size_t held = 0;
  size_t peak = 0;
  size_t limit = SIZE_MAX;

  void* allocateNoThrowImpl(size_t size, const void* caller) override {
    if (size > limit - held) return nullptr;
    void* p = TestAllocator::allocateNoThrowImpl(size, caller);
    if (p != nullptr) {
      held += size;
      if (held > peak) peak = held;
    }
    return p;
  }
  void deallocateImpl(void* p, const void* caller) override {
    const auto block = blocks.find(p);
    if (block != blocks.end()) held -= block->second;
    TestAllocator::deallocateImpl(p, caller);
  }
};

}  // namespace veldra_test
