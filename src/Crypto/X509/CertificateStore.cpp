/*
 * Supplies the default bodies of the abstract certificate and store, and keeps one store factory
 * per provider type in a table that is read and written only through atomic operations, so
 * createInstance can run while families install theirs. A store of a type can be made only once a
 * factory for that type is installed.
 */
#include "Crypto/X509/CertificateStore.hpp"

namespace Crypto {
namespace X509 {

void Certificate::getAttribute(duz::string&, const char*) {}
void Certificate::getHexAttribute(Crypto::Buffer&, const char*) {}
void Certificate::getAll(duz::string&) {}
// Addresses are left empty here; dnsNames gets whatever getDNSNames puts there, and true says the
// names could be read.
bool Certificate::getHostNames(duz::vector<duz::string>& dnsNames, duz::vector<duz::string>& ipAddresses) {
  ipAddresses.clear();
  getDNSNames(dnsNames);
  return true;
}

namespace {
// Indexed by provider type; the provider families install theirs.
CertificateStore::Factory s_Factories[Crypto::Provider::None + 1] = {};
}  // namespace

CertificateStore::CertificateStore(const char* name, duz::allocator& allocator)
    : duz::allocated_refcounted(allocator),
      m_Name(name != nullptr ? name : "", allocator),
      m_Allocator(allocator) {}

CertificateStore::~CertificateStore() {}

bool CertificateStore::importPKCS12(const void* data, size_t length) {
  duz::string password(m_Allocator);
  return importPKCS12(data, length, password);
}

bool CertificateStore::signCertificate(CertificateStore&) { return false; }
bool CertificateStore::open() { return true; }
bool CertificateStore::close() { return true; }

CertificateStoreHndl CertificateStore::createInstance(Crypto::Provider::Type type, const char* name,
                                                      duz::allocator& allocator) {
  // The cast to unsigned also turns a negative type into a large value, so it is refused as well
  // as any type past None.
  if (static_cast<unsigned>(type) > Crypto::Provider::None) return CertificateStoreHndl();
  // The acquire load pairs with the release in setFactory and setFactoryIfAbsent, so whatever a
  // family set up before installing its factory is visible when the factory is called.
  Factory factory = __atomic_load_n(&s_Factories[type], __ATOMIC_ACQUIRE);
  if (factory == nullptr) return CertificateStoreHndl();
  return factory(name, allocator);
}

CertificateStore::Factory CertificateStore::setFactory(Crypto::Provider::Type type,
                                                       Factory factory) {
  if (static_cast<unsigned>(type) > Crypto::Provider::None) return nullptr;
  return __atomic_exchange_n(&s_Factories[type], factory, __ATOMIC_ACQ_REL);
}

bool CertificateStore::setFactoryIfAbsent(Crypto::Provider::Type type, Factory factory) {
  if (static_cast<unsigned>(type) > Crypto::Provider::None) return false;
  Factory none = nullptr;
  // Succeeds only while the slot holds null; on failure none receives the factory already
  // installed, which is not used.
  return __atomic_compare_exchange_n(&s_Factories[type], &none, factory, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

}  // namespace X509
}  // namespace Crypto
