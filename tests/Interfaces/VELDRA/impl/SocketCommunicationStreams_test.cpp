// The byte streams under the socket communication keep one timing
// contract: each send and receive sets its time argument to the
// microseconds of that call alone (a caller that wants a total adds the
// times up, as the communication does for a request of several buffers).
// Checked on each implementation over loopback: the runtime's stream over
// the plain socket, the communication's client socket, and the TLS filter
// over the client socket against `openssl s_server`.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Communication/Raw/Socket.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/SSL/Filter.hpp"
#include "Interfaces/VELDRA/impl/ClientSocket.hpp"
#include "Interfaces/VELDRA/impl/tls_support.h"
#include "Network/Address.hpp"
#include "Network/ServerSocket.hpp"
#include "Network/SimpleClientSocket.hpp"
#include "duz/allocator"

namespace {

using Communication::Raw::ClientSocket;
using Communication::Raw::IOVec;
using Communication::Raw::Stream;
using tls_runtime_test::kOpensslHangMs;

// What the time argument holds before a call: far above any call's time,
// so that a stream that adds instead of setting stays above it.
const int64_t kBefore = int64_t(1) << 50;

duz::allocator& alloc() { return duz::allocator::global_allocator(); }

// One stream with its peer. The peer answers "pong" once it has read the
// two pings (after which the stream has bytes to receive).
struct Connected {
  virtual ~Connected() {}
  virtual Stream& stream() = 0;
  virtual void answer() = 0;
};

// A plain peer on loopback, accepted from a listener.
class PlainPeer {
 public:
  void accept() { listener_.accept(peer_, kOpensslHangMs); }
  uint16_t port() const { return listener_.getPort(); }
  void answer() {
    std::string in(12, '\0');
    int64_t t = 0;
    for (size_t have = 0; have < in.size();) have += peer_.recv(&in[have], in.size() - have, true, t);
    EXPECT_EQ(in, "ping-1ping-2");
    peer_.send("pong", 4, t);
  }

 private:
  Network::ServerSocket listener_;
  Network::SimpleClientSocket peer_;
};

class RawSocket : public Connected {
 public:
  RawSocket() {
    socket_.connectTo("127.0.0.1", peer_.port(), kOpensslHangMs);
    peer_.accept();
  }
  Stream& stream() override { return socket_; }
  void answer() override { peer_.answer(); }

 private:
  PlainPeer peer_;
  Communication::Raw::Socket socket_;
};

class PlainClientSocket : public Connected {
 public:
  PlainClientSocket() {
    socket_.getSocket().connect(Network::Address("127.0.0.1", peer_.port(), Network::PROT_ANYTCPIP, alloc()),
                                kOpensslHangMs);
    peer_.accept();
  }
  Stream& stream() override { return socket_; }
  void answer() override { peer_.answer(); }

 private:
  PlainPeer peer_;
  ClientSocket socket_;
};

// The filter as the communication makes it for "ENCRYPT=TRUE" without
// certificate validation; s_server answers the pings itself.
class TlsFilter : public Connected {
 public:
  explicit TlsFilter(const tls_runtime_test::Certificates& c)
      : peer_(c.dir(),
              {"s_server", "-accept", "127.0.0.1:0", "-cert", c.path("server.pem"), "-key", c.path("server.key"),
               "-naccept", "1"},
              {{"ping-1ping-2", "pong"}}) {
    socket_.getSocket().connect(Network::Address("127.0.0.1", peer_.port(), Network::PROT_ANYTCPIP, alloc()),
                                kOpensslHangMs);
    socket_.setTimeout(kOpensslHangMs);
    Crypto::ConfigurationHndl configuration = Crypto::Configuration::create(alloc());
    configuration->setNewExternalConfiguration(nullptr, nullptr, nullptr);
    configuration->setExternalCertificateVerificationRequired(false);
    filter_ = Crypto::SSL::Filter::create(&socket_, Crypto::SSL::Filter::TypeInitiator, Crypto::SSL::EXTERNAL,
                                          configuration, alloc());
    filter_->connect();
  }
  ~TlsFilter() override {
    if (filter_ != nullptr) Crypto::SSL::Filter::destroy(filter_);
  }
  Stream& stream() override { return *filter_; }
  void answer() override {}

 private:
  tls_runtime_test::OpensslPeer peer_;
  ClientSocket socket_;
  Crypto::SSL::Filter* filter_ = nullptr;
};

// The time a call reported, and the microseconds the test saw it take.
struct Timed {
  int64_t reported;
  int64_t took;
};

Timed timed(const std::function<void(int64_t&)>& call) {
  int64_t time = kBefore;
  const auto start = std::chrono::steady_clock::now();
  call(time);
  const auto took = std::chrono::steady_clock::now() - start;
  return {time, int64_t(std::chrono::duration_cast<std::chrono::microseconds>(took).count())};
}

void expectTimeOfTheCall(const char* operation, const Timed& t) {
  SCOPED_TRACE(operation);
  EXPECT_GE(t.reported, 0);
  // Both clocks count whole microseconds of the same monotonic clock.
  EXPECT_LE(t.reported, t.took + 1);
}

TEST(SocketCommunicationStreams, EachCallSetsItsOwnTime) {
  std::string failure;
  const tls_runtime_test::Certificates& certificates = tls_runtime_test::certificates(failure);
  ASSERT_TRUE(failure.empty()) << failure;
  tls_runtime_test::ProcessStores stores(certificates.keyStore("client"), certificates.trustStore());

  struct Case {
    const char* name;
    std::function<std::unique_ptr<Connected>()> make;
  } cases[] = {
      {"Raw::Socket", [] { return std::unique_ptr<Connected>(new RawSocket); }},
      {"ClientSocket", [] { return std::unique_ptr<Connected>(new PlainClientSocket); }},
      {"TLS filter", [&] { return std::unique_ptr<Connected>(new TlsFilter(certificates)); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<Connected> c = k.make();
    Stream& s = c->stream();
    expectTimeOfTheCall("send", timed([&](int64_t& t) { EXPECT_EQ(s.send("ping-1", 6, t), 6u); }));
    IOVec parts[2] = {{const_cast<char*>("ping"), 4}, {const_cast<char*>("-2"), 2}};
    expectTimeOfTheCall("gathering send", timed([&](int64_t& t) { EXPECT_EQ(s.send(parts, 2, t), 6u); }));
    c->answer();
    char in[4] = {};
    expectTimeOfTheCall("receive", timed([&](int64_t& t) { EXPECT_GE(s.receive(in, 1, t), 1u); }));
    EXPECT_EQ(in[0], 'p');
    expectTimeOfTheCall("receive, blocking mode",
                        timed([&](int64_t& t) { EXPECT_GE(s.receive(in + 1, 1, Stream::ModeBlocking, t), 1u); }));
    EXPECT_EQ(in[1], 'o');
    expectTimeOfTheCall("receive, non-blocking mode",
                        timed([&](int64_t& t) { s.receive(in + 2, 2, Stream::ModeNonBlocking, t); }));
  }
}

}  // namespace
