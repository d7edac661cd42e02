/*
 * Keeps one provider per provider type in a process-wide table and adds the services that do not
 * depend on the crypto library. Providers are made lazily from factories that the implementations
 * install with setFactory or setFactoryIfAbsent, so a factory must be in place before the first
 * getInstance for its type. getInstance publishes the new instance with a compare-exchange, so
 * concurrent first callers agree on one, and shutdown takes each instance out again and destroys
 * it. The digest calls hide a Crypto::Primitive::MAC behind the opaque HashCtx: initHash makes it,
 * updateHash and finalHash feed and finish it, and freeHash destroys it.
 */
#include "Crypto/Provider/Provider.hpp"

#include <new>

#include "Crypto/Allocator.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/Primitive/MAC.hpp"
#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Trace.hpp"
#include "duz/ostream"

namespace Crypto {
namespace Provider {

namespace {

// Indexed by provider type; only TypeOpenSSL and TypeLockwellCore have a
// provider.
Provider* s_Instances[None + 1] = {};
// Zero-initialised, so a type has no factory until one is installed; None + 1 slots cover every
// Type value from 0 to 3.
Provider::Factory s_Factories[None + 1] = {};

// Guards every index into both tables: TypeMSCrypto and None are refused, so their slots stay null
// forever.
bool hasProvider(Type type) { return type == TypeOpenSSL || type == TypeLockwellCore; }

// Builds a trace stream only when the level is active, so a disabled trace costs one check; line
// is the caller's, passed in with __LINE__.
void trace(Diagnose::TraceLevel level, const char* text, int line) {
  if (!Diagnose::TraceStream::isActive(TRACE_CRYPTO, level)) return;
  Diagnose::TraceStream t(TRACE_CRYPTO, level, __FILE__, line);
  t << text;
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

const char* Provider::getLibraryVersion() { return nullptr; }
const char* Provider::getFipsVersion() { return nullptr; }
void Provider::resetFileBasedTrustStore() {}
const char* Provider::getLoadErrorFromCryptoLib() { return nullptr; }

// The atomic exchange hands back the previous factory so that a test can put it back later. For a
// type without a provider nothing is installed and null comes back, the same value as "none was
// installed".
Provider::Factory Provider::setFactory(Type type, Factory factory) {
  if (!hasProvider(type)) return nullptr;
  return __atomic_exchange_n(&s_Factories[type], factory, __ATOMIC_ACQ_REL);
}

// Compares against null, so of several racing installers only the first wins. A type without a
// provider also gives false.
bool Provider::setFactoryIfAbsent(Type type, Factory factory) {
  if (!hasProvider(type)) return false;
  Factory none = nullptr;
  return __atomic_compare_exchange_n(&s_Factories[type], &none, factory, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

Provider* Provider::getInstance(Type type) {
  Factory factory = hasProvider(type) ? __atomic_load_n(&s_Factories[type], __ATOMIC_ACQUIRE)
                                      : nullptr;
  if (factory == nullptr) {
    trace(Diagnose::Trace_Error, "Wrong Provider!", __LINE__);
    return nullptr;
  }
  Provider* instance = __atomic_load_n(&s_Instances[type], __ATOMIC_ACQUIRE);
  if (instance == nullptr) {
    // Made from Crypto::getAllocator(), not from any provider's m_Allocator. A factory that gives
    // null makes getInstance return null without a trace, and a later call tries again.
    Provider* made = factory(Crypto::getAllocator());
    if (made == nullptr) return nullptr;
    // Threads that make the first instance at once all use the one stored
    // first; the others' go back.
    if (__atomic_compare_exchange_n(&s_Instances[type], &instance, made, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      // This thread's instance was stored. On failure the compare-exchange has already loaded the
      // winner into instance.
      instance = made;
    } else {
      // The losing instance is never published, so it can be destroyed here and its memory
      // returned to the allocator it came from.
      made->~Provider();
      Crypto::getAllocator().deallocate(made);
    }
  }
  // Traced on every call, not only the first; orEmpty is needed because the default
  // getLibraryVersion returns null.
  if (Diagnose::TraceStream::isActive(TRACE_CRYPTO, Diagnose::Trace_Info)) {
    Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Info, __FILE__, __LINE__);
    if (type == TypeLockwellCore)
      t << "Using crypto lib " << orEmpty(instance->getLibraryName()) << ":"
        << orEmpty(instance->getLibraryVersion());
    else
      t << "Using crypto lib " << orEmpty(instance->getLibraryVersion());
  }
  return instance;
}

Provider* Provider::getInstance() {
  // The configuration pointer is used without a check.
  return getInstance(Crypto::Configuration::getConfiguration()->getProviderType());
}

void Provider::shutdown() {
  for (Type type : {TypeOpenSSL, TypeLockwellCore}) {
    // Exchanging in null before destroying means a later getInstance sees an empty slot and makes
    // a fresh instance; the installed factories are kept.
    Provider* instance = __atomic_exchange_n(&s_Instances[type], nullptr, __ATOMIC_ACQ_REL);
    if (instance == nullptr) continue;
    instance->~Provider();
    Crypto::getAllocator().deallocate(instance);
  }
}

void Provider::initHash(HashCtx& ctx, HashType type) {
  Crypto::Primitive::MAC::Type macType;
  switch (type) {
    case MD5: macType = Crypto::Primitive::MAC::TypeMD5; break;
    case SHA1: macType = Crypto::Primitive::MAC::TypeSHA1; break;
    case SHA256: macType = Crypto::Primitive::MAC::TypeSHA256; break;
    // DSS1, SHA384, SHA512 and any other value leave ctx null, so later updateHash and finalHash
    // calls on it only trace. ctx is also null when MAC::create fails.
    default:
      ctx = nullptr;
      trace(Diagnose::Trace_Error, "Unknown Hash Type!", __LINE__);
      return;
  }
  Crypto::Primitive::MAC* mac = Crypto::Primitive::MAC::create(macType, m_Allocator);
  if (mac != nullptr) mac->initialize();
  ctx = mac;
}

void Provider::updateHash(HashCtx ctx, const void* data, size_t length) {
  if (ctx == nullptr) {
    trace(Diagnose::Trace_Warning, "Wrong Parameters: context is NULL", __LINE__);
    return;
  }
  static_cast<Crypto::Primitive::MAC*>(ctx)->update(data, length);
}

void Provider::finalHash(HashCtx ctx, void* out, size_t length) {
  // A zero length is refused, as is a missing output, so final is never asked to write nothing.
  if (ctx == nullptr || out == nullptr || length == 0) {
    trace(Diagnose::Trace_Warning, "Wrong Parameters!", __LINE__);
    return;
  }
  static_cast<Crypto::Primitive::MAC*>(ctx)->final(out, length);
}

void Provider::freeHash(HashCtx& ctx) {
  if (ctx == nullptr) return;
  Crypto::Primitive::MAC::destroy(static_cast<Crypto::Primitive::MAC*>(ctx));
  // Nulling the caller's handle makes a second freeHash a no-op.
  ctx = nullptr;
}

size_t Provider::getHashLength(HashCtx ctx) {
  return ctx != nullptr ? static_cast<Crypto::Primitive::MAC*>(ctx)->getLength() : 0;
}

Crypto::X509::CertificateHndl Provider::getCertificateLeafFromChain(
    const duz::vector<Crypto::X509::CertificateHndl>& chain) {
  Crypto::X509::CertificateHndl leaf;
  // Checks every pair, n × n comparisons. Example: [root, intermediate, leaf]. The root is skipped
  // against itself (j == i), but its subject is the intermediate's issuer; the intermediate's
  // subject is the leaf's issuer; the leaf's subject issues nothing, so the leaf is returned.
  const size_t n = chain.size();
  for (size_t i = 0; i < n; ++i) {
    if (!chain[i].is_valid()) continue;
    Crypto::X509::PrincipalHndl subject = chain[i]->getSubject();
    bool issuedAnother = false;
    // A subject that cannot be read stops the inner loop at once, so that certificate counts as
    // the leaf.
    for (size_t j = 0; j < n && !issuedAnother && subject.is_valid(); ++j) {
      if (j == i || !chain[j].is_valid()) continue;
      Crypto::X509::PrincipalHndl issuer = chain[j]->getIssuer();
      issuedAnother = issuer.is_valid() && *subject == *issuer;
    }
    if (!issuedAnother) {
      // The first match wins: with two unrelated certificates the earlier one is returned.
      leaf.reset_(chain[i].get());
      break;
    }
  }
  return leaf;
}

// Four random bytes, all 32 bits spread evenly over the whole range.
template <>
void Provider::getRandomNumber<double>(double& out, double min, double max) {
  unsigned char bytes[4] = {0, 0, 0, 0};
  getRandomBytes(bytes, sizeof bytes);
  // The bytes are joined least significant first. The fraction runs from 0 to 1 inclusive: value 0
  // gives min and value 0xFFFFFFFF gives exactly max. Example: min 10 and max 20 with value
  // UINT32_MAX / 2 gives about 15.
  uint32_t value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                   uint32_t(bytes[3]) << 24;
  double fraction = double(value) / double(UINT32_MAX);
  out = min + fraction * (max - min);
  if (out > max) out = max;  // rounding at the top end
}

}  // namespace Provider
}  // namespace Crypto
