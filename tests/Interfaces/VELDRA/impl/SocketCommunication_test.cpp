// The socket communication against a python3 server written from the wire
// layout (framing_server.py): the info request and reply, replies that fit
// the caller's buffer or come in a new one, hostile framings, timeouts (also
// through the client runtime's timed request and receive), and what a
// failed reply leaves on the stack and in freed memory.
#include <alloca.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Communication/Protocol/Packet.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/ConnectionURI.hpp"
#include "Interfaces/VELDRA/impl/SocketCommunication.hpp"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "Interfaces/VELDRA/impl/tls_support.h"
#include "duz/test_allocator.h"
#include "support/child.h"
#include "support/emulation.h"
#include "support/forked_child.h"
#include "support/openssl.h"
#include "support/peak_allocator.h"
#include "support/raised.h"
#include "support/run_program.h"
#include "support/secret_watch.h"

#ifndef VELDRA_TEST_FRAMING_SERVER
#error "VELDRA_TEST_FRAMING_SERVER names framing_server.py"
#endif

namespace {

using VELDRA::SocketCommunication;
using veldra_test::PeakAllocator;
using veldra_test::raisedBy;

duz::allocator& alloc() { return duz::allocator::global_allocator(); }

// The longest a test waits for its peer: only a hang reaches it, never a
// slow or busy machine. A timeout that a test checks is a separate one.
const uint32_t kHangLimitMs = 60000;

// framing_server.py for one scenario, with its port; under TLS when given
// a certificate and its key (PEM files).
class FramingServer {
 public:
  explicit FramingServer(const std::string& scenario, const std::string& certificate = std::string(),
                         const std::string& key = std::string()) {
    char dir[] = "/tmp/framing-XXXXXX";
    scratch_ = mkdtemp(dir) != nullptr ? dir : "";
    const std::string portFile = scratch_ + "/port";
    std::vector<std::string> args = {VELDRA_TEST_FRAMING_SERVER, portFile, scenario};
    if (!certificate.empty()) args.insert(args.end(), {certificate, key});
    started_ = veldra_test::startProgram("/usr/bin/python3", args, scratch_);
    // The server renames the file into place complete.
    waitFor([&] {
      port_ = uint16_t(std::atoi(veldra_test::readFile(portFile).c_str()));
      return port_ != 0;
    });
  }
  ~FramingServer() {
    finish();
    std::system(("rm -rf " + scratch_).c_str());
  }
  uint16_t port() const { return port_; }
  std::string uri() const { return "zarb:tcp://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Waits until the server reports whether its bytes are all in the socket
  // ("sent <bytes>" or "full <bytes taken> of <bytes>"); that line, empty
  // when the server ended without one.
  std::string sentReport() {
    std::string line;
    waitFor([&] {
      const std::string out = veldra_test::readFile(started_.outPath);
      for (const char* word : {"\nsent ", "\nfull "}) {
        const size_t at = out.find(word);
        const size_t end = at == std::string::npos ? at : out.find('\n', at + 1);
        if (end != std::string::npos) line = out.substr(at + 1, end - at - 1);
      }
      return !line.empty();
    });
    return line;
  }
  // Ends the server at once (a peer that would still read for seconds).
  void kill() {
    if (!finished_ && started_.pid > 0) ::kill(started_.pid, SIGKILL);
    finish();
  }
  // Waits for the server's end; what it printed.
  const veldra_test::ProgramResult& finish() {
    if (!finished_) {
      result_ = veldra_test::finishProgram(started_);
      finished_ = true;
    }
    return result_;
  }

 private:
  // Asks done every 10 ms until it holds, the server has ended or the hang
  // limit has passed.
  template <class Done>
  void waitFor(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangLimitMs);
    while (!done()) {
      if (ended() || std::chrono::steady_clock::now() > end) {
        done();  // what it wrote before it ended
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The server has ended (it stays a zombie for finish).
  bool ended() const {
    if (started_.pid < 0) return true;
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    return waitid(P_PID, id_t(started_.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
  }

  std::string scratch_;
  veldra_test::StartedProgram started_;
  uint16_t port_ = 0;
  bool finished_ = false;
  veldra_test::ProgramResult result_;
};

struct Connected {
  explicit Connected(const FramingServer& server) : Connected(server.uri()) {}
  explicit Connected(const std::string& uriText)
      : uri(uriText.c_str(), alloc()), communication(uri, *VELDRA::GetClientRuntime(nullptr, 0), alloc(), 0) {}
  // Sends a small request.
  void ask() {
    unsigned char request[56] = {};
    request[12] = 24;  // m_VarpartLength
    const void* buffers[1] = {request};
    const size_t sizes[1] = {sizeof request};
    int64_t t = 0;
    communication.request(buffers, sizes, 1, kHangLimitMs, t);
  }
  VELDRA::ConnectionURI uri;
  SocketCommunication communication;
};

TEST(SocketCommunication, InfoRequestAndReply) {
  FramingServer server("fits");
  ASSERT_NE(server.port(), 0);
  Connected c(server);
  c.communication.open(kHangLimitMs);
  EXPECT_TRUE(c.communication.isConnected());
  VELDRA::Runtime::ServerVersionInfo version = {};
  c.communication.getVersionInfo(version);
  EXPECT_EQ(version.server_major, 2);
  EXPECT_EQ(version.server_minor, 0x1234);
  EXPECT_EQ(version.response_major, 4);
  EXPECT_EQ(version.response_minor, 0x0201);
  EXPECT_EQ(raisedBy([&] { c.communication.open(kHangLimitMs); }).number, 200101);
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
  EXPECT_NE(raisedBy([&] { c.communication.open(kHangLimitMs); }).number, 0);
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
    c.communication.open(kHangLimitMs);
    c.ask();
    test::TestAllocator a;
    std::string buffer(k.size, '\0');
    void* target = &buffer[0];
    size_t received = 0;
    int64_t t = 0;
    c.communication.receive(&target, buffer.size(), received, kHangLimitMs, t, a);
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
    c.communication.open(kHangLimitMs);
    c.ask();
    test::TestAllocator a;
    std::string buffer(64, '\0');
    void* target = &buffer[0];
    size_t received = 0;
    int64_t t = 0;
    const auto raised =
        raisedBy([&] { c.communication.receive(&target, buffer.size(), received, kHangLimitMs, t, a); });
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

// The most a busy machine adds between a deadline and the moment the
// failed call is back with its caller (scheduling, the raise, releasing
// the connection). It does not grow with the timeout.
const int64_t kBusyMs = 250;

// Runs attempt(timeout), which returns the milliseconds that its timed
// operation took and checks how it failed, with the timeout, then twice and
// four times it, until one took less than the timeout plus grain (one read's
// or write's step, plus kBusyMs). A busy machine's delay does not grow with
// the timeout; a read or write given a whole timeout of its own again
// overshoots by a share of the timeout every time, and fails the test.
template <class Attempt>
void endsAtItsTimeout(uint32_t timeout, int64_t grain, Attempt attempt) {
  std::string took;
  for (int round = 0; round < 3; ++round, timeout *= 2) {
    const int64_t ms = attempt(timeout);
    EXPECT_GE(ms, int64_t(timeout) - 50) << "ended before its timeout of " << timeout << " ms";
    if (ms < int64_t(timeout) + grain + kBusyMs) return;
    took += " " + std::to_string(ms) + " ms of " + std::to_string(timeout) + ";";
  }
  ADD_FAILURE() << "the timed operation ran past its timeout and a grain of " << grain << " ms:" << took;
}

int64_t millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// A peer that never answers, stops halfway (its half already sent when the
// receive starts) or sends a byte every 50 ms, for minutes: the receive's
// timeout bounds the whole reply, not each read, and its text names it.
TEST(SocketCommunication, SilentOrSlowPeersTimeOutWithinTheReceivesTimeout) {
  for (const char* scenario : {"silent", "stall", "trickle"}) {
    SCOPED_TRACE(scenario);
    endsAtItsTimeout(300, 50, [&](uint32_t timeout) -> int64_t {
      FramingServer server(scenario);
      Connected c(server);
      c.communication.open(kHangLimitMs);
      c.ask();
      if (std::string(scenario) == "stall") {
        EXPECT_EQ(server.sentReport(), "sent 136");
      }
      test::TestAllocator a;
      std::string buffer(64, '\0');
      void* target = &buffer[0];
      size_t received = 0;
      int64_t t = 0;
      const auto start = std::chrono::steady_clock::now();
      const auto raised =
          raisedBy([&] { c.communication.receive(&target, buffer.size(), received, timeout, t, a); });
      const int64_t ms = millisecondsSince(start);
      EXPECT_EQ(raised.number, 2060005) << raised.text;
      EXPECT_EQ(raised.text, "Timeout waiting for data after " + std::to_string(timeout) + " ms");
      EXPECT_EQ(target, static_cast<void*>(&buffer[0]));
      EXPECT_EQ(a.outstanding(), 0u);
      EXPECT_FALSE(c.communication.isConnected());
      return ms;
    });
  }
}

// A stream in memory whose bytes are always waiting, as on a socket whose
// peer sends faster than the host reads: a reply that announces the
// largest size, 64 bytes a read, each read taking a millisecond, until the
// stream ends the connection after kHangLimitMs (it then delivers nothing).
// It ignores timeouts: a read that finds bytes waiting takes them.
class FloodingStream : public Communication::Raw::Stream {
 public:
  void connect() override {}
  void accept(const void*, size_t) override {}
  size_t send(const void*, size_t length, int64_t& sendtime) override {
    sendtime = 0;
    return length;
  }
  size_t send(const Communication::Raw::IOVec*, size_t, int64_t& sendtime) override {
    sendtime = 0;
    return 0;
  }
  size_t receive(void* data, size_t length, int64_t& receivetime) override {
    receivetime = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (std::chrono::steady_clock::now() - start_ > std::chrono::milliseconds(kHangLimitMs)) return 0;
    unsigned char* out = static_cast<unsigned char*>(data);
    const size_t n = std::min<size_t>(length, 64);
    for (size_t i = 0; i < n; ++i, ++sent_) {
      const uint32_t varpart = SocketCommunication::MAX_VARPART_LENGTH;
      // The packet header's m_VarpartLength (offset 12, little-endian),
      // the first segment's kind (offset 45) a reply's; the rest filler.
      out[i] = sent_ >= 12 && sent_ < 16 ? uint8_t(varpart >> (8 * (sent_ - 12)))
               : sent_ == 45             ? 2
               : sent_ < 56              ? 0
                                         : 'x';
    }
    return n;
  }
  size_t receive(void* data, size_t length, Mode, int64_t& receivetime) override {
    return receive(data, length, receivetime);
  }
  void shutdown() override {}
  Mode getMode() const override { return ModeBlocking; }
  bool isEncrypted() const override { return false; }
  void waitMessage(unsigned long) const override {}

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  size_t sent_ = 0;
};

// Peers that keep sending past the receive's timeout of 2 s, for a minute
// or more, a reply that never comes whole: bytes that are always waiting,
// a byte every 50 ms, and a byte every 50 ms of TLS records (the filter
// reads one record with many reads of the socket); and peers that send a
// byte every 50 ms until just before the deadline and then nothing, so that
// the last read starts with little of the deadline left. Each receive fails
// with the timeout (its text naming the timeout) within its timeout and one
// read's grain, never only once the peer stops.
TEST(SocketCommunication, APeerThatKeepsSendingEndsTheReceiveAtItsTimeout) {
  std::string failure;
  const tls_runtime_test::Certificates& certificates = tls_runtime_test::certificates(failure);
  ASSERT_TRUE(failure.empty()) << failure;
  tls_runtime_test::ProcessStores stores(certificates.keyStore("client"), certificates.trustStore());
  enum Peer { InMemory, Plain, Tls };
  struct Case {
    const char* name;
    Peer peer;
    bool silentAtTheEnd;  // "pulse": silent from 250 ms before the deadline
    int64_t grain;        // the longest one read takes while bytes come
  } cases[] = {{"bytes always waiting", InMemory, false, 1},
               {"a byte at a time", Plain, false, 50},
               {"a byte of TLS at a time", Tls, false, 50},
               {"bytes until just before the deadline", Plain, true, 50},
               {"bytes of TLS until just before the deadline", Tls, true, 50}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    endsAtItsTimeout(2000, k.grain, [&](uint32_t timeout) -> int64_t {
      FloodingStream flood;
      std::unique_ptr<FramingServer> server;
      std::unique_ptr<Connected> c;
      if (k.peer == InMemory) {
        c.reset(new Connected("zarb:tcp://127.0.0.1:1/"));
        c->communication.attachStream(&flood);
      } else {
        const std::string scenario =
            k.silentAtTheEnd ? "pulse:50:" + std::to_string(timeout - 250) : std::string("trickle");
        server.reset(k.peer == Tls ? new FramingServer(scenario, certificates.path("server.pem"),
                                                       certificates.path("server.key"))
                                   : new FramingServer(scenario));
        EXPECT_NE(server->port(), 0);
        c.reset(new Connected(server->uri() + (k.peer == Tls ? "?ENCRYPT=TRUE" : "")));
        c->communication.open(kHangLimitMs);
        EXPECT_EQ(c->communication.isEncrypted(), k.peer == Tls);
        c->ask();
      }
      test::TestAllocator a;
      std::string buffer(1024, '\0');
      void* target = &buffer[0];
      size_t received = 0;
      int64_t t = 0;
      const auto start = std::chrono::steady_clock::now();
      const auto raised =
          raisedBy([&] { c->communication.receive(&target, buffer.size(), received, timeout, t, a); });
      const int64_t ms = millisecondsSince(start);
      EXPECT_EQ(raised.number, 2060005) << raised.text;
      EXPECT_EQ(raised.text, "Timeout waiting for data after " + std::to_string(timeout) + " ms");
      EXPECT_EQ(a.outstanding(), 0u);
      EXPECT_FALSE(c->communication.isConnected());
      return ms;
    });
  }
}

// A request of one 64 MiB buffer to a peer that reads 256 KiB every 30 ms,
// over a plain socket and under TLS (where the filter sends it as records
// of 16 KiB, each soon taken): the buffer's timeout is one deadline for all
// its writes, so the request fails with the send timeout, naming it, at
// the timeout and one write's grain, not when the peer has read it all.
TEST(SocketCommunication, ALargeBufferToASlowReaderFailsAtItsTimeout) {
  std::string failure;
  const tls_runtime_test::Certificates& certificates = tls_runtime_test::certificates(failure);
  ASSERT_TRUE(failure.empty()) << failure;
  tls_runtime_test::ProcessStores stores(certificates.keyStore("client"), certificates.trustStore());
  const std::string request = [] {
    std::string r(size_t(64) << 20, 'r');
    std::memset(&r[0], 0, 56);
    return r;
  }();
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    endsAtItsTimeout(1000, 30, [&](uint32_t timeout) -> int64_t {
      std::unique_ptr<FramingServer> server(
          tls ? new FramingServer("drain:262144:30", certificates.path("server.pem"), certificates.path("server.key"))
              : new FramingServer("drain:262144:30"));
      Connected c(server->uri() + (tls ? "?ENCRYPT=TRUE" : ""));
      c.communication.open(kHangLimitMs);
      EXPECT_EQ(c.communication.isEncrypted(), tls);
      const void* buffers[1] = {request.data()};
      const size_t sizes[1] = {request.size()};
      int64_t t = 0;
      const auto start = std::chrono::steady_clock::now();
      const auto raised = raisedBy([&] { c.communication.request(buffers, sizes, 1, timeout, t); });
      const int64_t ms = millisecondsSince(start);
      EXPECT_EQ(raised.number, 2060006) << raised.text;
      EXPECT_EQ(raised.text, "Timeout sending data after " + std::to_string(timeout) + " ms");
      EXPECT_FALSE(c.communication.isConnected());
      server->kill();
      return ms;
    });
  }
}

// A TLS server whose handshake bytes come one every 50 ms until 250 ms
// before the open's deadline, then none: the handshake's reads share the
// open's deadline, so the open fails at it and one read's grain.
TEST(SocketCommunication, ATlsHandshakeThatTricklesPastTheOpensDeadlineFailsAtIt) {
  std::string failure;
  const tls_runtime_test::Certificates& certificates = tls_runtime_test::certificates(failure);
  ASSERT_TRUE(failure.empty()) << failure;
  tls_runtime_test::ProcessStores stores(certificates.keyStore("client"), certificates.trustStore());
  endsAtItsTimeout(2000, 50, [&](uint32_t timeout) -> int64_t {
    FramingServer server("handshake:50:" + std::to_string(timeout - 250), certificates.path("server.pem"),
                         certificates.path("server.key"));
    Connected c(server.uri() + "?ENCRYPT=TRUE");
    const auto start = std::chrono::steady_clock::now();
    const auto raised = raisedBy([&] { c.communication.open(timeout); });
    const int64_t ms = millisecondsSince(start);
    EXPECT_EQ(raised.number, 2060005) << raised.text;
    EXPECT_EQ(raised.text, "Timeout waiting for data after " + std::to_string(timeout) + " ms");
    EXPECT_FALSE(c.communication.isConnected());
    return ms;
  });
}

// A receive with a timeout of 2 s whose reply comes in eight pieces 200 ms
// apart (its last reads have little of the deadline left), then a request
// of 16 MiB without a timeout to a peer that reads nothing for 2 s: nothing
// of the receive's deadline stays with the socket, so the request waits for
// the peer and goes out whole, over a plain socket and under TLS.
TEST(SocketCommunication, ARequestWithoutATimeoutAfterATimedReceiveIsNotCut) {
  std::string failure;
  const tls_runtime_test::Certificates& certificates = tls_runtime_test::certificates(failure);
  ASSERT_TRUE(failure.empty()) << failure;
  tls_runtime_test::ProcessStores stores(certificates.keyStore("client"), certificates.trustStore());
  const std::string request(size_t(16) << 20, '\0');
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    // A machine too busy to take the reply within the receive's timeout
    // tries again.
    for (int round = 0;; ++round) {
      std::unique_ptr<FramingServer> server(
          tls ? new FramingServer("late:200", certificates.path("server.pem"), certificates.path("server.key"))
              : new FramingServer("late:200"));
      Connected c(server->uri() + (tls ? "?ENCRYPT=TRUE" : ""));
      c.communication.open(kHangLimitMs);
      c.ask();
      test::TestAllocator a;
      std::string buffer(8192, '\0');
      void* target = &buffer[0];
      size_t received = 0;
      int64_t t = 0;
      const auto raised = raisedBy([&] { c.communication.receive(&target, buffer.size(), received, 2000, t, a); });
      if (raised.number == 2060005 && round < 2) continue;
      ASSERT_EQ(raised.number, 0) << raised.text;
      const void* buffers[1] = {request.data()};
      const size_t sizes[1] = {request.size()};
      const auto sent =
          raisedBy([&] { c.communication.request(buffers, sizes, 1, VELDRA::Runtime::NO_TIMEOUT, t); });
      ASSERT_EQ(sent.number, 0) << sent.text;
      c.communication.close();
      const veldra_test::ProgramResult& result = server->finish();
      EXPECT_NE(result.out.find("read " + std::to_string(request.size())), std::string::npos) << result.out;
      break;
    }
  }
}

// The runtime's request and receive with a timeout, over a plain socket and
// under TLS, to a peer that reads at most 256 KiB every 50 ms (5 MiB/s)
// through a small window, or that never answers. Each buffer of a request
// has the whole timeout: sixteen buffers of 1 MiB, each taken in about
// 200 ms, go out although the request outlasts its timeout of 1500 ms (the
// client's send buffer holds at most 4 MiB of it, the rest waits for the
// peer: at least 2.3 s). One buffer of 16 MiB, and a reply that never
// comes, fail at their timeout, naming it.
TEST(SocketCommunication, TheRuntimesTimeoutHoldsForEachBufferOfARequestAndForTheReply) {
  std::string failure;
  const tls_runtime_test::Certificates& certificates = tls_runtime_test::certificates(failure);
  ASSERT_TRUE(failure.empty()) << failure;
  tls_runtime_test::ProcessStores stores(certificates.keyStore("client"), certificates.trustStore());
  runtime_test::SocketSessions sockets;
  VELDRA::ClientRuntime& runtime = runtime_test::runtime();
  const size_t MiB = size_t(1) << 20;
  const std::string data(16 * MiB, 'r');
  unsigned char small[56] = {};
  small[12] = 24;  // m_VarpartLength
  struct Row {
    const char* name;
    const char* scenario;
    size_t count;  // buffers of size bytes, all from data
    size_t size;
    uint32_t timeout;
    bool receive;  // a small request, then a receive with the timeout
    int code;      // 0: succeeds, after more than its timeout
    const char* text;
  } rows[] = {
      {"sixteen buffers, each within the timeout", "drain:262144:50", 16, MiB, 1500, false, 0, ""},
      {"one buffer past the timeout", "drain:262144:50", 1, 16 * MiB, 300, false, 2060006,
       "Timeout sending data after 300 ms"},
      {"a reply that never comes", "silent", 0, 0, 300, true, 2060005, "Timeout waiting for data after 300 ms"},
  };
  for (const bool tls : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(tls ? "TLS: " : "plain: ") + row.name);
      // A machine too busy to let the peer take a buffer within the
      // timeout tries again; one deadline for the whole request fails
      // every round.
      for (int round = 0;; ++round) {
        std::unique_ptr<FramingServer> server(
            tls ? new FramingServer(row.scenario, certificates.path("server.pem"), certificates.path("server.key"))
                : new FramingServer(row.scenario));
        const std::string uri = server->uri() + (tls ? "?ENCRYPT=TRUE" : "");
        VELDRA::Runtime::Session session;
        uint32_t packetSize = 0;
        VELDRA::Runtime::ServerVersionInfo version = {};
        VELDRA::Runtime::Error error;
        ASSERT_TRUE(runtime.openSession(uri.c_str(), session, packetSize, version, nullptr, error, kHangLimitMs))
            << error.errortext;
        std::vector<const void*> buffers(row.count, data.data());
        std::vector<size_t> sizes(row.count, row.size);
        if (row.receive) {
          buffers.assign(1, small);
          sizes.assign(1, sizeof small);
        }
        int64_t t = 0;
        const auto start = std::chrono::steady_clock::now();
        bool done = runtime.request(session, buffers.data(), sizes.data(), buffers.size(),
                                    row.receive ? kHangLimitMs : row.timeout, t, error);
        const int64_t ms = millisecondsSince(start);
        if (done && row.receive) {
          std::string reply(64, '\0');
          void* target = &reply[0];
          size_t length = reply.size();
          done = runtime.receive(session, &target, length, runtime.global_allocator(), row.timeout, t, error);
        }
        server->kill();
        if (row.code == 0 && !done && error.errorcode == 2060006 && round < 2) continue;
        if (row.code == 0) {
          EXPECT_TRUE(done) << error.errortext;
          EXPECT_GT(ms, int64_t(row.timeout)) << "the request did not outlast its timeout";
        } else {
          EXPECT_FALSE(done);
          EXPECT_EQ(error.errorcode, row.code) << error.errortext;
          EXPECT_STREQ(error.errortext, row.text);
        }
        break;
      }
    }
  }
}

// A PeakAllocator whose every block is an anonymous mapping of its own,
// without huge pages, so that mincore tells which of a block's pages the
// code under test made resident: what it wrote or had faulted in, whatever
// malloc or a sanitizer keeps of freed memory. A block's resident pages
// only grow until it is released, so the most held at once shows at an
// allocation or a release, and each samples it.
class ResidentAllocator : public PeakAllocator {
 public:
  // A block as it was released.
  struct Released {
    size_t size;
    size_t resident;     // bytes in its resident pages
    size_t residentEnd;  // the end of its last resident page; 0: none
    size_t zeros;        // its leading zero bytes, read in resident pages only
  };
  // The most bytes resident in live blocks at once.
  size_t residentPeak = 0;
  std::vector<Released> released;

  ~ResidentAllocator() override {
    for (const auto& block : blocks) ::munmap(block.first, block.second);
    blocks.clear();
  }
  void* allocateNoThrowImpl(size_t size, const void*) override {
    if (size > limit - held) return nullptr;
    sample();
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    (void)::madvise(p, size, MADV_NOHUGEPAGE);
    blocks[p] = size;
    ++allocations;
    held += size;
    peak = std::max(peak, held);
    return p;
  }
  void deallocateImpl(void* p, const void*) override {
    const auto block = blocks.find(p);
    if (block == blocks.end()) return;
    sample();
    released.push_back(inspect(p, block->second));
    ::munmap(p, block->second);
    held -= block->second;
    blocks.erase(block);
  }
  // Bytes in the resident pages of the live blocks.
  size_t resident() const {
    size_t total = 0;
    for (const auto& block : blocks) total += inspect(block.first, block.second).resident;
    return total;
  }
  void sample() { residentPeak = std::max(residentPeak, resident()); }

 private:
  static Released inspect(void* p, size_t size) {
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((size + page - 1) / page);
    Released r = {size, 0, 0, 0};
    if (::mincore(p, size, pages.data()) != 0) return r;
    for (size_t i = 0; i < pages.size(); ++i) {
      if ((pages[i] & 1) == 0) continue;
      r.resident += page;
      r.residentEnd = (i + 1) * page;
    }
    // Reading a page that is not resident would map one.
    const std::vector<unsigned char> zeroPage(page, 0);
    const unsigned char* bytes = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < pages.size() && (pages[i] & 1) != 0; ++i) {
      const size_t length = std::min(page, size - i * page);
      if (std::memcmp(bytes + i * page, zeroPage.data(), length) == 0) {
        r.zeros += length;
        continue;
      }
      while (bytes[r.zeros] == 0) ++r.zeros;
      break;
    }
    return r;
  }
};

// One reply of a scenario's server: a communication that has sent a small
// request receives into a caller's buffer of 1 KiB from a ResidentAllocator.
struct Exchange {
  explicit Exchange(const std::string& scenario) : server(scenario), c(server), buffer(1024, '\0') {
    c.communication.open(kHangLimitMs);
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
  ResidentAllocator allocator;
  std::chrono::steady_clock::duration took{};
};

const size_t KiB = 1024, MiB = 1024 * KiB;

// The step of pages that a receive into a new buffer faults in ahead of
// its reads: pages the peer's bytes have not reached yet.
const size_t kPrefaultAhead = MiB;

size_t pageSize() { return size_t(::sysconf(_SC_PAGESIZE)); }
size_t wholePages(size_t bytes) { return (bytes + pageSize() - 1) / pageSize() * pageSize(); }

// A stream in memory with a reply that announces the largest size: its
// headers at once, then, once the receive's deadline has passed, the bytes
// that fill the first buffer exactly. It ignores timeouts.
class LateFillingStream : public FloodingStream {
 public:
  explicit LateFillingStream(uint32_t lateMs) : lateMs_(lateMs) {}
  size_t receive(void* data, size_t length, int64_t& receivetime) override {
    if (delivered_ >= SocketCommunication::FRAME_HEADER_SIZE)
      std::this_thread::sleep_for(std::chrono::milliseconds(lateMs_));
    const size_t want = delivered_ < SocketCommunication::FRAME_HEADER_SIZE
                            ? SocketCommunication::FRAME_HEADER_SIZE - delivered_
                            : SocketCommunication::FIRST_REPLY_ALLOCATION - delivered_;
    size_t done = 0;
    while (done < std::min(length, want)) {
      int64_t t = 0;
      done += FloodingStream::receive(static_cast<unsigned char*>(data) + done, std::min(length, want) - done, t);
    }
    delivered_ += done;
    receivetime = 0;
    return done;
  }

