// Principals over OpenSSL names: built from text, printed, common names
// and comparison.
#include <gtest/gtest.h>

#include <string>

#include "Crypto/Allocator.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/X509/OpenSSL/Files.h"
#include "Crypto/X509/OpenSSL/Principal.hpp"
#include "duz/bad_alloc"
#include "duz/test_allocator.h"
#include "support/skip.h"

namespace {

using Crypto::Provider::OpenSSL;
using crypto_test::principal;
namespace X = Crypto::X509;

std::string nameOf(X::Principal& p) {
  duz::string text(Crypto::getAllocator());
  p.getName(text);
  return std::string(text.c_str(), text.size());
}
// A null result shows as "<null>", so it can never be confused with the empty common name that a
// missing CN gives.
std::string commonNameOf(X::Principal& p) {
  duz::smart_ptr<duz::string> cn = p.getCommonName(Crypto::getAllocator());
  EXPECT_TRUE(cn.is_valid());
  return cn.is_valid() ? std::string(cn->c_str(), cn->size()) : "<null>";
}

class OpenSSLPrincipal : public ::testing::Test {
 protected:
  // Skips every test when the library cannot be loaded.
  void SetUp() override {
    VELDRA_REQUIRE(OpenSSL::getInstance().isInitialized(), "libssl/libcrypto of this build (OpenSSL cannot be loaded)");
  }
  duz::allocator& a = Crypto::getAllocator();
};

TEST_F(OpenSSLPrincipal, TextBuildsTheNameThatPrintsBack) {
  struct Case {
    const char* text;
    const char* printed;
  } cases[] = {
      {"CN=host.example, O=Acme, C=DE", "CN=host.example, O=Acme, C=DE"},
      // Blanks never start a field or value; inside a value they stay.
      {"  CN=a b,O= Acme ,   C=DE", "CN=a b, O=\"Acme \", C=DE"},
      // Printed lengths of one, two and three reads of 11 bytes, and one less.
      {"CN=abcdefgh", "CN=abcdefgh"},
      {"CN=abcdefg", "CN=abcdefg"},
      {"CN=abcdefghijklmnopqrs", "CN=abcdefghijklmnopqrs"},
      {"CN=abcdefgh, O=abcdefghijklmn", "CN=abcdefgh, O=abcdefghijklmn"},
      // Values that need escaping come back quoted, a quote escaped.
      {"CN=a\"b, O=#x", "CN=a\\\"b, O=\"#x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    X::PrincipalHndl p = principal(c.text, a);
    // A non-null handle shows that the text was parsed into a library name.
    ASSERT_NE(p->getHandle(), nullptr);
    EXPECT_EQ(nameOf(*p), c.printed);
    duz::string latin1(a);
    // For these ASCII names, the Latin-1 text must match the UTF-8 text exactly.
    p->getName_Latin1(latin1);
    EXPECT_EQ(std::string(latin1.c_str()), c.printed);
    // A second principal built from the same text must compare equal.
    EXPECT_TRUE(*p == *principal(c.text, a));
  }
}

TEST_F(OpenSSLPrincipal, IncompleteOrRefusedComponentsLeaveNoName) {
  // A single bad component, such as an unknown field, a blank before "=" or an empty value, drops
  // the whole name, even when the components before it are valid.
  for (const char* text : {"", "CN=a,", "CN=a,,O=b", "CN", "=a", "CN=", "CN=a, XQ=b", "CN =a", " , "}) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    X::PrincipalHndl p = principal(text, a);
    EXPECT_EQ(p->getHandle(), nullptr);
    EXPECT_EQ(nameOf(*p), "");
    EXPECT_EQ(commonNameOf(*p), "");
    // Because a missing name never compares equal, a principal without a name is not equal even to
    // itself.
    EXPECT_FALSE(*p == *p);  // a principal without a name equals none
    EXPECT_FALSE(*principal("CN=a", a) == *p);
  }
  // Refused texts must not leave errors in the library's error queue for later callers.
  EXPECT_EQ(OpenSSL::getInstance().ERR_get_error(), 0u);  // no error left queued
}

TEST_F(OpenSSLPrincipal, CommonNameIsReadWholeAndInLowerCase) {
  struct Case {
    const char* text;
    const char* common;
  } cases[] = {
      {"CN=abcdefghij", "abcdefghij"},      // 10: one read
      {"CN=abcdefghijk", "abcdefghijk"},    // 11: a second read with room for 22
      {"CN=ABCDEFGHIJKLMNOPQRSTUV, O=x", "abcdefghijklmnopqrstuv"},  // 22: a third
      {"CN=Host-01.EXAMPLE_zZ", "host-01.example_zz"},
      {"O=Acme, C=DE", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(commonNameOf(*principal(c.text, a)), c.common);
  }
}

TEST_F(OpenSSLPrincipal, ComparisonIsByName) {
  X::PrincipalHndl p = principal("CN=a, O=b", a);
  EXPECT_TRUE(*p == *principal("CN=a, O=b", a));
  EXPECT_TRUE(*p == *principal("CN=A, O=B", a));  // the library compares case-insensitively
  EXPECT_FALSE(*p == *principal("CN=a, O=c", a));
  // The same components in a different order give a different name.
  EXPECT_FALSE(*p == *principal("O=b, CN=a", a));
}

TEST_F(OpenSSLPrincipal, NoMemoryWhileBuildingLosesNothing) {
  // Budgets 0, 1 and 2 make construction fail at successive allocations. Each attempt must either
  // succeed and print the right name, or throw bad_alloc with the handle left invalid.
  test::TestAllocator counted;
  for (long budget = 0; budget < 3; ++budget) {
    SCOPED_TRACE(budget);
    counted.budget = budget;
    X::PrincipalHndl p;
    try {
      p = principal("CN=a, O=b", counted);
      // The limit is lifted before printing, so only construction runs under the budget.
      counted.budget = -1;
      EXPECT_EQ(nameOf(*p), "CN=a, O=b");
    } catch (const duz::bad_alloc&) {
      EXPECT_FALSE(p.is_valid());
    }
    counted.budget = -1;
  }
  // No path, whether it failed or succeeded, leaves a block of the counting allocator unreturned.
  EXPECT_EQ(counted.outstanding(), 0u);
}

}  // namespace
