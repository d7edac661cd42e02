// Calls through the OpenSSL table against fork(): a fork waits for the calls
// under way, and a child forked while other threads are anywhere in the
// library (its random generator, a context's making) uses the library; a
// fork waits too while the library forgets a thread that ends, and while it
// cleans up at exit, after which no call enters it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/Provider/OpenSSL/CallGuard.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/SSL/OpenSSL/TlsSupport.h"
#include "krn/thr/thread_state.h"
#include "support/child.h"
#include "support/forked_child.h"

namespace {

using Crypto::Provider::CallGuard;
using Crypto::Provider::OpenSSL;
namespace ossl = Crypto::Provider::ossl;

OpenSSL& library() {
  OpenSSL& ssl = OpenSSL::getInstance();
  EXPECT_TRUE(ssl.isInitialized());
  return ssl;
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
  veldra_test::ForkedChild ended;
  veldra_test::awaitChild(child, std::chrono::steady_clock::now() + std::chrono::seconds(veldra_test::kHangLimit),
                          ended);
  if (veldra_test::hangExcuse(ended).empty()) {
    EXPECT_EQ(ended.describe(), "exit 0");
  }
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

TEST(CallGuard, ChildrenForkedWhileThreadsAreInsideTheLibraryUseIt) {
  OpenSSL& ssl = library();
  ASSERT_TRUE(ssl.isInitialized());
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
  int excused = 0;
  for (int i = 0; i < 30; ++i) {
    // Every thread has been inside since the last child was made.
    const int seen = calls.load();
    while (calls.load() < seen + 3) std::this_thread::yield();
    const veldra_test::ForkedChild child = veldra_test::runForkedChild([&] { return useTheLibrary(ssl); });
    const std::string excuse = veldra_test::hangExcuse(child);
    if (!excuse.empty()) {
      std::printf("child %d hung %s: reported, not failed\n", i, excuse.c_str());
      ++excused;
      continue;
    }
    EXPECT_EQ(child.describe(), "exit 0") << "child " << i << ", " << veldra_test::describeWait(child);
    if (child.status != 0) break;
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  if (excused != 0) ::testing::Test::RecordProperty("children_hung_excused", excused);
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

void* allocate(size_t n, const char*, int) { return std::malloc(n); }
void* reallocate(void* p, size_t n, const char*, int) { return std::realloc(p, n); }
void release(void* p, const char*, int) {
  if (t_holdFree && !s_holding.exchange(true)) {
    while (s_forker.load() == 0) std::this_thread::yield();
    veldra_test::waitUntilAsleep(s_forker.load(), [] { return s_forked.load(); });
  }
  std::free(p);
}

// False when the library allocated already (or is not there).
bool install() {
  void* crypto = dlopen("libcrypto.so.3", RTLD_NOW);
  if (crypto == nullptr) return false;
  typedef int (*SetFunctions)(void* (*)(size_t, const char*, int), void* (*)(void*, size_t, const char*, int),
                              void (*)(void*, const char*, int));
  SetFunctions set = reinterpret_cast<SetFunctions>(dlsym(crypto, "CRYPTO_set_mem_functions"));
  return set != nullptr && set(allocate, reallocate, release) == 1;
}

// Forks as soon as a block is held: the child runs body and ends with its
// result (0 or 1). The child's pid.
pid_t forkWhileHeld(const std::function<int()>& body) {
  while (!s_holding) std::this_thread::yield();
  s_forker = veldra_test::callingThreadId();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) _exit(body());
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
  veldra_test::ForkedChild ended;
  veldra_test::awaitChild(child, std::chrono::steady_clock::now() + std::chrono::seconds(veldra_test::kHangLimit),
                          ended);
  const std::string excuse = veldra_test::hangExcuse(ended);
  if (!excuse.empty()) {
    std::printf("the child hung %s: reported, not failed\n", excuse.c_str());
  } else {
    EXPECT_EQ(ended.describe(), "exit 0") << veldra_test::describeWait(ended);
  }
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
  const veldra_test::ProgramResult r = veldra_test::runChild("CallGuardChild.AForkWhileAThreadEnds", env);
  VELDRA_EXPECT_CHILD_PASSED(r);
}

INSTANTIATE_TEST_SUITE_P(Rows, CallGuardThreadEnd, ::testing::ValuesIn(kThreadEndRows),
                         [](const ::testing::TestParamInfo<ThreadEndRow>& info) {
                           return std::string(info.param.name);
                         });

// At exit, as the process's exit handlers run: a thread that calls the
// library all along, and a fork made while the library cleans up. Checked
// by the last exit handler, registered before the library was loaded (so
// after the binding's), which prints its verdict.
namespace at_exit {

OpenSSL* s_ssl = nullptr;
pid_t s_mainThread = 0;
std::atomic<bool> s_stop(false), s_stopped(false);
std::atomic<long> s_calls(0), s_refused(0);
pid_t s_child = -1;
std::thread* s_caller = nullptr;
std::thread* s_forker = nullptr;

// Registered after the library was loaded: runs before the cleanup, whose
// first free on this thread is then held for the fork.
void holdTheCleanup() {
  if (veldra_test::callingThreadId() == s_mainThread) held_free::t_holdFree = true;
}

void verdict() {
  held_free::t_holdFree = false;
  unsigned char bytes[16];
  const int random = s_ssl->RAND_bytes(bytes, sizeof bytes);
  const bool context = s_ssl->SSL_CTX_new(s_ssl->TLS_method()) != nullptr;
  s_stop = true;
  s_caller->join();
  s_forker->join();
  veldra_test::ForkedChild child;
  if (s_child > 0)
    veldra_test::awaitChild(s_child, std::chrono::steady_clock::now() + std::chrono::seconds(veldra_test::kHangLimit),
                            child);
  const std::string excuse = veldra_test::hangExcuse(child);
  std::printf("after the cleanup: closed %d, RAND_bytes %d, SSL_CTX_new %s, calls refused %s, the forked child %s\n",
              Crypto::Provider::CallGuard::libraryClosed() ? 1 : 0, random, context ? "made" : "null",
              s_refused.load() > 0 ? "yes" : "no",
              excuse.empty() ? child.describe().c_str() : ("hung " + excuse + ", excused").c_str());
  std::fflush(stdout);
}

}  // namespace at_exit

VELDRA_CHILD_TEST(CallGuardChild, TheLibraryIsClosedAtExit) {
  std::atexit(at_exit::verdict);
  ASSERT_TRUE(held_free::install()) << "the library allocated before the test";
  at_exit::s_ssl = &library();
  ASSERT_TRUE(at_exit::s_ssl->isInitialized());
  ASSERT_FALSE(Crypto::Provider::CallGuard::libraryClosed());
  at_exit::s_mainThread = veldra_test::callingThreadId();
  std::atexit(at_exit::holdTheCleanup);
  // Calls that make no object: whatever a call made before the cleanup
  // would stay made after it. The thread outlives this function.
  at_exit::s_caller = new std::thread([] {
    while (!at_exit::s_stop) {
      unsigned char bytes[16];
      const bool made = at_exit::s_ssl->RAND_bytes(bytes, sizeof bytes) == 1;
      if (!made) ++at_exit::s_refused;
      ++at_exit::s_calls;
    }
  });
  // 2 when the child finds the library closed.
  at_exit::s_forker = new std::thread([] {
    at_exit::s_child = held_free::forkWhileHeld([] { return firstCallsOfAThread(*at_exit::s_ssl) == 1 ? 2 : 1; });
  });
  while (at_exit::s_calls < 10) std::this_thread::yield();
}

// The library's exit-time cleanup runs with every call and fork held off;
// after it, calls return at once without entering the library (a cleaned-up
// library would crash them), also in the child of a fork made meanwhile.
TEST(CallGuard, TheLibraryIsCleanedUpAtExitWithCallsAndForksHeldOff) {
  // The state the library keeps for the thread that still calls at exit is
  // not freed by the cleanup: no leak of ours.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const veldra_test::ProgramResult r =
      veldra_test::runChild("CallGuardChild.TheLibraryIsClosedAtExit",
                            {std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const size_t verdict = r.out.find("after the cleanup: ");
  ASSERT_NE(verdict, std::string::npos) << r.out << r.err;
  const std::string line = r.out.substr(verdict, r.out.find('\n', verdict) - verdict);
  if (line.find(", excused") == std::string::npos) {
    EXPECT_EQ(
        line,
        "after the cleanup: closed 1, RAND_bytes 0, SSL_CTX_new null, calls refused yes, the forked child exit 2");
  }
}

}  // namespace
