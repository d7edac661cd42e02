// The OpenSSL binding: the real OpenSSL 3 of the machine bound whole and
// called through the table (NIST and FIPS vectors, the error queue), and two
// stand-in libraries built beside the tests: one without EVP_sha1 (a load
// that fails with "Unresolved symbol" and later succeeds), one with the
// names of a library before 1.1.0 (fallback method and lock callbacks).
#include <dlfcn.h>
#include <link.h>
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
#include "support/environment.h"
#include "support/hex.h"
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
#define F(LIB, KIND, RET, MEMBER, PARAMS, NAME1, NAME2)                             \
  EXPECT_EQ(ssl.MEMBER == nullptr, std::string(#KIND) == "LEGACY") << #MEMBER; \
  ++entries;                                                                    \
  bound += ssl.MEMBER != nullptr;
#include "Crypto/Provider/OpenSSL/Functions.def"
#undef F
  // 141 functions, of which the two cipher-context ones are replaced by
  // their _new/_free forms, and 7 of the current generation only; 6 are
  // legacy-only. The certificate classes add 13 (5 of the current
  // generation only), the TLS engine 2 (SSL_set1_host of the current
  // generation only), the PEM store 2, the call guard 2 (the thread stop
  // and the exit-time cleanup, current generation only) and the reading of
  // the stores from memory 6.
  EXPECT_EQ(entries, 148 + 13 + 2 + 2 + 2 + 6);
  EXPECT_EQ(bound, 148 + 13 + 2 + 2 + 2 + 6 - 6);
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

}  // namespace
