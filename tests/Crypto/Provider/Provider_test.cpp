// The provider abstraction's base behaviour through a small double: the
// instances per type, the digests, the leaf of a chain, random numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "Crypto/Allocator.hpp"
#include "Crypto/Provider/Provider.hpp"
#include "Crypto/Trace.hpp"
#include "BasisClient/support/trace_recorder.h"
#include "Crypto/Provider/FakeProvider.h"
#include "Crypto/X509/Doubles.h"
#include "duz/test_allocator.h"
#include "support/hex.h"

using Crypto::Provider::Provider;
using Crypto::X509::CertificateHndl;
using provider_test::FakeProvider;

namespace {

// These count every CountedProvider ever built or destroyed, across all threads. Instances::SetUp
// zeroes them after installing the counting factories.
std::atomic<int> g_made{0};
std::atomic<int> g_destroyed{0};

struct CountedProvider : FakeProvider {
  explicit CountedProvider(duz::allocator& a) : FakeProvider(a) { ++g_made; }
  ~CountedProvider() override { ++g_destroyed; }
};

// This factory builds the double in the given allocator's memory with placement new. For
// TypeLockwellCore it sets version "7.2", which the trace shows as "libfake.so:7.2". Other types
// keep the double's own version, shown as "Fake 1.0".
template <Crypto::Provider::Type T>
Provider* makeCounted(duz::allocator& a) {
  void* p = a.allocate(sizeof(CountedProvider));
  CountedProvider* c = new (p) CountedProvider(a);
  if (T == Crypto::Provider::TypeLockwellCore) c->version = "7.2";
  return c;
}

std::string g_traced;

// Records each statement as "topic/level: text" and its newline.
class Collector : public Diagnose::TraceBaseOutputHandler, public Diagnose::TraceOutputHandler {
 public:
  explicit Collector(duz::allocator& a) : Diagnose::TraceBaseOutputHandler(a) {}
  // The level is written as its number, so the expectations below read, for example, "Crypto/3".
  bool doOutput(Diagnose::TraceStream& s, Diagnose::TraceLevel level, const char* text) override {
    g_traced += std::string(s.getTopic().m_Topic.m_pTopicKey) + "/" + std::to_string(level) + ": " + text;
    return true;
  }
  void flush() override {}
  void shutdown() override {}
};

// Collects the crypto topic's statements at a level for one test.
class Traced : public ::testing::Test {
 protected:
  // The crypto topic's previous level and output handler are saved for TearDown. g_traced is
  // cleared only after the collector is installed, so it holds only this test's statements.
  void SetUp() override {
    level_ = TRACE_CRYPTO.m_Topic.setGlobalLevel(Diagnose::Trace_Info);
    Collector* c = nullptr;
    Diagnose::TraceOutputHandlerHandle h = basis_test::makeHandler(c);
    previous_ = Diagnose::TraceBaseOutputHandler::setOutputHandler(h);
    g_traced.clear();
  }
  // If no handler was installed before, the default is reset instead of installing an invalid
  // handle.
  void TearDown() override {
    if (previous_.is_valid())
      Diagnose::TraceBaseOutputHandler::setOutputHandler(previous_);
    else
      Diagnose::TraceBaseOutputHandler::resetOutputHandler();
    TRACE_CRYPTO.m_Topic.setGlobalLevel(level_);
  }
  int8_t level_ = 0;
  Diagnose::TraceOutputHandlerHandle previous_;
};

class Instances : public Traced {
 protected:
  // Shutting down first drops any instance built by the installed factories. setFactory returns
  // the factory it replaces, which TearDown puts back.
  void SetUp() override {
    Traced::SetUp();
    Provider::shutdown();
    openssl_ = Provider::setFactory(Crypto::Provider::TypeOpenSSL, &makeCounted<Crypto::Provider::TypeOpenSSL>);
    lockwell_ = Provider::setFactory(Crypto::Provider::TypeLockwellCore,
                                     &makeCounted<Crypto::Provider::TypeLockwellCore>);
    g_made = g_destroyed = 0;
  }
  // The counted instances are destroyed while their factories are still installed; only then are
  // the saved factories restored.
  void TearDown() override {
    Provider::shutdown();
    Provider::setFactory(Crypto::Provider::TypeOpenSSL, openssl_);
    Provider::setFactory(Crypto::Provider::TypeLockwellCore, lockwell_);
    Traced::TearDown();
  }
  Provider::Factory openssl_ = nullptr;
  Provider::Factory lockwell_ = nullptr;
};

}  // namespace