 private:
  const uint32_t lateMs_;
  size_t delivered_ = 0;
};

// A receive whose deadline passes while the read that fills its first
// buffer is under way fails as it is: it takes no larger buffer (nor copies
// the reply into one) once its time is up.
TEST(SocketCommunication, AReceivePastItsDeadlineDoesNotGrowItsBuffer) {
  LateFillingStream late(400);
  Connected c("zarb:tcp://127.0.0.1:1/");
  c.communication.attachStream(&late);
  PeakAllocator a;
  std::string buffer(1024, '\0');
  void* target = &buffer[0];
  size_t received = 0;
  int64_t t = 0;
  const auto raised = raisedBy([&] { c.communication.receive(&target, buffer.size(), received, 200, t, a); });
  EXPECT_EQ(raised.number, 2060005) << raised.text;
  EXPECT_EQ(raised.text, "Timeout waiting for data after 200 ms");
  EXPECT_EQ(a.allocations, 1u) << "a buffer was taken after the deadline";
  EXPECT_EQ(a.peak, size_t(SocketCommunication::FIRST_REPLY_ALLOCATION));
  EXPECT_EQ(a.outstanding(), 0u);
}

// A peer that announces a reply and sends a part of it, all of which is in
// the socket before the receive starts, then goes silent: the client holds
// memory for what came, not for what was announced, until the receive's
// timeout ends the wait. The timeout runs only through the silence and the
// reads of bytes already there. Its blocks take at most ten times those
// bytes (or a packet's 1 MiB and the first 64 KiB); of them no more than
// twice the bytes and kPrefaultAhead become resident (a copy into a larger
// block holds them twice), whatever block the claim made it take; and the
// wipe of the failed reply writes the bytes that came, no page beyond.
TEST(SocketCommunication, MemoryForAReplyFollowsTheBytesThatArrived) {
  const uint32_t largest = SocketCommunication::MAX_VARPART_LENGTH;
  struct Case {
    size_t sent;       // bytes of the reply that come, its 56 header bytes included
    uint32_t varpart;  // what its packet header announces
    size_t atMost;     // the most the reply's blocks may take at once
  } cases[] = {
      {156, largest, 64 * KiB},                   // the first buffer
      {200 * KiB + 56, largest, MiB + 64 * KiB},  // a packet and the buffer it outgrew
      {1536 * KiB + 56, largest, 3 * MiB},        // twice a packet and the packet
      // An eighth came: the reply's whole 8 MiB and the packet it outgrew.
      {1536 * KiB + 56, 8 * MiB - 32, 9 * MiB},
      // An eighth of 32 MiB and a little more: 32 MiB and the 4 MiB before.
      {4 * MiB + 100 * KiB, 32 * MiB - 32, 36 * MiB},
  };
  for (const Case& k : cases) {
    // The deadline also ends the reads of bytes already there: a machine too
    // busy to read them all within the timeout leaves fewer bytes resident
    // than came, or reads fewer than came (the wipe covers what it read),
    // and the case runs again with twice the timeout. A client
    // that never reads them all fails at the last.
    for (uint32_t timeout = 1000;; timeout *= 2) {
      SCOPED_TRACE(std::to_string(k.sent) + " of " + std::to_string(k.varpart + 32u) + ", timeout " +
                   std::to_string(timeout) + " ms");
      Exchange x("claim:" + std::to_string(k.sent) + ":" + std::to_string(k.varpart));
      ASSERT_EQ(x.server.sentReport(), "sent " + std::to_string(k.sent));
      const veldra_test::Raised raised = x.receive(timeout);
      const bool cut = x.allocator.residentPeak < k.sent ||
                       (!x.allocator.released.empty() && x.allocator.released.back().zeros < k.sent);
      if (cut && timeout < 32000) continue;
      EXPECT_EQ(raised.number, 2060005) << raised.text;
      EXPECT_GE(x.took, std::chrono::milliseconds(timeout - 50));
      EXPECT_LE(x.allocator.peak, k.atMost);
      EXPECT_GE(x.allocator.peak, k.sent) << "every byte that came was held";
      EXPECT_EQ(x.allocator.outstanding(), 0u);
      EXPECT_TRUE(x.inCallersBuffer());
      EXPECT_FALSE(x.c.communication.isConnected());
      // Resident: a page at most for each of the two blocks' partial ends.
      EXPECT_LE(x.allocator.residentPeak, 2 * k.sent + kPrefaultAhead + 2 * pageSize());
      EXPECT_GE(x.allocator.residentPeak, k.sent) << "every byte that came was resident";
      ASSERT_FALSE(x.allocator.released.empty());
      const ResidentAllocator::Released& last = x.allocator.released.back();
      EXPECT_GE(last.zeros, k.sent) << "the bytes that came are wiped";
      EXPECT_LE(last.residentEnd, wholePages(k.sent) + kPrefaultAhead) << "the wipe touched pages beyond them";
      break;
    }
  }
}

// A reply larger than a packet, arriving in pieces: the buffer grows
// twice, and the reply comes out whole, in one buffer of exactly its size;
// the buffers it outgrew are gone.
TEST(SocketCommunication, AGrowingReplyComesOutWholeInOneBuffer) {
  Exchange x("large");
  ASSERT_EQ(x.receive(kHangLimitMs).number, 0);
  ASSERT_FALSE(x.inCallersBuffer());
  EXPECT_EQ(x.received, 32u + 24 + 16 + 256 * 4800);
  ASSERT_EQ(x.allocator.outstanding(), 1u);
  EXPECT_EQ(x.allocator.blocks.begin()->first, x.target);
  EXPECT_EQ(x.allocator.blocks.begin()->second, x.received);
  EXPECT_EQ(x.allocator.allocations, 3u);
  EXPECT_LE(x.allocator.peak, x.received + x.received / 4 + MiB);
  const unsigned char* bytes = static_cast<const unsigned char*>(x.target);
  uint32_t varpart = 0;
  std::memcpy(&varpart, bytes + 12, 4);
  EXPECT_EQ(varpart + 32u, x.received);
  size_t wrong = 0;
  for (size_t i = 0; i < 256 * 4800; ++i) wrong += bytes[32 + 24 + 16 + i] != i % 256;
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(x.c.communication.isConnected());
}

// A reply of 64 MiB where no more than 1.25 times that and 1 MiB can be
// had: it comes whole, in one block of exactly its size. So does the
// largest reply allowed (2^31 - 1 bytes) wherever that much can be had; a
// buffer that doubled up to the reply's size held 1.5 times it at its last
// copy (96 MiB here, 3 GiB for the largest: more than i386 can map).
TEST(SocketCommunication, ALargeReplyNeedsLittleMoreThanItsOwnSize) {
  const size_t size = 64 * MiB;
  Exchange x("huge:" + std::to_string(size));
  x.allocator.limit = size + size / 4 + MiB;
  const veldra_test::Raised raised = x.receive(kHangLimitMs);
  ASSERT_EQ(raised.number, 0) << raised.text;
  ASSERT_FALSE(x.inCallersBuffer());
  EXPECT_EQ(x.received, size);
  ASSERT_EQ(x.allocator.outstanding(), 1u);
  EXPECT_EQ(x.allocator.blocks.begin()->first, x.target);
  EXPECT_EQ(x.allocator.blocks.begin()->second, size);
  const unsigned char* bytes = static_cast<const unsigned char*>(x.target);
  uint32_t varpart = 0;
  std::memcpy(&varpart, bytes + 12, 4);
  EXPECT_EQ(varpart + 32u, size);
  size_t wrong = 0;
  for (size_t i = 0; i < size - 72; ++i) wrong += bytes[72 + i] != i % 251;
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(x.c.communication.isConnected());
  EXPECT_GE(x.allocator.resident(), size) << "the reply's pages are all resident";
  EXPECT_LE(x.allocator.residentPeak, size + size / 4 + MiB);
}

// What /proc/self/status shows of this process's resident memory, in
// bytes: field "VmRSS" (now) or "VmHWM" (the most since it started or since
// resetPeakResident).
size_t statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return size_t(std::strtoull(line.c_str() + field.size() + 1, nullptr, 10)) * 1024;
  return 0;
}

// Lowers VmHWM to what is resident now (Linux 4.0 and later).
bool resetPeakResident() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return done;
}

// How much the process's peak resident memory grows while `run` runs.
template <class Run>
size_t peakResidentGrowth(Run run) {
  EXPECT_TRUE(resetPeakResident()) << "/proc/self/clear_refs: " << std::strerror(errno);
  const size_t before = statusBytes("VmRSS");
  run();
  const size_t peak = statusBytes("VmHWM");
  EXPECT_NE(before, 0u);
  return peak > before ? peak - before : 0;
}

// The most the process's resident memory may grow by while it holds
// `blocks` bytes of resident reply blocks. Besides them: the test
// program's code pages that run for the first time (about 2 MiB of this
// program under AddressSanitizer), and the sanitizers' shadow of the bytes
// written (AddressSanitizer an eighth of them, ThreadSanitizer about four
// times them: measured 1.13 and 5 times the blocks in all). Under
// user-mode emulation (qemu-user) the emulator's own memory, the code it
// translates and its buffers, counts as the process's and grows as code
// runs for the first time (measured below 1 MiB): it gets 16 MiB, still
// far below what a block of the claim's size would add.
size_t residentAllowance(size_t blocks) {
#if defined(__SANITIZE_THREAD__)
  const size_t eighths = 48;
#elif defined(__SANITIZE_ADDRESS__)
  const size_t eighths = 9;
#else
  const size_t eighths = 8;
#endif
  return blocks / 8 * eighths + (veldra_test::running_emulated() ? 16 : 4) * MiB;
}

// A claim of 64 MiB that sends an eighth and a little more: the client
// takes the reply's exact block.
const size_t kClaimSize = 64 * MiB, kClaimSent = 8 * MiB + 100 * KiB;
const std::string kClaim = "claim:" + std::to_string(kClaimSent) + ":" + std::to_string(kClaimSize - 32);

// In a process of its own, so that no other test's memory counts: the
// process's peak resident memory (VmHWM) while a receive reads a claim
// that sends part of its bytes, a complete reply, and a logon whose
// AUTHENTICATE reply is such a claim and which ends with its deadline.
VELDRA_CHILD_TEST(SocketCommunicationChild, PeakResidentMemory) {
  {
    SCOPED_TRACE("a claim of 64 MiB that sends 8 MiB and 100 KiB");
    Exchange x(kClaim);
    ASSERT_EQ(x.server.sentReport(), "sent " + std::to_string(kClaimSent));
    veldra_test::Raised raised;
    const size_t growth = peakResidentGrowth([&] { raised = x.receive(1000); });
    EXPECT_EQ(raised.number, 2060005) << raised.text;
    EXPECT_LE(growth, residentAllowance(2 * kClaimSent + kPrefaultAhead));
  }
  {
    const size_t size = 32 * MiB;
    SCOPED_TRACE("a complete reply of 32 MiB");
    Exchange x("huge:" + std::to_string(size));
    veldra_test::Raised raised;
    const size_t growth = peakResidentGrowth([&] { raised = x.receive(kHangLimitMs); });
    ASSERT_EQ(raised.number, 0) << raised.text;
    EXPECT_GE(growth, size) << "the measurement sees the reply";
    EXPECT_LE(growth, residentAllowance(size + size / 4 + MiB));
  }
  {
    SCOPED_TRACE("a logon whose AUTHENTICATE reply is the claim");
    FramingServer server(kClaim);
    VELDRA::ClientRuntime& runtime = *VELDRA::GetClientRuntime(nullptr, 0);
    VELDRA::Runtime::Session session;
    VELDRA::Runtime::Error error;
    uint32_t packetSize = 0;
    VELDRA::Runtime::ServerVersionInfo version = {};
    ASSERT_TRUE(runtime.openSession(server.uri().c_str(), session, packetSize, version, nullptr, error, kHangLimitMs))
        << error.errortext;
    std::string packet(65536, '\0');
    Communication::Protocol::RequestPacket(&packet[0], packet.size());
    ResidentAllocator allocator;
    void* reply = nullptr;
    char cookie[32] = {};
    const uint32_t deadline = 3000;
    bool done = true;
    std::chrono::steady_clock::duration took{};
    const size_t growth = peakResidentGrowth([&] {
      const auto start = std::chrono::steady_clock::now();
      done = runtime.authenticate(session, "scott", VELDRA_NTS, VELDRA_StringEncodingType::Ascii, "Secret-Pa55",
                                  VELDRA_NTS, VELDRA_StringEncodingType::Ascii, cookie, 0, &packet[0], &reply, deadline,
                                  allocator, nullptr, error);
      took = std::chrono::steady_clock::now() - start;
    });
    EXPECT_FALSE(done);
    // The receive's own timeout or the logon's deadline, whichever is seen
    // first: the deadline fired.
    EXPECT_TRUE(error.errorcode == 200109 || error.errorcode == 2060005) << error.errorcode << " " << error.errortext;
    EXPECT_GE(took, std::chrono::milliseconds(deadline - 50));
    EXPECT_EQ(allocator.outstanding(), 0u);
    EXPECT_LE(growth, residentAllowance(2 * kClaimSent + kPrefaultAhead));
    runtime.releaseSession(session, error);
  }
}

TEST(SocketCommunication, PeakResidentMemoryOfTheProcessFollowsTheBytesThatArrived) {
  const veldra_test::ProgramResult r = veldra_test::runChild("SocketCommunicationChild.PeakResidentMemory");
  VELDRA_EXPECT_CHILD_PASSED(r);
}

// The capacities a new reply buffer takes, one after the other, as the
// reply's bytes fill each.
std::vector<size_t> replyCapacities(size_t size) {
  std::vector<size_t> capacities(1, SocketCommunication::firstReplyCapacity(size));
  while (capacities.back() < size && capacities.size() < 64)
    capacities.push_back(SocketCommunication::nextReplyCapacity(capacities.back(), size));
  return capacities;
}

// Known steps: doubling from a packet's 1 MiB until an eighth of the reply
// has come, then the reply's size.
TEST(SocketCommunication, ReplyBufferGrowthSteps) {
  struct Case {
    size_t size;
    std::vector<size_t> capacities;
  } cases[] = {
      {56, {56}},
      {64 * KiB, {64 * KiB}},
      {300000, {64 * KiB, 300000}},
      {MiB, {64 * KiB, MiB}},
      {MiB + 1, {64 * KiB, MiB, MiB + 1}},
      {16 * MiB, {64 * KiB, MiB, 2 * MiB, 16 * MiB}},
      {64 * MiB, {64 * KiB, MiB, 2 * MiB, 4 * MiB, 8 * MiB, 64 * MiB}},
      {100 * MiB, {64 * KiB, MiB, 2 * MiB, 4 * MiB, 8 * MiB, 16 * MiB, 100 * MiB}},
      // 2^28 bytes of data behind the header: the worst case, 1.25 times.
      {256 * MiB + 56, {64 * KiB, MiB, 2 * MiB, 4 * MiB, 8 * MiB, 16 * MiB, 32 * MiB, 64 * MiB, 256 * MiB + 56}},
      {0x7FFFFFFF,
       {64 * KiB, MiB, 2 * MiB, 4 * MiB, 8 * MiB, 16 * MiB, 32 * MiB, 64 * MiB, 128 * MiB, 256 * MiB, 0x7FFFFFFF}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.size);
    EXPECT_EQ(replyCapacities(k.size), k.capacities);
  }
}

// The bounds of the growth rule for reply sizes from the smallest to the
// largest allowed, computed without allocating: every step makes room, and
// while a copy holds the old buffer and the new one (the old one full: that
// many bytes came), they take at most ten times those bytes or 1 MiB and
// 64 KiB; a whole reply of n bytes peaks at n + n/4 + 1 MiB at most and is
// copied for no more than n/2 + 2 MiB, in a few steps.
TEST(SocketCommunication, ReplyBufferGrowthStaysWithinItsBounds) {
  const uint64_t largest = uint64_t(SocketCommunication::MAX_VARPART_LENGTH) + 32;
  std::vector<uint64_t> sizes;
  for (uint64_t n = 56; n <= largest; n += n / 37 + 1) sizes.push_back(n);
  for (int bit = 6; bit <= 31; ++bit)
    for (const int64_t delta : {-1, 0, 1, 56})
      sizes.push_back(std::min(largest, uint64_t(int64_t(uint64_t(1) << bit) + delta)));
  sizes.push_back(largest);
  for (const uint64_t size : sizes) {
    SCOPED_TRACE(size);
    const std::vector<size_t> capacities = replyCapacities(size_t(size));
    ASSERT_GE(capacities.front(), 56u) << "the first buffer holds the header";
    ASSERT_LE(capacities.front(), 64 * KiB);
    ASSERT_EQ(capacities.back(), size);
    uint64_t peak = size, copied = 0;
    for (size_t i = 1; i < capacities.size(); ++i) {
      const uint64_t came = capacities[i - 1], held = came + capacities[i];
      ASSERT_LT(came, capacities[i]);
      ASSERT_LE(held, std::max<uint64_t>(10 * came, MiB + 64 * KiB)) << "step " << i;
      peak = std::max(peak, held);
      copied += came;
    }
    EXPECT_LE(peak, size + size / 4 + MiB);
    EXPECT_LE(copied, size / 2 + 2 * MiB);
    EXPECT_LE(capacities.size(), 11u);
  }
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

// ---- What a failed reply leaves behind ----

// framing_server.py's "pattern" scenario: each 8-byte word of the reply
// outside the header fields holds kPatternTag in its high half and its
// offset in the reply in its low half (little-endian), so that a copy of
// any part of it is recognised, and placed, wherever it lies.
const uint32_t kPatternTag = 0x5EC2E7A9;
// What fails: 3 MiB of a reply announced as 4 MiB, then the peer's end.
const size_t kPatternSent = 3 * MiB;
const std::string kPatternClaim = "pattern:" + std::to_string(kPatternSent) + ":" + std::to_string(4 * MiB - 32);

// A tagged word on a stack: how far below the scanning frame, and the
// reply offset it names.
struct StackHit {
  size_t depth;
  uint32_t offset;
};

// The lowest address of the calling thread's stack.
uintptr_t stackLowEnd() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  return uintptr_t(low);
}

// Looks for tagged words, at every 4-byte step, from the low end of the
// calling thread's stack up to this function's frame: the dead part of the
// stack, where the calls made before left their frames. It calls nothing
// and writes only to hits (up to capacity), so it changes nothing it is
// about to read; no sanitizer instruments it, so none checks its reads or
// runs code below it meanwhile. Returns the number of hits.
__attribute__((noinline, no_sanitize("address", "thread"))) size_t scanDeadStack(uintptr_t low, StackHit* hits,
                                                                                 size_t capacity) {
  volatile unsigned char here = 0;
  const uintptr_t top = uintptr_t(&here) & ~uintptr_t(3);
  size_t n = 0;
  for (uintptr_t at = (low + 3) & ~uintptr_t(3); at + 8 <= top; at += 4) {
    const volatile uint32_t* word = reinterpret_cast<const volatile uint32_t*>(at);
    if (word[1] != kPatternTag) continue;
    if (n < capacity) hits[n] = {top - at, word[0]};
    ++n;
  }
  return n;
}

// One scan's hits, allocated before the exchange runs.
struct DeadStackScan {
  std::vector<StackHit> hits = std::vector<StackHit>(4096);
  size_t count = 0;
  void scan(uintptr_t low) { count = scanDeadStack(low, hits.data(), hits.size()); }
  bool holds(uint32_t offset) const {
    for (size_t i = 0; i < std::min(count, hits.size()); ++i)
      if (hits[i].offset == offset) return true;
    return false;
  }
  std::string describe() const {
    std::string text = std::to_string(count) + " tagged words:";
    for (size_t i = 0; i < std::min<size_t>(count, 32); ++i)
      text += " offset " + std::to_string(hits[i].offset) + " at " + std::to_string(hits[i].depth) + ";";
    return text;
  }
};

// A tagged word that no reply holds, left in the frame of a call that
// returned, below where the scan's own frame will lie: the scan must find
// it, else it cannot see dead frames in this build.
const uint32_t kPlantedOffset = 0xFFFFFFF8u;
__attribute__((noinline)) void plantTaggedWord() {
  volatile uint64_t words[64];
  for (volatile uint64_t& word : words) word = 0;
  words[0] = (uint64_t(kPatternTag) << 32) | kPlantedOffset;
}

void ignoreSignal(int) {}

// The dead part of a thread's stack after an exchange on it: as the
// exchange left it; after a signal handler ran on the thread (the kernel
// saves the vector registers in its frame there, as the dynamic linker's
// lazy binding does at a function's first call: whatever the registers
// still hold of the reply lands on the stack); and after plantTaggedWord.
struct ThreadStackProbe {
  DeadStackScan afterExchange, afterSignal, planted;

