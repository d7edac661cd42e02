/*
 * Picks the Olvex store implementation from the configured provider. Each factory reads the
 * process configuration and forwards to the LockwellCore factory of the same name only when that
 * provider is LockwellCore; otherwise it returns an empty handle without using name.
 */
#include "Crypto/X509/OlvexCertificateStore.hpp"

#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/X509/LockwellCore/OlvexCertificateStore.hpp"

namespace Crypto {
namespace X509 {

namespace {

// The configuration is read on every factory call, so the answer follows whatever is configured at
// that moment.
bool lockwellCoreConfigured() {
  Crypto::ConfigurationHndl configuration = Crypto::Configuration::getConfiguration();
  return configuration->getProviderType() == Crypto::Provider::TypeLockwellCore;
}

}  // namespace

// A null name gives an empty pseName instead of a string built from a null pointer.
OlvexCertificateStore::OlvexCertificateStore(const char* name, duz::allocator& allocator)
    : CertificateStore(name, allocator), pseName(name != nullptr ? name : "", allocator) {}

OlvexCertificateStoreHndl OlvexCertificateStore::createInstance(const char* name, duz::allocator& allocator) {
  if (!lockwellCoreConfigured()) return OlvexCertificateStoreHndl();
  return LockwellCore::OlvexCertificateStore::createInstance(name, allocator);
}

OlvexCertificateStoreHndl OlvexCertificateStore::readInstance(const char* name, duz::allocator& allocator) {
  if (!lockwellCoreConfigured()) return OlvexCertificateStoreHndl();
  return LockwellCore::OlvexCertificateStore::readInstance(name, allocator);
}

OlvexCertificateStoreHndl OlvexCertificateStore::getPseInstance(const char* name, duz::allocator& allocator) {
  if (!lockwellCoreConfigured()) return OlvexCertificateStoreHndl();
  return LockwellCore::OlvexCertificateStore::getPseInstance(name, allocator);
}

}  // namespace X509
}  // namespace Crypto
