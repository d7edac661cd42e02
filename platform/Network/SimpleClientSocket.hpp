// Network::SimpleClientSocket: the client library's plain TCP socket, the one
// place where the client side calls the socket system calls. The client
// runtime's byte streams (Communication::Raw) sit on it.
//
// Every transfer moves at least one byte or raises: send and sendv send all
// their bytes; recv returns what is there, at least one byte (a peer that
// ended the connection raises ERR_NETWORK_CONNECTION_CLOSED). Each call
// reports the microseconds it took in its time out-parameter (set, not
// added to) and honours:
// - m_timeout: milliseconds one call may wait in all, on a stopwatch
//   started with the call (NO_TIMEOUT: none; 0 fails as soon as the call
//   would wait); it runs out with ERR_NETWORK_RECEIVE_TIMEOUT or
//   ERR_NETWORK_SEND_TIMEOUT;
// - or, in the forms that take one, the caller's deadline instead: the call
//   waits at most what is left of it (once it has run out, not at all), and
//   its timeout names the deadline's whole timeout. The socket keeps
//   nothing of it, so the deadline of one operation never reaches the next;
// - m_aborted: once set (by any thread), every call raises
//   ERR_NETWORK_ABORTED; a call that waits with a timeout notices it within
//   ABORT_POLL_INTERVAL milliseconds, one that waits without a timeout
//   waits in the system call until bytes come or the connection is closed.
// System call failures raise ERR_NETWORK_SYSCALL. Descriptors are
// close-on-exec and blocking (timed waits poll), and writes never raise
// SIGPIPE. getDescriptor hands the descriptor to a peer of a test or
// benchmark that drives the connection itself.
//
// Cancellation: each wait for the peer (a poll, a blocking send or
// receive) is a System::UX::CancelableWait, so under a CancelHold a cancel
// acts there and nowhere else in the socket's calls; outside any hold the
// thread's cancellation is left as it is.
//
// Threads: one thread at a time transfers; abort() and close() may come from
// any other thread. close() ends the connection at once (a call that waits
// wakes up and raises) and frees the descriptor when the last call in
// progress has left, so no call ever uses a descriptor number that was
// given to another file meanwhile.
#ifndef PLATFORM_NETWORK_SIMPLECLIENTSOCKET_HPP
#define PLATFORM_NETWORK_SIMPLECLIENTSOCKET_HPP

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "BasisClient/StopWatch.hpp"
#include "Network/Address.hpp"
#include "duz/string"

namespace Network {

class SimpleClientSocket {
 public:
  enum : uint32_t { NO_TIMEOUT = support::StopWatch::NO_TIMEOUT, ABORT_POLL_INTERVAL = 100 };

  SimpleClientSocket();
  // Closes the connection.
  ~SimpleClientSocket();
  SimpleClientSocket(const SimpleClientSocket&) = delete;
  SimpleClientSocket& operator=(const SimpleClientSocket&) = delete;

  // Connects to the address, trying each address the host resolves to,
  // within timeout milliseconds in all (NO_TIMEOUT: none). A timeout of 0
  // or one that runs out raises ERR_NETWORK_CONNECT_TIMEOUT; a host that
  // does not resolve ERR_NETWORK_UNKNOWN_HOST; a refused connection
  // ERR_NETWORK_CONNECT_FAILED. A connected socket is closed first.
  void connect(const Address& address, uint32_t timeout);
  // Takes over a connected descriptor (of an accepted connection).
  void adopt(int fd);

  size_t send(const void* data, size_t length, int64_t& sendtime);
  // The count buffers in order; returns the sum of their lengths.
  size_t sendv(const struct iovec* iov, size_t count, int64_t& sendtime);
  // The same within deadline (a deadline without a timeout: none).
  size_t sendv(const struct iovec* iov, size_t count, int64_t& sendtime, const support::StopWatch& deadline);
  // At most length bytes. With wait false, returns 0 at once when nothing
  // is there (a closed or aborted connection still raises).
  size_t recv(void* buffer, size_t length, bool wait, int64_t& receivetime);
  // The same within deadline.
  size_t recv(void* buffer, size_t length, bool wait, int64_t& receivetime, const support::StopWatch& deadline);
  // True when bytes, or the peer's end, can be read within timeout
  // milliseconds.
  bool waitReadable(uint32_t timeout);

  // Ends both directions; the descriptor stays until close.
  void shutdown();
  void close();
  // Marks the socket aborted (m_aborted).
  void abort() { m_aborted.store(true); }
  bool isConnected() const;
  // The connection's descriptor (-1 when not connected); it stays the
  // socket's.
  int getDescriptor() const { return m_fd.load(); }
  // "address:port" of the peer ("[v6]:port"); empty when not connected.
  void getRemoteAddress(duz::string& address) const;

  uint32_t m_timeout;
  std::atomic<bool> m_aborted;

 private:
  class Use;
  struct Limit;
  Limit ownLimit() const;
  size_t sendWithin(const struct iovec* iov, size_t count, const Limit& limit);
  size_t recvWithin(void* buffer, size_t length, bool wait, const Limit& limit);
  bool tryEnter() const;
  int enter() const;
  void leave() const;
  void setDescriptor(int fd);

  enum : uint32_t { CLOSED = 0x80000000u };
  mutable std::atomic<uint32_t> m_state;  // CLOSED bit, and the calls in progress
  std::atomic<int> m_fd;
};

}  // namespace Network

#endif
