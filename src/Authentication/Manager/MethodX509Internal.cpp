/*
 * Carries out a certificate logon inside one process. A process-wide registry of chain addresses,
 * guarded by one named mutex, links the two halves. The client half registers the address it was
 * given and sends that address's bytes in its first token. The server half accepts only a
 * registered address and copies the chain's handles under the lock. It then validates the copy
 * against a trust store and maps the leaf's subject and issuer to a user through the catalog.
 */
#include "Authentication/Manager/MethodX509Internal.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Authentication/Catalog/AbstractCatalogInfo.hpp"
#include "Authentication/Trace.hpp"
#include "Crypto/CertAdm/AbstractPSEStoreManager.hpp"
#include "Crypto/Provider/Provider.hpp"
#include "Synchronization/Mutex.hpp"

namespace Authentication {

namespace {

#define X509_TRACE(level, text) DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::level, text)

// The wire name: the first parameter of every token in both directions, and the value that
// isTokenOf and handleAuthRequest compare against.
const char kName[] = "X509Internal";

// The chains registered by living client halves. An address may be
// registered more than once (two logons over one chain); each registration
// is dropped on its own. Made on first use under the lock, to the process
// end: no static local, whose guard a fork could leave held
// (Execution/ForkLocks.hpp).
std::vector<const void*>* s_pRegistry = nullptr;
// Held off by the fork gate, as every named lock.
Synchronization::Mutex s_RegistryLock("Authentication/X509Internal/Registry");

// Under s_RegistryLock.
std::vector<const void*>& registry() {
  // Made on the first call and never deleted, so it outlives every half that registers into it.
  if (s_pRegistry == nullptr) s_pRegistry = new std::vector<const void*>();
  return *s_pRegistry;
}

void registerChain(const void* chain) {
  Synchronization::UncheckedMutexScope hold(s_RegistryLock);
  registry().push_back(chain);
}

void unregisterChain(const void* chain) {
  Synchronization::UncheckedMutexScope hold(s_RegistryLock);
  std::vector<const void*>& r = registry();
  std::vector<const void*>::iterator at = std::find(r.begin(), r.end(), chain);
  // Only the first matching entry is erased, so an address registered twice stays registered until
  // its second owner drops it.
  if (at != r.end()) r.erase(at);
}

// The address a token's parameter carries; false for another width.
bool addressOf(const Common::Buffer& parameter, const void*& address) {
  // An address has exactly sizeof(void*) bytes, 8 on a 64-bit build. memcpy reads them from a
  // buffer that need not be aligned for a pointer.
  if (parameter.m_pData == nullptr || parameter.m_Length != sizeof(void*)) return false;
  std::memcpy(&address, parameter.m_pData, sizeof(void*));
  return true;
}

}  // namespace

// ---- both halves -------------------------------------------------------------------

bool MethodX509Internal::isRegistered(const void* chain) {
  Synchronization::UncheckedMutexScope hold(s_RegistryLock);
  const std::vector<const void*>& r = registry();
  return std::find(r.begin(), r.end(), chain) != r.end();
}

bool MethodX509Internal::isApplicableToken(const void* data, Length length) {
  return isTokenOf(kName, data, length, m_Allocator);
}

bool MethodX509Internal::isApplicableToken(const Common::Buffer& token) {
  return isApplicableToken(token.m_pData, token.m_Length);
}

bool MethodX509Internal::writeOutput(const void* parameter, Length length, void*& output, Length& outputLength) {
  // A new codec replaces the previous output at each step, and the output points into it until the
  // next write.
  m_outCodec = Codec::create(m_Allocator);
  void* data = nullptr;
  Length n = 0;
  if (!m_outCodec.is_valid() || !m_outCodec->writeParameter(kName) || !m_outCodec->writeParameter(parameter, length) ||
      !m_outCodec->get(data, n))
    return false;
  output = data;
  outputLength = n;
  return true;
}

// ---- client --------------------------------------------------------------------------

MethodX509Internal::Initiator::Initiator(const void*, Length, duz::allocator& allocator)
    : MethodX509Internal(allocator), m_chain(allocator) {}

MethodX509Internal::Initiator::~Initiator() { dropChain(); }

void MethodX509Internal::Initiator::dropChain() {
  if (m_chain.empty()) return;
  const void* chain = nullptr;
  // m_chain holds the pointer's own bytes, so they are copied back into a pointer to drop exactly
  // one registration.
  std::memcpy(&chain, m_chain.data(), sizeof chain);
  unregisterChain(chain);
  m_chain.release();
}

bool MethodX509Internal::Initiator::setPlainVerifier(const void* chain, Length length) {
  // The chain arrives as an address with length 0, not as bytes. Any earlier chain is unregistered
  // first, so after a failed assign none is registered.
  if (chain == nullptr || length != 0) return false;
  dropChain();
  if (!m_chain.assign(&chain, sizeof chain)) return false;
  registerChain(chain);
  return true;
}

bool MethodX509Internal::Initiator::setPlainVerifier(const char*) { return false; }

bool MethodX509Internal::Initiator::evaluate(const void*, Length, void*& output, Length& outputLength,
                                             Manager::Status& status) {
  const bool first = m_status == Initialized;
  // A logon name fails the first step at once, because the server names the user from the
  // certificate.
  if (first && !m_LogonName.empty()) return false;
  const bool written = first ? writeOutput(m_chain.data(), m_chain.length(), output, outputLength)
                             : writeOutput("", 0, output, outputLength);
  if (!written) return false;
  m_status = first ? Completed : Authenticated;
  // The first step sends token 1 with StatusContinue and moves to Completed. Every later step
  // sends token 3 with StatusFinal and moves to Authenticated.
  status = first ? Manager::StatusContinue : Manager::StatusFinal;
  return true;
}

// ---- server --------------------------------------------------------------------------

bool MethodX509Internal::Acceptor::evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                                            Manager::Status& status) {
  output = nullptr;
  outputLength = 0;
  bool ok = false;
  // A null or empty input fails in every state, and so does any step once the state is Completed.
  if (input != nullptr && inputLength != 0) {
    switch (m_status) {
      case Initialized:
        ok = handleAuthRequest(input, inputLength) && writeOutput("", 0, output, outputLength);
        // The state becomes Authenticated only after the request is checked and the answer
        // written, so a connect step is accepted only after a successful first step.
        if (ok) m_status = Authenticated;
        break;
      case Authenticated:
        // The connect request; its token is not read.
        ok = writeOutput("", 0, output, outputLength);
        break;
      case Completed: break;
    }
  }
  if (ok) {
    status = Manager::StatusComplete;
    return true;
  }
  // Every failure clears the output, drops the last token and moves to Completed, so each later
  // step also fails.
  output = nullptr;
  outputLength = 0;
  m_outCodec.reset();
  m_status = Completed;
  status = Manager::StatusError;
  return false;
}

