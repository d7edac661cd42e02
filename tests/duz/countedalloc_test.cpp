// The counted allocator and its pools, under the host of this program so
// that its reports (handed to the caught-exception hook) can be read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "duz/bad_alloc"
#include "duz/ext/countedalloc"
#include "duz/ext/smallalloc"
#include "support/emulation.h"
#include "test_allocator.h"
#include "test_host.h"
#include "support/skip.h"

namespace {

using duz::CA_mode;
using duz::counted_allocator;
using test::TestAllocator;
using test::handlers;

// The error number that every counted-allocator report raised in these tests is expected to carry
// in Caught::number.
const int kMemError = 1000027;

// Formats a pointer as 0x followed by 16 zero-padded lowercase hex digits, so a null pointer
// becomes 0x0000000000000000.
std::string ptrText(const void* p) {
  char buf[32];
  // The pointer goes through uintptr_t and then unsigned long long, so %llx matches the argument
  // on 32-bit and 64-bit builds.
  snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

// Builds the expected second message of a leak report. For a single block it gets the block's
// address and size. For the closing total it gets nullptr, e.g. leakLine("cnt", nullptr, 0) gives
// "Allocator: cnt, alloc.address: 0x0000000000000000, leak size: 0".
std::string leakLine(const char* name, const void* p, size_t size) {
  return std::string("Allocator: ") + name + ", alloc.address: " + ptrText(p) +
         ", leak size: " + std::to_string(size);
}

// Reports and printed stacks from the moment the fixture starts.
class CountedAllocator : public ::testing::Test {
 protected:
  // The host's handler lists are shared by every test, so their current lengths are stored here
  // and reports()/stacks() return only what was added after this point. Stack tests count frames,
  // so frames_to_save is set to a known 3.
  void SetUp() override {
    caught0_ = handlers().caught.size();
    stacks0_ = handlers().printed_stacks.size();
    handlers().frames_to_save = 3;
  }
  // Puts frames_to_save back so a test that raises it (one sets 12) does not change the frame
  // count seen by later tests.
  void TearDown() override { handlers().frames_to_save = 3; }  // the host's default
  // Copies the reports raised since SetUp, oldest first. The copy does not change when later
  // reports arrive.
  std::vector<test::TestHandlers::Caught> reports() const {
    return std::vector<test::TestHandlers::Caught>(handlers().caught.begin() + caught0_,
                                                   handlers().caught.end());
  }
  std::vector<std::vector<void*> > stacks() const {
    return std::vector<std::vector<void*> >(handlers().printed_stacks.begin() + stacks0_,
                                            handlers().printed_stacks.end());
  }

  // User blocks come from target_ and bookkeeping (pools, chunk map, nodes) comes from internal_.
  // Each can then be counted separately, or starved through its budget.
  TestAllocator target_{"target"};
  TestAllocator internal_{"internal"};

 private:
  // Lengths of handlers().caught and handlers().printed_stacks at SetUp, used as start offsets.
  size_t caught0_ = 0;
  size_t stacks0_ = 0;
};

// In CountAllocs mode only request and release counts change. No pool or map is created, so
// internal_ is never touched.
TEST_F(CountedAllocator, CountAllocsBalancedTrafficReportsNothing) {
  {
    counted_allocator ca(target_, internal_, "cnt", duz::CountAllocs);
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i) blocks.push_back(ca.allocate(16 + i));
    for (void* p : blocks) ca.deallocate(p);
    // A null release leaves free_count_ at 10, matching the 10 requests.
    ca.deallocate(nullptr);  // not a release
    EXPECT_EQ(ca.statistics().new_count_, 10u);
    EXPECT_EQ(ca.statistics().free_count_, 10u);
    // alloc_count_ stays 0 because size statistics are not gathered in this mode.
    EXPECT_EQ(ca.statistics().alloc_count_, 0u);
    EXPECT_EQ(ca.counter().pools(), nullptr);  // no bookkeeping needed
  }
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(internal_.allocations, 0u);
}

// The leak check runs when ca is destroyed at the end of the inner scope. There are 10 requests
// and 9 releases.
TEST_F(CountedAllocator, CountAllocsMissingReleaseGivesOneTotalReport) {
  void* kept;
  {
    counted_allocator ca(target_, internal_, "cnt", duz::CountAllocs);
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i) blocks.push_back(ca.allocate(8));
    for (int i = 0; i < 9; ++i) ca.deallocate(blocks[i]);
    kept = blocks[9];
  }
  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].number, kMemError);
  ASSERT_EQ(r[0].messages.size(), 2u);
  EXPECT_EQ(r[0].messages[0], "Counted allocator: MEMory leak");
  // Only counts are known in this mode, so the one report has a null address and size 0.
  EXPECT_EQ(r[0].messages[1], leakLine("cnt", nullptr, 0));
  EXPECT_TRUE(stacks().empty());
  // The kept block goes straight back to target_, so the fixture's allocator is left with nothing
  // outstanding.
  target_.deallocate(kept);
}

