// The client library's plain socket against a loopback echo server: whole
// transfers, the end of the stream, the timeouts of connect, send and recv,
// abort and close from another thread, and the remote address.
#include "Network/SimpleClientSocket.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BasisClient/StopWatch.hpp"
#include "Network/Address.hpp"
#include "Network/ServerSocket.hpp"
#include "duz/exception"
#include "support/forked_child.h"
#include "support/raised.h"

namespace {

using Network::Address;
using Network::ServerSocket;
using Network::SimpleClientSocket;
using Clock = std::chrono::steady_clock;

duz::allocator& alloc() { return duz::exception::default_allocator(); }

using veldra_test::Raised;
using veldra_test::raisedBy;

// Limits that only catch a hang: far beyond what a step takes on a busy
// machine, and no check depends on them.
const uint32_t kSocketHangMs = 120000;
// A timeout that must not run out, and the bound on a call that must fail
// without waiting for it: no delay of a busy machine comes near either.
const uint32_t kNoTimeoutMs = 600000;
const auto kAtOnce = std::chrono::seconds(60);

enum : int {
  CONNECT_TIMEOUT = 2060001,
  CONNECT_FAILED = 2060002,
  CLOSED = 2060004,
  RECEIVE_TIMEOUT = 2060005,
  SEND_TIMEOUT = 2060006,
  ABORTED = 2060007,
  NOT_CONNECTED = 2060008,
  INVALID_ADDRESS = 2060010
};

// Echoes every byte of one connection until the client ends it.
class EchoServer {
 public:
  explicit EchoServer(const char* address = "127.0.0.1") : listener_(address), thread_([this] { run(); }) {}
  ~EchoServer() { thread_.join(); }
  uint16_t port() const { return listener_.getPort(); }

