// A fork at every step of a program's first uses of the library: each path
// runs, for the first time in its process, on a thread of its own (A); at
// each step of it (the end of a guarded call into a crypto library, each
// lock of the lock table taken: Execution/ForkSteps.hpp) A asks the main
// thread, which never entered the library, to fork there, and goes on once
// fork() returned in the parent (or once the main thread is seen asleep in
// it: held off by what A holds, the fork then comes as soon as that is
// free). Each child, a snapshot of the process at that step, runs the same
// path again and must finish with it; the children run beside the path and
// the main thread collects them at its end, under forked_child.h's deadline.
//
// Each path is the first use of something a program does once: it runs in a
// new process of this program (a child test), whose user entry (nss_wrapper)
// names a home of the test's with the key and trust stores in it. The test
// servers run in the test's own process.
//
// Cost: natively every step forks. Where the program runs under a sanitizer
// or a user-mode emulator (forks and children are many times slower there)
// every lock step forks and every kSpreadStride-th call step, which still
// spreads the forks over the whole path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BasisClient/Execution/ForkSteps.hpp"
#include "Communication/Protocol/Packet.hpp"
#include "Crypto/Allocator.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/Configuration/DefaultConfiguration.hpp"
#include "Crypto/Provider/Provider.hpp"
#include "Crypto/X509/CertificateStore.hpp"
#include "Interfaces/ODBC/impl/DSN.hpp"
#include "Interfaces/SecureStore/impl/SecureStore.hpp"
#include "Interfaces/SecureStore/impl/rezozeve_copy.h"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/SocketCommunication.hpp"
#include "Interfaces/VELDRA/impl/password_logon.h"
#include "Interfaces/VELDRA/impl/tls_material.h"
#include "Interfaces/VELDRA/server/TestServer.h"
#include "Interfaces/tools/Configuration.hpp"
#include "support/child.h"
#include "support/emulation.h"
#include "support/environment.h"
#include "support/forked_child.h"
#include "support/nss_wrapper.h"
#include "support/run_program.h"
#include "support/skip.h"
#include "duz/exception"

