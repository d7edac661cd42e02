// AES-256-CBC and random bytes of the LockwellCore provider, over the
// stand-in library, against OpenSSL's EVP interface as the oracle. The
// binding is one per process: each case runs in a child process of its own.
#include <dlfcn.h>
#include <openssl/evp.h>

#include <string>
#include <thread>
#include <vector>

#include "BasisClient/support/basis_test_support.h"
#include "Crypto/Allocator.hpp"
#include "Crypto/Provider/LockwellCore/LockwellCoreProvider.hpp"
#include "Crypto/Raised.h"
#include "Crypto/X509/LockwellCore/Fixture.h"
#include "Crypto/X509/TrustStorage.hpp"
#include "duz/stdexcept"
#include "support/child.h"
#include "support/emulation.h"
#include "support/environment.h"

namespace {

using Crypto::Provider::LockwellCoreProvider;
using crypto_test::raisedBy;
using Bytes = std::vector<unsigned char>;

// Fixed 32-byte AES-256 key shared by the provider calls and by evp(), so both sides encrypt under
// the same key without passing it around.
const unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// One AES block of initial vector; every encryptInit/decryptInit below passes it again, so each
// operation restarts the CBC chain from the same point and can be compared with evp().
const unsigned char kIv[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                               0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

// Deterministic, non-repeating test data: byte i is i*7+3 truncated to a byte, e.g. n=3 gives 3,
// 10, 17 and i=37 gives 262, kept as 6.
Bytes sample(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
  return b;
}

// What OpenSSL makes of it.
Bytes evp(const Bytes& in, bool padding, bool decrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Room for the input plus more than one padding block; the vector is trimmed to the real length
  // at the end.
  Bytes out(in.size() + 32);
  int n = 0, m = 0;
  // The last argument selects the direction: 1 encrypts, 0 decrypts.
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey, kIv, decrypt ? 0 : 1);
  EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  // Final writes after the n bytes from the update, e.g. 0 bytes with padding gives n=0 and m=16,
  // so the result is one 16-byte block.
  EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// The provider over the stand-in, initialised.
LockwellCoreProvider& provider(veldra_test::EnvScope& env) {
  // PSEDIR is the value randomBytesAndTheBindingsTexts later reads back through getPsedirName.
  env.set("PSEDIR", "/s");
  env.unset("TAVO_INSTALLATION_PATH");
  // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than at the first
  // call; RTLD_LOCAL keeps the symbols out of the global namespace.
  EXPECT_NE(::dlopen(LOCKWELLCORE_DIR "/libqorcrypto.so", RTLD_NOW | RTLD_LOCAL), nullptr);
  // Function-local static: the provider is built once per process and never deleted, and later
  // calls in the same process reuse it; since each case runs in its own child, each child builds
  // its own.
  static LockwellCoreProvider* p = new LockwellCoreProvider(Crypto::getAllocator());
  EXPECT_TRUE(p->initialize());
  return *p;
}

// Runs in updates of the given sizes (cycled), then final.
Bytes run(LockwellCoreProvider& p, const Bytes& in, bool padding, bool decrypt, const std::vector<int>& pieces) {
  void* ctx = nullptr;
  // initCipher fills ctx; cleanupCipher at the end sets it back to null, which the EXPECT below
  // checks.
  p.initCipher(ctx);
  if (decrypt)
    p.decryptInit(ctx, "aes-256-cbc", kKey, kIv, padding);
  else
    p.encryptInit(ctx, "aes-256-cbc", kKey, kIv, padding);
  // Capacity for the input plus up to two blocks; got and last take what is left of it.
  Bytes out(in.size() + 32);
  int written = 0;
  size_t at = 0, k = 0;
  while (at < in.size()) {
    // Piece sizes are used in turn and clipped to what is left, e.g. {5, 27, 16} over 100 bytes
    // feeds 5, 27, 16, 5, 27, 16, 4; empty input skips the loop and only final runs.
    int n = std::min<int>(pieces[k++ % pieces.size()], static_cast<int>(in.size() - at));
    // got goes in as the capacity left and comes back as the bytes written, which is why it is
    // added to written.
    int got = static_cast<int>(out.size()) - written;
    if (decrypt)
      p.decryptUpdate(ctx, in.data() + at, n, out.data() + written, got);
    else
      p.encryptUpdate(ctx, in.data() + at, n, out.data() + written, got);
    written += got;
    at += static_cast<size_t>(n);
  }
  // Same in/out use for final: the capacity left, then the bytes final wrote.
  int last = static_cast<int>(out.size()) - written;
  if (decrypt)
    p.decryptFinal(ctx, out.data() + written, last);
  else
    p.encryptFinal(ctx, out.data() + written, last);
  p.cleanupCipher(ctx);
  EXPECT_EQ(ctx, nullptr);
  out.resize(static_cast<size_t>(written + last));
  return out;
}

// Each case switches death tests to the threadsafe style and puts the previous style back in
// TearDown.
class LockwellCoreProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override { GTEST_FLAG_SET(death_test_style, style_); }
  std::string style_;
};

void streamsAsOpenSSLWhateverTheSplit() {
  veldra_test::EnvScope env;
  LockwellCoreProvider& p = provider(env);
  // One update for all of it, blocks of mixed sizes, byte by byte, exact blocks, and pieces that
  // cross a block boundary on every call.
  const std::vector<std::vector<int>> splits = {{1 << 20}, {5, 27, 16}, {1}, {16}, {17, 15}};
  // Sizes around the block edges: empty, one short of a block, a block, one over, and lengths that
  // are not multiples of 16.
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 32u, 48u, 100u}) {
    for (bool padding : {true, false}) {
      // Without padding only whole blocks are valid input, so 1, 15, 17 and 100 run only padded; 0
      // runs both ways.
      if (!padding && n % 16 != 0) continue;
      // OpenSSL gives the expected ciphertext; decryption is checked by feeding that ciphertext
      // back.
      const Bytes plain = sample(n), cipher = evp(plain, padding, false);
      for (const std::vector<int>& split : splits) {
        // split[0] in the message tells which split failed.
        EXPECT_EQ(run(p, plain, padding, false, split), cipher) << n << " " << padding << " " << split[0];
        EXPECT_EQ(run(p, cipher, padding, true, split), plain) << n << " " << padding << " " << split[0];
      }
    }
  }
}

