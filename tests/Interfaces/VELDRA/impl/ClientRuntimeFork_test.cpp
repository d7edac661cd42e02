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

#include "Interfaces/VELDRA/EnvironmentHandleFork.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/SingleThreadClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "Interfaces/tools/Configuration.hpp"
#include "support/child.h"
#include "support/environment.h"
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

// Runs body in a child of fork() and returns its exit status; -1 when the
// child did not end within the limit (it is killed then). A hang is the
// failure these tests look for, which a death test would wait for forever.
int runForkedChild(const std::function<bool()>& body, std::chrono::milliseconds limit) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const bool ok = body();
    fflush(nullptr);
    _exit(ok && !::testing::Test::HasFailure() ? 0 : 1);
  }
  if (pid < 0) return -2;
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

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

  for (int i = 0; i < 25; ++i) {
    const int status = runForkedChild(
        [&] {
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
        },
        std::chrono::milliseconds(20000));
    ASSERT_EQ(status, 0) << "child " << i << (status == -1 ? " hung" : " failed");
  }
  stop = true;
  for (std::thread& t : holders) t.join();
  runtime().checkTraceUpdate();
  runtime().writeln("parent again", 12);
  EXPECT_EQ(veldra_test::readFile(tmp.path() + "/trace-" + std::to_string(getpid()) + ".prt"),
            "parent\nparent again\n");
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
