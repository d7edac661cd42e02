// Crypto::SSL::Filter: a byte stream that protects everything passing through
// it with TLS, on top of another stream (normally the runtime's socket).
//
// The filter does no cryptography itself: it takes a TLS context from the
// configuration, asks it for one engine, frames TLS records on the wire,
// feeds them to the engine, sends what the engine produces and keeps
// decrypted bytes that the caller has not asked for yet. Use:
//   create -> connect (initiator) or accept (acceptor) -> send / receive /
//   waitMessage -> shutdown -> destroy.
// A filter belongs to one connection and one thread at a time; it takes no
// locks.
//
// Records are read with exact reads (the 5-byte header, then the body), so no
// byte of a following record is ever read ahead. A header that TLS cannot
// send (see Header::isPlausible) is refused as soon as its 5 bytes are in,
// never waited for: a peer that speaks another protocol fails the handshake
// at once. Reads of the initiator wait as long as the stream below allows
// (the timeout the caller set on the socket). Bytes of a record that has
// not fully arrived stay in the filter: a would-block return of a
// non-blocking predecessor loses nothing, and the next call goes on where
// the last one stopped.
#ifndef CRYPTO_SSL_FILTER_HPP
#define CRYPTO_SSL_FILTER_HPP

#include <cstddef>
#include <cstdint>

#include "Communication/Raw/Stream.hpp"
#include "Crypto/Common/Buffer.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/SSL/Context.hpp"
#include "Crypto/SSL/Engine.hpp"
#include "duz/allocator"

namespace Crypto {
namespace SSL {

// The TLS record header in its wire form.
//   offset 0, 1 byte: content type
//   offset 1, 2 bytes: protocol version, major byte then minor byte
//   offset 3, 2 bytes: length of the body that follows, high byte first
class Header {
 public:
  enum ContentType : uint8_t { ChangeCipherSpec = 20, Alert = 21, Handshake = 22, Application = 23 };
  enum : size_t {
    Size = 5,
    // The longest body a TLS record may carry: 2^14 bytes of data plus the
    // most that protection adds (RFC 5246, 6.2.3).
    MaxLength = 16384 + 2048
  };

  Header() : m_ContentType(0), m_Version{0, 0}, m_Length{0, 0} {}

  size_t getLength() const { return (size_t(m_Length[0]) << 8) | m_Length[1]; }
  void setLength(uint16_t length) {
    m_Length[0] = uint8_t(length >> 8);
    m_Length[1] = uint8_t(length);
  }
  ContentType getContentType() const { return ContentType(m_ContentType); }
  uint8_t getVersionMajor() const { return m_Version[0]; }
  uint8_t getVersionMinor() const { return m_Version[1]; }
  void setVersion(uint8_t major, uint8_t minor) {
    m_Version[0] = major;
    m_Version[1] = minor;
  }
  // True for a header TLS can send: content type 20 to 24, major version 3
  // and a length of at most MaxLength. Anything else comes from a peer that
  // does not speak TLS.
  bool isPlausible() const {
    return m_ContentType >= ChangeCipherSpec && m_ContentType <= 24 && m_Version[0] == 3 &&
           getLength() <= MaxLength;
  }
  unsigned char* getHeaderAsCharArray() { return &m_ContentType; }
  const unsigned char* getHeaderAsCharArray() const { return &m_ContentType; }

 private:
  unsigned char m_ContentType;
  unsigned char m_Version[2];
  unsigned char m_Length[2];
};
static_assert(sizeof(Header) == Header::Size, "the record header is 5 packed bytes");

class Filter : public Communication::Raw::Filter {
 public:
  enum Type { TypeInitiator = 0, TypeAcceptor = 1 };
  class Initiator;
  class Acceptor;

  // An Initiator or Acceptor over predecessor (not owned), allocated from
  // allocator, with the context of ctype from hConfig (which must not be
  // empty): EXTERNAL (and any unknown value) getExternalSSLContext, INTERNAL
  // getInternalSSLContext, SMART_DATA_ACCESS getSystemPKISSLContext,
  // DATABASE_REPLICATION getDatabaseReplicationSSLContext. What the
  // configuration raises propagates; an empty context is kept, and then
  // connect/accept raise ErrorSSLCreateEngine (300012). Another type value
  // gives null. Free the filter with destroy.
  static Filter* create(Communication::Raw::Stream* predecessor, Type type, ContextType ctype,
                        ConfigurationHndl hConfig, duz::allocator& allocator);
  // The same with the process-wide configuration.
  static Filter* create(Communication::Raw::Stream* predecessor, Type type, ContextType ctype,
                        duz::allocator& allocator);
  // Destroys a filter made by create and gives its memory back.
  static void destroy(Filter* filter);

  // Sends the closing message (shutdown) unless that was done, dropping a
  // duz::exception it raises; then releases engine, context, configuration.
  ~Filter() override;

  // Each operation below raises duz::runtime_error "Filter: called <op>
  // after shutdown!" once shutdown was called.

