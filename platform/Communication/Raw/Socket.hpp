// Communication::Raw::Socket: the runtime's byte stream over the client
// library's plain TCP socket (Network::SimpleClientSocket), as the TLS
// filter, its tests and the test servers use it: a connection made here, or
// one taken over from a Network::ServerSocket.
//
// Errors are those of the plain socket (Network errors: "Connection closed
// by peer" when the peer ended the connection, a receive timeout, an
// aborted socket). send and receive set the caller's time to the
// microseconds they took, as every Stream does.
#ifndef PLATFORM_COMMUNICATION_RAW_SOCKET_HPP
#define PLATFORM_COMMUNICATION_RAW_SOCKET_HPP

#include <cstdint>

#include "Communication/Raw/Stream.hpp"
#include "Network/SimpleClientSocket.hpp"

namespace Communication {
namespace Raw {

class Socket : public Stream {
 public:
  // Not connected yet.
  Socket();
  // Takes over a connected descriptor.
  explicit Socket(int fd);
  ~Socket() override;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Connects to host (a name or a numeric address) and port within timeout
  // milliseconds.
  void connectTo(const char* host, uint16_t port,
                 uint32_t timeout = Network::SimpleClientSocket::NO_TIMEOUT);
  Network::SimpleClientSocket& getSocket() { return m_Socket; }
  int getDescriptor() const { return m_Socket.getDescriptor(); }

  // The connection is made by connectTo or given to the constructor.
  void connect() override {}
  void accept(const void*, size_t) override {}
  // Sends all the bytes.
  size_t send(const void* data, size_t length, int64_t& sendtime) override;
  size_t send(const IOVec* iov, size_t count, int64_t& sendtime) override;
  // Reads what is there, up to length bytes. In blocking mode it waits for
  // at least one byte; in non-blocking mode it returns 0 when none is there.
  size_t receive(void* data, size_t length, int64_t& receivetime) override;
  size_t receive(void* data, size_t length, Mode mode, int64_t& receivetime) override;
  // Ends both directions; the descriptor stays open until destruction.
  void shutdown() override;
  Mode getMode() const override { return m_Mode; }
  // Decides only how receive waits: sends always complete.
  void setMode(Mode mode) { m_Mode = mode; }
  bool isEncrypted() const override { return false; }
  // Returns when bytes (or the peer's end) can be read; raises the receive
  // timeout error after timeout milliseconds.
  void waitMessage(unsigned long timeout) const override;
  // The plain socket's timeout for each later call (milliseconds;
  // Network::SimpleClientSocket::NO_TIMEOUT: none).
  void setTimeout(unsigned int timeout) override { m_Socket.m_timeout = timeout; }

 private:
  mutable Network::SimpleClientSocket m_Socket;
  Mode m_Mode;
};

}  // namespace Raw
}  // namespace Communication

#endif