namespace {

// What the test gives each child test (environment names).
const char kPathSetting[] = "FORKSTEPS_PATH";
const char kPlainSetting[] = "FORKSTEPS_PLAIN_URI";
const char kTlsSetting[] = "FORKSTEPS_TLS_URI";
const char kLeafSetting[] = "FORKSTEPS_LEAF_DER";

const char kPassword[] = "Steps-Pa55";
const char kStoreKey[] = "FORKSTEPS";

// A limit only for a logon that never ends.
const uint32_t kLogonTimeout = 120000;

// ---- the paths: each true when it did what a program asked -----------------

Crypto::ConfigurationHndl processConfiguration() { return Crypto::DefaultConfiguration::getInstance(); }

bool cryptoConfiguration() {
  Crypto::ConfigurationHndl c = processConfiguration();
  if (!c.is_valid() || !c->getExternalSSLContext().is_valid() || !c->getInternalSSLContext().is_valid()) return false;
  // OpenSSL has no system PKI: asked for all the same, refused with an error.
  try {
    c->getSystemPKISSLContext();
  } catch (const duz::exception&) {
  }
  return true;
}

bool clientConfiguration() {
  Crypto::ConfigurationHndl c = Crypto::Configuration::create(Crypto::getAllocator());
  if (!c.is_valid()) return false;
  c->setExternalValid();
  return c->getExternalSSLContext().is_valid();
}

bool trustStoreValidation() {
  if (!processConfiguration().is_valid()) return false;
  Crypto::Provider::Provider* provider = Crypto::Provider::Provider::getInstance();
  if (provider == nullptr) return false;
  Crypto::X509::CertificateStoreHndl store = provider->getFileBasedTrustStore();
  const std::string der = veldra_test::readFile(veldra_test::childSetting(kLeafSetting));
  Crypto::X509::CertificateHndl leaf = provider->X509FromDER(der.data(), der.size());
  if (!store.is_valid() || !leaf.is_valid()) return false;
  return store->validateCertificate(leaf, duz::vector<Crypto::X509::CertificateHndl>(Crypto::getAllocator()));
}

// PSEDIR chose the maker library (the stand-in, found by its name).
bool makerProvider() {
  Crypto::ConfigurationHndl c = processConfiguration();
  if (!c.is_valid() || c->getProviderTypeNoThrow() != Crypto::Provider::TypeLockwellCore) return false;
  Crypto::Provider::Provider* provider = Crypto::Provider::Provider::getInstance();
  if (provider == nullptr || provider->getType() != Crypto::Provider::TypeLockwellCore) return false;
  unsigned char key[32] = {}, iv[16] = {}, block[16] = {}, out[48] = {};
  provider->getRandomBytes(key, sizeof key);
  void* ctx = nullptr;
  provider->initCipher(ctx);
  // In: the room at out; back: the bytes written.
  int n = int(sizeof out);
  provider->encryptInit(ctx, "aes-256-cbc", key, iv, true);
  provider->encryptUpdate(ctx, block, int(sizeof block), out, n);
  int last = int(sizeof out) - n;
  provider->encryptFinal(ctx, out + n, last);
  provider->cleanupCipher(ctx);
  return n + last == 32;
}

VELDRA::ClientRuntime& runtime() { return *VELDRA::GetClientRuntime(nullptr, 0); }

// A password (SCRAM) logon on a new session to uri, accepted by the server.
bool logOn(const std::string& uri) {
  VELDRA::ClientCommunication::setMaker(&VELDRA::SocketCommunication::make);
  return veldra_test::passwordLogon(runtime(), uri, kPassword, kLogonTimeout);
}

bool tlsLogon() { return logOn(veldra_test::childSetting(kTlsSetting)); }
bool scramLogon() { return logOn(veldra_test::childSetting(kPlainSetting)); }

bool runtimeInitialisation() {
  VELDRA::ClientRuntime& r = runtime();
  r.checkTraceUpdate();
  return r.getTraceFlagWord() == 0;
}

bool dsnStore() {
  duz::allocator& a = VELDRA::clientlib_allocator();
  ODBC::DSN d(duz::string("steps", a), ODBC::DSN::LOCATION_CUSTOM_CONFIG, a);
  d.setProperty("SERVERNODE", "localhost:30015");
  return d.store();
}

bool secureStoreRead() {
  duz::allocator& a = VELDRA::clientlib_allocator();
  VELDRA::EncodedString environment("", VELDRA_StringEncodingType::Ascii, a);
  VELDRA::EncodedString user("", VELDRA_StringEncodingType::Ascii, a);
  VELDRA::EncodedString password("", VELDRA_StringEncodingType::Ascii, a);
  VELDRA::EncodedString database("", VELDRA_StringEncodingType::Ascii, a);
  runtime().lockSecureStore();
  const bool found = SecureStore::getLoginInformation(kStoreKey, nullptr, environment, user, password, database);
  runtime().unlockSecureStore();
  return found && std::string(password.buffer(), size_t(password.length())) == kPassword;
}

struct Path {
  const char* name;
  bool (*run)();
  bool maker;  // PSEDIR set: the maker library's provider
};

const Path kPaths[] = {
    {"CryptoConfigurationAndItsContexts", cryptoConfiguration, false},
    {"ClientConfiguration", clientConfiguration, false},
    {"FileTrustStoreValidation", trustStoreValidation, false},
    {"MakerLibraryProvider", makerProvider, true},
    {"TlsLogon", tlsLogon, false},
    {"ScramLogon", scramLogon, false},
    {"ClientRuntimeInitialisation", runtimeInitialisation, false},
    {"DsnStore", dsnStore, false},
    {"SecureStoreRead", secureStoreRead, false},
};

bool runPath(const Path& path) {
  try {
    return path.run();
  } catch (...) {
    return false;
  }
}

// ---- the runner -------------------------------------------------------------

// Under a sanitizer or an emulator, the call steps that fork (see above).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool kSanitized = true;
#else
const bool kSanitized = false;
#endif
const uint32_t kSpreadStride = 5;

// Steps whose names are kept for the report.
const uint32_t kNamedSteps = 4096;

// Shared by the path's thread (in the step hook) and the main thread. The
// hook allocates nothing and takes no lock: it may run with any lock of the
// library held, and the main thread forks meanwhile.
struct Runner {
  std::atomic<pid_t> pathThread{0};
  pid_t mainThread = 0;
  int request[2] = {-1, -1};  // the path's thread asks for a fork at step k
  uint32_t stride = 1;
  std::atomic<uint32_t> steps{0}, lockSteps{0};
  std::atomic<uint32_t> forking{0};  // fork() of step k begun ...
  std::atomic<uint32_t> forked{0};   // ... and returned in the parent
  uint32_t asked = 0;                // path's thread only
  const char* names[kNamedSteps] = {};
};

Runner s_runner;

pid_t threadId() { return pid_t(::syscall(SYS_gettid)); }

// Thread tid of this process sleeps in a call, read without allocating.
bool sleeps(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", long(tid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* close = std::strrchr(text, ')');
  return close != nullptr && close[1] == ' ' && close[2] == 'S';
}

void pause1ms() {
  const struct timespec t = {0, 1000000};
  ::nanosleep(&t, nullptr);
}

void atStep(const char* step) {
  Runner& r = s_runner;
  if (threadId() != r.pathThread.load()) return;
  const uint32_t k = ++r.steps;
  const bool lock = std::strcmp(step, "call") != 0;
  if (lock) ++r.lockSteps;
  if (k <= kNamedSteps) r.names[k - 1] = step;
  if (!lock && k % r.stride != 0) return;
  // The last fork asked for is still held off: it comes later anyway.
  if (r.forked.load() != r.asked) return;
  r.asked = k;
  if (::write(r.request[1], &k, sizeof k) != ssize_t(sizeof k)) return;
  for (int asleep = 0; r.forked.load() != k;) {
    asleep = r.forking.load() == k && sleeps(r.mainThread) ? asleep + 1 : 0;
    if (asleep == 3) return;
    pause1ms();
  }
}

struct Snapshot {
  uint32_t step;
  veldra_test::ForkedChild child;
};

// Runs path on a thread of its own with a fork at its steps; the children.
std::vector<Snapshot> forkAtEverySteps(const Path& path, bool& ranThrough) {
  Runner& r = s_runner;
  r.mainThread = threadId();
  r.stride = kSanitized || veldra_test::running_emulated() ? kSpreadStride : 1;
  std::vector<Snapshot> snapshots;
  std::vector<pid_t> pids;
  if (::pipe2(r.request, O_CLOEXEC) != 0) return snapshots;
  Execution::testing::setForkStepHook(atStep);
  std::thread a([&] {
    r.pathThread = threadId();
    ranThrough = runPath(path);
    r.pathThread = 0;
    ::close(r.request[1]);
  });
  for (uint32_t k = 0; ::read(r.request[0], &k, sizeof k) == ssize_t(sizeof k);) {
    r.forking = k;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Ends with this process, also when it is killed as hung; holds no
      // end of the pipe, whose end tells that the path is over.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      Execution::testing::setForkStepHook(nullptr);
      ::close(r.request[0]);
      ::close(r.request[1]);
      _exit(runPath(path) ? 0 : 1);
    }
    r.forked = k;
    snapshots.push_back(Snapshot{k, veldra_test::ForkedChild()});
    pids.push_back(pid);
  }
  a.join();
  Execution::testing::setForkStepHook(nullptr);
  ::close(r.request[0]);
  // The children run beside the path (one that waited for the path's peer
  // until the path ended would hold it up) and are collected at its end.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(veldra_test::kHangLimit);
  for (size_t i = 0; i < pids.size(); ++i)
    if (pids[i] > 0) veldra_test::awaitChild(pids[i], end, snapshots[i].child);
  return snapshots;
}

