// The algorithm-neutral dispatcher, the digest's text forms and the name
// mapping.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "krn/ha/ha_test_util.h"
#include "krn/ha/haxx.h"

using ha_test::bytes;
using ha_test::toHex;

namespace {

// Builds the string up to the first zero byte, so the comparisons below depend on the dispatcher
// ending each text area with a zero right after the encoded text.
std::string text(const QOR_UC* s) { return reinterpret_cast<const char*>(s); }

// A null data pointer with length 0 is accepted, and flags of 1 ask for both text forms. The hex
// form is uppercase while toHex gives lowercase. The 16-byte digest is six base64 groups of four
// (ceil(16/3) = 6), so 24 characters ending in "==".
TEST(HashDispatcher, EmptyMd5WithBothTextForms) {
  haxx_CTX ctx;
  ASSERT_EQ(haHashAll(&ctx, nullptr, 0, HA_ALG_MD5, 1, 1), 0);
  EXPECT_EQ(toHex(ctx.digest.md5, 16), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(text(ctx.hex_encoded_digest), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(ctx.hex_encoded_len, 32u);
  EXPECT_EQ(text(ctx.base64_encoded_digest), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(ctx.base64_encoded_len, 24u);
}

// SHA-512 gives the longest digest. 64 bytes make 128 hex characters, and 22 base64 groups (21
// full groups plus one byte, so two '=') make 88 characters. Both text areas must hold these plus
// the terminating zero.
TEST(HashDispatcher, LongestDigestFillsBothTextAreas) {
  haxx_CTX ctx;
  std::vector<QOR_RAW> abc = bytes("abc");
  ASSERT_EQ(haHashAll(&ctx, abc.data(), 3, HA_ALG_SHA512, 1, 1), 0);
  EXPECT_EQ(ctx.hex_encoded_len, 128u);
  EXPECT_EQ(text(ctx.hex_encoded_digest),
            "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD"
            "454D4423643CE80E2A9AC94FA54CA49F");
  EXPECT_EQ(ctx.base64_encoded_len, 88u);
  EXPECT_EQ(text(ctx.base64_encoded_digest),
            "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==");
}

// Nonzero flags other than 1 (here 2 and 0xFF) produce no text form, and both lengths stay 0. The
// binary digest is still computed.
TEST(HashDispatcher, TextFormsOnlyForFlagsOfExactlyOne) {
  haxx_CTX ctx;
  std::vector<QOR_RAW> abc = bytes("abc");
  ASSERT_EQ(haHashAll(&ctx, abc.data(), 3, HA_ALG_SHA1, 2, 0xFF), 0);
  EXPECT_EQ(ctx.hex_encoded_len, 0u);
  EXPECT_EQ(ctx.base64_encoded_len, 0u);
  EXPECT_EQ(toHex(ctx.digest.sha1, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Each row gives the block size, digest size and canonical name. CRC32 reports a 4-byte block
// equal to its 4-byte result.
TEST(HashDispatcher, SizesAndNamesPerAlgorithm) {
  struct Row {
    haHashAlgorithm_et alg;
    QOR_UINT block, hash;
    const char* name;
  };
  const Row rows[] = {{HA_ALG_MD5, 64, 16, "MD5"},       {HA_ALG_SHA1, 64, 20, "SHA1"},
                      {HA_ALG_SHA256, 64, 32, "SHA256"}, {HA_ALG_SHA384, 128, 48, "SHA384"},
                      {HA_ALG_SHA512, 128, 64, "SHA512"}, {HA_ALG_CRC32, 4, 4, "CRC32"}};
  for (const Row& r : rows) {
    haxx_CTX ctx;
    // Filling the context with a nonzero pattern makes it visible whether haInit clears fields it
    // does not otherwise set, such as hmacKey0.
    memset(&ctx, 0x5A, sizeof ctx);
    ASSERT_EQ(haInit(&ctx, r.alg), 0) << r.name;
    EXPECT_EQ(ctx.blocksize, r.block) << r.name;
    EXPECT_EQ(ctx.hashsize, r.hash) << r.name;
    EXPECT_EQ(ctx.alg, r.alg);
    EXPECT_EQ(ctx.hmacKey0[0], 0) << "haInit clears the whole context";
    EXPECT_STREQ(haGetAlgorithmName(r.alg), r.name);
    // The name is copied without its terminating zero, so haGetAlgorithm must rely only on the
    // explicit length.
    std::vector<QOR_UC> n(r.name, r.name + strlen(r.name));
    EXPECT_EQ(haGetAlgorithm(n.data(), unsigned(n.size())), r.alg) << r.name;
  }
  // An invalid value and a value outside the enumeration both map to no name (null), not to an
  // empty string.
  EXPECT_EQ(haGetAlgorithmName(HA_ALG_INVALID), nullptr);
  EXPECT_EQ(haGetAlgorithmName(haHashAlgorithm_et(42246)), nullptr);
}

TEST(HashDispatcher, UnknownAlgorithmAndNullContext) {
  haxx_CTX ctx;
  memset(&ctx, 0x5A, sizeof ctx);
  QOR_RAW data[3] = {1, 2, 3};
  // A failed haInit still leaves alg as HA_ALG_INVALID and hashsize as 0. Every later call on that
  // context then reports haAlgorithmUnknown instead of using the leftover fill bytes.
  EXPECT_EQ(haInit(&ctx, haHashAlgorithm_et(42246)), haAlgorithmUnknown);
  EXPECT_EQ(ctx.alg, HA_ALG_INVALID);
  EXPECT_EQ(ctx.hashsize, 0u);
  EXPECT_EQ(haUpdate(&ctx, data, 3), haAlgorithmUnknown);
  EXPECT_EQ(haFinal(&ctx), haAlgorithmUnknown);
  EXPECT_EQ(haHexEncodeDigest(&ctx), haAlgorithmUnknown);
  EXPECT_EQ(haHashAll(&ctx, data, 3, HA_ALG_INVALID, 1, 1), haAlgorithmUnknown);

  EXPECT_EQ(haInit(nullptr, HA_ALG_MD5), haNull);
  // The zero length is checked before the context pointer, so an empty update on a null context
  // succeeds.
  EXPECT_EQ(haUpdate(nullptr, nullptr, 0), haSuccess);  // length 0 is tested first
  EXPECT_EQ(haUpdate(nullptr, data, 3), haNull);
  ASSERT_EQ(haInit(&ctx, HA_ALG_MD5), 0);
  // A valid context does not excuse a null data pointer with a nonzero length.
  EXPECT_EQ(haUpdate(&ctx, nullptr, 3), haNull);
  EXPECT_EQ(haFinal(nullptr), haNull);
  EXPECT_EQ(haHexEncodeDigest(nullptr), haNull);
  EXPECT_EQ(haBase64EncodeDigest(nullptr), haNull);
}

// The SHA layer's own codes reach the caller unchanged. After Final, both Update and a second
// Final return haStateError.
TEST(HashDispatcher, ShaCodesPassThrough) {
  haxx_CTX ctx;
  QOR_RAW data[3] = {1, 2, 3};
  ASSERT_EQ(haInit(&ctx, HA_ALG_SHA256), 0);
  ASSERT_EQ(haFinal(&ctx), 0);
  EXPECT_EQ(haUpdate(&ctx, data, 3), haStateError);
  EXPECT_EQ(haFinal(&ctx), haStateError);
}

// A context whose hashsize was damaged must fail, not read past `digest`.
TEST(HashDispatcher, Base64OfAnImpossibleDigestSizeFails) {
  haxx_CTX ctx;
  ASSERT_EQ(haInit(&ctx, HA_ALG_SHA1), 0);
  // The digest union cannot hold 1000 bytes, so the encoder must refuse and report a length of 0.
  ctx.hashsize = 1000;
  EXPECT_EQ(haBase64EncodeDigest(&ctx), haBase64EncodingError);
  EXPECT_EQ(ctx.base64_encoded_len, 0u);
}

// With spacing n, a space follows every n-th byte, including the last byte when the length is a
// multiple of n. So 4 bytes at spacing 2 end in a space, and at spacing 3 they do not. Spacing 0
// means no spaces. The return value counts the characters written.
TEST(HexEncodeBlob, SpacingAfterEveryNthByte) {
  struct Row {
    std::vector<QOR_RAW> in;
    unsigned spacing;
    const char* out;
  };
  const Row rows[] = {
      {{0x01, 0xAB, 0xFF, 0x10}, 2, "01AB FF10 "},
      {{0x01, 0xAB, 0xFF, 0x10}, 0, "01ABFF10"},
      {{0x01, 0xAB, 0xFF, 0x10}, 3, "01ABFF 10"},
      {{0x01, 0xAB, 0xFF, 0x10}, 1, "01 AB FF 10 "},
      {{0x00}, 5, "00"},
      {{}, 2, ""},
  };
  for (const Row& r : rows) {
    QOR_UC out[32];
    // The '#' fill shows whether the encoder writes a terminator or anything past the counted
    // text.
    memset(out, '#', sizeof out);
    unsigned n = haHexEncodeBlob(const_cast<QOR_RAW*>(r.in.data()), unsigned(r.in.size()), out, r.spacing);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), r.out);
    EXPECT_EQ(out[n], '#') << "no terminating zero, nothing past the text";
  }
}

// Each name is copied into a buffer of exactly its length, so that a read
// past the given length is caught by AddressSanitizer.
haHashAlgorithm_et parseExact(const std::string& s, unsigned length) {
  // At least one byte is allocated, so the empty name still passes a valid, non-null pointer.
  std::unique_ptr<QOR_UC[]> buf(new QOR_UC[s.size() ? s.size() : 1]);
  memcpy(buf.get(), s.data(), s.size());
  return haGetAlgorithm(buf.get(), length);
}

// Matching ignores case and allows one hyphen only straight after the letter prefix. Rows whose
// length is shorter than the text show that only the first `length` characters count. For example,
// "SHA256" with length 5 is read as "SHA25" and refused.
TEST(GetAlgorithm, NamesCaseAndHyphen) {
  struct Row {
    const char* name;
    unsigned length;
    haHashAlgorithm_et alg;
  };
  const Row rows[] = {
      {"sha-256", 7, HA_ALG_SHA256}, {"mD5", 3, HA_ALG_MD5},      {"MD-5", 4, HA_ALG_MD5},
      {"SHA1", 4, HA_ALG_SHA1},      {"Sha-1", 5, HA_ALG_SHA1},   {"sHa384", 6, HA_ALG_SHA384},
      {"SHA-512", 7, HA_ALG_SHA512}, {"crc32", 5, HA_ALG_CRC32},  {"CRC-32", 6, HA_ALG_CRC32},
      // Refused:
      {"SHA", 3, HA_ALG_INVALID},    {"CRC", 3, HA_ALG_INVALID},  {"SHA-", 4, HA_ALG_INVALID},
      {"MD", 2, HA_ALG_INVALID},     {"SHA256", 5, HA_ALG_INVALID}, {"SHA256", 4, HA_ALG_INVALID},
      {"SHA11", 5, HA_ALG_INVALID},  {"SHA2556", 7, HA_ALG_INVALID}, {"SHA--256", 8, HA_ALG_INVALID},
      {"S-HA256", 7, HA_ALG_INVALID}, {"SHA 256", 7, HA_ALG_INVALID}, {"SHA224", 6, HA_ALG_INVALID},
      {"sha256x", 7, HA_ALG_INVALID}, {"MD4", 3, HA_ALG_INVALID},  {"CRC-3", 5, HA_ALG_INVALID},
      {"", 0, HA_ALG_INVALID},
  };
  for (const Row& r : rows) EXPECT_EQ(parseExact(r.name, r.length), r.alg) << r.name << "/" << r.length;

  // "MD5" given with a length of 4 takes the terminating zero as a character.
  const QOR_UC md5z[] = {'M', 'D', '5', 0};
  // The zero is compared as a fourth character, so the name no longer matches.
  EXPECT_EQ(haGetAlgorithm(md5z, 4), HA_ALG_INVALID);
  // A null name is refused instead of being read.
  EXPECT_EQ(haGetAlgorithm(nullptr, 3), HA_ALG_INVALID);
}

}  // namespace