  // Runs setUp, exchange, the scans and tearDown on a thread of its own;
  // exchange checks nothing, so that only its own calls come before the
  // scans.
  template <class SetUp, class Exchange, class TearDown>
  void run(SetUp setUp, Exchange exchange, TearDown tearDown) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = ignoreSignal;
    ASSERT_EQ(sigaction(SIGURG, &action, nullptr), 0);
    std::thread thread([&] {
      const uintptr_t low = stackLowEnd();
      setUp();
      exchange();
      afterExchange.scan(low);
      pthread_kill(pthread_self(), SIGURG);
      afterSignal.scan(low);
      plantTaggedWord();
      planted.scan(low);
      tearDown();
    });
    thread.join();
  }
};

// The TLS library's blocks, looked into as it frees them: those with a
// tagged word in them. Its reallocation always moves a block, so that the
// one left behind is looked into as any freed one.
namespace tls_library_blocks {

std::atomic<size_t> s_tagged(0);

void* allocate(size_t n, const char*, int) { return std::malloc(n); }
void release(void* p, const char*, int) {
  if (p == nullptr) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(p);
  const size_t size = malloc_usable_size(p);
  for (size_t at = 0; at + 8 <= size; at += 4) {
    uint32_t high = 0;
    std::memcpy(&high, bytes + at + 4, 4);
    if (high != kPatternTag) continue;
    ++s_tagged;
    break;
  }
  std::free(p);
}
void* reallocate(void* p, size_t n, const char* file, int line) {
  if (p == nullptr) return std::malloc(n);
  void* moved = std::malloc(n);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, p, std::min(n, malloc_usable_size(p)));
  release(p, file, line);
  return moved;
}

}  // namespace tls_library_blocks

