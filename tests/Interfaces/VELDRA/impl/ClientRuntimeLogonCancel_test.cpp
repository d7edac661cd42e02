// A thread cancelled (deferred, the default) at the steps of a logon: the
// cancel acts only where the logon waits for the server's reply, never in
// the steps between nor in a destructor of a failed step (whose close would
// then unwind out of a noexcept destructor and end the process), and the
// thread keeps no descriptor of it. Each case runs in a child of fork(), so
// that a process ended that way is seen as the child's end.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/SocketCommunication.hpp"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "Interfaces/VELDRA/server/TestServer.h"
#include "support/forked_child.h"

namespace {

// Armed on a thread: the first recv there that brings a packet header
// announcing a variable part of 2147483616 bytes (the test server's
// FaultVarpartAboveLimit) cancels the thread once it has returned, so that
// the cancel comes between the read and the refusal of that reply.
thread_local bool t_cancelAtHostileHeader = false;

}  // namespace

// The socket's recv (the client library's code is linked into this
// program), passed on to the C library's (or a sanitizer's).
extern "C" ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  typedef ssize_t (*Recv)(int, void*, size_t, int);
  static const Recv next = reinterpret_cast<Recv>(dlsym(RTLD_NEXT, "recv"));
  const ssize_t n = next(fd, buffer, length, flags);
  if (t_cancelAtHostileHeader && n >= 16) {
    const unsigned char* b = static_cast<const unsigned char*>(buffer);
    const uint32_t varpart = uint32_t(b[12]) | uint32_t(b[13]) << 8 | uint32_t(b[14]) << 16 | uint32_t(b[15]) << 24;
    if (varpart == 2147483616u) {
      t_cancelAtHostileHeader = false;
      pthread_cancel(pthread_self());
    }
  }
  return n;
}

namespace {

using namespace VELDRA;
using runtime_test::runtime;
using runtime_test::SocketSessions;
using veldra_test::TestServer;

const char kPassword[] = "Secret-Pa55";
// Only a hang reaches it.
const uint32_t kNoHang = 60000;
const auto kWaitLimit = std::chrono::seconds(60);

int openDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (const struct dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count - 1;  // the directory's own
}

// One logon on a thread of its own.
struct LogonThread {
  Runtime::Session* session;
  bool cancelFirst;        // a cancel is pending as the logon starts
  bool cancelAtHostile;    // see t_cancelAtHostileHeader
  std::atomic<bool> returned{false};
  bool result = false;
  int errorcode = 0;
  std::string packet = std::string(65536, '\0');

  static void* run(void* self) {
    static_cast<LogonThread*>(self)->logon();
    return nullptr;
  }
  void logon() {
    Communication::Protocol::RequestPacket(&packet[0], packet.size());
    t_cancelAtHostileHeader = cancelAtHostile;
    if (cancelFirst) pthread_cancel(pthread_self());
    Runtime::Error error;
    void* reply = nullptr;
    char cookie[32] = {};
    result = runtime().authenticate(*session, "scott", VELDRA_NTS, VELDRA_StringEncodingType::Ascii, kPassword,
                                    VELDRA_NTS, VELDRA_StringEncodingType::Ascii, cookie, 0, &packet[0], &reply,
                                    kNoHang, runtime().global_allocator(), nullptr, error);
    errorcode = error.errorcode;
    returned = true;
    // A cancel still pending acts here, in the caller.
    pthread_testcancel();
  }
};

TEST(LogonCancel, ACancelActsOnlyWhereTheLogonWaitsAndLeavesNoDescriptor) {
  const SocketSessions sockets;
  struct Case {
    const char* name;
    TestServer::Fault fault;
    int request;           // the request whose reply has the fault
    bool cancelWhenSent;   // cancelled from outside once the server has the request
    bool cancelFirst;
    bool cancelAtHostile;
    size_t requests;       // the requests the server got
    bool returns;          // the logon returns (failed) before the cancel acts
    int errorcode;
  } cases[] = {
      {"waiting for the AUTHENTICATE reply", TestServer::FaultSlow, 1, true, false, false, 1, false, 0},
      {"waiting for the CONNECT reply", TestServer::FaultSlow, 2, true, false, false, 2, false, 0},
      // It acts in the wait for the first reply, once the request is out.
      {"pending as the logon starts", TestServer::FaultSlow, 1, false, true, false, 1, false, 0},
      // The refused reply closes the connection in destructors: the cancel
      // acts after the logon.
      {"after the AUTHENTICATE reply's header, which is refused", TestServer::FaultVarpartAboveLimit, 1, false,
       false, true, 1, true, 200108},
      {"after the CONNECT reply's header, which is refused", TestServer::FaultVarpartAboveLimit, 2, false, false,
       true, 2, true, 200108},
  };
  {
    // What the runtime opens once for the process (its trace files) is
    // open before the children count.
    TestServer server;
    server.setPassword(kPassword);
    server.start();
    Runtime::Session session;
    Runtime::Error error;
    uint32_t packetSize = 0;
    Runtime::ServerVersionInfo version = {};
    ASSERT_TRUE(runtime().openSession(server.uri().c_str(), session, packetSize, version, nullptr, error, kNoHang))
        << error.errortext;
    LogonThread logon;
    logon.session = &session;
    logon.cancelFirst = false;
    logon.cancelAtHostile = false;
    logon.logon();
    EXPECT_TRUE(logon.result) << logon.errorcode;
    runtime().releaseSession(session, error);
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const veldra_test::ForkedChild child = veldra_test::runForkedChild([&] {
      const int before = openDescriptors();
      {
        TestServer server;
        server.setPassword(kPassword);
        server.setFault(k.fault, k.request, 2000);
        server.start();
        Runtime::Session session;
        Runtime::Error error;
        uint32_t packetSize = 0;
        Runtime::ServerVersionInfo version = {};
        if (!runtime().openSession(server.uri().c_str(), session, packetSize, version, nullptr, error, kNoHang)) {
          ADD_FAILURE() << error.errortext;
          return false;
        }
        LogonThread logon;
        logon.session = &session;
        logon.cancelFirst = k.cancelFirst;
        logon.cancelAtHostile = k.cancelAtHostile;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &LogonThread::run, &logon) != 0) return false;
        const auto end = std::chrono::steady_clock::now() + kWaitLimit;
        if (k.cancelWhenSent) {
          while (server.requests().size() < k.requests && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          // The reply is 2 s late: the logon waits for it.
          pthread_cancel(thread);
        }
        void* status = nullptr;
        pthread_join(thread, &status);
        EXPECT_EQ(status, PTHREAD_CANCELED);
        EXPECT_EQ(logon.returned.load(), k.returns);
        if (k.returns) {
          EXPECT_EQ(logon.errorcode, k.errorcode);
        }
        while (server.requests().size() < k.requests && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(server.requests().size(), k.requests) << "the cancel acted before the logon waited";
        if (session.is_valid()) runtime().releaseSession(session, error);
      }
      EXPECT_EQ(openDescriptors(), before) << "a descriptor of the logon was left";
      return true;
    });
    EXPECT_EQ(child.describe(), "exit 0") << veldra_test::describeWait(child);
  }
}

}  // namespace