 private:
  void run() {
    raisedBy([this] {
      SimpleClientSocket peer;
      listener_.accept(peer, kSocketHangMs);
      char buffer[65536];
      int64_t t = 0;
      for (;;) {
        const size_t n = peer.recv(buffer, sizeof buffer, true, t);
        peer.send(buffer, n, t);
      }
    });
  }
  ServerSocket listener_;
  std::thread thread_;
};

// The system calls in which a receive sleeps (recv itself, or poll for a
// timed one), as the kernel numbers them. An i386 program that runs through
// user-mode emulation shows the calls the emulator makes on the x86-64
// kernel: recvfrom (45) and ppoll (271); as i386 numbers those are brk and
// utimes, in which no receive sleeps.
std::vector<long> receiveWaits() {
  return {
#if defined(__i386__)
      45, 271,
#endif
#ifdef SYS_recvfrom
      SYS_recvfrom,
#endif
#ifdef SYS_recv
      SYS_recv,
#endif
#ifdef SYS_socketcall
      SYS_socketcall,
#endif
#ifdef SYS_poll
      SYS_poll,
#endif
#ifdef SYS_ppoll
      SYS_ppoll,
#endif
#ifdef SYS_ppoll_time64
      SYS_ppoll_time64,
#endif
  };
}

// True once thread tid sleeps in one of the system calls, false when it
// does not within kSocketHangMs. The kernel names the call only of a thread that
// sleeps in it ("running" otherwise).
bool sleepsInSystemCall(pid_t tid, const std::vector<long>& calls) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const Clock::time_point start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(kSocketHangMs)) {
    std::ifstream in(path);
    long number = -1;
    if (in >> number && std::find(calls.begin(), calls.end(), number) != calls.end()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::string receiveExactly(SimpleClientSocket& s, size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  int64_t t = -1;
  while (done < n) {
    const size_t got = s.recv(&out[done], n - done, true, t);
    EXPECT_GT(got, 0u);
    EXPECT_GE(t, 0);
    done += got;
  }
  return out;
}

size_t openDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

TEST(SimpleClientSocket, WholeTransfersBothWays) {
  EchoServer server;
  SimpleClientSocket socket;
  EXPECT_FALSE(socket.isConnected());
  socket.connect(Address("127.0.0.1", server.port(), Network::PROT_ANYTCPIP, alloc()), kSocketHangMs);
  ASSERT_TRUE(socket.isConnected());
  duz::string remote(alloc());
  socket.getRemoteAddress(remote);
  EXPECT_EQ(std::string(remote.c_str()), "127.0.0.1:" + std::to_string(server.port()));

  int64_t t = -1;
  EXPECT_EQ(socket.send("hello", 5, t), 5u);
  EXPECT_GE(t, 0);
  EXPECT_EQ(receiveExactly(socket, 5), "hello");

  // More buffers than one system call takes, empty ones among them, and a
  // payload far beyond the socket buffers: everything arrives in order.
  std::string payload(3 << 20, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 31 + i / 4093);
  std::vector<struct iovec> parts;
  size_t at = 0;
  for (int i = 0; at < payload.size(); ++i) {
    const size_t length = i % 5 == 0 ? 0 : std::min(payload.size() - at, size_t(1 + (i * 7919) % 100000));
    parts.push_back({&payload[at], length});
    at += length;
  }
  ASSERT_GT(parts.size(), 64u);
  std::string echoed;
  std::thread reader([&] { echoed = receiveExactly(socket, payload.size()); });
  EXPECT_EQ(socket.sendv(parts.data(), parts.size(), t), payload.size());
  reader.join();
  EXPECT_TRUE(echoed == payload);
  socket.close();
  EXPECT_FALSE(socket.isConnected());
  socket.getRemoteAddress(remote);
  EXPECT_TRUE(remote.empty());
}

TEST(SimpleClientSocket, BracketedIPv6Address) {
  EchoServer server("::1");
  SimpleClientSocket socket;
  socket.connect(Address("[::1]", server.port(), Network::PROT_ANYTCPIP, alloc()), kSocketHangMs);
  duz::string remote(alloc());
  socket.getRemoteAddress(remote);
  EXPECT_EQ(std::string(remote.c_str()), "[::1]:" + std::to_string(server.port()));
}

TEST(SimpleClientSocket, AddressesThatAreRefused) {
  const char* hosts[] = {nullptr, "", "[::1", "::1]", "[]"};
  for (const char* host : hosts) {
    SCOPED_TRACE(host != nullptr ? host : "(null)");
    Raised r = raisedBy([&] { Address a(host, 1, Network::PROT_ANYTCPIP, alloc()); });
    EXPECT_EQ(r.number, INVALID_ADDRESS);
    EXPECT_EQ(r.text, std::string("Invalid network address ") + (host != nullptr ? host : "(null pointer)"));
  }
  EXPECT_EQ(raisedBy([&] { Address a("localhost", 1, Network::Protocol(1), alloc()); }).number, INVALID_ADDRESS);
  Address v6("[fe80::1]", 30013, Network::PROT_ANYTCPIP, alloc());
  duz::string text(alloc());
  v6.toString(text);
  EXPECT_STREQ(v6.getHost(), "fe80::1");
  EXPECT_STREQ(text.c_str(), "[fe80::1]:30013");
}

TEST(SimpleClientSocket, ConnectFailures) {
  uint16_t closedPort;
  {
    ServerSocket gone;
    closedPort = gone.getPort();
  }
  // A listener whose queue is full drops further handshakes: the connect
  // can only run out of time.
  const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof sa;
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(full, 0), 0);
  ASSERT_EQ(::getsockname(full, reinterpret_cast<sockaddr*>(&sa), &length), 0);
  const uint16_t fullPort = ntohs(sa.sin_port);
  std::vector<SimpleClientSocket> fillers(2);
  for (SimpleClientSocket& f : fillers)
    raisedBy([&] { f.connect(Address("127.0.0.1", fullPort, Network::PROT_ANYTCPIP, alloc()), 300); });

  // A refused connect fails without waiting for its timeout of minutes; the
  // one that runs out of time would otherwise wait for the kernel to give
  // up (about 2 minutes of retries).
  struct Case {
    const char* name;
    uint16_t port;
    uint32_t timeout;
    int expected;
    int minimum;  // milliseconds: the timeout, less the clock's millisecond
  } cases[] = {{"zero timeout", closedPort, 0, CONNECT_TIMEOUT, 0},
               {"refused", closedPort, kNoTimeoutMs, CONNECT_FAILED, 0},
               {"no answer", fullPort, 200, CONNECT_TIMEOUT, 199}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimpleClientSocket socket;
    const Clock::time_point start = Clock::now();
    Raised r =
        raisedBy([&] { socket.connect(Address("127.0.0.1", c.port, Network::PROT_ANYTCPIP, alloc()), c.timeout); });
    EXPECT_EQ(r.number, c.expected) << r.text;
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(c.minimum));
    EXPECT_LT(Clock::now() - start, kAtOnce);
    EXPECT_NE(r.text.find("127.0.0.1:" + std::to_string(c.port)), std::string::npos) << r.text;
    EXPECT_FALSE(socket.isConnected());
  }
  ::close(full);
}

