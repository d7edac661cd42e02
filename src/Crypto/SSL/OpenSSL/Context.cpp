#include "Crypto/SSL/OpenSSL/Context.hpp"

#include <cstdio>
#include <new>

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "BasisClient/System/UX.hpp"
#include "Crypto/Allocator.hpp"
#include "Crypto/Common/Exception.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/Provider/OpenSSL/StoreFile.hpp"
#include "Crypto/SSL/OpenSSL/Engine.hpp"
#include "Crypto/Trace.hpp"
#include "duz/mem_ref"
#include "duz/stdexcept"

namespace Crypto {
namespace SSL {
namespace OpenSSL {

namespace ossl = Crypto::Provider::ossl;

namespace {

const char kSelfSignedSubject[] = "CN=KRO";
// The cipher names traced, at most.
const int kMaxTracedCiphers = 100;

// SSL_CTX_ctrl commands and the verify modes.
enum { CtrlExtraChainCert = 14, CtrlChainCert = 89, CtrlSetMinProtoVersion = 123, CtrlSetMaxProtoVersion = 124 };
enum { VerifyNone = 0, VerifyPeer = 1 };
// The wire numbers of the protocol versions.
enum : long {
  VersionSSL3 = 0x0300,
  VersionTLS1 = 0x0301,
  VersionTLS1_1 = 0x0302,
  VersionTLS1_2 = 0x0303,
  VersionTLS1_3 = 0x0304
};

// SSL_OP_ALL of the loaded library: its bits moved between releases.
uint64_t optionAll(unsigned long versionNumber) {
  if (versionNumber >= 0x30000000UL) return 0x80000850ULL;  // 3.x: no legacy server connect
  if (versionNumber >= 0x10100000UL) return 0x80000854ULL;  // 1.1.x
  return 0x80000BFFULL;                                      // before 1.1.0
}

// SSL_OP_CLEANSE_PLAINTEXT (3.0 and later). The library decrypts each record
// in place in its read buffer and keeps the buffer until the connection is
// freed: without the option the plaintext of the last records read, a
// reply's tokens and data among it, stays there and goes back to the heap
// unwiped. With it the library wipes the plaintext once the record is
// read, and the buffer as it frees it. Libraries before 3.0 have no such
// option and keep the plaintext.
uint64_t optionCleansePlaintext(unsigned long versionNumber) { return versionNumber >= 0x30000000UL ? 0x2ULL : 0; }

long wireVersion(SSL::ProtocolVersion version) {
  switch (version) {
    case SSL::SSL30:
      return VersionSSL3;
    case SSL::TLS10:
      return VersionTLS1;
    case SSL::TLS11:
      return VersionTLS1_1;
    case SSL::TLS12:
      return VersionTLS1_2;
    case SSL::HIGHEST_AVAILABLE:
      break;
  }
  return 0;
}

[[noreturn]] void raiseCreateContext(const char* prefix, const char* text) {
  duz::string message(prefix, Crypto::getAllocator());
  message += text != nullptr ? text : "";
  duz::runtime_error e(__FILE__, __LINE__, Crypto__ErrorSSLCreateContext());
  e << duz::msgarg_text("ErrorText", message.c_str(), false);
  duz::tThrow(e);
}

// "SSL <what> store <why>: <name>" for a store file that was not read.
[[noreturn]] void raiseStoreFile(const char* what, Crypto::Provider::StoreFile::Status status, const char* name) {
  duz::string prefix("SSL ", Crypto::getAllocator());
  prefix += what;
  prefix += " store ";
  prefix += Crypto::Provider::StoreFile::describe(status);
  prefix += ": ";
  raiseCreateContext(prefix.c_str(), name);
}

// The subject names of the trust store's certificates, once each, as the
// list of CAs a server names to its clients.
class CANames {
 public:
  explicit CANames(Crypto::Provider::OpenSSL& api) : m_API(api), m_Names(api.sk_new_null()) {}
  ~CANames() {
    if (m_Names == nullptr) return;
    for (int i = 0, n = m_API.sk_num(m_Names); i < n; ++i)
      m_API.X509_NAME_free(static_cast<ossl::X509_NAME*>(m_API.sk_value(m_Names, i)));
    m_API.sk_free(m_Names);
  }
  bool add(const ossl::X509* certificate) {
    if (m_Names == nullptr) return false;
    const ossl::X509_NAME* name = m_API.X509_get_subject_name(certificate);
    if (name == nullptr) return false;
    for (int i = 0, n = m_API.sk_num(m_Names); i < n; ++i)
      if (m_API.X509_NAME_cmp(name, static_cast<const ossl::X509_NAME*>(m_API.sk_value(m_Names, i))) == 0) return true;
    ossl::X509_NAME* copy = m_API.X509_NAME_dup(name);
    if (copy != nullptr && m_API.sk_push(m_Names, copy) > 0) return true;
    if (copy != nullptr) m_API.X509_NAME_free(copy);
    return false;
  }
  // Hands the list to the context, which owns it from then on.
  void giveTo(ossl::SSL_CTX* ctx) {
    m_API.SSL_CTX_set_client_CA_list(ctx, m_Names);
    m_Names = nullptr;
  }

