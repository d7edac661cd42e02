#include "Crypto/X509/OpenSSL/CertificateStore.hpp"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "BasisClient/System/UX.hpp"
#include "Crypto/Common/Buffer.hpp"
#include "Crypto/Common/Exception.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/Provider/OpenSSL/StoreFile.hpp"
#include "Crypto/SSL/OpenSSL/Context.hpp"
#include "Crypto/Trace.hpp"
#include "Crypto/X509/OpenSSL/Certificate.hpp"
#include "Crypto/X509/OpenSSL/Principal.hpp"
#include "duz/bad_alloc"
#include "duz/exception"
#include "duz/mem_ref"

namespace Crypto {
namespace X509 {
namespace OpenSSL {

namespace ossl = Crypto::Provider::ossl;
typedef Crypto::Provider::OpenSSL Library;

namespace {

// The component tag of the store's lock (TC_OTHER of the runtime's list).
const duz::tavo_component kComponentOther = static_cast<duz::tavo_component>(26);

const int kKeyBits = 2048;
const unsigned long kPublicExponent = 65537;
const int kEvpPkeyRsa = 6;
const long kVersion3 = 2;  // the version field counts from 0
const long kValiditySeconds = 365L * 86400L;
const int kSerialBytes = 16;
const int kLookupCertificates = 1;  // X509_LU_X509
const int kVerifyOk = 0;            // X509_V_OK

CertificateStore::TrustStoreSource s_TrustStoreSource = nullptr;

void trace(Diagnose::TraceLevel level, const char* text, int line) {
  if (!Diagnose::TraceStream::isActive(TRACE_CRYPTO, level)) return;
  Diagnose::TraceStream t(TRACE_CRYPTO, level, __FILE__, line);
  t << text;
}

void traceName(Diagnose::TraceLevel level, const char* text, const char* name, int line) {
  if (!Diagnose::TraceStream::isActive(TRACE_CRYPTO, level)) return;
  Diagnose::TraceStream t(TRACE_CRYPTO, level, __FILE__, line);
  t << text << name;
}

// Everything a memory channel holds, read out into out in one block of the
// size it holds: a buffer that grew would give back copies of the key
// unwiped.
bool drain(Library& api, ossl::BIO* channel, Crypto::Buffer& out) {
  out.size_used(0);
  const size_t pending = api.BIO_ctrl_pending(channel);
  if (pending > static_cast<size_t>(INT_MAX)) return false;
  out.reserve(pending);
  size_t used = 0;
  while (used < pending) {
    int n = api.BIO_read(channel, static_cast<char*>(out.get_nc()) + used, static_cast<int>(pending - used));
    if (n <= 0) return false;
    used += static_cast<size_t>(n);
  }
  out.size_used(used);
  return true;
}

// The PEM text a store file holds is secret (it carries the private key):
// wiped before the buffer goes back.
void wipe(Crypto::Buffer& text) {
  text.wipe();
  text.size_used(0);
}

bool writeAll(int fd, const Crypto::Buffer& text) {
  const char* p = static_cast<const char*>(text.get());
  size_t left = text.size_used();
  while (left != 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return ::fsync(fd) == 0;
}

const int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Creates path (which must not exist: neither a file nor a link) with mode
// 0600 and writes text into it; removes what it made when a write fails.
bool writeNewFile(const char* path, const Crypto::Buffer& text) {
  int fd = ::open(path, kCreateFlags, 0600);
  if (fd < 0) return false;
  bool ok = writeAll(fd, text);
  ok = ::close(fd) == 0 && ok;
  if (!ok) ::unlink(path);
  return ok;
}

// Writes text to a new file of its own beside path, then renames it over
// path: readers see the old file or the new one, never a part, and a link
// at path is replaced, never followed.
bool replaceFile(Library& api, const char* path, const Crypto::Buffer& text, duz::allocator& allocator) {
  static const char kDigits[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[6];
    if (api.RAND_bytes(random, sizeof random) != 1) return false;
    duz::string temporary(path, allocator);
    temporary += ".tmp";
    for (unsigned char b : random) {
      temporary += kDigits[b >> 4];
      temporary += kDigits[b & 15];
    }
    int fd = ::open(temporary.c_str(), kCreateFlags, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    bool ok = writeAll(fd, text);
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
  }
  return false;
}

// The library's objects of one operation, freed on every exit.
struct Objects {
  explicit Objects(Library& a) : api(a) {}
  ~Objects() {
    if (certificate != nullptr) api.X509_free(certificate);
    if (key != nullptr) api.EVP_PKEY_free(key);
    if (rsa != nullptr) api.RSA_free(rsa);
    if (caCertificates != nullptr) {
      for (int i = 0, n = api.sk_num(caCertificates); i < n; ++i) {
        ossl::X509* ca = static_cast<ossl::X509*>(api.sk_value(caCertificates, i));
        if (ca != nullptr) api.X509_free(ca);
      }
      api.sk_free(caCertificates);
    }
    if (pkcs12 != nullptr) api.PKCS12_free(pkcs12);
    if (input != nullptr) api.BIO_free(input);
    if (output != nullptr) api.BIO_free(output);
    if (time != nullptr) api.ASN1_TIME_free(time);
    if (storeContext != nullptr) api.X509_STORE_CTX_free(storeContext);
    if (untrusted != nullptr) api.sk_free(untrusted);
    api.ERR_clear_error();
  }
  Library& api;
  ossl::X509* certificate = nullptr;
  ossl::EVP_PKEY* key = nullptr;
  ossl::RSA* rsa = nullptr;
  ossl::STACK* caCertificates = nullptr;
  ossl::PKCS12* pkcs12 = nullptr;
  ossl::BIO* input = nullptr;
  ossl::BIO* output = nullptr;
  ossl::ASN1_TIME* time = nullptr;
  ossl::X509_STORE_CTX* storeContext = nullptr;
  ossl::STACK* untrusted = nullptr;
};

// The trust store of one lookup or validation: the X.509 store of the
// process-wide configuration's external TLS context when that is an OpenSSL
// context (or what the installed source gives). The context stays
// referenced until the operation ends, so its store cannot go away under it.
class TrustStore {
 public:
  explicit TrustStore(Library& api) : m_pStore(nullptr) {
    CertificateStore::TrustStoreSource source = __atomic_load_n(&s_TrustStoreSource, __ATOMIC_ACQUIRE);
    if (source != nullptr) {
      m_pStore = source(api);
      return;
    }
    try {
      Crypto::ConfigurationHndl configuration = Crypto::Configuration::getConfiguration();
      if (configuration.is_valid()) m_hContext = configuration->getExternalSSLContext();
    } catch (const duz::bad_alloc&) {
      throw;
    } catch (const duz::exception& e) {
      // Settings that do not make a TLS context leave nothing to trust.
      if (Diagnose::TraceStream::isActive(TRACE_CRYPTO, Diagnose::Trace_Error)) {
        Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Error, __FILE__, __LINE__);
        t << "No external TLS context: " << e.what();
      }
      return;
    }
    const Crypto::SSL::OpenSSL::Context* context =
        dynamic_cast<const Crypto::SSL::OpenSSL::Context*>(m_hContext.get());
    if (context != nullptr && context->getHandle() != nullptr)
      m_pStore = api.SSL_CTX_get_cert_store(context->getHandle());
  }
  ossl::X509_STORE* get() const { return m_pStore; }

 private:
  Crypto::SSL::ContextHndl m_hContext;
  ossl::X509_STORE* m_pStore;
};

bool setValidity(Objects& o, ossl::X509* certificate) {
  o.time = o.api.X509_gmtime_adj(nullptr, 0);
  if (o.time == nullptr || o.api.X509_set_notBefore(certificate, o.time) != 1) return false;
  if (o.api.X509_gmtime_adj(o.time, kValiditySeconds) == nullptr) return false;
  return o.api.X509_set_notAfter(certificate, o.time) == 1;
}

// A positive serial number of kSerialBytes random bytes (RFC 5280 allows up
// to 20): the top bit clear keeps it positive, the next one set keeps its
// length.
bool setRandomSerial(Library& api, ossl::X509* certificate) {
  unsigned char serial[kSerialBytes];
  if (api.RAND_bytes(serial, sizeof serial) != 1) return false;
  serial[0] = static_cast<unsigned char>((serial[0] & 0x7F) | 0x40);
  return api.ASN1_STRING_set(api.X509_get_serialNumber(certificate), serial, sizeof serial) == 1;
}

// The library certificate behind a certificate of this family; null for a
// certificate of any other class, whatever type it reports.
ossl::X509* libraryCertificate(const CertificateHndl& certificate) {
  Certificate* ours = dynamic_cast<Certificate*>(certificate.get());
  return ours != nullptr ? ours->getHandle() : nullptr;
}

}  // namespace

CertificateStore::CertificateStore(const char* name, duz::allocator& allocator)
    : Crypto::X509::CertificateStore(name, allocator),
      m_API(Library::getInstance()),
      m_hOwnCertificate(),
      m_verifyMutex("Crypto/X509/OpenSSL/VerifyCertificate", kComponentOther) {}

CertificateStore::~CertificateStore() { m_hOwnCertificate.reset(); }

Library& CertificateStore::getAPI() {
  if (!m_API.isInitialized()) m_API.throwInitError();
  return m_API;
}

void CertificateStore::requireName() const {
  if (m_Name.empty())
    duz::tThrow(duz::runtime_error(__FILE__, __LINE__, Crypto__ErrorX509StoreNameUnknown()));
}

CertificateHndl CertificateStore::getOwnCertificate() {
  Library& api = getAPI();
  requireName();
  // Read outside every library call, which gets the bytes (StoreFile.hpp).
  Crypto::Provider::StoreFile text;
  if (text.read(m_Name.c_str()) != Crypto::Provider::StoreFile::Read) return CertificateHndl();
  ossl::BIO* file = text.open(api);
  if (file == nullptr) {
    api.ERR_clear_error();
    return CertificateHndl();
  }
  ossl::X509* x509 = api.PEM_read_bio_X509(file, nullptr, Crypto::Provider::refusePassphrase, nullptr);
  api.BIO_free(file);
  if (x509 == nullptr) {
    api.ERR_clear_error();
    return CertificateHndl();
  }
  m_hOwnCertificate = Certificate::create(x509, api, m_Allocator);
  return m_hOwnCertificate;
}

bool CertificateStore::createSelfSignedCertificate(const char* subject) {
  // The file is written and closed, or removed, by the call that made it.
  const System::UX::CancelHold hold;
  Library& api = getAPI();
  requireName();
  // The store is made only where none exists: an existing file, or a link,
  // is never truncated or followed.
  struct stat st;
  if (::lstat(m_Name.c_str(), &st) == 0) {
    traceName(Diagnose::Trace_Warning, "createSelfSignedCertificate: key store already exists: ",
              m_Name.c_str(), __LINE__);
    return false;
  }
  if (subject == nullptr) return false;
  PrincipalHndl principal;
  try {
    new (principal.mem_ref(), m_Allocator, sizeof(Principal)) Principal(subject, api, m_Allocator);
  } catch (const duz::exception&) {
    return false;
  }
  ossl::X509_NAME* name = static_cast<ossl::X509_NAME*>(principal->getHandle());
  if (name == nullptr) {
    trace(Diagnose::Trace_Info, "createSelfSignedCertificate: subject name cannot be parsed", __LINE__);
    return false;
  }

  Objects o(api);
  o.key = api.EVP_PKEY_new();
  if (o.key == nullptr) return false;
  o.rsa = api.RSA_generate_key(kKeyBits, kPublicExponent, nullptr, nullptr);
  if (o.rsa == nullptr || api.EVP_PKEY_assign(o.key, kEvpPkeyRsa, o.rsa) != 1) return false;
  o.rsa = nullptr;  // the key owns it now
  o.certificate = api.X509_new();
  if (o.certificate == nullptr || api.X509_set_version(o.certificate, kVersion3) != 1 ||
      !setRandomSerial(api, o.certificate) || !setValidity(o, o.certificate) ||
      api.X509_set_pubkey(o.certificate, o.key) != 1 || api.X509_set_subject_name(o.certificate, name) != 1 ||
      api.X509_set_issuer_name(o.certificate, name) != 1 ||
      api.X509_sign(o.certificate, o.key, api.EVP_sha256()) <= 0)
    return false;

  o.output = api.BIO_new(api.BIO_s_mem());
  if (o.output == nullptr ||
      api.PEM_write_bio_PrivateKey(o.output, o.key, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      api.PEM_write_bio_X509(o.output, o.certificate) != 1)
    return false;
  Crypto::Buffer text;
  bool written = drain(api, o.output, text) && writeNewFile(m_Name.c_str(), text);
  wipe(text);
  if (!written)
    traceName(Diagnose::Trace_Error, "createSelfSignedCertificate: cannot write key store ", m_Name.c_str(),
              __LINE__);
  return written;
}

bool CertificateStore::importPKCS12(const void* data, size_t length, const duz::string&) {
  const System::UX::CancelHold hold;
  requireName();
  Library& api = getAPI();
  // Only the bytes the caller gives are read: a blob's own DER header never
  // decides how far.
  if (data == nullptr || length == 0 || length > static_cast<size_t>(INT_MAX)) return false;
  Objects o(api);
  o.input = api.BIO_new(api.BIO_s_mem());
  if (o.input == nullptr || api.BIO_write(o.input, data, static_cast<int>(length)) != static_cast<int>(length))
    return false;
  o.pkcs12 = api.d2i_PKCS12_bio(o.input, nullptr);
  if (o.pkcs12 == nullptr ||
      api.PKCS12_parse(o.pkcs12, "", &o.key, &o.certificate, &o.caCertificates) != 1)
    return false;

  o.output = api.BIO_new(api.BIO_s_mem());
  if (o.output == nullptr) return false;
  if (o.key != nullptr &&
      api.PEM_write_bio_PrivateKey(o.output, o.key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return false;
  if (o.certificate != nullptr && api.PEM_write_bio_X509(o.output, o.certificate) != 1) return false;
  if (o.caCertificates != nullptr) {
    for (int i = 0, n = api.sk_num(o.caCertificates); i < n; ++i) {
      ossl::X509* ca = static_cast<ossl::X509*>(api.sk_value(o.caCertificates, i));
      if (ca == nullptr || api.PEM_write_bio_X509(o.output, ca) != 1) return false;
    }
  }
  Crypto::Buffer text;
  bool written = drain(api, o.output, text) && replaceFile(api, m_Name.c_str(), text, m_Allocator);
  wipe(text);
  if (!written)
    traceName(Diagnose::Trace_Error, "importPKCS12: cannot write key store ", m_Name.c_str(), __LINE__);
  return written;
}

bool CertificateStore::exportPKCS12(const char*, const char*, const char*) { return false; }

bool CertificateStore::importCert(const void*, size_t) { return false; }

bool CertificateStore::validateCertificate(CertificateHndl& certificate,
                                           const duz::vector<CertificateHndl>& chain) {
  Library& api = getAPI();
  ossl::X509* leaf = libraryCertificate(certificate);
  if (leaf == nullptr) return false;
  Synchronization::UncheckedMutexScope guard(m_verifyMutex);
  TrustStore trust(api);
  ossl::X509_STORE* trustStore = trust.get();
  if (trustStore == nullptr) {
    trace(Diagnose::Trace_Error, "No trust store to validate against!", __LINE__);
    return false;
  }
  Objects o(api);
  o.storeContext = api.X509_STORE_CTX_new();
  if (o.storeContext == nullptr) {
    trace(Diagnose::Trace_Error, "Error during CTX creation!", __LINE__);
    return false;
  }
  if (chain.size() != 0) {
    o.untrusted = api.sk_new_null();
    if (o.untrusted == nullptr) trace(Diagnose::Trace_Error, "Error during STACK creation!", __LINE__);
    for (size_t i = 0; o.untrusted != nullptr && i < chain.size(); ++i) {
      ossl::X509* intermediate = libraryCertificate(chain[i]);
      if (intermediate == nullptr || api.sk_push(o.untrusted, intermediate) < 1) {
        trace(Diagnose::Trace_Error, "Error during STACK PUSH!", __LINE__);
        api.sk_free(o.untrusted);
        o.untrusted = nullptr;
      }
    }
  }
  if (api.X509_STORE_CTX_init(o.storeContext, trustStore, leaf, o.untrusted) != 1) {
    trace(Diagnose::Trace_Error, "Error during CTX initialization!", __LINE__);
    return false;
  }
  int result = api.X509_verify_cert(o.storeContext);
  int error = api.X509_STORE_CTX_get_error(o.storeContext);
  // A verdict counts only with the library's "ok": a result of 1 that a
  // callback let through despite an error is no success.
  if (result == 1 && error == kVerifyOk) return true;
  const char* text = api.X509_verify_cert_error_string(error);
  trace(result < 0 ? Diagnose::Trace_Error : Diagnose::Trace_Info, text != nullptr ? text : "", __LINE__);
  return false;
}

CertificateHndl CertificateStore::findCertificate(const char* subjectName) {
  if (subjectName == nullptr || *subjectName == '\0') return CertificateHndl();
  Library& api = getAPI();
  TrustStore trust(api);
  ossl::X509_STORE* trustStore = trust.get();
  if (trustStore == nullptr) return CertificateHndl();
  Objects o(api);
  o.storeContext = api.X509_STORE_CTX_new();
  if (o.storeContext == nullptr) {
    trace(Diagnose::Trace_Error, "Error during CTX creation!", __LINE__);
    return CertificateHndl();
  }
  if (api.X509_STORE_CTX_init(o.storeContext, trustStore, nullptr, nullptr) != 1) {
    trace(Diagnose::Trace_Error, "Error during CTX initialization!", __LINE__);
    return CertificateHndl();
  }
  PrincipalHndl principal;
  new (principal.mem_ref(), m_Allocator, sizeof(Principal)) Principal(subjectName, api, m_Allocator);
  const ossl::X509_NAME* name = static_cast<const ossl::X509_NAME*>(principal->getHandle());
  if (name == nullptr) {
    trace(Diagnose::Trace_Info, "Error during parsing of subjectname!", __LINE__);
    return CertificateHndl();
  }
  ossl::X509* found = api.getCertificateBySubject(o.storeContext, name);
  if (found == nullptr) return CertificateHndl();
  try {
    return Certificate::create(found, api, m_Allocator);
  } catch (const duz::bad_alloc&) {
    trace(Diagnose::Trace_Error, "bad alloc!", __LINE__);
    return CertificateHndl();
  }
}

bool CertificateStore::signData(const void*, size_t, duz::string&, Crypto::Provider::HashType,
                                Crypto::Provider::SignType) {
  return false;
}

bool CertificateStore::verifySignature(const duz::string&, const duz::string&, const duz::string&,
                                       Crypto::Provider::HashType, Crypto::Provider::SignType) {
  return false;
}

bool CertificateStore::cleanup() {
  if (!m_Name.empty()) ::unlink(m_Name.c_str());
  return true;
}

CertificateStoreHndl CertificateStore::create(const char* name, duz::allocator& allocator) {
  CertificateStoreHndl store;
  new (store.mem_ref(), allocator, sizeof(CertificateStore)) CertificateStore(name, allocator);
  return store;
}

Crypto::X509::CertificateStore::Factory CertificateStore::install() {
  return Crypto::X509::CertificateStore::setFactory(Crypto::Provider::TypeOpenSSL, &CertificateStore::create);
}

CertificateStore::TrustStoreSource CertificateStore::setTrustStoreSource(TrustStoreSource source) {
  return __atomic_exchange_n(&s_TrustStoreSource, source, __ATOMIC_ACQ_REL);
}

}  // namespace OpenSSL
}  // namespace X509
}  // namespace Crypto
