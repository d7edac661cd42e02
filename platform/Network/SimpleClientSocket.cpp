#include "Network/SimpleClientSocket.hpp"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "BasisClient/Diagnose/Raise.hpp"
#include "BasisClient/Diagnose/SystemError.hpp"
#include "BasisClient/StopWatch.hpp"
#include "BasisClient/System/UX.hpp"
#include "Network/NetworkErrors.hpp"
#include "duz/exception"

namespace Network {

namespace {

using Diagnose::raise;
using support::StopWatch;

// Sets the caller's time to the microseconds of the scope, however it ends.
class CallTime {
 public:
  explicit CallTime(int64_t& time) : m_time(time), m_start(StopWatch::nowMicroseconds()) {}
  ~CallTime() { m_time = int64_t(StopWatch::nowMicroseconds() - m_start); }

 private:
  int64_t& m_time;
  uint64_t m_start;
};

[[noreturn]] void connectFailed(const Address& address, const duz::error_code& code, int rc, uint32_t timeout) {
  duz::string text(duz::exception::default_allocator());
  address.toString(text);
  duz::exception e(__FILE__, __LINE__, code);
  e << duz::msgarg_text("address", text.c_str(), false);
  if (code.error_no() == ERR_NETWORK_CONNECT_TIMEOUT.error_no())
    e << duz::message_argument<unsigned>("timeout", timeout);
  else
    e << duz::msgarg_sysrc(rc);
  duz::tThrow(e);
}

// The wait of a call with the socket's timeout: 0 waits not at all.
StopWatch waitTime(uint32_t timeout) { return timeout == 0 ? StopWatch::runOut() : StopWatch(timeout); }

// Polls one descriptor; false when the time ran out first. With aborted,
// a wait that notices the flag raises ERR_NETWORK_ABORTED.
bool waitFor(int fd, short events, const StopWatch& time, const std::atomic<bool>* aborted) {
  // Without a timeout remaining() is NO_TIMEOUT, above any slice.
  const uint32_t slice = aborted != nullptr ? uint32_t(SimpleClientSocket::ABORT_POLL_INTERVAL) : uint32_t(INT_MAX);
  for (;;) {
    if (aborted != nullptr && aborted->load()) raise(ERR_NETWORK_ABORTED);
    struct pollfd p = {fd, events, 0};
    int rc;
    {
      const System::UX::CancelableWait cancelable;
      rc = ::poll(&p, 1, int(std::min(time.remaining(), slice)));
    }
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) raiseSyscallFailed("poll", errno);
    if (rc == 0 && time.expired()) return false;
  }
}

// A connected socket to one resolved address, or -1 with the reason in
// error (ETIMEDOUT when the time ran out).
int connectOne(const struct addrinfo& a, const StopWatch& time, int& error) {
  // Closed however the scope is left, also when a cancel acts in its wait.
  System::UX::Descriptor fd(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
  if (fd.get() < 0) {
    error = errno;
    return -1;
  }
  int rc = ::connect(fd.get(), a.ai_addr, a.ai_addrlen);
  if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) {
    if (!waitFor(fd.get(), POLLOUT, time, nullptr)) {
      error = ETIMEDOUT;
      return -1;
    }
    socklen_t length = sizeof error;
    error = 0;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    rc = error == 0 ? 0 : -1;
  } else if (rc != 0) {
    error = errno;
  }
  if (rc != 0) return -1;
  return fd.release();
}

}  // namespace

// One call in progress: keeps the descriptor from being freed meanwhile.
class SimpleClientSocket::Use {
 public:
  explicit Use(const SimpleClientSocket& socket) : m_socket(socket), fd(socket.enter()) {}
  ~Use() { m_socket.leave(); }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

 private:
  const SimpleClientSocket& m_socket;

 public:
  const int fd;
};

// What bounds one call's waits: the stopwatch it waits on, whether it has a
// timeout at all, and the timeout its failure names.
struct SimpleClientSocket::Limit {
  StopWatch time;
  bool timed;
  uint32_t named;
};

SimpleClientSocket::Limit SimpleClientSocket::ownLimit() const {
  const uint32_t timeout = m_timeout;
  return Limit{waitTime(timeout), timeout != NO_TIMEOUT, timeout};
}

SimpleClientSocket::SimpleClientSocket() : m_timeout(NO_TIMEOUT), m_aborted(false), m_state(CLOSED), m_fd(-1) {}

SimpleClientSocket::~SimpleClientSocket() { close(); }