// In CountBytes mode each block's size is stored in the chunk map, so releases can be checked and
// subtracted.
TEST_F(CountedAllocator, CountBytesBooksSizesAndReportsOnlyTheFirstUnknownRelease) {
  counted_allocator ca(target_, internal_, "bytes", duz::CountBytes);
  void* a = ca.allocate(10);
  void* b = ca.allocate(20);
  void* c = ca.allocate(30);
  // current_size_ is 10 + 20 + 30 = 60. Releasing b below brings it to 40, while peak_size_ stays
  // at 60.
  EXPECT_EQ(ca.statistics().current_size_, 60u);
  EXPECT_EQ(ca.statistics().peak_size_, 60u);
  EXPECT_EQ(ca.counter().chunkMap()->getSize(b), 20u);
  ca.deallocate(b);
  EXPECT_EQ(ca.statistics().current_size_, 40u);
  EXPECT_EQ(ca.statistics().peak_size_, 60u);
  // getSize returns 0 for an address that is no longer, or never was, in the map.
  EXPECT_EQ(ca.counter().chunkMap()->getSize(b), 0u);

  // Never handed out by the counted allocator, but a real block of target.
  void* foreign = target_.allocate(4);
  void* foreign2 = target_.allocate(4);
  ca.deallocate(foreign);
  // Both foreign releases are unknown, but only the first raises a report. The second is silent.
  ca.deallocate(foreign2);
  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].number, kMemError);
  ASSERT_EQ(r[0].messages.size(), 2u);
  EXPECT_EQ(r[0].messages[0], "Counted allocator: BAD Free");
  EXPECT_EQ(r[0].messages[1], "bytes");
  // Unknown releases subtract nothing, so current_size_ stays at 40.
  EXPECT_EQ(ca.statistics().current_size_, 40u);

  ca.deallocate(a);
  ca.deallocate(c);
  EXPECT_EQ(ca.statistics().current_size_, 0u);
  // The extremes and the sum come from the three booked requests: min 10, max 30, count 3, sum 60.
  EXPECT_EQ(ca.statistics().min_chunk_, 10u);
  EXPECT_EQ(ca.statistics().max_chunk_, 30u);
  EXPECT_EQ(ca.statistics().alloc_count_, 3u);
  EXPECT_DOUBLE_EQ(ca.statistics().sum_chunk_, 60.0);
  // Five requests, five releases, nothing booked: no leak report at the end
  // (the two foreign releases were counted too; the counts are unbalanced).
}

// In MallocStack mode each booked block also keeps the stack of its request.
TEST_F(CountedAllocator, MallocStackReportsTheBlockWithItsStackThenTheTotal) {
  void* p;
  {
    counted_allocator ca(target_, internal_, "stk", duz::MallocStack);
    p = ca.allocate(24);
    void* q = ca.allocate(8);
    ca.deallocate(q);
  }
  auto r = reports();
  // Destruction gives one report per leaked block with its address and size, then the total with a
  // null address. q was released, so the total is just p's 24 bytes.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].messages[0], "Counted allocator: MEMory leak");
  EXPECT_EQ(r[0].messages[1], leakLine("stk", p, 24));
  EXPECT_EQ(r[1].messages[1], leakLine("stk", nullptr, 24));
  auto s = stacks();
  ASSERT_EQ(s.size(), 1u);  // the total has no stack
  // The saved stack has frames_to_save (3) entries.
  ASSERT_EQ(s[0].size(), 3u);
  EXPECT_EQ(s[0][0], reinterpret_cast<void*>(uintptr_t(0x1000)));
  target_.deallocate(p);
}

