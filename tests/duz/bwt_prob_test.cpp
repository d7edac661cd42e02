/*
 * Checks the Burrows–Wheeler rotation sort and transform and the distance encoder. For small
 * blocks, rotation order and transform output are compared with fixed tables. For random and
 * periodic blocks, they are compared with a python3 script that sorts every rotation itself. Every
 * buffer comes from a TestAllocator, whose outstanding count shows that sorting and transforming
 * hand back all they take, also when an allocation fails midway. The encoder tests drain output
 * through windows of different sizes and require the same bytes whatever the window.
 */
#include "duz/base/impl/zip/bwt_prob.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "duz/bad_alloc"
#include "test_allocator.h"
#include "support/environment.h"
#include "support/skip.h"

namespace {

using duz::impl::BWDirect;
using test::TestAllocator;

typedef duz::vector<unsigned char> Bytes;

// Each char is cast to unsigned char so that bytes from 0x80 up keep their value in the block.
void fill(Bytes& b, const std::string& s) {
  b.raw_resize(s.size());
  for (size_t i = 0; i < s.size(); ++i) b[i] = static_cast<unsigned char>(s[i]);
}
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Doubling the string lets rotation i be read as the s.size() bytes from twice[i], with no
// wraparound; for "banana", rotation 5 is "abanan", the least, so the result starts with 5.
std::vector<size_t> sortedRotations(const std::string& s, TestAllocator& a) {
  std::string twice = s + s;
  std::vector<size_t> pos(s.size());
  for (size_t i = 0; i < pos.size(); ++i) pos[i] = i;
  duz::impl::BWQuickSort<unsigned char>::sort(
      pos.data(), reinterpret_cast<const unsigned char*>(twice.data()), s.size(), a);
  return pos;
}

// Where rotations are identical, as all of "aaaa…" or 0 and 2 of "abab", the table fixes their
// order too, so a change in how the sort breaks ties shows up here.
TEST(BwtSort, KnownBlocksSortAsSpecified) {
  struct Case {
    const char* block;
    std::vector<size_t> order;
  } cases[] = {
      {"banana", {5, 3, 1, 0, 4, 2}},
      {"aaaaaaaaaaaaaaaaaaaa", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"abcabcabc", {6, 0, 3, 1, 4, 7, 5, 2, 8}},
      {"abab", {0, 2, 1, 3}},
      {"x", {0}},
  };
  for (const Case& c : cases) {
    TestAllocator a;
    EXPECT_EQ(sortedRotations(c.block, a), c.order) << c.block;
    // All the sort's scratch storage must be back once it returns.
    EXPECT_EQ(a.outstanding(), 0u);
  }
}

// The output is the last byte of each sorted rotation and the result is the slot of rotation 0:
// "banana" sorts as 5,3,1,0,4,2, whose last bytes spell "nnbaaa", and rotation 0 sits at slot 3.
TEST(BwtTransform, KnownBlocks) {
  struct Case {
    const char* block;
    const char* out;
    ptrdiff_t primary;
  } cases[] = {
      {"banana", "nnbaaa", 3},
      {"aaaaa", "aaaaa", 0},
      {"abcabcabc", "cccaaabbb", 1},
      {"q", "q", 0},
  };
  for (const Case& c : cases) {
    TestAllocator a;
    Bytes src(a), tgt(a);
    fill(src, c.block);
    EXPECT_EQ(BWDirect(a, tgt, src), c.primary) << c.block;
    EXPECT_EQ(text(tgt), c.out);
  }
}

// An empty block has no rotation 0, which the transform reports as -1.
TEST(BwtTransform, EmptyBlockGivesMinusOne) {
  TestAllocator a;
  Bytes src(a), tgt(a);
  EXPECT_EQ(BWDirect(a, tgt, src), -1);
  EXPECT_TRUE(tgt.empty());
}

TEST(BwtTransform, FailedAllocationLeavesNothingBehind) {
  TestAllocator a;
  Bytes src(a), tgt(a);
  fill(src, "mississippi");
  // The target's block is taken before the count is read, so the count covers only what the
  // transform itself allocates.
  tgt.reserve(11);
  size_t before = a.outstanding();
  // Budgets 0 to 2 make the transform fail at successive allocations; after each failure every
  // block it had taken must be returned.
  for (long budget = 0; budget < 3; ++budget) {
    a.budget = budget;
    EXPECT_THROW(BWDirect(a, tgt, src), duz::bad_alloc);
    EXPECT_EQ(a.outstanding(), before);
  }
  a.budget = -1;
}

// The transform and primary index of each block from python3's sorted list
// of rotations: "<primary> <hex of the transform>" per line.
class BwtAgainstPython : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reference needs a python3 that runs; the temporary directory must have a path because
    // the script and the block files are written there.
    VELDRA_REQUIRE(system("python3 -c pass >/dev/null 2>&1") == 0, "python3");
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
  }
  veldra_test::TempDir tmp_{"bwt-test"};
  // python3's rotation sort of each block: the sorted rotations (stable for
  // equal ones), the last bytes, and the slot of rotation 0.
  std::vector<std::pair<ptrdiff_t, std::string>> reference(const std::vector<std::string>& blocks) {
    // Writes the script and one binary file per block, runs python3 once over all the files and
    // reads one output line per block, in block order.
    std::vector<std::pair<ptrdiff_t, std::string>> out;
    std::string script = dir_ + "/bwt.py";
    // Python's sort is stable, so identical rotations keep index order; s[i - 1] at i = 0 reads
    // the last byte, the one before rotation 0.
    std::ofstream(script) << "import sys\n"
                             "for path in sys.argv[1:]:\n"
                             "    s = open(path, 'rb').read()\n"
                             "    n = len(s)\n"
                             "    order = sorted(range(n), key=lambda i: s[i:] + s[:i])\n"
                             "    t = bytes(s[i - 1] for i in order)\n"
                             "    print(order.index(0), t.hex())\n";
    files_.push_back(script);
    std::string cmd = "python3 " + script;
    for (size_t i = 0; i < blocks.size(); ++i) {
      std::string f = dir_ + "/block" + std::to_string(i);
      std::ofstream(f, std::ios::binary) << blocks[i];
      files_.push_back(f);
      cmd += " " + f;
    }
    FILE* p = popen(cmd.c_str(), "r");
    // If python3 cannot be started, the list comes back empty and the size check in the test
    // fails.
    if (p == nullptr) return out;
    // The longest block, 2500 bytes, prints as 5000 hex digits plus the index, well within one
    // buffer.
    char line[1 << 17];
    while (fgets(line, sizeof line, p) != nullptr) {
      std::istringstream is(line);
      ptrdiff_t primary;
      std::string hex;
      is >> primary >> hex;
      std::string t;
      // Two hex digits make one byte; a trailing odd digit would be dropped.
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        t.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      out.emplace_back(primary, t);
    }
    pclose(p);
    return out;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(BwtAgainstPython, RandomAndPeriodicBlocks) {
  std::mt19937 rng(2024);
  std::vector<std::string> blocks;
  std::vector<bool> periodic;
  for (size_t n : {2u, 3u, 9u, 10u, 50u, 257u, 1000u, 2500u}) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(rng()));
    blocks.push_back(s);
    periodic.push_back(false);
    std::string small;  // a two-letter alphabet: deep equal ranges
    for (size_t i = 0; i < n; ++i) small.push_back("ab"[rng() % 2]);
    blocks.push_back(small);
    periodic.push_back(false);
  }
  for (const char* unit : {"ab", "abc", "aab", "xyzzy", "\xff\x00\x01"}) {
    for (size_t reps : {1u, 2u, 7u, 40u}) {
      std::string s;
      // The unit starting with 0xFF holds a NUL, so its length is given as 3, since strlen would
      // stop at the NUL.
      for (size_t r = 0; r < reps; ++r) s += std::string(unit, unit[0] == '\xff' ? 3 : strlen(unit));
      blocks.push_back(s);
      periodic.push_back(true);
    }
  }
  std::vector<std::pair<ptrdiff_t, std::string>> ref = reference(blocks);
  ASSERT_EQ(ref.size(), blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    TestAllocator a;
    Bytes src(a), tgt(a);
    fill(src, blocks[i]);
    ptrdiff_t primary = BWDirect(a, tgt, src);
    EXPECT_EQ(text(tgt), ref[i].second) << "block " << i;
    const std::string& s = blocks[i];
    // For these blocks the reported slot must match python3's exactly.
    if (!periodic[i]) {
      EXPECT_EQ(primary, ref[i].first) << "block " << i;
    } else {
      // Identical rotations may stand in any order: the slot we report must
      // hold a rotation equal to rotation 0.
      std::vector<size_t> order = sortedRotations(s, a);
      ASSERT_GE(primary, 0);
      EXPECT_EQ(order[static_cast<size_t>(primary)], 0u);
      // Finds the period: the least u that divides the length and for which rotating by u gives
      // the block back; "abc" repeated twice gives 3, and a block with no repeat gives its own
      // length.
      size_t unit = s.size();
      for (size_t u = 1; u <= s.size(); ++u)
        if (s.size() % u == 0 && s.substr(u) + s.substr(0, u) == s) {
          unit = u;
          break;
        }
      // Identical rotations stand together in groups of length/period slots, so dividing a slot by
      // that size gives its group: for "ab" repeated 40 times the groups have 40 slots, python3
      // puts rotation 0 at slot 0, and the reported slot must lie in 0 to 39.
      EXPECT_EQ(static_cast<size_t>(ref[i].first) / (s.size() / unit),
                static_cast<size_t>(primary) / (s.size() / unit))
          << "rotation 0 outside its group of identical rotations, block " << i;
    }
    // Whatever the transform and the sort took has been returned.
    EXPECT_EQ(a.outstanding(), 2u);  // the two vectors
  }
}

