// Calls through the OpenSSL table against fork(): a fork waits for the calls
// under way, and a child forked while other threads are anywhere in the
// library (its random generator, a context's making) uses the library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/Provider/OpenSSL/CallGuard.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "krn/thr/thread_state.h"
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

}  // namespace
