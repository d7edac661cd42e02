// A database server for the tests on 127.0.0.1, port 0: the connection
// handshake (the 14-byte info request and the 8-byte info reply), then
// request packets in and reply packets out, little-endian. AUTHENTICATE and
// CONNECT requests go to a server authentication manager (SCRAMSHA256 with a
// stored verifier, SessionCookie against the installed catalog); replies are
// written with the protocol's own reply writers. Every request received is
// kept for the tests, and faults can be scripted for any reply.
//
// With setTls, every connection starts with the TLS handshake through the
// TLS filter's acceptor, before anything else, and all later bytes pass
// through the filter.
//
// One thread accepts the connections and each is served by a thread of its
// own until the client closes it or the server is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/Configuration/Configuration.hpp"
#include "Interfaces/VELDRA/server/DataReplies.h"

namespace Communication {
namespace Raw {
class Stream;
}
}  // namespace Communication

namespace veldra_test {

class TestServer {
 public:
  enum Fault {
    FaultNone,
    FaultErrorPart,          // an error reply (code 10) in place of the answer
    FaultNoAuthentication,   // the reply without its authentication part
    FaultVarpartBelow24,     // the reply declares a variable part of 16 bytes
    FaultVarpartAboveLimit,  // ... of 2147483616 bytes
    FaultTruncated,          // half the reply, then the connection closes
    FaultSlow,               // the reply after slowMilliseconds
    FaultClose,              // the connection closes instead of a reply
    FaultBadToken            // the answer's token is replaced by garbage
  };
  enum { ERROR_CODE = 10, SESSION_ID_LOW = 0x55667788 };
  static const uint64_t SESSION_ID = 0x1122334455667788ull;

  // Listening, not yet serving (start()).
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // The stored SCRAMSHA256 verifier of password (made by a client method).
  void setPassword(const std::string& password);
  // The reply to the request numbered request (1-based, over the whole
  // life of the server) gets the fault.
  void setFault(Fault fault, int request, int slowMilliseconds = 0);
  // What EXECUTE and READLOB requests are answered with (DataReplies.h).
  void setDataScript(const DataScript& script);
  // TLS on every later connection, with the certificate and key in the
  // PEM file keyStore (OpenSSL provider); clients are not asked for a
  // certificate. Before start().
  void setTls(const std::string& keyStore, const std::string& trustStore);
  void start();
  uint16_t port() const { return port_; }
  std::string uri(const std::string& arguments = std::string()) const;

  // The requests received so far, each the bytes on the wire.
  std::vector<std::string> requests() const;
  // The outcome of the last CONNECT: the manager's authentication, the
  // client's operating-system user, host and process id.
  bool authenticated() const { return authenticated_.load(); }
  std::string connectInfo() const;
  // The info request bytes of the last connection.
  std::string infoRequest() const;
  // Connections whose TLS handshake succeeded, and failed.
  int tlsHandshakes() const { return tlsHandshakes_.load(); }
  int tlsFailures() const { return tlsFailures_.load(); }

 private:
  void run();
  // The TLS handshake when asked, then serve.
  void connection(int fd);
  void serve(int fd, Communication::Raw::Stream* tls);
  bool readExact(int fd, Communication::Raw::Stream* tls, void* buffer, size_t length);
  bool writeAll(int fd, Communication::Raw::Stream* tls, const void* data, size_t length);

  int listener_;
  uint16_t port_;
  std::atomic<bool> stop_;
  std::atomic<bool> authenticated_;
  std::atomic<int> tlsHandshakes_;
  std::atomic<int> tlsFailures_;
  std::thread thread_;
  // The accepting thread's: each connection's thread and whether it has
  // ended (joined then, so that a long run keeps no dead threads).
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Connection> connections_;
  mutable std::mutex mutex_;
  std::string verifier_;
  Fault fault_;
  int faultAt_;
  int slowMilliseconds_;
  int count_;
  std::vector<std::string> requests_;
  std::string connectInfo_;
  std::string infoRequest_;
  DataScript dataScript_;
  // The acceptors' configuration (its TLS context is made once); empty:
  // no TLS.
  Crypto::ConfigurationHndl tls_;
  // Held through each TLS handshake, see connection().
  std::mutex handshake_;
  std::vector<int> open_;  // connections being served, shut down at the end
};

}  // namespace veldra_test