TEST_F(LockwellCoreProviderTest, StreamsAsOpenSSLWhateverTheSplit) { VELDRA_EXPECT_IN_CHILD(streamsAsOpenSSLWhateverTheSplit()); }

void wholeBufferAndBlockEdges() {
  veldra_test::EnvScope env;
  LockwellCoreProvider& p = provider(env);
  void* ctx = nullptr;
  p.initCipher(ctx);
  // 0 bytes with padding: one block, sixteen bytes of 16 encrypted.
  p.encryptInit(ctx, "aes-256-cbc", kKey, kIv, true);
  Bytes out(64);
  int n = static_cast<int>(out.size());
  // encryptAll runs update and final in one call; n goes in as the capacity (64) and comes back as
  // 16.
  p.encryptAll(ctx, nullptr, 0, out.data(), n);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + n), evp(Bytes(), true, false));
  // 32 bytes in one update without padding: 32 written, final 0.
  const Bytes plain = sample(32);
  p.encryptInit(ctx, "aes-256-cbc", kKey, kIv, false);
  n = 64;
  // Without padding nothing is held back, so both whole blocks are written by the update.
  p.encryptUpdate(ctx, plain.data(), 32, out.data(), n);
  EXPECT_EQ(n, 32);
  int last = 32;
  p.encryptFinal(ctx, out.data() + 32, last);
  EXPECT_EQ(last, 0);
  // With padding final writes 16 more.
  p.encryptInit(ctx, "aes-256-cbc", kKey, kIv, true);
  n = 64;
  p.encryptUpdate(ctx, plain.data(), 32, out.data(), n);
  last = 32;
  p.encryptFinal(ctx, out.data() + 32, last);
  EXPECT_EQ(n + last, 48);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 48), evp(plain, true, false));
  // Decrypting 48 bytes in one update keeps the last block for final.
  const Bytes cipher = evp(sample(48), false, false);
  p.decryptInit(ctx, "aes-256-cbc", kKey, kIv, false);
  n = 64;
  p.decryptUpdate(ctx, cipher.data(), 48, out.data(), n);
  EXPECT_EQ(n, 32);
  // Cleanup is valid while a block is still held and final was never called.
  p.cleanupCipher(ctx);
  // The IV length does not depend on the name passed, not even on null.
  EXPECT_EQ(p.getIvLength(nullptr), 16);
  EXPECT_EQ(p.getIvLength("anything"), 16);
  EXPECT_EQ(p.getType(), 2);
}

