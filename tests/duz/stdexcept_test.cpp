/*
 * Tests the exception classes built on duz::exception: the error number and message template that
 * each constructor gives, constructors that attach named arguments (checked after expansion
 * through expanded()), and throw helpers caught through base classes or their standard twins.
 * Further tests cover the type words, the create_exception factory used when reading serialized
 * data, the code carried by system_error, and the text that reports copy-on-write corruption.
 * Several tests mark exceptions processed before they go out of scope.
 */
#include "duz/stdexcept"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include "duz/bad_alloc"
#include "duz/impl/exception_class.h"
#include "duz/system_error"
#include "test_allocator.h"
#include "exception_test_util.h"

namespace {

using test::TestAllocator;

using duz_test::expanded;

// Each case's exception is copied into a plain duz::exception field, so only the base part
// survives; the checks need nothing else.
TEST(ExceptionFamily, OwnDefinitionsAndForms) {
  struct Case {
    duz::exception e;
    int number;
    const char* text;
  } cases[] = {
      {duz::logic_error("f", 1, "custom $X$"), 1000014, "custom $X$"},
      {duz::logic_error("f", 1, duz::ERR_DUZ_BAD_DATA), 1000033, "Data error, unexpected value: $BAD_DATA$"},
      {duz::logic_error("f", 1, 55, "fifty-five"), 55, "fifty-five"},
      {duz::domain_error("f", 1, "d"), 1000015, "d"},
      {duz::invalid_argument("f", 1), 1000010, "Invalid argument"},
      {duz::invalid_argument("f", 1, "why"), 1000010, "why"},
      {duz::length_error("f", 1, "l"), 1000016, "l"},
      {duz::out_of_range("f", 1, "text"), 1000003, "text"},
      {duz::runtime_error("f", 1, "r"), 1000013, "r"},
      {duz::overflow_error("f", 1), 1000024, "Integer overflow"},
      {duz::range_error("f", 1), 1000012, "Range error"},
      {duz::underflow_error("f", 1, "u"), 1000017, "u"},
      {duz::null_pointer("f", 1), 1000021, "Null pointer dereference"},
      {duz::invalid_unicode_symbol("f", 1), 1000032, "Invalid unicode character"},
      {duz::invalid_iterator_error("f", 1), 1000006, "Incompatible or invalid iterator"},
      {duz::bad_weak_ptr("f", 1), 1000023, "Bad weak_ptr"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.e.error_no(), c.number) << c.text;
    // what() returns the template unexpanded, so "custom $X$" comes back exactly as given.
    EXPECT_STREQ(c.e.what(), c.text);
    c.e.mark_processed();
  }
}

TEST(ExceptionFamily, SpecialConstructorsAddTheirArguments) {
  // Index, begin and end become arguments, and expansion gives "Index 5 out of range [0, 3)".
  duz::out_of_range r("f", 1, 5, 0, 3);
  EXPECT_EQ(expanded(r), "Index 5 out of range [0, 3)");
  // Literal zeros would pick the (number, text, caller) form: pass indices typed.
  duz::out_of_range neg("f", 1, ptrdiff_t(-1), ptrdiff_t(0), ptrdiff_t(0));
  // A negative index is stored as the signed text "-1".
  EXPECT_STREQ(neg.get_msgarg_by_name("IDX"), "-1");

  duz::wrong_enum_type w("f", 1, 7, "colour");
  EXPECT_EQ(w.error_no(), 1000019);
  EXPECT_EQ(expanded(w), "Unexpected enum type 7: colour");

  duz::rvalue_error rv("f", 1, "s");
  EXPECT_EQ(expanded(rv), "RValue change: s");
  duz::incomparable_iterators ii("f", 1, "vector");
  EXPECT_EQ(expanded(ii), "Iterators point to different vector containers");

  // The message text is quoted and the negative value is printed with its sign, as "-5".
  duz::time_overflow_error to("f", 1, "add", -5);
  EXPECT_EQ(to.error_no(), 1000025);
  EXPECT_EQ(expanded(to), "Time overflow \"add\": -5");

  // The six numbers are rendered as the first three joined by ':' and the last three joined by
  // '.'.
  duz::time_conversion_error tc("f", 1, 5, 4, 3, 2, 1, 2000);
  EXPECT_EQ(expanded(tc), "Time conversion 5:4:3 2.1.2000");
  duz::time_conversion_error tt("f", 1, "parse", 42);
  EXPECT_EQ(tt.error_no(), 1000026);
  // what() keeps $MSG$ and $VAL$; only expansion fills them with "parse" and 42.
  EXPECT_STREQ(tt.what(), "Time conversion \"$MSG$\": $VAL$");
  EXPECT_EQ(expanded(tt), "Time conversion \"parse\": 42");
}

TEST(ExceptionFamily, RegexError) {
  // With a null text, ERR_NO holds the code as a number and ERR_MSG holds the stringified code
  // followed by its description.
  duz::regex_error e("f", 1, duz::regex_constants::error_brack, nullptr);
  EXPECT_EQ(e.code(), duz::regex_constants::error_brack);
  EXPECT_STREQ(e.get_msgarg_by_name("ERR_NO"), "4");
  EXPECT_STREQ(e.get_msgarg_by_name("ERR_MSG"),
               "regex_error(error_brack): The expression contained mismatched [ and ].");
  // A code with no known name stringifies to the bare class name.
  EXPECT_STREQ(duz::regex_error::stringify(duz::regex_constants::error_type(15)), "regex_error");
  EXPECT_STREQ(duz::regex_error::stringify(duz::regex_constants::error_syntax), "regex_error(error_syntax)");
  duz::regex_error own("f", 1, duz::regex_constants::error_space, "mine");
  // A text of the caller's own takes the place of the description after the colon.
  EXPECT_EQ(expanded(own), "Regular expression error no.ERR_DUZ_REGEXP+9:mine");
  try {
    // A user interrupt is thrown as a plain duz::exception numbered 1000093, not as regex_error;
    // the typeid check requires the exact class.
    duz::regex_error::doThrowUserInterrupt("f", 1);
  } catch (const duz::exception& x) {
    EXPECT_EQ(x.error_no(), 1000093);
    EXPECT_EQ(typeid(x), typeid(duz::exception));
  }
}

TEST(ExceptionFamily, HandlersCatchBases) {
  // Each helper's exception is caught through a base class: out_of_range as logic_error,
  // time_overflow_error as overflow_error, and the null-pointer error as runtime_error.
  EXPECT_THROW(duz::throwOutOfRange("f", 1, 1, 2, 3), duz::logic_error);
  EXPECT_THROW(duz::tThrow(duz::time_overflow_error("f", 1, "m", 1)), duz::overflow_error);
  EXPECT_THROW(duz::throwNullPointer("f", 1), duz::runtime_error);
  EXPECT_THROW(duz::throwOverflow("f", 1), duz::overflow_error);
  EXPECT_THROW(throw_duz_bad_weak_ptr("f", 1), duz::bad_weak_ptr);
  EXPECT_THROW(duz::regex_error::doThrow("f", 1, duz::regex_constants::error_paren, nullptr),
               duz::regex_error);
  try {
    // The bad-data helper gives 1000033, the same number as the ERR_DUZ_BAD_DATA case above, and
    // fills BAD_DATA with -3.
    duz::throwBadData("f", 9, -3);
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ(e.error_no(), 1000033);
    EXPECT_EQ(expanded(e), "Data error, unexpected value: -3");
  }
  try {
    duz::throwInvalidSorting("f", 9);
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ(e.error_no(), 1000008);
  }
  try {
    // The internal out-of-range helper has an index form and a text form; both are caught as
    // out_of_range.
    duz::impl::throwOutOfRange("f", 1, 7, 0, 5);
  } catch (const duz::out_of_range& e) {
    EXPECT_EQ(expanded(e), "Index 7 out of range [0, 5)");
  }
  try {
    duz::impl::throwOutOfRange("f", 1, "why");
  } catch (const duz::out_of_range& e) {
    EXPECT_STREQ(e.what(), "why");
  }
}

TEST(ExceptionFamily, TypeWords) {
  // Every class shown has 0xFACE in the high half of its type word and its own value in the low
  // half.
  EXPECT_EQ(uint32_t(duz::regex_error::type_no), 0xFACE0014u);
  EXPECT_EQ(uint32_t(duz::bad_numa_alloc::type_no), 0xFACE001Eu);
  EXPECT_EQ(uint32_t(duz::system_error::type_no), 0xFACE001Fu);
  EXPECT_EQ(uint32_t(duz::bad_weak_ptr::type_no), 0xFACE0018u);
}

TEST(ExceptionFamily, CreatorMakesAnEmptyObjectFromTheGivenAllocator) {
  TestAllocator a;
  {
    // Given the class-end marker, the factory builds an empty object through the allocator: its
    // error number is -2 and exactly one allocation is outstanding.
    auto p = duz::impl::create_exception<duz::time_overflow_error>(duz::impl::kExceptionClassEnd, a, nullptr);
    ASSERT_TRUE(p.is_valid());
    EXPECT_NE(dynamic_cast<duz::time_overflow_error*>(p.get()), nullptr);
    EXPECT_EQ(p->error_no(), -2);
    EXPECT_EQ(a.outstanding(), 1u);
    auto q = duz::impl::create_exception<duz::bad_alloc>(duz::impl::kExceptionClassEnd, a, nullptr);
    // The library's bad_alloc object is also a std::bad_alloc.
    EXPECT_NE(dynamic_cast<std::bad_alloc*>(q.get()), nullptr);
  }
  // Both objects are released when p and q leave the scope.
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(ExceptionFamily, CreatorRejectsAWrongMarkerWithoutAllocating) {
  TestAllocator a;
  try {
    // A wrong marker raises runtime_error 1000027, and the message shows the given marker as the
    // decimal 305419896. The allocation count of zero shows the check comes before any allocation.
    duz::impl::create_exception<duz::logic_error>(0x12345678u, a, nullptr);
    FAIL();
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ(e.error_no(), 1000027);
    EXPECT_EQ(expanded(e), "Memory corruption: \"305419896\", expected: \"4207599105\"");
  }
  EXPECT_EQ(a.allocations, 0u);
}

// ---- allocation-failure exceptions and standard twins ------------------------------

TEST(BadAlloc, CaughtAsStdWithTheSameText) {
  try {
    // what() keeps the $REASON$ template; REASON is empty here, so the expanded text ends in a
    // space.
    duz::tThrow(duz::bad_alloc("f", 1, false));
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "Allocation failed $REASON$");
    const duz::exception* d = dynamic_cast<const duz::exception*>(&e);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->error_no(), 1000002);
    EXPECT_STREQ(d->get_msgarg_by_name("REASON"), "");
    EXPECT_EQ(expanded(*d), "Allocation failed ");
  }
  try {
    throw_duz_bad_allocation("f", 2);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Allocation failed $REASON$");
  }
}

