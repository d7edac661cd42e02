/*
 * Holds the single GSS manager for the process and forwards name, credential and context requests
 * to its provider. getInstance builds the manager once, in static storage, under a lock of its own
 * that a forked child reinitialises. Most forwarding methods first check that there is a provider
 * and that a requested mechanism is offered, and give an empty result otherwise. Each thread also
 * has a delegation slot, a non-owning pointer to the DelegatedCredentialHandle it set up last. The
 * set methods fill that slot, and the handle's own cleanup clears it.
 */
#include "Authentication/GSS/Manager.hpp"

#include <pthread.h>

#include <cstring>
#include <new>

#include "Authentication/GSS/CallCount.hpp"
#include "Authentication/GSS/Credential.hpp"
#include "Authentication/GSS/DelegatedCredential.hpp"
#include "Authentication/GSS/Name.hpp"
#include "BasisClient/Diagnose/TraceStream.hpp"
#include "BasisClient/Execution/ChildHandler.hpp"
#include "Crypto/Trace.hpp"
#include "duz/mem_ref"

namespace Authentication {
namespace GSS {

namespace {

// The manager is built in place here rather than on the heap; nothing in this file destroys it.
alignas(Manager) unsigned char s_ManagerStorage[sizeof(Manager)];
// The manager once made: stored with release, loaded with acquire.
Manager* s_pManager = nullptr;

// The creation's own lock, not the run-once mutex: a child forked while
// another thread held it gets a fresh one (forkedChild), where the held
// run-once mutex would keep every initialisation of the child waiting.
pthread_mutex_t s_creationMutex = PTHREAD_MUTEX_INITIALIZER;
// The thread holds s_creationMutex.
thread_local bool t_creating = false;

// Runs in a forked child. If the forking thread was itself inside the creation, its CreationLock
// still holds the mutex and will unlock it, so the mutex is reinitialised only when the holder was
// another thread.
void forkedChild() {
  // The holder is gone from the child, unless it is the thread that forked.
  if (!t_creating) pthread_mutex_init(&s_creationMutex, nullptr);
}

// In place before the lock is first taken.
const Execution::ChildHandler s_childHandler EXECUTION_AT_LOAD(&forkedChild);

// Holds s_creationMutex for the scope, also when the creation raises.
class CreationLock {
 public:
  CreationLock() {
    pthread_mutex_lock(&s_creationMutex);
    // The flag is set only after the lock is held, so forkedChild never mistakes a thread still
    // waiting for the holder.
    t_creating = true;
  }
  ~CreationLock() {
    // The flag is cleared before the unlock, for the same reason in reverse.
    t_creating = false;
    pthread_mutex_unlock(&s_creationMutex);
  }
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;
};

// The current thread's delegation; not owned.
thread_local DelegatedCredentialHandle* delegatedCredential = nullptr;

bool traceAtLeast(Diagnose::TraceLevel level) { return Diagnose::TraceStream::isActive(TRACE_AUTHENTICATION, level); }

}  // namespace

// Called only from getInstance with the creation lock held, so at most one manager is built.
Manager* Manager::create() {
  // The creation opens the library and calls it: it counts as a call under
  // way, so a child forked meanwhile refuses GSS calls and makes a manager
  // of its own that does not open the library (createDefaultProvider).
  CallCount inside;
  Manager* m = new (static_cast<void*>(s_ManagerStorage)) Manager();
  // The release store is the fence: whoever loads the address (acquire)
  // sees the finished manager.
  __atomic_store_n(&s_pManager, m, __ATOMIC_RELEASE);
  return m;
}

// The fast path needs no lock once the manager exists. The second load under the lock catches a
// manager that another thread finished between the first load and the locking.
Manager* Manager::getInstance() {
  Manager* m = __atomic_load_n(&s_pManager, __ATOMIC_ACQUIRE);
  if (m != nullptr) return m;
  CreationLock lock;
  m = __atomic_load_n(&s_pManager, __ATOMIC_ACQUIRE);
  return m != nullptr ? m : create();
}

// A failed provider still leaves a manager, with an empty provider; the forwarding methods then
// return empty results.
Manager::Manager() {
  Error error(Authentication::getAllocator());
  m_pProvider = Provider::createDefaultProvider(error);
  if (!m_pProvider.is_valid())
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Error, "Failed to initialize Kerberos!");
}

Manager::~Manager() {}

// Returns the provider it replaced, so a test can put it back afterwards.
duz::smart_ptr<Provider> Manager::exchangeProviderForTesting(duz::smart_ptr<Provider> provider) {
  duz::smart_ptr<Provider> previous = m_pProvider;
  m_pProvider = provider;
  return previous;
}

OidList Manager::getProvidedMechanisms(duz::allocator& allocator) {
  if (!m_pProvider.is_valid()) return OidList();
  OidList list = m_pProvider->getProvidedMechanisms();
  // The loop runs only at full debug, although each line is traced at debug level.
  if (list.is_valid() && TRACE_AUTHENTICATION.m_Topic.getActiveLevel() >= Diagnose::Trace_FullDebug) {
    for (const Oid& oid : *list) {
      duz::string text(allocator);
      oid.toString(text);
      DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug, "getMechs: provided mechanism=" << text.c_str());
    }
  }
  return list;
}

