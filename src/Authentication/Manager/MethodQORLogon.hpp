// Authentication::MethodQORLogon: a logon with a ticket of the single
// sign-on system, a logon ticket or an assertion ticket. The server's
// logon-ticket manager (QORLogon::AbstractQORLogonManager) checks it and
// names the user; the check's result, ticket type, last message and any
// exception stay with the server half (MethodQORLogonInfo, read through
// getMethodInfo). Tokens, states and secrets as MethodExternal.hpp says,
// with the wire name "QORLogon"; the view name follows the ticket type.
#ifndef AUTHENTICATION_MANAGER_METHODQORLOGON_HPP
#define AUTHENTICATION_MANAGER_METHODQORLOGON_HPP

#include "Authentication/Manager/MethodExternal.hpp"
#include "Authentication/MethodInfo.hpp"
#include "Authentication/QORLogon/AbstractQORLogonManager.hpp"

namespace Authentication {

// The result record of the logon-ticket method's server half.
class MethodQORLogonInfo : public MethodInfo {
 public:
  // FAILURE, QORLOGON, an empty record in the library's allocator, no
  // message.
  MethodQORLogonInfo();

  QORLogon::AuthenticationInfo& getAuthenticationInfo() { return m_info; }
  QORLogon::ErrorCode getErrorCode() const { return m_errorCode; }
  void setErrorCode(QORLogon::ErrorCode code) { m_errorCode = code; }
  QORLogon::LogonType getTicketType() const { return m_assertionType; }
  void setTicketType(QORLogon::LogonType type) { m_assertionType = type; }
  // The manager's text; not owned.
  const char* getErrorMessage() const { return m_errorMessage; }
  void setErrorMessage(const char* message) { m_errorMessage = message; }

 private:
  QORLogon::ErrorCode m_errorCode;
  QORLogon::LogonType m_assertionType;
  QORLogon::AuthenticationInfo m_info;
  const char* m_errorMessage;
};

class MethodQORLogon : public MethodExternal {
 public:
  class Initiator;
  class Acceptor;

  MethodType getType() override { return TypeQORLogon; }
  const char* getMethodName() override { return "QORLogon"; }
  // "QORLOGON", "QORASSERTION" after an assertion ticket, "QOR*" else.
  const char* getMethodNameForView() override;

 protected:
  explicit MethodQORLogon(duz::allocator& allocator) : MethodExternal(allocator), m_assertionType(QORLogon::QORLOGON) {}

  QORLogon::LogonType m_assertionType;
};

class MethodQORLogon::Initiator : public MethodQORLogon {
 public:
  // The name is not stored: the server names the user.
  Initiator(const void* logonName, Length length, duz::allocator& allocator);
  ~Initiator() override;

  // The ticket, copied; false for null data, length 0 or no memory.
  bool setPlainVerifier(const void* data, Length length) override;
  bool setPlainVerifier(const char* text) override;
  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override;
  // The cookie of token 4; null while none was received.
  const char* getSessionCookieStr() const override;

 private:
  OwnedBuffer m_ticket;
  duz::string m_sessionCookieStr;
};

class MethodQORLogon::Acceptor : public MethodQORLogon {
 public:
  // forcedActivation goes to the logon-ticket manager with every check.
  Acceptor(duz::allocator& allocator, bool forcedActivation)
      : MethodQORLogon(allocator), m_QorLogonForcedActivation(forcedActivation) {}

  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override;

 protected:
  bool handleAuthRequest(const Common::Buffer& ticket) override;

 private:
  bool m_QorLogonForcedActivation;
};

}  // namespace Authentication

#endif
