/*
 * Tests the error-number registry, the error value types and the registry of exception types.
 * Records made with DUZ_DEFINE_ERROR register themselves only when their accessor first runs.
 * After that, error_no_to_text maps their number to their text; it returns "Unknown" for numbers
 * that have no record, and the record registered last wins when two share a number. error_code,
 * error_condition and error_category compare by number and by category object address. The
 * exception type registry maps 16-bit ids to creator functions and ends the process on a conflict
 * or an id out of range. Registrations that must not reach the other tests run inside
 * VELDRA_EXPECT_IN_CHILD.
 */
#include "duz/error_code"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "duz/bad_alloc"
#include "duz/guid"
#include "duz/exception"
#include "duz/stdexcept"
#include "duz/system_error"
#include "support/child.h"

// Definitions of a test component; nothing else in the program uses them, so
// each is registered only once its accessor runs.
DUZ_DECLARE_ERROR(tcomp, ERR_TCOMP_FIRST)
DUZ_DECLARE_ERROR(tcomp, ERR_TCOMP_LEFT)
DUZ_DECLARE_ERROR(tcomp, ERR_TCOMP_RIGHT)
DUZ_DECLARE_ERROR(tcomp, ERR_TCOMP_SHADOW)
DUZ_DEFINE_ERROR(tcomp, ERR_TCOMP_FIRST, 77000001, "First $X$")
DUZ_DEFINE_ERROR(tcomp, ERR_TCOMP_LEFT, 77000002, "Left")
DUZ_DEFINE_ERROR(tcomp, ERR_TCOMP_RIGHT, 77000003, "Right")
// Same number as ERR_TCOMP_FIRST: registered later, found first.
DUZ_DEFINE_ERROR(tcomp, ERR_TCOMP_SHADOW, 77000001, "Shadow")