bool MethodX509Internal::Acceptor::takeChain(const Common::Buffer& parameter, Chain& chain) {
  const void* address = nullptr;
  if (!addressOf(parameter, address)) {
    X509_TRACE(Trace_Warning, "X509Internal: chain parameter of length " << parameter.m_Length << " refused");
    return false;
  }
  // The lock is held from the lookup through the copy, so an unregister from a client half waits
  // until the handles are copied.
  Synchronization::UncheckedMutexScope hold(s_RegistryLock);
  const std::vector<const void*>& r = registry();
  if (std::find(r.begin(), r.end(), address) == r.end()) {
    X509_TRACE(Trace_Warning, "X509Internal: certificate chain not registered in this process, refused");
    return false;
  }
  const Chain& registered = *static_cast<const Chain*>(address);
  chain.assign(registered.begin(), registered.end());
  return true;
}

bool MethodX509Internal::Acceptor::validateChain(const Chain& chain, Crypto::X509::CertificateHndl& leaf, bool& valid) {
  Crypto::Provider::Provider* provider = Crypto::Provider::Provider::getInstance();
  if (provider == nullptr) {
    X509_TRACE(Trace_Warning, "could not validate x509! No crypto provider!");
    return false;
  }
  Crypto::X509::CertificateStoreHndl store;
  // The database PSE store for X.509 is tried first, and the provider's file-based trust store is
  // the fallback.
  if (Crypto::CertAdm::AbstractPSEStoreManager* pse = Crypto::CertAdm::AbstractPSEStoreManager::getInstance()) {
    X509_TRACE(Trace_Info, "PSE Store Manager initialized, try to obtain PSE store for X509");
    store = pse->getPSEStore(Crypto::CertAdm::X509);
  }
  if (!store.is_valid()) {
    X509_TRACE(Trace_Info, "No DB PSE store found for X509, use file-based");
    store = provider->getFileBasedTrustStore();
    if (store.is_valid()) X509_TRACE(Trace_Debug, "Using file-based PSE store " << store->getName());
  }
  if (!store.is_valid()) {
    X509_TRACE(Trace_Info, "could not validate x509! No truststore!");
    return false;
  }
  leaf = provider->getCertificateLeafFromChain(chain);
  // A true return means validation ran, and valid carries its outcome. valid is also false when
  // the chain yields no leaf.
  valid = leaf.is_valid() && store->validateCertificate(leaf, chain);
  if (!valid) X509_TRACE(Trace_Info, "unsuccessful login attempt via X509Internal! (could not validate certificate)");
  return true;
}

