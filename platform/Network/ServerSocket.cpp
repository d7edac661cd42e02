/*
 * Opens a listening TCP socket bound to a numeric address and hands out accepted descriptors,
 * waiting with poll so that a timeout can raise. The constructor reads back the bound port with
 * getsockname, so port 0 yields the port the system chose.
 */
#include "Network/ServerSocket.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "Network/NetworkErrors.hpp"

namespace Network {

ServerSocket::ServerSocket(const char* address, uint16_t port) : m_fd(-1), m_port(0) {
  struct sockaddr_storage sa;
  memset(&sa, 0, sizeof sa);
  socklen_t length;
  struct sockaddr_in* v4 = reinterpret_cast<struct sockaddr_in*>(&sa);
  struct sockaddr_in6* v6 = reinterpret_cast<struct sockaddr_in6*>(&sa);
  // IPv4 is tried first; a null address, or one that parses as neither family, raises.
  if (address != nullptr && ::inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (address != nullptr && ::inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    raiseInvalidAddress(address);
  }
  m_fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) raiseSyscallFailed("socket", errno);
  int one = 1;
  ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // If bind, listen or getsockname fails, the socket is closed and the failure is reported as
  // "listen". errno is saved before close, which could change it.
  if (::bind(m_fd, reinterpret_cast<struct sockaddr*>(&sa), length) < 0 || ::listen(m_fd, 64) < 0 ||
      ::getsockname(m_fd, reinterpret_cast<struct sockaddr*>(&sa), &length) < 0) {
    const int rc = errno;
    ::close(m_fd);
    m_fd = -1;
    raiseSyscallFailed("listen", rc);
  }
  // v4 and v6 overlay the same storage, so the family decides which port field to read.
  m_port = ntohs(sa.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
}

ServerSocket::~ServerSocket() {
  if (m_fd >= 0) ::close(m_fd);
}

int ServerSocket::acceptDescriptor(uint32_t timeout) {
  // NO_TIMEOUT, or a value beyond the int range, waits without limit, given to poll as -1.
  const int wait = timeout == SimpleClientSocket::NO_TIMEOUT || timeout > uint32_t(INT_MAX) ? -1 : int(timeout);
  for (;;) {
    struct pollfd p = {m_fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, wait);
    if (rc == 0) raiseTimeout(ERR_NETWORK_RECEIVE_TIMEOUT, timeout);
    if (rc < 0) {
      // An interrupted poll is retried with the full wait again.
      if (errno == EINTR) continue;
      raiseSyscallFailed("poll", errno);
    }
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    // A connection that vanished between poll and accept, or an interrupted accept, sends the loop
    // back to polling.
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) raiseSyscallFailed("accept", errno);
  }
}

}  // namespace Network
