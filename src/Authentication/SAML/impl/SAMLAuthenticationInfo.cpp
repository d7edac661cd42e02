/*
 * Builds the SAML information record with every string and the attribute map in one given
 * allocator, the SAML method's result record on the authentication library's allocator, and a
 * stream form of one attribute's values.
 */
#include "Authentication/SAML/impl/SAMLAuthenticationInfo.hpp"

#include "Authentication/Allocator.hpp"
#include "duz/ostream"

namespace Authentication {
namespace SAML {

// dbUserExists starts true, while defaultConnectionAvailable starts false.
AuthenticationInfo::AuthenticationInfo(duz::allocator& allocator)
    : internalUserName(allocator),
      externalUserName(allocator),
      identityProviderName(allocator),
      entityId(allocator),
      destinationURL(allocator),
      sessionIndex(allocator),
      responseId(allocator),
      statusCode(allocator),
      statusMessage(allocator),
      nameIdFormat(allocator),
      authnContext(allocator),
      dbUserExists(true),
      assertion(allocator),
      userInfo(allocator),
      defaultConnectionAvailable(false) {}

}  // namespace SAML

MethodSAMLInfo::MethodSAMLInfo()
    : MethodInfo(), m_info(getAllocator()), m_errorCode(SAML::ERR_SAML_AUTH_NONE), m_errorMessage(nullptr) {}

MethodSAMLInfo::~MethodSAMLInfo() {}

}  // namespace Authentication

namespace duz {

basic_ostream<char>& operator<<(basic_ostream<char>& os, const Authentication::SAML::AttributeValues& values) {
  os << "AttributeValues type: " << values.type << ", " << values.values.size() << " values: ";
  // Each value is followed by a blank, so two values a and b print as "a b " before the newline.
  for (size_t i = 0; i < values.values.size(); ++i) os << values.values[i] << " ";
  os << "\n";
  return os;
}

}  // namespace duz
