// Authentication::MethodGSS::Initiator: the client half of the Kerberos 5
// logon ("GSS", view name "KERBEROS"). The client names its principal, asks
// for the server's service principal name, runs the GSS-API context
// establishment message by message, and keeps the session cookie the
// connect reply may carry.
//
// Exchange (GSS messages, Token.hpp; the server half in
// MethodGSSAcceptor.hpp):
//
//   state on entry                    received  sends           status
//   INITIAL (input not read)          -         1 [name type,   Continue
//                                               principal]
//   SERVICE_PRINCIPAL_NAME_REQUESTED  2         3 [token]       Continue
//   CONTINUE                          4         3 [token] while the context
//                                               needs more; 5 [token] once
//                                               it is complete  Continue
//   CONTINUE                          6         5 [token, when
//                                               one was made]   Final
//   ESTABLISHED                       5 or 7    5               Final
//
// Any other message fails (StatusError, state GSSERROR); a refused context
// step, or a service principal name that leads to no usable context, ends
// in REJECTED. REJECTED and GSSERROR are final. The initiator never
// reaches COMPLETE or AUTHENTICATED.
//
// Whom the client talks to: the server names its service principal in
// message 2. That name is taken only when it matches the expected target:
// the configured service principal name when one is set (equal texts),
// else a service name whose host is the host the client connected to
// ("service@host", or "service/host" with or without "@REALM"; host
// letters compared without case). A mismatch fails the step (REJECTED,
// StatusError, the reason in getError). Without an expected target the
// name is taken unchecked and a Warning says so. Credential delegation is
// asked for only when the creator enabled it, the name matched the
// expected target, and the realm the name names is the expected one: the
// configured principal's realm, else the realm of the client's principal
// (the imported credential's or the default credential's). A name of
// another realm, or a realm while the client's is unknown, is still talked
// to, without delegation and with a Warning; a name that names no realm
// (a host-based name, a principal without "@REALM") is resolved by the
// client's own settings and may be delegated to.
//
// Secrets: the exported credential given as plain verifier and the session
// cookie never reach a trace (their lengths do; the cookie's SHA-256 at the
// highest level) and are overwritten before their memory goes back.
#ifndef AUTHENTICATION_MANAGER_METHODGSSINITIATOR_HPP
#define AUTHENTICATION_MANAGER_METHODGSSINITIATOR_HPP

#include "Authentication/GSS/DelegatedCredential.hpp"
#include "Authentication/Manager/AbstractMethodGSSInitiator.hpp"
#include "Authentication/Manager/Token.hpp"
#include "duz/smart_ptr"
#include "duz/string"

namespace Authentication {

class MethodGSS::Initiator : public MethodGSS::AbstractGSSInitiator {
 public:
  // The logon name (length bytes; none for length 0) and the Kerberos 5
  // mechanism; state INITIAL.
  Initiator(const void* logonUserData, Length logonUserLength, duz::allocator& allocator);
  ~Initiator() override;

  // One step (the table above). True with output pointing at the method
  // data ("GSS" and a GSS message) inside m_pCodec, valid until the next
  // step; false with StatusError and the outputs untouched.
  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override;
  // A non-empty value is an exported GSS credential (its text form),
  // imported at the first step and used in place of the default
  // credential; empty or null: none. True.
  bool setPlainVerifier(const void* data, Length length) override;
  bool setPlainVerifier(const char* text) override;
  // The cookie of the connect reply; null while there is none.
  const char* getSessionCookieStr() const override;

  // The expected target (above): the host the client connected to and a
  // configured service principal name; null or empty: none.
  void setTarget(const char* serverHost, const char* servicePrincipalName);
  // Whether the user's credential may be delegated to a matching server.
  void setCredentialDelegation(bool delegate) { m_DelegationConfigured = delegate; }

 private:
  enum TargetCheck { TargetUnchecked, TargetMatches, TargetMismatch };

  bool parseInput(const void* inputData, Length inputLength, duz::smart_ptr<Token>& inputToken,
                  Token::Type& requestType);
  bool initTokenCredential();
  bool createServicePrincipalNameRequest(duz::smart_ptr<Token>& outputToken);
  void getClientName(duz::string& principalName, duz::smart_ptr<GSS::Oid>& nameType);
  bool parseServicePrincipalNameReply(duz::smart_ptr<Token>& inputToken, Common::Buffer& logonName);
  bool createUnestablishedRequest(duz::smart_ptr<Token>& outputToken, Manager::Status& status);
  bool processGssToken(duz::smart_ptr<Token>& inOutToken, Token::Type requestType, Manager::Status& status);
  bool createOutputToken(duz::smart_ptr<Token>& outputToken, void*& outputData, Length& outputLength,
                         Manager::Status& status);

  // The rows of evaluate.
  bool stepInitial(duz::smart_ptr<Token>& token, Manager::Status& status);
  bool stepServicePrincipalNameReply(duz::smart_ptr<Token>& token, Manager::Status& status);
  bool stepEstablished(duz::smart_ptr<Token>& token, Token::Type requestType, Manager::Status& status);
  void takeConnectReply(Token& token);

  // The server-named service principal name against the expected target.
  TargetCheck checkTarget(const duz::string& servicePrincipalName, const GSS::Oid& nameType);
  // Whether the realm the name names allows delegation (above); a Warning
  // when it does not.
  bool withinExpectedRealm(const duz::string& servicePrincipalName, const GSS::Oid& nameType);
  // establishContext with the imported credential, else the default one.
  bool establishContextAsClient(duz::smart_ptr<GSS::Oid> nameType, const duz::string& name);

  duz::string m_sessionCookie;
  duz::string m_token;
  duz::smart_ptr<GSS::DelegatedCredentialHandle> m_userCredential;
  duz::string m_ServerHost;
  duz::string m_ExpectedServicePrincipalName;
  duz::string m_ClientRealm;  // of the client's principal; empty: not known
  bool m_DelegationConfigured;
};

}  // namespace Authentication

#endif