// A connected pair on loopback whose server side the test drives.
class PlainSocketPair : public ::testing::Test {
 protected:
  void SetUp() override {
    client_.connect(Address("127.0.0.1", listener_.getPort(), Network::PROT_ANYTCPIP, alloc()), kSocketHangMs);
    listener_.accept(server_, kSocketHangMs);
  }
  ServerSocket listener_;
  SimpleClientSocket client_;
  SimpleClientSocket server_;
};

TEST_F(PlainSocketPair, TheEndOfTheStreamRaises) {
  int64_t t = 0;
  server_.send("ab", 2, t);
  server_.close();
  EXPECT_EQ(receiveExactly(client_, 2), "ab");
  char c;
  Raised r = raisedBy([&] { client_.recv(&c, 1, true, t); });
  EXPECT_EQ(r.number, CLOSED);
  EXPECT_EQ(r.text, "Connection closed by peer");
  EXPECT_EQ(raisedBy([&] { client_.recv(&c, 1, false, t); }).number, CLOSED);
  // Writing on: the peer's reset arrives, without a signal.
  std::string block(1 << 16, 'z');
  r = raisedBy([&] {
    for (int i = 0; i < 256; ++i) client_.send(block.data(), block.size(), t);
  });
  EXPECT_NE(r.number, 0);
}

TEST_F(PlainSocketPair, TimeoutsAreHonoured) {
  char c;
  int64_t t = 0;
  EXPECT_EQ(client_.recv(&c, 1, false, t), 0u);  // nothing there, no wait
  struct Case {
    uint32_t timeout;
    int minimum;  // milliseconds
  } cases[] = {{0, 0}, {80, 70}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.timeout);
    client_.m_timeout = k.timeout;
    const Clock::time_point start = Clock::now();
    Raised r = raisedBy([&] { client_.recv(&c, 1, true, t); });
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(r.number, RECEIVE_TIMEOUT) << r.text;
    EXPECT_EQ(r.text, "Timeout waiting for data after " + std::to_string(k.timeout) + " ms");
    EXPECT_GE(took, k.minimum);
    // No byte ever comes: a call that ignored its timeout would wait for ever.
    EXPECT_LT(std::chrono::milliseconds(took), kAtOnce);
    EXPECT_GE(t, int64_t(k.minimum) * 1000);
  }
  // A peer that reads nothing: the send runs out of time.
  client_.m_timeout = 100;
  std::string block(1 << 20, 'x');
  Raised r = raisedBy([&] {
    for (int i = 0; i < 256; ++i) client_.send(block.data(), block.size(), t);
  });
  EXPECT_EQ(r.number, SEND_TIMEOUT) << r.text;
  EXPECT_EQ(r.text, "Timeout sending data after 100 ms");
  EXPECT_TRUE(client_.isConnected());
}

