// What the client runtime's tests share: the program's home directory (the
// profile directory's test seam points there for the whole program, so no
// test touches the real home), the runtime, a property map, the trace
// state restored after a test, and sessions over the plain socket to a
// loopback echo server; the socket communication as the maker for a scope.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Interfaces/VELDRA/ClientCommunication.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/SocketCommunication.hpp"
#include "Network/Address.hpp"
#include "Network/ServerSocket.hpp"
#include "Network/SimpleClientSocket.hpp"
#include "duz/exception"
#include "support/raised.h"

namespace runtime_test {

// The home directory of this program's profile directories.
const std::string& home();
// home/.kro/<node name>: where the runtime's control file and settings lie.
std::string profileDir();

inline VELDRA::ClientRuntime& runtime() { return *VELDRA::GetClientRuntime(nullptr, 0); }

using veldra_test::Raised;
using veldra_test::raisedBy;

// The timeout of a session to the echo server: it only catches a hang, far
// beyond any delay of a busy machine, and no check depends on it.
const uint32_t kSessionTimeout = 120000;

class Properties : public VELDRA::Runtime::PropertyMap {
 public:
  Properties() = default;
  Properties(std::initializer_list<std::pair<const std::string, std::string>> values) : values_(values) {}
  const char* get(const char* key, const char* defaultValue) const override {
    auto found = values_.find(key);
    return found == values_.end() ? defaultValue : found->second.c_str();
  }
  void put(const char* key, const char* value) override { values_[key] = value; }
  void erase(const char* key) override { values_.erase(key); }
  const std::map<std::string, std::string>& values() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

// Switches the runtime's trace off, with no file and no external writer,
// now and when the scope ends.
class TraceState {
 public:
  TraceState() { reset(); }
  ~TraceState() { reset(); }
  static void reset() {
    VELDRA::ClientRuntime& r = runtime();
    r.setTraceOptions(static_cast<const char*>(nullptr));
    r.setExternalTracewriter(nullptr);
    r.getTraceWriter().setFileName(nullptr);
  }
};

// The socket communication as the maker for the scope.
class SocketSessions {
 public:
  // The runtime first: its first initialisation installs the maker that
  // the scope gives back at its end.
  SocketSessions()
      : previous_((runtime(), VELDRA::ClientCommunication::setMaker(&VELDRA::SocketCommunication::make))) {}
  ~SocketSessions() { VELDRA::ClientCommunication::setMaker(previous_); }

 private:
  VELDRA::ClientCommunication::Maker previous_;
};

// Echoes what arrives on each connection until the client ends it; a
// connection is served by a thread of its own.
class EchoServer {
 public:
  EchoServer() : thread_([this] { run(); }) {}
  ~EchoServer() {
    stopping_ = true;
    Network::SimpleClientSocket wake;
    raisedBy(
        [&] { wake.connect(Network::Address("127.0.0.1", port(), Network::PROT_ANYTCPIP, alloc()), kSessionTimeout); });
    thread_.join();
  }
  uint16_t port() const { return listener_.getPort(); }
  static duz::allocator& alloc() { return duz::exception::default_allocator(); }

 private:
  // Accepts without a timeout until the destructor's connection wakes it:
  // however long a test takes to connect, its connection is served.
  void run() {
    while (!stopping_) {
      int fd = -1;
      raisedBy([&] { fd = listener_.acceptDescriptor(Network::SimpleClientSocket::NO_TIMEOUT); });
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        break;
      }
      std::thread([fd] {
        Network::SimpleClientSocket peer;
        raisedBy([&] {
          peer.adopt(fd);
          char buffer[65536];
          int64_t t = 0;
          for (;;) peer.send(buffer, peer.recv(buffer, sizeof buffer, true, t), t);
        });
      }).detach();
    }
  }
  Network::ServerSocket listener_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The communication object of "loopback:<port>": a plain socket to that
// port of 127.0.0.1. A reply is as many bytes as the caller's buffer holds.
class LoopbackCommunication : public VELDRA::ClientCommunication {
 public:
  LoopbackCommunication(uint16_t port, VELDRA::Runtime& runtime, duz::allocator& allocator, int32_t stamp)
      : ClientCommunication(runtime, allocator, stamp), port_(port) {}
  void getRemoteAddress(duz::string& address) override { socket_.getRemoteAddress(address); }
  uint32_t getPacketSize() override { return 1048576; }
  void getVersionInfo(VELDRA::Runtime::ServerVersionInfo& v) override { v = {2, 1, 4, 3}; }
  void open(uint32_t timeout) override {
    socket_.connect(Network::Address("127.0.0.1", port_, Network::PROT_ANYTCPIP, *allocator), timeout);
  }
  void close() override { socket_.close(); }
  void request(const void* const* buffers, const size_t* sizes, size_t count, uint32_t, int64_t& sendtime) override {
    sendtime = 0;
    for (size_t i = 0; i < count; ++i) {
      int64_t t = 0;
      socket_.send(buffers[i], sizes[i], t);
      sendtime += t;
    }
  }
  void receive(void** buffer, size_t size, size_t& received, uint32_t, int64_t& receivetime, duz::allocator&) override {
    received = 0;
    receivetime = 0;
    while (received < size) {
      int64_t t = 0;
      received += socket_.recv(static_cast<char*>(*buffer) + received, size - received, true, t);
      receivetime += t;
    }
  }
  void abort() override { socket_.abort(); }
  void breakChannel() override {
    socket_.abort();
    socket_.close();
  }

  static VELDRA::Runtime::Session make(const char* uri, VELDRA::Runtime& runtime, duz::allocator& allocator,
                                       int32_t stamp) {
    VELDRA::Runtime::Session session;
    unsigned port = 0;
    if (sscanf(uri, "loopback:%u", &port) == 1)
      new (session.mem_ref(), allocator) LoopbackCommunication(uint16_t(port), runtime, allocator, stamp);
    return session;
  }

 private:
  uint16_t port_;
  Network::SimpleClientSocket socket_;
};

// Installs the loopback maker for the scope. The runtime is made first: made
// later, it would keep the loopback maker, and the scope would end with no
// maker at all instead of the socket's (whatever test runs first).
class LoopbackSessions {
 public:
  LoopbackSessions() : previous_((runtime(), VELDRA::ClientCommunication::setMaker(&LoopbackCommunication::make))) {}
  ~LoopbackSessions() { VELDRA::ClientCommunication::setMaker(previous_); }
  std::string uri() const { return "loopback:" + std::to_string(server_.port()); }

 private:
  VELDRA::ClientCommunication::Maker previous_;
  EchoServer server_;
};

// Each text found in text after the one before it.
inline ::testing::AssertionResult containsInOrder(const std::string& text, const std::vector<const char*>& texts) {
  size_t at = 0;
  for (const char* t : texts) {
    const size_t found = text.find(t, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "missing in order: " << t << "\nin:\n" << text;
    at = found;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace runtime_test