 private:
  Crypto::Provider::OpenSSL& m_API;
  ossl::STACK* m_Names;
};

}  // namespace

int verify_callback(int ok, ossl::X509_STORE_CTX*) { return ok; }

Context::Context(Crypto::Configuration* configuration, ContextType ctype,
                 duz::allocator& allocator)
    : Crypto::SSL::Context(configuration, ctype, allocator),
      m_Handle(nullptr),
      m_API(Crypto::Provider::OpenSSL::getInstance()) {
  if (configuration == nullptr)
    duz::tThrow(duz::runtime_error(__FILE__, __LINE__, "TLS context without a configuration"));
  m_hKeyStore = Crypto::X509::CertificateStore::createInstance(
      Crypto::Provider::TypeOpenSSL, ContextHelper::getKeyStoreName(*configuration, ctype),
      allocator);
  if (ctype == SMART_DATA_ACCESS) {
    m_hKeyStore.reset();
    duz::tThrow(duz::runtime_error(__FILE__, __LINE__,
                                   "Feature not supported: System PKI not possible with OpenSSL!"));
  }
  m_hTrustStore = Crypto::X509::CertificateStore::createInstance(
      Crypto::Provider::TypeOpenSSL, ContextHelper::getTrustStoreName(*configuration, ctype),
      allocator);
}

Context::~Context() {
  if (m_Handle != nullptr) m_API.SSL_CTX_free(m_Handle);
  m_hTrustStore.reset();
  m_hKeyStore.reset();
}

void Context::getErrorDescription(duz::string& errorTxt) { m_API.getErrorDescription(errorTxt); }

void Context::failWithLibraryError(ossl::SSL_CTX* ctx) {
  duz::string text(Crypto::getAllocator());
  getErrorDescription(text);
  m_API.SSL_CTX_free(ctx);
  raiseCreateContext("", text.c_str());
}

void Context::initialize() {
  // Reads the key and trust stores, may write a key store, and holds the
  // library's objects outside RAII: no cancel acts before it returns.
  const System::UX::CancelHold hold;
  if (!m_API.isInitialized()) m_API.throwInitError();
  const Crypto::Configuration& configuration = *m_hConfiguration;
  const bool verify = ContextHelper::isCertificateVerificationRequired(configuration, m_ContextType);

  if (m_hKeyStore.is_valid() && !m_hKeyStore->getOwnCertificate().is_valid() &&
      ContextHelper::isSelfSignedCertificateAllowed(configuration, m_ContextType))
    m_hKeyStore->createSelfSignedCertificate(kSelfSignedSubject);

  // The stores are read here, outside every library call; the library gets
  // their bytes (StoreFile.hpp). A store that could not be made has no file
  // either.
  const char* keyName = m_hKeyStore.is_valid() ? m_hKeyStore->getName() : "";
  const char* trustName = m_hTrustStore.is_valid() ? m_hTrustStore->getName() : "";
  Crypto::Provider::StoreFile keyFile;
  if (keyFile.read(keyName) != Crypto::Provider::StoreFile::Read)
    raiseStoreFile("key", keyFile.status(),
                   m_hKeyStore.is_valid() ? keyName : ContextHelper::getKeyStoreName(configuration, m_ContextType));
  Crypto::Provider::StoreFile trustFile;
  if (trustFile.read(trustName) != Crypto::Provider::StoreFile::Read && verify)
    raiseStoreFile(
        "trust", trustFile.status(),
        m_hTrustStore.is_valid() ? trustName : ContextHelper::getTrustStoreName(configuration, m_ContextType));

  const ossl::SSL_METHOD* method = m_API.TLS_method != nullptr ? m_API.TLS_method() : nullptr;
  ossl::SSL_CTX* ctx = method != nullptr ? m_API.SSL_CTX_new(method) : nullptr;
  if (ctx == nullptr)
    duz::tThrow(duz::runtime_error(__FILE__, __LINE__, Crypto__ErrorSSLCreateContextGeneric()));
  // No passphrase is ever given: an encrypted key fails, the library never
  // prompts.
  m_API.SSL_CTX_set_default_passwd_cb(ctx, Crypto::Provider::refusePassphrase);

  // The key store file holds the certificate chain and the private key.
  bool keyEncrypted = false;
  bool keyLoaded = loadKeyStore(ctx, keyFile, keyEncrypted);
  if (keyEncrypted) {
    m_API.ERR_clear_error();
    m_API.SSL_CTX_free(ctx);
    raiseCreateContext("SSL key store holds an encrypted private key, which is not supported: ", keyName);
  }
  // A trust store that was not read is left out when nothing is verified.
  if (keyLoaded && trustFile.status() == Crypto::Provider::StoreFile::Read) keyLoaded = loadTrustStore(ctx, trustFile);
  if (!keyLoaded) failWithLibraryError(ctx);

  m_API.SSL_CTX_set_verify(ctx, verify ? VerifyPeer : VerifyNone, verify_callback);

  applyProtocolVersions(ctx);
  const uint64_t options = optionAll(m_API.getVersionNumber()) | optionCleansePlaintext(m_API.getVersionNumber()) |
                           Crypto::Provider::OpenSSL::OptionNoSSLv3 |
                           Crypto::Provider::OpenSSL::OptionCipherServerPreference;
  if (m_API.setContextOptions(ctx, options) == 0) failWithLibraryError(ctx);

  const char* suites = configuration.getExternalSSLCipherSuites();
  if (suites == nullptr || suites[0] == '\0') suites = Crypto::Configuration::cDefaultSSLCipherSuites;
  if (m_API.SSL_CTX_set_cipher_list(ctx, suites) == 0) failWithLibraryError(ctx);

  traceCipherSuites(ctx);
  // A second initialisation replaces the first; engines keep theirs alive.
  if (m_Handle != nullptr) m_API.SSL_CTX_free(m_Handle);
  m_Handle = ctx;
}

bool Context::loadKeyStore(ossl::SSL_CTX* ctx, const Crypto::Provider::StoreFile& file, bool& keyEncrypted) {
  keyEncrypted = false;
  // The first certificate is the context's own, those after it its chain
  // (as SSL_CTX_use_certificate_chain_file takes them); other PEM blocks
  // (the key) are passed over.
  ossl::BIO* in = file.open(m_API);
  if (in == nullptr) return false;
  ossl::X509* own = m_API.PEM_read_bio_X509_AUX(in, nullptr, Crypto::Provider::refusePassphrase, nullptr);
  bool loaded = own != nullptr && m_API.SSL_CTX_use_certificate(ctx, own) == 1;
  if (own != nullptr) m_API.X509_free(own);  // the context keeps its own reference
  // Libraries before 1.1.0: one chain for the context.
  const int addChain = m_API.getVersionNumber() >= 0x10100000UL ? CtrlChainCert : CtrlExtraChainCert;
  while (loaded) {
    ossl::X509* link = m_API.PEM_read_bio_X509(in, nullptr, Crypto::Provider::refusePassphrase, nullptr);
    if (link == nullptr) {
      // The end of the text, or a certificate that does not read.
      loaded = m_API.isPemEnd(m_API.ERR_peek_last_error());
      if (loaded) m_API.ERR_clear_error();
      break;
    }
    // Taken over by the context when added.
    if (m_API.SSL_CTX_ctrl(ctx, addChain, 0, link) != 1) {
      m_API.X509_free(link);
      loaded = false;
    }
  }
  m_API.BIO_free(in);
  if (!loaded) return false;

  in = file.open(m_API);
  if (in == nullptr) return false;
  ossl::EVP_PKEY* key = m_API.PEM_read_bio_PrivateKey(in, nullptr, Crypto::Provider::refusePassphrase, &keyEncrypted);
  m_API.BIO_free(in);
  if (key == nullptr) return false;
  loaded = m_API.SSL_CTX_use_PrivateKey(ctx, key) == 1;
  m_API.EVP_PKEY_free(key);  // the context keeps its own reference
  return loaded;
}

bool Context::loadTrustStore(ossl::SSL_CTX* ctx, const Crypto::Provider::StoreFile& file) {
  ossl::X509_STORE* store = m_API.SSL_CTX_get_cert_store(ctx);
  ossl::BIO* in = file.open(m_API);
  if (store == nullptr || in == nullptr) {
    if (in != nullptr) m_API.BIO_free(in);
    return false;
  }
  // Every certificate of the file is trusted, and its subject is named to
  // clients as a CA; a file without one, or with one that does not read,
  // fails (as SSL_CTX_load_verify_locations does).
  CANames names(m_API);
  int count = 0;
  bool loaded = true;
  for (;;) {
    ossl::X509* certificate = m_API.PEM_read_bio_X509_AUX(in, nullptr, Crypto::Provider::refusePassphrase, nullptr);
    if (certificate == nullptr) {
      loaded = count > 0 && m_API.isPemEnd(m_API.ERR_peek_last_error());
      if (loaded) m_API.ERR_clear_error();
      break;
    }
    loaded = m_API.X509_STORE_add_cert(store, certificate) == 1 && names.add(certificate);
    m_API.X509_free(certificate);  // the store keeps its own reference
    if (!loaded) break;
    ++count;
  }
  m_API.BIO_free(in);
  if (loaded) names.giveTo(ctx);
  return loaded;
}

void Context::applyProtocolVersions(ossl::SSL_CTX* ctx) {
  SSL::ProtocolVersion minVersion = SSL::TLS12;
  SSL::ProtocolVersion maxVersion = SSL::HIGHEST_AVAILABLE;
  m_hConfiguration->getSSLVersions(minVersion, maxVersion);
  // The highest version as a minimum allows only the newest protocol.
  const long lowest = minVersion == SSL::HIGHEST_AVAILABLE ? VersionTLS1_3 : wireVersion(minVersion);
  // 0: the highest version the library offers.
  const long highest = wireVersion(maxVersion);

  if (m_API.getVersionNumber() >= 0x10100000UL) {
    if (m_API.SSL_CTX_ctrl(ctx, CtrlSetMinProtoVersion, lowest, nullptr) != 1 ||
        m_API.SSL_CTX_ctrl(ctx, CtrlSetMaxProtoVersion, highest, nullptr) != 1)
      failWithLibraryError(ctx);
    return;
  }
  // Libraries before 1.1.0 know only the switches per version.
  uint64_t off = 0;
  if (lowest > VersionTLS1) off |= Crypto::Provider::OpenSSL::OptionNoTLSv1;
  if (lowest > VersionTLS1_1) off |= Crypto::Provider::OpenSSL::OptionNoTLSv1_1;
  if (highest != 0 && highest < VersionTLS1_2) off |= Crypto::Provider::OpenSSL::OptionNoTLSv1_2;
  if (highest != 0 && highest < VersionTLS1_1) off |= Crypto::Provider::OpenSSL::OptionNoTLSv1_1;
  if (off != 0) m_API.setContextOptions(ctx, off);
}

void Context::traceCipherSuites(ossl::SSL_CTX* ctx) {
  if (TRACE_CRYPTO.m_Topic.getActiveLevel() < Diagnose::Trace_Info) return;
  ossl::SSL* ssl = m_API.SSL_new(ctx);
  if (ssl == nullptr) return;
  Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Info, __FILE__, __LINE__);
  t << "cipher-suites used: ";
  for (int i = 0; i < kMaxTracedCiphers; ++i) {
    const char* name = m_API.SSL_get_cipher_list(ssl, i);
    if (name == nullptr) break;
    if (i > 0) t << ":";
    t << name;
  }
  m_API.SSL_free(ssl);
}

EngineHndl Context::createEngine(Engine::Type type, duz::allocator& allocator) {
  EngineHndl engine;
  ContextHndl self;
  self.reset_(this);
  if (type == Engine::TypeInitiator) {
    new (engine.mem_ref(sizeof(OpenSSL::Engine::Initiator)), allocator,
         sizeof(OpenSSL::Engine::Initiator)) OpenSSL::Engine::Initiator(self, allocator);
  } else if (type == Engine::TypeAcceptor) {
    new (engine.mem_ref(sizeof(OpenSSL::Engine::Acceptor)), allocator,
         sizeof(OpenSSL::Engine::Acceptor)) OpenSSL::Engine::Acceptor(self, allocator);
  }
  if (!engine.is_valid() || m_Handle == nullptr ||
      !static_cast<OpenSSL::Engine*>(engine.get())->initialize())
    duz::tThrow(duz::runtime_error(__FILE__, __LINE__, Crypto__ErrorSSLCreateEngine()));
  return engine;
}

}  // namespace OpenSSL
}  // namespace SSL
}  // namespace Crypto
