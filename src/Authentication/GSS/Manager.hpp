// Authentication::GSS::Manager: the process-wide entry to the GSS-API.
//
// It owns the provider (fixed when the manager is made, null when no GSS-API
// library could be bound), checks requests against the mechanisms the
// provider offers before forwarding them (the mechanism gate), keeps the host
// names used for service principal names, and keeps per thread the handle of
// the credential that the thread received by delegation or set up for a
// user.
//
// Life cycle: made on the first getInstance() under a lock of its own (not
// the run-once mutex), in static storage, never destroyed. The making opens
// the GSS-API library and counts as a call into it (CallCount.hpp): a child
// forked meanwhile finds the lock free and makes a manager of its own whose
// provider refuses every call (ProviderGSSAPI.hpp, "Forks"), so its first
// getInstance() never waits for the parent's thread. Afterwards only
// m_pHostnames changes (setHostnames, without a lock: not while another
// thread reads the list).
// The delegation slot is thread-local and needs no lock; it does not own the
// handle: whoever got the handle from setDelegatedCredential or
// setupDelegationForUser keeps it alive and ends the delegation through it.
//
// Requests refused by the gate give null and leave the error untouched.
#ifndef AUTHENTICATION_GSS_MANAGER_HPP
#define AUTHENTICATION_GSS_MANAGER_HPP

#include "Authentication/GSS/Error.hpp"
#include "Authentication/GSS/Oid.hpp"
#include "Authentication/GSS/Provider.hpp"
#include "duz/smart_ptr"
#include "duz/string"
#include "duz/vector"

namespace Authentication {
namespace GSS {

class Name;
class Credential;
class DelegatedCredentialHandle;

typedef duz::smart_ptr<duz::vector<duz::string>> HostnameList;

class Manager {
 public:
  // The manager, made on first use; never null.
  static Manager* getInstance();

  virtual ~Manager();

  duz::smart_ptr<Provider> getProvider() const { return m_pProvider; }
  // The provider's offered mechanisms; null without provider.
  OidList getProvidedMechanisms(duz::allocator& allocator);

  // Gate: mechanism offered.
  duz::smart_ptr<Name> createNameFromServicePrincipalName(const duz::string& spn, const Oid& type, const Oid& mechanism,
                                                          Error& gssError);
  // Empties both outputs, then forwards the whole list once per offered
  // member (the last call's outputs stand).
  void getNameAndTypeFromCanonicalHostname(OidList mechanisms, const OM_uint32& usage, Error& gssError,
                                           duz::string& servicePrincipalName, duz::smart_ptr<Oid>& nameType);
  // Gate: forwards the whole list once as soon as one member is offered.
  duz::smart_ptr<Credential> createCredential(duz::smart_ptr<Name> targetName, int lifetime, OidList mechanisms,
                                              const OM_uint32& usage, Error& gssError);
  duz::smart_ptr<Credential> createDelegateCredentialForUser(duz::smart_ptr<Name> userName, int lifetime,
                                                             OidList mechanisms, const OM_uint32& usage,
                                                             Error& gssError);
  // Gate: mechanism offered.
  duz::smart_ptr<Context> createInitiatorContext(duz::smart_ptr<Name> targetName, const Oid& mechanism, int lifetime,
                                                 Error& gssError);
  // No gate.
  duz::smart_ptr<Context> createAcceptorContext(duz::smart_ptr<Credential> pCredential, const Oid& mechanism,
                                                Error& gssError);

  void setHostnames(HostnameList hosts);
  HostnameList getHostnames();

  // Imports the credential text (gate as createCredential); the handle
  // becomes the thread's delegation. When nothing is imported the thread's
  // delegation is cleared.
  duz::smart_ptr<DelegatedCredentialHandle> setDelegatedCredential(OidList mechanisms, const OM_uint32& usage,
                                                                   Error& gssError, duz::string& token);
  // A Kerberos 5 credential of user obtained through this service's own
  // credential; its handle becomes the thread's delegation.
  duz::smart_ptr<DelegatedCredentialHandle> setupDelegationForUser(const duz::string& user, Error& gssError);
  // The credential of the thread's delegation, or null.
  duz::smart_ptr<Credential> getDelegatedCredential();
  // The thread's delegated credential as text (ends the delegation when it
  // succeeds); "No Delegated credential." without one.
  void exportDelegatedCredential(duz::string& credStr, Error& gssError);
  // Forgets the thread's delegation; frees nothing.
  void cleanupDelegation();
  // The thread's delegation handle, or null.
  DelegatedCredentialHandle* getDelegationHandle() const;

  // Test seam: replaces the provider and returns the previous one. Only
  // while no other thread uses the manager.
  duz::smart_ptr<Provider> exchangeProviderForTesting(duz::smart_ptr<Provider> provider);

 private:
  Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  // Makes and publishes the manager; under the creation lock.
  static Manager* create();

  // true when some member of mechanisms is offered.
  bool anyOffered(const OidList& mechanisms);

  duz::smart_ptr<Provider> m_pProvider;
  HostnameList m_pHostnames;
};

// The mechanisms the process's GSS-API library offers (null without one):
// the plain entry for callers outside the GSS layer, such as the method
// iterator, which offers Kerberos only when its mechanism is provided.
OidList providedMechanisms(duz::allocator& allocator);
// Whether the library offers the mechanism of that dotted text.
bool isMechanismProvided(const char* dotted);

}  // namespace GSS
}  // namespace Authentication

#endif
