// The OpenSSL provider over the machine's OpenSSL 3: AES-256-CBC against the
// NIST SP 800-38A vectors and the openssl command, certificates from DER
// made by the command, random bytes and the generator's seeding.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/support/basis_test_support.h"
#include "Crypto/Allocator.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSLProvider.hpp"
#include "Crypto/Raised.h"
#include "Crypto/Trace.hpp"
#include "Crypto/X509/OpenSSL/Certificate.hpp"
#include "Crypto/X509/OpenSSL/Files.h"
#include "duz/exception"
#include "duz/test_allocator.h"
#include "support/aes_vectors.h"
#include "support/hex.h"
#include "support/skip.h"
#include "support/trace_capture.h"

namespace {

using Crypto::Provider::OpenSSL;
using Crypto::Provider::OpenSSLProvider;
using crypto_test::Raised;
using crypto_test::raisedBy;
using Bytes = std::vector<uint8_t>;
using veldra_test::hex;
using veldra_test::unhex;

namespace nist = veldra_test::nist_cbc_aes256;

// Each test gets a fresh provider; ctx is made on first use and reused by run and all for the rest
// of the test.
class OpenSSLProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process-wide OpenSSL binding must be loaded before the provider is initialised over it.
    ASSERT_TRUE(OpenSSL::getInstance().isInitialized());
    ASSERT_TRUE(p.initialize());
  }
  void TearDown() override { p.cleanupCipher(ctx); }

  // All of in through update calls of the given sizes (cycled), then final.
  Bytes run(const Bytes& key, const Bytes& iv, const Bytes& in, bool padding, bool decrypt,
            const std::vector<int>& pieces = {1 << 30}) {
    // Only the first call creates the context; later calls reuse it, and the following init resets
    // it for a new operation.
    if (ctx == nullptr) p.initCipher(ctx);
    if (decrypt)
      p.decryptInit(ctx, "aes-256-cbc", key.data(), iv.data(), padding);
    else
      p.encryptInit(ctx, "aes-256-cbc", key.data(), iv.data(), padding);
    // At most one padding block is added to the input size.
    Bytes out(in.size() + 16);
    size_t done = 0, written = 0;
    for (size_t i = 0; done < in.size(); ++i) {
      // Pieces cycle and are clipped to what is left, e.g. {33, 5} over 64 bytes feeds 33, 5, 26;
      // m goes in as 0 and comes back as the bytes written.
      int n = std::min<int>(pieces[i % pieces.size()], static_cast<int>(in.size() - done)), m = 0;
      if (decrypt)
        p.decryptUpdate(ctx, in.data() + done, n, out.data() + written, m);
      else
        p.encryptUpdate(ctx, in.data() + done, n, out.data() + written, m);
      done += static_cast<size_t>(n);
      written += static_cast<size_t>(m);
    }
    int m = 0;
    if (decrypt)
      p.decryptFinal(ctx, out.data() + written, m);
    else
      p.encryptFinal(ctx, out.data() + written, m);
    out.resize(written + static_cast<size_t>(m));
    return out;
  }
  // The whole input through encryptAll or decryptAll after init, with n coming back as the bytes
  // written.
  Bytes all(const Bytes& key, const Bytes& iv, const Bytes& in, bool padding, bool decrypt) {
    if (ctx == nullptr) p.initCipher(ctx);
    Bytes out(in.size() + 16);
    int n = 0;
    if (decrypt) {
      p.decryptInit(ctx, "aes-256-cbc", key.data(), iv.data(), padding);
      p.decryptAll(ctx, in.data(), static_cast<int>(in.size()), out.data(), n);
    } else {
      p.encryptInit(ctx, "aes-256-cbc", key.data(), iv.data(), padding);
      p.encryptAll(ctx, in.data(), static_cast<int>(in.size()), out.data(), n);
    }
    out.resize(static_cast<size_t>(n));
    return out;
  }

  OpenSSLProvider p{Crypto::getAllocator()};
  void* ctx = nullptr;
};

