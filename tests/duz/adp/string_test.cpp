// The adaptor string: the adaptor allocator by default, the adaptor type
// from modifying members, concatenation with one reservation, its own
// compare, pop_back and substr.
#include "duz/adp/string"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "duz/test_allocator.h"

namespace {

using test::TestAllocator;
// S and WS are the narrow and wide adaptor strings that every test below uses; duz::string and
// duz::wstring are their bases.
typedef duz_adp::string S;
typedef duz_adp::wstring WS;

duz::allocator& adaptor() { return duz::allocator::adaptor_allocator(); }
// Copies size() units instead of stopping at a zero unit, so a compared string keeps any zero it
// holds.
std::string str(const duz::string& s) { return std::string(s.c_str(), s.size()); }

// Modifying members give the adaptor string back, so chains stay adaptor strings.
static_assert(std::is_same<decltype(std::declval<S&>().append("x")), S&>::value, "");
static_assert(std::is_same<decltype(std::declval<S&>().replace(0, 1, "x")), S&>::value, "");
static_assert(std::is_same<decltype(std::declval<S&>().erase(0, 1)), S&>::value, "");
static_assert(std::is_same<decltype(std::declval<S&>() += 'x'), S&>::value, "");
static_assert(std::is_same<decltype(std::declval<const S&>().substr(0, 1)), S>::value, "");
static_assert(std::is_same<decltype(std::declval<WS&>().insert(0, L"x")), WS&>::value, "");
// Equal sizes show that the adaptor types add no data to their bases, so S::convert can hand back
// a duz::string in place as an S, as ConvertIsTheSameObject checks by address.
static_assert(sizeof(S) == sizeof(duz::string) && sizeof(WS) == sizeof(duz::wstring), "");

TEST(AdaptorString, AllocatorRuleOfCopies) {
  TestAllocator other;
  std::string long60(60, 'q');
  duz::string onOther(long60.c_str(), other);
  S copy(onOther);
  EXPECT_EQ(&copy.get_allocator(), &adaptor());
  // A different buffer address shows that the copy did not take over the buffer of the string on
  // the other allocator.
  EXPECT_NE(copy.c_str(), onOther.c_str());
  EXPECT_EQ(str(copy), long60);

  S onAdaptor(long60.c_str());
  S shared(onAdaptor);
  // Copying one adaptor string to another shares one buffer, and the source then reports shared().
  EXPECT_EQ(shared.c_str(), onAdaptor.c_str());
  EXPECT_TRUE(onAdaptor.shared());

  // An allocator passed explicitly wins over the adaptor allocator and forces a buffer of its own.
  S given(onAdaptor, other);
  EXPECT_EQ(&given.get_allocator(), &other);
  EXPECT_NE(given.c_str(), onAdaptor.c_str());

  // substr by value lands on the adaptor allocator, whatever the source's.
  S fromOther = S::convert(onOther).substr(0, S::npos);
  EXPECT_EQ(&fromOther.get_allocator(), &adaptor());
  EXPECT_EQ(str(fromOther), long60);
  S piece = onAdaptor.substr(58);
  EXPECT_EQ(str(piece), "qq");
  // Start 61 lies beyond the size of 60, so substr throws out_of_range.
  EXPECT_THROW(onAdaptor.substr(61), duz::out_of_range);

  // A literal source is copied.
  duz::string lit(duz::string::c_str("literal"));
  S fromLit(lit);
  // The copy is not marked rvalue(), so unlike the literal it can be changed, as pop_back shows in
  // PopBackAndInsertOfAZeroUnit.
  EXPECT_FALSE(fromLit.rvalue());
  EXPECT_EQ(str(fromLit), "literal");
}

TEST(AdaptorString, ConvertIsTheSameObject) {
  TestAllocator other;
  duz::string plain("abc", other);
  S& as = S::convert(plain);
  EXPECT_EQ(static_cast<duz::string*>(&as), &plain);
  // Each member returns S&, so the chain goes on: abc, abcdef, <abcdef, <abcdef>.
  as.append("def").insert(0, "<").append(">");
  EXPECT_EQ(str(plain), "<abcdef>");
  // The string stays on its own allocator; convert changes only the static type.
  EXPECT_EQ(&plain.get_allocator(), &other);
}

TEST(AdaptorString, ConcatenationReservesOnce) {
  struct Case {
    size_t left, right, capacity;
  } cases[] = {{0, 0, 51}, {20, 27, 51}, {30, 30, 77}, {40, 40, 84}, {100, 1, 105}};
  // Each case gives the two operand lengths and the capacity the two-operand constructor must
  // reserve: 20+27=47 units still get 51, while 30+30=60 get 77 and 100+1=101 get 105.
  for (const Case& c : cases) {
    S l(std::string(c.left, 'l').c_str()), r(std::string(c.right, 'r').c_str());
    S both(l, r);
    EXPECT_EQ(both.capacity(), c.capacity) << c.left << "+" << c.right;
    EXPECT_EQ(str(both), std::string(c.left, 'l') + std::string(c.right, 'r'));
    // The left operand stays unshared, so the concatenation copied it instead of sharing its
    // buffer.
    EXPECT_FALSE(l.shared());
  }
  S s("text");
  EXPECT_EQ(str(S(s, static_cast<const char*>(nullptr))), "text");
  EXPECT_EQ(str(S(static_cast<const char*>(nullptr), s)), "text");
  EXPECT_EQ(str(S('<', s)), "<text");
  EXPECT_EQ(str(S(s, '>')), "text>");
  EXPECT_EQ(str(S("pre-", s)), "pre-text");
  EXPECT_EQ(str(S(s, "-post")), "text-post");
  S e1, e2;
  S empty(e1, e2);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.capacity(), 51u);
  // Wide: 13 to 18 units reserve 19.
  WS w(WS(L"abcdef"), WS(L"ghijk"));
  EXPECT_EQ(w.capacity(), 19u);
  EXPECT_EQ(std::wstring(w.c_str()), L"abcdefghijk");
}

