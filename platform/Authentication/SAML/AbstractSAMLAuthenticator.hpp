// Authentication::SAML::AbstractSAMLAuthenticator: the server's checker of
// SAML assertions, from the server built on this library. getAuthenticator
// gives the process-wide one, null while the server installed none.
//
// TableSAMLAuthenticator is this layer's stand-in: a table of known
// assertions (exact bytes), each giving a mapped user, a result code, or an
// exception raised by the check; any other assertion gives
// ERR_SAML_AUTH_MALFORMED_XML. Operations may be called from any thread;
// the table's lock is brief and held off by the fork gate
// (Execution/ForkLocks.hpp).
#ifndef PLATFORM_AUTHENTICATION_SAML_ABSTRACTSAMLAUTHENTICATOR_HPP
#define PLATFORM_AUTHENTICATION_SAML_ABSTRACTSAMLAUTHENTICATOR_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "Authentication/SAML/impl/SAMLAuthenticationInfo.hpp"
#include "Synchronization/Mutex.hpp"

namespace Authentication {
namespace SAML {

class AbstractSAMLAuthenticator {
 public:
  virtual ~AbstractSAMLAuthenticator() {}
  // Checks the assertion and fills info; ERR_SAML_AUTH_NONE when it holds.
  // May raise a duz::exception.
  virtual ErrorCode authenticate(const void* assertion, size_t length, AuthenticationInfo& info) = 0;
  // The text for a result code; never null, lives as long as the process.
  virtual const char* getErrorMessage(ErrorCode code) = 0;

 protected:
  AbstractSAMLAuthenticator() {}

 private:
  AbstractSAMLAuthenticator(const AbstractSAMLAuthenticator&) = delete;
  AbstractSAMLAuthenticator& operator=(const AbstractSAMLAuthenticator&) = delete;
};

// The process-wide authenticator; null when none is installed.
AbstractSAMLAuthenticator* getAuthenticator();
// Installs authenticator (null: none); returns the previous. The caller
// keeps ownership.
AbstractSAMLAuthenticator* setAuthenticator(AbstractSAMLAuthenticator* authenticator);

class TableSAMLAuthenticator : public AbstractSAMLAuthenticator {
 public:
  struct Entry {
    std::string assertion;
    std::string internalUser;  // empty: none
    std::string externalUser;
    ErrorCode code;
    bool raises;  // the check raises a duz::exception
  };

  void add(const Entry& entry);
  ErrorCode authenticate(const void* assertion, size_t length, AuthenticationInfo& info) override;
  const char* getErrorMessage(ErrorCode code) override;
  // How often authenticate was called.
  int calls();

 private:
  Synchronization::Mutex m_Lock{"Authentication/SAML/TableSAMLAuthenticator"};
  std::vector<Entry> m_Entries;
  int m_Calls = 0;
};

}  // namespace SAML
}  // namespace Authentication

#endif