// The exchange of a row of AFailedReplyLeavesNoByteBehind, in a process of
// its own: the first failure in a process binds functions lazily, the TLS
// library's allocation functions can be set only before its first
// allocation, and the sanitizer's options are the parent's choice (see
// there).
VELDRA_CHILD_TEST(SocketCommunicationChild, FailedReplyTraces) {
  ASSERT_TRUE(veldra_test::setOpensslAllocator(tls_library_blocks::allocate, tls_library_blocks::reallocate,
                                               tls_library_blocks::release))
      << "libcrypto.so.3 is missing or allocated before the test";
  const std::string row = veldra_test::childSetting("VELDRA_PROBED_EXCHANGE");
  const bool tls = row == "logon under TLS";
  std::string failure;
  const tls_runtime_test::Certificates& certificates = tls_runtime_test::certificates(failure);
  ASSERT_TRUE(!tls || failure.empty()) << failure;
  std::unique_ptr<tls_runtime_test::ProcessStores> stores;
  if (tls)
    stores.reset(new tls_runtime_test::ProcessStores(certificates.keyStore("client"), certificates.trustStore()));
  FramingServer server(kPatternClaim, tls ? certificates.path("server.pem") : std::string(),
                       tls ? certificates.path("server.key") : std::string());
  ASSERT_NE(server.port(), 0);
  // The reply's buffers come from this allocator; freed, none holds a tag.
  veldra_test::SecretWatch watch(std::string("\xA9\xE7\xC2\x5E", 4), true);
  ThreadStackProbe probe;
  int failed = 0;  // the number of the error that ended the exchange
  if (row == "receive") {
    std::unique_ptr<Connected> c;
    std::string buffer(1024, '\0');
    probe.run(
        [&] {
          c.reset(new Connected(server));
          c->communication.open(kHangLimitMs);
          c->ask();
        },
        [&] {
          void* target = &buffer[0];
          size_t received = 0;
          int64_t t = 0;
          failed = raisedBy([&] {
                     c->communication.receive(&target, buffer.size(), received, kHangLimitMs, t, watch);
                   }).number;
        },
        [&] { c.reset(); });
  } else {
    VELDRA::ClientRuntime& runtime = *VELDRA::GetClientRuntime(nullptr, 0);
    VELDRA::Runtime::Session session;
    VELDRA::Runtime::Error error;
    std::string packet(65536, '\0');
    probe.run(
        [&] {
          uint32_t packetSize = 0;
          VELDRA::Runtime::ServerVersionInfo version = {};
          const std::string uri = server.uri() + (tls ? "?ENCRYPT=TRUE" : "");
          if (!runtime.openSession(uri.c_str(), session, packetSize, version, nullptr, error, kHangLimitMs))
            session = VELDRA::Runtime::Session();
          Communication::Protocol::RequestPacket(&packet[0], packet.size());
        },
        [&] {
          void* reply = nullptr;
          char cookie[32] = {};
          if (!runtime.authenticate(session, "scott", VELDRA_NTS, VELDRA_StringEncodingType::Ascii, "Secret-Pa55",
                                    VELDRA_NTS, VELDRA_StringEncodingType::Ascii, cookie, 0, &packet[0], &reply,
                                    kHangLimitMs, watch, nullptr, error))
            failed = error.errorcode != 0 ? error.errorcode : -1;
        },
        [&] { runtime.releaseSession(session, error); });
  }
  ASSERT_EQ(server.sentReport(), "sent " + std::to_string(kPatternSent)) << "the reply was not read: " << failed;
  if (tls) {
    EXPECT_NE(failed, 0);
  } else {
    EXPECT_EQ(failed, 2060004) << "the peer's end fails the reply";
  }
  EXPECT_TRUE(probe.planted.holds(kPlantedOffset)) << "the scan does not see dead frames here";
  EXPECT_EQ(probe.afterExchange.count, 0u) << probe.afterExchange.describe();
  EXPECT_EQ(probe.afterSignal.count, 0u) << probe.afterSignal.describe();
  watch.look();
  EXPECT_EQ(watch.found, 0u) << "blocks freed with reply bytes in them";
  EXPECT_EQ(watch.outstanding(), 0u);
  EXPECT_EQ(tls_library_blocks::s_tagged.load(), 0u) << "blocks the TLS library freed with reply bytes in them";
}