TEST(BadAlloc, ReasonForms) {
  std::bad_alloc std_exc;
  // The reason is taken from the what() of the standard exception.
  duz::bad_alloc from_std("f", 1, std_exc);
  EXPECT_STREQ(from_std.get_msgarg_by_name("REASON"), std_exc.what());
  duz::bad_alloc described("f", 1, "pool empty", true);
  EXPECT_EQ(expanded(described), "Allocation failed pool empty");
  duz::exception plain("f", 1, duz::ERR_DUZ_RUNTIME);
  // The wrapping object compares equal to the plain exception and keeps its number, 1000013.
  duz::bad_alloc wrapped(plain, std_exc);
  EXPECT_TRUE(wrapped == plain);
  EXPECT_EQ(wrapped.error_no(), 1000013);
}

TEST(StdTwins, CaughtAsTheirStandardClasses) {
  std::bad_cast bc;
  try {
    duz::tThrow(duz::bad_cast("f", 1, bc));
  } catch (const std::bad_cast& e) {
    EXPECT_STREQ(e.what(), "Bad cast $REASON$");
    // The reason argument holds the what() of the std::bad_cast passed in.
    EXPECT_STREQ(dynamic_cast<const duz::exception&>(e).get_msgarg_by_name("REASON"), bc.what());
  }
  EXPECT_THROW(duz::tThrow(duz::bad_typeid("f", 1)), std::bad_typeid);
  try {
    duz::tThrow(duz::bad_exception("f", 1));
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unexpected exception $REASON$");
  }
  duz::bad_typeid t("f", 1);
  EXPECT_EQ(t.error_no(), 1000018);
}

