// Authentication::GSS::Provider: the GSS-API as the GSS manager reaches it,
// and Authentication::GSS::Context, one security context made by it.
//
// The manager makes one provider per process (createDefaultProvider) and
// forwards its requests to it; a null provider means no GSS. The operations
// take and give what the manager operations of the same names do: a null
// result is a failure, the reason in the Error argument. A provider is
// shared by every thread; its operations may run concurrently. In a child
// forked while another thread was inside the GSS-API library, every
// operation of the library's provider that calls the library fails at once
// with a text that says so (ProviderGSSAPI.hpp, "Forks").
#ifndef AUTHENTICATION_GSS_PROVIDER_HPP
#define AUTHENTICATION_GSS_PROVIDER_HPP

#include <cstdint>

#include "Authentication/GSS/Error.hpp"
#include "Authentication/GSS/GssApi.hpp"
#include "Authentication/GSS/Name.hpp"
#include "Authentication/GSS/Oid.hpp"
#include "duz/smart_ptr"
#include "duz/string"

namespace Authentication {
namespace GSS {

class Credential;

// One security context, initiator or acceptor, used by one thread.
class Context {
 public:
  Context() : m_Flags(0) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  virtual ~Context() {}

  // One step of the exchange. input may be null when inputLength is 0. True
  // when the step succeeded (complete or continue needed): output is the
  // token to send (null and 0 when there is none), allocated from
  // Authentication::getAllocator() and freed by the caller. False on
  // failure with the status in error. After a true result error holds the
  // step's status: 1 while a further token is needed.
  virtual bool initSecContext(const void* input, uint32_t inputLength, void*& output, uint32_t& outputLength,
                              Error& error) = 0;
  virtual bool acceptSecContext(const void* input, uint32_t inputLength, void*& output, uint32_t& outputLength,
                                Error& error) = 0;
  // True once the exchange has completed.
  virtual bool isEstablished(Error& error) = 0;
  // The authenticated initiator of an established context; empty on
  // failure (reason in error).
  virtual duz::smart_ptr<Name> getSrcName(Error& error) = 0;

  void requestCredDeleg() { m_Flags |= GSS_C_DELEG_FLAG; }
  void requestMutualAuth() { m_Flags |= GSS_C_MUTUAL_FLAG; }
  void requestReplayDet() { m_Flags |= GSS_C_REPLAY_FLAG; }
  void requestConf() { m_Flags |= GSS_C_CONF_FLAG; }
  void requestInteg() { m_Flags |= GSS_C_INTEG_FLAG; }
  OM_uint32 getFlags() const { return m_Flags; }

  duz::smart_ptr<Oid> m_pMechanism;
  duz::smart_ptr<Name> m_pTargetName;
  OM_uint32 m_Flags;
};

class Provider {
 public:
  Provider() {}
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  virtual ~Provider() {}

  // The provider of the process: ProviderGSSAPI over the GSS-API library
  // that the setting KRO_GSSAPI_LIBRARY names, else "libgssapi_krb5.so.2".
  // Null when the library or one of its functions is missing; error then
  // holds why. In a process that refuses GSS calls (CallCount::refused) the
  // library is not opened: ProviderGSSAPI::createRefused().
  static duz::smart_ptr<Provider> createDefaultProvider(Error& error);

  virtual duz::smart_ptr<Name> createNameFromServicePrincipalName(const duz::string& spn, const Oid& type,
                                                                  const Oid& mechanism, Error& error) = 0;
  // servicePrincipalName and nameType receive the name under which this
  // host's service is known; false when none was found.
  virtual bool getNameAndTypeFromCanonicalHostname(OidList mechanisms, const OM_uint32& usage, Error& error,
                                                   duz::string& servicePrincipalName,
                                                   duz::smart_ptr<Oid>& nameType) = 0;
  virtual duz::smart_ptr<Credential> createCredential(duz::smart_ptr<Name> targetName, int lifetime, OidList mechanisms,
                                                      const OM_uint32& usage, Error& error) = 0;
  virtual duz::smart_ptr<Credential> createDelegateCredentialForUser(duz::smart_ptr<Name> userName, int lifetime,
                                                                     OidList mechanisms, const OM_uint32& usage,
                                                                     Error& error) = 0;
  virtual duz::smart_ptr<Credential> setDelegatedCredential(duz::string& token, OidList mechanisms,
                                                            const OM_uint32& usage, Error& error) = 0;
  virtual duz::smart_ptr<Context> createInitiatorContext(duz::smart_ptr<Name> targetName, const Oid& mechanism,
                                                         int lifetime, Error& error) = 0;
  virtual duz::smart_ptr<Context> createAcceptorContext(duz::smart_ptr<Credential> credential, const Oid& mechanism,
                                                        Error& error) = 0;
  // The mechanisms the library offers (null when it reports none).
  virtual OidList getProvidedMechanisms() = 0;

  // The library's text of a major status (GSS code) or of a minor status
  // (mechanism code) for mechanism; out is left as it was when the library
  // has none.
  virtual void displayMajorStatus(const Oid* mechanism, OM_uint32 major, duz::string& out) = 0;
  virtual void displayMinorStatus(const Oid* mechanism, OM_uint32 minor, duz::string& out) = 0;

  // The bound GSS-API functions; null for a provider that has none.
  virtual const GSS_API* getCallInterface() const = 0;
};

}  // namespace GSS
}  // namespace Authentication

#endif