TEST_F(OpenSSLProviderTest, DescribesItself) {
  EXPECT_EQ(p.getType(), Crypto::Provider::TypeOpenSSL);
  EXPECT_STREQ(p.getLibraryName(), "OpenSSL");
  // This provider has no PSE directory, so the name is null.
  EXPECT_EQ(p.getPsedirName(), nullptr);
  ASSERT_NE(p.getLibraryVersion(), nullptr);
  EXPECT_EQ(std::string(p.getLibraryVersion()).rfind("OpenSSL 3.", 0), 0u);
  EXPECT_EQ(p.getFipsVersion(), nullptr);
  EXPECT_EQ(p.getLoadErrorFromCryptoLib(), nullptr);
  // 16 for any name, even one that is not AES, and for null.
  for (const char* name : {"aes-256-cbc", "des", static_cast<const char*>(nullptr)}) EXPECT_EQ(p.getIvLength(name), 16);
  EXPECT_FALSE(p.getFileBasedTrustStore().is_valid());  // no source installed
  // A second initialize on the same provider also succeeds.
  EXPECT_TRUE(p.initialize());
}

TEST_F(OpenSSLProviderTest, InstalledAsTheProviderOfItsType) {
  // The current factory is saved and cleared, and shutdown drops existing instances, so install is
  // what makes the instance below.
  Crypto::Provider::Provider::Factory previous =
      Crypto::Provider::Provider::setFactory(Crypto::Provider::TypeOpenSSL, nullptr);
  Crypto::Provider::Provider::shutdown();
  OpenSSLProvider::install();
  Crypto::Provider::Provider* instance = Crypto::Provider::Provider::getInstance(Crypto::Provider::TypeOpenSSL);
  EXPECT_NE(dynamic_cast<OpenSSLProvider*>(instance), nullptr);
  // Repeated lookups return the same instance.
  EXPECT_EQ(Crypto::Provider::Provider::getInstance(Crypto::Provider::TypeOpenSSL), instance);
  EXPECT_TRUE(instance->initialize());
  // Shutdown and the saved factory restore the provider registry for the other tests.
  Crypto::Provider::Provider::shutdown();
  Crypto::Provider::Provider::setFactory(Crypto::Provider::TypeOpenSSL, previous);
}

TEST_F(OpenSSLProviderTest, NistVectorsInAnyPieces) {
  const Bytes key = unhex(nist::kKey), iv = unhex(nist::kIv), plain = unhex(nist::kPlain), cipher = unhex(nist::kCipher);
  // One update for the whole 64-byte vector, byte by byte, pieces crossing block boundaries, whole
  // blocks, and uneven pairs.
  for (const std::vector<int>& pieces : std::vector<std::vector<int>>{{64}, {1}, {15, 17}, {16}, {33, 5}}) {
    EXPECT_EQ(hex(run(key, iv, plain, false, false, pieces)), nist::kCipher);
    EXPECT_EQ(hex(run(key, iv, cipher, false, true, pieces)), nist::kPlain);
  }
  // The same vectors through the one-call path.
  EXPECT_EQ(hex(all(key, iv, plain, false, false)), nist::kCipher);
  EXPECT_EQ(hex(all(key, iv, cipher, false, true)), nist::kPlain);
}