  // Protects and sends the bytes in records of getPacketBufferSize() bytes,
  // one write per record; returns length. A connection the peer closed
  // raises as receive does. Before the handshake has finished
  // this is a programming error (unreachable-state assertion). sendtime is
  // set to the time spent in the predecessor.
  size_t send(const void* data, size_t length, int64_t& sendtime) override;
  // The buffers in order, as one send; 0 (nothing sent) before the
  // handshake has finished.
  size_t send(const Communication::Raw::IOVec* iov, size_t count, int64_t& sendtime) override;
  // Decrypted bytes, up to length: first those held from an earlier record
  // (no network read then), else the next record's. Bytes beyond length are
  // held for the next call. 0 before the handshake has finished, and when a
  // non-blocking predecessor has no complete record yet. A connection that
  // the peer closed (or ended with a fatal alert) raises duz::runtime_error
  // "Filter: connection closed by peer", with the engine's error text.
  size_t receive(void* data, size_t length, int64_t& receivetime) override;
  // ModeBlocking: as above. ModeNonBlocking: only the bytes already held;
  // never reads the network.
  size_t receive(void* data, size_t length, Mode mode, int64_t& receivetime) override;
  // Sends the engine's closing message once; afterwards the filter is done.
  void shutdown() override;
  bool isEncrypted() const override { return true; }
  // Returns at once when decrypted bytes or a whole record are held, else
  // waits on the predecessor.
  void waitMessage(unsigned long timeout) const override;
  // The milliseconds an acceptor waits for each read of its handshake.
  void setTimeout(unsigned int timeout) override { m_Timeout = timeout; }
  // The engine (empty before connect/accept), e.g. for the peer's
  // certificate or the cipher suite.
  virtual EngineHndl getEngine();

  Type getType() const { return m_Type; }
  duz::allocator& getAllocator() const { return m_Allocator; }
  ContextHndl getContext() const { return m_hContext; }

  // Texts of the handshake's traces for a predecessor's exception.
  struct ReadPlaces {
    const char* prefix;  // "Filter::Initiator::connect " ...
    const char* header;  // null: no trace
    const char* body;
  };

 protected:
  Filter(Communication::Raw::Stream* predecessor, Type type, ContextType ctype,
         ConfigurationHndl hConfig, duz::allocator& allocator);

  // Writes all bytes (0 does not touch the predecessor); returns length.
  size_t sendRaw(const void* data, size_t length, int64_t& sendtime);
  // Reads until length bytes are in data; with timeout, the predecessor's
  // waitMessage(m_Timeout) precedes every read. Returns length, or the
  // count read so far when a non-blocking predecessor has nothing more.
  size_t receiveRaw(void* data, size_t length, int64_t& receivetime, bool timeout);
  // Completes the peer's next record in m_Record (with headerOnly, just its
  // header); false when a non-blocking predecessor has nothing more (what
  // came is kept). A header that is not plausible raises ErrorSSLHandshake
  // (300013) before the handshake has finished, and duz::runtime_error
  // "Filter: invalid record from peer: ..." after it.
  bool receiveSSLRecord(int64_t& receivetime, bool timeout, const ReadPlaces* places = nullptr,
                        bool headerOnly = false);
  // Length of the complete record at the front of m_Record, header included.
  size_t recordLength() const;
  // Drops the record at the front of m_Record.
  void consumeRecord() { m_Record.trimFront(recordLength()); }

  void checkNotShutdown(const char* operation) const;
  // An engine in status NotHandshaking or Finished, and no failed handshake.
  bool isEstablished();
  const char* contextName() const;
  // The key store's name, or "" when there is none.
  void keyStoreName(duz::string& name) const;
  // Creates the engine when there is none; a context without one, or none
  // given, raises ErrorSSLCreateEngine "Failed to create SSL engine!".
  void createEngine(Engine::Type type, const char* caller);
  [[noreturn]] void raiseEngineError(const duz::error_code& error, const char* caller,
                                     const char* what);
  // Refuses the header at the front of m_Record unless it is plausible.
  void checkRecordHeader();
  // Sends what the engine still has for the peer after a failed handshake
  // step (the alert that tells it why), so that the peer does not wait for
  // an answer; a failure to send it is dropped.
  void sendPendingAlert();
  // Copies min(length, held) bytes of m_AppData to data and drops them.
  size_t deliverHeld(void* data, size_t length);

  ConfigurationHndl m_hConfiguration;
  ContextHndl m_hContext;
  EngineHndl m_hEngine;
  Crypto::Buffer m_AppData;
  duz::allocator& m_Allocator;
  Type m_Type;
  uint32_t m_Timeout;
  bool m_ShutdownAlreadyCalled;
  // connect or accept ended with an error: the connection carries no data,
  // whatever state the engine was left in.
  bool m_HandshakeFailed;
  // Bytes from the peer not yet given to the engine: the front is the next
  // record, complete or not.
  Crypto::Buffer m_Record;
};

class Filter::Initiator : public Filter {
 public:
  Initiator(Communication::Raw::Stream* predecessor, ContextType ctype, ConfigurationHndl hConfig,
            duz::allocator& allocator)
      : Filter(predecessor, TypeInitiator, ctype, hConfig, allocator) {}
  // Runs the handshake as the client, one record per step. Returns without
  // error and unfinished when a non-blocking predecessor has nothing yet; a
  // later call goes on. Failures of the engine: ErrorSSLCreateEngine
  // (300012) with its error description, or what the engine raises.
  // After a failed handshake the filter carries no data (receive gives 0).
  void connect() override;
  void accept(const void*, size_t) override {}

 private:
  void handshake();
};

class Filter::Acceptor : public Filter {
 public:
  Acceptor(Communication::Raw::Stream* predecessor, ContextType ctype, ConfigurationHndl hConfig,
           duz::allocator& allocator)
      : Filter(predecessor, TypeAcceptor, ctype, hConfig, allocator) {}
  void connect() override {}
  // Runs the handshake as the server. data/length are bytes already read
  // from the connection; they are used before anything is read. Failures:
  // ErrorSSLHandshake (300013) with the engine's error description.
  void accept(const void* data, size_t length) override;

 private:
  void handshake(const void* data, size_t length);
};

}  // namespace SSL
}  // namespace Crypto

#endif
