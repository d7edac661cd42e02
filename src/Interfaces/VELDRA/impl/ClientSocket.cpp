/*
 * Hands each send and receive straight to the plain socket. Each call first asks activeDeadline
 * which bound applies: a live deadline picks the plain socket's deadline overload, otherwise its
 * plain overload runs under its own timeout.
 */
#include "Interfaces/VELDRA/impl/ClientSocket.hpp"

#include "Network/NetworkErrors.hpp"

namespace Communication {
namespace Raw {

// A null deadline, or one without a timeout, yields null so the socket's own timeout governs. An
// expired deadline raises the caller's timeout code here, before any bytes move.
const support::StopWatch* ClientSocket::activeDeadline(const duz::error_code& code) const {
  if (m_deadline == nullptr || !m_deadline->hasTimeout()) return nullptr;
  if (m_deadline->expired()) Network::raiseTimeout(code, m_deadline->timeout());
  return m_deadline;
}

size_t ClientSocket::send(const void* data, size_t length, int64_t& sendtime) {
  IOVec one = {const_cast<void*>(data), length};
  // Wraps the buffer as a one-element vector so both sends share one path; the plain socket's
  // count is not passed on.
  send(&one, 1, sendtime);
  return length;
}

size_t ClientSocket::send(const IOVec* iov, size_t count, int64_t& sendtime) {
  sendtime = 0;
  const support::StopWatch* deadline = activeDeadline(Network::ERR_NETWORK_SEND_TIMEOUT);
  if (deadline != nullptr) return m_Socket.sendv(iov, count, sendtime, *deadline);
  return m_Socket.sendv(iov, count, sendtime);
}

size_t ClientSocket::receive(void* buffer, size_t length, int64_t& receivetime) {
  receivetime = 0;
  const support::StopWatch* deadline = activeDeadline(Network::ERR_NETWORK_RECEIVE_TIMEOUT);
  if (deadline != nullptr) return m_Socket.recv(buffer, length, true, receivetime, *deadline);
  return m_Socket.recv(buffer, length, true, receivetime);
}

size_t ClientSocket::receive(void* buffer, size_t length, Mode mode, int64_t& receivetime) {
  // Non-blocking mode never touches the socket, so no bytes are consumed.
  if (mode == ModeNonBlocking) {
    receivetime = 0;
    return 0;
  }
  return receive(buffer, length, receivetime);
}

}  // namespace Raw
}  // namespace Communication
