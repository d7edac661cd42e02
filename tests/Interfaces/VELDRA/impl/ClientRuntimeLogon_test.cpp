// The logon of the client runtime over the socket communication against the
// test server (tests/Interfaces/VELDRA/server): a SCRAMSHA256 password logon
// and a session cookie logon through the server's own authentication
// manager, with and without TLS, the packets the client sends, the secrets
// left behind, the scripted faults of the server and of the client's
// socket, and the connect options; `openssl s_client` against the test
// server's TLS.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Authentication/Catalog/MemoryCatalogInfo.hpp"
#include "Authentication/SessionCookie/SessionCookieManager.hpp"
#include "Authentication/support/catalog.h"
#include "Communication/Protocol/Packet.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/ConnectionURI.hpp"
#include "Interfaces/VELDRA/impl/ErrorDefinitions.hpp"
#include "Interfaces/VELDRA/impl/SocketCommunication.hpp"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "Interfaces/VELDRA/impl/tls_support.h"
#include "Interfaces/VELDRA/server/TestServer.h"
#include "api/Communication/Protocol/ErrorPart.hpp"
#include "api/Communication/Protocol/OptionsPart.hpp"
#include "duz/exception"
#include "duz/test_allocator.h"
#include "support/emulation.h"
#include "support/run_program.h"
#include "support/secret_watch.h"

#if !defined(VELDRA_TEST_LOGON_PACKETS) || !defined(VELDRA_TEST_PROJECT_VERSION)
#error "VELDRA_TEST_LOGON_PACKETS names logon_packets.py, VELDRA_TEST_PROJECT_VERSION the version"
#endif

namespace {

using namespace VELDRA;
using namespace Communication::Protocol;
using runtime_test::runtime;
using runtime_test::SocketSessions;
using veldra_test::SecretWatch;
using veldra_test::TestServer;

const char kPassword[] = "Secret-Pa55";
// The timeout of an open or a logon whose outcome does not hang on it: only
// a hang runs it out, however busy the machine.
const uint32_t kNoHang = 60000;

std::string nodeName() {
  struct utsname node;
  return uname(&node) == 0 ? node.nodename : "";
}

std::string clientId() { return std::to_string(getpid()) + "@" + nodeName(); }

struct PartView {
  int kind;
  int arguments;
  std::string data;
};

// The parts of the first segment of a request as the wire has them.
struct RequestView {
  uint64_t sessionID;
  int32_t packetCount;
  int messageType;
  std::vector<PartView> parts;
};

RequestView view(std::string bytes) {
  RequestView v = {};
  RequestPacket packet = RequestPacket::attach(&bytes[0], bytes.size(), Endianness_LittleEndian);
  v.sessionID = packet.getSessionID();
  v.packetCount = packet.getPacketCount();
  RequestSegment segment = packet.GetFirstSegment();
  if (!segment.isValid()) return v;
  v.messageType = uint8_t(bytes[32 + Layout::kSegmentMessageType]);
  for (Part p = segment.getFirstPart(false); p.isValid(); p = segment.GetNextPart(p, false))
    v.parts.push_back({int(p.getPartKind()), p.getArgumentCount(),
                       std::string(reinterpret_cast<const char*>(p.getReadData()), p.getLength())});
  return v;
}

std::vector<int> kinds(const RequestView& v) {
  std::vector<int> k;
  for (const PartView& p : v.parts) k.push_back(p.kind);
  return k;
}

// The socket communication with a script. The receive numbered
// lateReceive waits lateBy before it reads the reply, whatever time it was
// given: the reply then comes whole and correct, after the logon's
// deadline (lateWithinDeadline: it is read within the deadline, like every
// other receive). The request numbered refusedRequest fails without sending
// anything, as a broken connection does. Numbers count from 1 for each
// installation; 0: none.
class ScriptedSocket : public SocketCommunication {
 public:
  struct Script {
    int lateReceive;
    std::chrono::milliseconds lateBy;
    int refusedRequest;
    bool lateWithinDeadline;
  };

  using SocketCommunication::SocketCommunication;
  using SocketCommunication::receive;
  using SocketCommunication::request;
  // The logon's calls: within its deadline.
  void request(const void* const* buffers, const size_t* sizes, size_t count, const support::StopWatch& deadline,
               int64_t& sendtime) override {
    if (++s_requests == s_script.refusedRequest)
      throw duz::exception(__FILE__, __LINE__, ERR_VELDRA_SESSION_NOT_CONNECTED);
    SocketCommunication::request(buffers, sizes, count, deadline, sendtime);
  }
  void receive(void** buffer, size_t size, size_t& received, const support::StopWatch& deadline,
               int64_t& receivetime, duz::allocator& allocator) override {
    if (++s_receives == s_script.lateReceive) {
      std::this_thread::sleep_for(s_script.lateBy);
      if (!s_script.lateWithinDeadline) {
        SocketCommunication::receive(buffer, size, received, Runtime::NO_TIMEOUT, receivetime, allocator);
        return;
      }
    }
    SocketCommunication::receive(buffer, size, received, deadline, receivetime, allocator);
  }
  static Runtime::Session make(const char* uriText, Runtime& runtime, duz::allocator& allocator, int32_t stamp) {
    Runtime::Session session;
    ConnectionURI uri(uriText, allocator);
    new (session.mem_ref(), allocator) ScriptedSocket(uri, runtime, allocator, stamp);
    return session;
  }
  // Installs the maker with script for the scope.
  class Sessions {
   public:
    explicit Sessions(const Script& script) : previous_(ClientCommunication::setMaker(&ScriptedSocket::make)) {
      s_requests = 0;
      s_receives = 0;
      s_script = script;
    }
    ~Sessions() { ClientCommunication::setMaker(previous_); }
    Sessions(const Sessions&) = delete;
    Sessions& operator=(const Sessions&) = delete;

