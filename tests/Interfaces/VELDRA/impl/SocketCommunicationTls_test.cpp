// The socket communication with TLS against `openssl s_server`: the
// handshake through the TLS filter, certificate verification on by
// default, the name to verify from "sslHostNameInCertificate", servers that
// must be refused (untrusted CA, wrong name), "sslValidateCertificate"
// switched off, and the stores named in the URI. The info request, a
// request and its reply travel inside the TLS connection: s_server prints
// what it decrypts and sends what the test writes to its input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/ConnectionURI.hpp"
#include "Interfaces/VELDRA/impl/SocketCommunication.hpp"
#include "Interfaces/VELDRA/impl/tls_support.h"
#include "Network/ServerSocket.hpp"
#include "duz/test_allocator.h"
#include "support/raised.h"

namespace {

using tls_runtime_test::kOpensslHangMs;
using tls_runtime_test::OpensslPeer;
using VELDRA::SocketCommunication;
using veldra_test::raisedBy;

duz::allocator& alloc() { return duz::allocator::global_allocator(); }

const std::string kInfoRequest("\xFF\xFF\xFF\xFF\x04\x00\x14\x04\x00\x01\x00\x01\x01\x01", 14);
// Server 4.20, protocol 4.1; the first byte is no command of s_server.
const std::string kInfoReply("\x04\x14\x00\x04\x01\x00\x00\x00", 8);

// A request of 56 bytes with a mark in its segment header, and a reply of
// 64 bytes (the packet header's variable part length is 32).
std::string request() {
  std::string r(56, '\0');
  r[12] = 24;
  std::memcpy(&r[40], "REQUEST!", 8);
  return r;
}
std::string reply() {
  std::string r(64, '\0');
  r[0] = 0x01;  // the session id's low byte: no command of s_server either
  r[12] = 32;
  r[32 + 13] = 2;  // segment kind: reply
  std::memcpy(&r[56], "REPLY-OK", 8);
  return r;
}

class SocketCommunicationTls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string failure;
    certificates_ = &tls_runtime_test::certificates(failure);
    ASSERT_TRUE(failure.empty()) << failure;
    // The stores of the user's home, as the process would name them.
    stores_.reset(new tls_runtime_test::ProcessStores(certificates().keyStore("client"), certificates().trustStore()));
  }
  void TearDown() override { stores_.reset(); }
  const tls_runtime_test::Certificates& certificates() const { return *certificates_; }

  // s_server with a leaf ("server" or "stranger") that answers the info
  // request and one request.
  std::unique_ptr<OpensslPeer> serve(const std::string& leaf) {
    const tls_runtime_test::Certificates& c = certificates();
    return std::unique_ptr<OpensslPeer>(
        new OpensslPeer(c.dir(),
                        {"s_server", "-accept", "127.0.0.1:0", "-cert", c.path(leaf + ".pem"), "-key",
                         c.path(leaf + ".key"), "-naccept", "1"},
                        {{kInfoRequest, kInfoReply}, {request(), reply()}}));
  }
  static std::string uri(uint16_t port, const std::string& arguments) {
    return "zarb:tcp://127.0.0.1:" + std::to_string(port) + "/?" + arguments;
  }

  const tls_runtime_test::Certificates* certificates_ = nullptr;
  std::unique_ptr<tls_runtime_test::ProcessStores> stores_;
};

