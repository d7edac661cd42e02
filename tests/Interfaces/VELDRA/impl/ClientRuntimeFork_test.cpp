// The client runtime in the child of a real fork: the handler leaves the
// trace file, the settings and every lock alone; the child's first call
// closes the parent's trace file and reads the child's own settings, also
// when threads of the parent held the locks that this takes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Communication/Protocol/Packet.hpp"
#include "Interfaces/VELDRA/EnvironmentHandleFork.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/SingleThreadClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/SocketCommunication.hpp"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "Interfaces/VELDRA/server/TestServer.h"
#include "Interfaces/tools/Configuration.hpp"
#include "support/child.h"
#include "support/emulation.h"
#include "support/environment.h"
#include "support/forked_child.h"
#include "support/run_program.h"

namespace {

using runtime_test::runtime;
using VELDRA::ClientRuntime;
using VELDRA::Runtime;

// Stores the "ODBC" trace flags of the program's profile directory for the
// scope, as tracectl stores them.
class StoredFlags {
 public:
  explicit StoredFlags(const char* flags) { store(flags); }
  ~StoredFlags() { store(""); }
  static void store(const char* flags) {
    char error[256] = "";
    ASSERT_EQ(VELDRA::Configuration::setTraceFlags(nullptr, "ODBC", nullptr, flags, error, sizeof error), 0) << error;
  }
};

TEST(ClientRuntimeFork, TheChildReadsItsOwnSettingsAtItsFirstCall) {
  runtime_test::TraceState state;
  StoredFlags stored("a");
  runtime().setTraceOptions("A");
  auto inChild = [&] {
    // The handler changed nothing of the settings ...
    EXPECT_EQ(runtime().getTraceFlagWord(), 0x40u);
    // ... the first call reads the child's.
    runtime().checkTraceUpdate();
    EXPECT_EQ(runtime().getTraceFlagWord(), 0x10u);
  };
  VELDRA_EXPECT_IN_CHILD(inChild());
  EXPECT_EQ(runtime().getTraceFlagWord(), 0x40u);
}

TEST(ClientRuntimeFork, TheChildWritesATraceFileOfItsOwn) {
  runtime_test::TraceState state;
  veldra_test::TempDir tmp;
  ASSERT_TRUE(runtime().getTraceWriter().setFileName((tmp.path() + "/trace-%p.prt").c_str()));
  runtime().setTraceOptions("a");
  runtime().writeln("parent before", 13);
  const std::string parentFile = tmp.path() + "/trace-" + std::to_string(getpid()) + ".prt";
  auto inChild = [&] {
    runtime().writeln("child", 5);
    runtime().flushTrace();
    const std::string own = tmp.path() + "/trace-" + std::to_string(getpid()) + ".prt";
    EXPECT_EQ(veldra_test::readFile(own), "child\n");
  };
  VELDRA_EXPECT_IN_CHILD(inChild());
  runtime().writeln("parent after", 12);
  EXPECT_EQ(veldra_test::readFile(parentFile), "parent before\nparent after\n");
}

TEST(ClientRuntimeFork, EveryChildFinishesWhileOtherThreadsHoldTheLocks) {
  runtime_test::TraceState state;
  StoredFlags stored("a:p");
  veldra_test::TempDir tmp;
  ASSERT_TRUE(runtime().getTraceWriter().setFileName((tmp.path() + "/trace-%p.prt").c_str()));
  runtime().setTraceOptions("A");
  runtime().writeln("parent", 6);  // the file is open when the children are made

  // Threads that hold what the child's first call takes, for as long as the
  // children are made: the control file handle's spin lock, the trace
  // writer, and the secure-store lock.
  std::atomic<int> holding(0);
  std::atomic<bool> stop(false);
  std::vector<std::thread> holders;
  holders.emplace_back([&] {
    VELDRA::TraceSharedMemory::LockedScope hold(runtime().getSharedMemory());
    ++holding;
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  holders.emplace_back([&] {
    VELDRA::TraceWriter::Scope hold(runtime().getTraceWriter());
    ++holding;
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  holders.emplace_back([&] {
    runtime().lockSecureStore();
    ++holding;
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    runtime().unlockSecureStore();
  });
  while (holding < 3) std::this_thread::yield();

  const std::function<bool()> firstCalls = [&] {
    ClientRuntime& r = runtime();
    r.checkTraceUpdate();
    const bool reread = r.getTraceFlagWord() == 0x14u;
    r.writeln("child", 5);
    bool on = false;
    r.updateTraceFlags(on);
    r.getTraceOptionsFromConfig();
    r.setTraceOptions(runtime_test::Properties{{"SQL", "1"}});
    r.closeTraceWriter();
    return reread && on && r.getTraceFlagWord() == 0x10u;
  };
  for (int i = 0; i < 25; ++i) {
    const int status = veldra_test::runForkedChild(firstCalls, std::chrono::milliseconds(20000)).status;
    ASSERT_EQ(status, 0) << "child " << i << (status == -1 ? " hung" : " failed");
  }
  stop = true;
  for (std::thread& t : holders) t.join();
  runtime().checkTraceUpdate();
  runtime().writeln("parent again", 12);
  EXPECT_EQ(veldra_test::readFile(tmp.path() + "/trace-" + std::to_string(getpid()) + ".prt"),
            "parent\nparent again\n");
}

const char kPassword[] = "Fork-Pa55";

// A password logon on a new session to server: the session opened, the
// logon ended without an error and the server accepted it.
bool logOn(const veldra_test::TestServer& server, uint32_t timeout) {
  Runtime::Session session;
  Runtime::Error error;
  uint32_t packetSize = 0;
  Runtime::ServerVersionInfo version = {};
  if (!runtime().openSession(server.uri().c_str(), session, packetSize, version, nullptr, error, timeout)) return false;
  // On the stack: the parent's threads take and give back blocks of this
  // size all the time, and a child that asks the sanitizer's allocator for
  // one may find its lock held for good.
  alignas(8) char packet[65536];
  Communication::Protocol::RequestPacket(packet, sizeof packet);
  void* reply = nullptr;
  char cookie[32] = {};
  const bool done = runtime().authenticate(session, "scott", VELDRA_NTS, VELDRA_StringEncodingType::Ascii, kPassword,
                                           VELDRA_NTS, VELDRA_StringEncodingType::Ascii, cookie, 0, packet, &reply,
                                           timeout, runtime().global_allocator(), nullptr, error);
  // An error reply comes in a buffer of its own.
  const bool accepted = done && reply == packet;
  if (done && reply != packet) runtime().global_allocator().deallocate(reply);
  runtime().releaseSession(session, error);
  return accepted;
}

TEST(ClientRuntimeFork, EveryChildLogsOnWhileOtherThreadsLogOn) {
  const VELDRA::ClientCommunication::Maker previous =
      VELDRA::ClientCommunication::setMaker(&VELDRA::SocketCommunication::make);
  veldra_test::TestServer server;
  server.setPassword(kPassword);
  server.start();
  // Every logon has this timeout; a child still running at twice it is
  // stuck.
  const uint32_t timeout = veldra_test::running_emulated() ? 15000 : 5000;

  // Three threads log on again and again while the children are made, so
  // that a fork finds one of them anywhere in a logon.
  std::atomic<bool> stop(false);
  std::atomic<int> logons(0), failures(0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      while (!stop) (logOn(server, timeout) ? logons : failures)++;
    });
  while (logons == 0 && failures == 0) std::this_thread::yield();

  int stuck = 0;
  for (int i = 0; i < 30; ++i) {
    const veldra_test::ForkedChild child =
        veldra_test::runForkedChild([&] { return logOn(server, timeout); }, std::chrono::milliseconds(2 * timeout));
    if (child.hung() && veldra_test::stuckInSanitizer(child)) {
      ++stuck;
      std::printf("child %d hung inside the sanitizer's runtime (%s): reported, not failed\n", i,
                  veldra_test::describeWait(child).c_str());
      continue;
    }
    EXPECT_EQ(child.status, 0) << "child " << i
                               << (child.hung() ? " hung, " + veldra_test::describeWait(child)
                                                : std::string(" failed its logon"));
    if (child.status != 0) break;
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  VELDRA::ClientCommunication::setMaker(previous);
  EXPECT_EQ(failures, 0) << "the parent's logons";
  if (stuck != 0) RecordProperty("children_stuck_in_sanitizer", stuck);
}

TEST(ClientRuntimeFork, TheEnvironmentListsReachTheForkHandling) {
  Runtime::EnvironmentList* list = runtime().getEnvironmentList();
  Runtime::EnvironmentList* singles = VELDRA::GetSingleThreadClientRuntime(nullptr, 0)->getEnvironmentList();
  Runtime::EnvironmentList nodes[3];
  // Links node after head.
  auto link = [](Runtime::EnvironmentList* head, Runtime::EnvironmentList& node) {
    node.runtime = head->runtime;
    node.lock = head->lock;
    node.next = head->next;
    node.prev = head;
    head->next->prev = &node;
    head->next = &node;
  };
  runtime().lockMutex(list->lock);
  link(list, nodes[0]);
  link(list, nodes[1]);
  runtime().releaseMutex(list->lock);
  link(singles, nodes[2]);
  const uint32_t before = VELDRA::environmentsHandledAtFork();
  auto inChild = [&] { EXPECT_EQ(VELDRA::environmentsHandledAtFork(), before + 3); };
  VELDRA_EXPECT_IN_CHILD(inChild());
  runtime().lockMutex(list->lock);
  list->next = list->prev = list;
  runtime().releaseMutex(list->lock);
  singles->next = singles->prev = singles;
  EXPECT_EQ(VELDRA::environmentsHandledAtFork(), before);
}

}  // namespace