bool SimpleClientSocket::tryEnter() const {
  uint32_t state = m_state.load();
  do {
    if ((state & CLOSED) != 0) return false;
  } while (!m_state.compare_exchange_weak(state, state + 1));
  return true;
}

int SimpleClientSocket::enter() const {
  if (!tryEnter()) {
    if (m_aborted.load()) raise(ERR_NETWORK_ABORTED);
    raise(ERR_NETWORK_NOT_CONNECTED);
  }
  return m_fd.load();
}

void SimpleClientSocket::leave() const {
  // The last call to leave a closed socket frees its descriptor.
  if (m_state.fetch_sub(1) == (CLOSED | 1u)) {
    const int fd = const_cast<std::atomic<int>&>(m_fd).exchange(-1);
    // Without acting on a cancel, once (System/UX.hpp).
    const System::UX::Descriptor closing(fd);
  }
}

void SimpleClientSocket::setDescriptor(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Blocking: a call without a timeout waits in the system call itself.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  m_fd.store(fd);
  m_aborted.store(false);
  m_state.store(0);
}

void SimpleClientSocket::connect(const Address& address, uint32_t timeout) {
  close();
  if (timeout == 0) connectFailed(address, ERR_NETWORK_CONNECT_TIMEOUT, 0, timeout);
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  char service[8];
  snprintf(service, sizeof service, "%u", unsigned(address.getPort()));
  struct addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(address.getHost(), service, &hints, &list);
  // Freed also when a cancel acts in a connect's wait.
  const struct Addresses {
    addrinfo*& list;
    ~Addresses() {
      if (list != nullptr) ::freeaddrinfo(list);
    }
  } addresses{list};
  if (rc != 0 || list == nullptr) {
    duz::exception e(__FILE__, __LINE__, ERR_NETWORK_UNKNOWN_HOST);
    e << duz::msgarg_text("host", address.getHost(), false)
      << duz::msgarg_text("reason", rc != 0 ? gai_strerror(rc) : "no address", false);
    duz::tThrow(e);
  }
  const StopWatch time(timeout);  // not 0: refused above
  int error = ECONNREFUSED;
  int fd = -1;
  for (struct addrinfo* a = list; a != nullptr && fd < 0 && error != ETIMEDOUT; a = a->ai_next)
    fd = connectOne(*a, time, error);
  if (fd < 0 && error == ETIMEDOUT) connectFailed(address, ERR_NETWORK_CONNECT_TIMEOUT, error, timeout);
  if (fd < 0) connectFailed(address, ERR_NETWORK_CONNECT_FAILED, error, timeout);
  setDescriptor(fd);
}

void SimpleClientSocket::adopt(int fd) {
  close();
  if (fd < 0) raise(ERR_NETWORK_NOT_CONNECTED);
  setDescriptor(fd);
}

size_t SimpleClientSocket::send(const void* data, size_t length, int64_t& sendtime) {
  struct iovec one = {const_cast<void*>(data), length};
  return sendv(&one, 1, sendtime);
}

size_t SimpleClientSocket::sendv(const struct iovec* iov, size_t count, int64_t& sendtime) {
  CallTime callTime(sendtime);
  return sendWithin(iov, count, ownLimit());
}

size_t SimpleClientSocket::sendv(const struct iovec* iov, size_t count, int64_t& sendtime, const StopWatch& deadline) {
  CallTime callTime(sendtime);
  return sendWithin(iov, count, Limit{deadline, deadline.hasTimeout(), deadline.timeout()});
}

