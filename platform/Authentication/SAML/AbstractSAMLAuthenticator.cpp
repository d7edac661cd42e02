/*
 * Holds the process-wide SAML checker in an atomic pointer and implements the table checker.
 * authenticate counts the call under m_Lock and finds the entry whose assertion bytes equal the
 * input; it then raises, or copies the entry's two user names into info and returns its code.
 * getErrorMessage maps a code to fixed text without using the table.
 */
#include "Authentication/SAML/AbstractSAMLAuthenticator.hpp"

#include <cstring>

#include "duz/stdexcept"

namespace Authentication {
namespace SAML {

namespace {
AbstractSAMLAuthenticator* s_Authenticator = nullptr;

// Indexed directly by the ErrorCode value; with 33 entries, only codes 0 to 32 have their own
// text.
const char* const kMessages[] = {
    "assertion accepted",
    "SAML logon is switched off",
    "assertion is no well-formed XML",
    "assertion is no SAML",
    "assertion carries no XML signature",
    "crypto initialisation failed",
    "XML signature could not be verified",
    "XML signature is invalid",
    "internal error of the SAML check",
    "SAML version not supported",
    "assertion names no subject",
    "subject is no name identifier",
    "name identifier format not supported",
    "no bearer confirmation",
    "confirmation without end of validity",
    "assertion not yet valid",
    "assertion expired",
    "no conditions found",
    "subject is empty",
    "user not enabled for SAML",
    "database user does not exist",
    "named database user does not exist",
    "identity provider does not exist",
    "no mapping for the identity",
    "named identity does not match",
    "feature not supported",
    "protocol message not supported",
    "response status invalid",
    "encrypted assertions not supported",
    "unexpected number of assertions",
    "condition not evaluated",
    "audience not addressed",
    "assertion not signed",
};
}  // namespace

AbstractSAMLAuthenticator* getAuthenticator() { return __atomic_load_n(&s_Authenticator, __ATOMIC_ACQUIRE); }

AbstractSAMLAuthenticator* setAuthenticator(AbstractSAMLAuthenticator* authenticator) {
  // The acquire-release exchange lets a thread that later loads the pointer with acquire see the
  // object as it was built before it was installed.
  return __atomic_exchange_n(&s_Authenticator, authenticator, __ATOMIC_ACQ_REL);
}

void TableSAMLAuthenticator::add(const Entry& entry) {
  Synchronization::UncheckedMutexScope hold(m_Lock);
  m_Entries.push_back(entry);
}

int TableSAMLAuthenticator::calls() {
  Synchronization::UncheckedMutexScope hold(m_Lock);
  return m_Calls;
}

ErrorCode TableSAMLAuthenticator::authenticate(const void* assertion, size_t length, AuthenticationInfo& info) {
  Entry found{std::string(), std::string(), std::string(), ERR_SAML_AUTH_MALFORMED_XML, false};
  {
    Synchronization::UncheckedMutexScope hold(m_Lock);
    ++m_Calls;
    // The last matching entry wins; a zero length matches an entry with an empty assertion without
    // calling memcmp.
    for (const Entry& e : m_Entries)
      if (e.assertion.size() == length && (length == 0 || std::memcmp(e.assertion.data(), assertion, length) == 0))
        found = e;
  }
  // Raised outside the lock and after the call was counted; info is left untouched then.
  if (found.raises) duz::tThrow(duz::runtime_error(__FILE__, __LINE__, "SAML check raised"));
  info.internalUserName.assign(found.internalUser.data(), found.internalUser.size());
  info.externalUserName.assign(found.externalUser.data(), found.externalUser.size());
  return found.code;
}

const char* TableSAMLAuthenticator::getErrorMessage(ErrorCode code) {
  // Codes outside the table, such as -1 or 33, get a fixed text; code 0 gives "assertion
  // accepted".
  if (code < 0 || size_t(code) >= sizeof kMessages / sizeof *kMessages) return "unknown SAML result";
  return kMessages[code];
}

}  // namespace SAML
}  // namespace Authentication