// With five leaks, the expected output is a single per-block report plus the total.
TEST_F(CountedAllocator, SeveralLeaksReportOnlyTheLowestAddressThenTheTotal) {
  handlers().frames_to_save = 12;
  std::vector<void*> leaked;
  {
    counted_allocator ca(target_, internal_, "many", duz::FullMemStat);
    for (int i = 0; i < 5; ++i) leaked.push_back(ca.allocate(100 + i));
  }
  // Finds the lowest of the five addresses and its size (100 + i), because that is the one block
  // the report is expected to name.
  void* lowest = leaked[0];
  size_t lowest_size = 100;
  for (int i = 0; i < 5; ++i)
    if (leaked[i] < lowest) {
      lowest = leaked[i];
      lowest_size = 100 + i;
    }
  auto r = reports();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].messages[1], leakLine("many", lowest, lowest_size));
  // The total is 100 + 101 + 102 + 103 + 104 = 510.
  EXPECT_EQ(r[1].messages[1], leakLine("many", nullptr, 510));
  ASSERT_EQ(stacks().size(), 1u);
  // The one printed stack has the 12 frames set at the start of this test.
  EXPECT_EQ(stacks()[0].size(), 12u);
  for (void* p : leaked) target_.deallocate(p);
}

// In ChunkSpectrum mode, requests are tallied per requested size. Here the tallies are 8 -> 2 and
// 16 -> 1, so there are two entries.
TEST_F(CountedAllocator, SpectrumCountsRequestsPerSize) {
  counted_allocator ca(target_, internal_, "spec", duz::ChunkSpectrum);
  void* a = ca.allocate(8);
  void* b = ca.allocate(8);
  void* c = ca.allocate(16);
  const duz::impl::CountedAllocSpectrum* s = ca.counter().spectrum();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size(), 2u);
  EXPECT_EQ(s->find(8)->second, 2u);
  EXPECT_EQ(s->find(16)->second, 1u);
  EXPECT_EQ(ca.statistics().min_chunk_, 8u);
  EXPECT_EQ(ca.statistics().max_chunk_, 16u);
  EXPECT_EQ(ca.statistics().alloc_count_, 3u);
  // The sum is 8 + 8 + 16 = 32.
  EXPECT_DOUBLE_EQ(ca.statistics().sum_chunk_, 32.0);
  EXPECT_EQ(ca.counter().chunkMap(), nullptr);  // no bytes booked in this mode
  for (void* p : {a, b, c}) ca.deallocate(p);
  // Dropping bit 0 frees the spectrum.
  EXPECT_EQ(ca.reset(duz::CountAllocs), duz::ChunkSpectrum);
  EXPECT_EQ(ca.counter().spectrum(), nullptr);
}

// Switching off booking while booked blocks are still out keeps the map until the last of them is
// released.
TEST_F(CountedAllocator, ResetToCountAllocsKeepsUnbookingUntilTheLastBlock) {
  counted_allocator ca(target_, internal_, "reset", duz::CountBytes);
  void* a = ca.allocate(10);
  void* b = ca.allocate(20);
  EXPECT_EQ(ca.reset(duz::CountAllocs), duz::CountBytes);
  void* c = ca.allocate(30);  // counted, not booked
  // The 30 is a (10) + b (20). c is counted as a request but adds no bytes.
  EXPECT_EQ(ca.statistics().current_size_, 30u);
  ca.deallocate(a);
  EXPECT_EQ(ca.statistics().current_size_, 20u);
  ASSERT_NE(ca.counter().chunkMap(), nullptr);
  ca.deallocate(b);  // the last booked block: the map goes, statistics restart
  EXPECT_EQ(ca.counter().chunkMap(), nullptr);
  EXPECT_EQ(ca.statistics().current_size_, 0u);
  EXPECT_EQ(ca.statistics().peak_size_, 0u);
  EXPECT_EQ(ca.statistics().max_chunk_, 0u);
  EXPECT_EQ(ca.statistics().alloc_count_, 0u);
  // min_chunk_ restarts at the largest size_t, so the next size compared becomes the minimum.
  EXPECT_EQ(ca.statistics().min_chunk_, ~size_t(0));
  ca.deallocate(c);  // no longer looked up: no report
  EXPECT_TRUE(reports().empty());
  // Request and release counts survive the restart: 3 and 3.
  EXPECT_EQ(ca.statistics().new_count_, 3u);
  EXPECT_EQ(ca.statistics().free_count_, 3u);
}

