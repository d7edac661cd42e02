/*
 * Tests duz::hash_map and the duz::hashtable under it against std::unordered_map and against
 * counted allocations. checkStructure walks the table through impl() and needs the key hash, which
 * CheckedMap exposes as impl_hash while inheriting every constructor. TestAllocator counts
 * allocations and outstanding blocks and can fail from a chosen allocation on. It is passed once
 * for both buckets and nodes, or twice to keep them apart. The string-keyed tests use the locale
 * catalogue's name hash, 5 h + byte.
 */
#include "duz/hash_map"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <new>
#include <random>
#include <string>
#include <unordered_map>

#include "container_test_util.h"
#include "duz/bad_alloc"
#include "duz/base/impl/locale/locale_catalog.h"
#include "duz/string"
#include "test_allocator.h"

namespace {

using test::Placed;
using test::TestAllocator;
using test::Tracked;

typedef duz::hash_map<int, int> IntMap;

// Walks the whole table: every node sits in the bucket of its hash, the
// count matches, and iteration sees each node once.
template <class Map>
void checkStructure(const Map& m) {
  const auto& t = m.impl();
  size_t nodes = 0;
  for (size_t b = 0; b < t.bucket_count(); ++b) nodes += t.bucket_size(b);
  ASSERT_EQ(nodes, m.size());
  ASSERT_EQ(t.buckets().size(), t.bucket_count());
  size_t walked = 0;
  for (auto it = m.begin(); it != m.end(); ++it) {
    ++walked;
    // Each node caches its key's full hash in hash_idx_, and that value must equal a fresh hash of
    // the key.
    ASSERT_EQ(it.node()->hash_idx_, typename Map::impl_hash()(it->first));
    // The bucket is the cached hash modulo the bucket count. For example, key 0 hashes to
    // 1624386513, so with 53 buckets it sits in bucket 7.
    ASSERT_EQ(t.bucket_of_(it.node()->hash_idx_), it.node()->hash_idx_ % t.bucket_count());
  }
  ASSERT_EQ(walked, m.size());
  // This is the growth rule: on average there is at most one element per bucket.
  ASSERT_GE(t.bucket_count(), m.size());
}

template <class K, class T, class H = duz::hash<K> >
struct CheckedMap : duz::hash_map<K, T, H> {
  typedef H impl_hash;
  using duz::hash_map<K, T, H>::hash_map;
};

TEST(HashMap, EmptyMapHoldsNothing) {
  TestAllocator a;
  // Nothing is allocated before the first insertion, so the map has zero buckets, and lookup and
  // erase must cope with that.
  CheckedMap<int, int> m(a);
  EXPECT_EQ(m.size(), 0u);
  EXPECT_EQ(m.bucket_count(), 0u);
  EXPECT_TRUE(m.begin() == m.end());
  EXPECT_TRUE(m.find(5) == m.end());
  EXPECT_EQ(m.erase(5), 0u);
  EXPECT_EQ(a.allocations, 0u);
}

TEST(HashMap, GrowsToTheNextPrimeAtOneElementPerBucket) {
  TestAllocator a;
  CheckedMap<int, int> m(a);
  // The first insertion allocates 53 buckets, the smallest table prime.
  m.insert(0, 0);
  EXPECT_EQ(m.bucket_count(), 53u);
  for (int i = 1; i < 53; ++i) m.insert(i, i);
  EXPECT_EQ(m.bucket_count(), 53u);
  // 54 elements exceed 53 buckets, so the table grows to next_hash_size(54) = 97.
  m.insert(53, 53);  // the 54th element
  EXPECT_EQ(m.bucket_count(), 97u);
  // The 98th element needs next_hash_size(98) = 193.
  for (int i = 54; i < 98; ++i) m.insert(i, i);
  EXPECT_EQ(m.bucket_count(), 193u);
  checkStructure(m);
  // Existing keys never grow the table.
  TestAllocator b;
  CheckedMap<int, int> full(b);
  for (int i = 0; i < 53; ++i) full.insert(i, i);
  // 53 elements fill 53 buckets. Inserting key 7 again still grows the table to 97, because the
  // size + 1 check comes before the lookup finds the key.
  full.insert(7, 0);
  EXPECT_EQ(full.bucket_count(), 97u) << "growth is decided before the search";
}

TEST(HashMap, ExistingKeyKeepsItsValue) {
  TestAllocator a;
  IntMap m(a);
  auto r1 = m.insert(5, 50);
  EXPECT_TRUE(r1.second);
  size_t allocs = a.allocations;
  // A duplicate key returns the existing node with false, keeps the value 50 and allocates
  // nothing.
  auto r2 = m.insert(5, 99);
  EXPECT_FALSE(r2.second);
  EXPECT_TRUE(r1.first == r2.first);
  EXPECT_EQ(r2.first->second, 50);
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(a.allocations, allocs);
  auto r3 = m.insert(duz::pair1<const int, int>(5, 7));
  EXPECT_FALSE(r3.second);
  EXPECT_EQ(m[5], 50);
  m[6] += 3;  // absent: inserted as 0 first
  EXPECT_EQ(m.find(6)->second, 3);
}

// Random operations mirrored on std::unordered_map, with keys from a small
// range (many repeats) and from the whole range.
TEST(HashMap, DifferentialAgainstStdUnorderedMap) {
  // 0 stands for the whole 32-bit range, where the raw random number is the key.
  for (uint32_t key_range : {200u, 0u}) {
    TestAllocator a;
    {
      CheckedMap<int, int> m(a);
      std::unordered_map<int, int> ref;
      std::mt19937 rng(99 + key_range);
      for (int step = 0; step < 20000; ++step) {
        uint32_t r = rng();
        int key = static_cast<int>(key_range ? r % key_range : r);
        int val = static_cast<int>(rng());
        // Inserts get two chances in six. The other cases are erase by key, find, assignment
        // through operator[] and erase through a found iterator.
        switch (rng() % 6) {
          case 0:
          case 1: {
            auto got = m.insert(key, val);
            auto want = ref.insert(std::make_pair(key, val));
            ASSERT_EQ(got.second, want.second);
            ASSERT_EQ(got.first->second, want.first->second);
            break;
          }
          case 2:
            // Erase by key returns the number of elements removed, 0 or 1, just as the std map
            // does.
            ASSERT_EQ(m.erase(key), ref.erase(key));
            break;
          case 3: {
            auto it = m.find(key);
            auto want = ref.find(key);
            ASSERT_EQ(it == m.end(), want == ref.end());
            if (want != ref.end()) {
              ASSERT_EQ(it->second, want->second);
            }
            break;
          }
          case 4:
            m[key] = val;
            ref[key] = val;
            break;
          case 5: {
            auto it = m.find(key);
            if (it != m.end()) {
              m.erase(it);
              ref.erase(key);
            }
            break;
          }
        }
        ASSERT_EQ(m.size(), ref.size());
      }
      checkStructure(m);
      std::map<int, int> seen;
      for (auto& e : m) seen[e.first] = e.second;
      std::map<int, int> want(ref.begin(), ref.end());
      EXPECT_EQ(seen, want);
      // clear frees every node but keeps the bucket array, which goes only with the map.
      m.clear();
      EXPECT_EQ(m.size(), 0u);
      EXPECT_TRUE(m.begin() == m.end());
      EXPECT_EQ(a.outstanding(), 1u) << "bucket array only";
    }
    EXPECT_EQ(a.outstanding(), 0u);
  }
}

TEST(HashMap, PointerKeys) {
  TestAllocator a;
  CheckedMap<void*, int> m(a);
  // Neighbouring char addresses differ by 1, so the keys differ only in their low bits. Only every
  // third address is inserted, and the rest must be absent.
  static char objs[500];
  std::unordered_map<void*, int> ref;
  for (int i = 0; i < 500; i += 3) {
    m.insert(&objs[i], i);
    ref[&objs[i]] = i;
  }
  for (int i = 0; i < 500; ++i) {
    auto it = m.find(&objs[i]);
    ASSERT_EQ(it == m.end(), ref.count(&objs[i]) == 0);
    if (it != m.end()) {
      EXPECT_EQ(it->second, i);
    }
  }
  checkStructure(m);
}

// Erasing while iterating: the successor is taken before the erase.
TEST(HashMap, EraseDuringIteration) {
  TestAllocator a;
  IntMap m(a);
  for (int i = 0; i < 300; ++i) m.insert(i, i);
  for (auto it = m.begin(); it != m.end();) {
    // Post-increment moves the iterator to the successor before cur's node is freed. Erasing first
    // would leave it on a freed node.
    auto cur = it++;
    if (cur->first % 2) m.erase(cur);
  }
  EXPECT_EQ(m.size(), 150u);
  for (auto& e : m) EXPECT_EQ(e.first % 2, 0);
}

TEST(HashMap, BucketsAndNodesFromTheirOwnAllocators) {
  TestAllocator buckets("buckets"), nodes("nodes");
  {
    // The bucket array and the key and value copies come from buckets, and the nodes come from
    // nodes.
    duz::hash_map<int, Placed> m(buckets, nodes);
    for (int i = 0; i < 60; ++i) m.insert(i, Placed(i));
    // 60 elements mean one array of 97 buckets, because the 53-bucket array was freed when the
    // table grew.
    EXPECT_EQ(buckets.outstanding(), 1u);
    EXPECT_EQ(nodes.outstanding(), 60u);
    // Values are copied with the buckets' allocator, as string keys are.
    for (auto& e : m) EXPECT_EQ(e.second.where, &buckets);
    EXPECT_EQ(&m.get_allocator(), &buckets);
    EXPECT_EQ(&m.node_allocator(), &nodes);
  }
  EXPECT_EQ(buckets.outstanding(), 0u);
  EXPECT_EQ(nodes.outstanding(), 0u);
}

TEST(HashMap, KeysAreCopiedWithTheBucketsAllocator) {
  struct PlacedHash {
    size_t operator()(const Placed& p) const { return duz::hash<int>()(p.v); }
  };
  TestAllocator buckets("buckets"), nodes("nodes");
  duz::hash_map<Placed, int, PlacedHash> m(buckets, nodes);
  m.insert(Placed(3), 1);
  EXPECT_EQ(m.begin()->first.where, &buckets);
  EXPECT_EQ(m.find(Placed(3))->second, 1);
}

TEST(HashMap, ValuesAreDestroyedWithTheirNodes) {
  TestAllocator a;
  {
    duz::hash_map<int, Tracked> m(a);
    for (int i = 0; i < 100; ++i) m.insert(i, Tracked(i));
    EXPECT_EQ(Tracked::live, 100);
    // Erasing destroys the value at once, not when the map is destroyed.
    for (int i = 0; i < 100; i += 2) m.erase(i);
    EXPECT_EQ(Tracked::live, 50);
  }
  EXPECT_EQ(Tracked::live, 0);
  EXPECT_EQ(a.outstanding(), 0u);
}

// Each allocation of a run of insertions fails in turn. The map must then
// hold exactly the keys inserted before the failure, and nothing may leak.
TEST(HashMap, AllocationFailureLeavesTheTableUnchanged) {
  for (int separate = 0; separate < 2; ++separate) {
    // k is the number of allocations allowed to succeed. With separate allocators only every third
    // k is tried.
    for (uint32_t k = 0; k < 140; k += separate ? 3 : 1) {
      TestAllocator buckets("buckets"), node_alloc("nodes");
      // With separate == 0 a single allocator serves both roles, so the buckets' counter covers
      // every allocation.
      TestAllocator& nodes = separate ? node_alloc : buckets;
      buckets.consult_malfunction_counter = nodes.consult_malfunction_counter = true;
      {
        CheckedMap<int, int> m(buckets, nodes);
        // k allocations succeed, then every one fails.
        buckets.setMalfunctionStartCounter(k + 1);
        if (separate) nodes.setMalfunctionStartCounter(k + 1);
        int inserted = 0;
        try {
          // inserted counts only insertions that returned. The keys are distinct multiples of 7,
          // so each call adds one element.
          for (; inserted < 120; ++inserted) m.insert(inserted * 7, inserted);
        } catch (const duz::bad_alloc&) {
        }
        // Counter 0 turns failure off, so the checks below can allocate.
        buckets.setMalfunctionStartCounter(0);
        nodes.setMalfunctionStartCounter(0);
        ASSERT_EQ(m.size(), static_cast<size_t>(inserted)) << k;
        for (int i = 0; i < inserted; ++i) ASSERT_EQ(m.find(i * 7)->second, i) << k;
        checkStructure(m);
        // The table works on afterwards.
        m.insert(-1, -1);
        EXPECT_EQ(m.size(), static_cast<size_t>(inserted) + 1);
      }
      EXPECT_EQ(buckets.outstanding(), 0u);
      EXPECT_EQ(nodes.outstanding(), 0u);
    }
  }
}

TEST(HashMap, FailedValueCopyFreesTheNode) {
  TestAllocator a;
  {
    duz::hash_map<int, Tracked> m(a);
    m.insert(1, Tracked(1));
    size_t blocks = a.outstanding();
    // No copy is allowed, so copying Tracked(2) into the new node throws after the node is
    // allocated, and the node must go back.
    Tracked::copies_left = 0;
    EXPECT_THROW(m.insert(2, Tracked(2)), std::runtime_error);
    Tracked::copies_left = -1;
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(a.outstanding(), blocks);
    EXPECT_TRUE(m.find(2) == m.end());
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(HashMap, DestroyFreesNodesBucketsAndTheObject) {
  TestAllocator a, obj;
  typedef duz::hash_map<int, int> Map;
  // The map object itself lives in obj, and its buckets and nodes live in a.
  Map* p = ::new (obj.allocate(sizeof(Map))) Map(a);
  for (int i = 0; i < 70; ++i) p->insert(i, i);
  // That is 70 nodes plus one array of 97 buckets.
  EXPECT_EQ(a.outstanding(), 71u);
  // destroy runs the destructor, returns the object's block to obj and sets p to null.
  duz::destroy(p, obj);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(a.outstanding(), 0u);
  EXPECT_EQ(obj.outstanding(), 0u);
  duz::destroy(p, obj);  // null: nothing happens
  EXPECT_EQ(p, nullptr);
}

// The locale catalogue's own name hash.
typedef duz::impl::LocStringHash NameHash;
typedef duz::pair<void*, unsigned int> Handle;

// Names of every length around the inline limit, as the locale catalogue
// keeps them: keys land in the buckets' allocator, and every key block is
// released with its node.
TEST(HashMapOfStrings, DifferentialAgainstStdUnorderedMap) {
  TestAllocator buckets("buckets"), nodes("nodes"), src("source");
  {
    CheckedMap<duz::string, Handle, NameHash> m(buckets, nodes);
    std::unordered_map<std::string, unsigned int> ref;
    std::mt19937 rng(17);
    for (int step = 0; step < 6000; ++step) {
      // Names are 0 to 69 letters drawn from three letters, so short names repeat often and long
      // ones rarely.
      size_t len = rng() % 70;
      std::string name(len, 'n');
      for (char& c : name) c = static_cast<char>('a' + rng() % 3);
      // Keys are built in src, and the map must copy them into buckets. Each temporary key returns
      // its block at the end of its step.
      duz::string key(name.data(), name.size(), src);
      unsigned int uses = rng();
      switch (rng() % 3) {
        case 0:
        case 1: {
          auto got = m.insert(key, Handle(nullptr, uses));
          auto want = ref.insert(std::make_pair(name, uses));
          ASSERT_EQ(got.second, want.second);
          ASSERT_EQ(got.first->second.second, want.first->second);
          ASSERT_EQ(&got.first->first.get_allocator(), &buckets);
          break;
        }
        case 2:
          ASSERT_EQ(m.erase(key), ref.erase(name));
          break;
      }
      ASSERT_EQ(m.size(), ref.size());
    }
    checkStructure(m);
    for (auto& e : m) {
      std::string k(e.first.data(), e.first.size());
      ASSERT_EQ(ref.at(k), e.second.second);
    }
    // Every source key died with its step.
    EXPECT_EQ(src.outstanding(), 0u);
  }
  EXPECT_EQ(buckets.outstanding(), 0u);
  EXPECT_EQ(nodes.outstanding(), 0u);
}

// Values worked out independently (python3): 5 h + byte modulo 2^32, bytes
// unsigned.
TEST(HashMapOfStrings, CatalogueHashValues) {
  TestAllocator a;
  struct Case {
    const char* text;
    size_t len;
    uint32_t hash;
  } cases[] = {{"", 0, 0},
               {"C", 1, 0x43},
               {"de_DE.UTF-8", 11, 0x489225fbu},
               {"\xff\xfe", 2, 0x5f9},
               {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 40, 0x1fcac140u}};
  // "\xff\xfe" gives 5 × 255 + 254 = 1529 = 0x5f9, so bytes count as unsigned, and "C" is just its
  // byte 0x43.
  for (const Case& c : cases)
    EXPECT_EQ(NameHash()(duz::string(c.text, c.len, a)), size_t(c.hash)) << c.text;
}

TEST(HashMapOfStrings, KeysCompareLengthAndBytes) {
  TestAllocator a;
  duz::hash_map<duz::string, int, NameHash> m(a);
  // Same hash (5 h + byte over "\x00a" and "a"), different lengths.
  const char two[] = {'\0', 'a'};
  m.insert(duz::string("a", a), 1);
  // "\0a" hashes to 5 × 0 + 97, the same as "a", so the map must tell the two apart by length and
  // bytes.
  EXPECT_TRUE(m.insert(duz::string(two, 2, a), 2).second);
  EXPECT_EQ(NameHash()(duz::string("a", a)), NameHash()(duz::string(two, 2, a)));
  EXPECT_EQ(m.find(duz::string("a", a))->second, 1);
  EXPECT_EQ(m.find(duz::string(two, 2, a))->second, 2);
  EXPECT_TRUE(m.find(duz::string("b", a)) == m.end());
}

TEST(HashTable, IdentityKeyedSet) {
  typedef duz::hashtable<int, int, duz::hash<int>, duz::impl::identity<int>, duz::equal_to<int> >
      Set;
  TestAllocator a;
  // The hashtable is used directly with identity as its key extractor, making a set of ints. The
  // squares 0 to 81 sum to 285.
  Set s(a, a);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(s.insert_unique(i * i).second);
  EXPECT_FALSE(s.insert_unique(81).second);
  EXPECT_EQ(s.size(), 10u);
  EXPECT_EQ(*s.find(49), 49);
  EXPECT_TRUE(s.find(50) == s.end());
  int sum = 0;
  for (int x : s) sum += x;
  EXPECT_EQ(sum, 285);
}

}  // namespace
