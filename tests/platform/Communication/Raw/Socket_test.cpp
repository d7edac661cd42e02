// The byte stream over the plain socket on loopback: bytes both ways, the
// two receive modes, a peer's end, timeouts and the gathering send.
#include "Communication/Raw/Socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>

#include "Network/ServerSocket.hpp"
#include "duz/exception"
#include "support/raised.h"

namespace {

using Communication::Raw::IOVec;
using Communication::Raw::Socket;
using Communication::Raw::Stream;
using Network::ServerSocket;
using veldra_test::raisedBy;

// Waits for what the test itself sent or connected: the limit only catches
// a hang, far beyond any delay of a busy machine.
const unsigned kStreamHangMs = 120000;

// A connected pair over loopback: client() and server().
class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override {
    client_.connectTo("127.0.0.1", listener_.getPort());
    server_.reset(new Socket(listener_.acceptDescriptor(kStreamHangMs)));
  }
  Socket& server() { return *server_; }
  ServerSocket listener_;
  Socket client_;
  std::unique_ptr<Socket> server_;
};

std::string receiveExactly(Stream& s, size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  int64_t t = 0;
  while (done < n) done += s.receive(&out[done], n - done, t);
  return out;
}

TEST(ServerSocketTest, ListensOnAChosenPortAndRefusesBadAddresses) {
  ServerSocket listener;
  EXPECT_NE(listener.getPort(), 0);
  veldra_test::Raised r = raisedBy([] { ServerSocket("not an address"); });
  EXPECT_EQ(r.number, 2060010);
  EXPECT_EQ(r.text, "Invalid network address not an address");
  r = raisedBy([] { ServerSocket(nullptr); });
  EXPECT_EQ(r.text, "Invalid network address (null pointer)");
  r = raisedBy([&] { listener.acceptDescriptor(10); });  // nobody connects
  EXPECT_EQ(r.number, 2060005);
  EXPECT_EQ(r.text, "Timeout waiting for data after 10 ms");
}

TEST(SocketTest, ConnectFailuresRaise) {
  uint16_t port;
  {
    ServerSocket closed;
    port = closed.getPort();
  }
  Socket refused;
  EXPECT_THROW(refused.connectTo("127.0.0.1", port), duz::exception);
}

TEST_F(SocketPair, BytesTravelBothWaysAndEachCallSetsItsTime) {
  // Far above what a send takes: a time added to it would stay above.
  const int64_t before = int64_t(1) << 50;
  int64_t sendtime = before;
  const char hello[] = "hello over loopback";
  size_t sent = 0;
  while (sent < sizeof hello) sent += client_.send(hello + sent, sizeof hello - sent, sendtime);
  EXPECT_GE(sendtime, 0);
  EXPECT_LT(sendtime, before);
  EXPECT_EQ(receiveExactly(server(), sizeof hello), std::string(hello, sizeof hello));

  IOVec parts[3] = {{const_cast<char*>("ab"), 2}, {nullptr, 0}, {const_cast<char*>("cde"), 3}};
  EXPECT_EQ(server().send(parts, 3, sendtime), 5u);
  EXPECT_EQ(receiveExactly(client_, 5), "abcde");
  EXPECT_FALSE(client_.isEncrypted());
}

TEST_F(SocketPair, NonBlockingReceiveReturnsZeroWhenNothingIsThere) {
  int64_t t = 0;
  char c;
  EXPECT_EQ(server().receive(&c, 1, Stream::ModeNonBlocking, t), 0u);
  server().setMode(Stream::ModeNonBlocking);
  EXPECT_EQ(server().getMode(), Stream::ModeNonBlocking);
  EXPECT_EQ(server().receive(&c, 1, t), 0u);
  client_.send("x", 1, t);
  server().waitMessage(kStreamHangMs);
  EXPECT_EQ(server().receive(&c, 1, t), 1u);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(server().receive(&c, 0, t), 0u);
}

TEST_F(SocketPair, WaitMessageTimesOutAndAClosedPeerRaises) {
  veldra_test::Raised r = raisedBy([&] { server().waitMessage(20); });
  EXPECT_EQ(r.number, 2060005);
  EXPECT_EQ(r.text, "Timeout waiting for data after 20 ms");
  client_.shutdown();
  server().waitMessage(kStreamHangMs);  // the end is readable
  char c;
  int64_t t = 0;
  EXPECT_THROW(server().receive(&c, 1, t), duz::exception);
  EXPECT_THROW(server().receive(&c, 1, Stream::ModeNonBlocking, t), duz::exception);
}

TEST_F(SocketPair, SendingToAClosedPeerRaisesWithoutASignal) {
  server_.reset();
  int64_t t = 0;
  std::string block(65536, 'z');
  // The first writes may still be taken by the kernel; the reset follows.
  EXPECT_THROW(
      for (int i = 0; i < 64; ++i) client_.send(block.data(), block.size(), t), duz::exception);
}

}  // namespace
