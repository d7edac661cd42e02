// A session of the client runtime over loopback against its floors:
//  - a small request and its reply (the same bytes echoed) through the
//    runtime's request/receive, against a plain socket send and recv loop of
//    the same bytes to the same server;
//  - a 1 MiB reply into the caller's ready buffer, against a plain recv
//    loop into a ready buffer;
//  - replies of 1, 16 and 100 MiB into a new buffer when the caller's is too
//    small, against the same reply into a ready buffer: what the buffer that
//    follows the arriving bytes costs (its steps, copies and wipes);
//  - a whole password logon (connect, info request, AUTHENTICATE and
//    CONNECT with SCRAMSHA256) against the test server, without and with
//    TLS (report only).
// Times are real time and the process's CPU time (server thread included).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Communication/Protocol/Packet.hpp"
#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/SocketCommunication.hpp"
#include "Interfaces/VELDRA/impl/tls_material.h"
#include "Interfaces/VELDRA/server/TestServer.h"

namespace {

// The runtime's profile directory and the openssl command's home lie in a
// folder of the benchmark's own, never in the user's home.
class BenchHome {
 public:
  BenchHome() : m_folder("session_bench") {
    m_home = m_folder.path() + "/home";
    if (::mkdir(m_home.c_str(), 0700) != 0) m_home = m_folder.path();
    SecureStore::UserProfile::testing::overrideHomeDirectory(m_home.c_str());
  }
  ~BenchHome() {
    VELDRA_DetachDynamicLibrary();
    SecureStore::UserProfile::testing::overrideHomeDirectory(nullptr);
  }

 private:
  veldra_test::TempDir m_folder;
  std::string m_home;
};
BenchHome s_home;

VELDRA::ClientRuntime& runtime() { return *VELDRA::GetClientRuntime(nullptr, 0); }

bool readExact(int fd, void* buffer, size_t length) {
  unsigned char* at = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    const ssize_t n = ::recv(fd, at, length, 0);
    if (n <= 0) return false;
    at += n;
    length -= size_t(n);
  }
  return true;
}

bool writeAll(int fd, const void* data, size_t length) {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = ::send(fd, at, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += n;
    length -= size_t(n);
  }
  return true;
}

uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A server on 127.0.0.1 for one connection at a time: the info request
// and reply first, then for each request packet (header and variable
// part) either the same bytes back or, when reply is set, those bytes.
class PacketServer {
 public:
  explicit PacketServer(std::string reply = std::string()) : m_reply(std::move(reply)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(m_listener, 8) == 0 && ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
  }
  ~PacketServer() {
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
  }
  uint16_t port() const { return m_port; }

