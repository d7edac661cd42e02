// VELDRA::SocketCommunication: the communication object of one session. It
// owns the TCP connection to the database server, optionally under a TLS
// filter, performs the connection handshake (the 14-byte info request and
// the 8-byte info reply), sends request packets as lists of buffers and
// receives reply packets, reading the packet and segment header first to
// learn the size of the rest.
//
// Life cycle:
//   construct (host, port and packet size from the URI) -> open(timeout)
//   -> request / receive ... -> close -> destroy.
// m_stream is null while not connected, the client socket after the TCP
// connect, the TLS filter once TLS is set up. A failed open, request or
// receive releases filter and socket and leaves the object not connected,
// so a new open may follow; close keeps them for the destructor.
//
// Receive framing: every reply starts with the 32-byte packet header and
// the 24-byte header of its first segment (FRAME_HEADER_SIZE). The packet
// header's m_VarpartLength (offset 12, host order) counts everything after
// the packet header, the first segment's header included, so a value below
// 24 or above MAX_VARPART_LENGTH is refused after those 56 bytes, before
// anything more is read or allocated. A reply goes into one buffer: the
// caller's when it is large enough and the reply is not an error segment,
// read with two exact reads; else a new one from the caller's allocator,
// handed out only once the reply is complete, one block of exactly the
// reply's size with the reply read straight behind the header. Memory for
// a new buffer follows the bytes that arrived until they vouch for the
// length the peer announced (nextReplyCapacity): it starts at
// FIRST_REPLY_ALLOCATION bytes at most; each time the bytes fill it, it
// doubles, to DEFAULT_PACKET_SIZE at least (what a session holds for its
// packets anyway), until the bytes that came are an eighth of the reply;
// then it takes the reply's exact size, copied into once. So while a buffer
// grows it holds the one it outgrows (then wiped and freed) and the new one,
// together at most DEFAULT_PACKET_SIZE + FIRST_REPLY_ALLOCATION or nine
// times the bytes that came, whichever is more; a whole reply of n bytes
// peaks below n + n/4 + DEFAULT_PACKET_SIZE, and the largest one allowed
// (2^31 - 1 bytes) needs one block of its size and one of 2^28 bytes.
// Resident memory follows the bytes alone: a new buffer's pages are
// touched only by the copy, the reads and a prefault of at most 1 MiB
// ahead of the reads (MADV_POPULATE_WRITE, in steps), so a peer that sends
// B bytes keeps at most 2 B + 1 MiB resident, whatever it announced; a
// failed receive wipes the bytes written, no page beyond them, and so ends
// when its timeout does. No byte of a reply stays outside its buffer once
// receive returns or raises: the headers read into a local are wiped, and
// so are the vector registers that copies of the reply went through (a
// later save of the registers, by lazy binding or a signal, would put
// them on the thread's stack); a receive that fails also wipes up to
// 16 KiB of stack below it, where its calls (ours, the C and TLS
// libraries', the dynamic linker's) left their frames, never beyond the
// thread's own stack (pthread_getattr_np, less room for a signal's frame):
// a receive that fails needs no more stack than one that succeeds.
//
// Timeouts are milliseconds, Runtime::NO_TIMEOUT for none; each applies to
// a whole operation (open with the TLS handshake, receive) as a deadline:
// every read and write of the plain socket, also those the filter makes
// within one call of its own, waits at most what is left of it, and none
// starts once it has passed, whatever bytes are waiting, so that a peer
// that keeps sending ends the operation no later than its deadline and one
// read. A request's timeout is a deadline of each of its buffers: every
// write of the buffer (under TLS a record each) shares it, and a timeout's
// text names the timeout the caller set. A receive whose time is up does
// not grow its buffer first.
//
// One object serves one session and takes no lock. While it connects,
// sends and reads, the calling thread's execution context (when the thread
// has one) shows NetworkConnect, NetworkWrite or NetworkRead.
#ifndef INTERFACES_VELDRA_IMPL_SOCKETCOMMUNICATION_HPP
#define INTERFACES_VELDRA_IMPL_SOCKETCOMMUNICATION_HPP

#include <cstddef>
#include <cstdint>

#include "BasisClient/StopWatch.hpp"
#include "Communication/Raw/Stream.hpp"
#include "Interfaces/VELDRA/ClientCommunication.hpp"
#include "Interfaces/VELDRA/impl/ClientSocket.hpp"
#include "Interfaces/VELDRA/impl/ConnectionURI.hpp"
#include "Interfaces/VELDRA/impl/InfoRequest.hpp"
#include "duz/string"

namespace Crypto {
namespace SSL {
class Filter;
}
}  // namespace Crypto

namespace VELDRA {

class SocketCommunication : public ClientCommunication {
 public:
  enum : uint32_t {
    DEFAULT_PACKET_SIZE = 1048576,
    // The packet header and the first segment's header.
    FRAME_HEADER_SIZE = 56,
    // The largest m_VarpartLength a reply may declare: the whole reply then
    // takes 2^31 - 1 bytes.
    MAX_VARPART_LENGTH = 2147483615u,
    // The most a new reply buffer takes before bytes arrive to fill it.
    FIRST_REPLY_ALLOCATION = 65536
  };

