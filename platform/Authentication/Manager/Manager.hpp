// Authentication::Manager: the base of the logon managers, from the
// authentication frame of the rest of the client library. It holds the state
// that the client's initiator and the server's acceptor share and the list of
// methods they drive; the managers themselves live in
// src/Authentication/Manager/ (ManagerInitiator.hpp, ManagerAcceptor.hpp).
//
// Life cycle: created Uninitialized with an empty logon name, no methods and
// no actual method; initialize fills the method list in the order of offer
// (Method::Iter) and moves to InitialRequest; the derived manager then
// drives the exchange. The manager owns its methods and destroys them with
// itself. One thread uses a manager at a time.
//
// Lengths that callers pass in are size_t; above the 32 bits of the token
// and method contracts they are refused.
#ifndef PLATFORM_AUTHENTICATION_MANAGER_MANAGER_HPP
#define PLATFORM_AUTHENTICATION_MANAGER_MANAGER_HPP

#include <cstddef>
#include <cstdint>

#include "Authentication/Common/Buffer.hpp"
#include "Authentication/Manager/Codec.hpp"
#include "duz/allocator"
#include "duz/smart_ptr"
#include "duz/string"

namespace Authentication {

class Method;

class Manager {
 public:
  // Which methods a client offers.
  enum AuthenticationPolicy : int32_t {
    PolicyDefault = 0,
    PolicyPassword = 1,
    PolicyExternal = 2,
    PolicySessionCookie = 3
  };
  enum Type : int32_t {
    TypeInitiator = 0,
    TypeAcceptor = 1,
    TypeGenerator = 2,
    TypeChecker = 3,
    TypeTokenAcceptor = 4
  };
  enum InternalStatus : int32_t {
    Uninitialized = 0,
    SelectMethods = 1,
    InitialRequest = 2,
    VerifierRequest = 3,
    FollowUpRequest = 4,
    Completed = 5,
    ManagerError = 6
  };
  // What every evaluate step reports.
  enum Status : int32_t {
    StatusInitial = 0,
    StatusVerifierRequest = 1,
    StatusContinue = 2,  // another round trip follows
    StatusFinal = 3,     // the output is the last token the peer needs
    StatusComplete = 4,  // the exchange is finished
    StatusError = 5
  };
  static_assert(sizeof(AuthenticationPolicy) == 4 && sizeof(Type) == 4 && sizeof(InternalStatus) == 4 &&
                    sizeof(Status) == 4,
                "the manager's enumerations are 32 bits");

  class Initiator;
  class Acceptor;
  class Checker;
  class Generator;

  // A new client manager in allocator, Uninitialized; null without memory.
  static duz::smart_ptr<Initiator> createInitiatorSmartPtr(duz::allocator& allocator);

  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  // Destroys the methods.
  virtual ~Manager();

  // Fills the method list through Method::Iter (select with flag for each
  // type of the order) and moves to InitialRequest. False, with nothing
  // changed but the methods built, when the manager was initialised before
  // or the list stays empty.
  virtual bool initialize(bool flag);
  virtual Type getType() const = 0;
  // The base: false.
  virtual bool isAuthenticated();

  // Replaces the manager's logon name (length 0: empty). False for null data
  // with a length, or a length above 32 bits.
  bool setLogonName(const void* data, size_t length);
  // Zero-terminated; null empties the name.
  bool setLogonName(const char* text);
  // Points data at the stored name (valid until it changes); null, 0 and
  // false when the name is empty.
  bool getLogonName(void*& data, size_t& length) const;
  const duz::string& getLogonName() const { return m_LogonName; }

  // Appends method to the list; the manager owns it from now on. Null is
  // ignored.
  void addMethod(Method* method);
  // The first method of the list (the others follow through getNext).
  Method* getFirstMethod() const { return m_pFirstMethod; }

  AuthenticationPolicy getPolicy() const { return m_Policy; }
  void setPolicy(AuthenticationPolicy policy) { m_Policy = policy; }

  // What the client knows of the server, for a method that checks whom it
  // talks to (the Kerberos initiator; Method::Iter hands it over when it
  // builds the method, so set it before initialize): the host name the
  // client connected to, a configured service principal name, and whether
  // the user's Kerberos credential may be delegated to the server. Empty,
  // empty and false at first; null empties a text.
  void setServerHost(const char* host);
  void setServicePrincipalName(const char* name);
  void setCredentialDelegation(bool delegate) { m_CredentialDelegation = delegate; }
  const duz::string& getServerHost() const { return m_ServerHost; }
  const duz::string& getServicePrincipalName() const { return m_ServicePrincipalName; }
  bool getCredentialDelegation() const { return m_CredentialDelegation; }
  duz::allocator& getAllocator() const { return m_Allocator; }
  // The method the exchange settled on; null until then.
  Method* getActualAuthMethod() const { return m_pActualAuthMethod; }
  Status getStatus() const { return m_Status; }
  InternalStatus getInternalStatus() const { return m_InternalStatus; }

 protected:
  explicit Manager(duz::allocator& allocator);

  // The selection of initialize: from Uninitialized, every type of the order
  // through Method::Iter::select(flag); InitialRequest and true when the
  // list then holds a method, else Uninitialized and false.
  bool selectMethods(bool flag);
  // Hands a plain verifier to every method in list order, each method's
  // logon name set to the manager's first when it has one; stops at the
  // first refusal. True, doing nothing, before initialize or without
  // methods; false for a length above 32 bits.
  bool handPlainVerifier(const void* data, size_t length);
  // Zero-terminated; the methods' logon names are not set.
  bool handPlainVerifier(const char* text);
  // The first method of the list that takes the token; null when none does.
  Method* findMethod(const void* data, Length length);

  Status m_Status;
  InternalStatus m_InternalStatus;
  Method* m_pFirstMethod;
  duz::smart_ptr<Codec> m_pCodec;  // replaced at each step that writes a token
  void* m_pOutputToken;            // the acceptor's last output
  Length m_OutputTokenLength;
  AuthenticationPolicy m_Policy;
  duz::allocator& m_Allocator;
  duz::string m_LogonName;
  Method* m_pActualAuthMethod;
  duz::string m_ServerHost;
  duz::string m_ServicePrincipalName;
  bool m_CredentialDelegation;
};

}  // namespace Authentication

#endif
