// What the server learns from the check of a SAML assertion: the mapped
// database user, the identity provider's data and the assertion's
// attributes (SAML::AuthenticationInfo), and the record the server half of
// the SAML method keeps as its result (MethodSAMLInfo): that information,
// the authenticator's result code and its text.
#ifndef AUTHENTICATION_SAML_IMPL_SAMLAUTHENTICATIONINFO_HPP
#define AUTHENTICATION_SAML_IMPL_SAMLAUTHENTICATIONINFO_HPP

#include <cstdint>

#include "Authentication/MethodInfo.hpp"
#include "duz/allocator"
#include "duz/iosfwd"
#include "duz/map"
#include "duz/smart_ptr"
#include "duz/string"
#include "duz/vector"

namespace Authentication {
namespace SAML {

// The SAML authenticator's result codes.
enum ErrorCode : int32_t {
  ERR_SAML_AUTH_NONE = 0,
  ERR_SAML_AUTH_DISABLED = 1,
  ERR_SAML_AUTH_MALFORMED_XML = 2,
  ERR_SAML_AUTH_NO_SAML_SYNTAX = 3,
  ERR_SAML_AUTH_NO_XML_SIGNATURE = 4,
  ERR_SAML_AUTH_CRYPTO_INIT_FAILED = 5,
  ERR_SAML_AUTH_XML_SIGNATURE_NOT_VERIFIED = 6,
  ERR_SAML_AUTH_XML_SIGNATURE_INVALID = 7,
  ERR_SAML_AUTH_INTERNAL_ERROR = 8,
  ERR_SAML_AUTH_SAML_VERSION_NOT_SUPPORTED = 9,
  ERR_SAML_AUTH_NO_SAML_SUBJECT = 10,
  ERR_SAML_AUTH_SAML_SUBJECT_NOT_NAMEID = 11,
  ERR_SAML_AUTH_NAMEID_FORMAT_NOT_SUPPORTED = 12,
  ERR_SAML_AUTH_NO_BEARER_CONFIRMATION = 13,
  ERR_SAML_AUTH_MISSING_NOTONORAFTER = 14,
  ERR_SAML_AUTH_ASSERTION_NOT_YET_VALID = 15,
  ERR_SAML_AUTH_ASSERTION_EXPIRED = 16,
  ERR_SAML_AUTH_NO_CONDITIONS_FOUND = 17,
  ERR_SAML_AUTH_SUBJECT_EMPTY = 18,
  ERR_SAML_AUTH_USER_SAML_NOT_ENABLED = 19,
  ERR_SAML_AUTH_DB_USER_DOES_NOT_EXIST = 20,
  ERR_SAML_AUTH_PROVIDED_DB_USER_DOES_NOT_EXIST = 21,
  ERR_SAML_AUTH_SAML_PROVIDER_DOES_NOT_EXIST = 22,
  ERR_SAML_AUTH_NO_SAML_MAPPING = 23,
  ERR_SAML_AUTH_PROVIDED_ID_DOES_NOT_MATCH = 24,
  ERR_SAML_AUTH_UNSUPPORTED_FEATURE = 25,
  ERR_SAML_AUTH_SAML_PROTOCOL_MESSAGE_NOT_SUPPORTED = 26,
  ERR_SAML_AUTH_SAML_RESPONSE_STATUS_INVALID = 27,
  ERR_SAML_AUTH_ENCRYPTED_ASSERTIONS_NOT_SUPPORTED = 28,
  ERR_SAML_AUTH_UNEXPECTED_NO_OF_ASSERTIONS = 29,
  ERR_SAML_AUTH_UNEVALUATED_CONDITION = 30,
  ERR_SAML_AUTH_UNADDRESSED_AUDIENCE = 31,
  ERR_SAML_AUTH_ASSERTION_NOT_SIGNED = 32
};
static_assert(sizeof(ErrorCode) == 4, "result codes are 32 bits");

// One attribute of an assertion: its type and its values in order.
struct AttributeValues {
  explicit AttributeValues(duz::allocator& allocator) : type(allocator), values(allocator) {}

  duz::string type;
  duz::vector<duz::string> values;
};

// An attribute's name as a map key: a string whose copy lives in the
// source's allocator (the map copies its keys, plain strings need one given).
class AttributeName : public duz::string {
 public:
  AttributeName(const char* text, duz::allocator& allocator) : duz::string(text, allocator) {}
  AttributeName(const AttributeName& other) : duz::string(other, other.get_allocator()) {}
  AttributeName& operator=(const AttributeName&) = delete;
};

struct AuthenticationInfo {
  // Every string empty in allocator, dbUserExists true, no attributes, no
  // default connection.
  explicit AuthenticationInfo(duz::allocator& allocator);

  duz::string internalUserName;  // the database user the assertion maps to
  duz::string externalUserName;  // the user as the assertion names it
  duz::string identityProviderName;
  duz::string entityId;
  duz::string destinationURL;
  duz::string sessionIndex;
  duz::string responseId;
  duz::string statusCode;
  duz::string statusMessage;
  duz::string nameIdFormat;
  duz::string authnContext;
  bool dbUserExists;
  duz::string assertion;
  // The attributes by name; value lists are shared.
  duz::map<AttributeName, duz::smart_ptr<AttributeValues>> userInfo;
  bool defaultConnectionAvailable;
};

}  // namespace SAML

// The result record of the SAML method's server half.
class MethodSAMLInfo : public MethodInfo {
 public:
  // The information in the authentication library's allocator; code
  // ERR_SAML_AUTH_NONE, no message.
  MethodSAMLInfo();
  ~MethodSAMLInfo() override;

  SAML::AuthenticationInfo& getAuthenticationInfo() { return m_info; }
  SAML::ErrorCode getErrorCode() const { return m_errorCode; }
  void setErrorCode(SAML::ErrorCode code) { m_errorCode = code; }
  // The authenticator's text; not owned, not copied.
  const char* getErrorMessage() const { return m_errorMessage; }
  void setErrorMessage(const char* message) { m_errorMessage = message; }

 private:
  SAML::AuthenticationInfo m_info;
  SAML::ErrorCode m_errorCode;
  const char* m_errorMessage;
};

}  // namespace Authentication

namespace duz {
// "AttributeValues type: " type ", " count " values: " then each value and a
// blank, then a newline.
basic_ostream<char>& operator<<(basic_ostream<char>& os, const Authentication::SAML::AttributeValues& values);
}  // namespace duz

#endif
