#include "Interfaces/VELDRA/impl/ClientSocket.hpp"

namespace Communication {
namespace Raw {

size_t ClientSocket::send(const void* data, size_t length, int64_t& sendtime) {
  m_Socket.send(data, length, sendtime);
  return length;
}

size_t ClientSocket::send(const IOVec* iov, size_t count, int64_t& sendtime) {
  return m_Socket.sendv(iov, count, sendtime);
}

size_t ClientSocket::receive(void* buffer, size_t length, int64_t& receivetime) {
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