// A reply that fails (3 MiB of a 4 MiB claim, then the peer's end) leaves
// none of its bytes on the stack of the thread that received it, also once
// a signal handler ran there, nor in a block it freed: a plain receive, a
// logon and a logon under TLS. Each in a new process, with
// AddressSanitizer's fake stacks off (detect_stack_use_after_return=0), so
// that every frame lies on the thread's stack where the scan looks.
TEST(SocketCommunication, AFailedReplyLeavesNoByteBehind) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  for (const char* row : {"receive", "logon", "logon under TLS"}) {
    SCOPED_TRACE(row);
    const veldra_test::ProgramResult r = veldra_test::runChild(
        "SocketCommunicationChild.FailedReplyTraces",
        {std::string("VELDRA_PROBED_EXCHANGE=") + row,
         std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_stack_use_after_return=0"});
    VELDRA_EXPECT_CHILD_PASSED(r);
  }
}

// ---- A failed reply on a small stack ----

// Runs body on a new thread whose stack takes stackSize bytes, with about
// `room` bytes of it left below the frame body runs in (the rest taken
// first); returns once the thread has ended, false when none started.
bool runOnSmallStack(size_t stackSize, size_t room, const std::function<void()>& body) {
  struct Run {
    size_t room;
    const std::function<void()>* body;
    // Not inlined: its frame lies below what start takes.
    __attribute__((noinline)) static void call(const Run& run) { (*run.body)(); }
    static void* start(void* arg) {
      const Run& run = *static_cast<const Run*>(arg);
      const uintptr_t here = uintptr_t(__builtin_frame_address(0));
      const uintptr_t low = stackLowEnd();
      const size_t taken = low != 0 && here - low > run.room ? here - low - run.room : 0;
      volatile unsigned char* held = static_cast<volatile unsigned char*>(alloca(taken + 1));
      held[0] = 1;
      call(run);
      held[0] = 0;
      return nullptr;
    }
  } run = {room, &body};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, stackSize) == 0 &&
                       pthread_create(&thread, &attr, &Run::start, &run) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}