// With no blocks out when CountBytes is switched on, every release is checked against the map, so
// the foreign block is reported.
TEST_F(CountedAllocator, SwitchingToCountBytesWithNothingOutstandingArmsTheCheck) {
  counted_allocator ca(target_, internal_, "arm", duz::CountAllocs);
  EXPECT_EQ(ca.reset(duz::CountBytes), duz::CountAllocs);
  void* a = ca.allocate(4);
  void* foreign = target_.allocate(4);
  ca.deallocate(foreign);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].messages[0], "Counted allocator: BAD Free");
  ca.deallocate(a);
  EXPECT_EQ(ca.reset(duz::FullMemStat), duz::CountBytes);
}

// early was handed out before booking began. Because a block was outstanding at the switch,
// releases are not checked afterwards.
TEST_F(CountedAllocator, CheckStaysOffWhenSwitchedOnWithBlocksOutstanding) {
  counted_allocator ca(target_, internal_, "late", duz::CountAllocs);
  void* early = ca.allocate(4);
  ca.reset(duz::CountBytes);
  void* a = ca.allocate(4);
  ca.deallocate(early);  // unknown to the map, but the check is off
  ca.deallocate(a);
  EXPECT_TRUE(reports().empty());
}

// A request the target cannot satisfy still counts as a request and in the spectrum, but adds
// nothing to current_size_.
TEST_F(CountedAllocator, FailedForwardAllocationIsCounted) {
  counted_allocator ca(target_, internal_, "fail", duz::FullMemStat);
  // A budget of 0 makes target_ refuse every request until it is set back to -1.
  target_.budget = 0;
  EXPECT_EQ(ca.allocateNoThrow(40), nullptr);
  EXPECT_EQ(ca.statistics().new_count_, 1u);
  EXPECT_EQ(ca.statistics().alloc_count_, 1u);
  EXPECT_EQ(ca.statistics().current_size_, 0u);
  EXPECT_EQ(ca.counter().spectrum()->find(40)->second, 1u);
  // The throwing front end names the allocator in the error.
  try {
    ca.allocate(50);
    FAIL() << "no bad_alloc";
  } catch (const duz::bad_alloc& e) {
    // The bad_alloc carries the allocator type, its name and the requested size as text arguments.
    EXPECT_STREQ(e.get_msgarg_by_name("type"), "counted_allocator");
    EXPECT_STREQ(e.get_msgarg_by_name("name"), "fail");
    EXPECT_STREQ(e.get_msgarg_by_name("size"), "50");
  }
  target_.budget = -1;
  ca.reset(duz::CountAllocs);  // the failed requests were never released
}

// With internal_ starved, the pool allocator cannot be made. The block is still handed out, but it
// is never booked.
TEST_F(CountedAllocator, MissingBookkeepingMemoryLosesBookingNotBlocks) {
  {
    counted_allocator ca(target_, internal_, "nomem", duz::CountBytes);
    internal_.budget = 0;  // not even the pool allocator
    void* a = ca.allocate(12);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ca.counter().pools(), nullptr);
    EXPECT_EQ(ca.statistics().current_size_, 0u);
    ca.deallocate(a);  // no map: one bad-release report, booking ends
    // b is allocated while booking is still impossible. Its release is expected to give a second
    // report.
    void* b = ca.allocate(12);
    internal_.budget = -1;
    ca.deallocate(b);
    ASSERT_EQ(reports().size(), 2u);
    EXPECT_EQ(reports()[0].messages[0], "Counted allocator: BAD Free");
    EXPECT_EQ(reports()[1].messages[0], "Counted allocator: BAD Free");
  }
  // Destruction adds no report, because the two requests and two releases balance.
  EXPECT_EQ(reports().size(), 2u);  // balanced at the end
  EXPECT_EQ(target_.outstanding(), 0u);
}