bool MethodX509Internal::Acceptor::mapUser(Crypto::X509::Certificate& leaf, duz::string& user) {
  Catalog::AbstractCatalogInfo& catalog = *Catalog::AbstractCatalogInfo::getInstance();
  Crypto::X509::PrincipalHndl subject = leaf.getSubject(), issuer = leaf.getIssuer();
  if (!subject.is_valid() || !issuer.is_valid()) return false;
  duz::string subjectName(m_Allocator), issuerName(m_Allocator);
  subject->getName(subjectName);
  issuer->getName(issuerName);
  X509_TRACE(Trace_Debug, "subject=" << subjectName << ", issuer=" << issuerName);
  // The names are tried as UTF-8 first and, when no mapping matches, again in Latin-1 form.
  bool mapped = catalog.getX509UserMapping(subjectName, issuerName, user);
  if (!mapped) {
    X509_TRACE(Trace_Debug, "getX509UserMapping with Utf8 NOT successful retrying with Latin1");
    subject->getName_Latin1(subjectName);
    issuer->getName_Latin1(issuerName);
    mapped = catalog.getX509UserMapping(subjectName, issuerName, user);
  }
  X509_TRACE(Trace_Debug, "logonName=" << user);
  return mapped;
}

bool MethodX509Internal::Acceptor::handleAuthRequest(const void* input, Length inputLength) {
  duz::smart_ptr<Codec> codec = Codec::create(m_Allocator);
  Common::Buffer name, parameter;
  // The token must be exactly the wire name plus a non-empty parameter; takeChain then checks the
  // parameter's width.
  if (!codec.is_valid() || !codec->assign(input, inputLength) || codec->getParameterCount() != 2 ||
      !codec->getParameter(name) || !name.equals(kName) || !codec->getParameter(parameter) || parameter.m_Length == 0)
    return false;
  Chain chain(m_Allocator);
  if (!takeChain(parameter, chain)) return false;

  Crypto::X509::CertificateHndl leaf;
  bool valid = false;
  if (!validateChain(chain, leaf, valid)) return false;
  // A missing catalog fails the request before the validation outcome is read, and mapUser relies
  // on this check.
  if (Catalog::AbstractCatalogInfo::getInstance() == nullptr) {
    X509_TRACE(Trace_Warning, "unsuccessful login attempt via X509Internal! (no catalog)");
    return false;
  }
  if (!valid) return false;

  duz::string user(m_Allocator);
  Catalog::AbstractCatalogInfo& catalog = *Catalog::AbstractCatalogInfo::getInstance();
  // The mapped user must pass the catalog's logon check and have X.509 logon enabled.
  if (!mapUser(*leaf, user) || !catalog.checkUserForLogon(user)) return false;
  if (!catalog.isX509LogonActivated(user)) {
    X509_TRACE(Trace_Info, "unsuccessful login attempt via X509Internal! (user not activated for x509)");
    return false;
  }
  // An empty mapped user still succeeds but leaves the logon name as it was.
  if (!user.empty()) setLogonName(user);
  return true;
}

}  // namespace Authentication