// A caller's deadline, three quarters of it gone when the call starts: a
// receive from a silent peer and a send to a peer that reads nothing wait
// only what is left of it and name its whole timeout, and the socket's own
// timeout stays as it was. A call given the deadline's whole timeout again
// would end three quarters of it late; a busy machine's delay does not grow
// with the timeout, so a round that overshot runs again with twice it.
TEST_F(PlainSocketPair, ACallWithADeadlineWaitsWhatIsLeftOfIt) {
  const std::string block(1 << 20, 'x');
  for (const bool sending : {false, true}) {
    SCOPED_TRACE(sending ? "send" : "receive");
    std::string took;
    bool within = false;
    for (uint32_t timeout = 400; !within && timeout <= 1600; timeout *= 2) {
      const support::StopWatch deadline(timeout);
      const Clock::time_point start = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout * 3 / 4));
      int64_t t = 0;
      Raised r = raisedBy([&] {
        if (!sending) {
          char c;
          client_.recv(&c, 1, true, t, deadline);
        }
        const struct iovec one = {const_cast<char*>(block.data()), block.size()};
        for (int i = 0; i < 256; ++i) client_.sendv(&one, 1, t, deadline);
      });
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      EXPECT_EQ(r.number, sending ? SEND_TIMEOUT : RECEIVE_TIMEOUT) << r.text;
      EXPECT_EQ(r.text, std::string(sending ? "Timeout sending data after " : "Timeout waiting for data after ") +
                            std::to_string(timeout) + " ms");
      EXPECT_GE(ms, int64_t(timeout) - 1);
      EXPECT_EQ(client_.m_timeout, uint32_t(SimpleClientSocket::NO_TIMEOUT));
      within = ms < int64_t(timeout) + int64_t(timeout) / 4;
      took += " " + std::to_string(ms) + " ms of " + std::to_string(timeout) + ";";
    }
    EXPECT_TRUE(within) << "the call waited past its deadline:" << took;
  }
}

TEST_F(PlainSocketPair, AbortAndCloseReachACallThatWaits) {
  for (bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "close" : "abort");
    SimpleClientSocket client, server;
    client.connect(Address("127.0.0.1", listener_.getPort(), Network::PROT_ANYTCPIP, alloc()), kSocketHangMs);
    // A close reaches a call that waits without a timeout; an abort one
    // that waits with a timeout (of minutes: it must not run out).
    if (!closing) client.m_timeout = kNoTimeoutMs;
    listener_.accept(server, kSocketHangMs);
    const size_t descriptors = openDescriptors();
    std::atomic<int> raised(0);
    std::atomic<pid_t> waiterId(0);
    std::thread waiter([&] {
      waiterId = pid_t(syscall(SYS_gettid));
      char c;
      int64_t t = 0;
      raised = raisedBy([&] { client.recv(&c, 1, true, t); }).number;
    });
    while (waiterId.load() == 0) std::this_thread::yield();
    // The waiter is inside the call, however long it took to get there.
    EXPECT_TRUE(sleepsInSystemCall(waiterId.load(), receiveWaits()));
    const Clock::time_point start = Clock::now();
    if (closing)
      client.close();
    else
      client.abort();
    waiter.join();
    EXPECT_LT(Clock::now() - start, kAtOnce);
    EXPECT_EQ(raised.load(), ABORTED);
    int64_t t = 0;
    EXPECT_EQ(raisedBy([&] { client.send("x", 1, t); }).number, closing ? NOT_CONNECTED : ABORTED);
    if (closing) {
      EXPECT_EQ(openDescriptors(), descriptors - 1);  // freed once the waiter left
    }
  }
}

