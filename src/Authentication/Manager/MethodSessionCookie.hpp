// Authentication::MethodSessionCookie: a logon with the session cookie that
// an earlier external logon (GSS, SAML, logon ticket) handed out. The
// client offers it alone (PolicySessionCookie); the server checks the
// cookie's hash against its catalog for that user, host and process
// (SessionCookie::SessionCookieManager) and records the connect time.
//
// The client's verifier (its plain verifier, built by the client runtime):
//
//   bytes 0 to 31          the session cookie
//   32 up to the first "@" at or after 32
//                          the client's process id in decimal (empty: 0)
//   "@"                    separator
//   the rest               the client's host name
//
// Tokens (codec tokens, CodecSQL.hpp):
//   client, first step     ["SessionCookie"; verifier]   StatusContinue
//   server, first step     ["SessionCookie"; empty]      StatusComplete
//   client, later steps    ["SessionCookie"; empty]      StatusFinal
//   server, connect step   ["SessionCookie"; empty]      StatusComplete
//
// States: client Initialized -> Completed (after its first step) ->
// Authenticated (after each later one); server Initialized -> Authenticated
// on success, Completed on any failure; each further connect step keeps
// Authenticated. A server step after a failed one (in Completed) fails with
// StatusError and no output. A malformed
// verifier fails without a trace; the verifier and the cookie never reach a
// trace, and their memory is zeroed before it goes back.
#ifndef AUTHENTICATION_MANAGER_METHODSESSIONCOOKIE_HPP
#define AUTHENTICATION_MANAGER_METHODSESSIONCOOKIE_HPP

#include <cstdint>

#include "Authentication/Manager/Codec.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/Manager/MethodSupport.hpp"
#include "Authentication/SessionCookie/Cookie.hpp"
#include "duz/smart_ptr"
#include "duz/string"

namespace Authentication {

class MethodSessionCookie : public Method {
 public:
  class Initiator;
  class Acceptor;

  enum InternalStatus : int32_t { Initialized = 0, Authenticated = 1, Completed = 2 };

  MethodType getType() override { return TypeSessionCookie; }
  const char* getMethodName() override { return "SessionCookie"; }
  const char* getMethodNameForView() override { return "SESSIONCOOKIE"; }
  bool isApplicableVerifier(const void*, Length) override { return false; }
  // Exactly 2 parameters, the first "SessionCookie".
  bool isApplicableToken(const void* data, Length length) override;
  bool isApplicableToken(const Common::Buffer& token) override;
  bool isCompleted() override { return m_status == Completed; }
  bool isAuthenticated() override { return m_status == Authenticated; }
  // True, nothing kept (the initiator keeps the plain verifier).
  bool setPlainVerifier(const void*, Length) override { return true; }
  bool setPlainVerifier(const char*) override { return true; }
  bool setHashedVerifier(const void*, Length) override { return true; }
  bool getHashedVerifier(void*&, Length&) override { return false; }
  bool checkVerifier() override { return false; }
  bool setDatabaseName(const char*) override { return true; }
  bool setDatabaseName(const void*, Length) override { return true; }

  InternalStatus getInternalStatus() const { return m_status; }

 protected:
  explicit MethodSessionCookie(duz::allocator& allocator) : Method(allocator), m_status(Initialized), m_outCodec() {}
  ~MethodSessionCookie() override { wipeCodec(m_outCodec); }

  // m_outCodec = ["SessionCookie"; parameter].
  bool writeOutput(const void* parameter, Length length);
  // Its token as the output.
  bool handOut(void*& output, Length& outputLength);

  InternalStatus m_status;
  duz::smart_ptr<Codec> m_outCodec;  // the last output, new at every step
};

class MethodSessionCookie::Initiator : public MethodSessionCookie {
 public:
  // The name is not used: the manager sets the logon name later.
  Initiator(const void* logonName, Length length, duz::allocator& allocator);

  // The verifier (cookie, process id, "@", host name), copied unchanged.
  bool setPlainVerifier(const void* data, Length length) override;
  bool setPlainVerifier(const char* text) override;
  // The input is not read: the manager checked it with isApplicableToken.
  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override;

 private:
  OwnedBuffer m_cookie;
};

class MethodSessionCookie::Acceptor : public MethodSessionCookie {
 public:
  explicit Acceptor(duz::allocator& allocator) : MethodSessionCookie(allocator), m_sessionCookie() {}

  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override;
  // Parses the client's token and checks the cookie against the catalog.
  bool handleAuthRequest(const void* data, Length length);
  // The client's token: cookie (32 characters), process id text and host
  // name. False for any other form; nothing is traced.
  bool parseAuthRequest(const void* data, Length length, duz::string& cookie, duz::string& pid, duz::string& host);
  // Records the connect time of the validated cookie.
  bool handleConnectRequest();

  // A process id text as a signed 64-bit decimal (empty: 0); false for
  // anything else.
  static bool parsePid(const duz::string& text, int64_t& pid);

 private:
  SessionCookie::Cookie m_sessionCookie;
};

}  // namespace Authentication

#endif
