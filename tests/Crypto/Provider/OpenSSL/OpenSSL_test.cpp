// The OpenSSL binding: the real OpenSSL 3 of the machine bound whole and
// called through the table (NIST and FIPS vectors, the error queue), and two
// stand-in libraries built beside the tests: one without EVP_sha1 (a load
// that fails with "Unresolved symbol" and later succeeds), one with the
// names of a library before 1.1.0 (fallback method and lock callbacks). The
// configuration file a first load would have the library read, and a host
// program that uses OpenSSL itself around the binding.
#include <dlfcn.h>
#include <sched.h>
#include <link.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BasisClient/support/trace_recorder.h"
#include "Crypto/Allocator.hpp"
#include "Crypto/Common/Exception.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/Raised.h"
#include "Crypto/Trace.hpp"
#include "duz/exception"
#include "support/child.h"
#include "support/environment.h"
#include "support/forked_child.h"
#include "support/hex.h"
#include "support/run_program.h"
#include "support/trace_capture.h"

namespace {

using Crypto::Provider::OpenSSL;
namespace ossl = Crypto::Provider::ossl;
using veldra_test::hex;

using crypto_test::Raised;
using crypto_test::raisedBy;

// The file the dynamic loader opened for libssl.so.3.
std::string realLibsslPath() {
  void* h = dlopen("libssl.so.3", RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) h = dlopen("libssl.so.3", RTLD_NOW);
  if (h == nullptr) return "";
  struct link_map* map = nullptr;
  std::string path;
  if (dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) path = map->l_name;
  dlclose(h);
  return path;
}

const char* const kNoNames[] = {nullptr};

TEST(OpenSSLBinding, ProcessInstanceBindsTheMachinesOpenSSL3) {
  OpenSSL& ssl = OpenSSL::getInstance();
  ASSERT_TRUE(ssl.isInitialized()) << (OpenSSL::getLoadError() ? OpenSSL::getLoadError() : "");
  EXPECT_EQ(&ssl, &OpenSSL::getInstance());
  EXPECT_STREQ(ssl.getSSLLibName().c_str(), "libssl.so.3");
  EXPECT_STREQ(ssl.getEAYLibName().c_str(), "libssl.so.3");
  EXPECT_EQ(OpenSSL::getLoadError(), nullptr);
  EXPECT_EQ(OpenSSL::getDlError(), nullptr);
  ASSERT_NE(ssl.getVersion(), nullptr);
  EXPECT_EQ(std::string(ssl.getVersion()).rfind("OpenSSL 3.", 0), 0u) << ssl.getVersion();
  EXPECT_GE(ssl.getVersionNumber(), 0x30000000UL);
  // The library locks itself: no lock array, no callbacks.
  EXPECT_EQ(ssl.getCryptoLockCount(), 0u);
  EXPECT_FALSE(ssl.tryLoad());  // already loaded

  // Every entry of the current generation is bound, every legacy-only one
  // is not.
  int entries = 0, bound = 0;
#define F(LIB, KIND, RET, MEMBER, PARAMS, FAIL, NAME1, NAME2)                           \
  EXPECT_EQ(ssl.MEMBER == nullptr, std::string(#KIND) == "LEGACY") << #MEMBER; \
  ++entries;                                                                    \
  bound += ssl.MEMBER != nullptr;
#include "Crypto/Provider/OpenSSL/Functions.def"
#undef F
  // 141 functions, of which the two cipher-context ones are replaced by
  // their _new/_free forms, and 7 of the current generation only; 6 are
  // legacy-only; EVP_PBE_cleanup is not bound (nothing of the library's
  // process-wide state is torn down). The certificate classes add 13 (5 of
  // the current generation only), the TLS engine 2 (SSL_set1_host of the
  // current generation only), the PEM store 2, the call guard 1 (the thread
  // stop, current generation only), the check of the configuration file 1
  // and the reading of the stores from memory 6.
  EXPECT_EQ(entries, 147 + 13 + 2 + 2 + 1 + 1 + 6);
  EXPECT_EQ(bound, 147 + 13 + 2 + 2 + 1 + 1 + 6 - 6);
}

TEST(OpenSSLBinding, CallsReachTheLibrary) {
  OpenSSL& ssl = OpenSSL::getInstance();
  ASSERT_TRUE(ssl.isInitialized());

  // AES-256-CBC, the first two blocks of NIST SP 800-38A F.2.5.
  const unsigned char key[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                 0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
  unsigned char iv[16];
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(i);
  const unsigned char plain[32] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e,
                                   0x11, 0x73, 0x93, 0x17, 0x2a, 0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03,
                                   0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51};
  ossl::EVP_CIPHER_CTX* c = ssl.EVP_CIPHER_CTX_new();
  ASSERT_NE(c, nullptr);
  unsigned char out[48];
  int n = 0, tail = 0;
  ASSERT_EQ(ssl.EVP_EncryptInit_ex(c, ssl.EVP_aes_256_cbc(), nullptr, key, iv), 1);
  ssl.EVP_CIPHER_CTX_set_padding(c, 0);
  ASSERT_EQ(ssl.EVP_EncryptUpdate(c, out, &n, plain, 32), 1);
  ASSERT_EQ(ssl.EVP_EncryptFinal_ex(c, out + n, &tail), 1);
  ssl.EVP_CIPHER_CTX_free(c);
  EXPECT_EQ(hex(out, size_t(n + tail)),
            "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
  EXPECT_EQ(ssl.EVP_get_cipherbyname("AES-256-CBC"), ssl.EVP_aes_256_cbc());

  // SHA-256 of "abc" (FIPS 180-2) through a digest context: the context
  // must be live, so the verify stage gives 0 or -1 but not a crash.
  ossl::EVP_MD_CTX* md = ssl.EVP_MD_CTX_create();
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(ssl.EVP_DigestInit_ex(md, ssl.EVP_sha256(), nullptr), 1);
  EXPECT_EQ(ssl.EVP_DigestUpdate(md, "abc", 3), 1);
  ssl.EVP_MD_CTX_destroy(md);
  EXPECT_EQ(ssl.EVP_dss1(), ssl.EVP_sha1());

  unsigned char random[32] = {};
  EXPECT_EQ(ssl.RAND_status(), 1);
  EXPECT_EQ(ssl.RAND_bytes(random, sizeof(random)), 1);

  // Options go through SSL_CTX_set_options in the library's own width.
  ossl::SSL_CTX* ctx = ssl.SSL_CTX_new(ssl.TLS_method());
  ASSERT_NE(ctx, nullptr);
  const uint64_t asked = OpenSSL::OptionNoSSLv3 | OpenSSL::OptionNoTLSv1 | OpenSSL::OptionNoTLSv1_1;
  EXPECT_EQ(ssl.setContextOptions(ctx, asked) & asked, asked);
  EXPECT_EQ(ssl.setContextOptions(ctx, 0) & asked, asked);  // options only accumulate
  ssl.SSL_CTX_free(ctx);

  // A stack through the renamed stack functions.
  ossl::STACK* sk = ssl.sk_new_null();
  ASSERT_NE(sk, nullptr);
  int a = 1, b = 2;
  EXPECT_GT(ssl.sk_push(sk, &a), 0);
  EXPECT_GT(ssl.sk_push(sk, &b), 0);
  EXPECT_EQ(ssl.sk_num(sk), 2);
  EXPECT_EQ(ssl.sk_value(sk, 1), &b);
  ssl.sk_free(sk);
}

TEST(OpenSSLBinding, ErrorDescriptionEmptiesTheQueueKeepingTheFirstCode) {
  OpenSSL& ssl = OpenSSL::getInstance();
  ASSERT_TRUE(ssl.isInitialized());
  ssl.ERR_clear_error();
  duz::string text(Crypto::getAllocator());
  text = "stale";
  EXPECT_EQ(ssl.getErrorDescription(text), 0u);
  EXPECT_STREQ(text.c_str(), "");

  // A missing file queues the system error, then the BIO error.
  veldra_test::TempDir dir("osslerr");
  ASSERT_FALSE(dir.path().empty());
  EXPECT_EQ(ssl.BIO_new_file(dir.file("absent.pem").c_str(), "r"), nullptr);
  const char* file = nullptr;
  const char* data = nullptr;
  int line = 0, flags = 0;
  // The codes the library queues for it, taken directly; then the same
  // errors again for the binding to describe.
  std::vector<unsigned long> codes;
  for (unsigned long code; (code = ssl.ERR_get_error_line_data(&file, &line, &data, &flags)) != 0;)
    codes.push_back(code);
  ASSERT_GE(codes.size(), 2u);
  char expected[256];
  ssl.ERR_error_string_n(codes.back(), expected, sizeof(expected));

  EXPECT_EQ(ssl.BIO_new_file(dir.file("absent.pem").c_str(), "r"), nullptr);
  EXPECT_EQ(ssl.getErrorDescription(text), codes.front());
  const std::string t = text.c_str();
  EXPECT_EQ(t.rfind("error code: " + std::to_string(codes.back()) + ", file:", 0), 0u) << t;
  EXPECT_NE(t.find(", line:"), std::string::npos) << t;
  EXPECT_NE(t.find(std::string(" - ") + expected + "\n"), std::string::npos) << t;
  EXPECT_EQ(t.back(), '\n');
  EXPECT_EQ(ssl.ERR_get_error(), 0u);
}

TEST(OpenSSLBinding, NamesAreTriedInOrderAndTraced) {
  veldra_test::TopicTraceCapture trace(TRACE_CRYPTO, Diagnose::Trace_Info);
  const char* const names[] = {"libveldra-absent-ssl.so.7", "libssl.so.3", "libssl.so.1.1", nullptr};
  OpenSSL own(Crypto::getAllocator(), names);
  EXPECT_FALSE(own.isInitialized());
  EXPECT_EQ(own.getVersion(), nullptr);
  EXPECT_TRUE(own.tryLoad());
  EXPECT_TRUE(own.isInitialized());
  EXPECT_STREQ(own.getSSLLibName().c_str(), "libssl.so.3");
  EXPECT_EQ(trace.traced(),
            "3: Tried to load OpenSSL from: libveldra-absent-ssl.so.7 (0)\n"
            "3: Tried to load OpenSSL from: libssl.so.3 (1)\n");
  EXPECT_TRUE(own.load("libveldra-absent-ssl.so.7", nullptr));  // loaded: nothing to do
  EXPECT_TRUE(own.uninitialize());
  EXPECT_FALSE(own.isInitialized());
}

TEST(OpenSSLBinding, AllNamesFailingEndsWithThePlainName) {
  veldra_test::TopicTraceCapture trace(TRACE_CRYPTO, Diagnose::Trace_Info);
  OpenSSL own(Crypto::getAllocator(), kNoNames);
  own.tryLoad();
  EXPECT_EQ(trace.traced().rfind("3: Tried to load OpenSSL from: libssl.so (", 0), 0u) << trace.traced();
  EXPECT_STREQ(own.getSSLLibName().c_str(), "libssl.so");
}

TEST(OpenSSLBinding, MissingLibraryGivesTheLoaderText) {
  OpenSSL own(Crypto::getAllocator(), kNoNames);
  EXPECT_FALSE(own.load("libveldra-absent-ssl.so.7", nullptr));
  EXPECT_FALSE(own.isInitialized());
  const Raised r = raisedBy([&] { own.throwInitError(); });
  EXPECT_EQ(r.number, 300002);
  EXPECT_EQ(r.text.rfind("exception 300002: OpenSSL is not available: Cannot load libssl.so.0.9.8 or "
                         "libssl.so.*.*.* or libssl.so [libveldra-absent-ssl.so.7: ",
                         0),
            0u)
      << r.text;
  EXPECT_NE(r.text.find("]\n"), std::string::npos) << r.text;

  veldra_test::TopicTraceCapture trace(TRACE_CRYPTO, Diagnose::Trace_Warning);
  own.traceError();
  EXPECT_EQ(trace.traced().rfind("2: Loading of OpenSSL failed! (Cannot load libssl.so.0.9.8 or "
                           "libssl.so.*.*.* or libssl.so [libveldra-absent-ssl.so.7: ",
                           0),
            0u)
      << trace.traced();
  EXPECT_EQ(trace.traced().substr(trace.traced().size() - 3), "])\n") << trace.traced();
}

TEST(OpenSSLBinding, NoLoadAttemptRaisesTheGenericError) {
  OpenSSL own(Crypto::getAllocator(), kNoNames);
  const Raised r = raisedBy([&] { own.throwInitError(); });
  EXPECT_EQ(r.number, 300003);
  EXPECT_EQ(r.text, "exception 300003: OpenSSL is not available\n");
  veldra_test::TopicTraceCapture trace(TRACE_CRYPTO, Diagnose::Trace_Warning);
  own.traceError();
  EXPECT_EQ(trace.traced(), "2: Loading of OpenSSL failed! ()\n");
}

TEST(OpenSSLBinding, UnresolvedSymbolFailsAndALaterRetrySucceeds) {
  const std::string real = realLibsslPath();
  ASSERT_FALSE(real.empty());
  veldra_test::TempDir dir("osslbind");
  ASSERT_FALSE(dir.path().empty());
  const std::string slot = dir.file("libssl.so.test");
  ASSERT_EQ(symlink(FAKE_LIBSSL_MISSING, slot.c_str()), 0);
  const char* const names[] = {slot.c_str(), nullptr};
  // The plain name is the list's last resort: make it miss too.
  OpenSSL own(Crypto::getAllocator(), names);
  {
    veldra_test::TopicTraceCapture trace(TRACE_CRYPTO, Diagnose::Trace_Error);
    EXPECT_FALSE(own.load(slot.c_str(), nullptr));
    EXPECT_EQ(trace.traced(), "1: Function EVP_sha1 not found!\n");
  }
  EXPECT_FALSE(own.isInitialized());
  const Raised r = raisedBy([&] { own.throwInitError(); });
  EXPECT_EQ(r.number, 300002);
  EXPECT_EQ(r.text, "exception 300002: OpenSSL is not available: Unresolved symbol\n");
  // Bound up to the missing one, nothing after it.
  EXPECT_NE(own.EVP_md5, nullptr);
  EXPECT_EQ(own.EVP_sha1, nullptr);
  EXPECT_EQ(own.EVP_sha256, nullptr);
  EXPECT_EQ(own.sk_push, nullptr);
  EXPECT_EQ(own.getVersion(), nullptr);

  // The library is installed: the next attempt binds it.
  ASSERT_EQ(unlink(slot.c_str()), 0);
  ASSERT_EQ(symlink(real.c_str(), slot.c_str()), 0);
  EXPECT_TRUE(own.load(slot.c_str(), nullptr));
  EXPECT_TRUE(own.isInitialized());
  EXPECT_NE(own.EVP_sha256, nullptr);
  EXPECT_EQ(std::string(own.getVersion()).rfind("OpenSSL 3.", 0), 0u);
}

TEST(OpenSSLBinding, LibraryBeforeOneOneBindsTheOldNamesWithLocks) {
  OpenSSL own(Crypto::getAllocator(), kNoNames);
  {
    veldra_test::TopicTraceCapture trace(TRACE_CRYPTO, Diagnose::Trace_Debug);
    ASSERT_TRUE(own.load(FAKE_LIBSSL_LEGACY, nullptr)) << trace.traced();
    EXPECT_EQ(trace.traced(),
              "2: Using fallback to TLS10 - TLS12 is only supported in openssl version 1.1.0 and above\n"
              "5: Created 3 read-write locks for OpenSSL Crypto library\n");
  }
  EXPECT_STREQ(own.getVersion(), "Fake 1.0.2");
  EXPECT_EQ(own.getVersionNumber(), 0u);
  EXPECT_EQ(own.getCryptoLockCount(), 3u);
  // Old names in the members; the current-only entries stay empty.
  void* h = dlopen(FAKE_LIBSSL_LEGACY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(own.TLS_method.get()), dlsym(h, "TLSv1_method"));
  EXPECT_EQ(reinterpret_cast<void*>(own.sk_num.get()), dlsym(h, "sk_num"));
  EXPECT_EQ(reinterpret_cast<void*>(own.EVP_dss1.get()), dlsym(h, "EVP_dss1"));
  EXPECT_EQ(reinterpret_cast<void*>(own.SSL_state.get()), dlsym(h, "SSL_state"));
  EXPECT_NE(own.RAND_cleanup, nullptr);
  EXPECT_EQ(own.OPENSSL_init_ssl, nullptr);
  EXPECT_EQ(own.X509_OBJECT_new, nullptr);
  EXPECT_EQ(own.SSL_CTX_set_options, nullptr);

  // The callbacks the library was given: the id is the kernel thread id.
  typedef void (*LockingCallback)(int, int, const char*, int);
  typedef unsigned long (*IdCallback)();
  auto locking = reinterpret_cast<LockingCallback (*)()>(dlsym(h, "fake_locking_callback"))();
  auto id = reinterpret_cast<IdCallback (*)()>(dlsym(h, "fake_id_callback"))();
  dlclose(h);
  ASSERT_NE(locking, nullptr);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id(), static_cast<unsigned long>(syscall(SYS_gettid)));
  locking(OpenSSL::CryptoLock | OpenSSL::CryptoWrite, 0, __FILE__, __LINE__);
  locking(OpenSSL::CryptoUnlock | OpenSSL::CryptoWrite, 0, __FILE__, __LINE__);

  // A lock taken for writing keeps another thread out until released.
  own.crypto_locking_callback(OpenSSL::CryptoLock | OpenSSL::CryptoWrite, 2, __FILE__, __LINE__);
  bool entered = false;
  std::thread other([&] {
    own.crypto_locking_callback(OpenSSL::CryptoLock | OpenSSL::CryptoRead, 2, __FILE__, __LINE__);
    __atomic_store_n(&entered, true, __ATOMIC_RELEASE);
    own.crypto_locking_callback(OpenSSL::CryptoUnlock | OpenSSL::CryptoRead, 2, __FILE__, __LINE__);
  });
  usleep(20000);
  EXPECT_FALSE(__atomic_load_n(&entered, __ATOMIC_ACQUIRE));
  own.crypto_locking_callback(OpenSSL::CryptoUnlock | OpenSSL::CryptoWrite, 2, __FILE__, __LINE__);
  other.join();
  EXPECT_TRUE(entered);
  // Indices outside the array and modes without read or write do nothing.
  own.crypto_locking_callback(OpenSSL::CryptoLock | OpenSSL::CryptoWrite, 3, __FILE__, __LINE__);
  own.crypto_locking_callback(OpenSSL::CryptoLock | OpenSSL::CryptoWrite, -1, __FILE__, __LINE__);
  own.crypto_locking_callback(OpenSSL::CryptoLock, 0, __FILE__, __LINE__);
}

TEST(OpenSSLBinding, ThreadsAskingAtOnceShareOneLoadedInstance) {
  std::vector<OpenSSL*> seen(6, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &OpenSSL::getInstance(); });
  for (auto& t : threads) t.join();
  for (OpenSSL* p : seen) {
    EXPECT_EQ(p, &OpenSSL::getInstance());
    EXPECT_TRUE(p->isInitialized());
  }
}

// The configuration file a first load would have the library read: named
// by OPENSSL_CONF, or the library's built-in default when that is unset.
// Anything but a regular file there is never opened (a FIFO without a writer
// would hold the load, and every fork, for good): the library starts
// without it, TLS and crypto work, and the trace says which file was skipped
// and why. A regular file, or none, is read by the library (debug trace).
// Each case is a first load in a process of its own (a child of this one,
// which loads nothing).
namespace config_file {

enum Place {
  SETTING,  // OPENSSL_CONF names it
  DEFAULT   // OPENSSL_CONF unset; mounted over the built-in default (in a
            // mount namespace of the case's own), or the default as it is
};

struct Row {
  const char* name;
  Place place;
  const char* file;  // in the scratch folder; "" for the default as it is
  const char* said;  // the trace of the file, after its name
};

const char kSkippedFifo[] = "2: is not a regular file (a FIFO): the library starts without it";

const Row kRows[] = {
    {"DevNull", SETTING, "/dev/null", "2: is not a regular file (a device): the library starts without it"},
    {"Fifo", SETTING, "fifo.cnf", kSkippedFifo},
    {"Directory", SETTING, "folder.cnf", "2: is not a regular file (a directory): the library starts without it"},
    {"Socket", SETTING, "socket.cnf", "2: is not a regular file: the library starts without it"},
    {"Regular", SETTING, "openssl.cnf", "5: is a regular file: the library reads it"},
    {"Missing", SETTING, "absent.cnf", "5: is not there: the library does without it"},
    {"DefaultAsItIs", DEFAULT, "", nullptr},
    {"DefaultFifo", DEFAULT, "fifo.cnf", kSkippedFifo},
};

// The library's built-in default file, as the library states its folder
// (OpenSSL_version(OPENSSL_DIR): OPENSSLDIR: "<folder>"); "" when unknown.
std::string defaultFile() {
  void* crypto = dlopen("libcrypto.so.3", RTLD_NOW);
  typedef const char* (*Version)(int);
  Version version = crypto != nullptr ? reinterpret_cast<Version>(dlsym(crypto, "OpenSSL_version")) : nullptr;
  const std::string text = version != nullptr ? version(4) : "";
  const size_t open = text.find('"'), close = text.rfind('"');
  if (open == std::string::npos || close <= open) return "";
  return text.substr(open + 1, close - open - 1) + "/openssl.cnf";
}

// Puts file over target in a mount namespace of this process's own (made
// private first, so that nothing reaches the machine's); false when this
// process may not.
bool mountOver(const std::string& file, const std::string& target) {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

enum Result { PASSED = 0, NOT_LOADED = 1, NO_CRYPTO = 2, TRACE = 3, FORK = 4, NO_MOUNT = 5 };

// A case's first load, in a process of its own.
int firstLoad(const std::string& path, const std::string& said) {
  veldra_test::TopicTraceCapture trace(TRACE_CRYPTO, Diagnose::Trace_Debug);
  OpenSSL& ssl = OpenSSL::getInstance();
  if (!ssl.isInitialized()) return NOT_LOADED;
  unsigned char random[16];
  ossl::SSL_CTX* context = ssl.SSL_CTX_new(ssl.TLS_method());
  const bool works = context != nullptr && ssl.RAND_bytes(random, sizeof random) == 1;
  if (context != nullptr) ssl.SSL_CTX_free(context);
  if (!works) return NO_CRYPTO;
  const std::string expected = said.substr(0, 3) + "The OpenSSL configuration file \"" + path + "\" " + said.substr(3);
  if (trace.traced().find(expected + "\n") == std::string::npos) {
    std::fprintf(stderr, "expected the trace \"%s\" in:\n%s", expected.c_str(), trace.traced().c_str());
    return TRACE;
  }
  // Nothing holds a fork.
  return veldra_test::runWithDeadline([] { return 0; }).describe() == "exit 0" ? PASSED : FORK;
}

}  // namespace config_file

VELDRA_CHILD_TEST(OpenSSLBindingChild, TheConfigurationFileOfTheFirstLoad) {
  using namespace config_file;
  veldra_test::TempDir dir("osslconf");
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(::mkfifo(dir.file("fifo.cnf").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.file("folder.cnf").c_str(), 0700), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socketFile = dir.file("socket.cnf");
  ASSERT_LT(socketFile.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketFile.c_str(), socketFile.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const struct sockaddr*>(&address), sizeof address), 0);
  FILE* file = std::fopen(dir.file("openssl.cnf").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("# nothing set\n", file);
  std::fclose(file);
  const std::string builtIn = defaultFile();
  ASSERT_FALSE(builtIn.empty()) << "the library's OPENSSLDIR";
  for (const Row& row : kRows) {
    const std::string named = *row.file == '/' ? row.file : dir.file(row.file);
    const veldra_test::ForkedChild trial = veldra_test::runWithDeadline(
        [&] {
          if (row.place == SETTING) {
            ::setenv("OPENSSL_CONF", named.c_str(), 1);
            return firstLoad(named, row.said);
          }
          ::unsetenv("OPENSSL_CONF");
          if (*row.file != '\0') {
            if (!mountOver(named, builtIn)) return int(NO_MOUNT);
            return firstLoad(builtIn, row.said);
          }
          // The file as the machine has it: read by the library or missing.
          struct stat status;
          const bool regular = ::stat(builtIn.c_str(), &status) == 0 && S_ISREG(status.st_mode);
          return firstLoad(builtIn, regular ? "5: is a regular file: the library reads it"
                                            : "5: is not there: the library does without it");
        },
        60);
    if (trial.status == NO_MOUNT) {
      std::printf("%s: no mount namespace of its own here (not root?): not run\n", row.name);
      continue;
    }
    EXPECT_EQ(trial.describe(), "exit 0") << row.name << " (1: not loaded, 2: TLS or random bytes failed, 3: the "
                                          << "trace, 4: a fork; hung: the file was opened)";
  }
  ::close(sock);
}

TEST(OpenSSLBinding, AConfigurationFileThatIsNoRegularFileIsSkipped) {
  const veldra_test::ProgramResult r =
      veldra_test::runChild("OpenSSLBindingChild.TheConfigurationFileOfTheFirstLoad", {"OPENSSL_CONF"});
  VELDRA_EXPECT_CHILD_PASSED(r);
}

// A program that uses OpenSSL itself (linked to it), with a static object
// made before its first call into the client library and exit handlers
// registered before and after it, each of which digests with OpenSSL at the
// program's end: the client library leaves the library's process-wide state
// alone, so the program ends as it would without it.
TEST(OpenSSLBinding, AHostProgramUsesOpenSSLAroundTheClientLibraryUntilItsEnd) {
  veldra_test::TempDir scratch("host");
  const char* asan = std::getenv("ASAN_OPTIONS");
  const veldra_test::ProgramResult r =
      veldra_test::runProgram(CRYPTO_HOST_PROGRAM, {}, scratch.path(), std::string(),
                              {std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "static object made before the client library: digest ok\n"
            "client library: AES-256-CBC ok\n"
            "exit handler registered after the client library: digest ok\n"
            "exit handler registered before the client library: digest ok\n"
            "static object made before the client library, at its end: digest ok\n")
      << r.err;
}

}  // namespace