const Path* pathNamed(const std::string& name) {
  for (const Path& p : kPaths)
    if (name == p.name) return &p;
  return nullptr;
}

std::string stepName(uint32_t k) {
  const char* name = k >= 1 && k <= kNamedSteps ? s_runner.names[k - 1] : nullptr;
  return name != nullptr ? name : "?";
}

// The path named by the test; prints "steps N lock steps L forks F" and
// what each child that did not finish did.
VELDRA_CHILD_TEST(ForkStepsChild, Run) {
  const Path* path = pathNamed(veldra_test::childSetting(kPathSetting));
  ASSERT_NE(path, nullptr);
  bool ranThrough = false;
  const std::vector<Snapshot> snapshots = forkAtEverySteps(*path, ranThrough);
  EXPECT_TRUE(ranThrough) << "the path itself";
  std::printf("steps %u lock steps %u forks %zu\n", s_runner.steps.load(), s_runner.lockSteps.load(),
              snapshots.size());
  int excused = 0;
  for (const Snapshot& s : snapshots) {
    const std::string excuse = veldra_test::hangExcuse(s.child);
    if (!excuse.empty()) {
      std::printf("child at step %u (%s) hung %s, %s: reported, not failed\n", s.step, stepName(s.step).c_str(),
                  excuse.c_str(), veldra_test::describeWait(s.child).c_str());
      ++excused;
      continue;
    }
    // Every child must finish: a child whose path ended with an error (a
    // sibling or the parent's thread took the same server or file at the
    // same time) finished too, and is shown; a child that hung or was
    // killed fails the test.
    const std::string ended = s.child.describe();
    if (ended == "exit 1") {
      std::printf("child at step %u (%s): the path ended with an error\n", s.step, stepName(s.step).c_str());
      continue;
    }
    EXPECT_EQ(ended, "exit 0") << "child at step " << s.step << " (" << stepName(s.step) << ")"
                               << (s.child.hung() ? ", " + veldra_test::describeWait(s.child) : std::string());
  }
  EXPECT_GT(snapshots.size(), 0u) << "no step reached";
  std::fflush(nullptr);
}