 private:
  void run() {
    while (!m_stop) {
      pollfd p = {m_listener, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      serve(fd);
      ::close(fd);
    }
  }
  void serve(int fd) {
    unsigned char info[14];
    if (!readExact(fd, info, sizeof info)) return;
    const unsigned char infoReply[8] = {4, 20, 0, 4, 1, 0, 0, 0};
    if (!writeAll(fd, infoReply, sizeof infoReply)) return;
    std::vector<unsigned char> packet(1 << 16);
    for (;;) {
      if (!readExact(fd, packet.data(), 32)) return;
      const uint32_t varpart = le32(packet.data() + 12);
      if (varpart > packet.size() - 32) return;
      if (!readExact(fd, packet.data() + 32, varpart)) return;
      const bool ok = m_reply.empty() ? writeAll(fd, packet.data(), 32 + size_t(varpart))
                                      : writeAll(fd, m_reply.data(), m_reply.size());
      if (!ok) return;
    }
  }

  std::string m_reply;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A reply packet of `size` bytes in all: packet header, one reply segment.
std::string replyPacket(size_t size) {
  std::string r(size, '\x5a');
  std::memset(&r[0], 0, 56);
  const uint32_t varpart = uint32_t(size - 32);
  for (int i = 0; i < 4; ++i) r[12 + i] = char(varpart >> (8 * i));
  r[32 + 13] = 2;  // segment kind: reply
  return r;
}

// The small request: packet header, segment header and a part of 64 bytes.
const std::string kSmallRequest = replyPacket(32 + 24 + 16 + 64);

// A plain TCP connection with the info exchange done, as the floor.
int plainConnection(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const VELDRA::InfoRequest request;
  unsigned char reply[8];
  if (!writeAll(fd, request.m_data, request.m_size) || !readExact(fd, reply, sizeof reply)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A runtime session, opened and released around a benchmark.
class Session {
 public:
  explicit Session(const std::string& uri) {
    uint32_t packetSize = 0;
    VELDRA::Runtime::ServerVersionInfo version = {};
    m_open = runtime().openSession(uri.c_str(), m_session, packetSize, version, nullptr, m_error, 10000);
  }
  ~Session() {
    if (m_session.is_valid()) runtime().releaseSession(m_session, m_error);
  }
  bool open() const { return m_open; }
  // A password logon of user SCOTT; true when the server accepted it.
  bool logon(const char* password, void* packet) {
    void* reply = nullptr;
    char cookie[32] = {};
    duz::allocator& a = runtime().global_allocator();
    const bool ok =
        runtime().authenticate(m_session, "scott", VELDRA_NTS, VELDRA_StringEncodingType::Ascii, password, VELDRA_NTS,
                               VELDRA_StringEncodingType::Ascii, cookie, 0, packet, &reply, 10000, a, nullptr, m_error);
    // An error reply comes in a buffer of its own.
    const bool accepted = ok && reply == packet;
    if (reply != nullptr && reply != packet) a.deallocate(reply);
    return accepted;
  }
  const char* error() const { return m_error.errortext; }
  // One request of the bytes and its reply into buffer; false on failure.
  // A reply that comes in a new buffer is a failure, unless fresh takes it.
  bool roundTrip(const std::string& request, std::vector<unsigned char>& buffer, size_t& replyLength,
                 void** fresh = nullptr) {
    const void* data[1] = {request.data()};
    const size_t lengths[1] = {request.size()};
    int64_t t = 0;
    if (!runtime().request(m_session, data, lengths, 1, t, m_error)) return false;
    void* target = buffer.data();
    replyLength = buffer.size();
    if (!runtime().receive(m_session, &target, replyLength, runtime().global_allocator(), t, m_error)) return false;
    if (target != buffer.data()) {
      if (fresh != nullptr) {
        *fresh = target;
        return true;
      }
      runtime().global_allocator().deallocate(target);
      return false;
    }
    return true;
  }

 private:
  VELDRA::Runtime::Session m_session;
  VELDRA::Runtime::Error m_error;
  bool m_open = false;
};

std::string uriOf(uint16_t port, const std::string& arguments = std::string()) {
  return "zarb:tcp://127.0.0.1:" + std::to_string(port) + "/" + (arguments.empty() ? "" : "?" + arguments);
}

void BM_SmallRoundTrip_Runtime(benchmark::State& state) {
  PacketServer server;
  Session session(uriOf(server.port()));
  if (!session.open()) {
    state.SkipWithError(session.error());
    return;
  }
  std::vector<unsigned char> buffer(4096);
  size_t length = 0;
  for (auto _ : state) {
    if (!session.roundTrip(kSmallRequest, buffer, length)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSmallRequest.size()));
}
BENCHMARK(BM_SmallRoundTrip_Runtime)->MeasureProcessCPUTime()->UseRealTime();

void BM_SmallRoundTrip_PlainSocket(benchmark::State& state) {
  PacketServer server;
  const int fd = plainConnection(server.port());
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  std::vector<unsigned char> buffer(4096);
  for (auto _ : state) {
    // The same two reads as the framing needs: the headers, then the rest.
    if (!writeAll(fd, kSmallRequest.data(), kSmallRequest.size()) || !readExact(fd, buffer.data(), 56) ||
        !readExact(fd, buffer.data() + 56, le32(buffer.data() + 12) + 32 - 56)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  ::close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSmallRequest.size()));
}
BENCHMARK(BM_SmallRoundTrip_PlainSocket)->MeasureProcessCPUTime()->UseRealTime();

const size_t kMiB = 1 << 20;

// Replies of replySize bytes into a caller's buffer of callerSize bytes: the
// buffer itself when it is large enough, else a new one of the runtime's
// allocator for each reply, which the loop frees.
void replyInto(benchmark::State& state, size_t replySize, size_t callerSize) {
  PacketServer server(replyPacket(replySize));
  Session session(uriOf(server.port()));
  if (!session.open()) {
    state.SkipWithError(session.error());
    return;
  }
  std::vector<unsigned char> buffer(callerSize);
  const bool fits = callerSize >= replySize;
  size_t length = 0;
  for (auto _ : state) {
    void* reply = nullptr;
    const bool ok = session.roundTrip(kSmallRequest, buffer, length, fits ? nullptr : &reply);
    if (reply != nullptr) runtime().global_allocator().deallocate(reply);
    if (!ok || (reply == nullptr) != fits || length != replySize) {
      state.SkipWithError("reply failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(replySize));
}

// The caller's buffer when it is too small: a new one for every reply.
const size_t kSmallBuffer = 4096;

void BM_Reply1MiB_Runtime(benchmark::State& state) { replyInto(state, kMiB, kMiB); }
BENCHMARK(BM_Reply1MiB_Runtime)->MeasureProcessCPUTime()->UseRealTime();

void BM_Reply1MiB_NewBuffer(benchmark::State& state) { replyInto(state, kMiB, kSmallBuffer); }
BENCHMARK(BM_Reply1MiB_NewBuffer)->MeasureProcessCPUTime()->UseRealTime();

void BM_Reply16MiB_Runtime(benchmark::State& state) { replyInto(state, 16 * kMiB, 16 * kMiB); }
BENCHMARK(BM_Reply16MiB_Runtime)->MeasureProcessCPUTime()->UseRealTime();

void BM_Reply16MiB_NewBuffer(benchmark::State& state) { replyInto(state, 16 * kMiB, kSmallBuffer); }
BENCHMARK(BM_Reply16MiB_NewBuffer)->MeasureProcessCPUTime()->UseRealTime();

void BM_Reply100MiB_Runtime(benchmark::State& state) { replyInto(state, 100 * kMiB, 100 * kMiB); }
BENCHMARK(BM_Reply100MiB_Runtime)->MeasureProcessCPUTime()->UseRealTime();

void BM_Reply100MiB_NewBuffer(benchmark::State& state) { replyInto(state, 100 * kMiB, kSmallBuffer); }
BENCHMARK(BM_Reply100MiB_NewBuffer)->MeasureProcessCPUTime()->UseRealTime();

void BM_Reply1MiB_Recv(benchmark::State& state) {
  PacketServer server(replyPacket(kMiB));
  const int fd = plainConnection(server.port());
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  std::vector<unsigned char> buffer(kMiB);
  for (auto _ : state) {
    if (!writeAll(fd, kSmallRequest.data(), kSmallRequest.size()) || !readExact(fd, buffer.data(), kMiB)) {
      state.SkipWithError("reply failed");
      break;
    }
  }
  ::close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMiB));
}
BENCHMARK(BM_Reply1MiB_Recv)->MeasureProcessCPUTime()->UseRealTime();

const char kPassword[] = "Secret-Pa55";

// One whole logon per iteration: open (connect, TLS when asked, info
// request), AUTHENTICATE and CONNECT with SCRAMSHA256, release.
void logonLoop(benchmark::State& state, const veldra_test::TestServer& server, const std::string& arguments) {
  std::vector<unsigned char> packet(65536);
  Communication::Protocol::RequestPacket(packet.data(), packet.size());
  for (auto _ : state) {
    Session session(uriOf(server.port(), arguments));
    if (!session.open()) {
      state.SkipWithError(session.error());
      break;
    }
    if (!session.logon(kPassword, packet.data())) {
      state.SkipWithError("logon failed");
      break;
    }
  }
}

void BM_PasswordLogon(benchmark::State& state) {
  veldra_test::TestServer server;
  server.setPassword(kPassword);
  server.start();
  logonLoop(state, server, std::string());
}
BENCHMARK(BM_PasswordLogon)->MeasureProcessCPUTime()->UseRealTime();

void BM_PasswordLogonTls(benchmark::State& state) {
  tls_runtime_test::Certificates certificates;
  std::string failure;
  if (!certificates.make(failure)) {
    state.SkipWithError(failure.c_str());
    return;
  }
  tls_runtime_test::ProcessStores stores(certificates.keyStore("client"), certificates.trustStore());
  veldra_test::TestServer server;
  server.setPassword(kPassword);
  server.setTls(certificates.keyStore("server"), certificates.trustStore());
  server.start();
  logonLoop(state, server, "ENCRYPT=TRUE");
}
BENCHMARK(BM_PasswordLogonTls)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