// ---- system_error ----------------------------------------------------------------------

TEST(SystemError, CarriesItsCode) {
  // In the number-and-category form, the given number 2 becomes error_no and the code message is
  // "system".
  duz::system_error e("f", 1, 2, duz::system_category(), "no such file");
  EXPECT_EQ(e.error_no(), 2);
  EXPECT_STREQ(e.what(), "no such file");
  EXPECT_STREQ(e.code().message(), "system");
  EXPECT_EQ(&e.code().category(), &duz::system_category());
  // In the library-code form, the number and the code's message come from that code.
  duz::system_error c("f", 1, duz::ERR_DUZ_INIT_ERROR, "init");
  EXPECT_EQ(c.error_no(), 1000034);
  EXPECT_STREQ(c.code().message(), "Initialization error");
  // Copying keeps the code.
  duz::system_error copy(c);
  EXPECT_EQ(copy.code().error_no(), 1000034);
  try {
    duz::tThrow(e);
  } catch (const duz::runtime_error& r) {
    // Caught as runtime_error, the object can still be cast back to system_error to reach its
    // code.
    EXPECT_EQ(dynamic_cast<const duz::system_error&>(r).code().error_no(), 2);
  }
  TestAllocator a;
  auto p = duz::impl::create_exception<duz::system_error>(duz::impl::kExceptionClassEnd, a, nullptr);
  // An object made by the factory starts with code number 0.
  EXPECT_EQ(static_cast<duz::system_error*>(p.get())->code().error_no(), 0);
}

