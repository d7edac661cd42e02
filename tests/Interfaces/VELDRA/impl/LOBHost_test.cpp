// The LOB hosts: the handle registry, read-LOB lookup by column and row
// with its one-entry cache, read-LOB replies of the python3 writer
// (result_parts.py) applied by locator, and write-LOB clearing by row.
#include "Interfaces/VELDRA/impl/LOBHost.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Communication/Protocol/Packet.hpp"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "api/Communication/Protocol/protocol_support.h"
#include "support/read_lob_host.h"

namespace {

using namespace Communication::Protocol;
using protocol_test::GoldenPart;
using protocol_test::goldenPart;
using runtime_test::runtime;
using VELDRA::ClientConnectionID;
using VELDRA::ConnectionItem;
using VELDRA::LOB;
using VELDRA::LocatorID;
using VELDRA::Conversion::ReadLOB;
using VELDRA::Conversion::WriteLOB;

// Reads as the shared double, and keeps write-LOB objects.
class Host : public veldra_test::ReadLOBHostDouble, public VELDRA::WriteLOBHost {
 public:
  // The LOBHost base gets the allocator here as well as through both bases. C++ only lets this
  // initialiser name it, though it is not a direct base, because it is a virtual base that
  // ReadLOBHostDouble and WriteLOBHost share, so Host holds one LOBHost.
  explicit Host(duz::allocator& a) : LOBHost(a), ReadLOBHostDouble(a), WriteLOBHost(a) {}
  // Both putData overloads ignore their arguments and report success, which makes Host concrete;
  // no test here checks written LOB data.
  VELDRA_Retcode putData(LOB*, const void*, VELDRA_Length*) override { return VELDRA_OK; }
  VELDRA_Retcode putData(LOB*, const void*, VELDRA_Length*, VELDRA_StringEncoding) override { return VELDRA_OK; }
};

// Every object in these tests comes from the runtime's global allocator, the same one each host is
// given, so objects freed by a host and those freed by hand below all go back to one allocator.
duz::allocator& alloc() { return runtime().global_allocator(); }

template <class T, class... Args>
T* make(Args&&... args) {
  // Builds T by placement new in raw memory from that allocator. Such an object is released only
  // by an explicit destructor call plus deallocate, as twin is below, or by a host that holds it.
  return new (alloc().allocate(sizeof(T))) T(std::forward<Args>(args)...);
}

// A read LOB at column and row whose locator is locator under client connection id ccid. Callers
// pass the column first, while the host's keys order by row first.
ReadLOB* readLOB(int32_t column, int64_t row, const char* locator = "LOCATOR0", ClientConnectionID ccid = 1) {
  return make<ReadLOB>(column, row, LocatorID(locator, ccid), 100u, alloc());
}

TEST(LOBHost, HandleRegistry) {
  Host host(alloc());
  LOB* a = make<LOB>(alloc());
  LOB* b = make<LOB>(alloc());
  LOB* outside = make<LOB>(alloc());
  // Null is ignored and a second add of a leaves one entry, which is why the open count below is
  // 2.
  host.addLOB(nullptr);
  host.addLOB(a);
  host.addLOB(a);
  host.addLOB(b);
  EXPECT_TRUE(host.checkLOB(a));
  EXPECT_FALSE(host.checkLOB(outside));
  EXPECT_FALSE(host.checkLOB(nullptr));
  EXPECT_EQ(host.getOpenLOBsCount(), 2u);
  // Closing b through its status alone lowers the count, so getOpenLOBsCount counts open statuses
  // among registered LOBs, not entries.
  b->m_status = LOB::STATUS_CLOSED;
  EXPECT_EQ(host.getOpenLOBsCount(), 1u);
  // Invalidating changes statuses only: both handles stay registered, yet none counts as open.
  host.invalidateLOBs();
  EXPECT_EQ(host.getOpenLOBsCount(), 0u);
  EXPECT_TRUE(host.checkLOB(a) && host.checkLOB(b));
  EXPECT_EQ(a->m_status, LOB::STATUS_INVALID);
  // Removing a handle that was never added, or null, changes nothing; only b leaves the registry.
  host.removeLOB(outside);
  host.removeLOB(nullptr);
  host.removeLOB(b);
  EXPECT_FALSE(host.checkLOB(b));
  // After clearing, a is no longer known. b and outside are not held by the host at this point, so
  // they are freed by hand at the end.
  host.clearLOBs();
  EXPECT_FALSE(host.checkLOB(a));
  host.addLOB(make<LOB>(alloc()));  // the destructor returns it
  alloc().deallocate(b);
  alloc().deallocate(outside);
}

// Each step's answer depends on the steps before it. A hit fills a one-entry cache, and a row of 0
// asks for the column at any row, answered from the cache or else by a walk in (row, column) order
// that, as the steps show, gives up at (5, 2) when asked for column 1.
TEST(LOBHost, ReadLOBLookupAndCache) {
  Host host(alloc());
  ReadLOB* r5c2 = readLOB(2, 5);
  ReadLOB* r7c1 = readLOB(1, 7);
  host.addReadLOB(r5c2);
  host.addReadLOB(r7c1);
  // found is the object expected for (column, row), or null for a miss.
  struct Step {
    int column;
    int64_t row;
    ReadLOB* found;
  } steps[] = {
      {0, 5, nullptr},
      {0, 0, nullptr},
      // (5, 2) comes first in key order and has the greater column.
      {1, 0, nullptr},
      {2, 0, r5c2},
      // Cached with row 5: row 0 and row 5 answer from the cache.
      {2, 0, r5c2},
      {2, 5, r5c2},
      {3, 0, nullptr},
      {1, 7, r7c1},
      {1, 0, r7c1},
      {1, 8, nullptr},
      {2, 7, nullptr},
  };
  for (const Step& s : steps) {
    // The message names the failing step, since each answer hangs on the cache left by the steps
    // before it.
    EXPECT_EQ(host.getReadLOB(s.column, s.row), s.found) << "column " << s.column << " row " << s.row;
  }

  // A second object at one place keeps the first.
  ReadLOB* twin = readLOB(1, 7);
  // The host does not take twin, so twin is destroyed and its memory freed here by hand.
  host.addReadLOB(twin);
  EXPECT_EQ(host.getReadLOB(1, 7), r7c1);
  twin->~ReadLOB();
  alloc().deallocate(twin);

  // Removing the cached object empties the cache; the map is searched.
  EXPECT_EQ(host.getReadLOB(1, 7), r7c1);
  host.removeReadLOB(r7c1);
  EXPECT_EQ(host.getReadLOB(1, 7), nullptr);
  // A row-0 ask misses too, so no stale cache entry outlived the removal.
  EXPECT_EQ(host.getReadLOB(1, 0), nullptr);
  host.addReadLOB(r7c1);
  EXPECT_EQ(host.getReadLOB(1, 0), nullptr);  // the walk meets (5, 2) first
  // An exact hit caches r7c1 again, which lets the next row-0 ask succeed where the walk failed
  // one line earlier.
  EXPECT_EQ(host.getReadLOB(1, 7), r7c1);
  EXPECT_EQ(host.getReadLOB(1, 0), r7c1);
  // Clearing drops the map and the cache together: neither the row-0 ask nor the exact (5, 2) ask
  // finds anything.
  host.clearReadLOBs();
  EXPECT_EQ(host.getReadLOB(1, 0), nullptr);
  EXPECT_EQ(host.getReadLOB(2, 5), nullptr);
}

// A reply packet whose one segment carries a read-LOB reply part of data
// with count descriptors.
struct Reply {
  // Lays out a whole reply packet in bytes, with 1024 spare bytes beyond the data, filled with
  // 0xAA. The one part holds data with the given argument count, which the error tests set apart
  // from the number of descriptors really present.
  Reply(const std::vector<uint8_t>& data, int32_t count) : bytes(1024 + data.size(), 0xAA) {
    ReplyPacket packet(bytes.data(), bytes.size());
    packet.reset(bytes.size());
    segment = packet.addSegment(false);
    Part part = segment.AddPart(PartKind_ReadLOBReply);
    part.AddData(data.data(), uint32_t(data.size()));
    part.SetArgumentCount(count);
    segment.ClosePart(part);
  }
  // segment is taken from a packet laid over bytes, so bytes must not be resized or reassigned
  // while segment is in use.
  std::vector<uint8_t> bytes;
  ReplySegment segment;
};

// The LOB's received bytes as a string, so a LOB that received nothing compares equal to "".
std::string text(const ReadLOB* r) { return std::string(r->data().begin(), r->data().end()); }

TEST(LOBHost, RepliesApplyByLocator) {
  GoldenPart golden = goldenPart("readlob_reply");
  ConnectionItem citem(nullptr, runtime(), alloc());
  // A counter of 77 checks that applying these replies leaves it alone.
  uint64_t counter = 77;
  // Starting at -1 shows that updateReadLOBs overwrites updates with the number of descriptors it
  // applied.
  int updates = -1;

  Host host(alloc());
  ReadLOB* one = readLOB(1, 1, "LOCATOR1");
  ReadLOB* two = readLOB(2, 1, "LOCATOR2");
  ReadLOB* three = readLOB(3, 1, "LOCATOR3");
  // elsewhere shares LOCATOR3 but under connection id 2, while the replies are applied for id 1.
  // So only three receives the third descriptor, and elsewhere keeps zero updates.
  ReadLOB* elsewhere = readLOB(4, 1, "LOCATOR3", 2);
  for (ReadLOB* r : {one, two, three, elsewhere}) host.addReadLOB(r);
  Reply reply(golden.data, int32_t(golden.fact("count")));
  EXPECT_EQ(host.updateReadLOBs(1, reply.segment, citem, updates, counter), VELDRA_OK);
  EXPECT_EQ(updates, 3);
  EXPECT_EQ(counter, 77u);
  EXPECT_EQ(text(one), "first");
  EXPECT_EQ(text(two), "");
  EXPECT_EQ(text(three), "twelve bytes");
  EXPECT_FALSE(one->isLast());
  EXPECT_TRUE(three->isLast());
  EXPECT_EQ(elsewhere->updates(), 0);

  // A last descriptor that is a head alone (chunk length 0) ending exactly
  // at the part's end applies.
  const std::vector<int64_t>& offsets = golden.list("offsets");
  // Keeps the golden data up to 16 bytes past the third descriptor's start and zeroes its 4-byte
  // chunk length at offset 9, so the part ends exactly where that descriptor's head does.
  std::vector<uint8_t> headOnly(golden.data.begin(), golden.data.begin() + offsets[2] + 16);
  std::memset(headOnly.data() + offsets[2] + 9, 0, 4);
  Host again(alloc());
  ReadLOB* last = readLOB(3, 1, "LOCATOR3");
  for (ReadLOB* r : {readLOB(1, 1, "LOCATOR1"), readLOB(2, 1, "LOCATOR2"), last}) again.addReadLOB(r);
  Reply shorter(headOnly, 3);
  // All three descriptors apply; the last brings no bytes but still counts as one update of last.
  EXPECT_EQ(again.updateReadLOBs(1, shorter.segment, citem, updates, counter), VELDRA_OK);
  EXPECT_EQ(updates, 3);
  EXPECT_EQ(text(last), "");
  EXPECT_EQ(last->updates(), 1);

  // Without a read-LOB reply part: nothing.
  std::vector<uint8_t> bytes(256);
  ReplyPacket packet(bytes.data(), bytes.size());
  packet.reset(bytes.size());
  // This segment has no parts, hence no read-LOB reply part, so the call succeeds and resets
  // updates from 9 to 0.
  ReplySegment empty = packet.addSegment(false);
  updates = 9;
  EXPECT_EQ(host.updateReadLOBs(1, empty, citem, updates, counter), VELDRA_OK);
  EXPECT_EQ(updates, 0);
}

TEST(LOBHost, UnknownLocatorsAndShortDataAreInvalidReplies) {
  GoldenPart golden = goldenPart("readlob_reply");
  const std::vector<int64_t>& offsets = golden.list("offsets");
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    int32_t count;
    int applied;
  };
  // applied is how many descriptors took effect before the bad one; updateReadLOBs reports that
  // count in updates even when it fails.
  std::vector<uint8_t> unknown = golden.data;
  // The second descriptor's 8-byte locator is replaced, so only the first applies before the
  // unknown locator stops the walk.
  std::memcpy(unknown.data() + offsets[1], "NOBODY!!", 8);
  std::vector<uint8_t> longer = golden.data;
  longer[size_t(offsets[2]) + 9] = 13;  // one byte more than the data holds
  std::vector<uint8_t> huge = golden.data;
  // The first chunk length becomes 0xFFFFFFFF, so the very first descriptor is refused and nothing
  // applies.
  std::memset(huge.data() + offsets[0] + 9, 0xFF, 4);
  // The data ends one byte into the third descriptor's chunk length, after two whole descriptors
  // have applied.
  std::vector<uint8_t> cut(golden.data.begin(), golden.data.begin() + offsets[2] + 10);
  Case cases[] = {
      {"second locator unknown", unknown, 3, 1},          {"last chunk runs past the data", longer, 3, 2},
      {"first chunk length near 4 GiB", huge, 3, 0},      {"descriptor head cut", cut, 3, 2},
      {"count above the descriptors", golden.data, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh item and host for each case keep one case's error and applied data out of the next.
    ConnectionItem citem(nullptr, runtime(), alloc());
    Host host(alloc());
    host.addReadLOB(readLOB(1, 1, "LOCATOR1"));
    host.addReadLOB(readLOB(2, 1, "LOCATOR2"));
    host.addReadLOB(readLOB(3, 1, "LOCATOR3"));
    Reply reply(c.data, c.count);
    int updates = -1;
    uint64_t counter = 0;
    EXPECT_EQ(host.updateReadLOBs(1, reply.segment, citem, updates, counter), VELDRA_NOT_OK);
    EXPECT_EQ(updates, c.applied);
    EXPECT_EQ(citem.error().getErrorCode(), VELDRA::VELDRA_ERR_INVALID_REPLYPACKET);
  }
  // The same locators under another client connection id: unknown.
  ConnectionItem citem(nullptr, runtime(), alloc());
  Host host(alloc());
  host.addReadLOB(readLOB(1, 1, "LOCATOR1"));
  Reply reply(golden.data, 3);
  int updates = -1;
  uint64_t counter = 0;
  // The read LOB was added under the default connection id 1, so for id 2 the first locator is
  // already unknown and nothing applies.
  EXPECT_EQ(host.updateReadLOBs(2, reply.segment, citem, updates, counter), VELDRA_NOT_OK);
  EXPECT_EQ(updates, 0);
}

TEST(LOBHost, SingleReadLOBSkipsOtherLocators) {
  GoldenPart golden = goldenPart("readlob_reply");
  ConnectionItem citem(nullptr, runtime(), alloc());
  Host host(alloc());
  // Another connection id: not compared here.
  ReadLOB* mine = readLOB(7, 2, "LOCATOR3", 5);
  host.addReadLOB(mine);
  Reply reply(golden.data, 3);
  int updates = -1;
  uint64_t counter = 0;
  // Given the object directly, the call applies only the descriptor carrying its locator,
  // LOCATOR3, and skips the other two, so updates is 1.
  EXPECT_EQ(host.updateSingleReadLOB(mine, 1, reply.segment, citem, updates, counter), VELDRA_OK);
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(text(mine), "twelve bytes");
  // A second reply after the last chunk: the object refuses it.
  EXPECT_EQ(host.updateSingleReadLOB(mine, 1, reply.segment, citem, updates, counter), VELDRA_NOT_OK);
  // A refused reply reports zero updates.
  EXPECT_EQ(updates, 0);
}

// The second constructor argument is the row, as clearing row 1 below leaves only b; c and d share
// one place.
TEST(LOBHost, WriteLOBsByRow) {
  Host host(alloc());
  WriteLOB* a = make<WriteLOB>(1u, 1);
  WriteLOB* b = make<WriteLOB>(1u, 2);
  WriteLOB* c = make<WriteLOB>(2u, 1);
  WriteLOB* d = make<WriteLOB>(2u, 1);
  EXPECT_FALSE(host.hasWriteLOBs());
  for (WriteLOB* w : {a, b, c, d}) host.addWriteLOB(w);
  // Of two objects at one place, the first one added is returned.
  EXPECT_EQ(host.getWriteLOB(2u, 1), c);
  EXPECT_EQ(host.getWriteLOB(3u, 1), nullptr);
  // A size_t argument asks by position in insertion order: 1 is b and 4 is past the end.
  EXPECT_EQ(host.getWriteLOB(size_t(1)), b);
  EXPECT_EQ(host.getWriteLOB(size_t(4)), nullptr);
  // Clearing row 1 removes a, c and d and leaves b at position 0.
  host.clearWriteLOBs(1);
  ASSERT_EQ(host.getWriteLOBCount(), 1u);
  EXPECT_EQ(host.getWriteLOB(size_t(0)), b);
  host.addWriteLOB(make<WriteLOB>(5u, 9));
  // No object has row 7, so nothing is cleared and both remain.
  host.clearWriteLOBs(int64_t(7));
  EXPECT_EQ(host.getWriteLOBCount(), 2u);
  host.clearWriteLOBs();
  EXPECT_FALSE(host.hasWriteLOBs());
  host.addWriteLOB(make<WriteLOB>(5u, 9));  // the destructor destroys it
}

}  // namespace
