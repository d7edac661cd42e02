// Network::ServerSocket: a listening TCP socket on a local numeric address,
// for the servers that tests and benchmarks run against the client's
// sockets. Its connections are taken over by a SimpleClientSocket.
#ifndef PLATFORM_NETWORK_SERVERSOCKET_HPP
#define PLATFORM_NETWORK_SERVERSOCKET_HPP

#include <cstdint>

#include "Network/SimpleClientSocket.hpp"

namespace Network {

class ServerSocket {
 public:
  // address: numeric IPv4 or IPv6; port 0 lets the system choose one.
  // Raises ERR_NETWORK_INVALID_ADDRESS or ERR_NETWORK_SYSCALL.
  explicit ServerSocket(const char* address = "127.0.0.1", uint16_t port = 0);
  ~ServerSocket();
  ServerSocket(const ServerSocket&) = delete;
  ServerSocket& operator=(const ServerSocket&) = delete;

  uint16_t getPort() const { return m_port; }
  // The descriptor of the next connection (close-on-exec); raises
  // ERR_NETWORK_RECEIVE_TIMEOUT when none comes within timeout
  // milliseconds.
  int acceptDescriptor(uint32_t timeout);
  void accept(SimpleClientSocket& socket, uint32_t timeout) { socket.adopt(acceptDescriptor(timeout)); }

 private:
  int m_fd;
  uint16_t m_port;
};

}  // namespace Network

#endif
