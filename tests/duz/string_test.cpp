// Storage rules of the copy-on-write string: modes, growth, sharing,
// literals, checks and failure paths.
#include "duz/string"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "duz/bad_alloc"
#include "test_allocator.h"
#include "support/skip.h"

namespace {

using test::TestAllocator;

uint32_t countOf(const duz::string& s) { return reinterpret_cast<const uint32_t*>(s.c_str())[-1]; }

std::string text(size_t n, char first = 'a') {
  std::string t;
  for (size_t i = 0; i < n; ++i) t += char(first + i % 26);
  return t;
}

struct Raised {
  std::string type;
  std::string file;
  int line = 0;
  std::string str;
  std::string idx, beg, end;
  std::string what;
};

Raised describe(const char* type, const duz::exception& e) {
  Raised r;
  r.type = type;
  r.file = e.file();
  r.line = e.line();
  r.str = e.get_msgarg_by_name("STR");
  r.idx = e.get_msgarg_by_name("IDX");
  r.beg = e.get_msgarg_by_name("BEG");
  r.end = e.get_msgarg_by_name("END");
  r.what = e.what();
  return r;
}

// Runs f and describes the duz exception it raised ("" type: none).
Raised raised(const std::function<void()>& f) {
  Raised r;
  try {
    f();
  } catch (const duz::rvalue_error& e) {
    r = describe("rvalue_error", e);
  } catch (const duz::out_of_range& e) {
    r = describe("out_of_range", e);
  } catch (const duz::underflow_error& e) {
    r = describe("underflow_error", e);
  } catch (const duz::overflow_error& e) {
    r = describe("overflow_error", e);
  } catch (const duz::bad_alloc& e) {
    r = describe("bad_alloc", e);
  }
  return r;
}

TEST(StringStorage, GrowthFromInlineAndTextConstruction) {
  TestAllocator a;
  struct Case {
    size_t length;
    size_t capacity;
  } cases[] = {{0, 51}, {51, 51}, {52, 77}, {76, 77}, {77, 77}, {78, 78}, {80, 80}, {1000, 1000}};
  for (const Case& c : cases) {
    duz::string s(text(c.length).c_str(), a);
    EXPECT_EQ(s.capacity(), c.capacity) << c.length;
    EXPECT_EQ(s.size(), c.length);
    EXPECT_EQ(std::string(s.c_str()), text(c.length));
  }
  EXPECT_EQ(a.outstanding(), 0u);

  // Appending the 52nd character to an inline string: one block of 77.
  size_t before = a.allocations;
  duz::string s(text(51).c_str(), a);
  EXPECT_EQ(a.allocations, before);
  s += 'x';
  EXPECT_EQ(s.capacity(), 77u);
  EXPECT_EQ(a.last_size, 77u + 5u);  // count word, characters, terminator
  EXPECT_EQ(countOf(s), 1u);
  // Growth by half plus one from there: 77 -> 116.
  s.append(26, 'y');
  EXPECT_EQ(s.capacity(), 116u);
  // Reservation by the growth rule; never shrinks.
  s.reserve(10);
  EXPECT_EQ(s.capacity(), 116u);
}

// The growth rule's products are 32-bit: from a capacity above 0x55555555
// (3 * cap wraps) a string grows to exactly what it needs instead of to a
// capacity past the largest one, which would be refused.
struct GrowthRule : duz::string_base<char> {
  using duz::string_base<char>::growth_;
};
TEST(StringStorage, GrowthRuleUsesThirtyTwoBitProducts) {
  struct {
    size_t need;
    uint32_t cap;
    size_t want;
  } cases[] = {
      {52, 51, 77},                          // half plus one
      {78, 51, 78},                          // the need beyond that
      {0x55555556, 0x55555555, 0x80000000},  // last capacity whose product fits
      {0x55555557, 0x55555556, 0x55555557},  // product wraps: the need
      {0x60000001, 0x60000000, 0x60000001},
      {0x7FFFFFF0, 0x7FFFFF00, 0x7FFFFFF0},
  };
  for (const auto& c : cases) EXPECT_EQ(GrowthRule::growth_(c.need, c.cap), c.want) << std::hex << c.cap;
}

TEST(StringStorage, CopiesShareOnOneAllocatorOnly) {
  TestAllocator a, b;
  {
    duz::string s(text(60).c_str(), a);
    duz::string same(s, a);
    EXPECT_EQ(same.c_str(), s.c_str());
    EXPECT_EQ(countOf(s), 2u);
    EXPECT_TRUE(s.shared());

    // Changing one copy gives it a private block of exactly its size.
    same.elem(0) = 'Z';
    EXPECT_NE(same.c_str(), s.c_str());
    EXPECT_EQ(same.capacity(), 60u);
    EXPECT_EQ(countOf(s), 1u);
    EXPECT_EQ(std::string(s.c_str()), text(60));
    EXPECT_EQ(same[0], 'Z');

    duz::string other(s, b);
    EXPECT_NE(other.c_str(), s.c_str());
    EXPECT_EQ(b.outstanding(), 1u);
    EXPECT_EQ(countOf(s), 1u);

    // A 51-character heap content is copied inline even on the same allocator.
    duz::string heap51(text(60).c_str(), a);
    heap51.erase(51);
    EXPECT_EQ(heap51.capacity(), 77u);
    duz::string copy51(heap51, a);
    EXPECT_EQ(copy51.capacity(), 51u);
    EXPECT_FALSE(heap51.shared());
  }
  EXPECT_EQ(a.outstanding(), 0u);
  EXPECT_EQ(b.outstanding(), 0u);

  // Destroying both sharers frees the block once.
  {
    duz::string s(text(60).c_str(), a);
    { duz::string t(s, a); }
    EXPECT_EQ(a.outstanding(), 1u);
    EXPECT_EQ(countOf(s), 1u);
  }
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(StringStorage, UnsharingKeepsTheSharerIntact) {
  TestAllocator a;
  duz::string s(text(60).c_str(), a);
  {
    duz::string t(s, a);
    t.erase(40);  // truncating a shared block to 40 moves the copy inline
    EXPECT_EQ(t.capacity(), 51u);
    EXPECT_EQ(std::string(t.c_str()), text(40));
    EXPECT_EQ(countOf(s), 1u);
    EXPECT_EQ(std::string(s.c_str()), text(60));
  }
  {
    duz::string t(s, a);
    t.erase(55);  // to 55: a new block of exactly 55
    EXPECT_EQ(t.capacity(), 55u);
    EXPECT_EQ(std::string(s.c_str()), text(60));
  }
  {
    duz::string t(s, a);
    t.erase(5, 10);  // removing from a shared block: exact new block
    EXPECT_EQ(t.capacity(), 51u);  // 50 characters fit inline
    EXPECT_EQ(std::string(t.c_str()), text(60).erase(5, 10));
    EXPECT_EQ(std::string(s.c_str()), text(60));
  }
  {
    duz::string t(s, a);
    t.erase(5, 2);
    EXPECT_EQ(t.capacity(), 58u);
    EXPECT_EQ(std::string(t.c_str()), text(60).erase(5, 2));
  }
  {
    // Appending to a shared block with room: an exact private block.
    duz::string big(text(60).c_str(), a);
    big.reserve(100);
    duz::string t(big, a);
    t.append("xy");
    EXPECT_EQ(t.capacity(), 62u);
    EXPECT_EQ(big.size(), 60u);
  }
  EXPECT_EQ(a.outstanding(), 1u);
}

TEST(StringStorage, AssignmentSharesAndKeepsBlocksAlive) {
  TestAllocator a, b;
  duz::string s(text(70).c_str(), a);
  duz::string t(text(80).c_str(), a);
  t = s;
  EXPECT_EQ(t.c_str(), s.c_str());
  EXPECT_EQ(countOf(s), 2u);
  EXPECT_EQ(a.outstanding(), 1u);
  t = t;  // self-assignment changes nothing
  EXPECT_EQ(countOf(s), 2u);
  // Assigning a string that shares our block: the count goes up before ours goes down.
  duz::string u(s, a);
  u = t;
  EXPECT_EQ(countOf(s), 3u);

  duz::string other(b);
  other = s;  // other allocator: a private copy
  EXPECT_NE(other.c_str(), s.c_str());
  EXPECT_EQ(b.outstanding(), 1u);

  duz::string shortOne("short", a);
  t = shortOne;  // short content: copied inline, block released
  EXPECT_EQ(t.capacity(), 51u);
  EXPECT_EQ(countOf(s), 2u);
  EXPECT_STREQ(t.c_str(), "short");
}

TEST(StringStorage, RetvalAdoptsTheAllocatorAndRepresentation) {
  TestAllocator a;
  auto make = [&](size_t n) {
    duz::string_retval r(a);
    r.str().assign(text(n).c_str());
    return r;
  };
  duz::string longOne(make(60));
  EXPECT_EQ(&longOne.get_allocator(), &a);
  EXPECT_EQ(longOne.size(), 60u);
  duz::string_retval kept = make(60);
  duz::string sharer(kept);
  EXPECT_EQ(sharer.c_str(), kept.str().c_str());
  EXPECT_EQ(countOf(sharer), 2u);
  duz::string shortOne(make(10));
  EXPECT_EQ(shortOne.capacity(), 51u);
  EXPECT_STREQ(shortOne.c_str(), "abcdefghij");

  const char* lit = "a literal text";
  duz::string l(duz::string::c_str(lit));
  EXPECT_TRUE(l.rvalue());
  EXPECT_EQ(l.c_str(), lit);
  EXPECT_EQ(l.capacity(), std::strlen(lit));
  EXPECT_EQ(&l.get_allocator(), &duz::allocator::null_allocator());
  duz::string n(duz::string::c_str(nullptr));
  EXPECT_EQ(n.size(), 0u);
  EXPECT_STREQ(n.c_str(), "");

  // A copy of a literal is private, even a long one on the null allocator's peer.
  std::string longText = text(90);
  duz::string lit90(duz::string::c_str(longText.c_str()));
  duz::string priv(lit90, a);
  EXPECT_FALSE(priv.rvalue());
  EXPECT_NE(priv.c_str(), longText.c_str());
  EXPECT_EQ(priv.capacity(), 90u);
}

TEST(StringStorage, EveryChangeOfALiteralRaisesWithItsText) {
  std::string t200 = text(200);
  duz::string lit(duz::string::c_str(t200.c_str()));
  TestAllocator a;
  duz::string other("x", a);
  duz::string shortLit(duz::string::c_str("abc"));
  struct Case {
    const char* name;
    int line;
    std::function<void(duz::string&)> change;
  } cases[] = {
      {"assign short", 438, [&](duz::string& s) { s = other; }},
      {"assign long other allocator", 483, [&](duz::string& s) { s = duz::string(text(60).c_str(), a); }},
      {"swap other allocator", 1473, [&](duz::string& s) { s.swap(other); }},
      {"raw_resize", 2049, [](duz::string& s) { s.raw_resize(3); }},
      {"reserve", 910, [](duz::string& s) { s.reserve(3); }},
      {"operator=(char)", 1434, [](duz::string& s) { s = 'c'; }},
      {"elem", 1610, [](duz::string& s) { s.elem(0); }},
      {"end", 1543, [](duz::string& s) { s.end(); }},
      {"push_back", 1543, [](duz::string& s) { s.push_back('c'); }},
      {"erase", 1654, [](duz::string& s) { s.erase(0, 1); }},
      {"erase(it)", 1663, [](duz::string& s) { s.erase(static_cast<const duz::string&>(s).begin()); }},
      {"clear", 1688, [](duz::string& s) { s.clear(); }},
      {"assign(rhs, off, n)", 1706, [&](duz::string& s) { s.assign(other, 0, 1); }},
      {"assign(ptr, n)", 1730, [](duz::string& s) { s.assign("xy", 2); }},
      {"assign(null)", 1767, [](duz::string& s) { s.assign(static_cast<const char*>(nullptr)); }},
      {"assign(n, ch)", 1775, [](duz::string& s) { s.assign(3, 'c'); }},
      {"append(rhs)", 1796, [&](duz::string& s) { s.append(other); }},
      {"append(n, ch)", 1817, [](duz::string& s) { s.append(2, 'c'); }},
      {"append(ptr, n)", 1826, [](duz::string& s) { s.append("xy", 2); }},
      {"insert(off, rhs)", 1853, [&](duz::string& s) { s.insert(0, other); }},
      {"insert(it, ch)", 1901, [](duz::string& s) { s.insert(s.c_str(), 'c'); }},
      {"replace(rhs)", 1925, [&](duz::string& s) { s.replace(0, 1, other, 0, 1); }},
      {"replace(ptr)", 1946, [](duz::string& s) { s.replace(0, 1, "x", 1); }},
      {"replace(n, ch)", 1963, [](duz::string& s) { s.replace(0, 1, 2, 'c'); }},
      {"replace(it)", 1993, [](duz::string& s) { s.replace(s.c_str(), s.c_str() + 1, "x", 1); }},
  };
  for (const Case& c : cases) {
    for (duz::string* s : {&lit, &shortLit}) {
      Raised r = raised([&] { c.change(*s); });
      EXPECT_EQ(r.type, "rvalue_error") << c.name;
      EXPECT_EQ(r.file, "duz/string") << c.name;
      EXPECT_EQ(r.line, c.line) << c.name;
      EXPECT_EQ(r.str, s == &lit ? t200.substr(0, 127) : "abc") << c.name;
      EXPECT_TRUE(s->rvalue()) << c.name;
    }
  }
  EXPECT_EQ(lit.c_str(), t200.c_str());
  EXPECT_EQ(a.outstanding(), 0u);
  // Two literals on the null allocator: assignment of a long one keeps a literal.
  duz::string l2(duz::string::c_str(""));
  l2 = lit;
  EXPECT_TRUE(l2.rvalue());
  EXPECT_EQ(l2.c_str(), t200.c_str());
}

TEST(StringStorage, RawResizeAndReserveGiveUpBlocks) {
  TestAllocator a;
  duz::string s(text(60).c_str(), a);
  s.raw_resize(10, true);
  EXPECT_EQ(a.outstanding(), 0u);
  EXPECT_EQ(s.capacity(), 51u);
  EXPECT_EQ(std::string(s.c_str()), text(10));

  duz::string k(text(60).c_str(), a);
  k.raw_resize(10, false);
  EXPECT_EQ(a.outstanding(), 1u);
  EXPECT_EQ(k.capacity(), 77u);
  EXPECT_EQ(std::string(k.c_str()), text(10));
  // Grows inside the block: past the old terminator the old characters remain.
  k.raw_resize(30, false);
  EXPECT_EQ(k.size(), 30u);
  EXPECT_EQ(std::string(k.c_str() + 11, 19), text(30).substr(11));
  k.reserve(5);  // fits inline: the unshared block is given up
  EXPECT_EQ(a.outstanding(), 0u);
  EXPECT_EQ(k.capacity(), 51u);
  EXPECT_EQ(std::string(k.c_str() + 11, 19), text(30).substr(11));

  // A shared block with use_buffer falls through to the growth / trim rule.
  duz::string sh(text(60).c_str(), a);
  duz::string sh2(sh, a);
  sh2.raw_resize(10, true);
  EXPECT_EQ(sh2.capacity(), 51u);
  EXPECT_EQ(countOf(sh), 1u);
  sh2.raw_resize(70, false);
  EXPECT_EQ(sh2.size(), 70u);
  EXPECT_EQ(sh2.capacity(), 77u);
  EXPECT_EQ(sh2.c_str()[70], 0);
}

TEST(StringStorage, SwapExchangesContentsOrRepresentations) {
  TestAllocator a, b;
  duz::string s(text(60).c_str(), a);
  duz::string t("short", a);
  const char* block = s.c_str();
  s.swap(t);
  EXPECT_EQ(t.c_str(), block);  // same allocator: representation moves
  EXPECT_STREQ(s.c_str(), "short");

  duz::string u(text(70, 'A').c_str(), b);
  duz::string keep(t, a);  // t's block is shared
  t.swap(u);
  EXPECT_EQ(&t.get_allocator(), &a);
  EXPECT_EQ(&u.get_allocator(), &b);
  EXPECT_EQ(std::string(t.c_str()), text(70, 'A'));
  EXPECT_EQ(std::string(u.c_str()), text(60));
  EXPECT_EQ(countOf(keep), 1u);
  EXPECT_EQ(a.outstanding(), 2u);
  EXPECT_EQ(b.outstanding(), 1u);

  duz::string lit(duz::string::c_str("lit"));
  EXPECT_EQ(raised([&] { u.swap(lit); }).line, 1474);
}

TEST(StringStorage, SizeChecksComeBeforeAnyAllocation) {
  TestAllocator a;
  duz::string s("abc", a);
  volatile size_t huge = 0xFFFFFFF0u;  // unknown to the optimiser
  struct Case {
    const char* name;
    std::function<void()> f;
    const char* type;
    int line;
  } cases[] = {
      {"reserve 2^31", [&] { s.reserve(size_t(0x80000000u)); }, "underflow_error", 911},
      {"raw_resize 2^31", [&] { s.raw_resize(size_t(0x80000000u)); }, "underflow_error", 2050},
      {"room for 2^31", [&] { duz::string t(nullptr, size_t(0x80000000u), a); }, "underflow_error", 367},
      {"append npos", [&] { s.append("x", duz::string::npos); }, "underflow_error", 1827},
      {"append 2^31 fill", [&] { s.append(size_t(0x80000000u), 'c'); }, "underflow_error", 1818},
      {"insert huge", [&] { s.insert(0, "x", size_t(0x90000000u)); }, "underflow_error", 1158},
      {"assign huge", [&] { s.assign("x", huge); }, "underflow_error", 313},
  };
  for (const Case& c : cases) {
    Raised r = raised(c.f);
    EXPECT_EQ(r.type, c.type) << c.name;
    EXPECT_EQ(r.line, c.line) << c.name;
    EXPECT_EQ(r.what, "duz::string integer underflow") << c.name;
  }
  EXPECT_EQ(a.allocations, 0u);
  EXPECT_STREQ(s.c_str(), "abc");
}

// The size check itself: a signed 32-bit change against a 32-bit size.
struct CheckProbe : duz::string {
  using duz::string::overflowCheck_;
};

TEST(StringStorage, OverflowCheckBounds) {
  struct Case {
    size_t size;
    int64_t delta;
    const char* type;
  } cases[] = {
      {0, 0, ""},
      {10, -10, ""},
      {10, -11, "underflow_error"},
      {0, INT32_MAX, ""},
      {0x7FFFFFFF, 0x7FFFFFFB, ""},             // sum + 5 = 0xFFFFFFFF
      {0x7FFFFFFF, 0x7FFFFFFC, "overflow_error"},  // sum + 5 carries
      {0, int64_t(INT32_MAX) + 1, "underflow_error"},
  };
  for (const Case& c : cases) {
    Raised r = raised([&] { CheckProbe::overflowCheck_(1, c.size, c.delta); });
    EXPECT_EQ(r.type, c.type) << c.size << " " << c.delta;
    if (*c.type == 'o') {
      EXPECT_EQ(r.what, "duz::string integer overflow");
    }
  }
}

TEST(StringStorage, AllocationFailureLeavesTheStringAsItWas) {
  TestAllocator a;
  a.consult_malfunction_counter = true;
  duz::string s(text(51).c_str(), a);
  a.setMalfunctionStartCounter(1);  // the next allocation fails
  EXPECT_EQ(raised([&] { s.append("x"); }).type, "bad_alloc");
  EXPECT_EQ(s.size(), 51u);
  EXPECT_EQ(s.capacity(), 51u);
  EXPECT_EQ(std::string(s.c_str()), text(51));

  a.setMalfunctionStartCounter(0);
  duz::string big(text(60).c_str(), a);
  duz::string sharer(big, a);
  a.setMalfunctionStartCounter(1);
  EXPECT_EQ(raised([&] { sharer.elem(0) = 'Z'; }).type, "bad_alloc");
  EXPECT_EQ(sharer.c_str(), big.c_str());
  EXPECT_EQ(countOf(big), 2u);
  a.setMalfunctionStartCounter(0);
}

TEST(StringStorage, SharedBlocksAcrossThreads) {
  // The unsharing copies allocate from several threads: the process allocator.
  duz::string s(text(100).c_str(), duz::allocator::global_allocator());
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        duz::string_retval r(s, s.get_allocator());  // shares: count up
        if (r.str().size() != 100) ++bad;
        if (i % 64 == 0) {
          duz::string_retval w(s, s.get_allocator());
          w.str().elem(0) = 'Z';  // unshares into a block of its own
          if (w.str().c_str()[0] != 'Z' || s.c_str()[0] != 'a') ++bad;
        }
      }  // and down
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(countOf(s), 1u);
}

TEST(StringStorage, LayoutI386Only) {
  if (sizeof(void*) != 4) VELDRA_SKIP_BY_DESIGN("the 64-byte layout is the i386 one");
  EXPECT_EQ(sizeof(duz::string), 64u);
  EXPECT_EQ(sizeof(duz::wstring), 64u);
}

}  // namespace