TEST_F(OpenSSLProviderTest, MatchesTheOpensslCommandWithAndWithoutPadding) {
  // The test is skipped where the openssl command is missing.
  VELDRA_REQUIRE(!crypto_test::opensslProgram().empty(), "the openssl command");
  crypto_test::OpensslFolder f;
  Bytes key(32), iv(16);
  // Deterministic key and IV bytes, handed to the command as hex with -K and -iv, so it uses them
  // raw with no key derivation from a password.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xF0 - 3 * i);
  for (size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<uint8_t>(7 * i + 1);
  struct Case {
    size_t length;
    bool padding;
  } cases[] = {{0, true},  {1, true},   {15, true},  {16, true},  {17, true},
               {32, true}, {100, true}, {16, false}, {48, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.padding ? " padded" : " not padded"));
    Bytes plain(c.length);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13 + 5);
    FILE* out = fopen(f.file("plain").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // Nothing is written for the empty case, leaving an empty file.
    if (!plain.empty()) fwrite(plain.data(), 1, plain.size(), out);
    fclose(out);
    std::vector<std::string> args = {"enc", "-aes-256-cbc", "-K", hex(key), "-iv", hex(iv), "-in", f.file("plain"),
                                     "-out", f.file("cipher")};
    // -nopad makes the command skip padding to match padding=false.
    if (!c.padding) args.push_back("-nopad");
    f.run(args);
    const std::string expected = veldra_test::readFile(f.file("cipher"));
    EXPECT_EQ(hex(all(key, iv, plain, c.padding, false)), hex(expected));
    EXPECT_EQ(hex(all(key, iv, Bytes(expected.begin(), expected.end()), c.padding, true)), hex(plain));
    if (c.padding) {
      // Padding always adds 1 to 16 bytes: 0 becomes 16, 16 becomes 32, 100 becomes 112.
      EXPECT_EQ(expected.size(), (c.length / 16 + 1) * 16);
    }
  }
}

TEST_F(OpenSSLProviderTest, LibraryFailuresRaiseWithTheFunctionAndTheLibrarysText) {
  const Bytes key = unhex(nist::kKey), iv = unhex(nist::kIv);
  // Captures the error traces the provider writes while raising.
  veldra_test::TopicTraceCapture trace(TRACE_CRYPTO, Diagnose::Trace_Error);
  // Not padded and not a whole block.
  Raised r = raisedBy([&] { all(key, iv, Bytes(15, 1), false, false); });
  EXPECT_EQ(r.number, 1000013);
  EXPECT_EQ(r.message.rfind("EVP_EncryptFinal_ex: error code: ", 0), 0u) << r.message;
  // A damaged last block does not end in a valid padding.
  Bytes cipher = all(key, iv, Bytes(20, 2), true, false);
  // Changing the last ciphertext byte changes the last decrypted block, so its padding does not
  // check out.
  cipher.back() ^= 0x5A;
  r = raisedBy([&] { all(key, iv, cipher, true, true); });
  EXPECT_EQ(r.number, 1000013);
  EXPECT_EQ(r.message.rfind("EVP_DecryptFinal_ex: error code: ", 0), 0u) << r.message;
  EXPECT_NE(r.message.find("bad decrypt"), std::string::npos) << r.message;
  const std::string traced = trace.traced();
  EXPECT_EQ(traced.rfind("1: EVP_EncryptFinal_ex: error code: ", 0), 0u) << traced;
  EXPECT_NE(traced.find("1: EVP_DecryptFinal_ex: error code: "), std::string::npos) << traced;
  // After both failures OpenSSL's error queue holds nothing.
  EXPECT_EQ(OpenSSL::getInstance().ERR_get_error(), 0u);  // the queue is left empty
  // The context is usable again after a failure.
  EXPECT_EQ(hex(all(key, iv, unhex(nist::kPlain), false, false)), nist::kCipher);
}