// Bookkeeping fails partway through: some nodes find room in the existing pool chunk and the rest
// do not.
TEST_F(CountedAllocator, MissingNodeMemoryLeavesTheBlockUnbookedButCounted) {
  counted_allocator ca(target_, internal_, "nonode", duz::CountBytes);
  void* a = ca.allocate(12);  // creates pool, map and the first chunk
  const duz::impl::CountedAllocator::pool_type* pool = ca.counter().pools();
  ASSERT_NE(pool, nullptr);
  // Fill the node pool's chunk so the next node needs a new chunk.
  std::vector<void*> more;
  // While internal_ is starved, each booking that needs a new pool chunk fails. Fewer than 401
  // entries therefore end up in the map, yet every byte is counted: 12 + 400 = 412.
  internal_.budget = 0;
  for (int i = 0; i < 400; ++i) more.push_back(ca.allocate(1));
  internal_.budget = -1;
  size_t booked = ca.counter().chunkMap()->chunks_.size();
  EXPECT_LT(booked, 401u);
  EXPECT_EQ(ca.statistics().current_size_, 12u + 400u);  // counted even when not booked
  ca.deallocate(a);
  for (void* p : more) ca.deallocate(p);
  // The first unbooked release was reported once.
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].messages[0], "Counted allocator: BAD Free");
}

TEST_F(CountedAllocator, BookkeepingGoesBackToTheInternalAllocator) {
  // The fixed seed 27 makes the random traffic the same on every run.
  std::mt19937 rng(27);
  {
    counted_allocator ca(target_, internal_, "random", duz::FullMemStat);
    std::map<void*, size_t> live;
    size_t bytes = 0;
    for (int step = 0; step < 4000; ++step) {
      // The loop allocates when nothing is live or on two draws out of three. Otherwise it
      // releases a live block chosen at random.
      if (live.empty() || rng() % 3 != 0) {
        size_t n = 1 + rng() % 700;
        void* p = ca.allocate(n);
        live[p] = n;
        bytes += n;
      } else {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        bytes -= it->second;
        ca.deallocate(it->first);
        live.erase(it);
      }
      // After every step the allocator's current size must equal the sum kept in the local model.
      ASSERT_EQ(ca.statistics().current_size_, bytes);
    }
    // The map holds exactly one entry per live block, each with its requested size.
    ASSERT_EQ(ca.counter().chunkMap()->chunks_.size(), live.size());
    for (auto& b : live) ASSERT_EQ(ca.counter().chunkMap()->getSize(b.first), b.second);
    for (auto& b : live) ca.deallocate(b.first);
    EXPECT_EQ(ca.statistics().current_size_, 0u);
    EXPECT_TRUE(ca.empty());
    // The pools keep memory from internal_ while ca exists, even with no blocks out. Destruction
    // returns all of it.
    EXPECT_GT(internal_.outstanding(), 0u);
  }
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(internal_.outstanding(), 0u);
  EXPECT_EQ(target_.outstanding(), 0u);
}

// The constructor without an internal allocator takes a sub-allocator of the host's global
// allocator. It holds one reference for its lifetime and gives back both the reference and the
// memory at destruction.
TEST_F(CountedAllocator, OwnInternalAllocatorIsASubAllocatorOfTheGlobalOne) {
  size_t before = test::host().global.outstanding();
  long refs = test::host().global.references;
  {
    counted_allocator ca(target_, "own", duz::CountBytes);
    EXPECT_EQ(test::host().global.references, refs + 1);
    void* a = ca.allocate(5);
    EXPECT_GT(test::host().global.outstanding(), before);
    ca.deallocate(a);
  }
  EXPECT_EQ(test::host().global.references, refs);
  EXPECT_EQ(test::host().global.outstanding(), before);
}

// getStatistics returns the shared placeholder record rather than per-allocator data.
TEST_F(CountedAllocator, StatisticsAreThePlaceholderRecord) {
  counted_allocator ca(target_, internal_, "stat", duz::CountAllocs);
  EXPECT_EQ(&ca.getStatistics(), &duz::impl::getFakedAllocatorStatistics());
  ca.addReference();
  ca.release();  // owned by its creator: nothing happens
  EXPECT_STREQ(ca.name(), "stat");
  EXPECT_EQ(ca.mode(), duz::CountAllocs);
}

