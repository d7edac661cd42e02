// Authentication::MethodSAML: a logon with a SAML assertion. The server's
// SAML authenticator (SAML::getAuthenticator) checks the assertion and
// names the database user it maps to; its findings, result code and text
// stay with the server half as its result record (MethodSAMLInfo, read
// through getMethodInfo), also when the check fails or raises. Tokens,
// states and secrets as MethodExternal.hpp says, with the wire and view
// name "SAML".
#ifndef AUTHENTICATION_MANAGER_METHODSAML_HPP
#define AUTHENTICATION_MANAGER_METHODSAML_HPP

#include "Authentication/Manager/MethodExternal.hpp"

namespace Authentication {

class MethodSAMLInfo;

class MethodSAML : public MethodExternal {
 public:
  class Initiator;
  class Acceptor;

  MethodType getType() override { return TypeSAML; }
  const char* getMethodName() override { return "SAML"; }
  const char* getMethodNameForView() override { return "SAML"; }

 protected:
  explicit MethodSAML(duz::allocator& allocator) : MethodExternal(allocator) {}
};

class MethodSAML::Initiator : public MethodSAML {
 public:
  // The name is not stored: the server names the user.
  Initiator(const void* logonName, Length length, duz::allocator& allocator);
  ~Initiator() override;

  // The assertion, copied; false for null data, length 0 or no memory.
  bool setPlainVerifier(const void* data, Length length) override;
  bool setPlainVerifier(const char* text) override;
  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override;
  // The cookie of token 4; null while none was received.
  const char* getSessionCookieStr() const override;

 private:
  OwnedBuffer m_assertionForServer;
  duz::string m_sessionCookieStr;
};

class MethodSAML::Acceptor : public MethodSAML {
 public:
  explicit Acceptor(duz::allocator& allocator) : MethodSAML(allocator) {}

  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override;
  // Both texts of the last cookie made; false when none was.
  bool getSessionCookie(SessionCookie::Cookie& cookie) const override;

 protected:
  bool handleAuthRequest(const Common::Buffer& assertion) override;
};

}  // namespace Authentication

#endif