TEST_F(Instances, OneInstancePerTypeUntilShutdown) {
  Provider* first = Provider::getInstance(Crypto::Provider::TypeOpenSSL);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Provider::getInstance(Crypto::Provider::TypeOpenSSL), first);
  Provider* lwl = Provider::getInstance(Crypto::Provider::TypeLockwellCore);
  ASSERT_NE(lwl, nullptr);
  EXPECT_NE(lwl, first);
  EXPECT_EQ(g_made, 2);
  // The expected trace has one line per getInstance call above, including the repeated OpenSSL
  // call that returns the cached instance.
  EXPECT_EQ(g_traced,
            "Crypto/3: Using crypto lib Fake 1.0\n"
            "Crypto/3: Using crypto lib Fake 1.0\n"
            "Crypto/3: Using crypto lib libfake.so:7.2\n");
  Provider::shutdown();
  EXPECT_EQ(g_destroyed, 2);
  Provider::shutdown();  // nothing left
  EXPECT_EQ(g_destroyed, 2);
  // After shutdown a request builds a fresh instance, so g_made goes from 2 to 3.
  EXPECT_NE(Provider::getInstance(Crypto::Provider::TypeOpenSSL), nullptr);
  EXPECT_EQ(g_made, 3);
}

TEST_F(Instances, ThreadsAskingFirstShareOneInstance) {
  // Level 0 silences the trace, so no thread appends to the shared g_traced string.
  TRACE_CRYPTO.m_Topic.setGlobalLevel(0);
  const int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::vector<Provider*> got(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Each thread spins until all eight have checked in, so their first getInstance calls
      // overlap as closely as possible.
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      got[i] = Provider::getInstance(Crypto::Provider::TypeOpenSSL);
    });
  for (std::thread& t : threads) t.join();
  for (Provider* p : got) EXPECT_EQ(p, got[0]);
  // Racing threads may each build an instance. Only one may survive; any other must have been
  // destroyed.
  EXPECT_EQ(g_made - g_destroyed, 1);  // the extra ones went back
}

TEST_F(Instances, TypesWithoutProviderGiveNullAndTrace) {
  for (Crypto::Provider::Type t : {Crypto::Provider::TypeMSCrypto, Crypto::Provider::None}) {
    g_traced.clear();
    EXPECT_EQ(Provider::getInstance(t), nullptr) << t;
    EXPECT_EQ(g_traced, "Crypto/1: Wrong Provider!\n") << t;
  }
  // A type whose implementation is not installed has no provider either.
  Provider::setFactory(Crypto::Provider::TypeLockwellCore, nullptr);
  EXPECT_EQ(Provider::getInstance(Crypto::Provider::TypeLockwellCore), nullptr);
  // setFactory returns nullptr because None had no factory. Even with a factory installed, None
  // still gets no instance, so g_made stays 0.
  EXPECT_EQ(Provider::setFactory(Crypto::Provider::None, &makeCounted<Crypto::Provider::None>),
            nullptr);
  EXPECT_EQ(Provider::getInstance(Crypto::Provider::None), nullptr);
  EXPECT_EQ(g_made, 0);
}

TEST(ProviderBase, DefaultsAndCipherName) {
  test::TestAllocator a;
  FakeProvider p(a);
  Provider& base = p;
  // The calls qualified with Provider:: reach the base class's own defaults rather than the
  // double's overrides.
  EXPECT_EQ(base.getFipsVersion(), nullptr);
  EXPECT_EQ(base.Provider::getLoadErrorFromCryptoLib(), nullptr);
  base.Provider::resetFileBasedTrustStore();
  EXPECT_STREQ(Provider::CIPHER_NAME_AES256(), "aes-256-cbc");
}