  // The communication object of uriText; raises "Invalid communication
  // URI" for a text that does not parse. Installed as the client library's
  // maker (installMaker).
  static Runtime::Session make(const char* uriText, Runtime& runtime, duz::allocator& allocator, int32_t processStamp);
  // Installs make as the maker unless another one is installed.
  static void installMaker();

  // Host, port and packet size from uri (initialize); not connected.
  SocketCommunication(const ConnectionURI& uri, Runtime& runtime, duz::allocator& allocator, int32_t processStamp);
  ~SocketCommunication() override;

  // The socket's peer "address:port"; empty without a socket.
  void getRemoteAddress(duz::string& address) override;
  uint32_t getPacketSize() override { return m_packetsize; }
  void getVersionInfo(Runtime::ServerVersionInfo& versionInfo) override;
  // Connects, puts the TLS filter on when the URI asks for it (handshake
  // within the timeout), sends the info request and reads the info reply.
  // "Session already connected" (200101) when connected; "Connect timeout"
  // (200109) for a timeout of 0 (nothing is touched) or one that runs out.
  void open(uint32_t timeout) override;
  // Shuts the TLS filter down and closes the socket; the objects stay.
  // "Session not connected" (200102) when not connected.
  void close() override;
  // Sends the buffers in order, each within the whole timeout; sendtime is
  // the sum of the send times.
  void request(const void* const* buffers, const size_t* sizes, size_t numbuffers, uint32_t timeout,
               int64_t& sendtime) override;
  // Receives one reply within the timeout (see above): receivedbytes its
  // size, *allocateReplyBuffer the buffer that holds it. "Server reply too
  // large" (200108) or "Protocol error" (200104) for a length the framing
  // cannot hold.
  void receive(void** allocateReplyBuffer, size_t buffersize, size_t& receivedbytes, uint32_t timeout,
               int64_t& receivetime, duz::allocator& alloc) override;
  // Within the caller's deadline, which every buffer shares.
  void request(const void* const* buffers, const size_t* sizes, size_t numbuffers, const support::StopWatch& deadline,
               int64_t& sendtime) override;
  void receive(void** allocateReplyBuffer, size_t buffersize, size_t& receivedbytes,
               const support::StopWatch& deadline, int64_t& receivetime, duz::allocator& alloc) override;
  const ConnectionURI* getConnectionURI() override { return &m_uri; }
  // Marks the socket aborted: every later call fails.
  void abort() override;
  // Marks it aborted and closes it.
  void breakChannel() override;

  // The growth rule of a new reply buffer for a reply of replySize bytes
  // (FRAME_HEADER_SIZE to 2^31 - 1), pure so that its bounds can be checked
  // without allocating. firstReplyCapacity: the buffer before more than the
  // header has come. nextReplyCapacity: the buffer that follows one of
  // `capacity` bytes (< replySize) that the reply's bytes have filled;
  // replySize once those bytes are an eighth of it or a packet holds it all.
  static size_t firstReplyCapacity(size_t replySize);
  static size_t nextReplyCapacity(size_t capacity, size_t replySize);

  // Takes stream (not owned) as a connection that open would have made,
  // for the tests and fuzz targets that play the server from memory: the
  // object then sends and receives through it, and a failure forgets it
  // without destroying it.
  void attachStream(Communication::Raw::Stream* stream) { m_stream = stream; }

  const duz::string& getHost() const { return m_host; }
  uint16_t getPort() const { return m_port; }
  const Info& getInfo() const { return m_info; }
  bool isConnected() const { return m_stream != nullptr; }
  bool isEncrypted() const { return m_ssl != nullptr; }

 private:
  void initialize();
  void connectSocket(const void* address, uint32_t timeout);
  // The TLS filter as the URI asks for it, handshake done; none when it
  // asks for none. Within open's deadline, as is the info request.
  void setUpTLS();
  void sendInfoRequest();
  // Each buffer within shared, or (null) within a whole timeout of its own.
  void sendBuffers(const void* const* buffers, const size_t* sizes, size_t numbuffers, uint32_t timeout,
                   const support::StopWatch* shared, int64_t& sendtime);
  // Reads exactly bufferSize bytes; returns the summed read times. Raises
  // the receive timeout before any read once stopwatch has run out.
  int64_t receiveBuffer(void* buffer, size_t bufferSize, const support::StopWatch& stopwatch);
  // Reads into buffer from offset have until end, counting in have the
  // bytes as they come (so a failed read leaves how many did).
  int64_t receiveBuffer(unsigned char* buffer, size_t& have, size_t end, const support::StopWatch& stopwatch);
  // The timeout for the next calls of the stream and of the socket under it.
  void setStreamTimeout(uint32_t milliseconds);
  // Destroys filter and socket and clears m_stream.
  void release();

  Communication::Raw::Stream* m_stream;
  Communication::Raw::ClientSocket* m_socket;
  Crypto::SSL::Filter* m_ssl;
  uint32_t m_packetsize;
  ConnectionURI m_uri;
  duz::string m_host;
  uint16_t m_port;
  Info m_info;
};

}  // namespace VELDRA

#endif
