// Authentication::MethodExternal: what the SAML method (MethodSAML.hpp) and
// the logon-ticket method (MethodQORLogon.hpp) share. The client sends a
// secret that an outside component on the server checks (an assertion, a
// ticket); the server names the user it maps to, and at connect time hands
// out a session cookie when session cookies are switched on.
//
// Tokens (codec tokens, CodecSQL.hpp), N the method's wire name:
//   1  client, first step     [N; the secret]
//   2  server, first step     [N; the logon name]
//   3  client, connect step   [N; empty]
//   4  server, connect step   [N; the session cookie (32 characters)], or
//                             [N] alone when session cookies are off
//
//   half    state before   input     output         state after    status
//   client  Initialized    none      token 1        Completed      StatusContinue
//   client  Completed      token 2   token 3        Authenticated  StatusFinal
//   client  Authenticated  token 4   [N; empty]     Completed      StatusContinue
//   server  Initialized    token 1   token 2        Authenticated  StatusComplete
//   server  Authenticated  anything  token 4        Authenticated  StatusComplete
//   server  any, failing             none           Completed      StatusError
//
// The client starts only with an empty logon name: a method whose name was
// set before its first step fails that step. A failed client step leaves
// state and status as they were. Every further server connect step makes,
// registers and returns another cookie.
//
// Secrets: the secret, the server's token 1 and the cookie texts never
// reach a trace (their lengths may); their memory is zeroed before it goes
// back. A cookie the catalog refuses to register is traced at Warning and
// still handed out.
#ifndef AUTHENTICATION_MANAGER_METHODEXTERNAL_HPP
#define AUTHENTICATION_MANAGER_METHODEXTERNAL_HPP

#include <cstdint>

#include "Authentication/Manager/Codec.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/Manager/MethodSupport.hpp"
#include "Authentication/SessionCookie/Cookie.hpp"
#include "duz/smart_ptr"
#include "duz/string"

namespace Authentication {

class MethodExternal : public Method {
 public:
  enum InternalStatus : int32_t { Initialized = 0, Authenticated = 1, Completed = 2, Error = 3 };
  // "INITIALIZED", "AUTHENTICATED", "COMPLETED", "ERROR"; "UNKNOWN" else.
  static const char* statusText(InternalStatus status);

  bool isApplicableVerifier(const void*, Length) override { return false; }
  // Exactly 2 parameters, the first the wire name (byte for byte).
  bool isApplicableToken(const void* data, Length length) override;
  bool isApplicableToken(const Common::Buffer& token) override;
  bool isCompleted() override { return m_status == Completed; }
  bool isAuthenticated() override { return m_status == Authenticated; }
  // Copy the text; null empties it.
  void setClientHostName(const char* hostName) override;
  void setClientPid(const char* pid) override;
  // The server half keeps nothing: true.
  bool setPlainVerifier(const void*, Length) override { return true; }
  bool setPlainVerifier(const char*) override { return true; }
  bool setHashedVerifier(const void*, Length) override { return true; }
  bool getHashedVerifier(void*&, Length&) override { return false; }
  bool checkVerifier() override { return false; }
  bool setDatabaseName(const char*) override { return true; }
  bool setDatabaseName(const void*, Length) override { return true; }

  InternalStatus getInternalStatus() const { return m_status; }

 protected:
  explicit MethodExternal(duz::allocator& allocator);
  ~MethodExternal() override;

  // The client's step with its secret; cookie receives token 4's cookie.
  bool clientStep(const OwnedBuffer& secret, duz::string& cookie, const void* input, Length inputLength, void*& output,
                  Length& outputLength, Manager::Status& status);
  // The server's step; token 1's secret goes to handleAuthRequest.
  bool serverStep(const void* input, Length inputLength, void*& output, Length& outputLength, Manager::Status& status);
  // Checks the secret (not empty) with the outside component and sets the
  // logon name; false refuses the logon. The client half never checks. The
  // record of the check it leaves in m_pInfo is destroyed with the method.
  virtual bool handleAuthRequest(const Common::Buffer&) { return false; }
  // Token 4 into m_pOutCodec (behind the wire name): with session cookies
  // on, a new cookie in m_sessionCookie, registered for the logon name,
  // client host and process. False without host, process id or logon name.
  bool handleConnectRequest();
  // A copy of the last cookie made; false when none was.
  bool getSessionCookieOf(SessionCookie::Cookie& cookie) const;

  InternalStatus m_status;
  duz::smart_ptr<Codec> m_pOutCodec;  // the last output
  duz::smart_ptr<Codec> m_pInCodec;   // the client's last reply read
  duz::string m_clientHostName;
  duz::string m_clientPid;
  SessionCookie::Cookie m_sessionCookie;  // the server's last cookie

 private:
  // Token 1 read and its secret handed to handleAuthRequest.
  bool handleAuthRequestToken(const void* input, Length inputLength);
  // m_pInCodec over a reply [wire name; parameter]; false for any other.
  bool readReply(const void* input, Length inputLength, Common::Buffer& parameter);
  void traceStatus(const char* when);
};

}  // namespace Authentication

#endif
