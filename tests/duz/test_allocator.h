// A malloc-backed allocator for tests: records requests, knows block sizes,
// fails on demand and counts what is outstanding.
#ifndef TESTS_DUZ_TEST_ALLOCATOR_H
#define TESTS_DUZ_TEST_ALLOCATOR_H

#include <cstdlib>
#include <map>

#include "duz/allocator"
#include "duz/exception"

namespace test {

// Every successful allocation goes into blocks with its requested size and every deallocation of a
// non-null pointer removes it, so outstanding() is the number of blocks handed out and not yet
// returned.
class TestAllocator : public duz::allocator {
 public:
  explicit TestAllocator(const char* name = "TestAllocator") : name_(name) {}
  ~TestAllocator() override {
    // Frees whatever blocks are still recorded, so memory a test leaks through this allocator
    // still goes back to malloc; read outstanding() before the allocator goes out of scope.
    for (auto& b : blocks) std::free(b.first);
  }

  // Number of allocations still allowed; -1: unlimited.
  long budget = -1;
  // Ask the malfunction counter before each allocation.
  bool consult_malfunction_counter = false;
  // getBlockSize answers 0 when false.
  bool know_sizes = true;

  // Keyed by the returned pointer; the value is the size asked for, not what malloc actually
  // reserved.
  std::map<void*, size_t> blocks;
  size_t allocations = 0;
  size_t last_size = 0;
  size_t last_alignment = 0;
  const void* last_caller = nullptr;
  const void* last_free_caller = nullptr;
  // release and addReference only move this count; nothing is freed when it reaches zero.
  long references = 1;
  size_t bad_alloc_infos = 0;

  size_t outstanding() const { return blocks.size(); }
  // The protected reservation path of the base.
  void* reservations(size_t n) { return allocateViaReservationsNoThrow(n, nullptr); }

  void release() override { --references; }
  void addReference() override { ++references; }
  duz::allocator_statistics& getStatistics() override { return stats_; }
  const char* getName() const override { return name_; }
  size_t getBlockSize(void* p) const override {
    if (!know_sizes) return 0;
    auto it = blocks.find(p);
    return it == blocks.end() ? 0 : it->second;
  }
  void* allocateNoThrowImpl(size_t size, const void* caller) override {
    last_size = size;
    last_alignment = 0;
    last_caller = caller;
    return take(size, 0);
  }
  void* allocateAlignedNoThrowImpl(size_t size, size_t alignment, const void* caller) override {
    last_size = size;
    last_alignment = alignment;
    last_caller = caller;
    return take(size, alignment);
  }
  void deallocateImpl(void* p, const void* caller) override {
    last_free_caller = caller;
    // last_free_caller is recorded even for a null pointer, which is otherwise ignored.
    if (p == nullptr) return;
    blocks.erase(p);
    std::free(p);
  }
  void addBadAllocInfo(duz::exception& e, size_t size, size_t alignment) override {
    ++bad_alloc_infos;
    e << duz::message_argument<unsigned long long>("size", size)
      << duz::message_argument<unsigned long long>("alignment", alignment);
  }

 private:
  // The malfunction counter is asked before the budget, so a simulated malfunction spends no
  // budget. With budget 2 the first two calls pass (2, 1, then 0) and the third returns nullptr
  // without calling malloc; a failing malloc still costs one unit and leaves blocks and
  // allocations unchanged.
  void* take(size_t size, size_t alignment) {
    if (consult_malfunction_counter &&
        reportAllocationAndHandleFailingModeDueToMalfunctionStartCounter())
      return nullptr;
    if (budget == 0) return nullptr;
    if (budget > 0) --budget;
    void* p = nullptr;
    if (alignment == 0)
      p = std::malloc(size);
    else if (posix_memalign(&p, alignment, size) != 0)
      p = nullptr;
    if (p != nullptr) {
      blocks[p] = size;
      ++allocations;
    }
    return p;
  }

  const char* name_;
  duz::allocator_statistics stats_;
};

}  // namespace test

#endif
