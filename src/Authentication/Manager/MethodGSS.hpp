// Authentication::MethodGSS: the base of the methods that run a GSS-API
// security context: Kerberos 5 (MethodGSSInitiator.hpp,
// MethodGSSAcceptor.hpp) and SPNEGO (MethodSpnegoInternal*.hpp). It holds
// what both halves share: the state of the exchange, the mechanism, the
// security context, the last GSS error and the trace texts. Two abstract
// halves sit on it (AbstractMethodGSSInitiator.hpp,
// AbstractMethodGSSAcceptor.hpp).
//
// Method data of the GSS methods (codec encoding, Codec.hpp): exactly two
// parameters, the wire name "GSS" and a GSS message (Token.hpp). The SPNEGO
// methods exchange the library's raw context tokens instead.
//
// Every object the method makes comes from its allocator; GSS output tokens
// come from Authentication::getAllocator() and go back there. GSS failures
// are recorded in m_Error (prefix "Kerberos error. ") and read through
// getError; nothing here raises but the allocator. One thread drives a
// method at a time.
#ifndef AUTHENTICATION_MANAGER_METHODGSS_HPP
#define AUTHENTICATION_MANAGER_METHODGSS_HPP

#include <cstdint>

#include "Authentication/GSS/Error.hpp"
#include "Authentication/GSS/Oid.hpp"
#include "Authentication/GSS/Provider.hpp"
#include "Authentication/Manager/Codec.hpp"
#include "Authentication/Manager/Method.hpp"
#include "duz/smart_ptr"
#include "duz/string"

namespace Authentication {

class MethodGSS : public Method {
 public:
  class AbstractGSSInitiator;
  class AbstractGSSAcceptor;
  class Initiator;
  class Acceptor;
  class SpnegoInternalInitiator;
  class SpnegoInternalAcceptor;

  enum InternalStatus : int32_t {
    INITIAL = 0,
    REJECTED = 1,
    SERVICE_PRINCIPAL_NAME_REQUESTED = 2,
    CONTINUE = 3,
    COMPLETE = 4,
    ESTABLISHED = 5,
    AUTHENTICATED = 6,
    GSSERROR = 7
  };
  static_assert(sizeof(InternalStatus) == 4, "the state is a 32-bit enumeration");

  // Trace texts, indexed by InternalStatus ("INITIAL" ... "ERROR") and by
  // Manager::Status ("StatusInitial" ... "StatusError").
  static const char* const internalStatusText[8];
  static const char* const managerStatusText[6];
  // The same, "?" for a value outside the table.
  static const char* textOf(InternalStatus status);
  static const char* textOf(Manager::Status status);

  static const char* const METHOD_NAME_GSS;       // "GSS"
  static const char* const METHOD_VIEW_NAME_GSS;  // "KERBEROS"

  ~MethodGSS() override;

  MethodType getType() override { return TypeGSSAPI; }
  const char* getMethodName() override { return METHOD_NAME_GSS; }
  const char* getMethodNameForView() override { return METHOD_VIEW_NAME_GSS; }
  bool isApplicableVerifier(const void*, Length) override { return false; }
  // True for method data of exactly two parameters, "GSS" and a GSS message
  // whose mechanism is this method's; false for anything else (nothing is
  // recorded). Keeps the data's codec in m_pCodec.
  bool isApplicableToken(const void* data, Length length) override;
  bool isApplicableToken(const Common::Buffer& token) override;
  bool isCompleted() override { return m_InternalStatus == COMPLETE; }
  bool isAuthenticated() override { return m_InternalStatus == AUTHENTICATED; }
  // Null empties the field.
  void setClientHostName(const char* hostName) override;
  void setClientPid(const char* pid) override;
  // Ignored; true.
  bool setPlainVerifier(const void*, Length) override { return true; }
  bool setPlainVerifier(const char*) override { return true; }
  bool setHashedVerifier(const void*, Length) override { return true; }
  bool getHashedVerifier(void*&, Length&) override { return false; }
  bool checkVerifier() override { return false; }
  bool setDatabaseName(const char*) override { return true; }
  bool setDatabaseName(const void*, Length) override { return true; }
  // A copy of mechanism becomes the method's; false (the old one stays)
  // when memory runs out.
  bool setMechanism(const GSS::Oid& mechanism) override;
  // text becomes m_Error's text when its major or minor status is not 0;
  // otherwise text stays as it is.
  void getError(duz::string& text) override;

  InternalStatus getInternalStatus() const { return m_InternalStatus; }
  const duz::smart_ptr<GSS::Context>& getContext() const { return m_pContext; }
  const duz::smart_ptr<GSS::Oid>& getMechanism() const { return m_pMechanism; }

 protected:
  explicit MethodGSS(duz::allocator& allocator);

  // A new list (in the method's allocator) holding a copy of the method's
  // mechanism; null without mechanism.
  GSS::OidList mechanismList();
  // Overwrites the characters of text, then empties it.
  static void wipe(duz::string& text);

  InternalStatus m_InternalStatus;
  duz::smart_ptr<Codec> m_pCodec;   // the last method data read or written
  duz::string m_UserPrincipalName;  // the client principal claimed
  GSS::Error m_Error;
  duz::smart_ptr<GSS::Context> m_pContext;
  duz::smart_ptr<GSS::Oid> m_pMechanism;
  duz::string m_clientHostName;  // set by the server's manager
  duz::string m_clientPid;       // decimal text, set by the server's manager
};

}  // namespace Authentication

#endif