// ---- distance coding ------------------------------------------------------------

std::vector<unsigned char> encodeWith(const Bytes& block, size_t window) {
  // Each round points the encoder at the start of the buffer and keeps what it wrote up to
  // next_out_; encode returns true once all is written, and the guard ends the loop if it never
  // does.
  duz::DistanceEnCoder<Bytes> enc(block);
  std::vector<unsigned char> out;
  std::vector<unsigned char> buf(window);
  for (int guard = 0; guard < 10000000; ++guard) {
    enc.set_output(buf.data(), buf.data() + buf.size());
    bool done = enc.encode();
    out.insert(out.end(), buf.data(), enc.next_out_);
    if (done) break;
  }
  // The encoder's own count must match the bytes gathered over all rounds.
  EXPECT_EQ(enc.produced(), out.size());
  return out;
}

std::vector<unsigned char> encode(const std::string& s) {
  TestAllocator a;
  Bytes b(a);
  fill(b, s);
  return encodeWith(b, 1 << 16);
}

typedef std::vector<unsigned char> Out;

// In these cases the first four bytes equal the block length, most significant byte first (1, 256,
// 2 and 5), and the empty block yields nothing at all.
TEST(DistanceCoder, KnownCodes) {
  struct Case {
    std::string block;
    Out code;
  } cases[] = {
      {"", {}},
      {"z", {0, 0, 0, 1, 'z'}},
      {std::string(256, 'a'), {0, 0, 1, 0, 'a'}},
      {std::string(2, 'a'), {0, 0, 0, 2, 'a'}},
      // a: next a at 3 -> 1; b escaped after a run of 2, next b one free
      // position on -> 1; the a at 3 has no further a -> 0 0; the last b ends.
      {"aabab", {0, 0, 0, 5, 'a', 1, 0, 2, 'b', 1, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.block), c.code) << c.block;
}

// The block has 257 symbols, with its last 'a' at position 256; a six-byte window stops the
// encoder before it is done.
TEST(DistanceCoder, FirstSymbolAtPosition256ClaimsRingEntryZero) {
  std::string s = "aa" + std::string(254, 'b') + "a";
  TestAllocator a;
  Bytes b(a);
  fill(b, s);
  duz::DistanceEnCoder<Bytes> enc(b);
  unsigned char buf[6];
  enc.set_output(buf, buf + 6);
  EXPECT_FALSE(enc.encode());
  EXPECT_EQ(buf[5], 254);
  EXPECT_EQ(enc.offsets()[0], 'a');
}

// Encoding must resume mid-output: windows of 1 and 3 bytes must produce exactly what one large
// window does.
TEST(DistanceCoder, OneByteWindowGivesTheSameBytes) {
  std::mt19937 rng(7);
  std::vector<std::string> blocks = {"aabab", "abcabcabcabc", std::string(700, 'x') + "yx"};
  for (int i = 0; i < 6; ++i) {
    std::string s;
    size_t n = 200 + rng() % 2000;
    for (size_t k = 0; k < n; ++k) {
      // runs and a small alphabet: escapes, double zeros and 0xFF runs
      char c = "abcd"[rng() % 4];
      // One run in five is 300 symbols long; the others are 1 to 3.
      s.append(rng() % 5 == 0 ? 300 : 1 + rng() % 3, c);
    }
    blocks.push_back(s);
  }
  for (const std::string& s : blocks) {
    TestAllocator a;
    Bytes b(a);
    fill(b, s);
    Out big = encodeWith(b, 1 << 20);
    EXPECT_EQ(encodeWith(b, 1), big);
    EXPECT_EQ(encodeWith(b, 3), big);
  }
}

// A block that only pretends to be long: 2^31 symbols of 'q'.
struct HugeBlock {
  size_t size() const { return size_t(1) << 31; }
  unsigned char operator[](size_t) const { return 'q'; }
};

TEST(DistanceCoder, BlocksFrom2To31SymbolsUseTheLongLength) {
  HugeBlock h;
  duz::DistanceEnCoder<HugeBlock> enc(h);
  unsigned char buf[10];
  // Only the first ten bytes are produced and compared, and the encoder is left unfinished.
  enc.set_output(buf, buf + 10);
  EXPECT_FALSE(enc.encode());
  EXPECT_EQ(Out(buf, buf + 10), (Out{0x80, 0, 0, 0, 0x80, 0, 0, 0, 'q', 0xFF}));
}

}  // namespace