TEST_F(PlainSocketPair, WaitingForBytesWithATimeoutOfZeroDoesNotWait) {
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(client_.waitReadable(0));
  EXPECT_LT(Clock::now() - start, kAtOnce);  // no byte ever comes
  int64_t t = 0;
  server_.send("x", 1, t);
  EXPECT_TRUE(client_.waitReadable(kSocketHangMs));
  EXPECT_TRUE(client_.waitReadable(0));
}

// The file of the operation that failed, not that of the raiser.
TEST_F(PlainSocketPair, ErrorsNameTheFileThatRaisedThem) {
  const auto fileOf = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const duz::exception& e) {
      const std::string file = e.file();
      return file.substr(file.find_last_of('/') + 1);
    }
    return std::string("nothing raised");
  };
  char c;
  int64_t t = 0;
  client_.m_timeout = 10;
  EXPECT_EQ(fileOf([&] { client_.recv(&c, 1, true, t); }), "SimpleClientSocket.cpp");
  EXPECT_EQ(fileOf([&] { ServerSocket("not an address"); }), "ServerSocket.cpp");
  EXPECT_EQ(fileOf([&] { Address("", 1, Network::PROT_ANYTCPIP, alloc()); }), "Address.cpp");
  EXPECT_EQ(fileOf([&] { listener_.acceptDescriptor(10); }), "ServerSocket.cpp");
}

TEST(SimpleClientSocket, NothingWithoutAConnection) {
  SimpleClientSocket socket;
  int64_t t = 0;
  char c;
  EXPECT_EQ(raisedBy([&] { socket.send("x", 1, t); }).number, NOT_CONNECTED);
  EXPECT_EQ(raisedBy([&] { socket.recv(&c, 1, true, t); }).number, NOT_CONNECTED);
  EXPECT_EQ(raisedBy([&] { socket.adopt(-1); }).number, NOT_CONNECTED);
  socket.close();
  duz::string remote("kept", alloc());
  socket.getRemoteAddress(remote);
  EXPECT_TRUE(remote.empty());
}

// A thread whose cancel is pending (deferred) when its socket ends or
// connects: the descriptor is given up without acting on it, in the
// destructor or in a close, and a connect cancelled in its first wait
// leaves none behind. The rows run in children of their own (an abort
// would end the test program).
TEST(SimpleClientSocket, ACancelNeverActsInAClosingNorLeavesADescriptor) {
  enum Step { DESTROY, CLOSE, CONNECT };
  struct Case {
    const char* name;
    Step step;
    uint16_t port;  // CONNECT: a listener's
  };
  ServerSocket listener;
  const Case cases[] = {{"destructor", DESTROY, 0}, {"close", CLOSE, 0}, {"connect", CONNECT, listener.getPort()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const veldra_test::ForkedChild child = veldra_test::runWithDeadline([&] {
      struct Run {
        static void* body(void* argument) {
          const Case& c = *static_cast<const Case*>(argument);
          const Address address("127.0.0.1", c.port, Network::PROT_ANYTCPIP, alloc());
          int ends[2];
          if (c.step != CONNECT) {
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
            ::close(ends[1]);
          }
          {
            SimpleClientSocket socket;
            if (c.step != CONNECT) socket.adopt(ends[0]);
            pthread_cancel(pthread_self());
            if (c.step == CLOSE) socket.close();
            if (c.step == CONNECT) socket.connect(address, kSocketHangMs);
          }
          pthread_testcancel();
          return nullptr;  // not cancelled
        }
      };
      const size_t before = openDescriptors();
      pthread_t thread;
      if (pthread_create(&thread, nullptr, &Run::body, const_cast<Case*>(&c)) != 0) return 3;
      void* result = nullptr;
      pthread_join(thread, &result);
      if (result != PTHREAD_CANCELED) return 1;
      return openDescriptors() == before ? 0 : 2;  // 2: a descriptor is left open
    });
    EXPECT_EQ(child.describe(), "exit 0");
  }
}

}  // namespace