namespace {

// The registrations stay in a child process, so the number is unknown at
// the start however often the test runs.
TEST(ErrorRegistry, NumberIsUnknownUntilItsAccessorRan) {
  // Inside the child the order matters: the lookup comes before the accessor, reading
  // tcomp::ERR_TCOMP_FIRST registers the record, and reading the shadow later makes "Shadow" the
  // answer for 77000001.
  VELDRA_EXPECT_IN_CHILD({
    EXPECT_STREQ(duz::error_code::error_no_to_text(77000001), "Unknown");
    const duz::error_code& c = tcomp::ERR_TCOMP_FIRST;
    EXPECT_EQ(c.error_no(), 77000001);
    EXPECT_STREQ(duz::error_code::error_no_to_text(77000001), "First $X$");
    EXPECT_EQ(&c, &tcomp__ERR_TCOMP_FIRST());  // one record, built once
    EXPECT_EQ(tcomp::ERR_TCOMP_FIRST.error_no(), 77000001);
    EXPECT_STREQ(tcomp::ERR_TCOMP_FIRST.message(), "First $X$");

    const duz::error_code& shadow = tcomp::ERR_TCOMP_SHADOW;
    EXPECT_STREQ(shadow.message(), "Shadow");
    EXPECT_STREQ(duz::error_code::error_no_to_text(77000001), "Shadow");
  });
}

// Two threads run the first call of two different accessors at the same time; after both joins
// both numbers must resolve, so neither registration may be lost to the other.
TEST(ErrorRegistry, FirstCallsFromTwoThreadsBothLand) {
  for (int round = 0; round < 1; ++round) {
    std::thread a([] { (void)tcomp__ERR_TCOMP_LEFT(); });
    std::thread b([] { (void)tcomp__ERR_TCOMP_RIGHT(); });
    a.join();
    b.join();
  }
  EXPECT_STREQ(duz::error_code::error_no_to_text(77000002), "Left");
  EXPECT_STREQ(duz::error_code::error_no_to_text(77000003), "Right");
}

// DUZ_ERROR_LIST calls this once per library error with its name, number and text. Reading
// duz::NAME runs each accessor, so every library record is registered before the registry is
// walked below.
#define DUZ_TOUCH(NAME, NUMBER, TEXT) \
  EXPECT_EQ(duz::NAME.error_no(), NUMBER); \
  EXPECT_STREQ(duz::NAME.message(), TEXT);

TEST(ErrorRegistry, LibraryDefinitionsAreDistinctAndNamed) {
  DUZ_ERROR_LIST(DUZ_TOUCH)
  std::set<int> numbers;
  std::set<std::string> names;
  // The registry also holds the tcomp records and any others, so only names starting with the 8
  // characters "ERR_DUZ_" are checked.
  for (const auto& r : duz::error_registry::instance()) {
    if (strncmp(r.name(), "ERR_DUZ_", 8) != 0) continue;
    // insert returns false as .second for a value already in the set, so any repeated number or
    // name fails here.
    EXPECT_TRUE(numbers.insert(r.error_no()).second) << r.name();
    EXPECT_TRUE(names.insert(r.name()).second) << r.name();
    EXPECT_EQ(&r.category(), &duz::generic_category());
    EXPECT_STREQ(duz::error_code::error_no_to_text(r.error_no()), r.message());
  }
  // Each library record was counted once, so this is the number of library error definitions.
  EXPECT_EQ(names.size(), 42u);
  EXPECT_EQ(names.count("ERR_DUZ_UNINITLALIZED"), 1u);
  EXPECT_STREQ(duz__ERR_DUZ_NOMEMORY().message(), "Allocation failed $REASON$");
  // 1000028 has no record, so the lookup falls back to "Unknown".
  EXPECT_STREQ(duz::error_code::error_no_to_text(1000028), "Unknown");
}

TEST(ErrorCode, DefaultAndFromCategory) {
  // A default code has number 0 and the generic category; number 0 maps to the text checked two
  // lines below.
  duz::error_code none;
  EXPECT_EQ(none.error_no(), 0);
  EXPECT_FALSE(none.is_valid());
  EXPECT_FALSE(bool(none));
  EXPECT_EQ(&none.category(), &duz::generic_category());
  EXPECT_STREQ(none.message(), "Default constructed empty exception object");
  EXPECT_STREQ(duz::error_code::error_no_to_text(0), "Default constructed empty exception object");

  // For a code built from a number and a category, message gives the category's name ("system",
  // later "iostream"), not a per-number text.
  duz::error_code sys(7, duz::system_category());
  EXPECT_STREQ(sys.message(), "system");
  EXPECT_TRUE(bool(sys));
  EXPECT_EQ(sys.value(), 7);
  // clear resets both parts: the number goes to 0 and the category back to generic.
  sys.clear();
  EXPECT_EQ(sys.error_no(), 0);
  EXPECT_EQ(&sys.category(), &duz::generic_category());
  sys.assign(5, duz::iostream_category());
  EXPECT_STREQ(sys.message(), "iostream");
  // The default condition keeps the code's number and category unchanged.
  EXPECT_TRUE(sys.default_error_condition() == duz::error_condition(5, duz::iostream_category()));
}

TEST(ErrorCategory, NamesAndIdentity) {
  struct Case {
    const duz::error_category& (*get)();
    const char* name;
  } cases[] = {{duz::generic_category, "generic"},
               {duz::iostream_category, "iostream"},
               {duz::system_category, "system"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(c.get().name(), c.name);
    // The name is compared by pointer, so each category hands out the same string on every call.
    EXPECT_EQ(c.get().name(), c.get().name());
    // Each accessor returns one object, and identity is by address; the == below relies on that.
    EXPECT_EQ(&c.get(), &c.get());
  }
  EXPECT_FALSE(duz::generic_category() == duz::system_category());
}

TEST(ErrorCategory, Equivalence) {
  const duz::error_category& gen = duz::generic_category();
  const duz::error_category& sys = duz::system_category();
  // equivalent(code, n) holds only when the code's category is this category and its value equals
  // n.
  EXPECT_FALSE(sys.equivalent(duz::error_code(4, gen), 4));
  EXPECT_TRUE(gen.equivalent(duz::error_code(4, gen), 4));
  EXPECT_FALSE(gen.equivalent(duz::error_code(4, gen), 5));
  // equivalent(n, condition) holds only when the condition's category is this one and its number
  // equals n.
  EXPECT_TRUE(gen.equivalent(9, duz::error_condition(9, gen)));
  EXPECT_FALSE(gen.equivalent(8, duz::error_condition(9, gen)));
  EXPECT_FALSE(sys.equivalent(9, duz::error_condition(9, gen)));
}

TEST(ErrorCondition, ComparesCategoryObjectAndNumber) {
  duz::error_condition a(3, duz::generic_category());
  EXPECT_TRUE(a == duz::error_condition(3, duz::generic_category()));
  EXPECT_TRUE(a != duz::error_condition(3, duz::system_category()));
  EXPECT_TRUE(a != duz::error_condition(4, duz::generic_category()));
  duz::error_condition d;
  EXPECT_FALSE(bool(d));
  EXPECT_EQ(&d.category(), &duz::generic_category());
  EXPECT_TRUE(bool(a));
}

// ---- exception type registry -----------------------------------------------------------

duz::auto_ptr<duz::exception, duz::default_deleter> creator_a(duz::istream&, duz::allocator&) {
  // The creators build nothing; they only give the registry two distinct function addresses to
  // compare.
  return duz::auto_ptr<duz::exception, duz::default_deleter>();
}
// Same body as creator_a but a different address, used to make a conflicting registration.
duz::auto_ptr<duz::exception, duz::default_deleter> creator_b(duz::istream&, duz::allocator&) {
  return duz::auto_ptr<duz::exception, duz::default_deleter>();
}

TEST(ExceptionTypeRegistry, LibraryClassesAreRegisteredByTheirIds) {
  // The list skips 15 and 26 to 29; of those only 26 is checked below as free.
  const unsigned ids[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31};
  // Ids are 16-bit, so each is narrowed to unsigned short before the lookup.
  for (unsigned id : ids) EXPECT_NE(duz::exception_by_type(static_cast<unsigned short>(id)), nullptr) << id;
  EXPECT_EQ(duz::exception_by_type(1), &duz::bad_alloc::creator);
  EXPECT_EQ(duz::exception_by_type(31), &duz::system_error::creator);
  // 0 is never registered.
  EXPECT_EQ(duz::exception_by_type(0), nullptr);
  EXPECT_EQ(duz::exception_by_type(12345), nullptr);
  EXPECT_EQ(duz::exception_by_type(25), &duz::invalid_guid_symbol::creator);
  // Ids the library leaves free.
  EXPECT_EQ(duz::exception_by_type(26), nullptr);
  EXPECT_EQ(duz::exception_by_type(65535), nullptr);
}

TEST(ExceptionTypeRegistry, SameCreatorTwiceIsHarmless) {
  // Registering the very same creator under an id twice is accepted without complaint.
  duz::register_exception_type(40001, &creator_a);
  duz::register_exception_type(40001, &creator_a);
  EXPECT_EQ(duz::exception_by_type(40001), &creator_a);
  // 65535 is rejected as out of range in the death test below, so 65534 is the highest id that can
  // be registered.
  VELDRA_EXPECT_IN_CHILD({  // the highest id, left free for the other tests
    EXPECT_EQ(duz::exception_by_type(65534), nullptr);
    duz::register_exception_type(65534, &creator_a);
    EXPECT_EQ(duz::exception_by_type(65534), &creator_a);
  });
}

// 40002 is written as 0x9c42 in the message, and 65535 as 0xffff; the death checks run in child
// processes, so only the first registration stays in this process.
TEST(ExceptionTypeRegistryDeathTest, ConflictsAndOutOfRangeIdsEndTheProcess) {
  duz::register_exception_type(40002, &creator_a);
  EXPECT_DEATH(duz::register_exception_type(40002, &creator_b),
               "\\]: Exception type is already registered: 0x9c42");
  EXPECT_DEATH(duz::register_exception_type(65535, &creator_b),
               "\\]: Exception type id out of range: 0xffff");
}

}  // namespace