   private:
    ClientCommunication::Maker previous_;
  };

 private:
  static int s_requests;
  static int s_receives;
  static Script s_script;
};
int ScriptedSocket::s_requests = 0;
int ScriptedSocket::s_receives = 0;
ScriptedSocket::Script ScriptedSocket::s_script = {};

class Logon : public ::testing::Test {
 protected:
  // The caller's packet buffer: its header gives the capacity.
  Logon() : packet(65536, '\0') { RequestPacket(&packet[0], packet.size()); }
  void SetUp() override {
    server.setPassword(kPassword);
    server.start();
  }
  void TearDown() override {
    if (session.is_valid()) runtime().releaseSession(session, error);
  }

  // A new session; the previous one is released.
  bool open(const std::string& arguments = std::string(), const TestServer* on = nullptr) {
    if (session.is_valid()) runtime().releaseSession(session, error);
    uint32_t packetSize = 0;
    Runtime::ServerVersionInfo version = {};
    return runtime().openSession((on != nullptr ? on : &server)->uri(arguments).c_str(), session, packetSize, version,
                                 nullptr, error, kNoHang);
  }
  bool logon(const char* password, uint32_t timeout = kNoHang, duz::allocator* allocator = nullptr,
             char* cookie = nullptr, VELDRA_Length cookieLength = 0) {
    reply = nullptr;
    error.clear();
    return runtime().authenticate(session, "scott", VELDRA_NTS, VELDRA_StringEncodingType::Ascii, password, VELDRA_NTS,
                                  VELDRA_StringEncodingType::Ascii, cookie != nullptr ? cookie : cookieOut,
                                  cookieLength, &packet[0], &reply, timeout,
                                  allocator != nullptr ? *allocator : runtime().global_allocator(), nullptr, error);
  }
  // A logon whose reply number late (1-based) comes only after the
  // logon's deadline (ScriptedSocket). The requests before it must go out
  // before the deadline, which takes a machine next to no time: the
  // timeout starts at 1 s (3 s emulated) and doubles, up to 64 s, while the
  // server got fewer than late of them. sent: the requests the server got
  // in the last try.
  bool lateLogon(const TestServer& on, int late, size_t& sent, const char* password,
                 duz::allocator* allocator = nullptr, char* cookie = nullptr, VELDRA_Length cookieLength = 0) {
    for (uint32_t timeout = veldra_test::running_emulated() ? 3000 : 1000;; timeout *= 2) {
      const size_t before = on.requests().size();
      const ScriptedSocket::Sessions scripted({late, std::chrono::milliseconds(timeout + 200), 0, false});
      if (!open(std::string(), &on)) {
        ADD_FAILURE() << error.errortext;
        return true;
      }
      const bool result = logon(password, timeout, allocator, cookie, cookieLength);
      sent = on.requests().size() - before;
      if (sent >= size_t(late) || timeout >= 64000) return result;
    }
  }
  // A new caller's packet buffer of capacity bytes, zeroed, with its header.
  void newPacket(size_t capacity) {
    packet.assign(capacity, '\0');
    RequestPacket(&packet[0], packet.size());
  }
  // The error code of an error reply, 0 when there is none.
  int32_t serverError(size_t length = 65536) {
    if (reply == nullptr) return 0;
    ReplyPacket r(reply, length, Endianness_LittleEndian);
    ErrorPart part(r.GetFirstSegment().FindPart(PartKind_Error));
    if (!part.isValid() || part.begin() == part.end()) return 0;
    return part.begin()->getErrorCode();
  }