// Uses the provider without checking it, so callers check it first. Example: the request {krb5,
// spnego} against the offered {krb5} gives true. An empty or null list gives false.
bool Manager::anyOffered(const OidList& mechanisms) {
  if (!mechanisms.is_valid()) return false;
  OidList offered = m_pProvider->getProvidedMechanisms();
  for (const Oid& oid : *mechanisms)
    if (oid.containedIn(offered)) return true;
  return false;
}

// An unoffered mechanism gives an empty name and leaves gssError untouched.
duz::smart_ptr<Name> Manager::createNameFromServicePrincipalName(const duz::string& spn, const Oid& type,
                                                                 const Oid& mechanism, Error& gssError) {
  if (!m_pProvider.is_valid() || !mechanism.containedIn(m_pProvider->getProvidedMechanisms()))
    return duz::smart_ptr<Name>();
  return m_pProvider->createNameFromServicePrincipalName(spn, type, mechanism, gssError);
}

void Manager::getNameAndTypeFromCanonicalHostname(OidList mechanisms, const OM_uint32& usage, Error& gssError,
                                                  duz::string& servicePrincipalName, duz::smart_ptr<Oid>& nameType) {
  // The outputs are cleared first, so every early return leaves them empty.
  servicePrincipalName.clear();
  nameType.reset();
  if (!m_pProvider.is_valid()) return;
  if (mechanisms.is_valid()) {
    OidList offered = m_pProvider->getProvidedMechanisms();
    // The provider is asked once for each requested mechanism that is offered, each time with the
    // whole list. A later answer overwrites an earlier one.
    for (const Oid& oid : *mechanisms)
      if (oid.containedIn(offered))
        m_pProvider->getNameAndTypeFromCanonicalHostname(mechanisms, usage, gssError, servicePrincipalName, nameType);
  }
  // The trace also runs when nothing was found, showing an empty name and type.
  if (traceAtLeast(Diagnose::Trace_Info)) {
    duz::string type(servicePrincipalName.get_allocator());
    if (nameType.is_valid()) nameType->toString(type);
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Info,
                   "Kerberos: Using Service Principal Name " << servicePrincipalName.c_str()
                                                             << " with name type: " << type.c_str());
  }
}

duz::smart_ptr<Credential> Manager::createCredential(duz::smart_ptr<Name> targetName, int lifetime, OidList mechanisms,
                                                     const OM_uint32& usage, Error& gssError) {
  // A missing provider or an unoffered mechanism returns empty without setting gssError. The
  // caller must test the pointer, not only the status.
  if (!m_pProvider.is_valid()) {
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug, "no provider!");
    return duz::smart_ptr<Credential>();
  }
  if (!anyOffered(mechanisms)) return duz::smart_ptr<Credential>();
  return m_pProvider->createCredential(targetName, lifetime, mechanisms, usage, gssError);
}

