// The client runtime object: its singletons and their end, construction
// without a usable control file, the error record, and the session
// operations against a loopback echo server, also across a fork.
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/VELDRA/impl/ErrorDefinitions.hpp"
#include "Interfaces/VELDRA/impl/SingleThreadClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/SocketCommunication.hpp"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "duz/exception"
#include "support/child.h"
#include "support/environment.h"

namespace {

using runtime_test::kSessionTimeout;
using runtime_test::raisedBy;
using runtime_test::runtime;
using VELDRA::ClientRuntime;
using VELDRA::Runtime;

// Added to the error texts of a session that a forked child uses. It is 50 characters long, as
// ExceptionsBecomeTheRecord asserts.
const char kForkNote[] = " (unsupported use of connection in forked process)";

TEST(ClientRuntimeSingletons, OneObjectPerProcessAndANewOneAfterTheDetach) {
  auto inChild = [&] {
    // The singletons are process-wide, so every step runs in a child and starts by detaching.
    VELDRA_DetachDynamicLibrary();
    ASSERT_EQ(VELDRA::ClientRuntimeInstance, nullptr);
    // The single-threaded runtime makes the client runtime first.
    VELDRA::SingleThreadClientRuntime* single = VELDRA::GetSingleThreadClientRuntime(nullptr, 0);
    ASSERT_NE(single, nullptr);
    ClientRuntime* first = VELDRA::ClientRuntimeInstance;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(single->getWrappedRuntime(), first);
    EXPECT_EQ(VELDRA::GetClientRuntime(nullptr, 0), first);
    EXPECT_EQ(VELDRA::GetSingleThreadClientRuntime(nullptr, 0), single);
    EXPECT_STREQ(first->getIdentifier(), "VELDRA::ClientRuntime");

    first->setTraceOptions("a");
    // "a" is set before the detach so that the second runtime can show it does not inherit it.
    ASSERT_EQ(first->getTraceFlagWord(), 0x10u);
    VELDRA_DetachDynamicLibrary();
    EXPECT_EQ(VELDRA::ClientRuntimeInstance, nullptr);
    EXPECT_EQ(VELDRA::SingleThreadRuntimeInstance, nullptr);
    // A new runtime, built from the stored settings (none here).
    ClientRuntime* second = VELDRA::GetClientRuntime(nullptr, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getTraceFlagWord(), 0u);
    EXPECT_NE(VELDRA::GetSingleThreadClientRuntime(nullptr, 0), nullptr);
  };
  VELDRA_EXPECT_IN_CHILD(inChild());
}

TEST(ClientRuntimeSingletons, ConcurrentFirstCallsShareOneConstruction) {
  auto inChild = [&] {
    VELDRA_DetachDynamicLibrary();
    // Sixteen threads wait on the flag and then ask at once; odd threads ask for the
    // single-threaded runtime and even threads for the client runtime.
    enum { THREADS = 16 };
    std::atomic<bool> go(false);
    std::vector<std::pair<Runtime*, void*>> seen(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        Runtime* r = i % 2 ? static_cast<Runtime*>(VELDRA::GetSingleThreadClientRuntime(nullptr, 0))
                           : VELDRA::GetClientRuntime(nullptr, 0);
        // Each construction makes its own holder map.
        seen[i] = {r, VELDRA::ClientRuntimeInstance->getTraceStreamHolderMap().get()};
      });
    go = true;
    for (std::thread& t : threads) t.join();
    std::set<void*> maps, runtimes;
    for (int i = 0; i < THREADS; ++i) {
      maps.insert(seen[i].second);
      runtimes.insert(seen[i].first);
    }
    // One holder map across all threads means the client runtime was constructed once. The two
    // runtime pointers are the client runtime and its single-threaded wrapper.
    EXPECT_EQ(maps.size(), 1u);
    EXPECT_EQ(runtimes.size(), 2u);  // the client runtime and the single-threaded one
  };
  VELDRA_EXPECT_IN_CHILD(inChild());
}