TEST_F(SocketCommunicationTls, HandshakeVerificationAndNames) {
  const tls_runtime_test::Certificates& c = certificates();
  const std::string uriStores = "&sslCryptoProvider=openssl&sslKeyStore=" + c.keyStore("client");
  struct Case {
    const char* name;
    const char* leaf;
    std::string arguments;
    bool accepted;
  } cases[] = {
      {"verified by default against the home's trust store", "server", "ENCRYPT=TRUE", true},
      {"untrusted CA refused by default", "stranger", "ENCRYPT=TRUE", false},
      {"name to verify from the URI", "server", "ENCRYPT=yes&sslHostNameInCertificate=db.test", true},
      {"wrong name refused", "server", "ENCRYPT=TRUE&sslHostNameInCertificate=other.test", false},
      {"explicit validation refuses the stranger", "stranger", "ENCRYPT=1&sslValidateCertificate=TRUE", false},
      {"no validation accepts the stranger", "stranger", "ENCRYPT=TRUE&sslValidateCertificate=FALSE", true},
      {"no validation ignores the name", "server",
       "ENCRYPT=TRUE&sslValidateCertificate=0&sslHostNameInCertificate=other.test", true},
      // The URI's stores replace the home's: trusting only the stranger.
      {"URI trust store refuses the CA's server", "server",
       "ENCRYPT=TRUE" + uriStores + "&sslTrustStore=" + c.strangerTrustStore(), false},
      {"URI trust store accepts the stranger", "stranger",
       "ENCRYPT=TRUE" + uriStores + "&sslTrustStore=" + c.strangerTrustStore(), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<OpensslPeer> server = serve(k.leaf);
    ASSERT_NE(server->port(), 0) << "s_server did not start";
    VELDRA::ConnectionURI u(uri(server->port(), k.arguments).c_str(), alloc());
    SocketCommunication communication(u, *VELDRA::GetClientRuntime(nullptr, 0), alloc(), 0);
    const veldra_test::Raised raised = raisedBy([&] { communication.open(kOpensslHangMs); });
    if (!k.accepted) {
      EXPECT_EQ(raised.number, 300015) << raised.text;
      EXPECT_NE(raised.text.find("certificate verify failed"), std::string::npos) << raised.text;
      EXPECT_FALSE(communication.isConnected());
      EXPECT_EQ(server->answered(), 0) << "nothing passed the refused handshake";
      continue;
    }
    ASSERT_EQ(raised.number, 0) << raised.text;
    EXPECT_TRUE(communication.isEncrypted());
    VELDRA::Runtime::ServerVersionInfo version = {};
    communication.getVersionInfo(version);
    EXPECT_EQ(version.server_major, 4);
    EXPECT_EQ(version.server_minor, 20);
    EXPECT_EQ(version.response_major, 4);
    EXPECT_EQ(version.response_minor, 1);

    const std::string r = request();
    const void* buffers[2] = {r.data(), r.data() + 20};
    const size_t sizes[2] = {20, r.size() - 20};
    int64_t t = 0;
    communication.request(buffers, sizes, 2, kOpensslHangMs, t);
    test::TestAllocator a;
    std::string buffer(128, '\0');
    void* target = &buffer[0];
    size_t received = 0;
    communication.receive(&target, buffer.size(), received, kOpensslHangMs, t, a);
    EXPECT_EQ(target, static_cast<void*>(&buffer[0]));
    EXPECT_EQ(buffer.substr(0, received), reply());
    EXPECT_EQ(a.outstanding(), 0u);
    EXPECT_EQ(server->answered(), 2);
    communication.close();
  }
}

TEST_F(SocketCommunicationTls, PlainServerFailsTheHandshakeWithinTheTimeout) {
  // A peer that takes the client hello for something else and says
  // nothing: the handshake ends when the open's time is up.
  Network::ServerSocket listener;
  VELDRA::ConnectionURI u(("zarb:tcp://127.0.0.1:" + std::to_string(listener.getPort()) + "/?ENCRYPT=TRUE").c_str(),
                          alloc());
  SocketCommunication communication(u, *VELDRA::GetClientRuntime(nullptr, 0), alloc(), 0);
  const auto started = std::chrono::steady_clock::now();
  const veldra_test::Raised raised = raisedBy([&] { communication.open(300); });
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_NE(raised.number, 0);
  EXPECT_FALSE(communication.isConnected());
  // Without the open's timeout the handshake would wait for ever.
  EXPECT_LT(took, std::chrono::milliseconds(kOpensslHangMs / 2));
}

}  // namespace