TEST_F(LockwellCoreProviderTest, WholeBufferAndBlockEdges) { VELDRA_EXPECT_IN_CHILD(wholeBufferAndBlockEdges()); }

void finalErrors() {
  veldra_test::EnvScope env;
  LockwellCoreProvider& p = provider(env);
  void* ctx = nullptr;
  p.initCipher(ctx);
  Bytes out(64);
  const Bytes plain = sample(20);
  // Starts an operation, feeds 20 bytes (one block plus 4), then calls final with the given
  // capacity and returns the message raised.
  auto partial = [&](bool decrypt, bool padding, int capacity) {
    return raisedBy([&] {
      int n = 64;
      if (decrypt) {
        p.decryptInit(ctx, "aes-256-cbc", kKey, kIv, padding);
        // The 20 bytes are fed as ciphertext, so 4 bytes short of a second block are left for
        // final.
        p.decryptUpdate(ctx, plain.data(), 20, out.data(), n);
        n = capacity;
        p.decryptFinal(ctx, out.data(), n);
      } else {
        p.encryptInit(ctx, "aes-256-cbc", kKey, kIv, padding);
        p.encryptUpdate(ctx, plain.data(), 20, out.data(), n);
        n = capacity;
        p.encryptFinal(ctx, out.data(), n);
      }
    }).message;
  };
  // Encrypting without padding leaves 4 bytes that final cannot complete.
  EXPECT_EQ(partial(false, false, 64), "Should be padded!");
  // With padding, final must write a whole 16-byte block, more than the capacity of 3.
  EXPECT_EQ(partial(false, true, 3), "Output buffer to small!");
  EXPECT_EQ(partial(true, false, 64), "Should be aligned!");
  // Plaintext blocks whose last bytes are no valid padding.
  struct Bad {
    const char* what;
    Bytes tail;
  };
  // 0 and 17 lie outside the valid 1..16, and 3, 2, 3 ends in 3 while not all of its last three
  // bytes are 3.
  const Bad bad[] = {{"last byte 0", {0}}, {"last byte 17", {17}}, {"inconsistent", {3, 2, 3}}};
  for (const Bad& b : bad) {
    Bytes block(16, 0x41);
    std::copy(b.tail.begin(), b.tail.end(), block.end() - static_cast<long>(b.tail.size()));
    // Encrypted without padding, the block decrypts to exactly these bytes, which the padded
    // decryption below then reads as padding.
    const Bytes cipher = evp(block, false, false);
    std::string text = raisedBy([&] {
      int n = 64;
      p.decryptInit(ctx, "aes-256-cbc", kKey, kIv, true);
      // The update holds the single block back, so the padding is first checked in decryptFinal.
      p.decryptUpdate(ctx, cipher.data(), 16, out.data(), n);
      n = 64;
      p.decryptFinal(ctx, out.data(), n);
    }).message;
    EXPECT_EQ(text, "decryptFinal: wrong or inconsistent padding decrypted!") << b.what;
  }
  p.cleanupCipher(ctx);
}

TEST_F(LockwellCoreProviderTest, FinalErrors) { VELDRA_EXPECT_IN_CHILD(finalErrors()); }

