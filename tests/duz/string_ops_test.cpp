// String operations: a differential run against std::string over strings
// that share blocks, then the edges where the two differ or where our own
// rules (lines, sharing, in-place sources) decide.
#include "duz/string"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include "string_differential.h"
#include "test_allocator.h"

namespace {

using test::Differential;
using test::Outcome;
using test::run;
using test::TestAllocator;

// Uses the size rather than the terminator, so embedded NULs are kept.
std::string str(const duz::string& s) { return std::string(s.c_str(), s.size()); }

TEST(StringOps, AgreesWithStdStringOverSharedStrings) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    Differential<char> d(seed);
    // Stops as soon as an assertion has failed fatally, since verifyAll reports on the first
    // mismatch.
    for (int i = 0; i < 4000 && !::testing::Test::HasFatalFailure(); ++i) d.step();
  }
}

TEST(StringOps, SourcesInsideTheStringItself) {
  TestAllocator a;
  // Each operation reads from the string it changes; the duz form and the
  // std form of the same call, and the result for the short start.
  struct Case {
    const char* name;
    std::function<void(duz::string&)> op;
    std::function<void(std::string&)> model;
    std::string start, want;
  } cases[] = {
      {"assign(c_str + 3, 5)", [](duz::string& s) { s.assign(s.c_str() + 3, 5); },
       [](std::string& m) { m = m.substr(3, 5); }, "0123456789", "34567"},
      {"assign(c_str + 3, beyond)", [](duz::string& s) { s.assign(s.c_str() + 3, 500); },
       [](std::string& m) { m = m.substr(3); }, "0123456789", "3456789"},
      {"replace(1, 1, s, 0, 4)", [](duz::string& s) { s.replace(1, 1, s, 0, 4); },
       [](std::string& m) { m.replace(1, 1, std::string(m), 0, 4); }, "abcdef", "aabcdcdef"},
      {"replace(1, 3, s, 2, 1)", [](duz::string& s) { s.replace(1, 3, s, 2, 1); },
       [](std::string& m) { m.replace(1, 3, std::string(m), 2, 1); }, "abcdef", "acef"},
      {"replace(1, 1, s, 1, 4)", [](duz::string& s) { s.replace(1, 1, s, 1, 4); },
       [](std::string& m) { m.replace(1, 1, std::string(m), 1, 4); }, "abcdef", "abcdecdef"},
      {"replace(0, 1, s, 3, 3)", [](duz::string& s) { s.replace(0, 1, s, 3, 3); },
       [](std::string& m) { m.replace(0, 1, std::string(m), 3, 3); }, "abcdef", "defbcdef"},
      {"insert(2, s, 0, 4)", [](duz::string& s) { s.insert(2, s, 0, 4); },
       [](std::string& m) { m.insert(2, std::string(m), 0, 4); }, "abcdef", "ababcdcdef"},
      {"insert(1, s, 2, 3)", [](duz::string& s) { s.insert(1, s, 2, 3); },
       [](std::string& m) { m.insert(1, std::string(m), 2, 3); }, "abcdef", "acdebcdef"},
      {"insert(4, ptr inside, 3)", [](duz::string& s) { s.insert(4, s.c_str() + 2, 3); },
       [](std::string& m) { m.insert(4, std::string(m), 2, 3); }, "abcdef", "abcdcdeef"},
      {"replace(0, 2, ptr inside, 2)", [](duz::string& s) { s.replace(0, 2, s.c_str() + 4, 2); },
       [](std::string& m) { m.replace(0, 2, std::string(m), 4, 2); }, "abcdef", "efcdef"},
      {"append(ptr inside, 3)", [](duz::string& s) { s.append(s.c_str() + 1, 3); },
       [](std::string& m) { m.append(std::string(m), 1, 3); }, "abcdef", "abcdefbcd"},
      {"assign(s, 2, 3)", [](duz::string& s) { s.assign(s, 2, 3); },
       [](std::string& m) { m = m.substr(2, 3); }, "abcdef", "cde"},
  };
  for (const Case& c : cases) {
    // Inline, unshared heap and shared heap forms.
    for (int form = 0; form < 3; ++form) {
      // Form 0 is the short text; forms 1 and 2 add 60 dots to force a heap block, which form 1
      // then unshares by clearing the sharer, while in form 2 the sharer keeps sharing and must
      // stay unchanged.
      std::string start = form ? c.start + std::string(60, '.') : c.start;
      duz::string s(start.c_str(), a);
      duz::string sharer(s, a);
      if (form == 1) sharer.clear();
      c.op(s);
      std::string want = start;
      c.model(want);
      if (form == 0) {
        // Checks the table itself against the model, once per case.
        EXPECT_EQ(want, c.want) << c.name;
      }
      EXPECT_EQ(str(s), want) << c.name << " form " << form;
      if (form == 2) {
        EXPECT_EQ(str(sharer), start) << c.name;
      }
    }
  }

  // Appending the whole string to itself doubles it, through a new block.
  duz::string s(std::string(40, 'x').append("y").c_str(), a);
  s.append(s.c_str(), s.size());
  EXPECT_EQ(str(s), (std::string(40, 'x') + "y") + (std::string(40, 'x') + "y"));
  EXPECT_EQ(s.capacity(), 82u);
  s.append(s);
  EXPECT_EQ(s.size(), 164u);
}

