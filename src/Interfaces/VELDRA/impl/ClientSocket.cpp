#include "Interfaces/VELDRA/impl/ClientSocket.hpp"

#include "Network/NetworkErrors.hpp"

namespace Communication {
namespace Raw {

void ClientSocket::applyDeadline(const duz::error_code& code) {
  if (m_deadline == nullptr || !m_deadline->hasTimeout()) return;
  const uint32_t left = m_deadline->remaining();
  if (left == 0) Network::raiseTimeout(code, m_deadline->timeout());
  m_Socket.m_timeout = left;
}

size_t ClientSocket::send(const void* data, size_t length, int64_t& sendtime) {
  sendtime = 0;
  applyDeadline(Network::ERR_NETWORK_SEND_TIMEOUT);
  m_Socket.send(data, length, sendtime);
  return length;
}

size_t ClientSocket::send(const IOVec* iov, size_t count, int64_t& sendtime) {
  sendtime = 0;
  applyDeadline(Network::ERR_NETWORK_SEND_TIMEOUT);
  return m_Socket.sendv(iov, count, sendtime);
}

size_t ClientSocket::receive(void* buffer, size_t length, int64_t& receivetime) {
  receivetime = 0;
  applyDeadline(Network::ERR_NETWORK_RECEIVE_TIMEOUT);
  return m_Socket.recv(buffer, length, true, receivetime);
}

size_t ClientSocket::receive(void* buffer, size_t length, Mode mode, int64_t& receivetime) {
  if (mode == ModeNonBlocking) {
    receivetime = 0;
    return 0;
  }
  return receive(buffer, length, receivetime);
}

}  // namespace Raw
}  // namespace Communication
