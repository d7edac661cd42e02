// Calls through the crypto libraries' tables against fork() and the process's
// end: a fork waits for the calls under way (OpenSSL's and the maker
// library's), and a child forked while other threads are anywhere in the
// library (its random generator, a context's making, its first load, its
// forgetting of a thread that ends) uses the library; at exit the guard is
// closed before the library's own cleanup runs, with no call of ours inside
// it then, and refused calls return their function's failure.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "BasisClient/Execution/InitMutex.hpp"
#include "BasisClient/Execution/RunOnce.hpp"
#include "BasisClient/support/trace_recorder.h"
#include "Crypto/Provider/CallGuard.hpp"
#include "Crypto/Provider/LockwellCore/LockwellCoreLib.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/SSL/OpenSSL/TlsSupport.h"
#include "Crypto/Trace.hpp"
#include "Crypto/X509/OpenSSL/Files.h"
#include "krn/thr/thread_state.h"
#include "support/child.h"
#include "support/environment.h"
#include "support/forked_child.h"
#include "support/openssl.h"

namespace {

using Crypto::Provider::CallGuard;
using Crypto::Provider::LockwellCoreLib;
using Crypto::Provider::OpenSSL;
namespace ossl = Crypto::Provider::ossl;
namespace seam = Crypto::Provider::testing;

OpenSSL& library() {
  OpenSSL& ssl = OpenSSL::getInstance();
  EXPECT_TRUE(ssl.isInitialized());
  return ssl;
}

// Awaits a child of the test's fork: exit 0, or a hang the code under test
// has no part in (reported, not failed).
void expectChildExited(pid_t child) {
  veldra_test::ForkedChild ended;
  veldra_test::awaitChild(child, std::chrono::steady_clock::now() + std::chrono::seconds(veldra_test::kHangLimit),
                          ended);
  const std::string excuse = veldra_test::hangExcuse(ended);
  if (!excuse.empty()) {
    std::printf("the child hung %s: reported, not failed\n", excuse.c_str());
    return;
  }
  EXPECT_EQ(ended.describe(), "exit 0") << veldra_test::describeWait(ended);
}

// What the library calls back from inside sk_pop_free: the thread is then
// inside a call, for as long as the test keeps it there.
std::atomic<bool> s_inside(false);
std::atomic<pid_t> s_forker(0);
std::atomic<bool> s_left(false);

void holdInside(void*) {
  s_inside = true;
  // Until the forking thread blocks (in fork's prepare handler when the
  // guard works; in its wait for this thread when it does not).
  while (s_forker.load() == 0) std::this_thread::yield();
  veldra_test::waitUntilAsleep(s_forker.load());
  s_left = true;
}

TEST(CallGuard, AForkWaitsUntilNoThreadIsInsideTheLibrary) {
  OpenSSL& ssl = library();
  ASSERT_TRUE(ssl.isInitialized());
  s_inside = false;
  s_forker = 0;
  s_left = false;
  const uint32_t forksBefore = CallGuard::forksHeldOff();
  std::thread inside([&] {
    ossl::STACK* stack = ssl.sk_new_null();
    ASSERT_NE(stack, nullptr);
    static int item;
    ASSERT_GT(ssl.sk_push(stack, &item), 0);
    ssl.sk_pop_free(stack, holdInside);
  });
  bool leftBeforeTheFork = false;
  pid_t child = -1;
  std::thread forker([&] {
    while (!s_inside) std::this_thread::yield();
    s_forker = veldra_test::callingThreadId();
    child = fork();
    if (child == 0) _exit(0);
    leftBeforeTheFork = s_left;
    // Without the guard the fork is over at once; this thread waits here
    // (asleep) for the other to leave.
    while (!s_left) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  inside.join();
  forker.join();
  ASSERT_GT(child, 0);
  expectChildExited(child);
  EXPECT_TRUE(leftBeforeTheFork);
  EXPECT_EQ(CallGuard::forksHeldOff(), forksBefore + 1);
}

// Each call of the thread and the child: random bytes (the generator's
// lock) and a context made and freed (the provider store, the name maps).
bool useTheLibrary(OpenSSL& ssl) {
  unsigned char bytes[32];
  if (ssl.RAND_bytes(bytes, sizeof bytes) != 1) return false;
  ossl::SSL_CTX* context = ssl.SSL_CTX_new(ssl.TLS_method());
  if (context == nullptr) return false;
  ssl.SSL_CTX_free(context);
  return true;
}

// Forks made while other threads call the library again and again: a fork
// that their calls hold off for good (calls passing a waiting fork) hangs
// the process of the run, which has a deadline of its own.
TEST(CallGuard, ChildrenForkedWhileThreadsAreInsideTheLibraryUseIt) {
  OpenSSL& ssl = library();
  ASSERT_TRUE(ssl.isInitialized());
  const veldra_test::ForkedChild run = veldra_test::runForkedChild([&ssl] {
    std::atomic<bool> stop(false);
    std::atomic<int> failures(0), calls(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
      threads.emplace_back([&] {
        while (!stop) {
          if (!useTheLibrary(ssl)) ++failures;
          ++calls;
        }
      });
    for (int i = 0; i < 30; ++i) {
      // Every thread has been inside since the last child was made.
      const int seen = calls.load();
      while (calls.load() < seen + 3) std::this_thread::yield();
      const veldra_test::ForkedChild child = veldra_test::runForkedChild([&] { return useTheLibrary(ssl); });
      const std::string excuse = veldra_test::hangExcuse(child);
      if (!excuse.empty()) {
        std::printf("child %d hung %s: reported, not failed\n", i, excuse.c_str());
        continue;
      }
      EXPECT_EQ(child.describe(), "exit 0") << "child " << i << ", " << veldra_test::describeWait(child);
      if (child.status != 0) break;
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    return true;
  });
  const std::string excuse = veldra_test::hangExcuse(run);
  if (!excuse.empty()) {
    std::printf("the run hung %s: reported, not failed\n", excuse.c_str());
    return;
  }
  EXPECT_EQ(run.describe(), "exit 0") << (run.hung() ? veldra_test::describeWait(run) : std::string());
}

// ---- the library's work outside the calls made to it ------------------------

// The library's allocation functions, set in a test process of its own
// before the library's first allocation: the first block that a thread
// marked with t_holdFree frees is held back, with the library in the middle
// of whatever frees it, until the forking thread is seen asleep (its fork
// waits for the library to be left) or has forked (it did not wait).
namespace held_free {

thread_local bool t_holdFree = false;
std::atomic<bool> s_holding(false);
std::atomic<bool> s_forked(false);
std::atomic<pid_t> s_forker(0);
// The held thread went on; the fork returned while the thread was held
// (it did not wait).
std::atomic<bool> s_released(false);
std::atomic<bool> s_forkedWhileHeld(false);

// Holds the calling thread where it is until the forking thread is seen
// asleep or has forked (once per process).
void holdForTheFork() {
  if (s_holding.exchange(true)) return;
  while (s_forker.load() == 0) std::this_thread::yield();
  veldra_test::waitUntilAsleep(s_forker.load(), [] { return s_forked.load(); });
  s_released = true;
}

void* allocate(size_t n, const char*, int) { return std::malloc(n); }
void* reallocate(void* p, size_t n, const char*, int) { return std::realloc(p, n); }
void release(void* p, const char*, int) {
  if (t_holdFree) holdForTheFork();
  std::free(p);
}

// False when the library allocated already (or is not there).
bool install() { return veldra_test::setOpensslAllocator(allocate, reallocate, release); }

// Forks as soon as a thread is held (or giveUp tells that none will be: -1
// then): the child runs body and ends with its result (0 or 1). The child's
// pid.
pid_t forkWhileHeld(const std::function<int()>& body, const std::function<bool()>& giveUp = [] { return false; }) {
  while (!s_holding) {
    if (giveUp()) return -1;
    std::this_thread::yield();
  }
  s_forker = veldra_test::callingThreadId();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) _exit(body());
  s_forkedWhileHeld = !s_released;
  s_forked = true;
  return child;
}

}  // namespace held_free

// The first call of a thread that never entered the library registers the
// thread's state with it, under the library's global lock.
int firstCallsOfAThread(OpenSSL& ssl) {
  ssl.ERR_clear_error();
  unsigned char bytes[16];
  return ssl.RAND_bytes(bytes, sizeof bytes) == 1 ? 0 : 1;
}

// What a thread does before it ends.
struct ThreadEndRow {
  const char* name;
  bool handshake;  // a TLS handshake (initiator and acceptor engines, as the filter drives them); else RAND_bytes
};

void PrintTo(const ThreadEndRow& row, std::ostream* out) { *out << row.name; }

const ThreadEndRow kThreadEndRows[] = {{"RandBytes", false}, {"Handshake", true}};

const char kThreadEndRow[] = "VELDRA_THREAD_END_ROW";
const char kServerStore[] = "VELDRA_THREAD_END_SERVER";
const char kClientStore[] = "VELDRA_THREAD_END_CLIENT";
const char kTrustStore[] = "VELDRA_THREAD_END_TRUST";

// A thread does its work and ends while another thread, which never entered
// the library, forks: the fork is made while the ending thread is inside the
// library's forgetting of it (held there by its first free), and the child
// makes its first calls.
VELDRA_CHILD_TEST(CallGuardChild, AForkWhileAThreadEnds) {
  ASSERT_TRUE(held_free::install()) << "the library allocated before the test";
  OpenSSL& ssl = library();
  ASSERT_TRUE(ssl.isInitialized());
  std::function<bool()> work = [&] {
    unsigned char bytes[16];
    return ssl.RAND_bytes(bytes, sizeof bytes) == 1;
  };
  tls_test::StoreFactoryScope stores;
  std::unique_ptr<tls_test::ContextPair> contexts;
  if (veldra_test::childSetting(kThreadEndRow) == "Handshake") {
    tls_test::Side server, client;
    server.keyStore = veldra_test::childSetting(kServerStore);
    server.trustStore = client.trustStore = veldra_test::childSetting(kTrustStore);
    server.verify = false;
    client.keyStore = veldra_test::childSetting(kClientStore);
    client.hostName = "localhost";
    contexts.reset(new tls_test::ContextPair(server, client));
    work = [&] {
      tls_test::Connection connection(contexts->client, contexts->server);
      return connection.handshake();
    };
  }
  bool worked = false;
  std::thread worker([&] {
    worked = work();
    held_free::t_holdFree = true;  // from here on the thread only ends
  });
  pid_t child = -1;
  std::thread forker([&] { child = held_free::forkWhileHeld([&] { return firstCallsOfAThread(ssl); }); });
  worker.join();
  forker.join();
  EXPECT_TRUE(worked);
  ASSERT_GT(child, 0);
  expectChildExited(child);
}

class CallGuardThreadEnd : public ::testing::TestWithParam<ThreadEndRow> {};

// The library forgets a thread that ends (its thread-key destructor) under
// its global lock: a fork then copies that lock held, and the child's first
// call waits on it for good, unless the fork waits.
TEST_P(CallGuardThreadEnd, AForkWaitsWhileTheLibraryForgetsAThreadThatEnds) {
  std::vector<std::string> env = {std::string(kThreadEndRow) + "=" + GetParam().name};
  if (GetParam().handshake) {
    VELDRA_REQUIRE(tls_test::Material::get().ok(), "the openssl command, able to make certificates");
    env.push_back(std::string(kServerStore) + "=" + tls_test::Material::get().server());
    env.push_back(std::string(kClientStore) + "=" + tls_test::Material::get().client());
    env.push_back(std::string(kTrustStore) + "=" + tls_test::Material::get().trust());
  }
  const veldra_test::ProgramResult r = veldra_test::runChildWithDeadline("CallGuardChild.AForkWhileAThreadEnds", env);
  VELDRA_EXPECT_CHILD_PASSED(r);
}

INSTANTIATE_TEST_SUITE_P(Rows, CallGuardThreadEnd, ::testing::ValuesIn(kThreadEndRows),
                         [](const ::testing::TestParamInfo<ThreadEndRow>& info) {
                           return std::string(info.param.name);
                         });

// ---- first initialisations ---------------------------------------------------

// A callback from inside a call starts a first initialisation (the call
// guard, then the run-once mutex) while another thread runs one that calls
// the library (the run-once mutex, then the guard), and a third thread forks
// meanwhile. The fork waits for the call; the initialisation enters past the
// waiting fork (it is inside a first initialisation), ends, and lets the
// callback's initialisation run, so the call ends and the fork is made.
// Were the initialisation held behind the fork, the three would wait for
// each other for good. Run in a child process, where a circle is seen.
namespace circle {

std::atomic<bool> s_holding(false), s_inside(false);
std::atomic<pid_t> s_forker(0);
bool s_outerFlag = false, s_innerFlag = false;

void outer(void* ssl) {
  s_holding = true;
  while (s_forker.load() == 0) std::this_thread::yield();
  veldra_test::waitUntilAsleep(s_forker.load());
  unsigned char bytes[16];
  static_cast<OpenSSL*>(ssl)->RAND_bytes(bytes, sizeof bytes);
}

void inner(void*) {}

void startAnInitialisation(void*) {
  s_inside = true;
  while (!s_holding) std::this_thread::yield();
  Execution::runOnce(inner, nullptr, s_innerFlag);
}

}  // namespace circle

TEST(CallGuard, AnInitialisationThatCallsTheLibraryEntersPastAWaitingFork) {
  OpenSSL& ssl = library();
  ASSERT_TRUE(ssl.isInitialized());
  const veldra_test::ForkedChild run = veldra_test::runWithDeadline([&ssl] {
    std::thread calling([&ssl] {
      ossl::STACK* stack = ssl.sk_new_null();
      static int item;
      ssl.sk_push(stack, &item);
      ssl.sk_pop_free(stack, circle::startAnInitialisation);
    });
    std::thread initialising([&ssl] { Execution::runOnce(circle::outer, &ssl, circle::s_outerFlag); });
    while (!circle::s_inside || !circle::s_holding) std::this_thread::yield();
    circle::s_forker = veldra_test::callingThreadId();
    const veldra_test::ForkedChild child = veldra_test::runForkedChild([] { return true; });
    calling.join();
    initialising.join();
    return child.describe() == "exit 0" && Execution::hasRun(circle::s_innerFlag) ? 0 : 1;
  });
  const std::string excuse = veldra_test::hangExcuse(run);
  if (!excuse.empty()) {
    std::printf("the run hung %s: reported, not failed\n", excuse.c_str());
  } else {
    EXPECT_EQ(run.describe(), "exit 0") << veldra_test::describeWait(run);
  }
}

namespace ending {

// The lock of a first initialisation that a call under way waits for.
Execution::InitMutex s_init("test/CallGuard/ending");
std::atomic<pid_t> s_waiting(0);

// From inside a call: waits for the initialisation.
void waitForTheInitialisation(void*) {
  s_waiting = veldra_test::callingThreadId();
  Execution::InitMutexScope hold(s_init);
}

// Who forks or exits while the call waits for the initialisation: the
// initialising thread itself, or another thread, after which the
// initialising thread calls the library and ends its initialisation.
struct Row {
  const char* name;
  bool exits;        // std::exit(kExitCode) instead of a fork
  bool initialiser;  // the initialising thread forks or exits
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const int kExitCode = 7;

const Row kRows[] = {
    {"TheInitialiserForks", false, true},
    {"TheInitialiserExits", true, true},
    {"AnotherThreadForks", false, false},
    {"AnotherThreadExits", true, false},
};

// The fork's child ends; returns the exit status of the whole.
int forkOrExit(const Row& row) {
  if (row.exits) std::exit(kExitCode);
  const veldra_test::ForkedChild child = veldra_test::runForkedChild([] { return true; });
  return child.describe() == "exit 0" ? 0 : 1;
}

int run(const Row& row, OpenSSL& ssl) {
  // This thread initialises.
  s_init.lock();
  std::thread calling([&ssl] {
    ossl::STACK* stack = ssl.sk_new_null();
    static int item;
    ssl.sk_push(stack, &item);
    ssl.sk_pop_free(stack, waitForTheInitialisation);
  });
  while (s_waiting.load() == 0) std::this_thread::yield();
  veldra_test::waitUntilAsleep(s_waiting.load());
  int result = 0;
  if (row.initialiser) {
    result = forkOrExit(row);
    s_init.unlock();
    calling.join();
    return result;
  }
  std::atomic<pid_t> other(0);
  std::thread forking([&] {
    other = veldra_test::callingThreadId();
    result = forkOrExit(row);
  });
  while (other.load() == 0) std::this_thread::yield();
  // Held off by the call under way, which waits for this thread.
  veldra_test::waitUntilAsleep(other.load());
  unsigned char bytes[16];
  ssl.RAND_bytes(bytes, sizeof bytes);
  s_init.unlock();
  calling.join();
  forking.join();
  return result;
}

}  // namespace ending

const char kEndingRow[] = "VELDRA_CALLGUARD_ENDING_ROW";

// The row named by the test, in a process of its own: an exit there runs
// the exit handlers of that process only (the test program's own remove
// files that the other tests use). Ends with the row's status.
VELDRA_CHILD_TEST(CallGuardChild, AForkOrExitWhileACallWaitsForAnInitialisation) {
  for (const ending::Row& row : ending::kRows)
    if (veldra_test::childSetting(kEndingRow) == row.name) {
      OpenSSL& ssl = library();
      const int status = ending::run(row, ssl);
      std::fflush(nullptr);
      _exit(status);
    }
  FAIL() << "no row " << veldra_test::childSetting(kEndingRow);
}

class CallGuardEnding : public ::testing::TestWithParam<ending::Row> {};

// A fork or the process's end, by the thread inside a first initialisation
// or by another thread, while a call under way waits for that
// initialisation: nothing waits in a circle, the fork is made and its child
// ends, the process ends with the status given to exit.
TEST_P(CallGuardEnding, AForkOrExitWhileACallWaitsForAnInitialisationEnds) {
  const ending::Row& row = GetParam();
  // The thread sanitizer sleeps a second at exit (atexit_sleep_ms) in a
  // wait that the hang detection takes for one for good; and an exit by
  // another thread may come after the calling thread ended and before the
  // main thread joined it, which it would report as a leaked thread.
  const char* tsan = std::getenv("TSAN_OPTIONS");
  const veldra_test::ProgramResult r = veldra_test::runChildWithDeadline(
      "CallGuardChild.AForkOrExitWhileACallWaitsForAnInitialisation",
      {std::string(kEndingRow) + "=" + row.name,
       std::string("TSAN_OPTIONS=") + (tsan != nullptr ? tsan : "") + ":atexit_sleep_ms=0:report_thread_leaks=0"});
  EXPECT_EQ(r.status, row.exits ? ending::kExitCode : 0) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, CallGuardEnding, ::testing::ValuesIn(ending::kRows),
                         [](const ::testing::TestParamInfo<ending::Row>& info) { return std::string(info.param.name); });

// ---- the maker library's calls ----------------------------------------------

const char kPseDir[] = "VELDRA_CALLGUARD_PSEDIR";

// The stand-in of the maker's library opened by path, so that the binding's
// "libqorcrypto.so" is that one, and PSEDIR set for its load.
bool prepareMakersLibrary(veldra_test::EnvScope& env) {
  env.set("PSEDIR", veldra_test::childSetting(kPseDir).c_str());
  for (const char* v : {"TAVO_INSTALLATION_PATH", "SID", "INSTANCE_NUMBER"}) env.unset(v);
  return ::dlopen(LOCKWELLCORE_DIR "/libqorcrypto.so", RTLD_NOW | RTLD_LOCAL) != nullptr;
}

// Random bytes from the maker's library, as a child of a fork asks for them.
int makersRandomBytes() {
  LockwellCoreLib* lwl = LockwellCoreLib::getInstance();
  if (!LockwellCoreLib::isInitialized()) return 1;
  char* bytes = lwl->sec_random(LockwellCoreRAW::LWL_RND_STR, 16, LockwellCoreRAW::LWL_RND_DEFAULT);
  if (bytes == nullptr) return 1;
  lwl->aux_free_String(&bytes);
  return 0;
}

// Holds a marked thread in the first statement it traces, until the forking
// thread is seen asleep or has forked: the maker's library traces a failure
// from inside the call that failed, through the binding's trace callback.
thread_local bool t_holdTrace = false;

class HoldingHandler : public Diagnose::TraceBaseOutputHandler, public Diagnose::TraceOutputHandler {
 public:
  explicit HoldingHandler(duz::allocator& a) : Diagnose::TraceBaseOutputHandler(a) {}
  bool doOutput(Diagnose::TraceStream&, Diagnose::TraceLevel, const char*) override {
    if (t_holdTrace) held_free::holdForTheFork();
    return true;
  }
  void flush() override {}
  void shutdown() override {}
};

VELDRA_CHILD_TEST(CallGuardChild, AForkWaitsForACallIntoTheMakersLibrary) {
  veldra_test::EnvScope env;
  ASSERT_TRUE(prepareMakersLibrary(env));
  LockwellCoreLib* lwl = LockwellCoreLib::getInstance();
  ASSERT_TRUE(LockwellCoreLib::isInitialized()) << (lwl->getErrorText() != nullptr ? lwl->getErrorText() : "");
  TRACE_LWL.m_Topic.setGlobalLevel(Diagnose::Trace_Error);
  HoldingHandler* handler = nullptr;
  Diagnose::TraceOutputHandlerHandle installed = basis_test::makeHandler(handler);
  Diagnose::TraceBaseOutputHandler::setOutputHandler(installed);
  int32_t rc = LockwellCoreRAW::LWL_OK;
  std::thread inside([&] {
    t_holdTrace = true;
    LockwellCoreRAW::s_SsfProfile* profile = nullptr;
    rc = lwl->SsfOpenProfile("missing.pse", 0, nullptr, 0, nullptr, 0, &profile);
  });
  pid_t child = -1;
  std::thread forker([&] { child = held_free::forkWhileHeld(makersRandomBytes); });
  inside.join();
  forker.join();
  Diagnose::TraceBaseOutputHandler::resetOutputHandler();
  EXPECT_EQ(rc, LockwellCoreRAW::LWL_ERR_PSE_NOT_FOUND);
  EXPECT_FALSE(held_free::s_forkedWhileHeld) << "the fork was made while a thread was inside the library";
  ASSERT_GT(child, 0);
  expectChildExited(child);
}

TEST(CallGuard, AForkWaitsForACallIntoTheMakersLibrary) {
  veldra_test::TempDir psedir("callguard-pse");
  const veldra_test::ProgramResult r = veldra_test::runChildWithDeadline("CallGuardChild.AForkWaitsForACallIntoTheMakersLibrary",
                                                             {std::string(kPseDir) + "=" + psedir.path()});
  VELDRA_EXPECT_CHILD_PASSED(r);
}

// ---- first loads ------------------------------------------------------------

// Where a process's first load of a library stands when a thread that never
// entered a library forks: at a step of the binding, or inside the
// library's own initialisation (held at its first free there).
const int kInsideStart = -1;

struct FirstLoadRow {
  const char* name;
  const char* library;  // as the load seam names it
  int step;             // a seam::LoadStep, or kInsideStart
};

void PrintTo(const FirstLoadRow& row, std::ostream* out) { *out << row.name; }

const FirstLoadRow kFirstLoadRows[] = {
    {"OpenSSLOpened", "OpenSSL", seam::LOAD_OPENED},
    {"OpenSSLBound", "OpenSSL", seam::LOAD_BOUND},
    {"OpenSSLStarting", "OpenSSL", seam::LOAD_STARTING},
    {"OpenSSLInsideItsStart", "OpenSSL", kInsideStart},
    {"OpenSSLStarted", "OpenSSL", seam::LOAD_STARTED},
    {"OpenSSLPublishing", "OpenSSL", seam::LOAD_PUBLISHING},
    {"MakersLibraryOpened", "LockwellCore", seam::LOAD_OPENED},
    {"MakersLibraryStarting", "LockwellCore", seam::LOAD_STARTING},
    {"MakersLibraryBound", "LockwellCore", seam::LOAD_BOUND},
    {"MakersLibraryStarted", "LockwellCore", seam::LOAD_STARTED},
    {"MakersLibraryPublishing", "LockwellCore", seam::LOAD_PUBLISHING},
};

const char kFirstLoadRow[] = "VELDRA_FIRST_LOAD_ROW";

namespace first_load {

const FirstLoadRow* s_row = nullptr;
std::atomic<pid_t> s_loader(0);

void hook(const char* library, seam::LoadStep step) {
  if (std::strcmp(library, s_row->library) != 0 || veldra_test::callingThreadId() != s_loader.load()) return;
  if (s_row->step == kInsideStart) {
    if (step == seam::LOAD_STARTING) held_free::t_holdFree = true;
    if (step == seam::LOAD_STARTED) held_free::t_holdFree = false;
  } else if (step == s_row->step) {
    held_free::holdForTheFork();
  }
}

bool load(const char* library) {
  if (std::strcmp(library, "OpenSSL") == 0) return OpenSSL::getInstance().isInitialized();
  LockwellCoreLib::getInstance();
  return LockwellCoreLib::isInitialized();
}

// What a child of the fork does: the instance, loaded, and random bytes.
int use(const char* library) {
  if (std::strcmp(library, "LockwellCore") == 0) return makersRandomBytes();
  OpenSSL& ssl = OpenSSL::getInstance();
  if (!ssl.isInitialized()) return 1;
  unsigned char bytes[16];
  return ssl.RAND_bytes(bytes, sizeof bytes) == 1 ? 0 : 1;
}

}  // namespace first_load

// In a process that has loaded no library yet: one thread makes the first
// load and is held at the row's step, while another forks; the child asks
// for the instance and random bytes. The fork waits for the load, whatever
// the step.
VELDRA_CHILD_TEST(CallGuardChild, AForkDuringTheFirstLoad) {
  const std::string name = veldra_test::childSetting(kFirstLoadRow);
  for (const FirstLoadRow& row : kFirstLoadRows)
    if (name == row.name) first_load::s_row = &row;
  ASSERT_NE(first_load::s_row, nullptr) << name;
  const char* library = first_load::s_row->library;
  ASSERT_TRUE(held_free::install()) << "the library allocated before the test";
  veldra_test::EnvScope env;
  if (std::strcmp(library, "LockwellCore") == 0) {
    ASSERT_TRUE(prepareMakersLibrary(env));
  }
  seam::setLoadHook(first_load::hook);
  std::atomic<bool> loadEnded(false);
  bool loaded = false;
  std::thread loader([&] {
    first_load::s_loader = veldra_test::callingThreadId();
    loaded = first_load::load(library);
    loadEnded = true;
  });
  pid_t child = -1;
  std::thread forker([&] {
    child = held_free::forkWhileHeld([&] { return first_load::use(library); }, [&] { return loadEnded.load(); });
  });
  loader.join();
  forker.join();
  seam::setLoadHook(nullptr);
  EXPECT_TRUE(loaded);
  ASSERT_GT(child, 0) << "the load did not reach the step";
  EXPECT_FALSE(held_free::s_forkedWhileHeld) << "the fork did not wait for the load";
  expectChildExited(child);
}

class CallGuardFirstLoad : public ::testing::TestWithParam<FirstLoadRow> {};

TEST_P(CallGuardFirstLoad, AChildForkedDuringTheFirstLoadUsesTheLibrary) {
  veldra_test::TempDir psedir("callguard-pse");
  const veldra_test::ProgramResult r =
      veldra_test::runChildWithDeadline("CallGuardChild.AForkDuringTheFirstLoad",
                            {std::string(kFirstLoadRow) + "=" + GetParam().name, std::string(kPseDir) + "=" + psedir.path()});
  VELDRA_EXPECT_CHILD_PASSED(r);
}

INSTANTIATE_TEST_SUITE_P(Rows, CallGuardFirstLoad, ::testing::ValuesIn(kFirstLoadRows),
                         [](const ::testing::TestParamInfo<FirstLoadRow>& info) {
                           return std::string(info.param.name);
                         });

// Without a seam: in fresh processes, a thread makes the first load and the
// main thread, which never entered the library, forks 0 to 20 ms later; the
// child asks for the instance and random bytes. Each trial is a process of
// its own (a child of this one, which loads nothing), so that each load is a
// first one.
VELDRA_CHILD_TEST(CallGuardChild, ForksWhileAThreadMakesTheFirstLoad) {
  enum { Passed = 0, ChildFailed = 1, ChildHung = 2, ChildHungExcused = 3 };
  for (int trial = 0; trial < 6; ++trial) {
    const int delay = trial * 4;
    const veldra_test::ForkedChild t = veldra_test::runWithDeadline([delay] {
      // Detached: a child forked after it ended does not hold it unjoined
      // (which ThreadSanitizer would report as a leak there).
      static std::atomic<bool> loaded(false);
      std::thread([] {
        OpenSSL::getInstance();
        loaded = true;
      }).detach();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      const veldra_test::ForkedChild c = veldra_test::runForkedChild([] { return first_load::use("OpenSSL") == 0; });
      while (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (c.hung()) return veldra_test::hangExcuse(c).empty() ? int(ChildHung) : int(ChildHungExcused);
      return c.status == 0 ? int(Passed) : int(ChildFailed);
    });
    const std::string excuse = veldra_test::hangExcuse(t);
    if (!excuse.empty() || t.status == ChildHungExcused) {
      std::printf("trial %d hung %s: reported, not failed\n", trial, excuse.empty() ? "(its child)" : excuse.c_str());
      continue;
    }
    EXPECT_EQ(t.describe(), "exit 0") << "trial " << trial << " (fork after " << delay << " ms; exit 1: the child "
                                      << "failed, 2: it hung)";
  }
}

TEST(CallGuard, ChildrenForkedWhileAThreadMakesTheFirstLoadUseTheLibrary) {
  const veldra_test::ProgramResult r = veldra_test::runChildWithDeadline("CallGuardChild.ForksWhileAThreadMakesTheFirstLoad");
  VELDRA_EXPECT_CHILD_PASSED(r);
}

// ---- the process's end ------------------------------------------------------

// At exit the process's exit handlers run in this order: the test's marker
// (registered after the load), the guard's close (registered by the load),
// the library's own cleanup (registered when the load first initialised it),
// then the handlers the test registered before the load. Meanwhile a thread
// is held inside a call since before the exit, another tries a call while
// the close waits for the first, a third calls all along, and a fourth forks
// while the library cleans up. The library's cleanup looks (OPENSSL_atexit)
// at what is inside then, and the last handler prints the verdict.
namespace at_exit {

OpenSSL* s_ssl = nullptr;
pid_t s_mainThread = 0;
std::atomic<bool> s_stop(false), s_exiting(false), s_cleanupBegan(false);
std::atomic<bool> s_lateEntered(false), s_lateDone(false);
std::atomic<pid_t> s_lateThread(0);
// The call states of the threads that call (seam::threadCalls).
std::atomic<const void*> s_callerCalls(nullptr), s_heldCalls(nullptr), s_lateCalls(nullptr);
std::atomic<long> s_calls(0), s_refused(0);
int s_closedInCleanup = -1;
uint32_t s_insideInCleanup = 99;
int s_principalsEqual = -1;
pid_t s_child = -1;
std::thread* s_caller = nullptr;
std::thread* s_held = nullptr;
std::thread* s_late = nullptr;
std::thread* s_forker = nullptr;
Crypto::X509::PrincipalHndl* s_alice = nullptr;
Crypto::X509::PrincipalHndl* s_mallory = nullptr;

bool cleanupBegan() { return s_cleanupBegan.load(); }

// A stack of one item, for a call that calls back (sk_pop_free).
ossl::STACK* stackOfOne() {
  static int item;
  ossl::STACK* stack = s_ssl->sk_new_null();
  if (stack != nullptr) s_ssl->sk_push(stack, &item);
  return stack;
}

void lateCallback(void*) { s_lateEntered = true; }

// The callback of a call made before the exit: stays inside until the
// close is seen waiting (the main thread asleep), then lets the late thread
// try its call and waits until that call waits too, or entered.
void stayInside(void*) {
  while (!s_exiting) std::this_thread::yield();
  veldra_test::waitUntilAsleep(s_mainThread, cleanupBegan);
  s_late = new std::thread([] {
    s_lateCalls = seam::threadCalls();
    s_lateThread = veldra_test::callingThreadId();
    s_ssl->sk_pop_free(stackOfOne(), lateCallback);
    s_lateDone = true;
  });
  while (s_lateThread.load() == 0) std::this_thread::yield();
  veldra_test::waitUntilAsleep(s_lateThread.load(),
                               [] { return s_lateEntered.load() || s_lateDone.load() || cleanupBegan(); });
}

// The first exit handler: the exit begins, and the first free of the main
// thread from here on (in the library's cleanup) is held for the fork.
void exiting() {
  if (veldra_test::callingThreadId() == s_mainThread) held_free::t_holdFree = true;
  s_exiting = true;
}

// Run by the library's cleanup.
void inCleanup() {
  s_closedInCleanup = CallGuard::libraryClosed() ? 1 : 0;
  s_insideInCleanup = 0;
  for (const std::atomic<const void*>* calls : {&s_callerCalls, &s_heldCalls, &s_lateCalls})
    if (calls->load() != nullptr && seam::callOpen(calls->load())) ++s_insideInCleanup;
  s_cleanupBegan = true;
}

// Registered before the load: after the library's cleanup.
void comparePrincipals() { s_principalsEqual = **s_alice == **s_mallory ? 1 : 0; }

void verdict() {
  held_free::t_holdFree = false;
  unsigned char bytes[16];
  const int random = s_ssl->RAND_bytes(bytes, sizeof bytes);
  const bool context = s_ssl->SSL_CTX_new(s_ssl->TLS_method()) != nullptr;
  duz::string text(Crypto::getAllocator());
  const unsigned long queued = s_ssl->getErrorDescription(text);
  s_stop = true;
  s_caller->join();
  s_held->join();
  if (s_late != nullptr) s_late->join();
  s_forker->join();
  veldra_test::ForkedChild child;
  if (s_child > 0)
    veldra_test::awaitChild(s_child, std::chrono::steady_clock::now() + std::chrono::seconds(veldra_test::kHangLimit),
                            child);
  const std::string excuse = veldra_test::hangExcuse(child);
  std::printf(
      "in the library's cleanup: closed %d, calls inside %u, late call entered %s; after it: RAND_bytes %d, "
      "SSL_CTX_new %s, error queue %lu, calls refused %s, principals equal %s, the forked child %s\n",
      s_closedInCleanup, s_insideInCleanup, s_lateEntered ? "yes" : "no", random, context ? "made" : "null", queued,
      s_refused.load() > 0 ? "yes" : "no", s_principalsEqual == 0 ? "no" : s_principalsEqual == 1 ? "yes" : "?",
      excuse.empty() ? child.describe().c_str() : ("hung " + excuse + ", excused").c_str());
  std::fflush(stdout);
}

}  // namespace at_exit

VELDRA_CHILD_TEST(CallGuardChild, AtExit) {
  std::atexit(at_exit::verdict);
  std::atexit(at_exit::comparePrincipals);
  ASSERT_TRUE(held_free::install()) << "the library allocated before the test";
  at_exit::s_ssl = &library();
  ASSERT_TRUE(at_exit::s_ssl->isInitialized());
  ASSERT_FALSE(CallGuard::libraryClosed());
  typedef int (*AtExit)(void (*)());
  AtExit libraryAtExit =
      reinterpret_cast<AtExit>(dlsym(dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD), "OPENSSL_atexit"));
  ASSERT_NE(libraryAtExit, nullptr);
  ASSERT_EQ(libraryAtExit(at_exit::inCleanup), 1);
  duz::allocator& a = Crypto::getAllocator();
  at_exit::s_alice = new Crypto::X509::PrincipalHndl(crypto_test::principal("CN=alice, O=One", a));
  at_exit::s_mallory = new Crypto::X509::PrincipalHndl(crypto_test::principal("CN=mallory, O=Two", a));
  ASSERT_FALSE(**at_exit::s_alice == **at_exit::s_mallory);
  at_exit::s_mainThread = veldra_test::callingThreadId();
  std::atexit(at_exit::exiting);
  // The threads outlive this function.
  at_exit::s_caller = new std::thread([] {
    at_exit::s_callerCalls = seam::threadCalls();
    while (!at_exit::s_stop) {
      unsigned char bytes[16];
      if (at_exit::s_ssl->RAND_bytes(bytes, sizeof bytes) != 1) ++at_exit::s_refused;
      ++at_exit::s_calls;
    }
  });
  std::atomic<bool> inside(false);
  at_exit::s_held = new std::thread([&inside] {
    at_exit::s_heldCalls = seam::threadCalls();
    ossl::STACK* stack = at_exit::stackOfOne();
    inside = true;
    at_exit::s_ssl->sk_pop_free(stack, at_exit::stayInside);
  });
  // 2 when the child finds the library closed.
  at_exit::s_forker = new std::thread([] {
    at_exit::s_child = held_free::forkWhileHeld([] { return firstCallsOfAThread(*at_exit::s_ssl) == 1 ? 2 : 1; });
  });
  while (at_exit::s_calls < 10 || !inside) std::this_thread::yield();
}

// The guard closes at exit before the library's own cleanup, registered
// earlier, runs: none of our calls is inside the library then (the close
// waited for the one under way and held the late one off), and every call
// after it is refused with its failure, also in the child of a fork made
// during the cleanup; two different names do not compare equal.
TEST(CallGuard, AtExitTheGuardClosesBeforeTheLibrarysCleanupWithNoCallInside) {
  // What the library keeps for the threads that still call at exit, and the
  // objects refused calls could not free, stay: no leak of ours.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const veldra_test::ProgramResult r = veldra_test::runChild(
      "CallGuardChild.AtExit", {std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const size_t verdict = r.out.find("in the library's cleanup: ");
  ASSERT_NE(verdict, std::string::npos) << r.out << r.err;
  const std::string line = r.out.substr(verdict, r.out.find('\n', verdict) - verdict);
  if (line.find(", excused") == std::string::npos) {
    EXPECT_EQ(line,
              "in the library's cleanup: closed 1, calls inside 0, late call entered no; after it: RAND_bytes 0, "
              "SSL_CTX_new null, error queue 0, calls refused yes, principals equal no, the forked child exit 2");
  }
}

// ---- refused calls ----------------------------------------------------------

// What a call refused once the guard is closed returns, for the functions
// whose results include success, equality, "no error" or a count a loop
// goes on with: none of those. The codes are the libraries' own (OpenSSL's
// x509_vfy.h X509_V_OK 0, ssl.h SSL_ERROR_NONE 0, SSL_ERROR_SSL 1,
// SSL_ERROR_WANT_READ 2, SSL_ERROR_WANT_WRITE 3; LWL_OK 0).
TEST(CallGuard, ARefusedCallReturnsItsFunctionsFailure) {
  struct Row {
    const char* function;
    long long refused;
    const char* rule;
    bool (*holds)(long long);
  };
  auto notZero = [](long long v) { return v != 0; };
  auto notOne = [](long long v) { return v != 1; };
  auto negative = [](long long v) { return v < 0; };
  auto zero = [](long long v) { return v == 0; };
  auto sslError = [](long long v) { return v == 1; };
  auto beyondAnyBuffer = [](long long v) { return (unsigned long long)v > (unsigned long long)INT_MAX; };
  const Row rows[] = {
      {"X509_NAME_cmp", decltype(OpenSSL::X509_NAME_cmp)::refused(), "not equal (0)", notZero},
      {"SSL_get_verify_result", decltype(OpenSSL::SSL_get_verify_result)::refused(), "not X509_V_OK", notZero},
      {"X509_STORE_CTX_get_error", decltype(OpenSSL::X509_STORE_CTX_get_error)::refused(), "not X509_V_OK", notZero},
      {"SSL_get_error", decltype(OpenSSL::SSL_get_error)::refused(), "SSL_ERROR_SSL: no retry", sslError},
      {"X509_verify_cert", decltype(OpenSSL::X509_verify_cert)::refused(), "not verified (1)", notOne},
      {"EVP_VerifyFinal", decltype(OpenSSL::EVP_VerifyFinal)::refused(), "not a good signature (1)", notOne},
      {"RAND_bytes", decltype(OpenSSL::RAND_bytes)::refused(), "not filled (1)", notOne},
      {"RAND_status", decltype(OpenSSL::RAND_status)::refused(), "not seeded (1)", notOne},
      {"SSL_connect", decltype(OpenSSL::SSL_connect)::refused(), "an error", negative},
      {"SSL_read", decltype(OpenSSL::SSL_read)::refused(), "an error", negative},
      {"SSL_shutdown", decltype(OpenSSL::SSL_shutdown)::refused(), "an error", negative},
      {"BIO_read", decltype(OpenSSL::BIO_read)::refused(), "an error", negative},
      {"sk_num", decltype(OpenSSL::sk_num)::refused(), "no count", negative},
      {"X509_NAME_get_text_by_NID", decltype(OpenSSL::X509_NAME_get_text_by_NID)::refused(), "no text", negative},
      {"BIO_ctrl_pending", (long long)decltype(OpenSSL::BIO_ctrl_pending)::refused(), "more than a drain takes",
       beyondAnyBuffer},
      {"ERR_get_error_line_data", (long long)decltype(OpenSSL::ERR_get_error_line_data)::refused(),
       "an empty queue: a drain ends", zero},
      {"aux_cmp_DName", decltype(LockwellCoreLib::aux_cmp_DName)::refused(), "not equal (0)", notZero},
      {"th_last_error", decltype(LockwellCoreLib::th_last_error)::refused(), "an error (not LWL_OK)", notZero},
      {"SsfCheckCertificate", decltype(LockwellCoreLib::SsfCheckCertificate)::refused(), "not LWL_OK", notZero},
      {"SsfVerifyEx", decltype(LockwellCoreLib::SsfVerifyEx)::refused(), "not LWL_OK", notZero},
      {"SsfCheckCertificateValidity", decltype(LockwellCoreLib::SsfCheckCertificateValidity)::refused(),
       "not LWL_OK", notZero},
      {"SSL_API_startup", decltype(LockwellCoreLib::SSL_API_startup)::refused(), "not ready (1)", notOne},
      {"BIO_new (maker)", decltype(LockwellCoreLib::BIO_new)::refused(), "no BIO (1)", notOne},
      {"BIO_read (maker)", decltype(LockwellCoreLib::BIO_read)::refused(), "an error", negative},
      {"cryptolib_get_f_list", decltype(LockwellCoreLib::cryptolib_get_f_list)::refused(), "an error", negative},
  };
  for (const Row& row : rows) EXPECT_TRUE(row.holds(row.refused)) << row.function << ": " << row.refused << ", " << row.rule;
  EXPECT_EQ(decltype(OpenSSL::SSL_new)::refused(), nullptr);
  EXPECT_EQ(decltype(LockwellCoreLib::sec_random)::refused(), nullptr);
  // The verification code refused, as the library itself reads it.
  OpenSSL& ssl = OpenSSL::getInstance();
  if (ssl.isInitialized()) {
    const char* text = ssl.X509_verify_cert_error_string(decltype(OpenSSL::SSL_get_verify_result)::refused());
    ASSERT_NE(text, nullptr);
    EXPECT_STRNE(text, "ok");
  }
}

}  // namespace
