// Crypto::SSL::Engine: the state of one TLS connection without I/O of its
// own. The caller hands it the records that came from the peer and sends the
// bytes it returns; the engine runs the handshake, checks the peer and
// protects and recovers application data. A TLS context makes engines
// (Context::createEngine) as initiator (client side) or acceptor (server
// side). One thread at a time uses an engine.
#ifndef CRYPTO_SSL_ENGINE_HPP
#define CRYPTO_SSL_ENGINE_HPP

#include <cstddef>

#include "Crypto/X509/Certificate.hpp"
#include "duz/allocator"
#include "duz/string"

namespace Crypto {

class Configuration;

namespace SSL {

class Context;
typedef duz::smartptr_handle<Context> ContextHndl;
class Engine;
typedef duz::smartptr_handle<Engine> EngineHndl;

class Engine : public duz::allocated_refcounted {
 public:
  enum Type { TypeInitiator = 0, TypeAcceptor = 1 };
  // Handshake status and result of every data operation.
  enum Result {
    Ok = 0,
    Initializing = 1,
    Closed = 2,
    BufferOverflow = 3,
    BufferUnderflow = 4,
    NotHandshaking = 5,
    Finished = 6,
    NeedUnwrap = 7,
    NeedWrap = 8
  };

  explicit Engine(duz::allocator& allocator) : duz::allocated_refcounted(allocator) {}

  virtual Result getHandshakeStatus() = 0;
  // The largest application data one record carries.
  virtual size_t getPacketBufferSize() = 0;
  virtual ContextHndl getContext() = 0;
  virtual Crypto::Configuration* getConfiguration() = 0;
  // Empty before the handshake or when the peer sent no certificate.
  virtual Crypto::X509::CertificateHndl getPeerCertificate() = 0;
  // The standard name of the negotiated suite; false (text untouched)
  // when none has been negotiated.
  virtual bool getCipherSuite(duz::string& cipherSuites) = 0;
  virtual Type getType() = 0;
  // Replaces errorTxt with the provider's pending errors and empties them.
  virtual void getErrorDescription(duz::string& errorTxt) = 0;
  virtual void cleanErrorStack() = 0;
  // The closing message for the peer; output untouched when there is none.
  virtual void shutdown(void*& outputData, size_t& outputLength) = 0;
  // What the engine still holds for the peer, such as the alert of a
  // handshake step that raised: true with the bytes (valid until the
  // engine's next call), false with the output untouched when there is
  // nothing. Engines that keep nothing back use this default.
  virtual bool takePendingOutput(void*& /*outputData*/, size_t& /*outputLength*/) { return false; }
  // One handshake step over one record from the peer (none on the
  // initiator's first call); the output is handshake bytes for the peer.
  virtual Result evaluate(const void* inputData, size_t inputLength, void*& outputData,
                          size_t& outputLength) = 0;
  // Application data (at most getPacketBufferSize() bytes) into records.
  virtual Result encrypt(const void* inputData, size_t inputLength, void*& outputData,
                         size_t& outputLength) = 0;
  // Records from the peer into application data.
  virtual Result decrypt(const void* inputData, size_t inputLength, void*& outputData,
                         size_t& outputLength) = 0;

  // Output bytes live in the engine and stay valid until its next call.
  //
  // wrap: during the handshake, one step over the peer's last record (none
  // at first); Finished ends the handshake, NeedUnwrap and NeedWrap continue
  // it, anything else is a failure (see getErrorDescription). Finished may
  // come with output (the initiator's last flight in TLS 1.3): the caller
  // sends it before it leaves its handshake loop. After the handshake it
  // protects up to getPacketBufferSize() bytes; NeedUnwrap: process a record
  // from the peer first, then offer the same input again; Closed: the
  // connection can carry no more data.
  Result wrap(const void* inputData, size_t inputLength, void*& outputData, size_t& outputLength);
  // unwrap: the input is one complete record. During the handshake as wrap.
  // After it: NeedUnwrap, more records are needed; NeedWrap, the output holds
  // bytes for the peer; Ok, the output is application data (maybe none);
  // Closed, the peer closed the connection or sent a fatal alert.
  Result unwrap(const void* inputData, size_t inputLength, void*& outputData,
                size_t& outputLength);
  // Checks the peer certificate against the host the configuration expects
  // (nothing to check when it names none). An IPv4 or IPv6 address matches
  // an IP address entry of the subject alternative names with the same
  // octets, nothing else; a host name matches their DNS entries, or the
  // subject's common name when there are none, with wildcards as
  // checkForValidWildcard allows. Raises ErrorSSLCertificateValidation
  // (300015) when nothing matches, and when the certificate's alternative
  // names cannot be read (the common name then never stands in for them).
  void validateHostName();
  // True when pattern may match as a wildcard name: one '*', opening or
  // closing the leftmost label, at least two labels after it, and not in an
  // internationalised ("xn--") label. Any other pattern matches only itself.
  static bool checkForValidWildcard(const char* pattern);
  // True when hostName matches pattern (a certificate's name), ASCII case
  // ignored; a '*' matches within the leftmost label only.
  static bool validateHostName_withWildCard(char* pattern, const char* hostName);
};

}  // namespace SSL
}  // namespace Crypto

#endif
