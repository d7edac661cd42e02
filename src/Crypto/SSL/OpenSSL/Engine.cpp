/*
 * Drives one TLS connection over OpenSSL through memory BIOs: the caller hands in bytes received
 * from the peer and gets back bytes to send, so the engine never touches a socket. initialize
 * builds the SSL object on the context's SSL_CTX. It attaches a read BIO for incoming records and
 * a write BIO for outgoing ones, and allocates an application buffer and a network buffer whose
 * contents later calls hand out by pointer. The handshake (Initiator and Acceptor evaluate, both
 * through handshakeStep), encrypt, decrypt and shutdown each feed input and call the library. They
 * drain the write BIO through takePendingOutput and return a status that tells the caller to send,
 * receive or stop. Verification and host-name checks follow the configuration reached through the
 * context handle. Failures raise runtime errors carrying OpenSSL's text.
 */
#include "Crypto/SSL/OpenSSL/Engine.hpp"

#include <climits>
#include <cstring>

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Allocator.hpp"
#include "Crypto/Common/Exception.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/SSL/OpenSSL/Context.hpp"
#include "Crypto/Trace.hpp"
#include "Crypto/X509/OpenSSL/Certificate.hpp"
#include "duz/stdexcept"

namespace Crypto {
namespace SSL {
namespace OpenSSL {

namespace ossl = Crypto::Provider::ossl;

// Each row pairs a standard suite name with the OpenSSL name, and a row of two nulls ends the
// table. One OpenSSL name can appear in several rows, for example "RC4-MD5" under SSL_RSA_,
// TLS_RSA_ and SSL_CK_ names, so the row order decides which standard name a lookup reports.
const CipherSuiteName CipherSuiteNameMap[] = {
    {"SSL_RSA_WITH_NULL_MD5", "NULL-MD5"},
    {"SSL_RSA_WITH_NULL_SHA", "NULL-SHA"},
    {"SSL_RSA_EXPORT_WITH_RC4_40_MD5", "EXP-RC4-MD5"},
    {"SSL_RSA_WITH_RC4_128_MD5", "RC4-MD5"},
    {"SSL_RSA_WITH_RC4_128_SHA", "RC4-SHA"},
    {"SSL_RSA_EXPORT_WITH_RC2_CBC_40_MD5", "EXP-RC2-CBC-MD5"},
    {"SSL_RSA_WITH_IDEA_CBC_SHA", "IDEA-CBC-SHA"},
    {"SSL_RSA_EXPORT_WITH_DES40_CBC_SHA", "EXP-DES-CBC-SHA"},
    {"SSL_RSA_WITH_DES_CBC_SHA", "DES-CBC-SHA"},
    {"SSL_RSA_WITH_3DES_EDE_CBC_SHA", "DES-CBC3-SHA"},
    {"SSL_DHE_DSS_EXPORT_WITH_DES40_CBC_SHA", "EXP-EDH-DSS-DES-CBC-SHA"},
    {"SSL_DHE_DSS_WITH_DES_CBC_SHA", "EDH-DSS-CBC-SHA"},
    {"SSL_DHE_DSS_WITH_3DES_EDE_CBC_SHA", "EDH-DSS-DES-CBC3-SHA"},
    {"SSL_DHE_RSA_EXPORT_WITH_DES40_CBC_SHA", "EXP-EDH-RSA-DES-CBC-SHA"},
    {"SSL_DHE_RSA_WITH_DES_CBC_SHA", "EDH-RSA-DES-CBC-SHA"},
    {"SSL_DHE_RSA_WITH_3DES_EDE_CBC_SHA", "EDH-RSA-DES-CBC3-SHA"},
    {"SSL_DH_anon_EXPORT_WITH_RC4_40_MD5", "EXP-ADH-RC4-MD5"},
    {"SSL_DH_anon_WITH_RC4_128_MD5", "ADH-RC4-MD5"},
    {"SSL_DH_anon_EXPORT_WITH_DES40_CBC_SHA", "EXP-ADH-DES-CBC-SHA"},
    {"SSL_DH_anon_WITH_DES_CBC_SHA", "ADH-DES-CBC-SHA"},
    {"SSL_DH_anon_WITH_3DES_EDE_CBC_SHA", "ADH-DES-CBC3-SHA"},
    {"TLS_RSA_WITH_NULL_MD5", "NULL-MD5"},
    {"TLS_RSA_WITH_NULL_SHA", "NULL-SHA"},
    {"TLS_RSA_EXPORT_WITH_RC4_40_MD5", "EXP-RC4-MD5"},
    {"TLS_RSA_WITH_RC4_128_MD5", "RC4-MD5"},
    {"TLS_RSA_WITH_RC4_128_SHA", "RC4-SHA"},
    {"TLS_RSA_EXPORT_WITH_RC2_CBC_40_MD5", "EXP-RC2-CBC-MD5"},
    {"TLS_RSA_WITH_IDEA_CBC_SHA", "IDEA-CBC-SHA"},
    {"TLS_RSA_EXPORT_WITH_DES40_CBC_SHA", "EXP-DES-CBC-SHA"},
    {"TLS_RSA_WITH_DES_CBC_SHA", "DES-CBC-SHA"},
    {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", "DES-CBC3-SHA"},
    {"TLS_DHE_DSS_EXPORT_WITH_DES40_CBC_SHA", "EXP-EDH-DSS-DES-CBC-SHA"},
    {"TLS_DHE_DSS_WITH_DES_CBC_SHA", "EDH-DSS-CBC-SHA"},
    {"TLS_DHE_DSS_WITH_3DES_EDE_CBC_SHA", "EDH-DSS-DES-CBC3-SHA"},
    {"TLS_DHE_RSA_EXPORT_WITH_DES40_CBC_SHA", "EXP-EDH-RSA-DES-CBC-SHA"},
    {"TLS_DHE_RSA_WITH_DES_CBC_SHA", "EDH-RSA-DES-CBC-SHA"},
    {"TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA", "EDH-RSA-DES-CBC3-SHA"},
    {"TLS_DH_anon_EXPORT_WITH_RC4_40_MD5", "EXP-ADH-RC4-MD5"},
    {"TLS_DH_anon_WITH_RC4_128_MD5", "ADH-RC4-MD5"},
    {"TLS_DH_anon_EXPORT_WITH_DES40_CBC_SHA", "EXP-ADH-DES-CBC-SHA"},
    {"TLS_DH_anon_WITH_DES_CBC_SHA", "ADH-DES-CBC-SHA"},
    {"TLS_DH_anon_WITH_3DES_EDE_CBC_SHA", "ADH-DES-CBC3-SHA"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
    {"TLS_DHE_DSS_WITH_AES_128_CBC_SHA", "DHE-DSS-AES128-SHA"},
    {"TLS_DHE_DSS_WITH_AES_256_CBC_SHA", "DHE-DSS-AES256-SHA"},
    {"TLS_DHE_RSA_WITH_AES_128_CBC_SHA", "DHE-RSA-AES128-SHA"},
    {"TLS_DHE_RSA_WITH_AES_256_CBC_SHA", "DHE-RSA-AES256-SHA"},
    {"TLS_DH_anon_WITH_AES_128_CBC_SHA", "ADH-AES128-SHA"},
    {"TLS_DH_anon_WITH_AES_256_CBC_SHA", "ADH-AES256-SHA"},
    {"TLS_RSA_WITH_CAMELLIA_128_CBC_SHA", "CAMELLIA128-SHA"},
    {"TLS_RSA_WITH_CAMELLIA_256_CBC_SHA", "CAMELLIA256-SHA"},
    {"TLS_DHE_DSS_WITH_CAMELLIA_128_CBC_SHA", "DHE-DSS-CAMELLIA128-SHA"},
    {"TLS_DHE_DSS_WITH_CAMELLIA_256_CBC_SHA", "DHE-DSS-CAMELLIA256-SHA"},
    {"TLS_DHE_RSA_WITH_CAMELLIA_128_CBC_SHA", "DHE-RSA-CAMELLIA128-SHA"},
    {"TLS_DHE_RSA_WITH_CAMELLIA_256_CBC_SHA", "DHE-RSA-CAMELLIA256-SHA"},
    {"TLS_DH_anon_WITH_CAMELLIA_128_CBC_SHA", "ADH-CAMELLIA128-SHA"},
    {"TLS_DH_anon_WITH_CAMELLIA_256_CBC_SHA", "ADH-CAMELLIA256-SHA"},
    {"TLS_RSA_WITH_SEED_CBC_SHA", "SEED-SHA"},
    {"TLS_DHE_DSS_WITH_SEED_CBC_SHA", "DHE-DSS-SEED-SHA"},
    {"TLS_DHE_RSA_WITH_SEED_CBC_SHA", "DHE-RSA-SEED-SHA"},
    {"TLS_DH_anon_WITH_SEED_CBC_SHA", "ADH-SEED-SHA"},
    {"TLS_RSA_EXPORT1024_WITH_DES_CBC_SHA", "EXP1024-DES-CBC-SHA"},
    {"TLS_RSA_EXPORT1024_WITH_RC4_56_SHA", "EXP1024-RC4-SHA"},
    {"TLS_DHE_DSS_EXPORT1024_WITH_DES_CBC_SHA", "EXP1024-DHE-DSS-DES-CBC-SHA"},
    {"TLS_DHE_DSS_EXPORT1024_WITH_RC4_56_SHA", "EXP1024-DHE-DSS-RC4-SHA"},
    {"TLS_DHE_DSS_WITH_RC4_128_SHA", "DHE-DSS-RC4-SHA"},
    {"SSL_CK_RC4_128_WITH_MD5", "RC4-MD5"},
    {"SSL_CK_RC4_128_EXPORT40_WITH_MD5", "EXP-RC4-MD5"},
    {"SSL_CK_RC2_128_CBC_WITH_MD5", "RC2-MD5"},
    {"SSL_CK_RC2_128_CBC_EXPORT40_WITH_MD5", "EXP-RC2-MD5"},
    {"SSL_CK_IDEA_128_CBC_WITH_MD5", "IDEA-CBC-MD5"},
    {"SSL_CK_DES_64_CBC_WITH_MD5", "DES-CBC-MD5"},
    {"SSL_CK_DES_192_EDE3_CBC_WITH_MD5", "DES-CBC3-MD5"},
    {nullptr, nullptr}};

// Walks the table linearly up to the null row and returns the first match. For example, "RC4-MD5"
// gives "SSL_RSA_WITH_RC4_128_MD5", and "AES128-SHA" gives "TLS_RSA_WITH_AES_128_CBC_SHA". A name
// absent from the table gives nullptr, and getCipherSuite then reports OpenSSL's own name.
const char* findRFCCipherSuiteName(const char* openSSLName) {
  if (openSSLName == nullptr) return nullptr;
  for (const CipherSuiteName* row = CipherSuiteNameMap; row->m_OpenSSLName != nullptr; ++row)
    if (strcmp(row->m_OpenSSLName, openSSLName) == 0) return row->m_RFCName;
  return nullptr;
}

namespace {

// SSL_get_error codes.
enum {
  // Only the codes this file branches on; any other SSL_get_error result falls into the generic
  // failure or Closed branches below.
  ErrorNone = 0,
  ErrorSsl = 1,
  ErrorWantRead = 2,
  ErrorWantWrite = 3,
  ErrorZeroReturn = 6
};
// Peer certificate requested and required (SSL_VERIFY_PEER |
// SSL_VERIFY_FAIL_IF_NO_PEER_CERT).
const int kVerifyPeerRequired = 3;
// The only verification result that passes (X509_V_OK).
const long kVerifyOk = 0;
// The reason code of a failed certificate verification inside a step.
const uint32_t kReasonCertificateVerifyFailed = 134;

// Checked before building a TraceStream so the message text is assembled only when the topic's
// active level reaches the requested one.
bool traceOn(Diagnose::TraceLevel level) { return TRACE_CRYPTO.m_Topic.getActiveLevel() >= level; }

// A null text becomes an empty ErrorText argument, so callers can pass the library's string
// straight through.
[[noreturn]] void raiseWithText(const duz::error_code& error, const char* text) {
  duz::runtime_error e(__FILE__, __LINE__, error);
  e << duz::msgarg_text("ErrorText", text != nullptr ? text : "", false);
  duz::tThrow(e);
}

}  // namespace

// m_API is a reference and must be bound here. It takes the context's binding when the handle is
// valid and otherwise the process-wide instance, so the destructor can still free through it.
Engine::Engine(ContextHndl hContext, duz::allocator& allocator)
    : Crypto::SSL::Engine(allocator),
      m_Handle(nullptr),
      m_ReadBIO(nullptr),
      m_WriteBIO(nullptr),
      m_hContext(hContext),
      m_API(hContext.is_valid() ? static_cast<OpenSSL::Context*>(hContext.get())->getAPI()
                                : Crypto::Provider::OpenSSL::getInstance()),
      m_HandshakeStatus(Initializing),
      m_SslError(0),
      m_NetCapacity(0) {}

Engine::~Engine() {
  // Once SSL_set_bio has run, the SSL object owns both BIOs. Freeing them separately in that case
  // would free them twice, so they are freed on their own only when SSL_new never succeeded.
  if (m_Handle != nullptr) {
    m_API.SSL_free(m_Handle);  // frees both BIOs with it
  } else {
    if (m_ReadBIO != nullptr) m_API.BIO_free_all(m_ReadBIO);
    if (m_WriteBIO != nullptr) m_API.BIO_free_all(m_WriteBIO);
  }
  // Decrypted application data may be secret (passwords, cookies): wiped.
  if (m_AppData.m_pData != nullptr) {
    // The whole PacketBufferSize is wiped, not just m_Length, because earlier decrypts may have
    // left longer data in the buffer.
    explicit_bzero(m_AppData.m_pData, PacketBufferSize);
    get_allocator().deallocate(m_AppData.m_pData);
  }
  if (m_NetData.m_pData != nullptr) get_allocator().deallocate(m_NetData.m_pData);
  // The context handle is released last, after the SSL object made from its SSL_CTX is gone.
  m_hContext.reset();
}

// Returns false on any failure and leaves partly built members for the destructor to free. Callers
// must not use the engine after false, since every other method only checks m_Handle.
bool Engine::initialize() {
  OpenSSL::Context* context = static_cast<OpenSSL::Context*>(m_hContext.get());
  if (context == nullptr || context->getHandle() == nullptr || !m_API.isInitialized()) return false;
  const ossl::BIO_METHOD* method = m_API.BIO_s_mem();
  m_ReadBIO = m_API.BIO_new(method);
  m_WriteBIO = m_API.BIO_new(method);
  // Both BIOs are made before SSL_new. A failure between the two leaves them owned by the engine
  // rather than by an SSL object.
  if (m_ReadBIO == nullptr || m_WriteBIO == nullptr) return false;
  m_Handle = m_API.SSL_new(context->getHandle());
  if (m_Handle == nullptr) return false;
  m_API.SSL_set_bio(m_Handle, m_ReadBIO, m_WriteBIO);

  if (getType() == TypeInitiator) {
    m_API.SSL_set_connect_state(m_Handle);
    // The library checks the expected host name inside the chain
    // verification, so a mismatch fails the handshake with an alert.
    Crypto::Configuration* configuration = getConfiguration();
    // SSL_set1_host is called only when the binding provides it (non-null) and verification is
    // required with a non-empty target name. Otherwise the name is checked only afterwards by
    // validateHostName.
    if (configuration != nullptr && isVerificationRequired() &&
        !configuration->getTargetPrincipalName().empty() && m_API.SSL_set1_host != nullptr &&
        m_API.SSL_set1_host(m_Handle, configuration->getTargetPrincipalName().c_str()) != 1)
      return false;
  } else {
    // The acceptor asks for and insists on a client certificate only when verification is
    // required. Otherwise the verify mode set on the context stands, with no per-connection
    // callback.
    if (isVerificationRequired()) m_API.SSL_set_verify(m_Handle, kVerifyPeerRequired, nullptr);
    m_API.SSL_set_accept_state(m_Handle);
  }

  // Allocated without throwing so initialize can report failure through its result. m_NetCapacity
  // is set only after both succeed.
  m_AppData.m_pData = get_allocator().allocateNoThrow(PacketBufferSize);
  m_NetData.m_pData = get_allocator().allocateNoThrow(NetBufferSize);
  if (m_AppData.m_pData == nullptr || m_NetData.m_pData == nullptr) return false;
  m_NetCapacity = NetBufferSize;
  return true;
}

Crypto::Configuration* Engine::getConfiguration() {
  return m_hContext.is_valid() ? m_hContext->getConfiguration() : nullptr;
}

bool Engine::isVerificationRequired() {
  // False without a configuration, so an engine whose context handle is invalid never demands
  // verification.
  Crypto::Configuration* configuration = getConfiguration();
  return configuration != nullptr &&
         ContextHelper::isCertificateVerificationRequired(*configuration,
                                                          m_hContext->getContextType());
}

Crypto::X509::CertificateHndl Engine::getPeerCertificate() {
  // An empty handle both before initialize and when the peer sent no certificate.
  if (m_Handle == nullptr) return Crypto::X509::CertificateHndl();
  ossl::X509* x509 = m_API.SSL_get_peer_certificate(m_Handle);
  if (x509 == nullptr) return Crypto::X509::CertificateHndl();
  // Takes over x509 and frees it when the object cannot be made.
  return Crypto::X509::OpenSSL::Certificate::create(x509, m_API, get_allocator());
}

bool Engine::getCipherSuite(duz::string& cipherSuites) {
  if (m_Handle == nullptr) return false;
  const ossl::SSL_CIPHER* cipher = m_API.SSL_get_current_cipher(m_Handle);
  if (cipher == nullptr) return false;
  const char* name = m_API.SSL_CIPHER_get_name(cipher);
  if (name == nullptr) return false;
  const char* standard = findRFCCipherSuiteName(name);
  // The standard name when the table knows the OpenSSL name, otherwise OpenSSL's name unchanged.
  // False leaves cipherSuites as it was.
  cipherSuites.assign(standard != nullptr ? standard : name);
  return true;
}

void Engine::getErrorDescription(duz::string& errorTxt) {
  // Besides filling the text, keeps the numeric code that handshakeStep masks for the reason and
  // that shutdown traces.
  m_SslError = static_cast<uint32_t>(m_API.getErrorDescription(errorTxt));
}

void Engine::cleanErrorStack() { m_API.ERR_clear_error(); }

bool Engine::feedInput(const void* inputData, size_t inputLength) {
  // Nothing to write counts as success, so a step may run with no peer bytes and only drive the
  // library.
  if (inputData == nullptr || inputLength == 0) return true;
  // BIO_write takes an int length, so larger input is refused rather than truncated by the cast. A
  // short write also fails.
  if (inputLength > static_cast<size_t>(INT_MAX)) return false;
  const int n = m_API.BIO_write(m_ReadBIO, inputData, static_cast<int>(inputLength));
  return n == static_cast<int>(inputLength);
}

bool Engine::takePendingOutput(void*& outputData, size_t& outputLength) {
  // Example: if the write BIO holds 20000 bytes and m_NetCapacity is smaller, a 20000-byte buffer
  // replaces the old one and all 20000 bytes are read at once.
  size_t pending = m_API.BIO_ctrl_pending(m_WriteBIO);
  if (pending == 0) return false;
  if (pending > m_NetCapacity) {
    // A flight larger than one record (a long certificate chain): grow
    // rather than leave bytes behind.
    void* larger = pending <= static_cast<size_t>(INT_MAX) ? get_allocator().allocateNoThrow(pending)
                                                            : nullptr;
    if (larger != nullptr) {
      get_allocator().deallocate(m_NetData.m_pData);
      m_NetData.m_pData = larger;
      m_NetCapacity = pending;
    } else {
      // When the larger buffer cannot be had, or pending exceeds INT_MAX, only m_NetCapacity bytes
      // are read now and the remainder stays in the BIO.
      pending = m_NetCapacity;  // the rest follows with the next call
    }
  }
  // The returned pointer is the engine's own buffer, overwritten by the next call that drains
  // output. False leaves outputData and outputLength untouched.
  const int n = m_API.BIO_read(m_WriteBIO, m_NetData.m_pData, static_cast<int>(pending));
  if (n <= 0) return false;
  m_NetData.m_Length = static_cast<size_t>(n);
  outputData = m_NetData.m_pData;
  outputLength = m_NetData.m_Length;
  return true;
}

Engine::Result Engine::handshakeStep(const void* inputData, size_t inputLength, void*& outputData,
                                     size_t& outputLength, bool initiator) {
  // Cleared first so every early return and every throw leaves the caller with no output.
  outputData = nullptr;
  outputLength = 0;
  const char* role = initiator ? "Initiator::evaluate: " : "Acceptor::evaluate: ";
  // Runs only while the status is still Initializing, so the missing-name refusal happens once,
  // before any bytes reach the library.
  if (initiator && m_HandshakeStatus == Initializing) refuseWithoutHostName();
  // A failed feed or a missing SSL object ends the handshake as NotHandshaking without a library
  // call.
  if (m_Handle == nullptr || !feedInput(inputData, inputLength)) {
    m_HandshakeStatus = NotHandshaking;
    return m_HandshakeStatus;
  }
  const int rc = initiator ? m_API.SSL_connect(m_Handle) : m_API.SSL_accept(m_Handle);
  if (rc == 1) {
    m_HandshakeStatus = Finished;
    const bool verify = isVerificationRequired();
    // A finished handshake is not enough. The chain result is checked here, and a bad result fails
    // the step only when verification is required; otherwise the connection stays Finished.
    const long verifyResult = m_API.SSL_get_verify_result(m_Handle);
    if (verifyResult != kVerifyOk && verify) {
      // The connection never carries data after this.
      m_HandshakeStatus = Closed;
      const char* text = m_API.X509_verify_cert_error_string(verifyResult);
      if (traceOn(Diagnose::Trace_Info)) {
        Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Info, __FILE__, __LINE__);
        t << role << "certificate verification failed - " << (text != nullptr ? text : "");
      }
      raiseWithText(Crypto__ErrorSSLHandshake(), text);
    }
    Crypto::Configuration* configuration = getConfiguration();
    // Runs when verification is required, and also when it is not but a target name was
    // configured. A throw marks the connection Closed before it propagates.
    if (initiator &&
        (verify || (configuration != nullptr && !configuration->getTargetPrincipalName().empty()))) {
      try {
        validateHostName();
      } catch (...) {
        m_HandshakeStatus = Closed;
        throw;
      }
    }
  } else {
    const int error = m_API.SSL_get_error(m_Handle, rc);
    // Each of these codes means the library waits for peer data or has data to send. NeedWrap
    // tells the caller to send whatever output this step returns and then supply more input.
    if (error == ErrorNone || error == ErrorWantRead || error == ErrorWantWrite) {
      m_HandshakeStatus = NeedWrap;
    } else if (error == ErrorSsl) {
      m_HandshakeStatus = NotHandshaking;
      duz::string text(get_allocator());
      getErrorDescription(text);
      // The low twelve bits of the stored code are the reason. Reason 134 turns the error into a
      // certificate-validation error instead of a handshake error.
      const bool verification = (m_SslError & 0xFFF) == kReasonCertificateVerifyFailed;
      if (traceOn(Diagnose::Trace_Info)) {
        Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Info, __FILE__, __LINE__);
        t << role
          << (verification ? (initiator ? "certificate verification failed in SSL connect - "
                                        : "certificate verification failed in SSL accept - ")
                           : (initiator ? "SSL connect failed - " : "SSL accept failed - "))
          << text.c_str();
      }
      raiseWithText(verification ? Crypto__ErrorSSLCertificateValidation()
                                 : Crypto__ErrorSSLHandshake(),
                    text.c_str());
    } else {
      // Any other code, such as a closed connection or a system error, raises the generic
      // handshake error, which carries no library text.
      m_HandshakeStatus = NotHandshaking;
      duz::tThrow(duz::runtime_error(__FILE__, __LINE__, Crypto__ErrorSSLHandshakeGeneric()));
    }
  }
  // Reached only for Finished and NeedWrap. The output may be empty when the library only awaits
  // input.
  takePendingOutput(outputData, outputLength);
  return m_HandshakeStatus;
}

void Engine::refuseWithoutHostName() {
  Crypto::Configuration* configuration = getConfiguration();
  // Refuses only an initiator whose configuration exists, requires verification and has an empty
  // target name; each other combination returns without effect.
  if (configuration == nullptr || !configuration->getTargetPrincipalName().empty() || !isVerificationRequired())
    return;
  // A verified chain proves only that some trusted CA issued the
  // certificate: without a name to check, any of its certificates would do.
  m_HandshakeStatus = Closed;
  static const char kText[] = "no host name given to check the server certificate against";
  if (traceOn(Diagnose::Trace_Info)) {
    Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Info, __FILE__, __LINE__);
    t << "Initiator::evaluate: " << kText;
  }
  raiseWithText(Crypto__ErrorSSLCertificateValidation(), kText);
}

Engine::Result Engine::Initiator::evaluate(const void* inputData, size_t inputLength,
                                           void*& outputData, size_t& outputLength) {
  return handshakeStep(inputData, inputLength, outputData, outputLength, true);
}

Engine::Result Engine::Acceptor::evaluate(const void* inputData, size_t inputLength,
                                          void*& outputData, size_t& outputLength) {
  return handshakeStep(inputData, inputLength, outputData, outputLength, false);
}

Engine::Result Engine::encrypt(const void* inputData, size_t inputLength, void*& outputData,
                               size_t& outputLength) {
  outputData = nullptr;
  outputLength = 0;
  if (m_Handle == nullptr) return Closed;
  // Larger input is refused as BufferOverflow before any write, so the caller must split it into
  // pieces of at most PacketBufferSize.
  if (inputLength > PacketBufferSize) return BufferOverflow;
  // With no input, the call only drains records already waiting in the write BIO.
  if (inputData != nullptr && inputLength > 0) {
    const int rc = m_API.SSL_write(m_Handle, inputData, static_cast<int>(inputLength));
    if (rc <= 0) {
      const int error = m_API.SSL_get_error(m_Handle, rc);
      // Output is drained even on failure so an alert the library queued can still reach the peer.
      // WantRead becomes NeedUnwrap, and every other error becomes Closed.
      takePendingOutput(outputData, outputLength);
      return error == ErrorWantRead ? NeedUnwrap : Closed;
    }
  }
  takePendingOutput(outputData, outputLength);
  return Ok;
}

Engine::Result Engine::decrypt(const void* inputData, size_t inputLength, void*& outputData,
                               size_t& outputLength) {
  outputData = nullptr;
  outputLength = 0;
  if (m_Handle == nullptr || !feedInput(inputData, inputLength)) return Closed;
  // At most PacketBufferSize bytes come back per call. The pointer handed out is the engine's
  // buffer and is overwritten by the next decrypt.
  const int n = m_API.SSL_read(m_Handle, m_AppData.m_pData, static_cast<int>(PacketBufferSize));
  if (n > 0) {
    m_AppData.m_Length = static_cast<size_t>(n);
    outputData = m_AppData.m_pData;
    outputLength = m_AppData.m_Length;
    return Ok;
  }
  const int error = m_API.SSL_get_error(m_Handle, n);
  if (error == ErrorWantRead || error == ErrorWantWrite) {
    // A record without data (a session ticket, a key update): what the
    // library answers goes to the peer first.
    return takePendingOutput(outputData, outputLength) ? NeedWrap : NeedUnwrap;
  }
  // close_notify or a fatal alert: nothing more comes.
  return Closed;
}

void Engine::shutdown(void*& outputData, size_t& outputLength) {
  // On this path and on a negative result, the caller's outputData and outputLength are left as
  // they were. takePendingOutput also leaves them alone when nothing is pending.
  if (m_Handle == nullptr) return;
  // A result of 0 or 1 still means a close_notify may be waiting in the write BIO, so both are
  // drained below and only a negative result is treated as failure.
  const int rc = m_API.SSL_shutdown(m_Handle);
  if (rc < 0) {
    duz::string text(get_allocator());
    getErrorDescription(text);
    if (traceOn(Diagnose::Trace_Warning)) {
      Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Warning, __FILE__, __LINE__);
      t << "Engine::shutdown closing connection failed. (" << m_SslError << ") " << text.c_str();
    }
    return;
  }
  takePendingOutput(outputData, outputLength);
  if (traceOn(Diagnose::Trace_Debug)) {
    Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Debug, __FILE__, __LINE__);
    t << "Engine::shutdown closed SSL connection successful (" << rc << ")";
  }
}

}  // namespace OpenSSL
}  // namespace SSL
}  // namespace Crypto