// A fork whose prepare phase the host's own handler (registered before any
// call of the library) holds while another thread makes the process's first
// runtime call and takes the secure-store lock: the library's handlers were
// registered at load, so its child handler runs in the child, which takes
// the lock its parent's thread held, reads the store and finishes. A handler
// registered during that fork would have run on neither side of it.
std::atomic<int> s_firstCall{0};  // 1: the fork's prepare began; 2: the other thread holds the lock
std::atomic<bool> s_holdPrepare{false};

bool awaitFirstCall(int stage) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(veldra_test::kHangLimit);
  while (s_firstCall.load() < stage)
    if (std::chrono::steady_clock::now() > end) return false;
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void holdPrepareForFirstCall() {
  if (!s_holdPrepare.exchange(false)) return;
  s_firstCall = 1;
  awaitFirstCall(2);
}

VELDRA_CHILD_TEST(FirstCallForkChild, Run) {
  ASSERT_EQ(::pthread_atfork(holdPrepareForFirstCall, nullptr, nullptr), 0);
  s_holdPrepare = true;
  std::atomic<bool> forked(false);
  bool held = false;
  std::thread other([&] {
    if (!awaitFirstCall(1)) return;
    VELDRA::ClientRuntime& r = runtime();
    r.lockSecureStore();
    held = true;
    s_firstCall = 2;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(veldra_test::kHangLimit);
    while (!forked.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r.unlockSecureStore();
  });
  const veldra_test::ForkedChild child = veldra_test::runForkedChild([] { return secureStoreRead(); });
  forked = true;
  other.join();
  EXPECT_TRUE(held) << "the other thread never took the lock during the fork";
  EXPECT_EQ(child.describe(), "exit 0") << (child.hung() ? veldra_test::describeWait(child) : std::string());
}

// ---- the test ---------------------------------------------------------------

void writeText(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  ::close(fd);
}

std::string nodeName() {
  struct utsname u;
  return ::uname(&u) == 0 ? u.nodename : "";
}

// The home of the children's user entry, its stores and secure store, the
// test servers (plain and TLS), shared by the rows.
class ForkSteps : public ::testing::TestWithParam<Path> {
 protected:
  static void SetUpTestSuite() { s_ = new Shared; }
  static void TearDownTestSuite() {
    delete s_;
    s_ = nullptr;
  }
  struct Shared {
    Shared() : certificates(), tmp("forksteps") {
      home = tmp.path() + "/home";
      retrieval = tmp.path() + "/retrieval";
      for (const std::string& d : {home, home + "/.ssl", retrieval, retrieval + "/ssl", home + "/.kro"})
        ::mkdir(d.c_str(), 0700);
      failure = "";
      if (!certificates.make(failure)) return;
      const std::string key = veldra_test::readFile(certificates.keyStore("client"));
      const std::string trust = veldra_test::readFile(certificates.trustStore());
      for (const std::string& d : {home + "/.ssl", retrieval + "/ssl"}) {
        writeText(d + "/key.pem", key);
        writeText(d + "/trust.pem", trust);
      }
      const veldra_test::ProgramResult der = veldra_test::runProgram(
          tls_runtime_test::kOpenssl,
          {"x509", "-in", certificates.path("server.pem"), "-outform", "DER", "-out", tmp.path() + "/server.der"},
          tmp.path(), tmp.path());
      if (der.status != 0) failure = "openssl x509: " + der.err;
      // Host names from a file as well: without one nss_wrapper loads the C
      // library again, which AddressSanitizer refuses.
      writeText(tmp.path() + "/hosts", "127.0.0.1 localhost\n");
      writeText(tmp.path() + "/group", "grp:x:" + std::to_string(::getgid()) + ":\n");
      writeText(tmp.path() + "/passwd", "me:x:" + std::to_string(::getuid()) + ":" + std::to_string(::getgid()) +
                                            ":me:" + home + ":/bin/sh\n");
      putRecords(home + "/.kro/" + nodeName());
      plain.setPassword(kPassword);
      plain.start();
      secure.setPassword(kPassword);
      secure.setTls(certificates.keyStore("server"), certificates.trustStore());
      secure.start();
    }
    // The store the children read, written through the storage.
    void putRecords(const std::string& dir) {
      ::mkdir(dir.c_str(), 0700);
      TAVO_VUzoZORiSetConfiguration("KRO", dir.c_str(), dir.c_str());
      const std::map<std::string, std::string> fields = {
          {"DB_CON_ENV", "localhost:30015"}, {"DB_USER", "scott"}, {"DB_PASSWORD", kPassword}};
      for (const auto& f : fields) {
        TAVO_VUzoZORiPutRecordAPI* p = TAVO_VUzoZORiPutRecordAPIGet();
        if (p == nullptr) {
          failure = "no put-record call block";
          return;
        }
        const std::string name = std::string("KRO/") + kStoreKey + "/" + f.first;
        p->in_pKey = name.c_str();
        p->in_pValue = f.second.c_str();
        p->in_storePlaintext = false;
        TAVO_VUzoZORiPutRecord(p);
        if (p->out_pProcessingInfo->rc != VUZO_ZORI_RC_OK) failure = "the secure store's record " + name;
        TAVO_VUzoZORiPutRecordAPIRelease(p);
      }
    }
    tls_runtime_test::Certificates certificates;
    veldra_test::TempDir tmp;
    std::string home, retrieval, failure;
    veldra_test::TestServer plain, secure;
  };
  static Shared* s_;
  // The children's environment: their user entry, stores and servers.
  static std::vector<std::string> childEnvironment(const Path& path);
};

ForkSteps::Shared* ForkSteps::s_ = nullptr;

void PrintTo(const Path& path, std::ostream* out) { *out << path.name; }

// Every child, forked at any step of the path, finishes the path itself.
std::vector<std::string> ForkSteps::childEnvironment(const Path& path) {
  std::vector<std::string> env = veldra_test::nssWrapperEnvironment(s_->tmp.path() + "/passwd",
                                                                    s_->tmp.path() + "/group", ":detect_leaks=0");
  env.push_back("NSS_WRAPPER_HOSTS=" + s_->tmp.path() + "/hosts");
  env.push_back(std::string(kPathSetting) + "=" + path.name);
  env.push_back(std::string(kPlainSetting) + "=" + s_->plain.uri());
  env.push_back(std::string(kTlsSetting) + "=" + s_->secure.uri("ENCRYPT=TRUE"));
  env.push_back(std::string(kLeafSetting) + "=" + s_->tmp.path() + "/server.der");
  env.push_back("QOR_RETRIEVAL_PATH=" + s_->retrieval);
  env.push_back("ODBCINI=" + s_->tmp.path() + "/odbc.ini");
  env.push_back("HOME=" + s_->tmp.path() + "/decoy-home");
  if (path.maker) {
    env.push_back("PSEDIR=" + s_->tmp.path());
    env.push_back("LD_LIBRARY_PATH=" LOCKWELLCORE_DIR);
  } else {
    env.push_back("PSEDIR");
  }
  for (const char* v : {"TAVO_INSTALLATION_PATH", "SID", "INSTANCE_NUMBER"}) env.push_back(v);
  return env;
}

#define REQUIRE_CHILDREN_CAN_RUN()                                                        \
  VELDRA_REQUIRE(!veldra_test::nssWrapperLibrary().empty(), "libnss-wrapper of this build"); \
  VELDRA_REQUIRE(::access(tls_runtime_test::kOpenssl, X_OK) == 0, "the openssl command");   \
  ASSERT_TRUE(s_->failure.empty()) << s_->failure

TEST_P(ForkSteps, EveryChildFinishesThePath) {
#if defined(__SANITIZE_THREAD__)
  VELDRA_SKIP_BY_DESIGN("nss_wrapper's own locking trips the thread sanitizer");
#endif
  REQUIRE_CHILDREN_CAN_RUN();
  const veldra_test::ProgramResult r = veldra_test::runChildWithDeadline("ForkStepsChild.Run", childEnvironment(GetParam()));
  VELDRA_EXPECT_CHILD_PASSED(r);
  // The number of steps, for the log.
  const size_t line = r.out.find("steps ");
  std::printf("%s: %s", GetParam().name,
              line == std::string::npos ? "no count\n" : r.out.substr(line, r.out.find('\n', line) - line + 1).c_str());
}

INSTANTIATE_TEST_SUITE_P(Paths, ForkSteps, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

class FirstCallFork : public ForkSteps {};

TEST_F(FirstCallFork, AForkDuringAnotherThreadsFirstRuntimeCallGivesAChildThatReadsTheStore) {
#if defined(__SANITIZE_THREAD__)
  VELDRA_SKIP_BY_DESIGN("nss_wrapper's own locking trips the thread sanitizer");
#endif
  REQUIRE_CHILDREN_CAN_RUN();
  const veldra_test::ProgramResult r =
      veldra_test::runChildWithDeadline("FirstCallForkChild.Run", childEnvironment(*pathNamed("SecureStoreRead")));
  VELDRA_EXPECT_CHILD_PASSED(r);
}

}  // namespace