TEST(StringOps, AppendingToAnEmptyStringShares) {
  TestAllocator a;
  duz::string rhs(std::string(60, 'r').c_str(), a);
  duz::string s(a);
  s.append(rhs);
  // Appending a heap string to an empty string takes its block, so both point at the same text and
  // a single block stays allocated for all three strings.
  EXPECT_EQ(s.c_str(), rhs.c_str());
  duz::string t(a);
  t += rhs;
  EXPECT_TRUE(rhs.shared());
  EXPECT_EQ(a.outstanding(), 1u);
}

// A count of npos (or any count beyond the source) appends the rest of the
// source, on an empty string as on a non-empty one.
TEST(StringOps, AppendSubstringClipsTheCountOnAnEmptyStringToo) {
  TestAllocator a;
  duz::string rhs("abcdef", a);
  for (const char* start : {"", "xy"}) {
    // Every count is past the four characters that follow position 2, so each one is cut to the
    // rest of the source.
    for (size_t count : {duz::string::npos, size_t(0x80000000u), size_t(100)}) {
      duz::string s(start, a);
      Outcome o = run([&] { s.append(rhs, 2, count); });
      EXPECT_EQ(o.type, "") << start << " " << count;
      EXPECT_EQ(str(s), std::string(start) + "cdef");
    }
  }
}

// Each case checks the exception's line value and its IDX, BEG and END arguments: BEG is always
// "0", and END is the size of the string whose position failed, 10 for s and 3 for r; at(10) fails
// even though 10 equals the size.
TEST(StringOps, PositionErrorsNameTheirLineAndRange) {
  TestAllocator a;
  duz::string s("0123456789", a);
  duz::string r("abc", a);
  struct Case {
    const char* name;
    std::function<void()> f;
    int line;
    const char *idx, *end;
  } cases[] = {
      {"erase(size + 1, 0)", [&] { s.erase(11, 0); }, 1655, "11", "10"},
      {"assign(r, 4, 1)", [&] { s.assign(r, 4, 1); }, 1707, "4", "3"},
      {"append(r, 4, 1)", [&] { s.append(r, 4, 1); }, 1798, "4", "3"},
      {"insert(11, r)", [&] { s.insert(11, r); }, 1854, "11", "10"},
      {"insert(0, r, 5, 1)", [&] { s.insert(0, r, 5, 1); }, 1855, "5", "3"},
      {"insert(it past end)", [&] { s.insert(s.c_str() + 12, 'x'); }, 1904, "12", "10"},
      {"replace(11, ...)", [&] { s.replace(11, 0, r, 0, 1); }, 1926, "11", "10"},
      {"replace(0, 1, r, 9)", [&] { s.replace(0, 1, r, 9, 1); }, 1927, "9", "3"},
      {"replace(12, ptr)", [&] { s.replace(12, 0, "x", 1); }, 1947, "12", "10"},
      {"replace(12, n, ch)", [&] { s.replace(12, 0, 1, 'x'); }, 1964, "12", "10"},
      {"erase(it past end)", [&] { s.erase(s.c_str() + 11); }, 1666, "11", "10"},
      {"erase(range first)", [&] { s.erase(s.c_str() + 11, s.c_str() + 11); }, 1679, "11", "10"},
      {"erase(range last)", [&] { s.erase(s.c_str() + 1, s.c_str() + 13); }, 1680, "13", "10"},
      {"compare(11, ...)", [&] { s.compare(11, 1, "x"); }, 2327, "11", "10"},
      {"compare(.., r, 4)", [&] { s.compare(0, 1, r, 4, 1); }, 2337, "4", "3"},
      {"substr(out, 11)", [&] { duz::string o(a); s.substr(o, 11); }, 1707, "11", "10"},
      {"at(10)", [&] { s.at(10); }, 1610, "10", "10"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.f);
    EXPECT_EQ(o.type, "out_of_range") << c.name;
    EXPECT_EQ(o.line, c.line) << c.name;
    EXPECT_EQ(o.idx, c.idx) << c.name;
    EXPECT_EQ(o.beg, "0") << c.name;
    EXPECT_EQ(o.end, c.end) << c.name;
  }
  // None of the failed calls changed s.
  EXPECT_EQ(str(s), "0123456789");
  // A position equal to the size is valid everywhere.
  s.erase(10, 1);
  s.insert(10, r);
  s.replace(13, 5, "!", 1);
  EXPECT_EQ(str(s), "0123456789abc!");
  s.erase(3, duz::string::npos);
  EXPECT_EQ(str(s), "012");
}