TEST(AdaptorString, CompareWithAPieceOfAText) {
  S s("hello");
  EXPECT_EQ(s.compare(0, S::npos, "xxhello", 2, S::npos), 0);
  EXPECT_EQ(s.compare(0, S::npos, "hello", 5, S::npos), 1);  // against the empty text
  EXPECT_EQ(s.compare(1, 2, "el", 0, 2), 0);
  // "hel" is a proper prefix of "hello", so the longer piece compares greater and gives 1.
  EXPECT_EQ(s.compare(0, 5, "help", 0, 3), 1);
  EXPECT_EQ(s.compare(0, 3, nullptr, 0, 0), 1);
  try {
    // Text index 6 passes the text's end of 5; this check is raised in the adaptor header and
    // names IDX and END.
    s.compare(0, S::npos, "hello", 6, S::npos);
    ADD_FAILURE() << "no error";
  } catch (const duz::out_of_range& e) {
    EXPECT_STREQ(e.file(), "duz/adp/string");
    EXPECT_STREQ(e.get_msgarg_by_name("IDX"), "6");
    EXPECT_STREQ(e.get_msgarg_by_name("END"), "5");
  }
  try {
    // Position 6 passes the string's own size of 5, so this error comes from the base string's
    // check instead.
    s.compare(6, 1, "hello", 0, 1);
    ADD_FAILURE() << "no error";
  } catch (const duz::out_of_range& e) {
    EXPECT_STREQ(e.file(), "duz/string");
    EXPECT_STREQ(e.get_msgarg_by_name("END"), "5");
  }
  WS w(L"\u20ACb");
  EXPECT_EQ(w.compare(0, WS::npos, L"a\u20ACb", 1, WS::npos), 0);
  // The euro sign's unit is greater than 'a', so the one-unit pieces compare as 1.
  EXPECT_EQ(w.compare(0, 1, L"a", 0, 1), 1);
}

TEST(AdaptorString, PopBackAndInsertOfAZeroUnit) {
  S s("ab");
  s.pop_back();
  EXPECT_EQ(str(s), "a");
  s.pop_back();
  try {
    s.pop_back();
    ADD_FAILURE() << "no error";
  } catch (const duz::out_of_range& e) {
    EXPECT_STREQ(e.get_msgarg_by_name("IDX"), "-1");
    EXPECT_STREQ(e.get_msgarg_by_name("BEG"), "0");
    EXPECT_STREQ(e.get_msgarg_by_name("END"), "0");
  }
  S lit(duz::string::c_str("ro"));  // copied: not a literal any more
  lit.pop_back();
  EXPECT_EQ(str(lit), "r");
  duz::string roLit(duz::string::c_str("ro"));
  // A string that still holds the literal, seen through convert, refuses pop_back with
  // rvalue_error.
  EXPECT_THROW(S::convert(roLit).pop_back(), duz::rvalue_error);

  S z("xy");
  // Insert with only a position adds one zero unit there and returns a pointer to it: "xy" becomes
  // x, zero, y with size 3.
  char* at = z.insert(z.c_str() + 1);
  EXPECT_EQ(z.size(), 3u);
  EXPECT_EQ(*at, '\0');
  EXPECT_EQ(std::string(z.c_str(), 3), std::string("x\0y", 3));
}

TEST(AdaptorString, ForwardedMembersBehaveAsTheBase) {
  S s;
  s.assign("hello world").replace(0, 5, "HELLO").erase(5, 1);
  EXPECT_EQ(str(s), "HELLOworld");
  s.replace(s.c_str(), s.c_str() + 5, 2, '-');
  EXPECT_EQ(str(s), "--world");
  // Three plus signs go in at index 2, then "!" is appended, giving 11 characters with world at 5
  // and the mark at 10.
  s.insert(2, 3, '+') += "!";
  EXPECT_EQ(str(s), "--+++world!");
  EXPECT_EQ(s.find("world"), 5u);
  EXPECT_EQ(s.find('!'), 10u);
  S t("x");
  s.swap(t);
  EXPECT_EQ(str(s), "x");
  TestAllocator other;
  duz::string plain("plain", other);
  s.swap(plain);  // different allocators: contents cross
  EXPECT_EQ(str(s), "plain");
  EXPECT_EQ(&s.get_allocator(), &adaptor());
  S target(other);
  // This substr form writes "+++" from t ("--+++world!") into target, which keeps its own
  // allocator.
  t.substr(target, 2, 3);
  EXPECT_EQ(str(target), "+++");
  EXPECT_EQ(&target.get_allocator(), &other);
  duz::string_retval r(duz::string("made", other), other);
  S fromRetval(r);
  EXPECT_EQ(&fromRetval.get_allocator(), &adaptor());
  EXPECT_EQ(str(fromRetval), "made");
}

}  // namespace
