/*
 * Implements the two halves of the SAML method over the shared external-method steps. The client
 * keeps a copy of the assertion and its cookie string for clientStep. The server passes tokens to
 * serverStep and supplies the assertion check through handleAuthRequest. The check asks the global
 * SAML authenticator and keeps its findings in a MethodSAMLInfo that is attached to m_pInfo before
 * the call.
 */
#include "Authentication/Manager/MethodSAML.hpp"

#include "Authentication/SAML/AbstractSAMLAuthenticator.hpp"
#include "Authentication/SAML/impl/SAMLAuthenticationInfo.hpp"
#include "Authentication/Trace.hpp"
#include "duz/exception"

namespace Authentication {

MethodSAML::Initiator::Initiator(const void*, Length, duz::allocator& allocator)
    : MethodSAML(allocator), m_assertionForServer(allocator), m_sessionCookieStr(allocator) {}

// The cookie text is overwritten before its memory is released.
MethodSAML::Initiator::~Initiator() { wipeString(m_sessionCookieStr); }

// The assertion is copied, so the caller's buffer need not outlive the logon.
bool MethodSAML::Initiator::setPlainVerifier(const void* data, Length length) {
  if (data == nullptr || length == 0) return false;
  return m_assertionForServer.assign(data, length);
}

bool MethodSAML::Initiator::setPlainVerifier(const char* text) {
  Length length = 0;
  if (!textLength(text, length)) return false;
  return setPlainVerifier(static_cast<const void*>(text), length);
}

bool MethodSAML::Initiator::evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                                     Manager::Status& status) {
  return clientStep(m_assertionForServer, m_sessionCookieStr, input, inputLength, output, outputLength, status);
}

const char* MethodSAML::Initiator::getSessionCookieStr() const {
  return m_sessionCookieStr.empty() ? nullptr : m_sessionCookieStr.c_str();
}

bool MethodSAML::Acceptor::evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                                    Manager::Status& status) {
  return serverStep(input, inputLength, output, outputLength, status);
}

bool MethodSAML::Acceptor::getSessionCookie(SessionCookie::Cookie& cookie) const { return getSessionCookieOf(cookie); }

bool MethodSAML::Acceptor::handleAuthRequest(const Common::Buffer& assertion) {
  SAML::AbstractSAMLAuthenticator* authenticator = SAML::getAuthenticator();
  if (authenticator == nullptr) {
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Info,
                   "could not validate SAML assertion! No SAML authenticator!");
    return false;
  }
  MethodSAMLInfo* info = Method::construct<MethodSAMLInfo>(m_Allocator);
  m_pInfo = info;
  // raised stops a thrown check from counting as success, whatever error code the record held.
  bool raised = false;
  try {
    const SAML::ErrorCode code =
        authenticator->authenticate(assertion.m_pData, assertion.m_Length, info->getAuthenticationInfo());
    info->setErrorCode(code);
    // The message is taken only when authenticate returns; after an exception, the record keeps
    // the pending exception instead.
    info->setErrorMessage(authenticator->getErrorMessage(code));
  } catch (const duz::exception& e) {
    info->setPendingException(e);
    raised = true;
  }
  const bool accepted = !raised && info->getErrorCode() == SAML::ERR_SAML_AUTH_NONE;
  info->setResult(accepted ? MethodInfo::Success : MethodInfo::Failure);
  // The mapped user name is applied even when the check was not accepted, as long as the
  // authenticator filled it in.
  const duz::string& user = info->getAuthenticationInfo().internalUserName;
  if (!user.empty()) setLogonName(user);
  if (!accepted)
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Info,
                   "unsuccessful login attempt with SAML assertion! (code " << int32_t(info->getErrorCode()) << ")");
  return accepted;
}

}  // namespace Authentication