duz::smart_ptr<Credential> Manager::createDelegateCredentialForUser(duz::smart_ptr<Name> userName, int lifetime,
                                                                    OidList mechanisms, const OM_uint32& usage,
                                                                    Error& gssError) {
  if (!m_pProvider.is_valid()) {
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug, "no provider!");
    return duz::smart_ptr<Credential>();
  }
  if (!anyOffered(mechanisms)) return duz::smart_ptr<Credential>();
  return m_pProvider->createDelegateCredentialForUser(userName, lifetime, mechanisms, usage, gssError);
}

duz::smart_ptr<Context> Manager::createInitiatorContext(duz::smart_ptr<Name> targetName, const Oid& mechanism,
                                                        int lifetime, Error& gssError) {
  if (!m_pProvider.is_valid() || !mechanism.containedIn(m_pProvider->getProvidedMechanisms()))
    return duz::smart_ptr<Context>();
  return m_pProvider->createInitiatorContext(targetName, mechanism, lifetime, gssError);
}

duz::smart_ptr<Context> Manager::createAcceptorContext(duz::smart_ptr<Credential> pCredential, const Oid& mechanism,
                                                       Error& gssError) {
  if (!m_pProvider.is_valid()) return duz::smart_ptr<Context>();
  return m_pProvider->createAcceptorContext(pCredential, mechanism, gssError);
}

// Keeps a share of the list, not a copy; the trace shows each hostname at interface level.
void Manager::setHostnames(HostnameList hosts) {
  Diagnose::TraceEntryExit tee(TRACE_AUTHENTICATION, Diagnose::Trace_Interface, "Manager::setHostnames", __FILE__,
                               __LINE__);
  if (Diagnose::TraceStream* ts = tee.getStream()) {
    *ts << "Arg this = " << static_cast<const void*>(this) << '\n'
        << "Arg hosts.get() = " << static_cast<const void*>(hosts.get()) << '\n';
    if (hosts.is_valid()) {
      *ts << "Arg hosts->size() = " << (unsigned long)hosts->size() << '\n';
      for (const duz::string& host : *hosts) *ts << "Arg *it = " << host.c_str() << '\n';
    }
    ts->flush();
  }
  m_pHostnames = hosts;
}

HostnameList Manager::getHostnames() {
  Diagnose::TraceEntryExit tee(TRACE_AUTHENTICATION, Diagnose::Trace_Interface, "Manager::getHostnames", __FILE__,
                               __LINE__);
  if (Diagnose::TraceStream* ts = tee.getStream()) {
    *ts << "Arg this = " << static_cast<const void*>(this) << '\n'
        << "Arg m_pHostnames.get() = " << static_cast<const void*>(m_pHostnames.get()) << '\n';
    if (m_pHostnames.is_valid()) {
      *ts << "Arg m_pHostnames->size() = " << (unsigned long)m_pHostnames->size() << '\n';
      for (const duz::string& host : *m_pHostnames) *ts << "Arg *it = " << host.c_str() << '\n';
    }
    ts->flush();
  }
  return m_pHostnames;
}

// A missing provider and a failed import clear the thread's slot. When no mechanism is offered,
// the slot and gssError stay as they were. On success the slot points at the new handle, which the
// caller owns.
duz::smart_ptr<DelegatedCredentialHandle> Manager::setDelegatedCredential(OidList mechanisms, const OM_uint32& usage,
                                                                          Error& gssError, duz::string& token) {
  duz::smart_ptr<DelegatedCredentialHandle> handle;
  if (!m_pProvider.is_valid()) {
    gssError.assign(nullptr, "No GSS Provider.");
    delegatedCredential = nullptr;
    return handle;
  }
  if (!anyOffered(mechanisms)) return handle;
  duz::smart_ptr<Credential> credential = m_pProvider->setDelegatedCredential(token, mechanisms, usage, gssError);
  if (!credential.is_valid()) {
    delegatedCredential = nullptr;
    return handle;
  }
  new (handle.mem_ref(), Authentication::getAllocator()) DelegatedCredentialHandle(credential);
  delegatedCredential = handle.get();
  return handle;
}