TEST(StringOps, SearchAndCompareEdges) {
  TestAllocator a;
  duz::string ten("0123456789", a), nine("012345678", a);
  // A position equal to the size finds the empty needle there; one past the size finds nothing.
  EXPECT_EQ(ten.find("", 10), 10u);
  EXPECT_EQ(nine.find("", 10), duz::string::npos);
  EXPECT_EQ(ten.find('x', 10), duz::string::npos);
  // '9' is at 9, before the start position 10.
  EXPECT_EQ(ten.find('9', 10), duz::string::npos);
  EXPECT_EQ(ten.find("89"), 8u);
  EXPECT_EQ(ten.find("890"), duz::string::npos);

  duz::string abc("abc", a);
  EXPECT_EQ(abc.compare("abcd"), -1);
  EXPECT_EQ(abc.compare("ab"), 1);
  EXPECT_EQ(abc.compare("abc"), 0);
  duz::string umlaut("\xE4", a);
  EXPECT_EQ(umlaut.compare("z"), 1);  // bytes compare unsigned
  EXPECT_TRUE(abc.equal(0, 2, "ab"));
  EXPECT_TRUE(abc == "abc");

  // Reading a literal is allowed.
  duz::string lit(duz::string::c_str("literal text"));
  EXPECT_EQ(lit.find("text"), 8u);
  EXPECT_EQ(lit.compare("literal"), 1);
  EXPECT_EQ(static_cast<const duz::string&>(lit)[0], 'l');
}

TEST(StringOps, CharAssignmentReleasesTheBlockFillAssignmentKeepsIt) {
  TestAllocator a;
  duz::string s(std::string(60, 'x').c_str(), a);
  // Assigning a single character frees the heap block, while assign(1, 'c') keeps it and its
  // capacity of 77.
  s = 'c';
  EXPECT_EQ(a.outstanding(), 0u);
  EXPECT_EQ(str(s), "c");
  duz::string t(std::string(60, 'x').c_str(), a);
  t.assign(1, 'c');
  EXPECT_EQ(a.outstanding(), 1u);
  EXPECT_EQ(t.capacity(), 77u);
  EXPECT_EQ(str(t), "c");
  // clear keeps an unshared block; the forced form releases it.
  t.append(70, 'y');
  t.clear();
  EXPECT_EQ(t.capacity(), 77u);
  t.clear(true);
  EXPECT_EQ(a.outstanding(), 0u);
  // After the forced clear no block remains, and the capacity is 51.
  EXPECT_EQ(t.capacity(), 51u);
}

TEST(StringOps, LeftToTheImplementerMembers) {
  TestAllocator a;
  duz::string s("a.b.c", a);
  // replace_all and erase_all return how many units they changed or removed, and 0 when none
  // match.
  EXPECT_EQ(s.replace_all('.', '/'), 2u);
  EXPECT_EQ(str(s), "a/b/c");
  EXPECT_EQ(s.erase_all('/'), 2u);
  EXPECT_EQ(str(s), "abc");
  EXPECT_EQ(s.erase_all('z'), 0u);
  char buf[8] = {};
  // Copies at most 5 characters from position 1, but only 2 exist; buf is zeroed first, so the
  // STREQ check does not depend on copy writing a terminator.
  EXPECT_EQ(s.copy(buf, 5, 1), 2u);
  EXPECT_STREQ(buf, "bc");
  EXPECT_EQ(s.back(), 'c');
  s.pop_back();
  EXPECT_EQ(str(s), "ab");
  duz::string e(a);
  EXPECT_EQ(run([&] { e.back(); }).type, "out_of_range");
  // pop_back on an empty string throws with IDX "-1".
  EXPECT_EQ(run([&] { e.pop_back(); }).idx, "-1");
  std::string rev(s.rbegin(), s.rend());
  EXPECT_EQ(rev, "ba");
  // Iterator forms take pointers into c_str.
  s.insert(s.c_str() + 1, size_t(3), 'x');
  EXPECT_EQ(str(s), "axxxb");
  s.replace(s.c_str(), s.c_str() + 2, size_t(2), 'y');
  EXPECT_EQ(str(s), "yyxxb");
  s.insert(s.c_str() + 1);  // one NUL unit
  EXPECT_EQ(s.size(), 6u);
  EXPECT_EQ(s.c_str()[1], '\0');
  // Growing onto the heap, cutting to 5 and shrinking returns to capacity 51 and frees the block.
  s.append(std::string(80, 'z').c_str());
  s.erase(5);
  s.shrink_to_fit();
  EXPECT_EQ(s.capacity(), 51u);
  EXPECT_EQ(a.outstanding(), 0u);
}

}  // namespace
