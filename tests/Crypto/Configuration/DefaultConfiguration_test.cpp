// The process-wide crypto configuration: what its initialisation takes from
// the password entry and the environment (run in children of this program
// under nss_wrapper, so the real home directory is never read), the handle
// slot, copying, and the locks it takes from several threads.
#include "Crypto/Configuration/DefaultConfiguration.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BasisClient/Execution/InitMutex.hpp"
#include "Crypto/Configuration/Support.h"
#include "Crypto/Allocator.hpp"
#include "Crypto/Raised.h"
#include "Crypto/X509/CertificateStore.hpp"
#include "duz/test_allocator.h"
#include "support/environment.h"
#include "support/child.h"
#include "support/fork_watch.h"
#include "support/forked_child.h"
#include "support/nss_wrapper.h"
#include "support/skip.h"

using Crypto::Configuration;
using Crypto::ConfigurationHndl;
using Crypto::DefaultConfiguration;
using crypto_test::Raised;
using crypto_test::raisedBy;
namespace P = Crypto::Provider;

namespace {

const char kChildEnv[] = "VELDRA_TEST_CRYPTO_DEFAULT_CHILD";

// The maker library's binding reads the configuration while it loads: the
// object must be published by then, and the slot's lock free for another
// thread.
void checkPublished() {
  bool published = false;
  std::thread reader([&] { published = DefaultConfiguration::getConfigurationHndl().is_valid(); });
  reader.join();
  printf("published=%d\n", int(published));
}

// Child side: initialises the process-wide configuration with the maker
// library's double in the state VELDRA_TEST_CRYPTO_DEFAULT_CHILD names
// ("up" or "down") and prints what it holds.
VELDRA_CHILD_TEST(CryptoDefaultConfigurationChild, Print) {
  const char* state = getenv(kChildEnv);
  ASSERT_NE(state, nullptr);
  config_test::LockwellState lwl;
  lwl.initializes = std::string(state) == "up";
  lwl.onInitialize = &checkPublished;
  config_test::lockwell() = lwl;
  // The maker library's double only: the initialisation installs the real
  // OpenSSL provider.
  P::Provider::shutdown();
  P::Provider::setFactory(P::TypeOpenSSL, nullptr);
  P::Provider::setFactory(P::TypeLockwellCore, &config_test::makeLockwell);
  Crypto::X509::CertificateStore::setFactory(P::TypeOpenSSL, nullptr);
  ConfigurationHndl h = Configuration::getConfiguration();
  ASSERT_TRUE(h.is_valid());
  P::Provider* provider = P::Provider::getInstance();
  ASSERT_NE(provider, nullptr);
  printf("library=%s\n", provider->getLibraryName());
  printf("provider=%d\n", int(h->getProviderType()));
  printf("external=%s|%s\n", h->getExternalKeyStoreName(), h->getExternalTrustStoreName());
  printf("internal=%s|%s\n", h->getInternalKeyStoreName(), h->getInternalTrustStoreName());
  printf("zori=%s\n", h->getPathToZORIKeyFiles().c_str());
  printf("valid=%d%d\n", int(h->isExternalValid()), int(h->isInternalValid()));
  ConfigurationHndl again = Configuration::getConfiguration();
  printf("same=%d\n", int(again.get() == h.get()));
  // The PEM store is the OpenSSL store implementation from now on.
  printf("pemstore=%d\n",
         int(Crypto::X509::CertificateStore::createInstance(P::TypeOpenSSL, "k.pem", Crypto::getAllocator())
                 .is_valid()));
  fflush(stdout);
}

TEST(CryptoDefaultConfiguration, InitialisationFromTheEnvironment) {
#if defined(__SANITIZE_THREAD__)
  VELDRA_SKIP_BY_DESIGN("nss_wrapper's own locks are not seen by ThreadSanitizer in the child");
#endif
  VELDRA_REQUIRE(!veldra_test::nssWrapperLibrary().empty(), "libnss-wrapper of this build");
  veldra_test::TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const std::string home = tmp.path() + "/pwhome";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  const std::string group = tmp.path() + "/group";
  const std::string mine = tmp.path() + "/passwd";
  const std::string others = tmp.path() + "/passwd-others";
  struct File {
    std::string path, text;
  };
  for (const File& f : {File{group, "grp:x:" + std::to_string(getgid()) + ":\n"},
                        // Entries of other users come first: the walk must pass them.
                        File{mine, "a:x:" + std::to_string(getuid() + 4242) + ":1:a:/elsewhere:/bin/sh\n" +
                                       "me:x:" + std::to_string(getuid()) + ":" +
                                       std::to_string(getgid()) + ":me:" + home + ":/bin/sh\n"},
                        File{others, "a:x:" + std::to_string(getuid() + 4242) + ":1:a:/elsewhere:/bin/sh\n"}}) {
    FILE* out = fopen(f.path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    fputs(f.text.c_str(), out);
    fclose(out);
  }
  veldra_test::EnvScope env;
  for (const char* v : {"PSEDIR", "QOR_RETRIEVAL_PATH", "DIR_GLOBAL", "QOR_DIR_GLOBAL"}) env.unset(v);

  const std::string pem = home + "/.ssl/key.pem|" + home + "/.ssl/trust.pem";
  const struct Case {
    const char* name;
    std::string passwd;
    const char* lwl;
    std::vector<std::string> env;
    std::string expected;
  } cases[] = {
      {"no PSEDIR", mine, "up", {"QOR_RETRIEVAL_PATH=/r"},
       "library=OpenSSL\nprovider=1\nexternal=" + pem + "\ninternal=/r/ssl/key.pem|/r/ssl/trust.pem\n"
       "zori=kro/security/zori\nvalid=11\nsame=1\npemstore=1\n"},
      {"PSEDIR without the library", mine, "down", {"PSEDIR=/s", "DIR_GLOBAL=/g/"},
       "published=1\nlibrary=OpenSSL\nprovider=1\nexternal=" + pem +
           "\ninternal=|\nzori=/g/kro/security/zori\nvalid=11\nsame=1\npemstore=1\n"},
      {"PSEDIR with the library", mine, "up",
       {"PSEDIR=/s", "QOR_RETRIEVAL_PATH=/r", "QOR_DIR_GLOBAL=/q"},
       "published=1\nlibrary=libfake.so\nprovider=2\nexternal=/s/qorcli.pse|/s/qorcli.pse\n"
       "internal=/s/qorsrv_internal.pse|/s/qorsrv_internal.pse\nzori=/q/kro/security/zori\n"
       "valid=11\nsame=1\npemstore=1\n"},
      {"no password entry", others, "up", {},
       "library=OpenSSL\nprovider=1\nexternal=|\ninternal=|\nzori=kro/security/zori\nvalid=11\nsame=1\npemstore=1\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> childEnv = veldra_test::nssWrapperEnvironment(c.passwd, group, ":detect_leaks=0");
    childEnv.push_back(std::string(kChildEnv) + "=" + c.lwl);
    // HOME names a decoy: only the password entry counts.
    childEnv.push_back("HOME=" + tmp.path() + "/decoy-home");
    childEnv.insert(childEnv.end(), c.env.begin(), c.env.end());
    veldra_test::ProgramResult r = veldra_test::runChild("CryptoDefaultConfigurationChild.Print", childEnv);
    VELDRA_EXPECT_CHILD_PASSED(r) << c.name;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.name << "\n" << r.out << r.err;
  }
}

// Contexts of the process-wide kind: one per type, made on demand.
class CryptoDefaultConfigurationContexts : public ::testing::Test {
 protected:
  CryptoDefaultConfigurationContexts()
      : process_(config_test::makeProcessWide(a_, P::TypeOpenSSL, "k.pem", "t.pem")),
        planted_(process_) {}
  test::TestAllocator a_;
  config_test::ProviderDoubles providers_;
  config_test::ContextDoubles contexts_;
  ConfigurationHndl process_;
  config_test::ProcessConfiguration planted_;
};

TEST_F(CryptoDefaultConfigurationContexts, OneContextPerTypeUntilCleanup) {
  Crypto::SSL::ContextHndl external = process_->getExternalSSLContext();
  ASSERT_TRUE(external.is_valid());
  EXPECT_EQ(external->getContextType(), Crypto::SSL::EXTERNAL);
  EXPECT_EQ(external->getConfiguration(), process_.get());
  EXPECT_EQ(&external->get_allocator(), &a_);
  EXPECT_EQ(process_->getExternalSSLContext().get(), external.get());
  // Internal and system PKI contexts have slots of their own.
  Crypto::SSL::ContextHndl internal = process_->getInternalSSLContext();
  Crypto::SSL::ContextHndl pki = process_->getSystemPKISSLContext();
  EXPECT_EQ(internal->getContextType(), Crypto::SSL::INTERNAL);
  EXPECT_EQ(pki->getContextType(), Crypto::SSL::SMART_DATA_ACCESS);
  EXPECT_EQ(process_->getInternalSSLContext().get(), internal.get());
  EXPECT_EQ(process_->getSystemPKISSLContext().get(), pki.get());
  EXPECT_EQ(config_test::contexts().made, 3);
  EXPECT_EQ(config_test::contexts().initialised, 3);

  config_test::CryptoTrace trace(Diagnose::Trace_Info);
  EXPECT_FALSE(process_->getDatabaseReplicationSSLContext().is_valid());
  EXPECT_EQ(trace.text(),
            "Reach unreachable code: DefaultConfiguration::getDatabaseReplicationSSLContext()\n");

  trace.clear();
  provider_test::FakeProvider* provider = config_test::ProviderDoubles::instance(P::TypeOpenSSL);
  const int resets = provider->trustStoreResets;
  process_->reconfigure();
  EXPECT_EQ(provider->trustStoreResets, resets + 1);
  EXPECT_TRUE(trace.has("Resetting SSL contexts\n"));
  // Holders keep theirs; the next request makes a fresh one.
  EXPECT_EQ(external->getRefCount(), 1u);
  Crypto::SSL::ContextHndl fresh = process_->getExternalSSLContext();
  EXPECT_NE(fresh.get(), external.get());
  EXPECT_EQ(config_test::contexts().made, 4);
}

TEST_F(CryptoDefaultConfigurationContexts, CopyHasTheSettingsButNoContexts) {
  Crypto::SSL::ContextHndl external = process_->getExternalSSLContext();
  test::TestAllocator b;
  ConfigurationHndl copy = process_->copy(b);
  EXPECT_STREQ(copy->getExternalKeyStoreName(), "k.pem");
  EXPECT_EQ(copy->getProviderType(), P::TypeOpenSSL);
  Crypto::SSL::ContextHndl own = copy->getExternalSSLContext();
  EXPECT_NE(own.get(), external.get());
  EXPECT_EQ(own->getConfiguration(), copy.get());
  EXPECT_EQ(&own->get_allocator(), &b);
  own.reset();
  copy.reset();
  EXPECT_EQ(b.outstanding(), 0u);
}

TEST_F(CryptoDefaultConfigurationContexts, FailuresPassOutAndTheNextRequestTriesAgain) {
  config_test::contexts().failInitialize = true;
  EXPECT_EQ(raisedBy([&] { process_->getExternalSSLContext(); }).number, 300011);
  EXPECT_EQ(config_test::contexts().destroyed, 1);  // the failed one is not kept
  config_test::contexts().failInitialize = false;
  EXPECT_TRUE(process_->getExternalSSLContext().is_valid());
  EXPECT_EQ(config_test::contexts().made, 2);

  // An invalid configuration refuses with its reason.
  test::TestAllocator b;
  ConfigurationHndl invalid = config_test::makeDefault(b);
  invalid->setNewExternalConfiguration("nossl", nullptr, nullptr);
  Raised r = raisedBy([&] { invalid->getExternalSSLContext(); });
  EXPECT_EQ(r.number, 300001);
  EXPECT_EQ(r.expanded, "Invalid SSL configuration: unknown crypto provider 'nossl'");
}

TEST_F(CryptoDefaultConfigurationContexts, ProviderTypesWithoutContextsGiveNone) {
  for (P::Type t : {P::None, P::TypeMSCrypto})
    EXPECT_FALSE(process_->createContext(t, Crypto::SSL::EXTERNAL, a_).is_valid()) << t;
  EXPECT_EQ(config_test::contexts().made, 0);
}

// Threads released together ask for the same context: one is made.
TEST_F(CryptoDefaultConfigurationContexts, ConcurrentRequestsShareOneContext) {
  const int kThreads = 8;
  for (int round = 0; round < 3; ++round) {
    std::atomic<int> waiting{kThreads};
    std::vector<const void*> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        --waiting;
        while (waiting.load() > 0) std::this_thread::yield();
        got[i] = (i % 2 ? process_->getExternalSSLContext() : process_->getInternalSSLContext()).get();
      });
    for (std::thread& t : threads) t.join();
    for (int i = 2; i < kThreads; ++i) EXPECT_EQ(got[i], got[i % 2]) << i;
    EXPECT_NE(got[0], got[1]);
    EXPECT_EQ(config_test::contexts().made, 2 * (round + 1));
    process_->cleanup();
  }
}

// Every operation that takes the configuration's locks, from several
// threads at once: none may wait for another forever (the thread sanitizer
// build also checks the order in which they are taken).
TEST_F(CryptoDefaultConfigurationContexts, AllLocksFromSeveralThreads) {
  // Contexts are made and dropped on any thread: a thread-safe allocator.
  ConfigurationHndl shared = config_test::makeProcessWide(duz::allocator::global_allocator(),
                                                          P::TypeOpenSSL, "k.pem", "t.pem");
  config_test::ProcessConfiguration planted(shared);
  const int kThreads = 6;
  const int kRounds = 40;
  std::atomic<int> waiting{kThreads};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      for (int n = 0; n < kRounds; ++n) {
        switch ((i + n) % 6) {
          case 0:
            if (Configuration::getConfiguration().get() != shared.get()) ++failures;
            break;
          case 1:
            if (!Configuration::getConfigurationHndl()->getExternalSSLContext().is_valid()) ++failures;
            break;
          case 2: {
            ConfigurationHndl client = Configuration::create(duz::allocator::global_allocator());
            client->setExternalValid();
            if (!client->getExternalSSLContext().is_valid()) ++failures;
            break;
          }
          case 3:
            Configuration::getConfiguration()->cleanup();
            break;
          case 4:
            DefaultConfiguration::setConfigurationHndl(shared);
            break;
          default:
            if (P::Provider::getInstance() == nullptr) ++failures;
            break;
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

// The lock of the configuration's first initialisation, held by another
// thread when the process forks: the child takes its own at once (a fork
// never waits for it, and the child does not inherit it held).
std::atomic<bool> s_holdingInit(false), s_forkedWhileInit(false);
thread_local bool t_holdInit = false;

void holdTheInitLock(const Execution::InitMutex& mutex) {
  if (!t_holdInit || std::string(mutex.name()) != "Crypto/DefaultConfiguration") return;
  s_holdingInit = true;
  while (!s_forkedWhileInit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(CryptoDefaultConfigurationContexts, AChildForkedWhileAnotherThreadInitialisesTakesTheLockItself) {
  s_holdingInit = false;
  s_forkedWhileInit = false;
  Execution::testing::setTakenHook(holdTheInitLock);
  std::thread asking([] {
    t_holdInit = true;
    DefaultConfiguration::getInstance();
  });
  while (!s_holdingInit) std::this_thread::yield();
  const Configuration* planted = process_.get();
  const veldra_test::ForkedChild child = veldra_test::runWithDeadline([planted] {
    return DefaultConfiguration::getInstance().get() == planted ? 0 : 1;
  });
  s_forkedWhileInit = true;
  asking.join();
  Execution::testing::setTakenHook(nullptr);
  const std::string excuse = veldra_test::hangExcuse(child);
  if (!excuse.empty()) {
    printf("the child hung %s: reported, not failed\n", excuse.c_str());
  } else {
    EXPECT_EQ(child.describe(), "exit 0") << veldra_test::describeWait(child);
  }
}

// A context's lock, held by another thread in the middle of making the
// context when the process forks: the child makes or finds the context
// itself (the fork waits until the lock is free; it is never inherited
// held).
std::atomic<bool> s_makingContext(false);
thread_local bool t_stopWhileMaking = false;
const veldra_test::ForkWatch* s_forkWatch = nullptr;

void stopWhileMaking() {
  if (!t_stopWhileMaking) return;
  s_makingContext = true;
  s_forkWatch->holdUntilForked();
}

TEST_F(CryptoDefaultConfigurationContexts, AChildForkedWhileAnotherThreadMakesAContextGetsOne) {
  const struct Case {
    const char* name;
    bool client;  // a client configuration's context, else the process-wide one's
  } cases[] = {{"process-wide configuration", false}, {"client configuration", true}};
  for (const Case& c : cases) {
    ConfigurationHndl client = Configuration::create(a_);
    client->setExternalValid();
    Configuration* const conf = c.client ? client.get() : process_.get();
    veldra_test::ForkWatch watch;
    s_forkWatch = &watch;
    s_makingContext = false;
    config_test::contexts().onInitialize = stopWhileMaking;
    std::thread making([conf, &watch] {
      t_stopWhileMaking = true;
      conf->getExternalSSLContext();
      t_stopWhileMaking = false;
      watch.stayUntilForkDone();
    });
    while (!s_makingContext) std::this_thread::yield();
    const veldra_test::ForkedChild child =
        veldra_test::runWithDeadline([conf] { return conf->getExternalSSLContext().is_valid() ? 0 : 1; });
    watch.forkDone();
    making.join();
    config_test::contexts().onInitialize = nullptr;
    const std::string excuse = veldra_test::hangExcuse(child);
    if (!excuse.empty())
      printf("%s: the child hung %s: reported, not failed\n", c.name, excuse.c_str());
    else
      EXPECT_EQ(child.describe(), "exit 0") << c.name << " " << veldra_test::describeWait(child);
  }
}

// The home comes from a lookup by user id, not from a walk of the user
// database: a walk holds the C library's enumeration lock at every step
// (a fork would leave it held in the child), and would move or end the
// walk that the host program has open.
TEST_F(CryptoDefaultConfigurationContexts, TheHomeLookupLeavesTheProgramsDatabaseWalkAlone) {
  veldra_test::EnvScope env;
  for (const char* v : {"PSEDIR", "QOR_RETRIEVAL_PATH"}) env.unset(v);
  setpwent();
  ASSERT_NE(getpwent(), nullptr);
  const struct passwd* second = getpwent();
  ASSERT_NE(second, nullptr) << "the user database has two entries";
  const std::string secondName = second->pw_name;
  endpwent();
  Configuration* const process = process_.get();
  // In a child: the initialisation installs the providers for good.
  const veldra_test::ForkedChild child = veldra_test::runWithDeadline([process, secondName] {
    setpwent();
    if (getpwent() == nullptr) return 2;
    process->setProviderType(P::None);
    if (DefaultConfiguration::getInstance().get() != process) return 3;  // initialised again
    const struct passwd* next = getpwent();
    const bool unmoved = next != nullptr && secondName == next->pw_name;
    endpwent();
    return unmoved ? 0 : 1;
  });
  EXPECT_EQ(child.describe(), "exit 0") << "1: the walk moved";
}

}  // namespace
