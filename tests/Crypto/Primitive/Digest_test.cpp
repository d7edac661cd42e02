// The MD5, SHA-1 and SHA-256 digests and their keyed forms: published test
// vectors, python3 hashlib/hmac answers (digest_vectors.py) fed whole and
// split at every block boundary, and each class's short, repeated and
// late final.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Crypto/Primitive/MAC.hpp"
#include "Crypto/Primitive/MD5.hpp"
#include "Crypto/Primitive/SHA1.hpp"
#include "Crypto/Primitive/SHA256.hpp"
#include "BasisClient/support/trace_recorder.h"
#include "Crypto/Trace.hpp"
#include "duz/test_allocator.h"
#include "support/hex.h"

namespace Crypto {
namespace Primitive {
// Reaches the bit count of a SHA1 object to bring it near its end.
struct SHA1TestAccess {
  // Splits a 64-bit bit count over the two 32-bit fields. For example, ~uint64_t(0) - 15 stores
  // LengthLow = 0xFFFFFFF0 and LengthHigh = 0xFFFFFFFF, which is 16 bits (two bytes) short of
  // 2^64.
  static void setBits(SHA1& s, uint64_t bits) {
    s.LengthLow = uint32_t(bits);
    s.LengthHigh = uint32_t(bits >> 32);
  }
};
}  // namespace Primitive
}  // namespace Crypto

namespace {

using Crypto::Primitive::HMAC;
using Crypto::Primitive::MAC;
using veldra_test::hex;

// Byte i is (7*i + 3) mod 256, so the bytes run 3, 10, 17, and so on. Because 7 is odd, any 256
// consecutive bytes hold every value exactly once. The hex answers below are for this same
// pattern.
std::string msg(size_t n) {
  std::string m(n, '\0');
  for (size_t i = 0; i < n; ++i) m[i] = char((i * 7 + 3) & 0xFF);
  return m;
}

// Every MAC here is created from the fixture's own allocator, so the tests can check its
// outstanding count and compare getAllocator against it.
class Digest : public ::testing::Test {
 protected:
  test::TestAllocator a;

  // Holds a created MAC and hands it back through MAC::destroy when the holder goes out of scope.
  // This also happens when a failed ASSERT leaves the test early.
  struct Owned {
    MAC* p;
    ~Owned() { MAC::destroy(p); }
    MAC* operator->() { return p; }
  };
  Owned make(MAC::Type t) { return Owned{MAC::create(t, a)}; }

  // The cuts are ascending absolute offsets into m. Each update covers the bytes from the previous
  // cut up to this one, and a last update takes the rest. For example, m.size() = 200 with cuts
  // {55} gives update(0..55) and then update(55..200). A cut beyond m.size() would make the last
  // length wrap, so callers keep cuts inside the message.
  std::string digest(MAC::Type t, const std::string& m, const std::vector<size_t>& cuts = {}) {
    Owned d = make(t);
    d->initialize();
    size_t at = 0;
    for (size_t c : cuts) {
      d->update(m.data() + at, c - at);
      at = c;
    }
    d->update(m.data() + at, m.size() - at);
    // 32 bytes fits SHA-256, the longest of the three digests. final is asked for exactly
    // getLength bytes.
    unsigned char out[32];
    size_t n = d->getLength();
    d->final(out, n);
    return hex(out, n);
  }
};

// The order matches the md5, sha1, sha256 columns of the split test, which picks the expected
// value by the same index t.
const MAC::Type kTypes[] = {MAC::TypeMD5, MAC::TypeSHA1, MAC::TypeSHA256};

TEST_F(Digest, FactoryMakesTheThreeTypes) {
  struct {
    MAC::Type type;
    size_t length;
  } cases[] = {{MAC::TypeMD5, 16}, {MAC::TypeSHA1, 20}, {MAC::TypeSHA256, 32}};
  // Comparing the outstanding count before and after shows that destroy returns every allocation
  // made by create. It also shows that the refused Type(4) leaves nothing allocated.
  size_t before = a.outstanding();
  for (auto& c : cases) {
    MAC* d = MAC::create(c.type, a);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getLength(), c.length);
    EXPECT_EQ(d->getType(), c.type);
    EXPECT_EQ(&d->getAllocator(), &a);
    MAC::destroy(d);
  }
  // Type 4 is none of the three kinds, so create gives nullptr instead of an object.
  EXPECT_EQ(MAC::create(MAC::Type(4), a), nullptr);
  EXPECT_EQ(a.outstanding(), before);
  // destroy must accept a null pointer and do nothing.
  MAC::destroy(nullptr);
}

