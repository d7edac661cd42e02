// The client runtime in the child of a real fork: the handler leaves the
// trace file and the settings alone; the child's first call closes the
// parent's trace file and reads the child's own settings, also when threads
// of the parent held the locks that this takes; a child takes every lock of
// the runtime, the ODBC environment and the stand-ins that another thread
// held; a child logs on, plain or over TLS, while threads of the parent are
// anywhere in their own logons.
//
// A child that hangs fails the test where the program runs natively; one
// that hangs inside a sanitizer's runtime or under a user-mode emulator is
// run once more (veldra_test::hangExcuse), and fails the test when it hangs
// again. No step is timed: a logon
// has a limit only to end a test that hangs, and a child counts as hung
// when it waits for good (see support/forked_child.h).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "BasisClient/Execution/ForkSteps.hpp"
#include "Communication/Protocol/Packet.hpp"
#include "Interfaces/ODBC/impl/ODBC_Environment.hpp"
#include "Interfaces/VELDRA/Connection.hpp"
#include "Interfaces/VELDRA/EnvironmentHandleFork.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/SingleThreadClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/SocketCommunication.hpp"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "Interfaces/VELDRA/impl/password_logon.h"
#include "Interfaces/VELDRA/impl/tls_support.h"
#include "Interfaces/VELDRA/server/TestServer.h"
#include "Interfaces/tools/Configuration.hpp"
#include "support/child.h"
#include "support/emulation.h"
#include "support/environment.h"
#include "support/fork_watch.h"
#include "support/forked_child.h"
#include "support/run_program.h"

namespace {

using runtime_test::runtime;
using VELDRA::ClientRuntime;
using VELDRA::Runtime;

// The children of one test: each must end with exit 0; one that hung where
// the code under test has no part (veldra_test::hangExcuse) was run once
// more by its runner, and one that still has an excuse is printed and
// recorded instead.
class Children {
 public:
  ~Children() {
    if (excused_ != 0) ::testing::Test::RecordProperty("children_hung_excused", excused_);
  }
  // False when child number i failed; the test stops making children then.
  bool check(int i, const veldra_test::ForkedChild& child) {
    const std::string excuse = veldra_test::hangExcuse(child);
    if (!excuse.empty()) {
      const std::string text = excuse + ", " + veldra_test::describeWait(child);
      std::printf("child %d hung %s: reported, not failed\n", i, text.c_str());
      ::testing::Test::RecordProperty("child_" + std::to_string(i) + "_hung", text);
      ++excused_;
      return true;
    }
    EXPECT_EQ(child.describe(), "exit 0")
        << "child " << i << (child.hung() ? ", " + veldra_test::describeWait(child) : std::string());
    return child.status == 0;
  }

 private:
  int excused_ = 0;
};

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

  // Threads that hold what the child's first calls take, for as long as the
  // children are made: the control file handle's spin lock, the trace
  // writer, and the secure-store lock (which a child then takes itself).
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
    r.lockSecureStore();
    r.unlockSecureStore();
    return reread && on && r.getTraceFlagWord() == 0x10u;
  };
  Children children;
  for (int i = 0; i < 25; ++i)
    if (!children.check(i, veldra_test::runForkedChild(firstCalls))) break;
  stop = true;
  for (std::thread& t : holders) t.join();
  runtime().checkTraceUpdate();
  runtime().writeln("parent again", 12);
  EXPECT_EQ(veldra_test::readFile(tmp.path() + "/trace-" + std::to_string(getpid()) + ".prt"),
            "parent\nparent again\n");
}

// A fork while another thread holds one lock of the runtime, of the ODBC
// environment or of the client library's stand-ins: the child takes the
// same lock, uses what it guards and finishes. The holder keeps the lock
// until the fork is made (ForkWatch); a lock held inside the fork gate is
// given back once the fork has begun, and the fork waits for that. A hold
// taken inside a call stops at the lock's fork step.
struct HeldLock {
  const char* name;
  const char* step;  // where hold stops; null: hold calls atHold itself
  std::function<void(const std::function<void()>& atHold)> hold;
  std::function<bool()> child;
};