  runtime_test::TraceState trace;
  SocketSessions sockets;
  TestServer server;
  Runtime::Session session;
  Runtime::Error error;
  std::string packet;
  void* reply = nullptr;
  char cookieOut[32] = {};
};

TEST_F(Logon, PasswordLogonSendsAuthenticateThenConnect) {
  ASSERT_TRUE(open()) << error.errortext;
  EXPECT_EQ(server.infoRequest(), std::string("\xFF\xFF\xFF\xFF\x04\x00\x14\x04\x00\x01\x00\x01\x01\x01", 14));
  ASSERT_TRUE(logon(kPassword)) << error.errortext;
  EXPECT_EQ(reply, static_cast<void*>(&packet[0])) << "the reply fits the caller's buffer";
  EXPECT_EQ(serverError(), 0);
  EXPECT_TRUE(server.authenticated());

  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const RequestView authenticate = view(requests[0]);
  EXPECT_EQ(authenticate.sessionID, 0u);
  EXPECT_EQ(authenticate.packetCount, 0);
  EXPECT_EQ(authenticate.messageType, 65);
  EXPECT_EQ(kinds(authenticate), (std::vector<int>{29, 33}));
  EXPECT_EQ(authenticate.parts[0].arguments, 3) << "version, client type, program";
  EXPECT_NE(authenticate.parts[0].data.find("ODBC"), std::string::npos);
  EXPECT_EQ(authenticate.parts[1].arguments, 1);

  const RequestView connect = view(requests[1]);
  EXPECT_EQ(connect.sessionID, TestServer::SESSION_ID) << "the id of the first reply";
  EXPECT_EQ(connect.messageType, 66);
  EXPECT_EQ(kinds(connect), (std::vector<int>{29, 33, 42, 35}));
  EXPECT_EQ(connect.parts[0].arguments, 0);
  EXPECT_EQ(connect.parts[0].data, "");
  EXPECT_EQ(connect.parts[3].arguments, 1);
  EXPECT_EQ(connect.parts[3].data, clientId());
  const struct passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(server.connectInfo(), std::string(entry->pw_name) + "|" + nodeName() + "|" + std::to_string(getpid()));

  // The session's user name is the one given.
  const char* name = nullptr;
  VELDRA_Length length = 0;
  VELDRA_StringEncoding encoding;
  runtime().getUserName(session, name, length, encoding);
  EXPECT_EQ(std::string(name, size_t(length)), "scott");
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

// Argument 0 of this process's command line.
std::string programPath() {
  const std::string cmdline = veldra_test::readFile("/proc/self/cmdline");
  return cmdline.substr(0, cmdline.find('\0'));
}

TEST_F(Logon, RequestsAreThoseOfThePythonPacketWriter) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(logon(kPassword)) << error.errortext;
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const struct passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  char scratch[] = "/tmp/logon-XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  const veldra_test::ProgramResult authenticate =
      veldra_test::runProgram("/usr/bin/python3",
                              {VELDRA_TEST_LOGON_PACKETS, "authenticate", std::to_string(packet.size()),
                               VELDRA_TEST_PROJECT_VERSION, programPath(), hex(view(requests[0]).parts.at(1).data)},
                              scratch);
  const veldra_test::ProgramResult connect = veldra_test::runProgram(
      "/usr/bin/python3",
      {VELDRA_TEST_LOGON_PACKETS, "connect", std::to_string(packet.size()), std::to_string(TestServer::SESSION_ID),
       hex(view(requests[1]).parts.at(1).data), clientId(), entry->pw_name},
      scratch);
  std::system((std::string("rm -rf ") + scratch).c_str());
  ASSERT_EQ(authenticate.status, 0) << authenticate.err;
  ASSERT_EQ(connect.status, 0) << connect.err;
  EXPECT_EQ(hex(requests[0]) + "\n", authenticate.out);
  EXPECT_EQ(hex(requests[1]) + "\n", connect.out);
}

TEST_F(Logon, WrongPasswordEndsWithTheServersErrorReply) {
  ASSERT_TRUE(open());
  test::TestAllocator a;
  ASSERT_TRUE(logon("wrong", kNoHang, &a)) << error.errortext;
  ASSERT_NE(reply, nullptr);
  EXPECT_NE(reply, static_cast<void*>(&packet[0])) << "an error reply comes in a buffer of its own";
  EXPECT_EQ(serverError(), TestServer::ERROR_CODE);
  EXPECT_EQ(error.errorcode, 0) << "the caller reads the error from the reply";
  EXPECT_FALSE(server.authenticated());
  EXPECT_EQ(a.outstanding(), 1u) << "only the reply handed out is left";
  a.deallocate(reply);
}

// ASCII text in UCS-2LE.
std::string ucs2le(const std::string& ascii) {
  std::string text;
  for (char c : ascii) text += std::string{c, '\0'};
  return text;
}

TEST_F(Logon, ThePasswordIsWipedBeforeItsBuffersAreFreed) {
  struct Case {
    const char* name;
    VELDRA_StringEncoding encoding;
    std::string password;  // as given, in that encoding
  } cases[] = {
      {"ASCII", VELDRA_StringEncodingType::Ascii, kPassword},
      {"UCS-2LE", VELDRA_StringEncodingType::UCS2LE, ucs2le(kPassword)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(open()) << error.errortext;
    SecretWatch watch(kPassword);
    reply = nullptr;
    ASSERT_TRUE(runtime().authenticate(session, "scott", VELDRA_NTS, VELDRA_StringEncodingType::Ascii,
                                       c.password.data(), VELDRA_Length(c.password.size()), c.encoding, cookieOut, 0,
                                       &packet[0], &reply, kNoHang, watch, nullptr, error))
        << error.errortext;
    EXPECT_TRUE(server.authenticated());
    EXPECT_GT(watch.allocations, 0u);
    EXPECT_EQ(watch.found, 0u) << "blocks freed with the password in them";
  }
}

// A cookie of user SCOTT for this host and process, registered with the
// catalog; the catalog stays installed while the object lives.
class RegisteredCookie {
 public:
  RegisteredCookie() : installed_(&catalog_) {
    catalog_.addUser("SCOTT");
    catalog_.setClock(1700000000);
    duz::allocator& a = runtime().global_allocator();
    Authentication::SessionCookie::Cookie made;
    Authentication::SessionCookie::SessionCookieManager manager(a);
    manager.createCookie(made);
    manager.hashCookie(made);
    duz::string user("scott", a), host(nodeName().c_str(), a);
    registered_ = manager.registerCookie(user, host, getpid(), made);
    std::memcpy(cookie, made.getCookie(), 32);
  }
  bool registered() const { return registered_; }
  char cookie[32];

 private:
  Authentication::Catalog::MemoryCatalogInfo catalog_;
  auth_test::ScopedCatalog installed_;
  bool registered_ = false;
};

TEST_F(Logon, TheCookieIsWipedBeforeItsBuffersAreFreed) {
  RegisteredCookie registered;
  ASSERT_TRUE(registered.registered());
  ASSERT_TRUE(open()) << error.errortext;
  SecretWatch watch(std::string(registered.cookie, 32));
  ASSERT_TRUE(logon("", kNoHang, &watch, registered.cookie, 32)) << error.errortext;
  EXPECT_TRUE(server.authenticated());
  EXPECT_GT(watch.allocations, 0u);
  EXPECT_EQ(watch.found, 0u) << "blocks freed with the cookie in them";
}

TEST_F(Logon, SessionCookieLogonSendsCookieAndClientId) {
  RegisteredCookie registered;
  ASSERT_TRUE(registered.registered());
  char* cookie = registered.cookie;

  ASSERT_TRUE(open());
  ASSERT_TRUE(logon("", kNoHang, nullptr, cookie, 32)) << error.errortext;
  EXPECT_EQ(serverError(), 0);
  EXPECT_TRUE(server.authenticated());
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string verifier = std::string(cookie, 32) + clientId();
  EXPECT_NE(view(requests[0]).parts[1].data.find(verifier), std::string::npos)
      << "the cookie directly followed by the client id";

  // Another cookie is refused by the server.
  ASSERT_TRUE(open());
  char other[32];
  std::memset(other, 'x', sizeof other);
  EXPECT_TRUE(logon("", kNoHang, nullptr, other, 32));
  EXPECT_EQ(serverError(), TestServer::ERROR_CODE);
  EXPECT_EQ(server.requests().size(), 3u) << "no CONNECT after the refusal";
  if (reply != &packet[0]) runtime().global_allocator().deallocate(reply);
}

// The client proof of the last CONNECT among requests: the last 32 bytes
// of its authentication part, [logon name; "SCRAMSHA256"; [proof]]. Empty
// when there is none.
std::string clientProof(const std::vector<std::string>& requests) {
  std::string proof;
  for (const std::string& request : requests) {
    const RequestView v = view(request);
    if (v.messageType != MessageType_Connect) continue;
    for (const PartView& p : v.parts)
      if (p.kind == PartKind_Authentication && p.data.size() > 32) proof = p.data.substr(p.data.size() - 32);
  }
  return proof;
}

// The authentication part's data of the request of messageType that the
// packet buffer holds; empty when it holds no such request.
std::string authenticationData(const std::string& buffer, int messageType) {
  const RequestView v = view(buffer);
  if (v.messageType != messageType) return std::string();
  for (const PartView& p : v.parts)
    if (p.kind == PartKind_Authentication) return p.data;
  return std::string();
}

// The caller's packet buffer is scanned whole, as the logon left it: a
// request is built in it and the replies that come after are shorter, so
// whatever secret a request carried stays unless the logon overwrites it.
TEST_F(Logon, NoProofIsLeftInTheCallersPacket) {
  struct Case {
    const char* name;
    const char* password;
    TestServer::Fault fault;  // on the CONNECT reply
    bool lateReply;           // the CONNECT reply comes after the deadline
    bool result;
  } cases[] = {
      {"accepted", kPassword, TestServer::FaultNone, false, true},
      {"wrong password", "wrong", TestServer::FaultNone, false, true},
      {"error reply", kPassword, TestServer::FaultErrorPart, false, true},
      {"reply the client refuses", kPassword, TestServer::FaultBadToken, false, false},
      {"reply without authentication part", kPassword, TestServer::FaultNoAuthentication, false, false},
      {"connection closed", kPassword, TestServer::FaultClose, false, false},
      {"reply cut short", kPassword, TestServer::FaultTruncated, false, false},
      {"reply after the deadline", kPassword, TestServer::FaultNone, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer on;
    on.setPassword(kPassword);
    on.setFault(c.fault, 2);
    on.start();
    newPacket(65536);
    test::TestAllocator a;
    size_t sent = 0;
    bool result = false;
    if (c.lateReply) {
      result = lateLogon(on, 2, sent, c.password, &a);
    } else {
      ASSERT_TRUE(open(std::string(), &on)) << error.errortext;
      result = logon(c.password, kNoHang, &a);
      sent = on.requests().size();
    }
    EXPECT_EQ(result, c.result) << error.errortext;
    ASSERT_EQ(sent, 2u);
    const std::string proof = clientProof(on.requests());
    ASSERT_EQ(proof.size(), 32u) << "the server got the CONNECT";
    EXPECT_EQ(packet.find(proof), std::string::npos) << "the proof is still in the caller's packet";
    if (c.fault == TestServer::FaultNone && !c.lateReply && on.authenticated()) {
      // The reply handed out in the caller's buffer is the server's, whole.
      ASSERT_EQ(reply, static_cast<void*>(&packet[0]));
      ReplyPacket r(reply, packet.size(), Endianness_LittleEndian);
      const Part answer = r.GetFirstSegment().FindPart(PartKind_Authentication);
      ASSERT_TRUE(answer.isValid());
      EXPECT_NE(
          std::string(reinterpret_cast<const char*>(answer.getReadData()), answer.getLength()).find("SCRAMSHA256"),
          std::string::npos);
    }
  }
}

TEST_F(Logon, NoCookieIsLeftInTheCallersPacket) {
  RegisteredCookie registered;
  ASSERT_TRUE(registered.registered());
  char unknown[32];
  std::memset(unknown, 'x', sizeof unknown);
  struct Case {
    const char* name;
    const char* cookie;
    TestServer::Fault fault;  // on the AUTHENTICATE reply
    bool lateReply;           // the AUTHENTICATE reply comes after the deadline
    bool result;
  } cases[] = {
      {"accepted", registered.cookie, TestServer::FaultNone, false, true},
      {"unknown cookie", unknown, TestServer::FaultNone, false, true},
      {"reply the client refuses", registered.cookie, TestServer::FaultBadToken, false, false},
      {"connection closed", registered.cookie, TestServer::FaultClose, false, false},
      {"reply cut short", registered.cookie, TestServer::FaultTruncated, false, false},
      {"reply after the deadline", registered.cookie, TestServer::FaultNone, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer on;
    on.setFault(c.fault, 1);
    on.start();
    newPacket(65536);
    const std::string cookie(c.cookie, 32);
    std::string given = cookie;
    test::TestAllocator a;
    size_t sent = 0;
    bool result = false;
    if (c.lateReply) {
      result = lateLogon(on, 1, sent, "", &a, &given[0], 32);
    } else {
      ASSERT_TRUE(open(std::string(), &on)) << error.errortext;
      result = logon("", kNoHang, &a, &given[0], 32);
      sent = on.requests().size();
    }
    EXPECT_EQ(result, c.result) << error.errortext;
    ASSERT_GE(sent, 1u);
    ASSERT_NE(authenticationData(on.requests()[0], MessageType_Authenticate).find(cookie), std::string::npos)
        << "the server got the cookie";
    EXPECT_EQ(packet.find(cookie), std::string::npos) << "the cookie is still in the caller's packet";
  }
}

// A request with a token that never goes out leaves no token behind
// either: the send fails, or the request cannot be completed.
TEST_F(Logon, ATokenThatIsNotSentIsWipedToo) {
  RegisteredCookie registered;
  ASSERT_TRUE(registered.registered());
  struct Case {
    const char* name;
    bool cookie;      // else the password
    int messageType;  // of the request whose send fails
  } cases[] = {
      {"cookie in the AUTHENTICATE", true, MessageType_Authenticate},
      {"proof in the CONNECT", false, MessageType_Connect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int refused = c.messageType == MessageType_Authenticate ? 1 : 2;
    const size_t before = server.requests().size();
    newPacket(65536);
    std::string given(registered.cookie, 32);
    {
      const ScriptedSocket::Sessions scripted({0, std::chrono::milliseconds(0), refused, false});
      ASSERT_TRUE(open()) << error.errortext;
      EXPECT_FALSE(c.cookie ? logon("", kNoHang, nullptr, &given[0], 32) : logon(kPassword));
    }
    EXPECT_EQ(error.errorcode, 200102) << error.errortext;  // session not connected
    EXPECT_EQ(server.requests().size() - before, size_t(refused - 1));
    const std::string data = authenticationData(packet, c.messageType);
    ASSERT_GE(data.size(), 32u) << "the request stays in the caller's packet";
    EXPECT_EQ(data, std::string(data.size(), '\0'));
    if (c.cookie) {
      EXPECT_EQ(packet.find(std::string(registered.cookie, 32)), std::string::npos);
    }
  }

  // A CONNECT whose client identifier part finds no room is refused after
  // its token is written: a long locale makes it the longest request, and
  // the packet lacks 8 bytes of what the part header needs.
  const std::string locale = "LOCALE=" + std::string(1000, 'l');
  ASSERT_TRUE(open(locale)) << error.errortext;
  ASSERT_TRUE(logon(kPassword)) << error.errortext;
  ASSERT_TRUE(server.authenticated());
  const size_t connect = server.requests().back().size();
  const size_t clientIdPart = 16 + (clientId().size() + 7) / 8 * 8;
  const size_t before = server.requests().size();
  newPacket(connect - clientIdPart + 8);
  ASSERT_TRUE(open(locale)) << error.errortext;
  test::TestAllocator a;
  EXPECT_FALSE(logon(kPassword, kNoHang, &a));
  EXPECT_EQ(error.errorcode, 200104) << error.errortext;  // protocol error
  EXPECT_EQ(server.requests().size() - before, 1u) << "no CONNECT went out";
  const std::string data = authenticationData(packet, MessageType_Connect);
  ASSERT_GE(data.size(), 32u) << "the CONNECT stays in the caller's packet";
  EXPECT_EQ(data, std::string(data.size(), '\0'));
}

// The test server with TLS; the client's stores are those of the user's
// home, pointed at the test certificates.
class LogonTls : public Logon {
 protected:
  void SetUp() override {
    Logon::SetUp();
    std::string failure;
    certificates_ = &tls_runtime_test::certificates(failure);
    ASSERT_TRUE(failure.empty()) << failure;
    stores_.reset(new tls_runtime_test::ProcessStores(certificates_->keyStore("client"), certificates_->trustStore()));
    secure.setPassword(kPassword);
    secure.setTls(certificates_->keyStore("server"), certificates_->trustStore());
    secure.start();
  }
  void TearDown() override {
    Logon::TearDown();
    stores_.reset();
  }

  const tls_runtime_test::Certificates* certificates_ = nullptr;
  std::unique_ptr<tls_runtime_test::ProcessStores> stores_;
  TestServer secure;
};

TEST_F(LogonTls, PasswordLogonOverTls) {
  ASSERT_TRUE(open("ENCRYPT=TRUE", &secure)) << error.errortext;
  EXPECT_EQ(secure.tlsHandshakes(), 1);
  EXPECT_EQ(secure.infoRequest(), std::string("\xFF\xFF\xFF\xFF\x04\x00\x14\x04\x00\x01\x00\x01\x01\x01", 14));
  ASSERT_TRUE(logon(kPassword)) << error.errortext;
  EXPECT_EQ(serverError(), 0);
  EXPECT_TRUE(secure.authenticated());
  const std::vector<std::string> requests = secure.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(kinds(view(requests[0])), (std::vector<int>{29, 33}));
  EXPECT_EQ(kinds(view(requests[1])), (std::vector<int>{29, 33, 42, 35}));

  // A wrong password gets the server's error reply over TLS too.
  ASSERT_TRUE(open("ENCRYPT=TRUE&sslHostNameInCertificate=db.test", &secure)) << error.errortext;
  test::TestAllocator a;
  ASSERT_TRUE(logon("wrong", kNoHang, &a)) << error.errortext;
  EXPECT_EQ(serverError(), TestServer::ERROR_CODE);
  EXPECT_FALSE(secure.authenticated());
  a.deallocate(reply);
}

TEST_F(LogonTls, SessionCookieLogonOverTls) {
  RegisteredCookie registered;
  ASSERT_TRUE(registered.registered());
  ASSERT_TRUE(open("ENCRYPT=TRUE", &secure)) << error.errortext;
  ASSERT_TRUE(logon("", kNoHang, nullptr, registered.cookie, 32)) << error.errortext;
  EXPECT_EQ(serverError(), 0);
  EXPECT_TRUE(secure.authenticated());
  EXPECT_EQ(secure.tlsHandshakes(), 1);
}

TEST_F(LogonTls, ClientsThatDoNotMatchTheServersTlsFail) {
  // Plain bytes to a TLS server: its handshake refuses them.
  EXPECT_FALSE(open("", &secure));
  EXPECT_NE(error.errorcode, 0);
  // A server name the certificate does not hold.
  EXPECT_FALSE(open("ENCRYPT=TRUE&sslHostNameInCertificate=other.test", &secure));
  EXPECT_EQ(error.errorcode, 300015) << error.errortext;
  // TLS to a plain server.
  EXPECT_FALSE(open("ENCRYPT=TRUE"));
  EXPECT_NE(error.errorcode, 0);
  EXPECT_EQ(secure.tlsHandshakes(), 0);
}

TEST_F(LogonTls, OpensslClientTalksToTheTestServer) {
  const std::string infoRequest("\xFF\xFF\xFF\xFF\x04\x00\x14\x04\x00\x01\x00\x01\x01\x01", 14);
  tls_runtime_test::OpensslPeer client(
      certificates_->dir(),
      {"s_client", "-connect", "127.0.0.1:" + std::to_string(secure.port()), "-CAfile", certificates_->trustStore(),
       "-verify_return_error", "-verify_hostname", "localhost"},
      {{"Verify return code: 0 (ok)", infoRequest}});
  const std::string infoReply("\x04\x14\x00\x04\x01\x00\x00\x00", 8);
  const std::string out = client.waitFor(infoReply);
  EXPECT_NE(out.find(infoReply), std::string::npos) << out;
  EXPECT_EQ(secure.infoRequest(), infoRequest);
  EXPECT_EQ(secure.tlsHandshakes(), 1);
}

TEST_F(Logon, ServerFaultsGiveTheirOutcome) {
  struct Case {
    const char* name;
    TestServer::Fault fault;
    int request;  // 1: the AUTHENTICATE reply, 2: the CONNECT reply
    bool result;
    int32_t code;  // in the error record; 0: none
    int32_t serverCode;
  } cases[] = {
      {"error part in the first reply", TestServer::FaultErrorPart, 1, true, 0, TestServer::ERROR_CODE},
      {"error part in the connect reply", TestServer::FaultErrorPart, 2, true, 0, TestServer::ERROR_CODE},
      {"no authentication part", TestServer::FaultNoAuthentication, 1, false, 200104, 0},
      {"connect reply with neither part", TestServer::FaultNoAuthentication, 2, false, 200104, 0},
      {"varpart below 24", TestServer::FaultVarpartBelow24, 1, false, 200104, 0},
      {"varpart above the limit", TestServer::FaultVarpartAboveLimit, 2, false, 200108, 0},
      {"garbage token in the first reply", TestServer::FaultBadToken, 1, false, -1, 0},
      {"connect reply the client refuses", TestServer::FaultBadToken, 2, false, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer faulty;
    faulty.setPassword(kPassword);
    faulty.setFault(c.fault, c.request);
    faulty.start();
    ASSERT_TRUE(open(std::string(), &faulty)) << error.errortext;
    test::TestAllocator a;
    EXPECT_EQ(logon(kPassword, kNoHang, &a), c.result) << error.errortext;
    EXPECT_EQ(error.errorcode, c.code) << error.errortext;
    EXPECT_EQ(serverError(), c.serverCode);
    if (reply != nullptr && reply != &packet[0]) a.deallocate(reply);
    EXPECT_EQ(a.outstanding(), 0u) << "every buffer taken is freed or handed out";
    EXPECT_EQ(std::string(error.errortext).find(kPassword), std::string::npos);
  }
}

TEST_F(Logon, ClosedOrTruncatedRepliesFailTheLogon) {
  for (TestServer::Fault fault : {TestServer::FaultClose, TestServer::FaultTruncated}) {
    TestServer faulty;
    faulty.setPassword(kPassword);
    faulty.setFault(fault, 1);
    faulty.start();
    ASSERT_TRUE(open(std::string(), &faulty)) << error.errortext;
    EXPECT_FALSE(logon(kPassword));
    EXPECT_NE(error.errorcode, 0);
    EXPECT_NE(error.errortext[0], '\0');
  }
}

TEST_F(Logon, TimeoutCountsForTheWholeLogonAndZeroOrAllBitsMeanNone) {
  server.setFault(TestServer::FaultSlow, 1, 300);
  ASSERT_TRUE(open());
  EXPECT_FALSE(logon(kPassword, 100));
  // The receive's own timeout or the logon's deadline, whichever is seen
  // first.
  EXPECT_TRUE(error.errorcode == 200109 || error.errorcode == 2060005) << error.errorcode << " " << error.errortext;

  for (uint32_t none : {0u, 0xFFFFFFFFu}) {
    server.setFault(TestServer::FaultSlow, int(server.requests().size()) + 1, 150);
    ASSERT_TRUE(open());
    EXPECT_TRUE(logon(kPassword, none)) << error.errortext;
    EXPECT_TRUE(server.authenticated());
  }
}

TEST_F(Logon, AReplyThatArrivesAfterTheDeadlineEndsTheLogonWithConnectTimeout) {
  struct Case {
    const char* name;
    int lateReceive;  // 1: the AUTHENTICATE reply, 2: the CONNECT reply
  } cases[] = {
      {"AUTHENTICATE reply", 1},
      {"CONNECT reply", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t sent = 0;
    EXPECT_FALSE(lateLogon(server, c.lateReceive, sent, kPassword));
    EXPECT_EQ(error.errorcode, 200109) << error.errortext;
    EXPECT_STREQ(error.errortext, "Connect timeout");
    EXPECT_EQ(sent, size_t(c.lateReceive)) << "nothing is sent after the deadline";
  }
}

// The logon's deadline is shared by its receives; the one that runs out
// names the logon's timeout, not what was left of it.
TEST_F(Logon, AReceiveThatRunsOutNamesTheLogonsTimeout) {
  const uint32_t timeout = veldra_test::running_emulated() ? 9000 : 3000;
  // The first reply comes a third of the timeout late, the second never
  // within it.
  server.setFault(TestServer::FaultSlow, 2, int(timeout) + 3000);
  const ScriptedSocket::Sessions scripted({1, std::chrono::milliseconds(timeout / 3), 0, true});
  ASSERT_TRUE(open()) << error.errortext;
  EXPECT_FALSE(logon(kPassword, timeout));
  EXPECT_EQ(error.errorcode, 2060005) << error.errortext;
  EXPECT_EQ(std::string(error.errortext), "Timeout waiting for data after " + std::to_string(timeout) + " ms");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Logon, OpenSessionWithTimeoutZeroFailsAtOnce) {
  uint32_t packetSize = 0;
  Runtime::ServerVersionInfo version = {};
  EXPECT_FALSE(runtime().openSession(server.uri().c_str(), session, packetSize, version, nullptr, error, 0));
  EXPECT_EQ(error.errorcode, 200109);
  EXPECT_TRUE(server.infoRequest().empty()) << "nothing reached the server";
}

// The options part as option items (id, type, value bytes).
struct Item {
  int id;
  int type;
  std::string value;
  bool operator==(const Item& o) const { return id == o.id && type == o.type && value == o.value; }
};

std::string le(int32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
Item boolean(int id, bool v) { return {id, 28, std::string(1, v ? '\1' : '\0')}; }
Item integer(int id, int32_t v) { return {id, 3, le(v)}; }

std::vector<Item> connectOptions(const char* uriText, int* arguments = nullptr) {
  duz::allocator& a = runtime().global_allocator();
  ConnectionURI uri(uriText, a);
  std::vector<unsigned char> buffer(4096);
  RequestPacket packet(buffer.data(), buffer.size());
  RequestSegment segment = packet.addSegment(MessageType_Connect);
  Part part = segment.AddPart(PartKind_ConnectOptions);
  ClientRuntime::setConnectOptions(uri, part);
  if (arguments != nullptr) *arguments = part.getArgumentCount();
  // Independent walk of the items: id, type, then 1, 4 or 2+n bytes.
  std::vector<Item> items;
  const unsigned char* d = part.getReadData();
  for (uint32_t at = 0; at + 2 <= part.getLength();) {
    const int id = d[at], type = d[at + 1];
    size_t size = type == 28                 ? 1
                  : type == 3                ? 4
                  : type == 29 || type == 33 ? 2 + size_t(d[at + 2] | d[at + 3] << 8)
                                             : 0;
    if (size == 0) break;
    const size_t skip = type == 29 || type == 33 ? 2 : 0;
    items.push_back({id, type, std::string(reinterpret_cast<const char*>(d + at + 2 + skip), size - skip)});
    at += uint32_t(2 + size);
  }
  return items;
}

std::vector<int> ids(const std::vector<Item>& items) {
  std::vector<int> v;
  for (const Item& i : items) v.push_back(i.id);
  return v;
}

TEST(LogonConnectOptions, DefaultsInTheirOrder) {
  int arguments = 0;
  const std::vector<Item> items = connectOptions("zarb:tcp://h:1/", &arguments);
  const struct passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  const std::vector<Item> expected = {boolean(2, false),  integer(12, 1),           integer(23, 6),
                                      boolean(10, false), boolean(14, true),        boolean(30, false),
                                      integer(17, 4),     {32, 29, entry->pw_name}, boolean(35, true)};
  EXPECT_EQ(items, expected);
  EXPECT_EQ(arguments, int(expected.size()));
}

TEST(LogonConnectOptions, ArgumentsSwitchOptionsOnInTheirPlaces) {
  const std::vector<Item> items = connectOptions(
      "zarb:tcp://h:1/?COMPLETEARRAYEXECUTION=yes&LOCALE=de_DE&DISTRIBUTION=all&VARCHARMODE=meru&CACHEDVIEWTS=1"
      "&NONTRANSACTIONALPREPARE=TRUE&TABLEOUTPUTPARAMETERSUPPORT=1&DESCRIBETABLEOUTPUTPARAMETER=1&COLUMNARRESULT=1"
      "&ROWSLOTIMAGERESULT=1&SCROLLABLERESULT=1&ASSOCIATEDCONNECTIONID=  -42x&LARGENUMBEROFPARAMETERSUPPORT=1");
  EXPECT_EQ(ids(items),
            (std::vector<int>{2, 12, 23, 10, 3, 5, 15, 13, 38, 14, 30, 17, 22, 25, 26, 33, 27, 29, 32, 35}));
  EXPECT_EQ(items[0], boolean(2, true));
  EXPECT_EQ(items[3], boolean(10, true));
  EXPECT_EQ(items[4], (Item{3, 29, "de_DE"}));
  EXPECT_EQ(items[6], integer(15, 3));
  EXPECT_EQ(items[10], boolean(30, true));
  EXPECT_EQ(items[17], integer(29, -42));
  // The type sets: bit n of byte n / 8 for each type code.
  std::string columnar(32, '\0'), rowslot(32, '\0');
  for (int code : {2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 29, 30, 33, 35, 49, 52, 61, 74, 75})
    columnar[size_t(code / 8)] = char(columnar[size_t(code / 8)] | (1 << (code % 8)));
  for (int code : {2, 3, 5, 6, 7, 9, 11, 13, 29, 30, 33, 35, 61})
    rowslot[size_t(code / 8)] = char(rowslot[size_t(code / 8)] | (1 << (code % 8)));
  EXPECT_EQ(items[14], (Item{26, 33, columnar}));
  EXPECT_EQ(items[15], (Item{33, 33, rowslot}));
}

TEST(LogonConnectOptions, DataFormatVersions) {
  struct Case {
    const char* argument;
    std::vector<Item> formats;
  } cases[] = {
      {"", {integer(12, 1), integer(23, 6)}},
      {"?DATAFORMATSUPPORT=3", {integer(12, 3)}},
      {"?DATAFORMATSUPPORT=5", {integer(12, 1), integer(23, 5)}},
      {"?DATAFORMATSUPPORT=2", {integer(12, 1)}},
      {"?DATAFORMATSUPPORT=263", {integer(12, 1), integer(23, 7)}},  // low 8 bits
      {"?DATAFORMATSUPPORT=", {integer(12, 1)}},                     // present, 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const std::vector<Item> items = connectOptions((std::string("zarb:tcp://h:1/") + c.argument).c_str());
    std::vector<Item> formats;
    for (const Item& i : items)
      if (i.id == 12 || i.id == 23) formats.push_back(i);
    EXPECT_EQ(formats, c.formats);
  }
}

TEST(LogonConnectOptions, AFullPartKeepsWhatFitsAndCountsIt) {
  duz::allocator& a = runtime().global_allocator();
  ConnectionURI uri("zarb:tcp://h:1/", a);
  // A packet with room for a few items only.
  std::vector<unsigned char> buffer(32 + 24 + 16 + 16);
  RequestPacket packet(buffer.data(), buffer.size());
  RequestSegment segment = packet.addSegment(MessageType_Connect);
  Part part = segment.AddPart(PartKind_ConnectOptions);
  ASSERT_TRUE(part.isValid());
  ClientRuntime::setConnectOptions(uri, part);
  // 16 bytes: options 2 (3 bytes), 12 and 23 (6 each) fit; none of the
  // others does, and none is counted.
  EXPECT_EQ(part.getArgumentCount(), 3);
  EXPECT_EQ(part.getLength(), 15u);
}

}  // namespace
