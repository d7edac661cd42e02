// Lazy concatenation: one exact allocation, operands left before right.
#include <gtest/gtest.h>

#include <string>

#include "duz/ext/buffer_stream"
#include "duz/ostream"
#include "duz/stdexcept"
#include "duz/string_add"
#include "test_allocator.h"

namespace {

TEST(Concat, ThreePartsMakeOneExactBlock) {
  test::TestAllocator a;
  duz::string s30(std::string(30, 's').c_str(), a);
  std::string t30(30, 't');
  size_t before = a.allocations;
  // The expression only records its operands; building r counts the 61 characters first and
  // allocates them in one block, so capacity equals size.
  duz::string r(s30 + t30.c_str() + '!', a);
  EXPECT_EQ(a.allocations, before + 1);
  EXPECT_EQ(r.size(), 61u);
  EXPECT_EQ(r.capacity(), 61u);
  EXPECT_EQ(std::string(r.c_str()), std::string(30, 's') + t30 + "!");
}

TEST(Concat, OperandKindsAndNesting) {
  test::TestAllocator a;
  duz::string x("x", a), y("yy", a);
  // A null C string joins as no characters.
  const char* none = nullptr;
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {duz::string('<' + x, a).c_str(), "<x"},
      {duz::string("pre" + x, a).c_str(), "prex"},
      {duz::string(x + none, a).c_str(), "x"},
      {duz::string(x + y + x + y, a).c_str(), "xyyxyy"},
      {duz::string((x + y) + (y + x), a).c_str(), "xyyyyx"},
      {duz::string('[' + (x + y) + ']', a).c_str(), "[xyy]"},
      {duz::string("a" + (x + "b") + "c" + y, a).c_str(), "axbcyy"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  // size() of an unbuilt expression adds the operand lengths: 1 + 2 + 1 = 4.
  EXPECT_EQ((x + y + "z").size(), 4u);
  EXPECT_TRUE((x + y).equal(duz::string("xyy", a)));
}

// An operand inside the target gives the characters it had before the
// call, also when an earlier operand makes the target move to a new block.
TEST(Concat, OperandInsideTheTargetGivesItsOriginalCharacters) {
  test::TestAllocator a;
  duz::string other("-", a);
  duz::string target("abc", a);
  (other + target.c_str()).concatenate(target);
  // The c_str() operand reads "abc" as it was before "-" was appended, so the result is "abc-abc".
  EXPECT_STREQ(target.c_str(), "abc-abc");
  duz::string t2(std::string(60, 'q').c_str(), a);
  (other + (t2.c_str() + 58)).concatenate(t2);
  // The pointer to t2's last two characters still yields "qq", after the 60 q's and "-".
  EXPECT_EQ(std::string(t2.c_str()), std::string(60, 'q') + "-qq");
  // Full block: the first append moves the content, the text read it.
  duz::string full(std::string(80, 'f').c_str(), a);
  // With capacity equal to size, appending the first "-" must move the content to a new block, yet
  // the later pointers into the old block must still read 'f's: 80 + 2 + 80 + 1 + 1 = 164
  // characters.
  ASSERT_EQ(full.capacity(), full.size());
  (other + other + full.c_str() + other + (full.c_str() + 79)).concatenate(full);
  EXPECT_EQ(std::string(full.c_str()), std::string(80, 'f') + "--" + std::string(80, 'f') + "-f");
  duz::string self(std::string(52, 's').c_str(), a);
  (other + self + self).concatenate(self);
  // Passing self as a string operand twice appends its original 52 characters each time: 52 + 1 +
  // 104.
  EXPECT_EQ(std::string(self.c_str()), std::string(52, 's') + "-" + std::string(104, 's'));
  duz::wstring w(std::wstring(13, L'w').c_str(), a);
  (L'<' + w + w.c_str() + L'>').concatenate(w);
  EXPECT_EQ(std::wstring(w.c_str()), std::wstring(13, L'w') + L'<' + std::wstring(26, L'w') + L'>');
}

// A target apart from the operands grows once, to the whole total.
TEST(Concat, AppendingReservesTheTotalOnce) {
  test::TestAllocator a;
  duz::string target("t", a);
  std::string parts[4] = {std::string(40, 'a'), std::string(50, 'b'), std::string(60, 'c'),
                          std::string(70, 'd')};
  duz::string s0(parts[0].c_str(), a), s1(parts[1].c_str(), a);
  // The target ends with 1 + 40 + 50 + 60 + 70 = 221 characters, reserved in a single allocation.
  size_t before = a.allocations;
  (s0 + s1 + parts[2].c_str() + parts[3].c_str()).concatenate(target);
  EXPECT_EQ(a.allocations, before + 1);
  EXPECT_EQ(std::string(target.c_str()), "t" + parts[0] + parts[1] + parts[2] + parts[3]);
}

TEST(Concat, ReadOnlyTargetRaisesInsteadOfWritingThrough) {
  // lit stands over the literal's characters; appending to it must throw rvalue_error and leave
  // the literal as it was.
  duz::string lit(duz::string::c_str("literal"));
  test::TestAllocator a;
  duz::string x("x", a);
  try {
    (x + x).concatenate(lit);
    FAIL();
  } catch (const duz::rvalue_error& e) {
    e.mark_processed();
  }
  EXPECT_STREQ(lit.c_str(), "literal");
}

// Totals are counted without wrapping: 2^32 characters are refused before
// anything is allocated for them, also where size_t has 32 bits.
TEST(Concat, TotalBeyondTheLargestStringIsRefused) {
  test::TestAllocator a;
  duz::string mib(std::string(1 << 20, 'm').c_str(), a);
  typedef duz::impl::StringAdd<char, duz::char_traits<char> > Node;
  // Each step doubles the length: n1 has 2^21 characters and n12 has 2^32.
  Node n1 = mib + mib, n2 = n1 + n1, n3 = n2 + n2, n4 = n3 + n3, n5 = n4 + n4, n6 = n5 + n5,
       n7 = n6 + n6, n8 = n7 + n7, n9 = n8 + n8, n10 = n9 + n9, n11 = n10 + n10, n12 = n11 + n11;
  // total_size counts in 64 bits, so 2^32 comes out exact.
  EXPECT_EQ(n12.total_size(), uint64_t(1) << 32);
  EXPECT_EQ(n10.size(), size_t(1) << 30);
  // size() throws underflow_error for n11 at 2^31 and n12 at 2^32, while n10 at 2^30 passes.
  for (const Node* n : {&n11, &n12}) {  // 2^32 is no 0 where size_t has 32 bits
    try {
      size_t got = n->size();
      FAIL() << got;
    } catch (const duz::underflow_error& e) {
      e.mark_processed();
    }
  }
  size_t before = a.allocations;
  for (const Node* n : {&n11, &n12}) {
    try {
      duz::string r(*n, a);
      FAIL() << r.size();
    } catch (const duz::underflow_error& e) {
      e.mark_processed();
    }
  }
  // Both refusals happen before anything is taken from the allocator.
  EXPECT_EQ(a.allocations, before);
}

TEST(Concat, PrintedThroughItsOwnAllocator) {
  test::TestAllocator a;
  duz::string x("x", a), y("y", a);
  size_t before = a.allocations;
  duz::buffer_stream<64> out;
  out.getStream() << (x + '=' + y);
  EXPECT_STREQ(out.c_str(), "x=y");
  // Printing the expression takes nothing from a.
  EXPECT_EQ(a.allocations, before);
  EXPECT_EQ(&duz::impl::StringAddAllocator::get_allocator(), &duz::impl::getStringAddAllocator());
  duz::wstring w(L"\u00e9", a);
  out.getStream() << (w + L'!');
  // The wide string reaches the byte stream as UTF-8, é as C3 A9, after the "x=y" already written.
  EXPECT_STREQ(out.c_str(), "x=y\xc3\xa9!");
}

}  // namespace
