// Crypto::SSL::OpenSSL::Engine: a TLS engine over one OpenSSL connection
// object with two memory BIOs, one for the bytes from the peer and one for
// the bytes to it, so OpenSSL never touches a socket. Initiator and Acceptor
// differ only in their handshake step.
#ifndef CRYPTO_SSL_OPENSSL_ENGINE_HPP
#define CRYPTO_SSL_OPENSSL_ENGINE_HPP

#include <cstddef>
#include <cstdint>

#include "Crypto/Common/DumbBuffer.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/SSL/Context.hpp"

namespace Crypto {
namespace SSL {
namespace OpenSSL {

// A standard (RFC) cipher suite name and OpenSSL's name for it.
struct CipherSuiteName {
  const char* m_RFCName;
  const char* m_OpenSSLName;
};
// Searched in row order (the first row with an OpenSSL name wins); a row of
// two nulls ends it.
extern const CipherSuiteName CipherSuiteNameMap[];
// The standard name of an OpenSSL suite name; null when the table has none.
const char* findRFCCipherSuiteName(const char* openSSLName);

class Engine : public Crypto::SSL::Engine {
 public:
  class Initiator;
  class Acceptor;

  enum : size_t {
    // The largest plaintext of one record.
    PacketBufferSize = 16384,
    // One full record with its overhead.
    NetBufferSize = PacketBufferSize + 1024
  };

  // hContext must be an OpenSSL context; only it makes engines, and calls
  // initialize next.
  Engine(ContextHndl hContext, duz::allocator& allocator);
  ~Engine() override;

  // Makes the BIOs, the connection object and the buffers; false when an
  // OpenSSL object cannot be made (what was made is freed at destruction).
  bool initialize();

  Result getHandshakeStatus() override { return m_HandshakeStatus; }
  size_t getPacketBufferSize() override { return PacketBufferSize; }
  ContextHndl getContext() override { return m_hContext; }
  Crypto::Configuration* getConfiguration() override;
  Crypto::X509::CertificateHndl getPeerCertificate() override;
  bool getCipherSuite(duz::string& cipherSuites) override;
  // Also keeps the code of the oldest pending error (getSslError).
  void getErrorDescription(duz::string& errorTxt) override;
  void cleanErrorStack() override;
  void shutdown(void*& outputData, size_t& outputLength) override;
  // Never raise. encrypt takes at most PacketBufferSize bytes; Closed when
  // OpenSSL refuses to write (handshake not done, connection closed).
  Result encrypt(const void* inputData, size_t inputLength, void*& outputData,
                 size_t& outputLength) override;
  // Ok with the data (maybe none), NeedUnwrap when a record is incomplete,
  // NeedWrap when OpenSSL has bytes for the peer and no data, Closed when
  // the peer closed or sent a fatal alert.
  Result decrypt(const void* inputData, size_t inputLength, void*& outputData,
                 size_t& outputLength) override;

  // Takes everything OpenSSL has for the peer into m_NetData (grown when a
  // flight is larger than one record); false when nothing is pending. After
  // a step that raised it gives the alert OpenSSL wrote for the peer.
  bool takePendingOutput(void*& outputData, size_t& outputLength) override;

  Crypto::Provider::ossl::SSL* getHandle() const { return m_Handle; }
  uint32_t getSslError() const { return m_SslError; }

 protected:
  // The shared handshake step: SSL_connect (initiator) or SSL_accept.
  Result handshakeStep(const void* inputData, size_t inputLength, void*& outputData,
                       size_t& outputLength, bool initiator);
  bool isVerificationRequired();
  // With verification required and no host name to check the server's
  // certificate against, raises ErrorSSLCertificateValidation (300015)
  // before anything is sent; the engine is then Closed.
  void refuseWithoutHostName();
  bool feedInput(const void* inputData, size_t inputLength);

  Crypto::Provider::ossl::SSL* m_Handle;
  Crypto::Provider::ossl::BIO* m_ReadBIO;
  Crypto::Provider::ossl::BIO* m_WriteBIO;
  ContextHndl m_hContext;
  Crypto::Provider::OpenSSL& m_API;
  Crypto::Common::DumbBuffer m_AppData;
  Crypto::Common::DumbBuffer m_NetData;
  Result m_HandshakeStatus;
  uint32_t m_SslError;
  // The room of m_NetData.
  size_t m_NetCapacity;
};

class Engine::Initiator : public Engine {
 public:
  Initiator(ContextHndl hContext, duz::allocator& allocator) : Engine(hContext, allocator) {}
  Type getType() override { return TypeInitiator; }
  // One SSL_connect step. Raises 300013 (verification of the finished
  // handshake failed, or the library failed), 300015 (certificate
  // verification failed inside the step, host name mismatch, or no host
  // name given while verification is required) or 300014.
  Result evaluate(const void* inputData, size_t inputLength, void*& outputData,
                  size_t& outputLength) override;
};

class Engine::Acceptor : public Engine {
 public:
  Acceptor(ContextHndl hContext, duz::allocator& allocator) : Engine(hContext, allocator) {}
  Type getType() override { return TypeAcceptor; }
  // One SSL_accept step; raises as the initiator's, without the host name.
  Result evaluate(const void* inputData, size_t inputLength, void*& outputData,
                  size_t& outputLength) override;
};

}  // namespace OpenSSL
}  // namespace SSL
}  // namespace Crypto

#endif
