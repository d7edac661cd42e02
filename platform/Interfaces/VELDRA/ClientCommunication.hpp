// The communication object of one session, as the client library defines
// it: the base that the socket communication implements, and the factory
// that builds it from a connection URI.
//
// A session is a Runtime::Session (a counted pointer to the
// CommunicationHandle base); the object behind it is a ClientCommunication.
// Failures are raised as duz::exception; the runtime turns them into its
// error record. One object serves one session and takes no lock.
#ifndef PLATFORM_INTERFACES_VELDRA_CLIENTCOMMUNICATION_HPP
#define PLATFORM_INTERFACES_VELDRA_CLIENTCOMMUNICATION_HPP

#include <cstddef>
#include <cstdint>

#include "BasisClient/StopWatch.hpp"
#include "Interfaces/VELDRA/RuntimeItem.hpp"
#include "Interfaces/VELDRA/impl/EncodedString.hpp"
#include "Interfaces/VELDRA/impl/Runtime.hpp"
#include "duz/string"

namespace VELDRA {

class ConnectionURI;

class ClientCommunication : public Runtime::CommunicationHandle, public RuntimeItem {
 public:
  // The connection handshake's result.
  struct Info {
    uint8_t m_ServerMajor;
    uint16_t m_ServerMinor;
    uint8_t m_ProtocolMajor;
    uint16_t m_ProtocolMinor;
  };

  // Builds the object of the session for a connection URI text, stamped
  // with processStamp (the runtime passes GlobalProcessStamp), on
  // allocator. Raises "Invalid communication URI" (200100) for a URI that
  // no installed maker takes.
  static Runtime::Session create(const char* uri, Runtime& runtime, duz::allocator& allocator, int32_t processStamp);

  // A maker of communication objects: null when the URI is not its kind.
  typedef Runtime::Session (*Maker)(const char* uri, Runtime& runtime, duz::allocator& allocator, int32_t processStamp);
  // Installs the maker that create() asks (null: none); returns the one it
  // replaces. The socket communication installs itself here; tests install
  // their own.
  static Maker setMaker(Maker maker);

  // The communication object of a session (null for an empty handle).
  static ClientCommunication* of(const Runtime::Session& session) {
    return static_cast<ClientCommunication*>(session.get());
  }

  ClientCommunication(Runtime& runtime, duz::allocator& allocator, int32_t processStamp);
  ~ClientCommunication() override;

  virtual void getRemoteAddress(duz::string& address) = 0;
  virtual uint32_t getPacketSize() = 0;
  virtual void getVersionInfo(Runtime::ServerVersionInfo& versionInfo) = 0;
  // timeout in milliseconds, Runtime::NO_TIMEOUT for none.
  virtual void open(uint32_t timeout) = 0;
  virtual void close() = 0;
  virtual void request(const void* const* buffers, const size_t* sizes, size_t numbuffers, uint32_t timeout,
                       int64_t& sendtime) = 0;
  // *allocateReplyBuffer is a buffer of buffersize bytes; a reply that does
  // not fit comes in a new buffer from alloc, stored there.
  virtual void receive(void** allocateReplyBuffer, size_t buffersize, size_t& receivedbytes, uint32_t timeout,
                       int64_t& receivetime, duz::allocator& alloc) = 0;
  // The same within a deadline the caller started (one over several
  // operations): every buffer of the request, every read of the reply,
  // shares it, and a timeout's text names its timeout. The base hands the
  // calls above what is left of it.
  virtual void request(const void* const* buffers, const size_t* sizes, size_t numbuffers,
                       const support::StopWatch& deadline, int64_t& sendtime);
  virtual void receive(void** allocateReplyBuffer, size_t buffersize, size_t& receivedbytes,
                       const support::StopWatch& deadline, int64_t& receivetime, duz::allocator& alloc);
  // What is left of deadline as a timeout: Runtime::NO_TIMEOUT for none, at
  // least 1 (a passed deadline fails at the first wait).
  static uint32_t timeLeft(const support::StopWatch& deadline);
  // The parsed connection URI of the session; the base has none (null).
  virtual const ConnectionURI* getConnectionURI();
  virtual void abort() = 0;
  virtual void breakChannel() = 0;

  // The session's user name; length in bytes (VELDRA_NTS: up to the
  // terminator). Raises when the text cannot be stored.
  void setUserName(const char* name, VELDRA_Length length, VELDRA_StringEncoding encoding);
  void getUserName(const char*& name, VELDRA_Length& length, VELDRA_StringEncoding& encoding) const;
  int32_t getProcessStamp() const { return m_processStamp; }

 protected:
  EncodedString m_username;
  int32_t m_processStamp;
};

}  // namespace VELDRA

#endif