// RFC 1321 appendix A.5 and FIPS 180-4 examples.
TEST_F(Digest, PublishedVectors) {
  // This message is 56 bytes. 56 + 1 padding byte + 8 length bytes exceeds 64, so the padding
  // spills into a second block.
  const std::string twoBlock = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  struct {
    MAC::Type type;
    std::string message;
    const char* expected;
  } cases[] = {
      {MAC::TypeMD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {MAC::TypeMD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {MAC::TypeMD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {MAC::TypeMD5,
       "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {MAC::TypeSHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {MAC::TypeSHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {MAC::TypeSHA1, twoBlock, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {MAC::TypeSHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {MAC::TypeSHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {MAC::TypeSHA256, twoBlock,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(digest(c.type, c.message), c.expected);
  }
  // A million bytes is 15625 full 64-byte blocks, fed in one update call.
  const std::string million(1000000, 'a');
  EXPECT_EQ(digest(MAC::TypeSHA1, million), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(digest(MAC::TypeSHA256, million),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// python3 hashlib over msg(n), fed whole and cut at 1, 55, 56, 63, 64 and
// 65 bytes (where they fall inside the message) and byte by byte.
TEST_F(Digest, AgreesWithHashlibAtEverySplit) {
  struct {
    size_t n;
    const char* md5;
    const char* sha1;
    const char* sha256;
  } cases[] = {
    {0, "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {1, "8666683506aacd900bbd5a74ac4edf68", "9842926af7ca0a8cca12604f945414f07b01e13d", "084fed08b978af4d7d196a7446a86b58009e636b611db16211b65a9aadff29c5"},
    {3, "c9aee4810523ef8658121b8d492c6b41", "4201de9f98cb0a9b8cf52398be7802b55d45266a", "6ab0dba1f4f1dfbb37b4f9eeb092c09fca4900ad32bdcd147d8dde35d6c87c35"},
    {55, "52c0e574e1198de5fe3f8f11440dcb1b", "ddf57317ef34bfee3b6df83d359098930eb278bc", "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
    {56, "46c9907fc908ee68b1e7b8e71286a518", "a0d492bb0fc889d0eca3bc137066ab6f4f74f369", "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
    {57, "1c805dd236c35cab25fcb1bc73802c51", "11a02dcf95859677a62e75024067c22b165d890f", "35df609437dcfea3279283ab79fd554e2bf78f8f7ae2de532d8ee300b09e8f73"},
    {63, "a62f6d59e837867693f042f5b8f5a236", "c55856749bef509bdfe6bfebfc7bf4e793e82132", "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
    {64, "7160b8fb5e9e4023d549c3971fbaeead", "bede92be29c3874e1b54ddc77988d606fc857a8e", "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
    {65, "70bd662e7aefbda85a0f7244167b7897", "b05a80522b053d6dc7e0a517d0e70212c7dad11f", "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
    {119, "e84905d4214f4d1ca56c2cdcc152b143", "504e27376a6e0f0dba8295b85cb25dc4dfa17d23", "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
    {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc", "82134b02fb3f702491be9bed581eeab59334acb2", "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
    {127, "acce2474d6cc8302120d09c818d17ef7", "34d5e582029e9b9b85b2febe31da3db7cdabaaea", "a8d23e75d936f303d248888d9b165ee543f4cbafcad3c9dd2a79bd84faa11d07"},
    {128, "10b2da1a82f16d99a81a7203fe9f02cb", "a09133e6730ffe899efb70204cb5646cd5dc24ee", "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6"},
    {129, "03fefbbcebe2959cf2270241aafe0250", "808aea332ce367541d37adae7f94e59c5c1a934e", "307f8fc2c1622b92762e818d39a185d4d667ad49a4b07ceae1f4afa008a93ec4"},
    {200, "4c79b81ac94bad7a875519ce6b964c66", "892b673ca3c696ab13ab8aab3cf3abfbc3aaeb3b", "2c7e18c942ef065b526a2d4e5546283749cd3ddfb51d8fc71f42717363685f46"},
  };
  // A 55-byte message is the longest whose padding and length fit in one 64-byte block, and 56 is
  // the first that needs a second block. Cuts at 63, 64 and 65 straddle the end of the first
  // block. Only cuts below n are used, which keeps them inside the message.
  const size_t splitPoints[] = {1, 55, 56, 63, 64, 65};
  for (auto& c : cases) {
    const std::string m = msg(c.n);
    const char* expected[] = {c.md5, c.sha1, c.sha256};
    for (int t = 0; t < 3; ++t) {
      SCOPED_TRACE(std::to_string(c.n) + " bytes, type " + std::to_string(kTypes[t]));
      EXPECT_EQ(digest(kTypes[t], m), expected[t]);
      for (size_t cut : splitPoints)
        if (cut < c.n) {
          EXPECT_EQ(digest(kTypes[t], m, {cut}), expected[t]) << "cut " << cut;
        }
      // Cuts at 1..n-1 make every update exactly one byte long. For n = 0 the list is empty, and
      // the empty message goes in as a single update.
      std::vector<size_t> everyByte;
      for (size_t i = 1; i < c.n; ++i) everyByte.push_back(i);
      EXPECT_EQ(digest(kTypes[t], m, everyByte), expected[t]);
    }
  }
}

// For MD5 and SHA-1, final with a length below the digest size writes only that prefix. Here 8
// bytes become the first 16 hex characters, and the sentinel at out[8] stays 0xEE.
TEST_F(Digest, ShortFinalWritesAPrefixForMD5AndSHA1) {
  const std::string abc = "abc";
  for (MAC::Type t : {MAC::TypeMD5, MAC::TypeSHA1}) {
    Owned d = make(t);
    // The full digest comes from a separate object. d itself is re-initialized before each of its
    // two runs.
    std::string full = digest(t, abc);
    d->initialize();
    d->update(abc.data(), 3);
    unsigned char out[40];
    memset(out, 0xEE, sizeof out);
    d->final(out, 8);
    EXPECT_EQ(hex(out, 8), full.substr(0, 16));
    EXPECT_EQ(out[8], 0xEE);

    d->initialize();
    d->update(abc.data(), 3);
    memset(out, 0xEE, sizeof out);
    // Asking for 40 bytes still writes only getLength bytes. The sentinel right after the digest
    // proves this.
    d->final(out, 40);
    EXPECT_EQ(hex(out, d->getLength()), full);
    EXPECT_EQ(out[d->getLength()], 0xEE);  // never more than the digest
  }
}

// SHA-256 differs here: final(out, 31) writes nothing, yet the padding it applied stays in the
// state.
TEST_F(Digest, ShortFinalOfSHA256WritesNothingAndKeepsThePaddedState) {
  Owned d = make(MAC::TypeSHA256);
  d->initialize();
  d->update("abc", 3);
  unsigned char out[32];
  memset(out, 0xEE, sizeof out);
  d->final(out, 31);
  EXPECT_EQ(hex(out, 32), std::string(64, 'e'));
  // The second final hashes "abc" followed by its own padding (hashlib).
  d->final(out, 32);
  // The second final pads again. Its digest is therefore that of "abc" followed by the first
  // padding, as the comment above states.
  EXPECT_EQ(hex(out, 32), "3305b5693152f4854c6f30163b5c22215d2003cc363b0d59c3b641a92451f375");
}

// After final, the working state is cleared, not reset to the standard starting values. An update
// without initialize therefore gives a different digest, and initialize restores the standard one.
TEST_F(Digest, UpdateAfterFinalStartsFromAClearedState) {
  for (MAC::Type t : kTypes) {
    SCOPED_TRACE(t);
    Owned d = make(t);
    d->initialize();
    d->update("abc", 3);
    unsigned char out[32];
    d->final(out, 32);
    // No initialize: the chaining state is zero, not the standard one.
    d->update("abc", 3);
    d->final(out, 32);
    EXPECT_NE(hex(out, d->getLength()), digest(t, "abc"));
    // A new initialize gives the standard digest again.
    d->initialize();
    d->update("abc", 3);
    d->final(out, 32);
    EXPECT_EQ(hex(out, d->getLength()), digest(t, "abc"));
  }
}

// Both a zero length and a null pointer make update skip the data and emit one debug trace line.
// Three types with two such calls each give the 6 expected lines. The digest still equals that of
// "abc".
TEST_F(Digest, EmptyUpdateIsTracedAtDebugLevelAndChangesNothing) {
  basis_test::ScopedTraceRecorder recording(TRACE_BASIS.m_Topic.getActiveLevel());
  basis_test::RecordingHandler* recorder = recording.handler;
  // setGlobalLevel returns the previous level, which is restored at the end of the test. Only
  // EXPECTs come before the restore, so it always runs.
  int8_t level = TRACE_CRYPTO.m_Topic.setGlobalLevel(Diagnose::Trace_Debug);
  for (MAC::Type t : kTypes) {
    Owned d = make(t);
    d->initialize();
    d->update("ab", 2);
    d->update("c", 0);
    d->update(nullptr, 5);
    d->update("c", 1);
    unsigned char out[32];
    d->final(out, 32);
    EXPECT_EQ(hex(out, d->getLength()), digest(t, "abc"));
  }
  std::string traced = recorder->all();
  size_t lines = 0;
  for (size_t at = 0; (at = traced.find("Null parameters! input=", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 6u) << traced;
  EXPECT_NE(traced.find(", length=0\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find(", length=5\n"), std::string::npos) << traced;
  // Every recorded chunk must carry the debug level, not a higher one.
  for (const auto& c : recorder->chunks) EXPECT_EQ(c.level, Diagnose::Trace_Debug);

  // Below debug level nothing is written.
  TRACE_CRYPTO.m_Topic.setGlobalLevel(Diagnose::Trace_Interface);
  // At interface level, the skipped update must add no chunk at all.
  size_t before = recorder->chunks.size();
  Owned d = make(MAC::TypeMD5);
  d->initialize();
  d->update(nullptr, 0);
  EXPECT_EQ(recorder->chunks.size(), before);
  TRACE_CRYPTO.m_Topic.setGlobalLevel(level);
}

// A SHA-1 message that reaches 2^64 bits: the byte that makes the count
// wrap is the last one taken, and the object then gives no digest.
TEST_F(Digest, SHA1CorruptsWhenTheBitCountWraps) {
  // The count starts 16 bits below 2^64. 'x' brings it to 2^64 - 8, and 'y' wraps it to zero. From
  // then on, final writes nothing, so out keeps its 0xEE bytes, and further update and final calls
  // still write nothing.
  Crypto::Primitive::SHA1 s(a);
  s.initialize();
  Crypto::Primitive::SHA1TestAccess::setBits(s, ~uint64_t(0) - 15);  // two bytes of room
  s.update("xyz", 3);
  unsigned char out[20];
  memset(out, 0xEE, sizeof out);
  s.final(out, 20);
  EXPECT_EQ(hex(out, 20), std::string(40, 'e'));
  s.update("a", 1);
  s.final(out, 20);
  EXPECT_EQ(hex(out, 20), std::string(40, 'e'));
  // initialize clears the corruption.
  s.initialize();
  s.update("abc", 3);
  s.final(out, 20);
  EXPECT_EQ(hex(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

  // One byte short of the wrap the digest is still produced.
  s.initialize();
  Crypto::Primitive::SHA1TestAccess::setBits(s, ~uint64_t(0) - 15);
  // A single byte takes the count only to 2^64 - 8, with no wrap, so final writes a digest.
  s.update("x", 1);
  memset(out, 0xEE, sizeof out);
  s.final(out, 20);
  EXPECT_NE(hex(out, 20), std::string(40, 'e'));
}

// The destructors leave no message or state bytes behind in the object's
// storage (the virtual table pointer and the two base fields excepted).
template <class T>
void expectWipedAfterDestruction(duz::allocator& a) {
  // Zero first: padding the object never writes then reads as zero, and
  // every byte the digest wrote must be zero again after destruction.
  alignas(T) unsigned char storage[sizeof(T)] = {};
  // The object is placement-built in zeroed storage and fed 100 bytes. That is one full 64-byte
  // block plus 36 bytes waiting in the buffer, so both the chaining state and the buffer hold data
  // before the explicit destructor runs.
  T* d = new (storage) T(a);
  d->initialize();
  std::string m = msg(100);
  d->update(m.data(), m.size());
  d->~T();
  // The check starts after the first sizeof(MAC) bytes, the base-class part. Every byte of the
  // derived fields must be zero afterwards.
  const size_t from = sizeof(MAC);
  for (size_t i = from; i < sizeof(T); ++i) EXPECT_EQ(storage[i], 0) << "byte " << i;
}

TEST_F(Digest, DestructionWipesTheWorkingState) {
  expectWipedAfterDestruction<Crypto::Primitive::MD5>(a);
  expectWipedAfterDestruction<Crypto::Primitive::SHA1>(a);
  expectWipedAfterDestruction<Crypto::Primitive::SHA256>(a);
}

// ---- HMAC ---------------------------------------------------------------------

class KeyedDigest : public ::testing::Test {
 protected:
  test::TestAllocator a;

  std::string mac(HMAC::Type t, const std::string& key, const std::string& m,
                  const std::vector<size_t>& cuts = {}) {
    // The raw HMAC is destroyed before returning. A failed EXPECT here does not leave the function
    // early, so the object is always released.
    HMAC* h = HMAC::create(t, a);
    std::string k = key;
    // The key is copied so that a writable char pointer can be passed. An empty key goes in as
    // nullptr with length 0.
    h->initialize(k.empty() ? nullptr : &k[0], k.size());
    size_t at = 0;
    for (size_t c : cuts) {
      h->update(m.data() + at, c - at);
      at = c;
    }
    h->update(m.data() + at, m.size() - at);
    unsigned char out[32];
    size_t n = h->getLength();
    h->final(out, n);
    HMAC::destroy(h);
    return hex(out, n);
  }
};

// RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-256) test cases.
TEST_F(KeyedDigest, PublishedVectors) {
  // aa80 and aa131 are longer than the 64-byte block, so the key is first reduced by hashing. dd50
  // is a 50-byte message of 0xDD.
  const std::string k20(20, '\x0b'), aa80(80, '\xaa'), aa131(131, '\xaa');
  const std::string dd50(50, '\xdd');
  const std::string big = "Test Using Larger Than Block-Size Key - Hash Key First";
  struct {
    HMAC::Type type;
    std::string key, message;
    const char* expected;
  } cases[] = {
      {HMAC::TypeMD5, std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {HMAC::TypeMD5, "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {HMAC::TypeMD5, std::string(16, '\xaa'), dd50, "56be34521d144c88dbb8c733f0e8b3f6"},
      {HMAC::TypeMD5, aa80, big, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {HMAC::TypeSHA1, k20, "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {HMAC::TypeSHA1, "Jefe", "what do ya want for nothing?",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {HMAC::TypeSHA1, aa80, big, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {HMAC::TypeSHA256, k20, "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {HMAC::TypeSHA256, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {HMAC::TypeSHA256, aa131, big,
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(mac(c.type, c.key, c.message), c.expected);
  }
}

// python3 hmac over msg(200) under a 39-byte key, an empty key with an
// empty message, and a 200-byte key; cut at the block boundaries.
TEST_F(KeyedDigest, AgreesWithPythonHmacAtEverySplit) {
  // key39 holds bytes 1..39, shorter than a block. key200 holds bytes 0..199, longer than a block,
  // so that key is hashed down first.
  std::string key39, key200;
  for (int i = 1; i < 40; ++i) key39 += char(i);
  for (int i = 0; i < 200; ++i) key200 += char(i);
  struct {
    HMAC::Type type;
    const char* key39;
    const char* empty;
    const char* key200;
  } cases[] = {
      {HMAC::TypeMD5, "b33ef6f5813819ac90fa57a714450a59", "74e6f7298a9c2d168935f58c001bad88",
       "6542909b8d62ac01446d60704f80cd0a"},
      {HMAC::TypeSHA1, "e15cebc0f156f014116073d1cff864c6ebed581b",
       "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d", "3b8df1d115a512d214f906a427aee7e2e1e050f8"},
      {HMAC::TypeSHA256, "aa6cdcca97fd1fb8815f998ccf03e9b46487d5a41e5f65358d0a64e87ecbcb7a",
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad",
       "d3ce92cca76af0d1011dc31eb8a60549b0331d9f63ec8d3c677f4b9c269a9ed0"},
  };
  const std::string m = msg(200);
  for (auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(mac(c.type, key39, m), c.key39);
    for (size_t cut : {1, 55, 56, 63, 64, 65}) EXPECT_EQ(mac(c.type, key39, m, {cut}), c.key39);
    // A single run with five cuts gives pieces of 1, 55, 8, 1, 65 and 70 bytes.
    EXPECT_EQ(mac(c.type, key39, m, {1, 56, 64, 65, 130}), c.key39);
    // Empty key and empty message: initialize gets nullptr with length 0, and update gets a zero
    // length.
    EXPECT_EQ(mac(c.type, "", ""), c.empty);
    EXPECT_EQ(mac(c.type, key200, m), c.key200);
  }
}

// Unlike the plain SHA-256 digest, the keyed form writes a 10-byte prefix on a short final and
// leaves out[10] untouched.
TEST_F(KeyedDigest, ShortFinalAndPrecalculatedKey) {
  HMAC* h = HMAC::create(HMAC::TypeSHA256, a);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->getLength(), 32u);
  char key[] = "Jefe";
  h->initialize(key, 4);
  unsigned char state[64];
  // precalc saves the keyed starting state, taken after initialize and before any data, into 64
  // bytes.
  h->precalc(state, sizeof state);
  const std::string m = "what do ya want for nothing?";
  h->update(m.data(), m.size());
  unsigned char out[32];
  memset(out, 0xEE, sizeof out);
  h->final(out, 10);
  EXPECT_EQ(hex(out, 10), "5bdcc146bf60754e6a04");
  EXPECT_EQ(out[10], 0xEE);

  // import restores that saved state without the key. The same message then yields the full RFC
  // 4231 value.
  h->import(state, sizeof state);
  h->update(m.data(), m.size());
  h->final(out, 32);
  EXPECT_EQ(hex(out, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  HMAC::destroy(h);
  // HashType 0 is none of the three kinds, so create gives nullptr.
  EXPECT_EQ(HMAC::create(HMAC::Type(0), a), nullptr);
}

}  // namespace
