// The socket communication against a python3 server written from the wire
// layout (framing_server.py): the info request and reply, replies that fit
// the caller's buffer or come in a new one, and hostile framings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/ConnectionURI.hpp"
#include "Interfaces/VELDRA/impl/SocketCommunication.hpp"
#include "duz/test_allocator.h"
#include "support/peak_allocator.h"
#include "support/raised.h"
#include "support/run_program.h"

#ifndef VELDRA_TEST_FRAMING_SERVER
#error "VELDRA_TEST_FRAMING_SERVER names framing_server.py"
#endif

namespace {

using VELDRA::SocketCommunication;
using veldra_test::PeakAllocator;
using veldra_test::raisedBy;

duz::allocator& alloc() { return duz::allocator::global_allocator(); }

// framing_server.py for one scenario, with its port.
class FramingServer {
 public:
  explicit FramingServer(const std::string& scenario) {
    char dir[] = "/tmp/framing-XXXXXX";
    scratch_ = mkdtemp(dir) != nullptr ? dir : "";
    const std::string portFile = scratch_ + "/port";
    started_ =
        veldra_test::startProgram("/usr/bin/python3", {VELDRA_TEST_FRAMING_SERVER, portFile, scenario}, scratch_);
    for (int i = 0; i < 1000 && port_ == 0; ++i) {
      const std::string text = veldra_test::readFile(portFile);
      if (!text.empty())
        port_ = uint16_t(std::atoi(text.c_str()));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~FramingServer() {
    finish();
    std::system(("rm -rf " + scratch_).c_str());
  }
  uint16_t port() const { return port_; }
  std::string uri() const { return "zarb:tcp://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Waits for the server's end; what it printed.
  const veldra_test::ProgramResult& finish() {
    if (!finished_) {
      result_ = veldra_test::finishProgram(started_);
      finished_ = true;
    }
    return result_;
  }

 private:
  std::string scratch_;
  veldra_test::StartedProgram started_;
  uint16_t port_ = 0;
  bool finished_ = false;
  veldra_test::ProgramResult result_;
};

struct Connected {
  explicit Connected(const FramingServer& server)
      : uri(server.uri().c_str(), alloc()), communication(uri, *VELDRA::GetClientRuntime(nullptr, 0), alloc(), 0) {}
  // Sends a small request.
  void ask() {
    unsigned char request[56] = {};
    request[12] = 24;  // m_VarpartLength
    const void* buffers[1] = {request};
    const size_t sizes[1] = {sizeof request};
    int64_t t = 0;
    communication.request(buffers, sizes, 1, 5000, t);
  }
  VELDRA::ConnectionURI uri;
  SocketCommunication communication;
};

TEST(SocketCommunication, InfoRequestAndReply) {
  FramingServer server("fits");
  ASSERT_NE(server.port(), 0);
  Connected c(server);
  c.communication.open(5000);
  EXPECT_TRUE(c.communication.isConnected());
  VELDRA::Runtime::ServerVersionInfo version = {};
  c.communication.getVersionInfo(version);
  EXPECT_EQ(version.server_major, 2);
  EXPECT_EQ(version.server_minor, 0x1234);
  EXPECT_EQ(version.response_major, 4);
  EXPECT_EQ(version.response_minor, 0x0201);
  EXPECT_EQ(raisedBy([&] { c.communication.open(5000); }).number, 200101);
  c.communication.close();
  EXPECT_EQ(server.finish().out, "ffffffff04001404000100010101\n");
}

TEST(SocketCommunication, OpenWithTimeoutZeroTouchesNothing) {
  VELDRA::ConnectionURI uri("zarb:tcp://127.0.0.1:1/", alloc());
  SocketCommunication communication(uri, *VELDRA::GetClientRuntime(nullptr, 0), alloc(), 0);
  const auto raised = raisedBy([&] { communication.open(0); });
  EXPECT_EQ(raised.number, 200109);
  EXPECT_EQ(raised.text, "Connect timeout");
  EXPECT_FALSE(communication.isConnected());
}

TEST(SocketCommunication, ShortInfoReplyFailsTheOpen) {
  FramingServer server("infoshort");
  Connected c(server);
  EXPECT_NE(raisedBy([&] { c.communication.open(5000); }).number, 0);
  EXPECT_FALSE(c.communication.isConnected());
}

TEST(SocketCommunication, RepliesGoIntoTheCallersBufferUnlessTooSmallOrAnError) {
  struct Case {
    const char* scenario;
    size_t size;
    bool own;  // the caller's buffer holds the reply
  } cases[] = {{"fits", 1024, true}, {"split", 1024, true}, {"big", 1024, false}, {"errorkind", 1024, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.scenario);
    FramingServer server(k.scenario);
    Connected c(server);
    c.communication.open(5000);
    c.ask();
    test::TestAllocator a;
    std::string buffer(k.size, '\0');
    void* target = &buffer[0];
    size_t received = 0;
    int64_t t = 0;
    c.communication.receive(&target, buffer.size(), received, 5000, t, a);
    EXPECT_EQ(target == &buffer[0], k.own);
    EXPECT_EQ(a.outstanding(), k.own ? 0u : 1u);
    const unsigned char* bytes = static_cast<const unsigned char*>(target);
    uint32_t varpart = 0;
    std::memcpy(&varpart, bytes + 12, 4);
    EXPECT_EQ(received, varpart + 32u);
    if (std::string(k.scenario) == "big") {
      EXPECT_EQ(bytes[32 + 24 + 16 + 300], 300 % 256);
    }
    if (target != &buffer[0]) a.deallocate(target);
  }
}

TEST(SocketCommunication, HostileFramingsFailBeforeAnythingIsAllocated) {
  struct Case {
    const char* scenario;
    int number;
  } cases[] = {{"varpart16", 200104}, {"varpart0", 200104}, {"varparthuge", 200108}, {"truncated", 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.scenario);
    FramingServer server(k.scenario);
    Connected c(server);
    c.communication.open(5000);
    c.ask();
    test::TestAllocator a;
    std::string buffer(64, '\0');
    void* target = &buffer[0];
    size_t received = 0;
    int64_t t = 0;
    const auto raised = raisedBy([&] { c.communication.receive(&target, buffer.size(), received, 5000, t, a); });
    if (k.number != 0) {
      EXPECT_EQ(raised.number, k.number) << raised.text;
    } else {
      EXPECT_NE(raised.number, 0);
    }
    EXPECT_EQ(target, static_cast<void*>(&buffer[0]));
    EXPECT_EQ(a.outstanding(), 0u);
    EXPECT_FALSE(c.communication.isConnected()) << "a failed receive releases the connection";
  }
}

// A peer that never answers, stops halfway or sends a byte now and then:
// the receive's timeout bounds the whole reply, not each read.
TEST(SocketCommunication, SilentOrSlowPeersTimeOutWithinTheReceivesTimeout) {
  for (const char* scenario : {"silent", "stall", "trickle"}) {
    SCOPED_TRACE(scenario);
    FramingServer server(scenario);
    Connected c(server);
    c.communication.open(5000);
    c.ask();
    test::TestAllocator a;
    std::string buffer(64, '\0');
    void* target = &buffer[0];
    size_t received = 0;
    int64_t t = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto raised = raisedBy([&] { c.communication.receive(&target, buffer.size(), received, 300, t, a); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(raised.number, 2060005) << raised.text;
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(target, static_cast<void*>(&buffer[0]));
    EXPECT_EQ(a.outstanding(), 0u);
    EXPECT_FALSE(c.communication.isConnected());
  }
}

// One reply of a scenario's server: a communication that has sent a small
// request receives into a caller's buffer of 1 KiB from a PeakAllocator.
struct Exchange {
  explicit Exchange(const std::string& scenario) : server(scenario), c(server), buffer(1024, '\0') {
    c.communication.open(5000);
    c.ask();
  }
  // What the receive raised; took is the time it took.
  veldra_test::Raised receive(uint32_t timeout) {
    const auto start = std::chrono::steady_clock::now();
    const veldra_test::Raised raised =
        raisedBy([&] { c.communication.receive(&target, buffer.size(), received, timeout, time, allocator); });
    took = std::chrono::steady_clock::now() - start;
    return raised;
  }
  bool inCallersBuffer() const { return target == static_cast<const void*>(buffer.data()); }

  FramingServer server;
  Connected c;
  std::string buffer;
  void* target = &buffer[0];
  size_t received = 0;
  int64_t time = 0;
  PeakAllocator allocator;
  std::chrono::steady_clock::duration took{};
};

// A peer that announces the largest reply allowed (2 GiB) and sends a
// little of it: the client holds memory for what came, not for what was
// announced, until the receive's timeout ends the wait. (The second row may
// take a packet's 1 MiB: a session holds that much anyway.)
TEST(SocketCommunication, MemoryForAReplyFollowsTheBytesThatArrived) {
  const size_t KiB = 1024, MiB = 1024 * KiB;
  struct Case {
    size_t sent;    // bytes behind the 56 header bytes
    size_t atMost;  // the most the reply may hold at once
  } cases[] = {{100, 64 * KiB}, {200 * KiB, MiB + 64 * KiB}, {1536 * KiB, 3 * MiB}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sent);
    Exchange x("claim:" + std::to_string(k.sent - 16));  // a part header of 16 bytes, then its data
    const veldra_test::Raised raised = x.receive(300);
    EXPECT_EQ(raised.number, 2060005) << raised.text;
    EXPECT_GE(x.took, std::chrono::milliseconds(250));
    EXPECT_LE(x.allocator.peak, k.atMost);
    EXPECT_GT(x.allocator.peak, 0u);
    EXPECT_EQ(x.allocator.outstanding(), 0u);
    EXPECT_TRUE(x.inCallersBuffer());
    EXPECT_FALSE(x.c.communication.isConnected());
  }
}

// A reply larger than a packet, arriving in pieces: the buffer grows
// twice, and the reply comes out whole, in one buffer of exactly its size;
// the buffers it outgrew are gone.
TEST(SocketCommunication, AGrowingReplyComesOutWholeInOneBuffer) {
  Exchange x("large");
  ASSERT_EQ(x.receive(10000).number, 0);
  ASSERT_FALSE(x.inCallersBuffer());
  EXPECT_EQ(x.received, 32u + 24 + 16 + 256 * 4800);
  ASSERT_EQ(x.allocator.outstanding(), 1u);
  EXPECT_EQ(x.allocator.blocks.begin()->first, x.target);
  EXPECT_EQ(x.allocator.blocks.begin()->second, x.received);
  EXPECT_LE(x.allocator.peak, 2 * x.received);
  const unsigned char* bytes = static_cast<const unsigned char*>(x.target);
  uint32_t varpart = 0;
  std::memcpy(&varpart, bytes + 12, 4);
  EXPECT_EQ(varpart + 32u, x.received);
  size_t wrong = 0;
  for (size_t i = 0; i < 256 * 4800; ++i) wrong += bytes[32 + 24 + 16 + i] != i % 256;
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(x.c.communication.isConnected());
}

TEST(SocketCommunication, NotConnectedCallsRaise) {
  VELDRA::ConnectionURI uri("zarb:tcp://127.0.0.1:1/", alloc());
  SocketCommunication communication(uri, *VELDRA::GetClientRuntime(nullptr, 0), alloc(), 0);
  void* target = nullptr;
  size_t received = 0;
  int64_t t = 0;
  const void* buffers[1] = {"x"};
  const size_t sizes[1] = {1};
  EXPECT_EQ(raisedBy([&] { communication.request(buffers, sizes, 1, 100, t); }).number, 200102);
  EXPECT_EQ(raisedBy([&] { communication.receive(&target, 0, received, 100, t, alloc()); }).number, 200102);
  EXPECT_EQ(raisedBy([&] { communication.close(); }).number, 200102);
  duz::string address("kept", alloc());
  communication.getRemoteAddress(address);
  EXPECT_TRUE(address.empty());
}

}  // namespace