TEST_F(OpenSSLProviderTest, MisuseIsAFatalAssertion) {
  basis_test::ScopedThrowingAssertHandler handler;
  const Bytes key = unhex(nist::kKey), iv = unhex(nist::kIv);
  void* none = nullptr;
  int n = 0;
  unsigned char out[32];
  try {
    // A null context is rejected before the input is looked at.
    p.encryptUpdate(nullptr, "x", 1, out, n);
    ADD_FAILURE() << "no assertion";
  } catch (const Diagnose::AssertError& e) {
    EXPECT_STREQ(e.what(), "ctx is NULL");
  }
  // Every entry point checks ctx, including final, the one-call path and init.
  EXPECT_THROW(p.decryptFinal(none, out, n), Diagnose::AssertError);
  EXPECT_THROW(p.encryptAll(nullptr, "x", 1, out, n), Diagnose::AssertError);
  EXPECT_THROW(p.encryptInit(none, "aes-256-cbc", key.data(), iv.data(), true), Diagnose::AssertError);
  p.initCipher(ctx);
  // Names must match exactly: case and a trailing space count, and null is rejected too.
  for (const char* cipher : {"aes-128-cbc", "AES-256-CBC", "aes-256-cbc ", static_cast<const char*>(nullptr)}) {
    try {
      p.decryptInit(ctx, cipher, key.data(), iv.data(), true);
      ADD_FAILURE() << "no assertion for " << (cipher != nullptr ? cipher : "null");
    } catch (const Diagnose::AssertError& e) {
      EXPECT_STREQ(e.what(), "Cipher not supported (was: $was$, , supported cipher: $sup$)");
      EXPECT_STREQ(e.get_msgarg_by_name("was"), cipher != nullptr ? cipher : "NULL");
      EXPECT_STREQ(e.get_msgarg_by_name("sup"), "aes-256-cbc");
    }
  }
  try {
    p.getTrustStorage();
    ADD_FAILURE() << "no assertion";
  } catch (const Diagnose::AssertError& e) {
    EXPECT_EQ(e.error_no(), 1000091);  // not implemented
  }
}

TEST_F(OpenSSLProviderTest, CertificatesFromDERMadeByTheOpensslCommand) {
  VELDRA_REQUIRE(!crypto_test::opensslProgram().empty(), "the openssl command");
  crypto_test::OpensslFolder f;
  // A fresh self-signed certificate with a 2048-bit RSA key, written as DER.
  f.run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f.file("key.pem"), "-outform", "DER", "-out",
         f.file("cert.der"), "-subj", "/CN=der.example/O=Veldra Test", "-days", "2"});
  const std::string der = veldra_test::readFile(f.file("cert.der"));
  ASSERT_GT(der.size(), 100u);
  // The command's SHA-1 fingerprint of the same file is the expected value.
  const std::string fingerprint = crypto_test::OpensslFolder::field(
      f.run({"x509", "-inform", "DER", "-in", f.file("cert.der"), "-noout", "-fingerprint", "-sha1"}), "Fingerprint=");

  Crypto::X509::CertificateHndl cert = p.X509FromDER(der.data(), der.size());
  ASSERT_TRUE(cert.is_valid());
  EXPECT_EQ(cert->getType(), Crypto::Provider::TypeOpenSSL);
  duz::string text(Crypto::getAllocator());
  cert->getSubject()->getName(text);
  // The provider lists the subject with O before CN, the other way round from the -subj argument.
  EXPECT_STREQ(text.c_str(), "O=Veldra Test, CN=der.example");
  cert->getFingerprint(text);
  EXPECT_EQ(std::string(text.c_str()), fingerprint);
  // Bytes behind the certificate are not read: a copy followed by junk.
  std::string padded = der + "junk";
  EXPECT_TRUE(p.X509FromDER(padded.data(), padded.size()).is_valid());

  // Parse failures are traced at warning level and captured from here on.
  veldra_test::TopicTraceCapture trace(TRACE_CRYPTO, Diagnose::Trace_Warning);
  struct Bad {
    const char* what;
    const void* data;
    size_t length;
  } bad[] = {{"truncated by one", der.data(), der.size() - 1},
             {"half", der.data(), der.size() / 2},
             {"no bytes", der.data(), 0},
             {"not DER", "certificate", 11}};
  for (const Bad& b : bad) {
    EXPECT_FALSE(p.X509FromDER(b.data, b.length).is_valid()) << b.what;
  }
  // Null data gives an invalid handle and adds no trace line, so only the four bad entries above
  // are traced.
  EXPECT_FALSE(p.X509FromDER(nullptr, 10).is_valid());  // no bytes to write: nothing, silently
  std::string expected;
  for (size_t i = 0; i < 4; ++i) expected += "2: Error during certificate parsing!\n";
  EXPECT_EQ(trace.traced(), expected);
  // The failed parses leave nothing in OpenSSL's error queue.
  EXPECT_EQ(OpenSSL::getInstance().ERR_get_error(), 0u);

  // No memory for the certificate object.
  test::TestAllocator counted;
  OpenSSLProvider poor(counted);
  // With a budget of 0 the allocation for the certificate object fails.
  counted.budget = 0;
  EXPECT_FALSE(poor.X509FromDER(der.data(), der.size()).is_valid());
  counted.budget = -1;
  EXPECT_NE(trace.traced().find("2: Out of memory during certificate parsing!\n"), std::string::npos);
  // Nothing allocated through the counting allocator is left outstanding.
  EXPECT_EQ(counted.outstanding(), 0u);
}

