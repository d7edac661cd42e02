/*
 * Forwards the Stream operations to the plain client socket. connectTo resolves the host into an
 * address and connects. send and receive pass through with the caller's time variable, and receive
 * without a mode uses the one set by setMode.
 */
#include "Communication/Raw/Socket.hpp"

#include "Network/Address.hpp"
#include "Network/NetworkErrors.hpp"
#include "duz/exception"

namespace Communication {
namespace Raw {

Socket::Socket() : m_Mode(ModeBlocking) {}

Socket::Socket(int fd) : m_Mode(ModeBlocking) { m_Socket.adopt(fd); }

Socket::~Socket() {}

void Socket::connectTo(const char* host, uint16_t port, uint32_t timeout) {
  Network::Address address(host, port, Network::PROT_ANYTCPIP, duz::exception::default_allocator());
  m_Socket.connect(address, timeout);
}

size_t Socket::send(const void* data, size_t length, int64_t& sendtime) {
  return m_Socket.send(data, length, sendtime);
}

size_t Socket::send(const IOVec* iov, size_t count, int64_t& sendtime) { return m_Socket.sendv(iov, count, sendtime); }

size_t Socket::receive(void* data, size_t length, int64_t& receivetime) {
  return receive(data, length, m_Mode, receivetime);
}

size_t Socket::receive(void* data, size_t length, Mode mode, int64_t& receivetime) {
  return m_Socket.recv(data, length, mode == ModeBlocking, receivetime);
}

void Socket::shutdown() {
  // Skipped on an unconnected socket, so a shutdown before connectTo does nothing.
  if (m_Socket.isConnected()) m_Socket.shutdown();
}

void Socket::waitMessage(unsigned long timeout) const {
  // Narrows the unsigned long timeout to the socket's 32-bit milliseconds; any value at or above
  // NO_TIMEOUT waits without limit instead of being truncated.
  const uint32_t ms = timeout >= Network::SimpleClientSocket::NO_TIMEOUT ? Network::SimpleClientSocket::NO_TIMEOUT
                                                                         : uint32_t(timeout);
  if (!m_Socket.waitReadable(ms)) Network::raiseTimeout(Network::ERR_NETWORK_RECEIVE_TIMEOUT, ms);
}

}  // namespace Raw
}  // namespace Communication
