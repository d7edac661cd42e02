// The SAML result record: its initial values and the printed form of an
// attribute's values.
#include <gtest/gtest.h>

#include <string>

#include "Authentication/Allocator.hpp"
#include "Authentication/SAML/impl/SAMLAuthenticationInfo.hpp"
#include "duz/mem_ref"
#include "duz/sstream"
#include "duz/test_allocator.h"

namespace {

using namespace Authentication;

// Streams the values through operator<< into a stream in a, and copies the text out as std::string
// before the stream frees its buffer.
std::string printed(const SAML::AttributeValues& values, duz::allocator& a) {
  duz::ostringstream os(a);
  os << values;
  return os.c_str();
}

TEST(SAMLAuthenticationInfo, AttributeValuesPrintTypeCountAndEachValue) {
  test::TestAllocator a;
  {
    SAML::AttributeValues empty(a);
    // Even with no values, the printed form keeps the type label, the count and the closing
    // newline. Each value is followed by one space, as "admins users " shows.
    EXPECT_EQ(printed(empty, a), "AttributeValues type: , 0 values: \n");
    SAML::AttributeValues groups(a);
    groups.type.assign("xs:string");
    groups.values.push_back(duz::string("admins", a));
    groups.values.push_back(duz::string("users", a));
    EXPECT_EQ(printed(groups, a), "AttributeValues type: xs:string, 2 values: admins users \n");
  }
  // Checked after the block, so every string and vector made in it has been destroyed first.
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(SAMLAuthenticationInfo, FreshRecordHoldsNothing) {
  MethodSAMLInfo info;
  EXPECT_EQ(info.getErrorCode(), SAML::ERR_SAML_AUTH_NONE);
  EXPECT_EQ(info.getErrorMessage(), nullptr);
  EXPECT_EQ(info.getResult(), MethodInfo::Failure);  // the base's until set
  SAML::AuthenticationInfo& found = info.getAuthenticationInfo();
  EXPECT_TRUE(found.dbUserExists);
  EXPECT_FALSE(found.defaultConnectionAvailable);
  EXPECT_TRUE(found.internalUserName.empty());
  EXPECT_TRUE(found.assertion.empty());
  EXPECT_TRUE(found.userInfo.empty());
  // A record made without an allocator builds its strings in the library's getAllocator().
  EXPECT_EQ(&found.internalUserName.get_allocator(), &getAllocator());
  const char* message = "kept, not copied";
  info.setErrorMessage(message);
  // The same pointer comes back, so the message has to outlive every use of the record.
  EXPECT_EQ(info.getErrorMessage(), message);
}

TEST(SAMLAuthenticationInfo, AttributesAreSharedByName) {
  test::TestAllocator a;
  {
    SAML::AuthenticationInfo found(a);
    duz::smart_ptr<SAML::AttributeValues> values;
    new (values.mem_ref(), a) SAML::AttributeValues(a);
    values->values.push_back(duz::string("x", a));
    // Both names hold the same smart pointer, so the values object is shared by the two entries,
    // not copied.
    found.userInfo[SAML::AttributeName("b", a)] = values;
    found.userInfo[SAML::AttributeName("a", a)] = values;
    ASSERT_EQ(found.userInfo.size(), 2u);
    EXPECT_EQ(std::string(found.userInfo.begin()->first.c_str()), "a");  // ordered by name
    EXPECT_EQ(found.userInfo.begin()->second.get(), values.get());
  }
  // The shared values are freed only once, after both map entries are gone.
  EXPECT_EQ(a.outstanding(), 0u);
}

}  // namespace