TEST(ClientRuntimeSingletons, TheRuntimeMakesSessionsOfTheSocketUnlessTheProgramHasAMaker) {
  auto inChild = [&] {
    // No maker installed before the runtime is made: its construction
    // installs the socket communication, whatever ran at load time.
    VELDRA_DetachDynamicLibrary();
    // setMaker returns the maker it replaces, so the calls below read which maker the construction
    // left installed, and clear it again.
    VELDRA::ClientCommunication::setMaker(nullptr);
    VELDRA::GetClientRuntime(nullptr, 0);
    EXPECT_EQ(VELDRA::ClientCommunication::setMaker(nullptr), &VELDRA::SocketCommunication::make);
    // A maker the program installed first stays.
    VELDRA_DetachDynamicLibrary();
    VELDRA::ClientCommunication::setMaker(&runtime_test::LoopbackCommunication::make);
    VELDRA::GetClientRuntime(nullptr, 0);
    EXPECT_EQ(VELDRA::ClientCommunication::setMaker(nullptr), &runtime_test::LoopbackCommunication::make);
  };
  VELDRA_EXPECT_IN_CHILD(inChild());
}

TEST(ClientRuntimeSingletons, AnUnusableControlFileDoesNotStopTheConstruction) {
  // The profile directory cannot be made: "<home>/.kro" is a file.
  auto inChild = [&] {
    VELDRA_DetachDynamicLibrary();
    veldra_test::TempDir tmp;
    const std::string home = tmp.path() + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    // "<home>/.kro" is created as an empty regular file, so the profile directory cannot be
    // created at that path.
    const int fd = open((home + "/.kro").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    SecureStore::UserProfile::testing::overrideHomeDirectory(home.c_str());
    ClientRuntime* r = VELDRA::GetClientRuntime(nullptr, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getSharedMemory().getAllParts(), nullptr);  // not attached
    // Without shared memory, checking for updates changes nothing and updateTraceFlags reports
    // off, yet option strings still set the word ("p" gives 0x04).
    r->checkTraceUpdate();
    bool on = true;
    r->updateTraceFlags(on);
    EXPECT_FALSE(on);
    r->setTraceOptions("p");
    EXPECT_EQ(r->getTraceFlagWord(), 0x04u);
    VELDRA_DetachDynamicLibrary();
  };
  VELDRA_EXPECT_IN_CHILD(inChild());
}

// ---- the error record ----------------------------------------------------------------

// An exception whose data could not be had: it carries no entry.
class EmptyException : public duz::exception {
 public:
  // A default-constructed exception with no message entry; setRuntimeError turns it into code
  // 99999 with a fixed text.
  EmptyException() : duz::exception() {}
};

duz::exception uriError(const std::string& uri) {
  // The code used here becomes error code 200100, and the "uri" argument is expanded after
  // "Invalid communication URI: ".
  duz::exception e(__FILE__, __LINE__, VELDRA::ERR_VELDRA_INVALID_COMMUNICATIONURI);
  e << duz::msgarg_text("uri", uri.c_str(), false);
  return e;
}

TEST(ClientRuntimeErrors, SetErrorKeeps1023Characters) {
  struct Case {
    size_t length;
    std::string expected;
  } cases[] = {{0, ""},
               {1023, std::string(1023, 'x')},
               {1024, std::string(1020, 'x') + "..."},
               {5000, std::string(1020, 'x') + "..."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Runtime::Error error;
    error.setError(42, std::string(c.length, 'x').c_str());
    EXPECT_EQ(error.errorcode, 42);
    EXPECT_EQ(std::string(error.errortext), c.expected);
  }
  Runtime::Error error;
  // A null text leaves an empty record text.
  error.setError(7, nullptr);
  EXPECT_EQ(std::string(error.errortext), "");
}

TEST(ClientRuntimeErrors, ExceptionsBecomeTheRecord) {
  const std::string prefix = "Invalid communication URI: ";
  const size_t note = sizeof kForkNote - 1;
  ASSERT_EQ(note, 50u);
  // The expanded message holds at most 1023 characters: a longer argument
  // is left out whole (1000 'x' after the prefix do not fit, 996 do).
  const size_t full = 1023 - prefix.size();
  // With the note, 1023 - 50 - 3 - 27 = 943 'x' remain before "..." and the 50-character note: 27
  // + 943 + 3 + 50 = 1023.
  const std::string cut = prefix + std::string(1023 - note - 3 - prefix.size(), 'x') + "..." + kForkNote;
  struct Case {
    size_t uriLength;
    bool fork;
    std::string expected;  // built from the texts, not by the code's rule
  } cases[] = {
      {3, false, prefix + "xxx"},
      {3, true, prefix + "xxx" + kForkNote},
      // message and note fill the 1023 characters exactly
      {1023 - note - prefix.size(), true, prefix + std::string(1023 - note - prefix.size(), 'x') + kForkNote},
      // one more: the message is cut and shows it, the note stays whole
      {1024 - note - prefix.size(), true, cut},
      {full, true, cut},
      {full, false, prefix + std::string(full, 'x')},
      {1000, false, prefix},
      {1000, true, prefix + kForkNote},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.uriLength) + (c.fork ? " with the note" : ""));
    Runtime::Error error;
    ClientRuntime::setRuntimeError(error, uriError(std::string(c.uriLength, 'x')), c.fork);
    EXPECT_EQ(error.errorcode, 200100);
    EXPECT_EQ(std::string(error.errortext), c.expected);
    EXPECT_LE(strlen(error.errortext), 1023u);
  }
  for (bool fork : {false, true}) {
    Runtime::Error error;
    // The fork flag adds no note to the unknown-error text.
    ClientRuntime::setRuntimeError(error, EmptyException(), fork);
    EXPECT_EQ(error.errorcode, 99999);
    EXPECT_STREQ(error.errortext, "Unknown error (no message)");
  }
}

