// The fatal assertion error: its arguments, the per-thread handler, the
// crash it ends in, and its serialised form.
#include "BasisClient/Diagnose/AssertError.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>

#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/Diagnose/SystemError.hpp"
#include "duz/error_code"
#include "duz/sstream"
#include "BasisClient/support/basis_test_support.h"
#include "support/emulation.h"

namespace {

using Diagnose::AssertError;

// Only the exact texts null, "0", "false" and "" are left out; near forms such as "00" and "False"
// are still attached as the condition.
TEST(AssertError, EmptyConditionsAreNotAttached) {
  const struct {
    const char* condition;
    const char* argument;
  } cases[] = {{nullptr, ""}, {"0", ""}, {"false", ""}, {"x == y", "x == y"},
               {"00", "00"},  {"False", "False"}, {"", ""}};
  for (const auto& c : cases) {
    AssertError e(__FILE__, 1, duz::ERR_DUZ_ASSERT_ERROR, c.condition, nullptr);
    EXPECT_STREQ(e.get_msgarg_by_name("condition"), c.argument)
        << (c.condition ? c.condition : "(null)");
  }
  AssertError e(__FILE__, 1, duz::ERR_DUZ_ASSERT_ERROR, "p != 0", nullptr);
  EXPECT_EQ(basis_test::messageOf(e), "Assertion failed: p != 0");
}

TEST(AssertError, ConstructorForms) {
  // The form with a message text and no number takes the generic assertion number, 1000000, and
  // the message begins with the text.
  AssertError m(__FILE__, 10, "lock lost", "held", nullptr);
  EXPECT_EQ(m.error_no(), 1000000);
  EXPECT_EQ(basis_test::messageOf(m).rfind("lock lost", 0), 0u);
  EXPECT_STREQ(m.get_msgarg_by_name("condition"), "held");
  // When a number is given with its own text, the message is that text alone.
  AssertError n(__FILE__, 11, 4242, "own text", "0", nullptr);
  EXPECT_EQ(n.error_no(), 4242);
  EXPECT_EQ(basis_test::messageOf(n), "own text");
  AssertError c(__FILE__, 12, Synchronization::ERR_SYS_MTX_UNLOCK, "!rc", nullptr);
  // msgarg_sysrc adds the system return code as the "sysrc" argument.
  c << duz::msgarg_sysrc(1);
  EXPECT_EQ(c.error_no(), 2010004);
  EXPECT_EQ(c.line(), 12);
  EXPECT_STREQ(c.get_msgarg_by_name("condition"), "!rc");
  EXPECT_STREQ(c.get_msgarg_by_name("sysrc"), "1");
  // Typed arguments are stored as text, so the unsigned 3 reads back as "3".
  c << duz::message_argument<unsigned>("count", 3u) << duz::message_argument<bool>("flag", true);
  EXPECT_STREQ(c.get_msgarg_by_name("count"), "3");
  const char* none = nullptr;
  c << none;  // a null text adds nothing
  EXPECT_EQ(c.get_msgarg_by_name("message"), nullptr);
  c << "pool exhausted";
  EXPECT_STREQ(c.get_msgarg_by_name("message"), "pool exhausted");
}

TEST(AssertError, TriggersReachTheThreadsHandler) {
  // With the throwing handler installed, each trigger raises an AssertError instead of ending the
  // process; reaching ADD_FAILURE means a trigger returned.
  basis_test::ScopedThrowingAssertHandler handler;
  const struct {
    void (*trigger)();
    int number;
    const char* condition;
  } cases[] = {
      {[] { AssertError::triggerAssert("a < b", "f.cpp", 5); }, 1000000, "a < b"},
      {[] { AssertError::triggerAssertNotImplemented("f.cpp", 5); }, 1000091, ""},
      {[] { AssertError::triggerAssertUnreachable("f.cpp", 5); }, 1000090, ""},
      {[] { BASIS_ASSERT(1 + 1 == 3); }, 1000000, "1 + 1 == 3"},
  };
  for (const auto& c : cases) {
    try {
      c.trigger();
      ADD_FAILURE() << "returned";
    } catch (const AssertError& e) {
      EXPECT_EQ(e.error_no(), c.number);
      EXPECT_STREQ(e.get_msgarg_by_name("condition"), c.condition);
    }
  }
}

TEST(AssertError, RaisedThroughTheTemplateAsItsOwnType) {
  basis_test::ScopedThrowingAssertHandler handler;
  try {
    // tThrow must keep the dynamic type, so the catch by the base duz::logic_error still finds an
    // AssertError.
    duz::tThrow(AssertError(__FILE__, 42, duz::ERR_DUZ_ASSERT_ERROR, nullptr));
  } catch (const duz::logic_error& caught) {
    EXPECT_NE(dynamic_cast<const AssertError*>(&caught), nullptr);
    EXPECT_EQ(caught.line(), 42);
    return;
  }
}

using AssertErrorDeathTest = ::testing::Test;

// With no handler set, a triggered assertion aborts the process with SIGABRT.
TEST_F(AssertErrorDeathTest, WithoutHandlerTheProcessCrashes) {
  EXPECT_EXIT(
      {
        basis_test::noCoreFiles();
        AssertError::triggerAssert("never", __FILE__, __LINE__);
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

// The handler is per thread: one set on the main thread is not used for an assertion raised on
// another thread, so that thread aborts.
TEST_F(AssertErrorDeathTest, AHandlerOfAnotherThreadIsNotCalled) {
  EXPECT_EXIT(
      {
        basis_test::noCoreFiles();
        AssertError::setAssertErrorHandler(&basis_test::throwingAssertHandler);
        std::thread t([] { AssertError::triggerAssert("other thread", __FILE__, __LINE__); });
        t.join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

class AssertErrorSerialised : public ::testing::Test {
 protected:
  duz::allocator& a = duz::allocator::global_allocator();
  // serialize writes into a duz stream, and the whole buffer is copied out by its size, so
  // embedded zero bytes are kept.
  std::string bytes(const duz::exception& e) {
    duz::ostringstream os(a);
    e.serialize(os, true);
    return std::string(os.c_str(), os.rdbuf()->size());
  }
  duz::auto_ptr<duz::exception, duz::default_deleter> read(const std::string& b) {
    duz::stringstream is(duz::string(b.data(), b.size(), a), duz::ios_base::in, a);
    return duz::exception::deserialize(is, a);
  }
};

TEST_F(AssertErrorSerialised, RoundTripKeepsTheClass) {
  AssertError e("a/x.cpp", 9, duz::ERR_DUZ_ASSERT_ERROR, "x", nullptr);
  const std::string b = bytes(e);
  ASSERT_GE(b.size(), 8u);
  // The serialised form begins with this fixed 8-byte header, which deserialize checks before it
  // builds the exception.
  EXPECT_EQ(b.substr(0, 8), std::string("\xfa\xce\x00\x64\xfa\xca\xde\x01", 8));
  auto back = read(b);
  ASSERT_NE(back.get(), nullptr);
  EXPECT_NE(dynamic_cast<AssertError*>(back.get()), nullptr);
  EXPECT_EQ(back->error_no(), 1000000);
  EXPECT_EQ(back->line(), 9);
}

TEST_F(AssertErrorSerialised, AWrongClassWordRaisesTheMemoryError) {
  AssertError e("a/x.cpp", 9, duz::ERR_DUZ_ASSERT_ERROR, "x", nullptr);
  std::string b = bytes(e);
  // Changing byte 7 changes the class word, so deserialize raises error 1000027 and reports the
  // value it read and the one it expected.
  b[7] = '\x02';
  try {
    read(b);
    ADD_FAILURE() << "no error";
  } catch (const duz::runtime_error& err) {
    EXPECT_EQ(err.error_no(), 1000027);
    EXPECT_STREQ(err.get_msgarg_by_name("CURRENT"), "4207599106");
    EXPECT_STREQ(err.get_msgarg_by_name("EXPECT"), "4207599105");
  }
}

}  // namespace