size_t SimpleClientSocket::sendWithin(const struct iovec* iov, size_t count, const Limit& limit) {
  Use use(*this);
  const bool timed = limit.timed;
  const StopWatch& time = limit.time;
  enum { CHUNK = 64 };
  struct iovec chunk[CHUNK];
  size_t total = 0;
  size_t next = 0;  // first buffer not yet in a chunk
  size_t filled = 0, first = 0;
  for (;;) {
    // Drop the buffers sent, refill the chunk from the caller's list.
    while (first < filled && chunk[first].iov_len == 0) ++first;
    if (first == filled) {
      first = filled = 0;
      while (next < count && filled < CHUNK) {
        if (iov[next].iov_len != 0) chunk[filled++] = iov[next];
        ++next;
      }
      if (filled == 0) return total;
    }
    if (m_aborted.load()) raise(ERR_NETWORK_ABORTED);
    struct msghdr message;
    memset(&message, 0, sizeof message);
    message.msg_iov = chunk + first;
    message.msg_iovlen = filled - first;
    ssize_t n;
    if (timed) {
      n = ::sendmsg(use.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
      const System::UX::CancelableWait cancelable;
      n = ::sendmsg(use.fd, &message, MSG_NOSIGNAL);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!waitFor(use.fd, POLLOUT, time, &m_aborted)) raiseTimeout(ERR_NETWORK_SEND_TIMEOUT, limit.named);
        continue;
      }
      if ((m_state.load() & CLOSED) != 0) raise(ERR_NETWORK_ABORTED);
      raiseSyscallFailed("send", errno);
    }
    size_t sent = size_t(n);
    total += sent;
    for (size_t i = first; i < filled && sent > 0; ++i) {
      const size_t part = sent < chunk[i].iov_len ? sent : chunk[i].iov_len;
      chunk[i].iov_base = static_cast<char*>(chunk[i].iov_base) + part;
      chunk[i].iov_len -= part;
      sent -= part;
    }
  }
}

size_t SimpleClientSocket::recv(void* buffer, size_t length, bool wait, int64_t& receivetime) {
  CallTime callTime(receivetime);
  return recvWithin(buffer, length, wait, ownLimit());
}

size_t SimpleClientSocket::recv(void* buffer, size_t length, bool wait, int64_t& receivetime,
                                const StopWatch& deadline) {
  CallTime callTime(receivetime);
  return recvWithin(buffer, length, wait, Limit{deadline, deadline.hasTimeout(), deadline.timeout()});
}

size_t SimpleClientSocket::recvWithin(void* buffer, size_t length, bool wait, const Limit& limit) {
  Use use(*this);
  if (length == 0) return 0;
  const bool timed = limit.timed;
  const StopWatch& time = limit.time;
  for (;;) {
    if (m_aborted.load()) raise(ERR_NETWORK_ABORTED);
    // Without a timeout a waiting call waits in recv itself: one system
    // call per transfer, as a plain recv loop makes.
    ssize_t n;
    if (wait && !timed) {
      const System::UX::CancelableWait cancelable;
      n = ::recv(use.fd, buffer, length, 0);
    } else {
      n = ::recv(use.fd, buffer, length, MSG_DONTWAIT);
    }
    if (n > 0) return size_t(n);
    if (n == 0) {
      // Our own close ends the connection too: that is no peer's doing.
      if (m_aborted.load() || (m_state.load() & CLOSED) != 0) raise(ERR_NETWORK_ABORTED);
      raise(ERR_NETWORK_CONNECTION_CLOSED);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait) return 0;
      if (!waitFor(use.fd, POLLIN, time, &m_aborted)) raiseTimeout(ERR_NETWORK_RECEIVE_TIMEOUT, limit.named);
      continue;
    }
    raiseSyscallFailed("recv", errno);
  }
}

bool SimpleClientSocket::waitReadable(uint32_t timeout) {
  Use use(*this);
  return waitFor(use.fd, POLLIN, waitTime(timeout), &m_aborted);
}

void SimpleClientSocket::shutdown() {
  Use use(*this);
  ::shutdown(use.fd, SHUT_RDWR);
}

void SimpleClientSocket::close() {
  // Held while the connection is ended, so that the descriptor cannot be
  // freed (and its number reused) under the shutdown; marked closed first,
  // so that a call woken by the shutdown knows who ended the connection.
  if (!tryEnter()) return;
  m_state.fetch_or(CLOSED);
  ::shutdown(m_fd.load(), SHUT_RDWR);
  leave();  // the descriptor goes with the last call
}

bool SimpleClientSocket::isConnected() const { return (m_state.load() & CLOSED) == 0; }

void SimpleClientSocket::getRemoteAddress(duz::string& address) const {
  address.clear();
  if (!tryEnter()) return;
  struct sockaddr_storage peer;
  socklen_t length = sizeof peer;
  char host[NI_MAXHOST], port[NI_MAXSERV];
  const bool known = ::getpeername(m_fd.load(), reinterpret_cast<struct sockaddr*>(&peer), &length) == 0 &&
                     ::getnameinfo(reinterpret_cast<struct sockaddr*>(&peer), length, host, sizeof host, port,
                                   sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) == 0;
  leave();
  if (!known) return;
  const bool v6 = peer.ss_family == AF_INET6;
  address.assign(v6 ? "[" : "");
  address.append(host);
  address.append(v6 ? "]:" : ":");
  address.append(port);
}

}  // namespace Network