// A reply received on a thread of 64 KiB with 12 KiB of it free: what the
// peer sends decides whether the receive succeeds or fails, never whether
// the thread has stack enough. One that comes whole; one whose peer ends
// the connection in its middle, a small reply into the caller's buffer and
// a large one into new buffers: each fails with the peer's end, and the
// wipe of the stack below the failed receive stays on the thread's stack.
// Each in a child of its own, so that a crash fails its row.
TEST(SocketCommunication, AReplyOnASmallStackFailsOnlyWithItsError) {
  struct Case {
    std::string scenario;
    int number;
  } cases[] = {{"fits", 0}, {"truncated", 2060004}, {kPatternClaim, 2060004}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.scenario);
    FramingServer server(k.scenario);
    ASSERT_NE(server.port(), 0);
    const veldra_test::ForkedChild child = veldra_test::runForkedChild([&] {
      Connected c(server);
      c.communication.open(kHangLimitMs);
      c.ask();
      std::string buffer(1024, '\0');
      test::TestAllocator a;
      int failed = -1;
      // Only the receive runs on the small stack: the checks need more.
      const bool ran = runOnSmallStack(64 * 1024, 12 * 1024, [&] {
        void* target = &buffer[0];
        size_t received = 0;
        int64_t t = 0;
        try {
          c.communication.receive(&target, buffer.size(), received, kHangLimitMs, t, a);
          failed = 0;
          if (target != &buffer[0]) a.deallocate(target);
        } catch (const duz::exception& e) {
          failed = e.error_no();
        }
      });
      EXPECT_TRUE(ran) << "no thread with a stack of 64 KiB";
      EXPECT_EQ(failed, k.number);
      EXPECT_EQ(a.outstanding(), 0u);
      return true;
    });
    if (child.hung() && !veldra_test::hangExcuse(child).empty()) {
      std::printf("child hung %s: not counted\n", veldra_test::hangExcuse(child).c_str());
      continue;
    }
    EXPECT_EQ(child.describe(), "exit 0") << veldra_test::describeWait(child);
  }
}

}  // namespace
