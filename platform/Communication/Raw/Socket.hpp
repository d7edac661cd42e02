// The client runtime's TCP socket streams, as far as the TLS filter and its
// tests need them: a connected socket, the client socket that connects to a
// host and port, and a listening socket on a local address.
//
// Failures of the system calls raise System::ERR_SYS_GENERIC with the call's
// name and errno; a peer that closed the connection while bytes were asked
// for raises duz::runtime_error "Connection closed by peer", and a wait
// that runs out raises duz::runtime_error "Timeout waiting for data".
// Descriptors are close-on-exec, and writes never raise SIGPIPE.
#ifndef PLATFORM_COMMUNICATION_RAW_SOCKET_HPP
#define PLATFORM_COMMUNICATION_RAW_SOCKET_HPP

#include <cstdint>

#include "Communication/Raw/Stream.hpp"

namespace Communication {
namespace Raw {

class Socket : public Stream {
 public:
  // Adopts a connected descriptor (-1: none yet); closes it on destruction.
  explicit Socket(int fd = -1);
  ~Socket() override;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A connected socket has nothing more to do.
  void connect() override {}
  void accept(const void*, size_t) override {}
  // Writes some of the bytes (at least one when length > 0), waiting while
  // the socket cannot take any, also in non-blocking mode.
  size_t send(const void* data, size_t length, int64_t& sendtime) override;
  size_t send(const IOVec* iov, size_t count, int64_t& sendtime) override;
  // Reads what is there, up to length bytes. In blocking mode it waits for
  // at least one byte; in non-blocking mode it returns 0 when none is there.
  size_t receive(void* data, size_t length, int64_t& receivetime) override;
  size_t receive(void* data, size_t length, Mode mode, int64_t& receivetime) override;
  // Ends both directions; the descriptor stays open until destruction.
  void shutdown() override;
  Mode getMode() const override { return m_Mode; }
  void setMode(Mode mode);
  bool isEncrypted() const override { return false; }
  // Returns when bytes (or the peer's end) can be read; raises the timeout
  // error after timeout milliseconds.
  void waitMessage(unsigned long timeout) const override;
  // Milliseconds a blocking receive waits for its first byte before it
  // raises the timeout error; 0 or all bits set: no limit (the default).
  void setTimeout(unsigned int timeout) override { m_Timeout = timeout; }
  int getDescriptor() const { return m_Fd; }

 protected:
  size_t receiveSome(void* data, size_t length, bool wait, int64_t& receivetime);
  void adopt(int fd);

  int m_Fd;
  Mode m_Mode;
  unsigned int m_Timeout;
};

// A socket that connect() connects to host (a name or a numeric address)
// and port, trying each address the resolver gives.
class ClientSocket : public Socket {
 public:
  ClientSocket(const char* host, uint16_t port);
  void connect() override;

 private:
  char m_Host[256];
  uint16_t m_Port;
};

// A listening TCP socket; port 0 lets the system choose one.
class ServerSocket {
 public:
  explicit ServerSocket(const char* address = "127.0.0.1", uint16_t port = 0);
  ~ServerSocket();
  ServerSocket(const ServerSocket&) = delete;
  ServerSocket& operator=(const ServerSocket&) = delete;

  uint16_t getPort() const { return m_Port; }
  // The descriptor of the next connection, for Socket to adopt; raises the
  // timeout error when none comes within timeout milliseconds.
  int acceptDescriptor(unsigned long timeout);

 private:
  int m_Fd;
  uint16_t m_Port;
};

}  // namespace Raw
}  // namespace Communication

#endif
