// The string, container and pointer members that the client library's units
// instantiate with strings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "duz/algorithm"
#include "duz/bad_alloc"
#include "duz/list"
#include "duz/set"
#include "duz/smart_ptr"
#include "duz/stdexcept"
#include "duz/string"
#include "duz/utility"
#include "duz/vector"
#include "test_allocator.h"

namespace {

using test::TestAllocator;

// Reads the 32-bit share count stored just before the characters; the tests call it only on
// strings held in a heap block.
uint32_t countOf(const duz::string& s) { return reinterpret_cast<const uint32_t*>(s.c_str())[-1]; }

// Builds n letters cycling through the alphabet from first, so text(28) is a to z then ab; the
// length decides between inline and heap storage.
std::string text(size_t n, char first = 'a') {
  std::string t;
  for (size_t i = 0; i < n; ++i) t += char(first + i % 26);
  return t;
}

// The type of duz exception f raised and its range arguments; "" when none.
struct Raised {
  std::string type, idx, beg, end;
};
// Records which of three duz exceptions f raised, and for out_of_range also its IDX, BEG and END
// arguments; any other exception passes through.
Raised raised(const std::function<void()>& f) {
  Raised r;
  try {
    f();
  } catch (const duz::out_of_range& e) {
    r = {"out_of_range", e.get_msgarg_by_name("IDX"), e.get_msgarg_by_name("BEG"),
         e.get_msgarg_by_name("END")};
  } catch (const duz::rvalue_error&) {
    r.type = "rvalue_error";
  } catch (const duz::overflow_error&) {
    r.type = "overflow_error";
  }
  return r;
}

// ---- string --------------------------------------------------------------------

TEST(StringMembers, FindAtAndPastTheEnd) {
  TestAllocator a;
  duz::string s("abc", a);
  struct Case {
    const char* ptr;
    size_t off;
    size_t expect;
  } cases[] = {
      {"", 3, 3},       {nullptr, 3, 3},  {"", 4, duz::string::npos}, {nullptr, 4, duz::string::npos},
      {"bc", 1, 1},     {"cd", 2, duz::string::npos},               {"c", 3, duz::string::npos},
      {"abc", 0, 0},    {"abcd", 0, duz::string::npos},             {"b", 0, 1},
  };
  // An empty or null pattern matches at offset 3, which equals size, but not at 4; a pattern
  // running past the end never matches.
  for (const Case& c : cases)
    EXPECT_EQ(s.find(c.ptr, c.off), c.expect) << (c.ptr ? c.ptr : "(null)") << " " << c.off;
  // Appending a null pointer adds nothing.
  s.append(static_cast<const char*>(nullptr));
  EXPECT_STREQ(s.c_str(), "abc");
  s.append("de");
  EXPECT_STREQ(s.c_str(), "abcde");
}

TEST(StringMembers, EraseByCountAndPosition) {
  TestAllocator a;
  duz::string s("abc", a);
  // Erasing at offset size is allowed and removes nothing; offset 4 is past the size and raises
  // with IDX 4 and END 3, while npos as count erases to the end.
  s.erase(3, 1);
  EXPECT_STREQ(s.c_str(), "abc");
  Raised r = raised([&] { s.erase(4, 0); });
  EXPECT_EQ(r.type, "out_of_range");
  EXPECT_EQ(r.idx, "4");
  EXPECT_EQ(r.end, "3");
  s.erase(1, 1);
  EXPECT_STREQ(s.c_str(), "ac");
  s.erase(1, duz::string::npos);
  EXPECT_STREQ(s.c_str(), "a");
}

TEST(StringMembers, EmptyPointerEraseUnsharesALongText) {
  TestAllocator a;
  duz::string s(text(80).c_str(), a);
  duz::string other(s, a);
  ASSERT_EQ(countOf(s), 2u);
  // Going through the const view gives a pointer without unsharing the block.
  const char* p = static_cast<const duz::string&>(s).c_str() + 5;
  // Even an empty range unshares: s gets its own block and the returned pointer is at the same
  // offset in it, so writing through it leaves other untouched.
  char* at = s.erase(p, p);
  EXPECT_EQ(std::string(s.c_str()), std::string(other.c_str()));
  EXPECT_EQ(countOf(s), 1u);
  EXPECT_EQ(countOf(other), 1u);
  EXPECT_EQ(at, s.c_str() + 5);
  *at = 'X';  // written through: the other string keeps its text
  EXPECT_EQ(other.c_str()[5], 'f');
  // Ranges beyond the text.
  const char* b = static_cast<const duz::string&>(s).c_str();
  // b is taken after the unsharing, so it points into s's own block; b + 81 lies past the 80
  // characters and s is left unchanged.
  Raised r = raised([&] { s.erase(b + 79, b + 81); });
  EXPECT_EQ(r.type, "out_of_range");
  EXPECT_EQ(r.idx, "81");
  EXPECT_EQ(s.size(), 80u);
}

TEST(StringMembers, ReplaceRangeMayReachOnePastTheEnd) {
  TestAllocator a;
  duz::string s("abc", a);
  const char* b = static_cast<const duz::string&>(s).c_str();
  const char src[] = "XY";
  // The end b + 4 is one past s's end and is accepted, replacing up to the end; b + 5 raises with
  // IDX 4 and leaves t unchanged.
  s.replace(b + 1, b + 4, src, src + 2);
  EXPECT_STREQ(s.c_str(), "aXY");
  duz::string t("abc", a);
  const char* tb = static_cast<const duz::string&>(t).c_str();
  Raised r = raised([&] { t.replace(tb + 1, tb + 5, src, src + 2); });
  EXPECT_EQ(r.type, "out_of_range");
  EXPECT_EQ(r.idx, "4");
  EXPECT_STREQ(t.c_str(), "abc");
  // An empty source erases.
  t.replace(tb + 1, tb + 2, src, src);
  EXPECT_STREQ(t.c_str(), "ac");
}

// Every overlap of source and replaced range against a copied source.
TEST(StringMembers, SelfOverlappingReplaceEqualsReplaceByACopy) {
  TestAllocator a;
  // A fixed seed makes the cases repeatable; length 10 stays inline and 60 lives in a heap block.
  // pos and n keep the replaced range inside the text, while o and m pick a non-empty source range
  // inside it.
  std::mt19937 rng(123);
  for (size_t len : {size_t(10), size_t(60)}) {
    for (int k = 0; k < 400; ++k) {
      size_t pos = rng() % (len + 1);
      size_t n = rng() % (len - pos + 1);
      size_t o = rng() % len;
      size_t m = 1 + rng() % (len - o);
      std::string base = text(len, 'A');
      std::string expect = base;
      expect.replace(pos, n, base.substr(o, m));
      duz::string s(base.c_str(), a);
      duz::string keep(s, a);  // shared: the replace must not touch it
      const char* p = static_cast<const duz::string&>(s).c_str();
      s.replace(p + pos, p + pos + n, p + o, p + o + m);
      ASSERT_EQ(std::string(s.c_str(), s.size()), expect) << len << " " << pos << " " << n << " " << o << " " << m;
      ASSERT_EQ(std::string(keep.c_str()), base);
    }
  }
  // The whole text as its own source.
  duz::string w("hello", a);
  const char* wp = static_cast<const duz::string&>(w).c_str();
  // The 'e' is replaced by all of "hello", read from the string itself: "h" + "hello" + "llo".
  w.replace(wp + 1, wp + 2, wp, wp + 5);
  EXPECT_STREQ(w.c_str(), "hhellollo");
}

TEST(StringMembers, AssignToItselfAndOwnSubstring) {
  TestAllocator a;
  duz::string s("abcdef", a);
  s.assign(s);
  EXPECT_STREQ(s.c_str(), "abcdef");
  // The count is cut to what remains from offset 2; then offset 5 is past the 4 characters left
  // and raises.
  s.assign(s, 2, 10);
  EXPECT_STREQ(s.c_str(), "cdef");
  Raised r = raised([&] { s.assign(s, 5, 1); });
  EXPECT_EQ(r.type, "out_of_range");
  EXPECT_EQ(r.idx, "5");
  duz::string lit(duz::string::c_str("literal"));
  EXPECT_EQ(raised([&] { lit.assign(s, 0, 1); }).type, "rvalue_error");
  EXPECT_EQ(raised([&] { lit.erase(0, 1); }).type, "rvalue_error");
  EXPECT_EQ(raised([&] { lit.append("x"); }).type, "rvalue_error");
  EXPECT_STREQ(lit.c_str(), "literal");
}

TEST(StringMembers, WideCharactersAreCutToTheirLowByte) {
  TestAllocator a;
  const wchar_t w[] = {L'A', 0x20AC, 0x00C4, L'z'};
  // Each wide character keeps only its low byte, so 0x20AC becomes 0xAC; four characters fit the
  // inline capacity of 51.
  duz::string s(w, w + 4, a);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(static_cast<unsigned char>(s[1]), 0xACu);
  EXPECT_EQ(static_cast<unsigned char>(s[2]), 0xC4u);
  EXPECT_EQ(s[3], 'z');
  EXPECT_EQ(s.capacity(), 51u);
  std::vector<wchar_t> many(52, L'q');
  duz::string l(many.data(), many.data() + many.size(), a);
  EXPECT_EQ(l.size(), 52u);
  EXPECT_GE(l.capacity(), 52u);
  // 52 characters exceed the inline 51, and the length is known from the range, so one heap block
  // holds them all.
  EXPECT_EQ(a.allocations, 1u);  // room made once for all of them
  EXPECT_EQ(countOf(l), 1u);
  EXPECT_EQ(std::string(l.c_str()), std::string(52, 'q'));
  duz::string e(many.data(), many.data(), a);
  EXPECT_EQ(e.size(), 0u);
}

// ---- algorithm ---------------------------------------------------------------------

TEST(Remove, KeepsTheOrderOfTheOthers) {
  struct Case {
    std::string in;
    char value;
    std::string kept;
  } cases[] = {{"a-b--c-", '-', "abc"}, {"abc", '-', "abc"}, {"----", '-', ""}, {"", '-', ""},
               {"-abc", '-', "abc"}};
  for (const Case& c : cases) {
    std::string s = c.in;
    // The kept characters move to the front in order and the returned pointer is the new end; when
    // the value is absent the end stays where it was.
    char* end = duz::remove(&s[0], &s[0] + s.size(), c.value);
    EXPECT_EQ(std::string(&s[0], end), c.kept) << c.in;
    if (c.in.find(c.value) == std::string::npos) {
      EXPECT_EQ(end, &s[0] + s.size());
    }
  }
}

// ---- containers ---------------------------------------------------------------------

TEST(StringContainers, DestructorsReleaseEveryBlock) {
  TestAllocator a;
  // Container nodes come from their own allocator so they can be counted apart from string blocks.
  TestAllocator nodes("nodes");
  duz::string long1(text(70).c_str(), a);
  {
    duz::vector<duz::string> v(a);
    v.push_back(long1);
    v.push_back(duz::string("short", a));
    duz::list<duz::string> l(a, nodes);
    l.push_back(long1);
    l.push_back(duz::string(text(90).c_str(), a));
    l.push_front(duz::string("front", a));
    l.compatCheck_(3, l.begin());
    EXPECT_EQ(l.size(), 3u);
    EXPECT_STREQ(l.begin()->c_str(), "front");
    duz::set<duz::string> s(a, nodes);
    s.insert(long1);
    s.insert(duz::string("b", a));
    // After the containers are destroyed the count is back to 1, and only long1's block remains on
    // a; the short strings were never in blocks.
    EXPECT_EQ(countOf(long1), 4u);  // shared with the vector, the list and the set
  }
  EXPECT_EQ(countOf(long1), 1u);
  EXPECT_EQ(nodes.outstanding(), 0u);
  EXPECT_EQ(a.outstanding(), 1u);  // long1's own block
}

// The header as the destroyed set left it in its storage.
duz::tree_node_base headerIn(const unsigned char* room, const duz::set<duz::string>* s) {
  // The empty asm with a memory clobber keeps the compiler from treating the storage as dead once
  // the destructor has run.
  __asm__ volatile("" ::: "memory");  // the bytes outlive the object
  duz::tree_node_base h;
  size_t off = size_t(reinterpret_cast<const unsigned char*>(&s->header()) - room);
  std::memcpy(&h, room + off, sizeof h);
  return h;
}

TEST(StringContainers, SetDestructionLeavesAnEmptyHeader) {
  TestAllocator a;
  // The set is built in raw storage so its header bytes can still be read after its destructor
  // runs.
  alignas(duz::set<duz::string>) unsigned char room[sizeof(duz::set<duz::string>)];
  auto* s = new (room) duz::set<duz::string>(a, a);
  size_t off = size_t(reinterpret_cast<const unsigned char*>(&s->header()) - room);
  duz::tree_node_base before;
  std::memcpy(&before, room + off, sizeof before);
  s->~set();  // empty: untouched
  duz::tree_node_base after = headerIn(room, s);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  s = new (room) duz::set<duz::string>(a, a);
  // Strings of 40 to 59 characters give the tree twenty nodes; after destruction the header points
  // back at itself with a null parent and a balance of 100.
  for (int i = 0; i < 20; ++i) s->insert(duz::string(text(40 + i).c_str(), a));
  const duz::tree_node_base* head = &s->header();
  s->~set();
  after = headerIn(room, s);
  EXPECT_EQ(after.parent_, nullptr);
  EXPECT_EQ(after.left_, head);
  EXPECT_EQ(after.right_, head);
  EXPECT_EQ(after.balance_, 100);
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(StringContainers, ListEraseAndOrder) {
  TestAllocator a;
  duz::list<duz::string> l(a);
  for (const char* t : {"one", "two", "three"}) l.push_back(duz::string(t, a));
  l.erase(++l.begin());
  std::vector<std::string> got;
  for (const duz::string& s : l) got.push_back(s.c_str());
  EXPECT_EQ(got, (std::vector<std::string>{"one", "three"}));
  // A budget of 0 makes the next allocation fail, so push_back throws and the list keeps its two
  // elements; the budget is then set back to -1.
  a.budget = 0;
  EXPECT_THROW(l.push_back(duz::string("x", a)), duz::bad_alloc);
  a.budget = -1;
  EXPECT_EQ(l.size(), 2u);
}

TEST(Pair3, MembersAreMadeOnTheGivenAllocator) {
  TestAllocator a, other("other");
  duz::string lit(duz::string::c_str("a literal that is long enough to need a heap block, surely"));
  duz::string longA(text(60).c_str(), a);
  {
    // On a, the first member shares longA's block, while the literal is copied into a block of its
    // own.
    duz::pair3<const duz::string, duz::string> p(longA, lit, a);
    EXPECT_EQ(p.first.c_str(), longA.c_str());  // same allocator: shared
    EXPECT_EQ(countOf(longA), 2u);
    EXPECT_FALSE(p.second.rvalue());  // a literal is copied
    EXPECT_STREQ(p.second.c_str(), lit.c_str());
    EXPECT_NE(p.second.c_str(), lit.c_str());
  }
  EXPECT_EQ(countOf(longA), 1u);
  {
    duz::string longB(text(70).c_str(), a);
    // On another allocator both members are copied, so neither source's count rises.
    duz::pair3<const duz::string, duz::string> p(longA, longB, other);
    EXPECT_NE(p.first.c_str(), longA.c_str());
    EXPECT_NE(p.second.c_str(), longB.c_str());
    EXPECT_EQ(countOf(longA), 1u);
    EXPECT_EQ(countOf(longB), 1u);
    EXPECT_EQ(&p.first.get_allocator(), &other);
  }
  EXPECT_EQ(other.outstanding(), 0u);
  // The second member fails: the first is destroyed again.
  other.budget = 1;
  duz::string longC(text(80).c_str(), a);
  // With a budget of 1 only the first member's copy can be allocated.
  EXPECT_THROW((duz::pair3<const duz::string, duz::string>(longA, longC, other)), duz::bad_alloc);
  other.budget = -1;
  EXPECT_EQ(other.outstanding(), 0u);
}

TEST(SmartPtr, LastHolderFreesObjectAndBlock) {
  TestAllocator a;
  TestAllocator strings("strings");
  duz::smart_ptr<duz::string> p;
  // The string object's memory comes from a and its text block from strings, so the two can be
  // checked apart.
  new (p.mem_ref(), a) duz::string(text(60).c_str(), strings);
  ASSERT_TRUE(p.is_valid());
  EXPECT_EQ(p.ref_count(), 1u);
  {
    duz::smart_ptr<duz::string> q(p);
    EXPECT_EQ(p.ref_count(), 2u);
    duz::smart_ptr<duz::string>::reset_c_(reinterpret_cast<void**>(&q));  // 2 -> 1: only a decrement
    EXPECT_EQ(q.get(), nullptr);
    EXPECT_EQ(p.ref_count(), 1u);
    EXPECT_EQ(std::string(p->c_str()), text(60));
  }
  EXPECT_EQ(a.outstanding(), 1u);
  EXPECT_EQ(strings.outstanding(), 1u);
  // p is the last holder, so reset frees both the object and the string's block.
  p.reset();
  EXPECT_EQ(a.outstanding(), 0u);
  EXPECT_EQ(strings.outstanding(), 0u);
  duz::smart_ptr<duz::string>::reset_c_(reinterpret_cast<void**>(&p));  // null: nothing
}

}  // namespace
