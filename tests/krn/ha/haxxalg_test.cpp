// Known answers of the hash algorithms through their own entry points.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "krn/ha/ha_test_util.h"
#include "krn/ha/haxx.h"

using ha_test::patternMessage;
using ha_test::toHex;

namespace {

// Feeds `msg` in pieces of `chunk` bytes through the algorithm's own
// functions (not the dispatcher) and returns the digest in hex.
std::string rawDigest(haHashAlgorithm_et alg, const std::vector<QOR_RAW>& msg, size_t chunk) {
  // 64 bytes is the largest digest (SHA-512), so one buffer serves every algorithm.
  QOR_RAW d[64];
  // Calls `add` once per piece, and the last piece gets the remainder. For example, 70 bytes in
  // chunks of 64 give calls of 64 and 6 bytes. An empty message makes no call at all.
  auto feed = [&](auto&& add) {
    for (size_t i = 0; i < msg.size(); i += chunk)
      add(const_cast<QOR_RAW*>(msg.data()) + i, unsigned(std::min(chunk, msg.size() - i)));
  };
  switch (alg) {
    case HA_ALG_MD5: {
      // The MD5 functions return nothing, so only the digest can be checked. Final takes the
      // output buffer first and the context second.
      haMD5_CTX c;
      haMD5Init(&c);
      feed([&](QOR_RAW* p, unsigned n) { haMD5Update(&c, p, n); });
      haMD5Final(d, &c);
      return toHex(d, 16);
    }
    case HA_ALG_CRC32: {
      // The CRC32 Final takes the context first and the output second, the reverse of MD5.
      haCRC32_CTX c;
      haCRC32Init(&c);
      feed([&](QOR_RAW* p, unsigned n) { haCRC32Update(&c, p, n); });
      haCRC32Final(&c, d);
      return toHex(d, 4);
    }
// Every SHA variant shares the Reset/Input/Result shape with an int status, where 0 means success.
// Each status is checked inside the case.
#define SHA_CASE(ID, NAME, SIZE)                                                 \
  case ID: {                                                                     \
    NAME##_CTX c;                                                                \
    EXPECT_EQ(NAME##Reset(&c), 0);                                               \
    feed([&](QOR_RAW* p, unsigned n) { EXPECT_EQ(NAME##Input(&c, p, n), 0); }); \
    EXPECT_EQ(NAME##Result(&c, d), 0);                                           \
    return toHex(d, SIZE);                                                       \
  }
      SHA_CASE(HA_ALG_SHA1, haSHA1, 20)
      SHA_CASE(HA_ALG_SHA256, haSHA256, 32)
      SHA_CASE(HA_ALG_SHA384, haSHA384, 48)
      SHA_CASE(HA_ALG_SHA512, haSHA512, 64)
#undef SHA_CASE
    default:
      // A value that can never equal a hex digest, so an unhandled algorithm fails the comparison.
      return "unknown";
  }
}

// The message is `text` repeated `repeat` times, with the expected lowercase hex digest.
struct TextVector {
  haHashAlgorithm_et alg;
  const char* text;
  int repeat;
  const char* digest;
};

// RFC 1321 appendix A.5, FIPS 180-4 examples (one-block, two-block and
// million-"a" messages), and the CRC-32 check value of "123456789".
const TextVector kTextVectors[] = {
    {HA_ALG_MD5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {HA_ALG_MD5, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {HA_ALG_MD5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {HA_ALG_MD5, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {HA_ALG_MD5, "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
    {HA_ALG_MD5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {HA_ALG_MD5, "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
    {HA_ALG_MD5, "a", 1000000, "7707d6ae4e027c70eea2a935c2296f21"},
    {HA_ALG_SHA1, "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {HA_ALG_SHA1, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {HA_ALG_SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {HA_ALG_SHA1, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {HA_ALG_SHA256, "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {HA_ALG_SHA256, "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {HA_ALG_SHA256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {HA_ALG_SHA256, "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {HA_ALG_SHA384, "", 1, "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {HA_ALG_SHA384, "abc", 1, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {HA_ALG_SHA384, "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu", 1, "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {HA_ALG_SHA384, "a", 1000000, "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {HA_ALG_SHA512, "", 1, "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {HA_ALG_SHA512, "abc", 1, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {HA_ALG_SHA512, "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu", 1, "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {HA_ALG_SHA512, "a", 1000000, "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    {HA_ALG_CRC32, "123456789", 1, "cbf43926"},
};

// The message is patternMessage(length), with the expected lowercase hex digest.
struct PatternVector {
  haHashAlgorithm_et alg;
  size_t length;
  const char* digest;
};

// Lengths around the padding boundaries (one block or two), generated with
// python3 hashlib / zlib over patternMessage(length).
const PatternVector kPatternVectors[] = {
    {HA_ALG_MD5, 0, "d41d8cd98f00b204e9800998ecf8427e"},
    {HA_ALG_MD5, 1, "8666683506aacd900bbd5a74ac4edf68"},
    {HA_ALG_MD5, 55, "52c0e574e1198de5fe3f8f11440dcb1b"},
    {HA_ALG_MD5, 56, "46c9907fc908ee68b1e7b8e71286a518"},
    {HA_ALG_MD5, 63, "a62f6d59e837867693f042f5b8f5a236"},
    {HA_ALG_MD5, 64, "7160b8fb5e9e4023d549c3971fbaeead"},
    {HA_ALG_MD5, 65, "70bd662e7aefbda85a0f7244167b7897"},
    {HA_ALG_MD5, 119, "e84905d4214f4d1ca56c2cdcc152b143"},
    {HA_ALG_MD5, 120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
    {HA_ALG_MD5, 128, "10b2da1a82f16d99a81a7203fe9f02cb"},
    {HA_ALG_MD5, 1000, "10046f077f2082ac19676b8079f1cb1a"},
    {HA_ALG_SHA1, 1, "9842926af7ca0a8cca12604f945414f07b01e13d"},
    {HA_ALG_SHA1, 55, "ddf57317ef34bfee3b6df83d359098930eb278bc"},
    {HA_ALG_SHA1, 56, "a0d492bb0fc889d0eca3bc137066ab6f4f74f369"},
    {HA_ALG_SHA1, 63, "c55856749bef509bdfe6bfebfc7bf4e793e82132"},
    {HA_ALG_SHA1, 64, "bede92be29c3874e1b54ddc77988d606fc857a8e"},
    {HA_ALG_SHA1, 65, "b05a80522b053d6dc7e0a517d0e70212c7dad11f"},
    {HA_ALG_SHA1, 1000, "4231a8a50a10fa9758db8ec71fdef855b751048a"},
    {HA_ALG_SHA256, 1, "084fed08b978af4d7d196a7446a86b58009e636b611db16211b65a9aadff29c5"},
    {HA_ALG_SHA256, 55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
    {HA_ALG_SHA256, 56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
    {HA_ALG_SHA256, 63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
    {HA_ALG_SHA256, 64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
    {HA_ALG_SHA256, 65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
    {HA_ALG_SHA256, 1000, "1e9bc38cbf860b9ec31918b065f9b52476c549a782e0e7990bed8ce3868d2371"},
    {HA_ALG_SHA384, 1, "8a6c69af6fb6247635f837958446fb8f10e39bd5fbc244f7e635176339a3be614f6394247f01dbe1126c178c7bd48cb5"},
    {HA_ALG_SHA384, 111, "341388a9dc2275074e90cf394323761919761c805fd9e370977c9966a0e8c81a52135f02577670b0071638a4a26dbc31"},
    {HA_ALG_SHA384, 112, "619cc5d06138526d70659eccf602d197e63e1050e22039a7feb40a30a5b2b08fb03729e291df12f8c576e6f1cd8af22a"},
    {HA_ALG_SHA384, 127, "f8234ab81f5f9641c656680825a9bbb3c2616bcc80b65d5e479a4d96742e1b8742330c9e8256ef5f03caa932487044ca"},
    {HA_ALG_SHA384, 128, "e8480e9c4dd90f88104a79cbaccec48edbd798a142b4f241d726dc252f1502350e824c7d18dadd59d7d716919fb8f9bf"},
    {HA_ALG_SHA384, 129, "430173387764874661acba1e914e50f6d0fbac534809e859b1da4396fad3d5f24c25c6a2d02486d8fbda3994713d981a"},
    {HA_ALG_SHA384, 1000, "94c38db521ca733b8904c2d14b6e82d33dcfcc26e1318c579dbee1fc2f472019034e792263b9d46e90e700de2f6e7e91"},
    {HA_ALG_SHA512, 1, "e45bf5817ddf94aa2f7a407071f0eedc6beb98f768b4cd33d1176d44d1563a45a5d7212290eb7670c6786b13591aedac86478993895e8b24e612014abaa6ba04"},
    {HA_ALG_SHA512, 111, "68cffa6d0d76f309c9ce0d35280939f8e25990c43b7b086ccdf709be35b07d4ddba599541ff2b1c19d34ea49aeafb9659adb7ac3c0b078bb30a22d57fc6687ef"},
    {HA_ALG_SHA512, 112, "d0865c524d1dddf7c23b799c413f5adcd7caefd3f66a9b49750ec81066012c25a8bcf94ddea6dc525691673097ca40e0101e897fc97218cfdb0704084e2bef4b"},
    {HA_ALG_SHA512, 127, "e0b6a20f1c0c88970a9340152cd5a1c1ecf3d3b8de55102741879438079473540133b812706e5dbec322c8c9523b6fc8c6d16ee626e87ad5fe3d2916afedc369"},
    {HA_ALG_SHA512, 128, "99b16f17aa0b969a5b8f08f367719d516e330ccd2660b6f0688ec031dbc783de50a1cd185a2568dba75070a2403d17d4741d163578515dfd2ff756ddfe4d47b1"},
    {HA_ALG_SHA512, 129, "a1556e29185778aa5991e34b8884c840d589f0fbb4b8ed590e51e9ac4eb03a008125000db2671f8fe7f485b59a77b518670078ecb41a54b4cd02a7f1d2ca4c6d"},
    {HA_ALG_SHA512, 1000, "00e36fccf193e59697a92b5ab24666ce6326d7fa16bf10832d0991ddc591112e9dfa6a636950ed9c4d67344a760654c2ff7785e1d60094d651038735b5dccabd"},
    {HA_ALG_CRC32, 1, "4b0bbe37"},
    {HA_ALG_CRC32, 7, "54491cdb"},
    {HA_ALG_CRC32, 8, "e2e35978"},
    {HA_ALG_CRC32, 9, "3d351cfe"},
    {HA_ALG_CRC32, 15, "7c619edc"},
    {HA_ALG_CRC32, 16, "191f3d9f"},
    {HA_ALG_CRC32, 17, "7ba75ee3"},
    {HA_ALG_CRC32, 31, "d07f9b5b"},
    {HA_ALG_CRC32, 32, "a10e8695"},
    {HA_ALG_CRC32, 33, "6bc53502"},
    {HA_ALG_CRC32, 1000, "17bc2a46"},
};

// Chunk sizes that put the block boundaries at every interesting place.
const size_t kChunks[] = {1, 3, 55, 63, 64, 65, 127, 128, 129, 1u << 20};

// Concatenates the text `repeat` times. For example, "1234567890" x8 gives 80 bytes, and "a"
// x1000000 gives one million bytes.
std::vector<QOR_RAW> repeated(const TextVector& v) {
  std::vector<QOR_RAW> m;
  size_t n = strlen(v.text);
  m.reserve(n * size_t(v.repeat));
  for (int r = 0; r < v.repeat; ++r) m.insert(m.end(), v.text, v.text + n);
  return m;
}

// Each message is hashed once per chunk size. Equal digests show that splitting the input at any
// point does not change the result.
TEST(HashAlgorithms, StandardVectorsInEveryChunking) {
  for (const TextVector& v : kTextVectors) {
    std::vector<QOR_RAW> m = repeated(v);
    for (size_t chunk : kChunks) {
      // The million-byte messages are only fed in chunks of 64 or more. The shorter chunkings are
      // still covered by the other vectors.
      if (m.size() > 100000 && chunk < 64) continue;  // the million-byte message byte by byte is slow under ASan
      EXPECT_EQ(rawDigest(v.alg, m, chunk), v.digest)
          << haGetAlgorithmName(v.alg) << " \"" << v.text << "\" x" << v.repeat << " chunk " << chunk;
    }
  }
}

// The lengths sit around the 56-of-64 and 112-of-128 padding limits. Crossing one of these makes
// the length field spill into an extra block.
TEST(HashAlgorithms, PaddingBoundariesInEveryChunking) {
  for (const PatternVector& v : kPatternVectors) {
    std::vector<QOR_RAW> m = patternMessage(v.length);
    for (size_t chunk : kChunks)
      EXPECT_EQ(rawDigest(v.alg, m, chunk), v.digest)
          << haGetAlgorithmName(v.alg) << " length " << v.length << " chunk " << chunk;
  }
}

// The context is reused without being cleared, so haHashAll must fully reinitialise it. Flags of 0
// skip the text forms, and hashsize gives how many bytes of the generic digest to compare.
TEST(HashAlgorithms, DispatcherMatchesTheSameVectors) {
  haxx_CTX ctx;
  for (const PatternVector& v : kPatternVectors) {
    std::vector<QOR_RAW> m = patternMessage(v.length);
    ASSERT_EQ(haHashAll(&ctx, m.data(), unsigned(m.size()), v.alg, 0, 0), 0);
    EXPECT_EQ(toHex(ctx.digest.generic, ctx.hashsize), v.digest) << haGetAlgorithmName(v.alg) << " " << v.length;
  }
}

// The SHA entry points share one implementation; each is driven through the
// same table of misuse cases.
struct ShaOps {
  // Label for SCOPED_TRACE output.
  const char* name;
  // Size in bytes of the real context type, used to allocate an untyped buffer for it.
  size_t ctxSize;
  // Reset, Input and Result are wrapped to take the context as void*, so one loop can drive every
  // variant.
  int (*reset)(void*);
  int (*input)(void*, const QOR_RAW*, unsigned);
  int (*result)(void*, QOR_RAW*);
  // Hex digest of the empty message. Half its length gives the digest size in bytes.
  const char* emptyDigest;
};

// The typed functions are template arguments, so each lambda can call them without captures. A
// captureless lambda converts to a plain function pointer, which is what ShaOps stores.
template <class Ctx, int (*R)(Ctx*), int (*I)(Ctx*, const QOR_RAW*, unsigned), int (*F)(Ctx*, QOR_RAW*)>
ShaOps makeOps(const char* name, const char* empty) {
  return {name, sizeof(Ctx), [](void* c) { return R(static_cast<Ctx*>(c)); },
          [](void* c, const QOR_RAW* m, unsigned n) { return I(static_cast<Ctx*>(c), m, n); },
          [](void* c, QOR_RAW* d) { return F(static_cast<Ctx*>(c), d); }, empty};
}

// The four SHA variants with their empty-message digests, in the same order as the fields of
// ShaOps.
std::vector<ShaOps> shaOps() {
  return {
      makeOps<haSHA1Context, haSHA1Reset, haSHA1Input, haSHA1Result>("SHA1", "da39a3ee5e6b4b0d3255bfef95601890afd80709"),
      makeOps<haSHA256Context, haSHA256Reset, haSHA256Input, haSHA256Result>(
          "SHA256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
      makeOps<haSHA384Context, haSHA384Reset, haSHA384Input, haSHA384Result>(
          "SHA384", "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"),
      makeOps<haSHA512Context, haSHA512Reset, haSHA512Input, haSHA512Result>(
          "SHA512",
          "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"),
  };
}

TEST(ShaFamily, NullPointersAndEmptyInput) {
  for (const ShaOps& op : shaOps()) {
    SCOPED_TRACE(op.name);
    // A zero-filled byte buffer of the context's size stands in for the typed context.
    std::vector<unsigned char> ctx(op.ctxSize);
    QOR_RAW d[64];
    EXPECT_EQ(op.reset(nullptr), haNull);
    // The zero length is checked before the context pointer, the same order as the dispatcher's
    // update.
    EXPECT_EQ(op.input(nullptr, nullptr, 0), haSuccess);  // length 0 wins over null
    EXPECT_EQ(op.input(nullptr, d, 1), haNull);
    ASSERT_EQ(op.reset(ctx.data()), haSuccess);
    // A null pointer with length 0 is accepted on a valid context and adds nothing. That is why
    // the final digest below is still the empty-message digest.
    EXPECT_EQ(op.input(ctx.data(), nullptr, 0), haSuccess);
    EXPECT_EQ(op.input(ctx.data(), nullptr, 5), haNull);
    EXPECT_EQ(op.result(nullptr, d), haNull);
    // A null output buffer is refused without finishing the context, so the following Result still
    // succeeds.
    EXPECT_EQ(op.result(ctx.data(), nullptr), haNull);
    ASSERT_EQ(op.result(ctx.data(), d), haSuccess);
    // For example, 40 hex characters for SHA-1 compare 20 bytes.
    EXPECT_EQ(toHex(d, strlen(op.emptyDigest) / 2), op.emptyDigest);
  }
}

// Result may be called again and repeats the same digest. Adding data after Result puts the
// context in an error state, which only Reset clears.
TEST(ShaFamily, ResultRepeatsAndInputAfterResultPoisonsUntilReset) {
  for (const ShaOps& op : shaOps()) {
    SCOPED_TRACE(op.name);
    std::vector<unsigned char> ctx(op.ctxSize);
    QOR_RAW first[64], again[64];
    const QOR_RAW abc[] = {'a', 'b', 'c'};
    size_t n = strlen(op.emptyDigest) / 2;
    ASSERT_EQ(op.reset(ctx.data()), 0);
    ASSERT_EQ(op.input(ctx.data(), abc, 3), 0);
    ASSERT_EQ(op.result(ctx.data(), first), 0);
    ASSERT_EQ(op.result(ctx.data(), again), 0);
    EXPECT_EQ(toHex(first, n), toHex(again, n));

    // The second identical call shows the error persists. Once the context is in that state,
    // Result also returns haStateError.
    EXPECT_EQ(op.input(ctx.data(), abc, 3), haStateError);
    EXPECT_EQ(op.input(ctx.data(), abc, 3), haStateError);
    EXPECT_EQ(op.result(ctx.data(), again), haStateError);
    // A zero-length Input returns before any state check, so it succeeds even in the error state.
    EXPECT_EQ(op.input(ctx.data(), abc, 0), haSuccess);  // an empty add checks nothing

    // After Reset, the same input gives the same digest as before, so Reset fully recovers the
    // context.
    ASSERT_EQ(op.reset(ctx.data()), 0);
    ASSERT_EQ(op.input(ctx.data(), abc, 3), 0);
    ASSERT_EQ(op.result(ctx.data(), again), 0);
    EXPECT_EQ(toHex(first, n), toHex(again, n));
  }
}

// The bit count cannot be driven to its end by hashing; set it by hand just
// below the wrap and add bytes.
TEST(ShaFamily, BitCountOverflowIsReportedByResult) {
  const QOR_RAW data[16] = {};
  QOR_RAW d[64];
  haSHA1Context c1;
  haSHA1Reset(&c1);
  // The count is in bits. 0xFFFFFFF0 plus 8 gives 0xFFFFFFF8. The next 8 carry into a high word
  // that is already all ones, which wraps the whole 64-bit count to zero.
  c1.Length_High = 0xFFFFFFFFu;
  c1.Length_Low = 0xFFFFFFF0u;  // room for exactly two bytes
  EXPECT_EQ(haSHA1Input(&c1, data, 1), haSuccess);
  EXPECT_EQ(c1.Corrupted, 0);
  // The Input call that wraps the count still returns haSuccess. It marks Corrupted with haNull,
  // and the byte itself has already been stored, so the block index is 2.
  EXPECT_EQ(haSHA1Input(&c1, data, 1), haSuccess);  // this byte wraps the count
  EXPECT_EQ(c1.Corrupted, haNull);
  EXPECT_EQ(c1.Message_Block_Index, 2);
  // The overflow is reported by Result and by every later Input, not by the Input that caused it.
  EXPECT_EQ(haSHA1Result(&c1, d), haNull);
  EXPECT_EQ(haSHA1Input(&c1, data, 1), haNull);

  haSHA256Context c2;
  haSHA256Reset(&c2);
  c2.Length_High = 0xFFFFFFFFu;
  c2.Length_Low = 0xFFFFFFF0u;
  // The same two bytes of room as for SHA-1. The remaining 14 bytes are not stored once the count
  // wraps.
  EXPECT_EQ(haSHA256Input(&c2, data, 16), haSuccess);  // stops after the second byte
  EXPECT_EQ(c2.Message_Block_Index, 2);
  EXPECT_EQ(haSHA256Result(&c2, d), haNull);

  haSHA512Context c5;
  haSHA512Reset(&c5);
  c5.Length_High = ~0ull;
  // The low word is 0xFFFFFFFFFFFFFFF8, so the first byte's 8 bits wrap both words. That byte is
  // stored (index 1) and the other two are dropped.
  c5.Length_Low = ~0ull - 7;  // room for one byte
  EXPECT_EQ(haSHA512Input(&c5, data, 3), haSuccess);
  EXPECT_EQ(c5.Message_Block_Index, 1);
  EXPECT_EQ(haSHA512Result(&c5, d), haNull);

  // A carry into the high word that does not wrap it is no overflow.
  haSHA384Context c3;
  haSHA384Reset(&c3);
  c3.Length_Low = ~0ull - 7;
  EXPECT_EQ(haSHA384Input(&c3, data, 3), haSuccess);
  EXPECT_EQ(c3.Length_High, 1u);
  EXPECT_EQ(c3.Length_Low, 16u);
  EXPECT_EQ(haSHA384Result(&c3, d), haSuccess);
}

// 70 bytes fill one whole block and leave 6 bytes pending. Result must still leave Computed set
// and both the message block and the bit count zeroed.
TEST(ShaFamily, ResultClearsTheBlockAndCount) {
  haSHA256Context c;
  haSHA256Reset(&c);
  QOR_RAW d[32];
  std::vector<QOR_RAW> m = patternMessage(70);
  haSHA256Input(&c, m.data(), 70);
  haSHA256Result(&c, d);
  EXPECT_EQ(c.Computed, 1);
  EXPECT_EQ(c.Length_Low, 0u);
  EXPECT_EQ(c.Length_High, 0u);
  for (QOR_RAW b : c.Message_Block) ASSERT_EQ(b, 0);
}

// Each MD5 call with a null context, or with null data and a nonzero length, returns without
// effect. The valid calls below then give the plain "abc" digest.
TEST(Md5, NullsAreIgnoredAndFinalClearsTheContext) {
  haMD5Init(nullptr);
  haMD5Update(nullptr, nullptr, 3);
  haMD5Final(nullptr, nullptr);

  haMD5_CTX c;
  haMD5Init(&c);
  QOR_RAW abc[] = {'a', 'b', 'c'};
  haMD5Update(&c, nullptr, 3);
  haMD5Update(&c, abc, 0);
  haMD5Update(&c, abc, 3);
  QOR_RAW d1[16], d2[16];
  // A null output makes Final do nothing, so the context still holds "abc" and the next Final
  // yields its digest.
  haMD5Final(nullptr, &c);  // ignored: the context stays usable
  haMD5Final(d1, &c);
  EXPECT_EQ(toHex(d1, 16), "900150983cd24fb0d6963f7d28e17f72");
  haMD5_CTX zero;
  memset(&zero, 0, sizeof zero);
  // After a real Final, every byte of the context is zero, including the chaining state.
  EXPECT_EQ(memcmp(&c, &zero, sizeof c), 0);

  // A second Final works on the all-zero state: a different, defined value.
  haMD5Final(d2, &c);
  // A Final on the cleared state still writes a digest. It differs from the "abc" value, so a
  // stale or reused context is detectable.
  EXPECT_NE(toHex(d1, 16), toHex(d2, 16));
}

// count[0] holds the low 32 bits of the bit count. 0xFFFFFFF8 plus 16 bits is 0x1_00000008, so
// count[0] becomes 8 and count[1] becomes 1.
TEST(Md5, CountCarriesIntoTheHighWord) {
  haMD5_CTX c;
  haMD5Init(&c);
  c.count[0] = 0xFFFFFFF8u;
  QOR_RAW b[2] = {1, 2};
  haMD5Update(&c, b, 2);
  EXPECT_EQ(c.count[0], 8u);
  EXPECT_EQ(c.count[1], 1u);
}

// Hash holds the finished value after every update. "1234" then "56789" chain to the standard
// check value 0xCBF43926. The two null calls in between change nothing.
TEST(Crc32, ValueChainsAcrossUpdatesAndFinalIsBigEndian) {
  haCRC32_CTX c;
  haCRC32Init(&c);
  const QOR_RAW* s = reinterpret_cast<const QOR_RAW*>("123456789");
  haCRC32Update(&c, s, 4);
  haCRC32Update(&c, nullptr, 5);
  haCRC32Update(nullptr, s, 5);
  haCRC32Update(&c, s + 4, 5);
  EXPECT_EQ(c.Hash, 0xCBF43926u);
  QOR_RAW d[4];
  // Final writes Hash most significant byte first, so the hex matches the value as written.
  haCRC32Final(&c, d);
  EXPECT_EQ(toHex(d, 4), "cbf43926");
  EXPECT_EQ(c.Computed, 1);
  // A null output or a null context makes Final do nothing.
  haCRC32Final(&c, nullptr);
  haCRC32Final(nullptr, d);

  // Computed does not block later updates: CRC of "1234567891".
  haCRC32Update(&c, s, 1);
  EXPECT_EQ(c.Hash, 0x511A9E73u);
}

// Every start offset exercises the byte-wise head before the sixteen-byte
// steps.
TEST(Crc32, MisalignedStartsGiveTheSameValue) {
  // Eight spare bytes let every start offset from 0 to 7 hold the whole 1000-byte message.
  std::vector<QOR_RAW> buf(1000 + 8);
  std::vector<QOR_RAW> m = patternMessage(1000);
  for (size_t off = 0; off < 8; ++off) {
    memcpy(buf.data() + off, m.data(), m.size());
    haCRC32_CTX c;
    haCRC32Init(&c);
    haCRC32Update(&c, buf.data() + off, 1000);
    // The same value as the 1000-byte CRC32 pattern vector, so the alignment of the start does not
    // change the result.
    EXPECT_EQ(c.Hash, 0x17BC2A46u) << off;
  }
}

}  // namespace