// merge leaves current_size_ as it was (5) and takes the larger peak (70). It adds the request,
// release and alloc counts (3+4, 2+4, 3+2), keeps min(8,4) and max(16,12), and adds the sums to
// get 48.
TEST_F(CountedAllocator, MergeAddsCountsAndKeepsExtremes) {
  duz::CA_statistics a = {5, 50, 3, 2, 8, 16, 3, 32.0};
  duz::CA_statistics b = {7, 70, 4, 4, 4, 12, 2, 16.0};
  a.merge(b);
  EXPECT_EQ(a.current_size_, 5u);
  EXPECT_EQ(a.peak_size_, 70u);
  EXPECT_EQ(a.new_count_, 7u);
  EXPECT_EQ(a.free_count_, 6u);
  EXPECT_EQ(a.min_chunk_, 4u);
  EXPECT_EQ(a.max_chunk_, 16u);
  EXPECT_EQ(a.alloc_count_, 5u);
  EXPECT_DOUBLE_EQ(a.sum_chunk_, 48.0);
}

// An aligned request is unsupported and ends the process with a message naming the aligned entry
// point.
TEST(CountedAllocatorDeathTest, AlignedAllocationEndsTheProcess) {
  TestAllocator target("target");
  EXPECT_DEATH(
      {
        counted_allocator ca(target, "aligned", duz::CountAllocs);
        ca.allocateAligned(64, 32);
      },
      "unsupported: counted_allocator::allocateAlignedNoThrowImpl");
}

// ---- the pools -------------------------------------------------------------------------

typedef duz::small_allocator<duz::FLT_power> Pools;

// A limit of 508 gives seven pools whose usable sizes are 2^(k+3) - 4, from 4 up to 508. On 32-bit
// builds each block is the usable size plus a 4-byte word. No chunk is taken until the first
// request.
TEST(SmallAllocator, SevenPoolsUpTo508Bytes) {
  TestAllocator backing("backing");
  Pools pools(backing, "pools", 508);
  ASSERT_EQ(pools.pools().poolCount(), 7u);
  const size_t sizes[] = {4, 12, 28, 60, 124, 252, 508};
  for (size_t k = 0; k < 7; ++k) {
    EXPECT_EQ(pools.pools().pool(k).usableSize() >= sizes[k], true) << k;
    if (sizeof(void*) == 4) {
      EXPECT_EQ(pools.pools().pool(k).blockSize(), sizes[k] + 4) << k;
    }
  }
  EXPECT_EQ(backing.allocations, 0u);  // nothing taken before the first request
}

TEST(SmallAllocator, RequestsGoToTheSmallestFittingPool) {
  TestAllocator backing("backing");
  duz::basic_small_allocator<duz::FLT_power> pools(backing, "pools", 508);
  // A zero-byte request returns null.
  EXPECT_EQ(pools.allocateNoThrow(0), nullptr);
  struct Case {
    size_t request;
    size_t pool;
  } cases[] = {{1, 0}, {4, 0}, {5, 1}, {12, 1}, {13, 2}, {60, 3}, {61, 4}, {508, 6}};
  for (const Case& c : cases) {
    void* p = pools.allocateNoThrow(c.request);
    ASSERT_NE(p, nullptr);
    // poolOf finds the owning pool from the block pointer alone.
    EXPECT_EQ(&duz::impl::FixedAllocator::poolOf(p), &pools.pool(c.pool)) << c.request;
    // getBlockSize reports the pool's block size less one pointer word.
    EXPECT_EQ(pools.getBlockSize(p), pools.pool(c.pool).blockSize() - sizeof(void*));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(void*), 0u);
    // Writing exactly the requested bytes checks that the block really holds them.
    memset(p, 0xAB, c.request);
    pools.deallocate(p);
  }
  // Every emptied chunk went back.
  EXPECT_EQ(backing.outstanding(), 0u);
  // Above the largest pool: from the backing allocator, one word in front.
  void* big = pools.allocateNoThrow(509);
  // A block that came from no pool reports size 0.
  EXPECT_EQ(pools.getBlockSize(big), 0u);
  // The backing request is 509 plus one pointer word, e.g. 517 on 64-bit builds.
  EXPECT_EQ(backing.last_size, 509 + sizeof(void*));
  pools.deallocate(big);
  EXPECT_EQ(backing.outstanding(), 0u);
  EXPECT_EQ(pools.getBlockSize(nullptr), 0u);
}

