// Authentication::Method: the contract every logon method keeps, client
// half (initiator) and server half (acceptor) alike, its three factories,
// and Method::Iter, which fills a manager's list in the order of offer.
//
// A manager owns a singly linked list of methods and drives them only through
// the virtual operations below. A method lives in the allocator its factory
// was given, belongs to one manager's list and is destroyed with it
// (Method::destroy). Failure is a false answer; a method's text is read
// afterwards with getError. Lengths are Authentication::Length on both
// builds, so that an override is the same function on i386 and x86-64.
//
// The output of evaluate points into memory the method keeps (as a rule its
// output codec), valid until its next evaluate or its destruction.
#ifndef AUTHENTICATION_MANAGER_METHOD_HPP
#define AUTHENTICATION_MANAGER_METHOD_HPP

#include <cstdint>
#include <new>
#include <utility>

#include "Authentication/Common/Buffer.hpp"
#include "Authentication/Manager/Manager.hpp"
#include "Authentication/Manager/MethodType.hpp"
#include "Authentication/Manager/ProvidedMechanisms.hpp"
#include "duz/allocator"
#include "duz/string"

namespace Authentication {

class MethodInfo;
namespace GSS {
class Oid;
}
namespace SessionCookie {
class Cookie;
}

class Method {
 public:
  class Iter;

  // Client factory: the initiator of type with the logon name (its bytes and
  // length). None for SCRAMMD5 and SCRAMSHA256 without a name, none for
  // SpnegoInternal (traced), TypeNone, TypePlain, TypeJWT and unknown types.
  static Method* create(MethodType type, const void* logonName, Length length, duz::allocator& allocator);
  // The same for a zero-terminated name (not null); an empty name counts as
  // none.
  static Method* create(MethodType type, const char* logonName, duz::allocator& allocator);
  // Server factory: the acceptor of type in its initial state; the flag is
  // the logon ticket acceptor's forced activation. None for TypeNone,
  // TypePlain, TypeJWT and unknown types.
  static Method* create(MethodType type, duz::allocator& allocator, bool forcedActivation);
  // Destroys method and returns its memory to its allocator.
  static void destroy(Method* method);
  // Builds a T (a method class) in allocator, as the families do. The
  // allocator's failure and T's constructor's exceptions pass to the caller;
  // memory already taken goes back to the allocator first.
  template <class T, class... Args>
  static T* construct(duz::allocator& allocator, Args&&... args) {
    return duz::new_object<T>(allocator, std::forward<Args>(args)...);
  }

  // The method families the factories build. Each family's case comes with
  // the family; until then the factories answer none. Tests install their
  // own families here (scripted methods); the factories' checks before the
  // family (null names, SPNEGO on the client, unknown types) still apply.
  struct Families {
    Method* (*initiator)(MethodType type, const void* logonName, Length length, duz::allocator& allocator);
    Method* (*acceptor)(MethodType type, duz::allocator& allocator, bool forcedActivation);
  };
  // Installs families (null: the built-in ones); returns the previous.
  static const Families* setFamilies(const Families* families);

  Method(const Method&) = delete;
  Method& operator=(const Method&) = delete;
  virtual ~Method();

  virtual MethodType getType() = 0;
  // The wire name that leads the method's tokens.
  virtual const char* getMethodName() = 0;
  virtual const char* getMethodNameForView() = 0;
  // Whether a stored hashed verifier fits this method.
  virtual bool isApplicableVerifier(const void* data, Length length) = 0;
  // Whether a received token is meant for this method.
  virtual bool isApplicableToken(const void* data, Length length) = 0;
  virtual bool isApplicableToken(const Common::Buffer& token) = 0;
  // One step of the exchange: input token in, output token and status out.
  virtual bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                        Manager::Status& status) = 0;
  virtual bool isCompleted() = 0;
  virtual bool isAuthenticated() = 0;
  // The base ignores both.
  virtual void setClientHostName(const char* hostName);
  virtual void setClientPid(const char* pid);
  // Password, cookie or token in plain.
  virtual bool setPlainVerifier(const void* data, Length length) = 0;
  virtual bool setPlainVerifier(const char* text) = 0;
  virtual bool setHashedVerifier(const void* data, Length length) = 0;
  virtual bool getHashedVerifier(void*& data, Length& length) = 0;
  virtual bool checkVerifier() = 0;
  virtual bool setDatabaseName(const char* name) = 0;
  virtual bool setDatabaseName(const void* data, Length length) = 0;
  // The base: false.
  virtual bool setMechanism(const GSS::Oid& mechanism);
  // The base: true.
  virtual bool setExternalName(const void* data, Length length);
  // The base: empties name, false.
  virtual bool parseExternalName(const Common::Buffer& token, duz::string& name);
  // The base: m_pInfo.
  virtual MethodInfo* getMethodInfo() const;
  // The base leaves text as it is.
  virtual void getError(duz::string& text);
  // The base ignores the call.
  virtual void activateSessionCookie(const char* clientId, int length);
  // The base: null.
  virtual const char* getSessionCookieStr() const;
  // The base: false.
  virtual bool getSessionCookie(SessionCookie::Cookie& cookie) const;

  Method* getNext() const { return m_pNext; }
  void setNext(Method* next) { m_pNext = next; }
  duz::allocator& getAllocator() const { return m_Allocator; }

  // The first call with a name stores it; later calls keep the stored name
  // and succeed only for exactly the same bytes (letter case counts). False
  // for null data or length 0.
  bool setLogonName(const void* data, Length length);
  bool setLogonName(const char* text);
  bool setLogonName(const duz::string& text);
  // out = the stored name (empty when none).
  void getLogonName(duz::string& out) const;
  // Equal without regard to ASCII letter case.
  static bool compareIgnoreCase(duz::string& a, duz::string& b);

 protected:
  explicit Method(duz::allocator& allocator);

  Method* m_pNext;
  duz::allocator& m_Allocator;
  MethodInfo* m_pInfo;
  duz::string m_LogonName;
};

// One pass over the order of offer (client) or acceptance (server) for one
// manager: construct over the manager, then while getNext, select.
//
//   manager                          types in order
//   initiator, PolicySessionCookie   SessionCookie
//   initiator, PolicyExternal        GSSAPI (Kerberos 5 provided), SAML, QORLogon
//   initiator, any other policy      SCRAMSHA256, SCRAMMD5
//   any other manager                GSSAPI (Kerberos 5 provided), SAML, QORLogon,
//                                    SessionCookie, SCRAMSHA256
//
// The server never offers SCRAMMD5; Plain, X509Internal, SpnegoInternal and
// JWT are never produced here.
class Method::Iter {
 public:
  explicit Iter(Manager* manager);
  ~Iter();
  Iter(const Iter&) = delete;
  Iter& operator=(const Iter&) = delete;

  // Moves to the next type of the order; false when the order is exhausted
  // (the type then stays as it was).
  bool getNext();
  // Builds the method of the current type and adds it to the manager. The
  // server skips (false, traced) a type its settings switched off. The
  // client's Kerberos initiator gets the manager's server host, configured
  // service principal name and delegation setting. False when no method
  // was built.
  bool select(bool forcedActivation);
  // Whether the GSS library provides Kerberos 5. The provided mechanisms are
  // asked for while none are known; a library without Kerberos 5 is traced.
  bool initMethodKerberos();

  MethodType getType() const { return m_Type; }

 private:
  Manager& m_Manager;
  MethodType m_Type;
  ProvidedMechanisms::SetPtr m_ProvidedMechanismsSet;
};

}  // namespace Authentication

#endif