namespace {
struct HashCase {
  Crypto::Provider::HashType type;
  const char* abc;  // digest of "abc" (FIPS 180 / RFC 1321 examples)
};
const HashCase kHashes[] = {
    {Crypto::Provider::MD5, "900150983cd24fb0d6963f7d28e17f72"},
    {Crypto::Provider::SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {Crypto::Provider::SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
};
}  // namespace

// Splitting "abc" into "a" and "bc" checks that updates accumulate. Twice the reported length
// equals the hex digest's length: 16, 20 and 32 bytes. out holds 32 bytes, the largest of these.
TEST(ProviderHash, DigestsOfAbc) {
  test::TestAllocator a;
  FakeProvider p(a);
  for (const HashCase& c : kHashes) {
    Crypto::Provider::HashCtx ctx = nullptr;
    p.initHash(ctx, c.type);
    ASSERT_NE(ctx, nullptr);
    size_t n = p.getHashLength(ctx);
    EXPECT_EQ(n * 2, strlen(c.abc));
    p.updateHash(ctx, "a", 1);
    p.updateHash(ctx, "bc", 2);
    unsigned char out[32];
    p.finalHash(ctx, out, n);
    EXPECT_EQ(veldra_test::hex(out, n), c.abc);
    p.freeHash(ctx);
    EXPECT_EQ(ctx, nullptr);
  }
  // A count of zero shows that freeHash released every context.
  EXPECT_EQ(a.outstanding(), 0u);
}

class HashTraces : public Traced {};

TEST_F(HashTraces, BadHashArgumentsOnlyTrace) {
  // Debug level lets the level-2 "Wrong Parameters" statements through.
  TRACE_CRYPTO.m_Topic.setGlobalLevel(Diagnose::Trace_Debug);
  test::TestAllocator a;
  FakeProvider p(a);
  for (Crypto::Provider::HashType t : {Crypto::Provider::DSS1, Crypto::Provider::SHA384,
                                       Crypto::Provider::SHA512}) {
    // The context starts non-null so the test proves initHash clears it for an unknown type.
    Crypto::Provider::HashCtx ctx = &p;
    p.initHash(ctx, t);
    EXPECT_EQ(ctx, nullptr);
  }
  EXPECT_EQ(g_traced,
            "Crypto/1: Unknown Hash Type!\nCrypto/1: Unknown Hash Type!\n"
            "Crypto/1: Unknown Hash Type!\n");
  g_traced.clear();
  unsigned char out[4] = {1, 2, 3, 4};
  p.updateHash(nullptr, "abc", 3);
  p.finalHash(nullptr, out, 4);
  EXPECT_EQ(p.getHashLength(nullptr), 0u);
  Crypto::Provider::HashCtx none = nullptr;
  p.freeHash(none);
  Crypto::Provider::HashCtx ctx = nullptr;
  p.initHash(ctx, Crypto::Provider::SHA1);
  p.finalHash(ctx, nullptr, 20);
  p.finalHash(ctx, out, 0);
  // The bytes of out still read 1, 2, 3, 4, so neither the null-context call nor the zero-length
  // call wrote into the buffer.
  EXPECT_EQ(memcmp(out, "\x01\x02\x03\x04", 4), 0);
  p.freeHash(ctx);
  EXPECT_EQ(g_traced,
            "Crypto/2: Wrong Parameters: context is NULL\n"
            "Crypto/2: Wrong Parameters!\n"
            "Crypto/2: Wrong Parameters!\n"
            "Crypto/2: Wrong Parameters!\n");
  EXPECT_EQ(a.outstanding(), 0u);
}

namespace {
// An invalid handle, meaning no leaf was found, reads as "(none)".
std::string subjectOf(const CertificateHndl& c) {
  if (!c.is_valid()) return "(none)";
  duz::string name(Crypto::getAllocator());
  c->getSubject()->getName(name);
  return name.c_str();
}
}  // namespace

TEST(ProviderChain, LeafInEveryOrder) {
  test::TestAllocator a;
  FakeProvider p(a);
  std::vector<CertificateHndl> certs = {
      test::NameCertificate::create("CN=root", "CN=root", a),
      test::NameCertificate::create("CN=ca", "CN=root", a),
      test::NameCertificate::create("CN=leaf", "CN=ca", a),
  };
  std::vector<int> order = {0, 1, 2};
  // Starting from the sorted order {0, 1, 2}, next_permutation visits all six orders before
  // returning false. The leaf must be the very object in certs[2], whatever the order.
  do {
    duz::vector<CertificateHndl> chain(a);
    for (int i : order) chain.push_back(certs[i]);
    CertificateHndl leaf = p.getCertificateLeafFromChain(chain);
    EXPECT_EQ(subjectOf(leaf), "CN=leaf");
    EXPECT_EQ(leaf.get(), certs[2].get());
  } while (std::next_permutation(order.begin(), order.end()));
  // Only the certs vector still holds the leaf, so each chain and returned handle released its
  // reference.
  EXPECT_EQ(certs[2]->getRefCount(), 1u);
  certs.clear();
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(ProviderChain, NoLeafSingleAndEmpty) {
  test::TestAllocator a;
  FakeProvider p(a);
  duz::vector<CertificateHndl> loop(a);
  // Each certificate is the other's issuer, so every subject issues something and there is no
  // leaf.
  loop.push_back(test::NameCertificate::create("CN=x", "CN=y", a));
  loop.push_back(test::NameCertificate::create("CN=y", "CN=x", a));
  EXPECT_FALSE(p.getCertificateLeafFromChain(loop).is_valid());
  duz::vector<CertificateHndl> single(a);
  // A lone self-issued certificate is its own leaf.
  single.push_back(test::NameCertificate::create("CN=self", "CN=self", a));
  EXPECT_EQ(subjectOf(p.getCertificateLeafFromChain(single)), "CN=self");
  duz::vector<CertificateHndl> empty(a);
  EXPECT_FALSE(p.getCertificateLeafFromChain(empty).is_valid());
}

// The four bytes read as a little-endian 32-bit fraction of 0xFFFFFFFF mapped onto [10, 20]. For
// example, FF FF FF 7F is 0x7FFFFFFF, about 0.5, giving 15.0. BF gives about 0.75, so 17.5. All
// zeros give the minimum and all FF give the maximum.
TEST(ProviderRandom, NumbersCoverTheWholeRange) {
  test::TestAllocator a;
  FakeProvider p(a);
  struct Case {
    std::vector<unsigned char> bytes;
    double expected;
  } cases[] = {
      {{0, 0, 0, 0}, 10.0},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 20.0},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 15.0},
      {{0xFF, 0xFF, 0xFF, 0xBF}, 17.5},  // beyond the lowest sixteenth
  };
  for (const Case& c : cases) {
    p.random = c.bytes;
    double out = -1;
    p.getRandomNumber<double>(out, 10.0, 20.0);
    EXPECT_NEAR(out, c.expected, 1e-6);
    EXPECT_GE(out, 10.0);
    EXPECT_LE(out, 20.0);
  }
}