// Builds a Kerberos principal name for the user and acquires a credential for that user through
// the service's own credential. It registers the result as the thread's delegation. On failure the
// slot stays as it was.
duz::smart_ptr<DelegatedCredentialHandle> Manager::setupDelegationForUser(const duz::string& user, Error& gssError) {
  duz::smart_ptr<DelegatedCredentialHandle> handle;
  if (!m_pProvider.is_valid()) {
    gssError.assign(nullptr, "No GSS Provider.");
    return handle;
  }
  duz::allocator& a = Authentication::getAllocator();
  const Oid krb5(OID_KRB5, a);
  const Oid principal(OID_KRB5_PRINCIPAL, a);
  duz::smart_ptr<Name> name = m_pProvider->createNameFromServicePrincipalName(user, principal, krb5, gssError);
  if (gssError.getMajor() != GSS_S_COMPLETE || !name.is_valid()) {
    duz::string text(a);
    gssError.toString(text);
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Error,
                   "Failed to create GSS user name entry for " << user.c_str() << ": " << text.c_str());
    return handle;
  }
  duz::string rendered(a);
  name->toString(rendered);
  // A rendered name that differs from the request only draws a warning; the credential is still
  // acquired for it.
  if (rendered.size() != user.size() || std::memcmp(rendered.data(), user.data(), user.size()) != 0)
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Warning,
                   "May have failed to create UPN " << user.c_str() << ", received:" << rendered.c_str());
  OidList mechanisms = Oid::createSet(a);
  // A failed list allocation returns empty without setting gssError.
  if (!mechanisms.is_valid()) return handle;
  mechanisms->push_back(krb5);
  const OM_uint32 initiate = GSS_C_INITIATE;
  // Goes through this manager's own method, so the provider and mechanism checks apply. The
  // lifetime is -1 and the usage is initiate only.
  duz::smart_ptr<Credential> credential = createDelegateCredentialForUser(name, -1, mechanisms, initiate, gssError);
  if (gssError.getMajor() != GSS_S_COMPLETE || !credential.is_valid()) {
    duz::string text(a);
    gssError.toString(text);
    DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Error,
                   "Failed to create delegated credential for user " << user.c_str() << ": " << text.c_str());
    return handle;
  }
  new (handle.mem_ref(), a) DelegatedCredentialHandle(credential);
  delegatedCredential = handle.get();
  return handle;
}

duz::smart_ptr<Credential> Manager::getDelegatedCredential() {
  // Returns a share of the credential, which may outlive the handle and the delegation.
  return delegatedCredential != nullptr ? delegatedCredential->get() : duz::smart_ptr<Credential>();
}

void Manager::exportDelegatedCredential(duz::string& credStr, Error& gssError) {
  if (delegatedCredential == nullptr) {
    gssError.assign(nullptr, "No Delegated credential.");
    return;
  }
  // On success the handle ends the delegation, and its cleanup clears this slot.
  delegatedCredential->exportCredential(credStr, gssError);
}

// Clears only the calling thread's slot; the handle itself is left to its owner.
void Manager::cleanupDelegation() { delegatedCredential = nullptr; }

DelegatedCredentialHandle* Manager::getDelegationHandle() const { return delegatedCredential; }

// Free functions that go through the single manager, creating it on first use.
OidList providedMechanisms(duz::allocator& allocator) {
  return Manager::getInstance()->getProvidedMechanisms(allocator);
}

bool isMechanismProvided(const char* dotted) {
  duz::allocator& a = Authentication::getAllocator();
  // The mechanism is given in dotted text and checked against what the provider offers.
  const Oid mechanism(dotted, a);
  return mechanism.containedIn(providedMechanisms(a));
}

}  // namespace GSS
}  // namespace Authentication