// Stand-ins for the generator's calls, set into a binding of the test's own.
int g_statusAnswers = 0;  // answers of 0 before the first 1; -1: always 0
// Counts RAND_seed calls made by initialize.
int g_seeds = 0;
// With 3 it answers 0, 0, 0, then 1; with -1 it answers 0 on every call.
int fakeStatus() {
  if (g_statusAnswers < 0) return 0;
  return g_statusAnswers-- > 0 ? 0 : 1;
}
// A call with 64 bytes counts 1 and any other length 1000, so a wrong seed size shows as a large
// count.
void countingSeed(const void*, int n) { g_seeds += n == 64 ? 1 : 1000; }
// 0 is RAND_bytes' failure result.
int failingBytes(unsigned char*, int) { return 0; }

TEST(OpenSSLProviderRandom, BytesAreFreshAndFailuresRaise) {
  OpenSSLProvider p(Crypto::getAllocator());
  ASSERT_TRUE(p.initialize());
  unsigned char a[32] = {}, b[32] = {};
  p.getRandomBytes(a, sizeof a);
  p.getRandomBytes(b, sizeof b);
  EXPECT_NE(hex(a, sizeof a), hex(b, sizeof b));
  // An empty request returns without raising.
  p.getRandomBytes(nullptr, 0);  // nothing asked, nothing done

  // Null-terminated list of library names for a binding separate from the process-wide one.
  const char* const names[] = {"libssl.so.3", nullptr};
  OpenSSL own(Crypto::getAllocator(), names);
  // This provider calls through own instead of the process-wide binding.
  OpenSSLProvider mine(Crypto::getAllocator(), own);
  // Not loaded: the binding's error, before any call through the table.
  Raised r = raisedBy([&] { mine.getRandomBytes(a, sizeof a); });
  EXPECT_EQ(r.number, 300003);
  EXPECT_EQ(mine.getLibraryVersion(), nullptr);
  // Initialising loads the binding, after which the table entry is replaced so RAND_bytes fails.
  ASSERT_TRUE(mine.initialize());
  own.RAND_bytes = &failingBytes;
  r = raisedBy([&] { mine.getRandomBytes(a, sizeof a); });
  EXPECT_EQ(r.number, 1000013);
  EXPECT_EQ(r.message.rfind("RAND_bytes: ", 0), 0u) << r.message;
}

TEST(OpenSSLProviderRandom, GeneratorIsSeededFromTheEntropyPoolUntilItIsReady) {
  const char* const names[] = {"libssl.so.3", nullptr};
  OpenSSL own(Crypto::getAllocator(), names);
  // The generator's entries are replaced after the library is loaded.
  ASSERT_TRUE(own.tryLoad());
  own.RAND_status = &fakeStatus;
  own.RAND_seed = &countingSeed;
  OpenSSLProvider p(Crypto::getAllocator(), own);
  struct Case {
    int zeros;
    bool ready;
    int seeds;
  } cases[] = {{0, true, 0}, {1, true, 1}, {3, true, 3}, {-1, false, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zeros);
    g_statusAnswers = c.zeros;
    g_seeds = 0;
    EXPECT_EQ(p.initialize(), c.ready);
    EXPECT_EQ(g_seeds, c.seeds);
  }
}

}  // namespace
