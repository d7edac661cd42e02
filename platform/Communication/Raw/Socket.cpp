#include "Communication/Raw/Socket.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/Diagnose/SystemError.hpp"
#include "BasisClient/Timer.hpp"
#include "duz/stdexcept"

namespace Communication {
namespace Raw {

namespace {

[[noreturn]] void systemFailure(const char* call, int rc) {
  duz::exception e(__FILE__, __LINE__, System::ERR_SYS_GENERIC);
  e << duz::message_argument<const char*>("msg", call, false) << duz::msgarg_sysrc(rc);
  duz::tThrow(e);
}

[[noreturn]] void closedByPeer() {
  duz::tThrow(duz::runtime_error(__FILE__, __LINE__, "Connection closed by peer"));
}

[[noreturn]] void timedOut() {
  duz::tThrow(duz::runtime_error(__FILE__, __LINE__, "Timeout waiting for data"));
}

// Waits for events on fd; timeout in milliseconds, -1 for none. False when
// the time ran out.
bool waitFor(int fd, short events, int timeout) {
  struct pollfd p = {fd, events, 0};
  for (;;) {
    int rc = ::poll(&p, 1, timeout);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) systemFailure("poll", errno);
  }
}

int pollTimeout(unsigned long timeout) { return timeout > unsigned(INT_MAX) ? INT_MAX : int(timeout); }

// No delay for small records: a handshake writes several in a row.
void tune(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

class Stopwatch {
 public:
  explicit Stopwatch(int64_t& total) : m_Total(total), m_Start(Basis::Timer::getHiPerfTimer()) {}
  ~Stopwatch() { m_Total += int64_t(Basis::Timer::getHiPerfTimer() - m_Start); }

 private:
  int64_t& m_Total;
  uint64_t m_Start;
};

}  // namespace

Socket::Socket(int fd) : m_Fd(-1), m_Mode(ModeBlocking), m_Timeout(0) {
  if (fd >= 0) adopt(fd);
}

Socket::~Socket() {
  if (m_Fd >= 0) ::close(m_Fd);
}

void Socket::adopt(int fd) {
  m_Fd = fd;
  tune(fd);
  if (m_Mode == ModeNonBlocking) setMode(ModeNonBlocking);
}

void Socket::setMode(Mode mode) {
  m_Mode = mode;
  if (m_Fd < 0) return;
  int flags = ::fcntl(m_Fd, F_GETFL);
  if (flags < 0) systemFailure("fcntl", errno);
  flags = mode == ModeNonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(m_Fd, F_SETFL, flags) < 0) systemFailure("fcntl", errno);
}

size_t Socket::send(const void* data, size_t length, int64_t& sendtime) {
  if (length == 0) return 0;
  Stopwatch watch(sendtime);
  for (;;) {
    ssize_t n = ::send(m_Fd, data, length, MSG_NOSIGNAL);
    if (n >= 0) return size_t(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitFor(m_Fd, POLLOUT, -1);
      continue;
    }
    systemFailure("send", errno);
  }
}

size_t Socket::send(const IOVec* iov, size_t count, int64_t& sendtime) {
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    const char* p = static_cast<const char*>(iov[i].iov_base);
    size_t left = iov[i].iov_len;
    while (left > 0) {
      size_t n = send(p, left, sendtime);
      p += n;
      left -= n;
      total += n;
    }
  }
  return total;
}

size_t Socket::receive(void* data, size_t length, int64_t& receivetime) {
  return receiveSome(data, length, m_Mode == ModeBlocking, receivetime);
}

size_t Socket::receive(void* data, size_t length, Mode mode, int64_t& receivetime) {
  return receiveSome(data, length, mode == ModeBlocking, receivetime);
}

size_t Socket::receiveSome(void* data, size_t length, bool wait, int64_t& receivetime) {
  if (length == 0) return 0;
  Stopwatch watch(receivetime);
  // With a timeout the wait is a poll of its own: a blocking recv would not
  // return before the peer sends.
  const bool limited = wait && m_Timeout != 0 && m_Timeout != ~0u;
  for (;;) {
    ssize_t n = ::recv(m_Fd, data, length, wait && !limited ? 0 : MSG_DONTWAIT);
    if (n > 0) return size_t(n);
    if (n == 0) closedByPeer();
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait) return 0;
      if (!waitFor(m_Fd, POLLIN, limited ? pollTimeout(m_Timeout) : -1)) timedOut();
      continue;
    }
    systemFailure("recv", errno);
  }
}

void Socket::shutdown() {
  if (m_Fd >= 0) ::shutdown(m_Fd, SHUT_RDWR);
}

void Socket::waitMessage(unsigned long timeout) const {
  if (!waitFor(m_Fd, POLLIN, pollTimeout(timeout))) timedOut();
}

ClientSocket::ClientSocket(const char* host, uint16_t port) : m_Port(port) {
  std::snprintf(m_Host, sizeof m_Host, "%s", host != nullptr ? host : "");
}

void ClientSocket::connect() {
  if (m_Fd >= 0) return;
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  char service[8];
  std::snprintf(service, sizeof service, "%u", unsigned(m_Port));
  struct addrinfo* list = nullptr;
  if (::getaddrinfo(m_Host, service, &hints, &list) != 0 || list == nullptr)
    duz::tThrow(duz::runtime_error(__FILE__, __LINE__, "Cannot resolve host name"));
  int lastError = ECONNREFUSED;
  for (struct addrinfo* a = list; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int rc;
    do {
      rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      ::freeaddrinfo(list);
      adopt(fd);
      return;
    }
    lastError = errno;
    ::close(fd);
  }
  ::freeaddrinfo(list);
  systemFailure("connect", lastError);
}

ServerSocket::ServerSocket(const char* address, uint16_t port) : m_Fd(-1), m_Port(0) {
  struct sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, address, &sa.sin_addr) != 1)
    duz::tThrow(duz::runtime_error(__FILE__, __LINE__, "Invalid listen address"));
  m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_Fd < 0) systemFailure("socket", errno);
  int one = 1;
  ::setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof sa;
  if (::bind(m_Fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) < 0 || ::listen(m_Fd, 16) < 0 ||
      ::getsockname(m_Fd, reinterpret_cast<struct sockaddr*>(&sa), &len) < 0) {
    int rc = errno;
    ::close(m_Fd);
    m_Fd = -1;
    systemFailure("listen", rc);
  }
  m_Port = ntohs(sa.sin_port);
}

ServerSocket::~ServerSocket() {
  if (m_Fd >= 0) ::close(m_Fd);
}

int ServerSocket::acceptDescriptor(unsigned long timeout) {
  for (;;) {
    if (!waitFor(m_Fd, POLLIN, pollTimeout(timeout))) timedOut();
    int fd = ::accept4(m_Fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) systemFailure("accept", errno);
  }
}

}  // namespace Raw
}  // namespace Communication
