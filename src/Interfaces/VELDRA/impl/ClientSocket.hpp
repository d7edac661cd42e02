// Communication::Raw::ClientSocket: the byte stream of the socket
// communication over the client library's plain TCP socket
// (Network::SimpleClientSocket), the stream that the TLS filter, when there
// is one, sits on.
//
// Each call hands the caller's bytes to the plain socket as they are and
// raises what the plain socket raises (a peer's end, a timeout, an aborted
// socket). Times are reported as the Stream contract says: each call sets
// the microseconds it took. The plain socket's timeout, set here with
// setTimeout, bounds each later call; abort and close reach it from another
// thread (Network/SimpleClientSocket.hpp). While a deadline is set, it bounds
// every call instead: the TLS filter reads and writes through this stream
// several times within one call of its own (a record at a time), and each
// of those must end with the operation or buffer that the deadline times,
// not wait a time of its own. The deadline goes to the plain socket with
// each call; nothing of it stays there.
#ifndef INTERFACES_VELDRA_IMPL_CLIENTSOCKET_HPP
#define INTERFACES_VELDRA_IMPL_CLIENTSOCKET_HPP

#include <cstddef>
#include <cstdint>

#include "BasisClient/StopWatch.hpp"
#include "Communication/Raw/Stream.hpp"
#include "Network/SimpleClientSocket.hpp"
#include "duz/error_code"
#include "duz/string"

namespace Communication {
namespace Raw {

class ClientSocket : public Stream {
 public:
  ClientSocket() : m_deadline(nullptr) {}
  ~ClientSocket() override {}
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;

  // The connection is made on the plain socket (getSocket().connect).
  void connect() override {}
  void accept(const void*, size_t) override {}
  // All the bytes; returns length.
  size_t send(const void* data, size_t length, int64_t& sendtime) override;
  // The buffers in order; returns the sum of their lengths.
  size_t send(const IOVec* iov, size_t count, int64_t& sendtime) override;
  // What is there, at least one byte.
  size_t receive(void* buffer, size_t length, int64_t& receivetime) override;
  // ModeNonBlocking returns 0 at once without reading (receivetime 0).
  size_t receive(void* buffer, size_t length, Mode mode, int64_t& receivetime) override;
  void shutdown() override {}
  Mode getMode() const override { return ModeBlocking; }
  bool isEncrypted() const override { return false; }
  void waitMessage(unsigned long) const override {}
  // The plain socket's timeout for its next calls.
  void setTimeout(unsigned int milliseconds) override { m_Socket.m_timeout = milliseconds; }
  // Ties every later send and receive to deadline (not owned; null: none,
  // the timeout alone). Each waits at most what is left of it; once it has
  // run out each raises the send or receive timeout without sending or
  // reading, whatever bytes are waiting. A timeout names the deadline's
  // whole timeout. A deadline without a timeout leaves the timeout as it is.
  void setDeadline(const support::StopWatch* deadline) { m_deadline = deadline; }

  Network::SimpleClientSocket& getSocket() { return m_Socket; }
  void getRemoteAddress(duz::string& address) const { m_Socket.getRemoteAddress(address); }

 private:
  // The deadline that bounds the next call, null when none does; raises code
  // once it has run out.
  const support::StopWatch* activeDeadline(const duz::error_code& code) const;

  Network::SimpleClientSocket m_Socket;
  const support::StopWatch* m_deadline;
};

}  // namespace Raw
}  // namespace Communication

#endif