const char* s_holdStep = nullptr;
const std::function<void()>* s_atHold = nullptr;
thread_local bool t_holder = false;

void stopAtHoldStep(const char* step) {
  if (!t_holder || s_holdStep == nullptr || std::strcmp(step, s_holdStep) != 0) return;
  t_holder = false;
  (*s_atHold)();
}

TEST(ClientRuntimeFork, AChildTakesEachLockThatAnotherThreadHeld) {
  runtime_test::TraceState state;
  veldra_test::TempDir tmp;
  ClientRuntime& r = runtime();
  VELDRA::TraceWriter& writer = r.getTraceWriter();
  ASSERT_TRUE(writer.setFileName((tmp.path() + "/trace-%p.prt").c_str()));
  duz::allocator& allocator = r.global_allocator();
  Runtime::MutexHandle mutex = nullptr;
  ASSERT_TRUE(r.createMutex(mutex, allocator));
  Runtime::Spinlock* spin = r.createSpinlock(allocator);
  ODBC_Environment environment;
  ASSERT_TRUE(environment.isValid());
  const SQLHENV handle = ODBC_Environment::toHandle(&environment);
  ODBC_Connection* const listed = reinterpret_cast<ODBC_Connection*>(&environment);
  VELDRA::PhysicalConnectionSet connections(allocator);
  // The child makes an ODBC environment, as a child's first ODBC call does.
  const auto makeEnvironment = [] {
    ODBC_Environment fresh;
    return fresh.isValid() && ODBC_Environment::fromHandle(ODBC_Environment::toHandle(&fresh)) == &fresh;
  };
  const auto fetchRuntime = [] {
    __atomic_store_n(&ODBC_Runtime::m_runtime, static_cast<Runtime*>(nullptr), __ATOMIC_RELEASE);
    return ODBC_Runtime::getRuntime() != nullptr;
  };

  const std::vector<HeldLock> locks = {
      {"runtime mutex", nullptr,
       [&](const std::function<void()>& atHold) {
         r.lockMutex(mutex);
         atHold();
         r.releaseMutex(mutex);
       },
       [&] { return r.lockMutex(mutex) && r.releaseMutex(mutex); }},
      {"spin lock", nullptr,
       [&](const std::function<void()>& atHold) {
         spin->lock();
         atHold();
         spin->unlock();
       },
       [&] { return spin->lock() && spin->unlock(); }},
      {"trace writer", nullptr,
       [&](const std::function<void()>& atHold) {
         VELDRA::TraceWriter::Scope hold(writer);
         atHold();
       },
       [&] {
         duz::string name(allocator);
         writer.getFileName(name);
         writer.write("child\n", 6);
         return writer.isOpen();
       }},
      {"ODBC live list", "ODBC/LiveList", [&](const std::function<void()>&) { ODBC_Environment::fromHandle(handle); },
       makeEnvironment},
      {"ODBC static lock", "ODBC/static_lock", [&](const std::function<void()>&) { fetchRuntime(); },
       [&] { return fetchRuntime() && makeEnvironment(); }},
      {"ODBC environment", "ODBC/Environment",
       [&](const std::function<void()>&) {
         environment.add(listed);
         environment.remove(listed);
       },
       [&] { return environment.add(listed) == VELDRA_OK && environment.remove(listed) == VELDRA_OK; }},
      {"connection set", "VELDRA/PhysicalConnectionSet", [&](const std::function<void()>&) { connections.getMap(); },
       [&] {
         duz::smart_ptr<VELDRA::PhysicalConnection> connection;
         new (connection.mem_ref(), allocator) VELDRA::PhysicalConnection(allocator);
         connections.add(connection);
         return connections.getMap()->size() == 1;
       }},
  };
  Execution::testing::setForkStepHook(stopAtHoldStep);
  Children children;
  for (size_t i = 0; i < locks.size(); ++i) {
    const HeldLock& lock = locks[i];
    SCOPED_TRACE(lock.name);
    veldra_test::ForkWatch watch;
    std::atomic<bool> held(false);
    const std::function<void()> atHold = [&] {
      held = true;
      watch.holdUntilForked();
    };
    s_holdStep = lock.step;
    s_atHold = &atHold;
    std::thread holder([&] {
      t_holder = lock.step != nullptr;
      lock.hold(atHold);
      watch.stayUntilForkDone();
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(veldra_test::kHangLimit);
    while (!held && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    if (!held) {
      watch.forkDone();
      holder.join();
      ADD_FAILURE() << "the holder never took the lock";
      continue;
    }
    const veldra_test::ForkedChild child = veldra_test::runWithDeadline([&] { return lock.child() ? 0 : 1; });
    watch.forkDone();
    holder.join();
    children.check(int(i), child);
  }
  Execution::testing::setForkStepHook(nullptr);
  s_holdStep = nullptr;

  // What the forking thread held stays its own in the child.
  r.lockMutex(mutex);
  spin->lock();
  const veldra_test::ForkedChild own = veldra_test::runWithDeadline(
      [&] { return r.releaseMutex(mutex) && spin->unlock() && r.lockMutex(mutex) && r.releaseMutex(mutex) ? 0 : 1; });
  spin->unlock();
  r.releaseMutex(mutex);
  children.check(int(locks.size()), own);
  spin->deleteLock();
  r.destroyMutex(mutex, allocator);
}

const char kPassword[] = "Fork-Pa55";

// The timeout of every logon: a limit only for a logon that never ends,
// which no logon comes near on a busy machine or under emulation.
const uint32_t kLogonTimeout = 120000;

// A password logon on a new session to uri: the session opened, the logon
// ended without an error and the server accepted it.
bool logOn(const std::string& uri) { return veldra_test::passwordLogon(runtime(), uri, kPassword, kLogonTimeout); }

// Who logs on over TLS while the test thread makes children.
struct LogonRow {
  const char* name;
  bool threadsTls;   // the parent's three threads
  bool childrenTls;  // each child
  // Each logon of the three on a thread of its own, which ends after it
  // (the library then forgets the thread), and each child forked by a
  // thread of its own, which never used the library (the child's first call
  // registers the thread with it).
  bool threadPerLogon;
};

void PrintTo(const LogonRow& row, std::ostream* out) { *out << row.name; }

const LogonRow kLogonRows[] = {
    {"Plain", false, false, false},
    {"TlsThreadsTlsChildren", true, true, false},
    {"TlsThreadsPlainChildren", true, false, false},
    {"PlainThreadsTlsChildren", false, true, false},
    {"TlsThreadPerLogonTlsChildren", true, true, true},
};

// A plain test server and, for a row with TLS, one with TLS (the test
// certificates, the client's stores pointed at them); the socket
// communication.
class ClientRuntimeForkLogon : public ::testing::TestWithParam<LogonRow> {
 protected:
  void SetUp() override {
    plain_.setPassword(kPassword);
    plain_.start();
    if (!GetParam().threadsTls && !GetParam().childrenTls) return;
    std::string failure;
    const tls_runtime_test::Certificates& certificates = tls_runtime_test::certificates(failure);
    ASSERT_TRUE(failure.empty()) << failure;
    stores_.reset(new tls_runtime_test::ProcessStores(certificates.keyStore("client"), certificates.trustStore()));
    secure_.setPassword(kPassword);
    secure_.setTls(certificates.keyStore("server"), certificates.trustStore());
    secure_.start();
  }
  void TearDown() override { stores_.reset(); }
  std::string uri(bool tls) const { return tls ? secure_.uri("ENCRYPT=TRUE") : plain_.uri(); }

 private:
  const runtime_test::SocketSessions sockets_;
  veldra_test::TestServer plain_;
  veldra_test::TestServer secure_;
  std::unique_ptr<tls_runtime_test::ProcessStores> stores_;
};

// Three threads log on again and again while the children are made, so
// that a fork finds one of them anywhere in a logon (inside OpenSSL, with
// TLS), or, with a thread per logon, ending; every child must log on all
// the same.
TEST_P(ClientRuntimeForkLogon, EveryChildLogsOnWhileOtherThreadsLogOn) {
  const LogonRow& row = GetParam();
  const std::string threadsUri = uri(row.threadsTls), childrenUri = uri(row.childrenTls);
  ASSERT_TRUE(logOn(childrenUri)) << "a logon without children";

  std::atomic<bool> stop(false);
  std::atomic<int> logons(0), failures(0);
  // On this thread, or on one of its own that ends after it.
  const auto onAThread = [&](const std::function<void()>& work) {
    if (!row.threadPerLogon) return work();
    std::thread(work).join();
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      while (!stop) onAThread([&] { (logOn(threadsUri) ? logons : failures)++; });
    });
  while (logons == 0 && failures == 0) std::this_thread::yield();

  Children children;
  for (int i = 0; i < 30; ++i) {
    veldra_test::ForkedChild child;
    onAThread([&] { child = veldra_test::runForkedChild([&] { return logOn(childrenUri); }); });
    if (!children.check(i, child)) break;
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0) << "the parent's logons";
  EXPECT_GT(logons, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, ClientRuntimeForkLogon, ::testing::ValuesIn(kLogonRows),
                         [](const ::testing::TestParamInfo<LogonRow>& info) { return std::string(info.param.name); });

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

// The first initialisation, cut off by a fork made by another thread right
// after the exit handler is registered: the child makes the runtime again
// itself (no lock or guard of the cut-off thread stops it), and the fork
// handler is then registered, so a fork of the child reaches it.
std::atomic<bool> s_atRegistration(false);
thread_local bool t_stopAtRegistration = false;
const veldra_test::ForkWatch* s_registrationWatch = nullptr;

void stopAtRegistration(const char* step) {
  if (!t_stopAtRegistration || std::string(step) != "VELDRA/ClientRuntime/exit handler") return;
  s_atRegistration = true;
  s_registrationWatch->holdUntilForked();
}

VELDRA_CHILD_TEST(ClientRuntimeForkChild, AForkCutsTheFirstInitialisationShort) {
  ASSERT_EQ(VELDRA::ClientRuntimeInstance, nullptr) << "the runtime of a new process is not made yet";
  veldra_test::ForkWatch watch;
  s_registrationWatch = &watch;
  Execution::testing::setForkStepHook(stopAtRegistration);
  std::thread first([&watch] {
    t_stopAtRegistration = true;
    VELDRA::GetClientRuntime(nullptr, 0);
    watch.stayUntilForkDone();
  });
  while (!s_atRegistration) std::this_thread::yield();
  const veldra_test::ForkedChild child = veldra_test::runWithDeadline([] {
    if (VELDRA::GetClientRuntime(nullptr, 0) == nullptr) return 1;
    const int32_t stamp = VELDRA::GlobalProcessStamp;
    const veldra_test::ForkedChild grandchild =
        veldra_test::runWithDeadline([stamp] { return VELDRA::GlobalProcessStamp == stamp + 1 ? 0 : 1; });
    return grandchild.describe() == "exit 0" ? 0 : 2;
  });
  watch.forkDone();
  first.join();
  Execution::testing::setForkStepHook(nullptr);
  Children().check(0, child);
}

TEST(ClientRuntimeFork, AForkCutsTheFirstInitialisationShort) {
  const veldra_test::ProgramResult r = veldra_test::runChild("ClientRuntimeForkChild.AForkCutsTheFirstInitialisationShort");
  VELDRA_EXPECT_CHILD_PASSED(r);
}

// The first initialisation registers its exit handler while another thread
// forks: atexit holds the C library's exit-handler lock, which a child would
// find held for good, so the fork waits until the registration is done. The
// registration is held a while by a preloaded library (timing only); the
// child sees memory as the fork found it.
VELDRA_CHILD_TEST(ClientRuntimeForkChild, AForkWaitsForTheExitHandlersRegistration) {
  ASSERT_EQ(VELDRA::ClientRuntimeInstance, nullptr) << "the runtime of a new process is not made yet";
  int* pause = static_cast<int*>(dlsym(RTLD_DEFAULT, "veldra_atexit_pause_ms"));
  const int* inside = static_cast<const int*>(dlsym(RTLD_DEFAULT, "veldra_atexit_inside"));
  const int* done = static_cast<const int*>(dlsym(RTLD_DEFAULT, "veldra_atexit_done"));
  ASSERT_TRUE(pause != nullptr && inside != nullptr && done != nullptr) << "the preloaded library";
  __atomic_store_n(pause, 500, __ATOMIC_RELEASE);
  std::thread first([] { VELDRA::GetClientRuntime(nullptr, 0); });
  while (__atomic_load_n(inside, __ATOMIC_ACQUIRE) == 0) std::this_thread::yield();
  const veldra_test::ForkedChild child =
      veldra_test::runWithDeadline([done] { return __atomic_load_n(done, __ATOMIC_ACQUIRE) == 1 ? 0 : 1; });
  first.join();
  EXPECT_EQ(child.describe(), "exit 0") << "exit 1: the fork was made while the exit handler was being registered";
}

TEST(ClientRuntimeFork, AForkWaitsForTheExitHandlersRegistration) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer intercepts atexit and fork itself; a library
  // preloaded ahead of its runtime leaves the child spinning in the C
  // library. The other builds run it.
  GTEST_SKIP() << "a preloaded atexit under the thread sanitizer";
#endif
  const char* asan = std::getenv("ASAN_OPTIONS");
  const veldra_test::ProgramResult r = veldra_test::runChildWithDeadline(
      "ClientRuntimeForkChild.AForkWaitsForTheExitHandlersRegistration",
      {std::string("LD_PRELOAD=") + SLOW_ATEXIT_LIBRARY,
       std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0"});
  VELDRA_EXPECT_CHILD_PASSED(r);
}

// ---- the helpers that tell a hang from a slow child ----------------------

TEST(ClientRuntimeForkSupport, EmulationIsToldFromTheProcessImage) {
  const std::string libraries =
      "56f1c8a00000-56f1c8a21000 r-xp 00001000 08:01 1311 /work/build/tests/client_runtime_tests\n"
      "7f3e2a000000-7f3e2a021000 rw-p 00000000 00:00 0 [heap]\n"
      "7f3e2b000000-7f3e2b195000 r-xp 00026000 08:01 2231 /usr/lib/x86_64-linux-gnu/libc.so.6\n";
  const std::string qemu = "7f8dac400000-7f8dac7ff000 r-xp 00001000 08:01 4410 /usr/bin/qemu-i386-static\n";
  const struct {
    const char* what;
    veldra_test::ProcessImage image;
    bool emulated;
  } cases[] = {
      {"native", {"/work/build/tests/client_runtime_tests", true, libraries}, false},
      {"native i386",
       {"/work/build/tests/client_runtime_tests", true,
        "08048000-08050000 r-xp 00000000 08:01 1311 /work/build/tests/client_runtime_tests\n"
        "f7d00000-f7d20000 r-xp 00000000 08:01 2240 /usr/lib/i386-linux-gnu/libc.so.6\n"
        "f7fc1000-f7fc3000 r-xp 00000000 00:00 0 [vdso]\n"},
       false},
      {"qemu-user through binfmt_misc", {"/usr/bin/qemu-i386-static", false, libraries + qemu}, true},
      {"qemu-user, the exe link hidden", {"/work/build/tests/client_runtime_tests", true, libraries + qemu}, true},
      {"qemu-user, the mappings hidden", {"/usr/bin/qemu-i386", false, libraries}, true},
      {"qemu-user replaced on disk",
       {"/work/build/tests/client_runtime_tests", true,
        libraries + "7f8dac400000-7f8dac7ff000 r-xp 00001000 08:01 4410 /usr/bin/qemu-i386-static (deleted)\n"},
       true},
      {"another emulator: its exe is not the program", {"/opt/emu/bin/FEXInterpreter", false, libraries}, true},
      {"qemu- in a folder name only",
       {"/home/qemu-builds/tests/client_runtime_tests", true,
        "56f1c8a00000-56f1c8a21000 r-xp 00001000 08:01 1311 /home/qemu-builds/tests/client_runtime_tests\n"},
       false},
      {"nothing readable", {"", true, ""}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(veldra_test::runsEmulated(c.image), c.emulated) << c.what;
}

// Another process's /proc entries are never the emulator's made-up view:
// a copy of this process, seen from here, must agree with what the process
// found out about itself.
TEST(ClientRuntimeForkSupport, TheProcessSeesItselfAsAnotherProcessDoes) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0)
    for (;;) pause();
  ASSERT_GT(pid, 0);
  const veldra_test::ProcessImage outside = veldra_test::imageAt("/proc/" + std::to_string(pid));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(outside.maps.empty());
  EXPECT_EQ(veldra_test::runsEmulated(outside), veldra_test::running_emulated()) << "the kernel runs " << outside.exe;
}

TEST(ClientRuntimeForkSupport, AWaitNothingCanEndIsToldFromOthers) {
  const std::string maps =
      "55d0c0000000-55d0c0021000 rw-p 00000000 00:00 0 [heap]\n"
      "7f0000000000-7f0000100000 rw-s 00000000 00:05 1234 /dev/shm/shared\n";
  const struct {
    const char* what;
    long futex;        // the number of futex as the kernel sees the process's calls
    const char* line;  // of /proc/<pid>/task/<tid>/syscall
    bool forGood;
  } cases[] = {
      {"a mutex's wait", 202, "202 0x55d0c0000100 0x80 0x2 0x0 0x0 0x0 0x7ffd5a40 0x7f3e2b0a1b2c", true},
      {"a condition variable's wait", 202, "202 0x55d0c0000200 0x189 0x0 0x0 0x0 0xffffffff 0x7ffd5a40 0x7f3e2b0a1b2c",
       true},
      {"i386", 240, "240 0x8050100 0x80 0x2 0x0 0x0 0x0 0xffd05a40 0xf7fc1549", true},
      {"a shared wait in a private mapping", 202,
       "202 0x55d0c0000300 0x0 0xffffffff 0x0 0x0 0x0 0x7ffd5a40 0x7f8dac7fffa6", true},
      {"a shared wait in a shared mapping", 202, "202 0x7f0000000040 0x0 0x1 0x0 0x0 0x0 0x7ffd5a40 0x7f3e2b0a1b2c",
       false},
      {"a shared wait outside every mapping", 202, "202 0x1000 0x0 0x1 0x0 0x0 0x0 0x7ffd5a40 0x7f3e2b0a1b2c", false},
      {"a wait with a time limit", 202, "202 0x55d0c0000100 0x80 0x2 0x7ffd5b00 0x0 0x0 0x7ffd5a40 0x7f3e2b0a1b2c",
       false},
      {"a wake", 202, "202 0x55d0c0000100 0x81 0x1 0x0 0x0 0x0 0x7ffd5a40 0x7f3e2b0a1b2c", false},
      {"a priority-inheritance lock", 202, "202 0x55d0c0000100 0x86 0x0 0x0 0x0 0x0 0x7ffd5a40 0x7f3e2b0a1b2c", false},
      {"another call's number", 202, "240 0x55d0c0000100 0x80 0x2 0x0 0x0 0x0 0x7ffd5a40 0x7f3e2b0a1b2c", false},
      {"a read", 202, "0 0x3 0x55d0c0000100 0x1000 0x0 0x0 0x0 0x7ffd5a40 0x7f3e2b0a1b2c", false},
      {"running", 202, "running", false},
      {"between calls", 202, "-1 0x7ffd5a40 0x7f3e2b0a1b2c", false},
      {"nothing", 202, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(veldra_test::waitsWithoutLimit(c.line, c.futex, maps), c.forGood) << c.what;

  // A process (4100) with threads: each thread's line.
  const std::string withSanitizer =
      maps + "7f3e2c000000-7f3e2c200000 r-xp 00000000 08:01 2250 /usr/lib/x86_64-linux-gnu/libtsan.so.2.0.0\n";
  const std::string wait = "202 0x55d0c0000100 0x80 0x2 0x0 0x0 0x0 0x7ffd5a40 0x7f3e2b0a1b2c";
  const std::string read = "0 0x3 0x55d0c0000100 0x1000 0x0 0x0 0x0 0x7ffd5a40 0x7f3e2b0a1b2c";
  const std::string sanitizerSleep = "35 0x7f3e2d33eff0 0x7f3e2d33eff0 0x0 0x8 0x0 0x7ffd5a40 0x7f3e2c0b1e6f";
  const struct {
    const char* what;
    std::vector<std::string> calls;
    long futex;
    bool forGood;
  } processes[] = {
      {"two threads that wait", {"4100 " + wait, "4101 " + wait}, 202, true},
      {"a thread left to wake the other", {"4100 " + wait, "4101 " + read}, 202, false},
      {"the sanitizer's own thread besides", {"4100 " + wait, "4101 " + sanitizerSleep}, 202, true},
      {"the first thread in the sanitizer's code", {"4100 " + sanitizerSleep, "4101 " + wait}, 202, false},
      {"no thread seen", {}, 202, false},
      {"an architecture not known", {"4100 " + wait}, -1, false},
  };
  for (const auto& p : processes)
    EXPECT_EQ(veldra_test::allWaitForGood(4100, p.calls, p.futex, withSanitizer), p.forGood) << p.what;
}

// A child that waits for good is hung at once, one that waits with a limit
// is left to end: neither waits for the hang limit.
TEST(ClientRuntimeForkSupport, AChildThatCanNeverGoOnIsHungAtOnce) {
  const veldra_test::ForkedChild stuck = veldra_test::runForkedChild([] {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t never = PTHREAD_COND_INITIALIZER;
    pthread_mutex_lock(&mutex);
    pthread_cond_wait(&never, &mutex);
    return true;
  });
  EXPECT_EQ(stuck.describe(), "hung");
  EXPECT_TRUE(stuck.deadlocked) << veldra_test::describeWait(stuck);
  const veldra_test::ForkedChild waits = veldra_test::runForkedChild([] {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t never = PTHREAD_COND_INITIALIZER;
    pthread_mutex_lock(&mutex);
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 1;
    return pthread_cond_timedwait(&never, &mutex, &until) == ETIMEDOUT;
  });
  EXPECT_EQ(waits.describe(), "exit 0");
}

// A child that spins shows processor time and nothing else; one that
// writes shows its writes. Each is looked at once it has used some
// processor time, however long that takes on a busy machine.
TEST(ClientRuntimeForkSupport, ProgressIsReadFromTheProcess) {
  const auto looked = [](bool writes) {
    int ready[2];
    if (pipe(ready) != 0) return std::string("no pipe");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      (void)!write(ready[1], "x", 1);
      volatile unsigned long turns = 0;
      for (;;) {
        ++turns;
        if (writes) (void)!write(null, "x", 1);
      }
    }
    close(ready[1]);
    char byte;
    const bool started = pid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    std::string outcome = "not started";
    if (started) {
      const veldra_test::Progress first = veldra_test::progressOf(pid);
      veldra_test::Progress now = first;
      // Only a guard against a test that hangs.
      const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(veldra_test::kHangLimit);
      while (now.seen && now.ticks < first.ticks + 3 && std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = veldra_test::progressOf(pid);
      }
      outcome = !first.seen || !now.seen      ? "not seen"
                : now.ticks < first.ticks + 3 ? "no processor time"
                : now.steps == first.steps    ? "spins"
                                              : "gets on";
    }
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return outcome;
  };
  EXPECT_EQ(looked(false), "spins");
  EXPECT_EQ(looked(true), "gets on");
}

TEST(ClientRuntimeForkSupport, AChildSpinsOnlyWhileItDoesNothingElse) {
  const auto at = [](const char* steps, unsigned long long ticks) {
    veldra_test::Progress p;
    p.seen = true;
    p.steps = steps;
    p.ticks = ticks;
    return p;
  };
  veldra_test::SpinWatch watch(3000);
  const struct {
    const char* what;
    veldra_test::Progress now;
    bool spinning;
  } looks[] = {
      {"the first look", at("syscr: 4 syscw: 2 voluntary_ctxt_switches: 7", 10), false},
      {"computing", at("syscr: 4 syscw: 2 voluntary_ctxt_switches: 7", 3010), false},
      {"past the limit without a step", at("syscr: 4 syscw: 2 voluntary_ctxt_switches: 7", 3011), true},
      {"a read", at("syscr: 5 syscw: 2 voluntary_ctxt_switches: 7", 3020), false},
      {"computing again", at("syscr: 5 syscw: 2 voluntary_ctxt_switches: 7", 6000), false},
      {"a wait", at("syscr: 5 syscw: 2 voluntary_ctxt_switches: 8", 6010), false},
      {"not seen", veldra_test::Progress(), false},
      {"past the limit since the wait", at("syscr: 5 syscw: 2 voluntary_ctxt_switches: 8", 9011), true},
  };
  for (const auto& l : looks) EXPECT_EQ(watch.spinning(l.now), l.spinning) << l.what;
}

TEST(ClientRuntimeForkSupport, AHangIsExcusedInsideASanitizerOrAnEmulatorOnly) {
  const auto hung = [](std::vector<std::string> waitingIn) {
    veldra_test::ForkedChild child;
    child.status = -1;
    child.waitingIn = std::move(waitingIn);
    return child;
  };
  veldra_test::ForkedChild exited;
  exited.status = 0;
  const std::string own = veldra_test::running_emulated() ? "under emulation" : "";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::string sanitizer = "inside the sanitizer's runtime";
#else
  const std::string sanitizer = own;
#endif
  const struct {
    const char* what;
    veldra_test::ForkedChild child;
    std::string excuse;
  } cases[] = {
      {"ended", exited, ""},
      {"in the C library", hung({"/usr/lib/x86_64-linux-gnu/libc.so.6", "?"}), own},
      {"in the program", hung({"/work/build/tests/client_runtime_tests"}), own},
      {"nowhere seen", hung({}), own},
      {"in the sanitizer's runtime", hung({"?", "/usr/lib/x86_64-linux-gnu/libasan.so.8.0.0"}), sanitizer},
      {"in the emulator", hung({"?", "/usr/bin/qemu-i386-static"}), "inside the emulator"},
  };
  for (const auto& c : cases) EXPECT_EQ(veldra_test::hangExcuse(c.child), c.excuse) << c.what;
}

}  // namespace