// ---- sessions ---------------------------------------------------------------------------

TEST(ClientRuntimeSessions, WithoutASessionNothingIsConnected) {
  // A default Session is not connected. Every call listed below must fail with 200102, and the
  // record is cleared before each call so that an old error cannot pass the check.
  Runtime::Session none;
  Runtime::Error error;
  int64_t t = 0;
  const void* data[1] = {"x"};
  size_t lengths[1] = {1};
  void* buffer = nullptr;
  size_t length = 0;
  struct Call {
    const char* name;
    std::function<bool()> call;
  } calls[] = {
      {"request", [&] { return runtime().request(none, data, lengths, 1, t, error); }},
      {"request with timeout", [&] { return runtime().request(none, data, lengths, 1, 100u, t, error); }},
      {"receive", [&] { return runtime().receive(none, &buffer, length, runtime().global_allocator(), t, error); }},
      {"receive with timeout",
       [&] { return runtime().receive(none, &buffer, length, runtime().global_allocator(), 100u, t, error); }},
      {"releaseSession", [&] { return runtime().releaseSession(none, error); }},
      {"authenticate",
       [&] {
         return runtime().authenticate(none, "u", 1, VELDRA_StringEncodingType::Ascii, "p", 1,
                                       VELDRA_StringEncodingType::Ascii, nullptr, 0, nullptr, nullptr, 0,
                                       runtime().global_allocator(), nullptr, error);
       }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    error.clear();
    EXPECT_FALSE(c.call());
    EXPECT_EQ(error.errorcode, 200102);
    EXPECT_STREQ(error.errortext, "Session not connected");
  }
  duz::string address("kept", runtime().global_allocator());
  // Even without a session the address is cleared: "kept" becomes empty.
  runtime().getNetworkAddress(none, address);
  EXPECT_TRUE(address.empty());
  EXPECT_FALSE(ClientRuntime::isSessionUsedInForkedProcess(none));
  runtime().abortCommunication(none);
  runtime().breakCommunication(none);
  // Abort and break do nothing here, a reply counts as available, and cancelling fails.
  EXPECT_TRUE(runtime().isReplyAvailable(none));
  EXPECT_FALSE(runtime().cancelCurrentCommand(none, error));
}

TEST(ClientRuntimeSessions, OpenSessionFailuresCarryNoForkNote) {
  runtime_test::LoopbackSessions sessions;
  uint16_t closedPort;
  {
    Network::ServerSocket gone;
    // The socket closes at the end of the block, so nothing should be listening on its port when
    // the refused URI below is tried.
    closedPort = gone.getPort();
  }
  struct Case {
    const char* uri;
    uint32_t timeout;
    int code;
    const char* text;
  } cases[] = {
      {nullptr, 1000, 200100, "Invalid communication URI: (null pointer)"},
      {"tcp://nowhere", 1000, 200100, "Invalid communication URI: tcp://nowhere"},
      {"", 1000, 200100, "Invalid communication URI: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri != nullptr ? c.uri : "(null)");
    Runtime::Session session;
    uint32_t packetSize = 0;
    Runtime::ServerVersionInfo version = {};
    Runtime::Error error;
    EXPECT_FALSE(runtime().openSession(c.uri, session, packetSize, version, nullptr, error, c.timeout));
    EXPECT_FALSE(session.is_valid());
    EXPECT_EQ(error.errorcode, c.code);
    EXPECT_STREQ(error.errortext, c.text);
  }
  // The socket's own error comes through as it is.
  Runtime::Session session;
  uint32_t packetSize = 0;
  Runtime::ServerVersionInfo version = {};
  Runtime::Error error;
  const std::string refused = "loopback:" + std::to_string(closedPort);
  EXPECT_FALSE(runtime().openSession(refused.c_str(), session, packetSize, version, nullptr, error, kSessionTimeout));
  // A refused connection keeps the socket layer's own code and text.
  EXPECT_EQ(error.errorcode, 2060002);
  EXPECT_EQ(std::string(error.errortext).find("Cannot connect to 127.0.0.1:"), 0u) << error.errortext;
}

// Sends text and reads the echo through the runtime.
bool echo(const Runtime::Session& session, const std::string& text, Runtime::Error& error) {
  // The text goes out as two pieces, its first character and the rest, so it must hold at least
  // one character.
  const void* data[2] = {text.data(), text.data() + 1};
  size_t lengths[2] = {1, text.size() - 1};
  int64_t sendtime = -1, receivetime = -1;
  if (!runtime().request(session, data, lengths, 2, sendtime, error)) return false;
  EXPECT_GE(sendtime, 0);
  std::string back(text.size(), '\0');
  void* buffer = &back[0];
  // The reply is read into a buffer the size of the text; length comes back as the number of bytes
  // received.
  size_t length = back.size();
  if (!runtime().receive(session, &buffer, length, runtime().global_allocator(), kSessionTimeout, receivetime, error))
    return false;
  EXPECT_EQ(length, text.size());
  EXPECT_EQ(back, text);
  EXPECT_GE(receivetime, 0);
  return true;
}

TEST(ClientRuntimeSessions, RequestsAndRepliesGoThroughTheCommunicationObject) {
  runtime_test::LoopbackSessions sessions;
  Runtime::Session session;
  uint32_t packetSize = 0;
  Runtime::ServerVersionInfo version = {};
  Runtime::Error error;
  ASSERT_TRUE(
      runtime().openSession(sessions.uri().c_str(), session, packetSize, version, nullptr, error, kSessionTimeout))
      << error.errortext;
  // The session reports the loopback server's packet size and version numbers.
  EXPECT_EQ(packetSize, 1048576u);
  EXPECT_EQ(version.server_major, 2);
  EXPECT_EQ(version.response_minor, 3);
  EXPECT_FALSE(ClientRuntime::isSessionUsedInForkedProcess(session));
  EXPECT_TRUE(echo(session, "ping through the runtime", error)) << error.errortext;
  duz::string address(runtime().global_allocator());
  runtime().getNetworkAddress(session, address);
  EXPECT_EQ(std::string(address.c_str()).find("127.0.0.1:"), 0u);

  // The user name is set on the session's communication object and read back through the runtime,
  // with its encoding.
  VELDRA::ClientCommunication::of(session)->setUserName("SYSTEM", VELDRA_NTS, VELDRA_StringEncodingType::Ascii);
  const char* name = nullptr;
  VELDRA_Length length = 0;
  VELDRA_StringEncoding encoding = VELDRA_StringEncodingType::Unknown;
  runtime().getUserName(session, name, length, encoding);
  EXPECT_EQ(std::string(name, size_t(length)), "SYSTEM");
  EXPECT_EQ(encoding, VELDRA_StringEncodingType::Ascii);

  ASSERT_TRUE(runtime().releaseSession(session, error));
  EXPECT_FALSE(echo(session, "after the end", error));
  EXPECT_EQ(error.errorcode, 2060008);
  // After release, requests fail with the socket's 2060008, and the address reads empty.
  EXPECT_STREQ(error.errortext, "Socket not connected");
  runtime().getNetworkAddress(session, address);
  EXPECT_TRUE(address.empty());
}

TEST(ClientRuntimeSessions, AbortAndBreakEndTheSession) {
  runtime_test::LoopbackSessions sessions;
  for (bool breaking : {false, true}) {
    SCOPED_TRACE(breaking ? "break" : "abort");
    Runtime::Session session;
    uint32_t packetSize = 0;
    Runtime::ServerVersionInfo version = {};
    Runtime::Error error;
    ASSERT_TRUE(
        runtime().openSession(sessions.uri().c_str(), session, packetSize, version, nullptr, error, kSessionTimeout));
    if (breaking)
      runtime().breakCommunication(session);
    else
      runtime().abortCommunication(session);
    EXPECT_FALSE(echo(session, "late", error));
    // Abort and break end the session the same way: the next request fails with 2060007.
    EXPECT_EQ(error.errorcode, 2060007);
    EXPECT_STREQ(error.errortext, "Connection aborted");
  }
}

TEST(ClientRuntimeSessions, SessionsOfTheParentReportTheForkInTheChild) {
  runtime_test::LoopbackSessions sessions;
  Runtime::Session parents;
  uint32_t packetSize = 0;
  Runtime::ServerVersionInfo version = {};
  Runtime::Error error;
  ASSERT_TRUE(
      runtime().openSession(sessions.uri().c_str(), parents, packetSize, version, nullptr, error, kSessionTimeout));
  const int32_t stamp = VELDRA::GlobalProcessStamp;
  auto inChild = [&] {
    // The child sees the process stamp raised by one, so sessions opened in the parent report the
    // fork.
    EXPECT_EQ(VELDRA::GlobalProcessStamp, stamp + 1);
    EXPECT_TRUE(ClientRuntime::isSessionUsedInForkedProcess(parents));
    // Still usable ...
    Runtime::Error e;
    EXPECT_TRUE(echo(parents, "from the child", e)) << e.errortext;
    // ... but its errors say where they happened. (Only the child's object
    // is marked: the connection itself is the parent's too.)
    runtime().abortCommunication(parents);
    EXPECT_FALSE(echo(parents, "x", e));
    EXPECT_EQ(e.errorcode, 2060007);
    // Errors on the parent's session in the child carry the fork note; errors on the child's own
    // session do not.
    EXPECT_EQ(std::string(e.errortext), std::string("Connection aborted") + kForkNote);

    Runtime::Session own;
    uint32_t size = 0;
    Runtime::ServerVersionInfo v = {};
    ASSERT_TRUE(runtime().openSession(sessions.uri().c_str(), own, size, v, nullptr, e, kSessionTimeout));
    EXPECT_FALSE(ClientRuntime::isSessionUsedInForkedProcess(own));
    runtime().breakCommunication(own);
    EXPECT_FALSE(echo(own, "x", e));
    EXPECT_STREQ(e.errortext, "Connection aborted");
    EXPECT_TRUE(runtime().releaseSession(own, e));
  };
  VELDRA_EXPECT_IN_CHILD(inChild());
  // The parent's session is the parent's still.
  EXPECT_EQ(VELDRA::GlobalProcessStamp, stamp);
  // Back in the parent the stamp is unchanged, and the session still works despite the child's
  // abort, which marked only the child's object.
  EXPECT_FALSE(ClientRuntime::isSessionUsedInForkedProcess(parents));
  EXPECT_TRUE(echo(parents, "from the parent", error)) << error.errortext;
}

TEST(ClientRuntimeSessions, ClientIdIsPidAtHostInCesu8) {
  struct Case {
    std::string host;
    VELDRA_StringEncoding encoding;
    std::string expected;
  } cases[] = {
      {"dbhost", VELDRA_StringEncodingType::Ascii, "dbhost"},
      {std::string("h\xC3\xBCst", 5), VELDRA_StringEncodingType::UTF8, "h\xC3\xBCst"},
      // U+1F600 in UTF-8 becomes a surrogate pair, 3 bytes each, in CESU-8
      {"\xF0\x9F\x98\x80", VELDRA_StringEncodingType::UTF8, "\xED\xA0\xBD\xED\xB8\x80"},
      {std::string("\0h\0i", 4), VELDRA_StringEncodingType::UCS2, "hi"},
      {std::string("\0h\0", 3), VELDRA_StringEncodingType::UCS2, "invalid hostname"},  // half a character
      {"\xFF\xFE", VELDRA_StringEncodingType::UTF8, "invalid hostname"},
  };
  const std::string pid = std::to_string(getpid()) + "@";
  for (const Case& c : cases) {
    duz::string id(runtime().global_allocator());
    runtime().getClientId(c.host.data(), VELDRA_Length(c.host.size()), c.encoding, id);
    EXPECT_EQ(std::string(id.c_str(), id.size()), pid + c.expected);
  }
}

TEST(ClientRuntimeFunctions, ReadHostname) {
  const std::string key = "Hostname=";
  const std::string longValue(1023 - key.size(), 'v');  // a line of 1023 characters
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  } cases[] = {
      {"first match", "a=1\nHostname=db1\nHostname=db2\n", "db1"},
      {"no newline", "Hostname=last", "kept"},
      {"empty file", "", "kept"},
      {"not at the start", "x Hostname=a\n", "kept"},
      {"empty value", "Hostname=\n", ""},
      {"carriage return kept", "Hostname=db\r\n", "db\r"},
      {"zero byte ends the text", std::string("Hostname=a\0b\n", 13), "a"},
      {"longest line", key + longValue + "\n", longValue},
      {"one too long", key + longValue + "w\nHostname=next\n", "kept"},
      // The rest of a long line is no line of its own.
      {"continuation", std::string(1023, 'y') + "Hostname=evil\nHostname=ok\n", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.file;
    // fmemopen reads from the case's bytes; an empty file passes a null buffer of size 0.
    FILE* f = fmemopen(bytes.empty() ? nullptr : &bytes[0], bytes.size(), "r");
    ASSERT_NE(f, nullptr);
    duz::string hostname("kept", runtime().global_allocator());
    VELDRA::readHostname(f, hostname);
    fclose(f);
    EXPECT_EQ(std::string(hostname.c_str(), hostname.size()), c.expected);
  }
}

}  // namespace