TEST(SmallAllocator, ChunksFillAndEmptyAndDestructionReturnsThem) {
  TestAllocator backing("backing");
  std::vector<void*> blocks;
  {
    Pools pools(backing, "pools", 508);
    const duz::impl::FixedAllocator& pool = pools.pools().pool(6);
    // A backing chunk is 4096 bytes including its Chunk header. per_chunk is how many pool-6
    // blocks fit in the rest, so n requests fill exactly 15 chunks.
    size_t per_chunk = (4096 - sizeof(duz::impl::FixedAllocator::Chunk)) / pool.blockSize();
    const size_t n = 15 * per_chunk;
    for (size_t i = 0; i < n; ++i) blocks.push_back(pools.allocateNoThrow(500));
    EXPECT_EQ(pool.chunkCount(), 15u);
    EXPECT_EQ(backing.last_size, 4096u);
    std::set<void*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(distinct.size(), n);
    for (size_t i = 0; i < n; i += 2) pools.deallocate(blocks[i]);
    // 300 bytes also maps to pool 6 (usable 253 to 508), so these requests fill the freed holes
    // without a new chunk.
    for (size_t i = 0; i < n; i += 2) blocks[i] = pools.allocateNoThrow(300);  // reuses holes
    EXPECT_EQ(pool.chunkCount(), 15u);
    backing.budget = 0;
    // Every chunk is full and the backing allocator refuses, so the request fails with null
    // instead of throwing.
    EXPECT_EQ(pools.allocateNoThrow(500), nullptr);  // all chunks full, none to be had
    backing.budget = -1;
  }
  EXPECT_EQ(backing.outstanding(), 0u);  // the pools' destruction returned the rest
}

TEST(SmallAllocator, SizesOfTheBookkeepingI386Only) {
  // The expected sizes hold only for 4-byte pointers.
  if (sizeof(void*) != 4) VELDRA_SKIP_BY_DESIGN("32-bit sizes");
  EXPECT_EQ(sizeof(Pools), 276u);
  EXPECT_EQ(sizeof(duz::impl::CountedAllocChunkMap), 32u);
  EXPECT_EQ(sizeof(duz::impl::CountedAllocChunkMap::short_node), 28u);
  EXPECT_EQ(sizeof(duz::impl::CountedAllocChunkMap::long_node), 80u);
}

// Map nodes come from pools chosen by their real size. Blocks booked under MallocStack get the
// larger long_node that holds a stack.
TEST_F(CountedAllocator, NodesComeFromThePoolsOfTheirRealSize) {
  counted_allocator ca(target_, internal_, "sizes", duz::CountBytes);
  void* a = ca.allocate(3);
  EXPECT_EQ(internal_.blocks.begin() != internal_.blocks.end(), true);
  // The pool allocator itself is the first request to the internal allocator.
  bool found = false;
  // The pool allocator itself is one of internal_'s blocks, so a block of exactly sizeof(Pools)
  // must be present.
  for (auto& b : internal_.blocks) found |= b.second == sizeof(Pools);
  EXPECT_TRUE(found);
  const duz::impl::CountedAllocator::pool_type* pools = ca.counter().pools();
  const duz::impl::CountedAllocChunkMap* map = ca.counter().chunkMap();
  ASSERT_NE(map, nullptr);
  EXPECT_GE(pools->getBlockSize(const_cast<duz::impl::CountedAllocChunkMap*>(map)),
            sizeof(duz::impl::CountedAllocChunkMap));
  // The root of the map's tree is reached through header().parent_.
  duz::tree_node_base* node = map->chunks_.header().parent_;
  EXPECT_GE(pools->getBlockSize(node), sizeof(duz::impl::CountedAllocChunkMap::short_node));
  ca.reset(duz::MallocStack);
  void* b = ca.allocate(3);
  duz::tree_node_base* long_node = map->chunks_.find(b).node();
  EXPECT_GE(pools->getBlockSize(long_node), sizeof(duz::impl::CountedAllocChunkMap::long_node));
  // Only b, booked after the switch to MallocStack, has a saved stack. a keeps its short node.
  EXPECT_NE(map->chunks_.find(b)->getStackPtr(), nullptr);
  EXPECT_EQ(map->chunks_.find(a)->getStackPtr(), nullptr);
  ca.deallocate(a);
  ca.deallocate(b);
}

}  // namespace