// The assertions are fatal; a throwing assertion handler shows what they say.
void misuseIsAFatalAssertion() {
  // While the handler lives, an assertion throws Diagnose::AssertError instead of ending the
  // process, so its text can be checked.
  basis_test::ScopedThrowingAssertHandler handler;
  // Only the object is made: no environment, no dlopen, no initialize; the checks below are
  // reached without them.
  LockwellCoreProvider p(Crypto::getAllocator());
  void* ctx = nullptr;
  try {
    p.encryptInit(ctx, "aes-256-cbc", kKey, kIv, true);
    ADD_FAILURE() << "no assertion for a null context";
  } catch (const Diagnose::AssertError& e) {
    EXPECT_STREQ(e.what(), "ctx is NULL");
  }
  int n = 0;
  EXPECT_THROW(p.decryptUpdate(nullptr, "", 0, nullptr, n), Diagnose::AssertError);
  p.initCipher(ctx);
  // Only the exact name is accepted: another key size, a suffix and null are all rejected.
  for (const char* cipher : {"aes-128-cbc", "aes-256-cbc2", static_cast<const char*>(nullptr)}) {
    try {
      p.decryptInit(ctx, cipher, kKey, kIv, true);
      ADD_FAILURE() << "no assertion for " << (cipher != nullptr ? cipher : "null");
    } catch (const Diagnose::AssertError& e) {
      EXPECT_STREQ(e.what(), "Cipher not supported (was: $was$, , supported cipher: $sup$)");
      // A null name is reported as "NULL".
      EXPECT_STREQ(e.get_msgarg_by_name("was"), cipher != nullptr ? cipher : "NULL");
      EXPECT_STREQ(e.get_msgarg_by_name("sup"), "aes-256-cbc");
    }
  }
  p.cleanupCipher(ctx);
}

TEST_F(LockwellCoreProviderTest, MisuseIsAFatalAssertion) { VELDRA_EXPECT_IN_CHILD(misuseIsAFatalAssertion()); }

void randomBytesAndTheBindingsTexts() {
  veldra_test::EnvScope env;
  LockwellCoreProvider& p = provider(env);
  unsigned char a[32] = {}, b[32] = {};
  p.getRandomBytes(a, sizeof a);
  p.getRandomBytes(b, sizeof b);
  // Two 32-byte draws being equal by chance is negligible, so equality means the bytes are not
  // fresh.
  EXPECT_NE(Bytes(a, a + 32), Bytes(b, b + 32));
  EXPECT_STREQ(p.getLibraryName(), "libqorcrypto.so");
  EXPECT_STREQ(p.getPsedirName(), "/s");
  ASSERT_NE(p.getLibraryVersion(), nullptr);
  EXPECT_EQ(p.getFipsVersion(), nullptr);
  EXPECT_EQ(p.getLoadErrorFromCryptoLib(), nullptr);
}

TEST_F(LockwellCoreProviderTest, RandomBytesAndTheBindingsTexts) { VELDRA_EXPECT_IN_CHILD(randomBytesAndTheBindingsTexts()); }

// Certificates from DER, the factories and the trust store, over a PSE of
// the suite's PKI.
class LockwellCoreProviderStores : public lwl_store_test::PseStoreTest {};

