// Authentication::MethodGSS::Acceptor: the server half of the Kerberos 5
// logon (MethodGSSInitiator.hpp has the client half and the messages). It
// checks that the principal the client claims is the external name of the
// database user, runs the server side of the context establishment, checks
// the authenticated principal against the claimed one and the external
// name, and, when configured, makes and registers a session cookie and
// hands it out in the connect reply.
//
// The server's manager sets the external name (setExternalName), the logon
// name (setLogonName) and, with the connect request, the client's host name
// and process id (setClientHostName, setClientPid); each check uses what is
// set when its message arrives.
//
// Exchange (method data: exactly "GSS" and a GSS message):
//
//   state on entry  received  action                         sends  state
//   INITIAL         1         claimed principal = external   2      CONTINUE
//                             name (letter case aside)
//   CONTINUE        3 or 5    one context step               4      CONTINUE
//                             complete: authenticated =      6      ESTABLISHED
//                             claimed = external name
//   ESTABLISHED     5         connect reply (cookie)         7      AUTHENTICATED
//   any             0         the client refused: false, REJECTED, status
//                             untouched
//
// Status StatusContinue but for the connect reply (StatusComplete). Every
// other message fails with StatusError and GSSERROR; from REJECTED,
// GSSERROR or AUTHENTICATED every message but 0 fails with "evaluate:
// invalid state".
//
// Connect reply: with the setting "session cookie for Kerberos" on and a
// client host, process id and logon name known: the SessionCookie method
// switched on gives a new cookie, registered hashed in the catalog under the
// logon name, host and process id (a signed 64-bit decimal; its leading
// digits, 0 without any) and sent as one parameter (a failed registration
// is traced at Warning; the logon goes on); switched off, nothing follows
// the type. Otherwise one empty parameter follows. The plain cookie never
// reaches a trace and is not handed out by this method.
#ifndef AUTHENTICATION_MANAGER_METHODGSSACCEPTOR_HPP
#define AUTHENTICATION_MANAGER_METHODGSSACCEPTOR_HPP

#include <cstdint>

#include "Authentication/Manager/AbstractMethodGSSAcceptor.hpp"
#include "Authentication/Manager/Token.hpp"
#include "Authentication/SessionCookie/SessionCookieManager.hpp"
#include "duz/smart_ptr"
#include "duz/string"

namespace Authentication {

class MethodGSS::Acceptor : public MethodGSS::AbstractGSSAcceptor {
 public:
  // The Kerberos 5 mechanism, an empty cookie; state INITIAL.
  explicit Acceptor(duz::allocator& allocator);
  ~Acceptor() override;

  // One step (the table above). True with output pointing at the method
  // data inside m_pCodec, valid until the next step; false otherwise, the
  // outputs untouched.
  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override;
  // The client principal claimed in a client's first method data ("GSS",
  // message 1 of this method's mechanism), for the manager to find the
  // database user by; false for anything else.
  bool parseExternalName(const Common::Buffer& token, duz::string& name) override;

  // The process id of a decimal text as the cookie is registered under: its
  // leading digits (after optional blanks and a sign) as a signed 64-bit
  // value, saturated; 0 without any.
  static int64_t processIdOf(const duz::string& text);

 private:
  bool parseInputData(const void* inputData, Length inputLength, duz::smart_ptr<Token>& inputToken);
  bool checkUserPrincipalName(duz::smart_ptr<Token>& inputToken);
  bool createServicePrincipalNameReply(duz::smart_ptr<Token>& outputToken);
  void getServicePrincipalName(duz::string& servicePrincipalName, duz::smart_ptr<GSS::Oid>& nameType);
  bool processGssToken(duz::smart_ptr<Token>& inOutToken, Token::Type requestType);
  bool validateAuthenticatedUserAgainstExternalUser();
  bool createConnectReply(duz::smart_ptr<Token>& outputToken);
  bool createOutputData(duz::smart_ptr<Token>& outputToken, void*& outputData, Length& outputLength,
                        Manager::Status& status);

  // The rows of evaluate; text is the failure's trace text.
  bool act(duz::smart_ptr<Token>& token, Token::Type requestType, Manager::Status& status, const char*& text);
  // Fails the step with text (traced at Warning).
  bool failed(const char* text);

  SessionCookie::Cookie m_sessionCookie;
};

}  // namespace Authentication

#endif
