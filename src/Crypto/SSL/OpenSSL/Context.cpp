#include "Crypto/SSL/OpenSSL/Context.hpp"

#include <cstdio>
#include <new>

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Allocator.hpp"
#include "Crypto/Common/Exception.hpp"
#include "Crypto/Configuration/Configuration.hpp"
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
enum { CtrlSetMinProtoVersion = 123, CtrlSetMaxProtoVersion = 124 };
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

bool fileReadable(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  FILE* f = fopen(name, "r");
  if (f == nullptr) return false;
  fclose(f);
  return true;
}

[[noreturn]] void raiseCreateContext(const char* prefix, const char* text) {
  duz::string message(prefix, Crypto::getAllocator());
  message += text != nullptr ? text : "";
  duz::runtime_error e(__FILE__, __LINE__, Crypto__ErrorSSLCreateContext());
  e << duz::msgarg_text("ErrorText", message.c_str(), false);
  duz::tThrow(e);
}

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
  if (!m_API.isInitialized()) m_API.throwInitError();
  const Crypto::Configuration& configuration = *m_hConfiguration;
  const bool verify = ContextHelper::isCertificateVerificationRequired(configuration, m_ContextType);

  if (m_hKeyStore.is_valid() && !m_hKeyStore->getOwnCertificate().is_valid() &&
      ContextHelper::isSelfSignedCertificateAllowed(configuration, m_ContextType))
    m_hKeyStore->createSelfSignedCertificate(kSelfSignedSubject);

  const ossl::SSL_METHOD* method = m_API.TLS_method != nullptr ? m_API.TLS_method() : nullptr;
  ossl::SSL_CTX* ctx = method != nullptr ? m_API.SSL_CTX_new(method) : nullptr;
  if (ctx == nullptr)
    duz::tThrow(duz::runtime_error(__FILE__, __LINE__, Crypto__ErrorSSLCreateContextGeneric()));

  // A store that could not be made has no file either.
  const char* keyName = m_hKeyStore.is_valid() ? m_hKeyStore->getName() : "";
  const char* trustName = m_hTrustStore.is_valid() ? m_hTrustStore->getName() : "";
  if (!fileReadable(keyName)) {
    m_API.SSL_CTX_free(ctx);
    raiseCreateContext("SSL key store cannot be found: ",
                       m_hKeyStore.is_valid()
                           ? keyName
                           : ContextHelper::getKeyStoreName(configuration, m_ContextType));
  }
  // The key store file holds the certificate chain and the private key.
  bool keyLoaded = m_API.SSL_CTX_use_certificate_chain_file(ctx, keyName) == 1 &&
                   m_API.SSL_CTX_use_PrivateKey_file(ctx, keyName, 1) == 1;

  if (!fileReadable(trustName)) {
    if (verify) {
      m_API.SSL_CTX_free(ctx);
      raiseCreateContext("SSL trust store cannot be found: ",
                         m_hTrustStore.is_valid()
                             ? trustName
                             : ContextHelper::getTrustStoreName(configuration, m_ContextType));
    }
  } else if (keyLoaded) {
    if (m_API.SSL_CTX_load_verify_locations(ctx, trustName, nullptr) != 1)
      keyLoaded = false;
    else
      m_API.SSL_CTX_set_client_CA_list(ctx, m_API.SSL_load_client_CA_file(trustName));
  }
  if (!keyLoaded) failWithLibraryError(ctx);

  m_API.SSL_CTX_set_verify(ctx, verify ? VerifyPeer : VerifyNone, verify_callback);

  applyProtocolVersions(ctx);
  const uint64_t options = optionAll(m_API.getVersionNumber()) |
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