TEST_F(LockwellCoreProviderStores, FactoriesCertificatesFromDerAndTheTrustStorage) {
  veldra_test::TempDir dir("lwl-provider");
  // The lambda is called at once, so the whole body runs inside the child.
  VELDRA_EXPECT_IN_CHILD(([&] {
    lwl_store_test::loadBinding(dir.path());
    Crypto::Provider::Provider* p = Crypto::Provider::Provider::getInstance(Crypto::Provider::TypeLockwellCore);
    ASSERT_NE(dynamic_cast<LockwellCoreProvider*>(p), nullptr);
    ASSERT_TRUE(p->initialize());
    EXPECT_EQ(p->getType(), Crypto::Provider::TypeLockwellCore);
    EXPECT_NE(p->getTrustStorage(), nullptr);
    // The provider hands out the process-wide TrustStorage instance, not one of its own.
    EXPECT_EQ(p->getTrustStorage(), Crypto::X509::TrustStorage::getInstance());
    Crypto::X509::CertificateStoreHndl store = Crypto::X509::CertificateStore::createInstance(
        Crypto::Provider::TypeLockwellCore, "some.pse", Crypto::getAllocator());
    ASSERT_NE(dynamic_cast<lwl_store_test::Store*>(store.get()), nullptr);
    // The relative name is resolved into the directory given to loadBinding.
    EXPECT_EQ(std::string(store->getName()), dir.file("some.pse"));

    const std::string der = pki().read("leaf.der");
    Crypto::X509::CertificateHndl cert = p->X509FromDER(der.data(), der.size());
    ASSERT_TRUE(cert.is_valid());
    Crypto::Buffer back;
    cert->getASN1Encoded(back);
    // The DER read back must equal the input byte for byte.
    EXPECT_EQ(std::string(static_cast<const char*>(back.get()), back.size_used()), der);
    // Null data, zero length, one byte short and non-DER input all give an invalid handle.
    EXPECT_FALSE(p->X509FromDER(nullptr, 5).is_valid());
    EXPECT_FALSE(p->X509FromDER(der.data(), 0).is_valid());
    EXPECT_FALSE(p->X509FromDER(der.data(), der.size() - 1).is_valid());
    EXPECT_FALSE(p->X509FromDER("not a certificate", 17).is_valid());
  })());
}

TEST_F(LockwellCoreProviderStores, TheTrustStoreIsMadeOnceAndKeptUntilReset) {
  veldra_test::TempDir dir("lwl-provider");
  VELDRA_EXPECT_IN_CHILD(([&] {
    lwl_store_test::loadBinding(dir.path());
    const std::string p12 = pki().read("root-nokey.p12");
    duz::string pass("secret", Crypto::getAllocator());
    // The PKCS#12 is imported into trust.pse, which configure then names as the trust store for
    // this provider type.
    ASSERT_TRUE(lwl_store_test::makeStore("trust.pse")->importPKCS12(p12.data(), p12.size(), pass));
    lwl_store_test::configure(Crypto::Provider::TypeLockwellCore, "trust.pse");
    // A provider of the test's own, so its cached trust store starts empty.
    LockwellCoreProvider provider(Crypto::getAllocator());

    // Threads asking at once get one store, made and opened once.
    std::vector<Crypto::X509::CertificateStore*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&, i] { seen[i] = provider.getFileBasedTrustStore().get(); });
    for (std::thread& t : threads) t.join();
    Crypto::X509::CertificateStoreHndl first = provider.getFileBasedTrustStore();
    ASSERT_TRUE(first.is_valid());
    // Every thread got the same store as the call made after they joined.
    for (Crypto::X509::CertificateStore* s : seen) EXPECT_EQ(s, first.get());
    // A profile means the store was opened.
    EXPECT_NE(lwl_store_test::lwl(first).getProfile(), nullptr);
    EXPECT_EQ(std::string(first->getName()), dir.file("trust.pse"));
    provider.resetFileBasedTrustStore();
    // After the reset, first holds the only reference left.
    EXPECT_EQ(first->getRefCount(), 1u);  // the provider let go of it
    Crypto::X509::CertificateStoreHndl second = provider.getFileBasedTrustStore();
    // After a reset the next request makes a new store.
    EXPECT_NE(second.get(), first.get());

    // A store that does not open is kept all the same: the first request raises, the next returns it.
    lwl_store_test::configure(Crypto::Provider::TypeLockwellCore, "missing.pse");
    provider.resetFileBasedTrustStore();
    // The first request for a store that cannot open raises, but the store stays cached.
    EXPECT_NE(raisedBy([&] { provider.getFileBasedTrustStore(); }).message, "");
    Crypto::X509::CertificateStoreHndl kept = provider.getFileBasedTrustStore();
    ASSERT_TRUE(kept.is_valid());
    // The kept store has no profile, since it never opened.
    EXPECT_EQ(lwl_store_test::lwl(kept).getProfile(), nullptr);
  })());
}

}  // namespace