TEST(SystemError, StringMessagesAreCopiedIntoTheException) {
  TestAllocator a;
  std::unique_ptr<duz::system_error> by_number, by_code;
  {
    duz::string text("cannot open /tmp/x", a);
    // Both forms copy the text, so what() stays valid after the string is destroyed at the end of
    // the block.
    by_number.reset(new duz::system_error("f", 3, 13, duz::system_category(), text));
    by_code.reset(new duz::system_error("g", 4, duz::ERR_DUZ_INIT_ERROR, text));
  }  // the string is gone; the exceptions keep their own copies
  EXPECT_EQ(by_number->error_no(), 13);
  EXPECT_EQ(by_number->line(), 3);
  EXPECT_STREQ(by_number->what(), "cannot open /tmp/x");
  EXPECT_STREQ(by_number->code().message(), "system");
  EXPECT_EQ(&by_number->code().category(), &duz::system_category());
  EXPECT_EQ(by_code->error_no(), 1000034);
  EXPECT_STREQ(by_code->what(), "cannot open /tmp/x");
  EXPECT_EQ(by_code->code().error_no(), 1000034);
  EXPECT_STREQ(by_code->code().message(), "Initialization error");
  // An empty string gives an empty what().
  duz::system_error empty("f", 5, 2, duz::generic_category(), duz::string(a));
  EXPECT_STREQ(empty.what(), "");
  by_number->mark_processed();
  by_code->mark_processed();
  empty.mark_processed();
}

// ---- copy-on-write problem rendering ------------------------------------------------------

TEST(CopyOnWriteReport, Rendering) {
  // Each case pairs the original and actual bytes with their expected renderings. In the first
  // case, 16 equal leading characters shrink to 12 followed by "...". A zero byte shows as a space
  // and byte 0x90 as "@x90". After such a byte, later bytes follow as two hex digits each, so 'z'
  // appears as 7A.
  struct Case {
    std::string org, act, org_out, cur_out;
  } cases[] = {
      {"abcdefghijklmnopXrs", "abcdefghijklmnopYrs", "abcdefghijkl...Xrs", "abcdefghijkl...Yrs"},
      {"abc", "abd", "abc", "abd"},
      {std::string("ab\0", 3), std::string("abc", 3), "ab ", "abc"},
      {"ab\x90", "ab\x91", "ab@x90", "ab@x91"},
      {"a\x90z", "a\x90y", "a@x907A", "a@x9079"},
  };
  for (const Case& c : cases) {
    // Each output buffer holds up to 255 characters plus the terminator.
    char cur[256], org[256];
    duz::impl::renderCopyOnWriteProblem(c.org.data(), c.act.data(), unsigned(c.org.size()), cur, org);
    EXPECT_EQ(std::string(org), c.org_out) << c.org;
    EXPECT_EQ(std::string(cur), c.cur_out) << c.org;
  }
}

TEST(CopyOnWriteReport, LongDifferencesStopAt255Characters) {
  std::string org(400, 'a'), act(400, 'b');
  char cur[256], orgb[256];
  // With 400 differing characters, each rendering stops at 255.
  duz::impl::renderCopyOnWriteProblem(org.data(), act.data(), 400, cur, orgb);
  EXPECT_EQ(strlen(cur), 255u);
  EXPECT_EQ(std::string(orgb), std::string(255, 'a'));
  std::string horg(400, '\x81'), hact(400, '\x82');
  // High bytes take the hex form from the start; the test checks only the cap and the first two
  // bytes, "@x8181".
  duz::impl::renderCopyOnWriteProblem(horg.data(), hact.data(), 400, cur, orgb);
  EXPECT_LE(strlen(cur), 255u);
  EXPECT_EQ(std::string(orgb).substr(0, 6), "@x8181");
}

TEST(CopyOnWriteReportDeathTest, WithoutHostTheReportEndsTheProcess) {
  // EXPECT_DEATH matches a regular expression, so each $ is escaped. The expected text keeps
  // $CURRENT$ and $EXPECT$ unexpanded.
  EXPECT_DEATH(duz::impl::reportCopyOnWriteProblem("abc", "abd", 3),
               "Memory corruption: \"\\$CURRENT\\$\", expected: \"\\$EXPECT\\$\": 0xf425b");
}

}  // namespace
