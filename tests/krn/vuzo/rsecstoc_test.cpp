// Record cipher entry points, default keys and Base64. The cipher tables were
// produced with the openssl command: three-key cases as des-cbc encipher K1,
// decipher K2, encipher K3 with a zero IV and -nopad (partial blocks XORed
// with the des-ecb encryption of the last ciphertext block), single blocks as
// des-ede3. The default keys were computed the same way from the built-in
// constants; they are pinned because stored data depends on them.
#include "krn/vuzo/rsecstoc.h"
#include "krn/vuzo/rsecdes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "krn/vuzo/hexbytes.h"

namespace {

using vuzo_test::Bytes;
using vuzo_test::hex;
using vuzo_test::unhex;

const char kDefaultKey24[] = "40177167beee3bcca2eec53d009fe4ab7116e988dc9834e7";
const char kDefaultKey8[] = "facd49aa93973767";

struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
};

const Case kThreeKey[] = {
    {"d42f4b7e5db1bb12f2b75c3205b8602d36b6e3d1f8f96abe", "97", "b3"},
    {"20590d3a30906614a24086db6c47a07fcece172f03f9488f", "be1759435d", "6eb604eb0a"},
    {"a45351849e73fcc10941c250b4bd59b072c0b5f33696ff92", "1ad9e3887d94b5", "4db3bde5bc7fe7"},
    {"b5c2159f81720216363e5aad317d7a8f3fc43e9b3ac72ae7", "91dbf26c8b2e70a3", "04f0a844663a84d1"},
    {"242caee34ec4ded8c5d16dcbc452ee17b50c91eb89133754", "67e334bd6a8d1b1bef", "e062793fa17e8a28dc"},
    {"fb91f0e64a701ad69d6f6fd8b6186e91f44ade0e956c25ad", "d0159b96edf4addcafe51ce64709f7", "7f0d11e0bb2949bfe22db9c09371c2"},
    {"7877be7600795d7b3f1a9820a22020ece341fc0de75f4904", "0acf87044ecc128cc0724346918eef7c", "74960b1812d9b33a091cdba00d826187"},
    {"0335aefe0bd5753586dd79520c16de3684f6cbc65c2f8590", "f5ca507fcee5b8474d9b4db478dde0f38a07e0fbba36aa", "eb968af88f3651534fd4615508f99b86ac9741c835ad4f"},
    {"5f6bcfc95d8633fb6428d15e07916e65fdfb85fb8d7768dc", "d7d8811932cc0dbfa97d6493bfb6cf8157122c0b93927711", "e632534341cc06edc1349bebd2d63fffc208f1b054253239"},
    {"d76e81686496815215abb99e45e4c705ae345743d978997e", "bf9039f16f1dd4422737a1496202651c472ae39a1e6ed81397a8647e8ea5bb7bf88f5fd2ba", "6dbb7f57409295b49e553cac2950de6984b80903f7aa57ed1fb13f4f28c13f68688b68b200"},
    {"2ea58c46c96468a347b4509014cf4edd89de72e7e7077223", "6760da63fab7a3daf036b049a82f4a8fe7fcde64862d9d5f82022a9b07df06a8190f56c001af3d5f77a8c112855f7fb891798f88775f64d180c4b666342a9f0e", "fe3f184a55058d39aa854c3569fba4aba61de5311ca75b8a4112e77cb755d62b3657d4a6e1b413d66797ee24319951d85b42400e40efd9c998be4e5793cdb329"},
    {"1c78a7261b4f27e64b2ea4461cf1628b8e3033d072971331", "abd28fa52dfaae157c135763f8ff6360b9b19984b2468b4a13616b9fce2bf431c11bfb0374eb5b2cd87a3d6148ab4098f71c731e03daa73cd8ffe0c1054c267ad95c0dafebf1cecd1ab957098c1bf29b2cee02ac9fa361fc2780430197580873eeabf057", "1566acee2a6106dda21864bc0be2acf6b155c11dc6fa28e5f8b177e1ab5df66edcb7dc3aba78361f8dcb7a73db63511985132db7a9aefdf84d978ba7570aad0b341b4874bc958c4e3677449d0d3efa93e82dc7ce6b7d1f4dd3add6c253c2e86e7dee3f3d"},
};

// One block: VUzoPEncrypt equals DES-EDE3.
const Case kEde3Block[] = {
    {"c39d913459b255cd9734b7b95e3780c708723757fbd25645", "60c5c3aeae71b5c6", "ce9c5a1c5f63991e"},
    {"912a0f08f7606f26413a2602fcf06381a14f8d931c86c70b", "7ef697b1c05cc7d2", "10b05917a50bca8d"},
    {"6842b81cd60d05929eeea3dd5ef79f7c1936f0eeecccfc88", "0010199c3e0a2875", "a1c19148458fb7e9"},
    {"9356be445b64f24eb3519c7b1feeba999212d167e0410d68", "7768adb15ace66c6", "f2709e66c54ea773"},
};

// Runs the setting-free cases with both settings unset, whatever the caller's
// environment holds.
class VuzoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("VUZO_DEFAULT_KEY24");
        unsetenv("VUZO_DEFAULT_KEY8");
    }
    void TearDown() override { SetUp(); }
};

std::string enc(const Bytes& key, Bytes buf, const QOR_RAW* sup = nullptr, int* rc = nullptr) {
    const int r = VUzoPEncrypt(key.data(), QOR_USHORT(key.size()), buf.data(), QOR_USHORT(buf.size()), sup);
    if (rc) *rc = r;
    return hex(buf);
}

std::string dec(const Bytes& key, Bytes buf, const QOR_RAW* sup = nullptr, int* rc = nullptr) {
    const int r = VUzoPDecrypt(key.data(), QOR_USHORT(key.size()), buf.data(), QOR_USHORT(buf.size()), sup);
    if (rc) *rc = r;
    return hex(buf);
}

std::string v1(const Bytes& key, Bytes buf) {
    rsecebv1__encode_block_v1(key.data(), QOR_USHORT(key.size()), buf.data(), QOR_UINT(buf.size()));
    return hex(buf);
}

TEST_F(VuzoTest, ThreeKeyMatchesOpenssl) {
    for (const Case& c : kThreeKey) {
        int rc = -1;
        EXPECT_EQ(enc(unhex(c.key), unhex(c.plain), nullptr, &rc), c.cipher) << c.plain;
        EXPECT_EQ(rc, VUZO_OK);
        EXPECT_EQ(dec(unhex(c.key), unhex(c.cipher), nullptr, &rc), c.plain) << c.plain;
        EXPECT_EQ(rc, VUZO_OK);
    }
    for (const Case& c : kEde3Block) EXPECT_EQ(enc(unhex(c.key), unhex(c.plain)), c.cipher);
}

TEST_F(VuzoTest, EqualThirdsGiveOneV1Pass) {
    const Bytes k8 = unhex("133457799bbcdff1");
    Bytes k24;
    for (int i = 0; i < 3; ++i) k24.insert(k24.end(), k8.begin(), k8.end());
    const Bytes plain = unhex("00112233445566778899aabbccddeeff0102030405");
    EXPECT_EQ(enc(k24, plain), v1(k8, plain));
}

TEST_F(VuzoTest, ZeroKeyIsTheDefaultKey) {
    const Bytes plain = unhex("5365637265742072656300726f6f742e2e2e");
    EXPECT_EQ(enc(Bytes(24, 0), plain), enc(unhex(kDefaultKey24), plain));
    EXPECT_EQ(dec(Bytes(24, 0), plain), dec(unhex(kDefaultKey24), plain));
    // Bytes past 24 take no part, neither in the zero test nor in the keys.
    Bytes long_zero(32, 0);
    long_zero[30] = 0x55;
    EXPECT_EQ(enc(long_zero, plain), enc(unhex(kDefaultKey24), plain));
    Bytes almost_zero(24, 0);
    almost_zero[23] = 1;
    EXPECT_NE(enc(almost_zero, plain), enc(unhex(kDefaultKey24), plain));
}

// Every key length is accepted: min(length, 24) bytes are read (each key is
// a heap block of exactly its size, watched by ASan) and the missing ones
// are zero. Only a null key or buffer is refused, with the buffer untouched.
TEST_F(VuzoTest, ShortKeysAreFilledWithZeros) {
    const Bytes plain = unhex("0123456789abcdef01");
    const Bytes key24 = unhex(kThreeKey[0].key);
    for (size_t n : {size_t(1), size_t(8), size_t(10), size_t(16), size_t(23)}) {
        const Bytes key(key24.begin(), key24.begin() + n);
        Bytes padded = key;
        padded.resize(24, 0);
        int rc = -1;
        EXPECT_EQ(enc(key, plain, nullptr, &rc), enc(padded, plain)) << n;
        EXPECT_EQ(rc, VUZO_OK) << n;
        EXPECT_EQ(dec(key, unhex(enc(key, plain)), nullptr, &rc), hex(plain)) << n;
        EXPECT_EQ(rc, VUZO_OK) << n;
    }
    // Key length 10 against openssl des-ede3 with K2 = bytes 8, 9 and zeros, K3 = zeros.
    const Bytes key10 = unhex("d42f4b7e5db1bb12f2b7");
    EXPECT_EQ(enc(key10, unhex("60c5c3aeae71b5c6")), "0f7422e856d1aad8");
    // Zeros up to the length are the default key, split by the same length.
    EXPECT_EQ(enc(Bytes(10, 0), unhex("60c5c3aeae71b5c6")), "1ad2a8615fce4c07");
    const Bytes default24 = unhex(kDefaultKey24);
    EXPECT_EQ(enc(Bytes(8, 0), plain), enc(Bytes(default24.begin(), default24.begin() + 8), plain));
    // Length 0 reads nothing: the default key split by length 0 is three zero
    // keys, which make one v1 pass under the zero key.
    const QOR_RAW unread = 0x5a;
    Bytes buf = plain;
    EXPECT_EQ(VUzoPEncrypt(&unread, 0, buf.data(), QOR_USHORT(buf.size()), nullptr), VUZO_OK);
    EXPECT_EQ(hex(buf), v1(Bytes(8, 0), plain));
}

TEST_F(VuzoTest, NullKeyOrBufferIsRefused) {
    const Bytes plain = unhex("0123456789abcdef01");
    const Bytes key24 = unhex(kThreeKey[0].key);
    Bytes buf = plain;
    EXPECT_EQ(VUzoPEncrypt(nullptr, 24, buf.data(), 9, nullptr), VUZO_NO_KEY);
    EXPECT_EQ(VUzoPDecrypt(nullptr, 0, buf.data(), 9, nullptr), VUZO_NO_KEY);
    EXPECT_EQ(VUzoPEncrypt(key24.data(), 24, nullptr, 9, nullptr), VUZO_NO_BUFFER);
    EXPECT_EQ(hex(buf), hex(plain));
    EXPECT_EQ(VUzoPEncrypt(key24.data(), 24, buf.data(), 0, nullptr), VUZO_OK);
    EXPECT_EQ(hex(buf), hex(plain));
}

// Each mix-in byte against the key it stands for: (mix-in, changed key).
TEST_F(VuzoTest, MixInNibblesGoIntoTheKeys) {
    const char* key = "0011223344556677" "8899aabbccddeeff" "0123456789abcdef";
    const struct {
        const char* sup;
        const char* key;
    } cases[] = {
        {"0000000000", "0011223344556677" "8899aabbccddeeff" "0123456789abcdef"},
        {"0f00000000", "0011223344556977" "8899aabbccddeeff" "0123456789abcdef"},
        {"f000000000", "00e1223344556677" "8899aabbccddeeff" "0123456789abcdef"},
        {"0012000000", "0011223344556677" "8899babbccdfeeff" "0123456789abcdef"},
        {"0000340000", "0011223344556677" "8899aabbccddeeff" "012345578dabcdef"},
        {"000000ff00", "0011223344556687" "8899aabbccddeeff" "0123456789abcdef"},
        {"00000000ff", "0011223344556677" "8899aabbccddeeff" "0e23456789abcdef"},
        {"12345678a9", "0001223344556407" "88999abbccd9eeff" "082345378fabcdef"},
    };
    const Bytes plain = unhex("0123456789abcdeffedcba98765432100011223344");
    for (const auto& c : cases) {
        const Bytes sup = unhex(c.sup);
        const std::string cipher = enc(unhex(key), plain, sup.data());
        EXPECT_EQ(cipher, enc(unhex(c.key), plain)) << c.sup;
        EXPECT_EQ(dec(unhex(key), unhex(cipher), sup.data()), hex(plain)) << c.sup;
    }
    // The mix-in applies to the default key as to any other.
    const Bytes sup = unhex("0f00000000");
    EXPECT_EQ(enc(Bytes(24, 0), plain, sup.data()),
              enc(unhex("40177167beee34cca2eec53d009fe4ab7116e988dc9834e7"), plain));
}

// The 8-byte default key, through the default-key forms.
TEST_F(VuzoTest, DefaultKeyFormsUseTheEightByteDefault) {
    const Bytes plain = unhex("00112233445566778899aabbccddeeff01");
    for (size_t n : {size_t(8), size_t(16), size_t(17)}) {
        Bytes buf(plain.begin(), plain.begin() + n);
        EXPECT_EQ(rsecedv1_encode_default_v1(buf.data(), QOR_UINT(n)), 0);
        EXPECT_EQ(hex(buf), v1(unhex(kDefaultKey8), Bytes(plain.begin(), plain.begin() + n)));
        EXPECT_EQ(rsecddv1_decode_default_v1(buf.data(), QOR_UINT(n)), 0);
        EXPECT_EQ(hex(buf), hex(Bytes(plain.begin(), plain.begin() + n)));
    }
    Bytes seven = unhex("01020304050607");
    EXPECT_EQ(rsecedv1_encode_default_v1(seven.data(), 7), 1);
    EXPECT_EQ(rsecddv1_decode_default_v1(seven.data(), 7), 1);
    EXPECT_EQ(hex(seven), "01020304050607");
    EXPECT_EQ(rsecedv1_encode_default_v1(nullptr, 8), 1);
}

// The settings replace the default keys; a malformed one is refused, never
// replaced by the built-in key.
TEST_F(VuzoTest, SettingsReplaceTheDefaultKeys) {
    const Bytes plain = unhex("0011223344556677889900");
    const char* other24 = "0123456789abcdef" "FEDCBA9876543210" "0f1e2d3c4b5a6978";
    setenv("VUZO_DEFAULT_KEY24", other24, 1);
    EXPECT_EQ(enc(Bytes(24, 0), plain), enc(unhex("0123456789abcdeffedcba98765432100f1e2d3c4b5a6978"), plain));

    setenv("VUZO_DEFAULT_KEY8", "0123456789ABCDEF", 1);
    Bytes buf = plain;
    EXPECT_EQ(rsecedv1_encode_default_v1(buf.data(), QOR_UINT(buf.size())), 0);
    EXPECT_EQ(hex(buf), v1(unhex("0123456789abcdef"), plain));

    setenv("VUZO_DEFAULT_KEY24", "", 1);  // empty: the built-in key
    EXPECT_EQ(enc(Bytes(24, 0), plain), enc(unhex(kDefaultKey24), plain));

    for (const char* bad : {"0123", "0123456789abcdefFEDCBA98765432100f1e2d3c4b5a697", "x123456789abcdef"
                            "FEDCBA98765432100f1e2d3c4b5a6978", "0123456789abcdef FEDCBA98765432100f1e2d3c4b5a6978"}) {
        setenv("VUZO_DEFAULT_KEY24", bad, 1);
        int rc = -1;
        EXPECT_EQ(enc(Bytes(24, 0), plain, nullptr, &rc), hex(plain)) << bad;
        EXPECT_EQ(rc, VUZO_BAD_DEFAULT_KEY) << bad;
        // A key that is given is used whatever the setting holds.
        EXPECT_EQ(enc(unhex(kDefaultKey24), plain, nullptr, &rc), enc(unhex(kDefaultKey24), plain));
    }
    setenv("VUZO_DEFAULT_KEY8", "0123456789abcdeg", 1);
    buf = plain;
    EXPECT_EQ(rsecedv1_encode_default_v1(buf.data(), QOR_UINT(buf.size())), 2);
    EXPECT_EQ(hex(buf), hex(plain));
}

struct LengthCase {
    QOR_UINT n;
    QORRETURN rc;
    QOR_UINT out;
};

TEST(VuzoBase64, EncodedLength) {
    const LengthCase cases[] = {{0, 1, 0},         {1, 0, 4},          {2, 0, 4},
                                {3, 0, 4},         {4, 0, 8},          {5, 0, 8},
                                {6, 0, 8},         {7, 0, 12},         {0xbffffffdu, 0, 0xfffffffcu},
                                {0xbffffffeu, 3, 0}, {0xffffffffu, 3, 0}};
    for (const auto& c : cases) {
        QOR_UINT out = 0;
        EXPECT_EQ(rseceb64l_encbase64_length(c.n, &out), c.rc) << c.n;
        EXPECT_EQ(out, c.out) << c.n;
    }
    EXPECT_EQ(rseceb64l_encbase64_length(5, nullptr), 2);
}

TEST(VuzoBase64, DecodedLength) {
    const struct {
        const char* text;
        QORRETURN rc;
        QOR_UINT out;
    } cases[] = {{"QQ==", 0, 1}, {"Zm8=", 0, 2}, {"Zm9v", 0, 3}, {"Zm9vYg==", 0, 4}, {"Zm9", 1, 0}, {"", 1, 0}};
    for (const auto& c : cases) {
        QOR_UINT out = 0;
        EXPECT_EQ(rsecdb64l_decbase64_length(QOR_UINT(strlen(c.text)), reinterpret_cast<const QOR_RAW*>(c.text), &out), c.rc)
            << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
    QOR_UINT out = 0;
    EXPECT_EQ(rsecdb64l_decbase64_length(4, nullptr, &out), 2);
    EXPECT_EQ(rsecdb64l_decbase64_length(4, reinterpret_cast<const QOR_RAW*>("QQ=="), nullptr), 3);
}

// RFC 4648 section 10, plus bytes that use "+" and "/" (checked with python's base64).
const struct {
    const char* plain_hex;
    const char* text;
} kBase64[] = {{"66", "Zg=="},         {"666f", "Zm8="},         {"666f6f", "Zm9v"},
               {"666f6f62", "Zm9vYg=="}, {"666f6f6261", "Zm9vYmE="}, {"666f6f626172", "Zm9vYmFy"},
               {"fbffbf001083", "+/+/ABCD"}, {"00254a6f94b9de", "ACVKb5S53g=="}};

TEST(VuzoBase64, EncodesInPlace) {
    for (const auto& c : kBase64) {
        const Bytes plain = unhex(c.plain_hex);
        const size_t tl = strlen(c.text);
        for (size_t size : {tl, tl + 5}) {
            Bytes buf(size, 0xee);
            std::copy(plain.begin(), plain.end(), buf.begin());
            QOR_UINT out = 0;
            ASSERT_EQ(rseceb64_encode_base64(buf.data(), QOR_UINT(plain.size()), QOR_UINT(size), &out), 0);
            EXPECT_EQ(out, tl);
            EXPECT_EQ(std::string(buf.begin(), buf.begin() + out), c.text);
        }
    }
}

TEST(VuzoBase64, EncoderRefusesBeforeWriting) {
    const struct {
        size_t alloc;
        QOR_UINT n, size;
        bool null_out;
        QORRETURN rc;
    } cases[] = {
        {8, 1, 3, false, 1},  // size below 4
        {8, 0, 8, false, 2},  // nothing to encode
        {8, 6, 5, false, 2},  // size below the input
        {8, 4, 7, false, 3},  // 4 bytes need 8
        {8, 3, 8, true, 4},   // nowhere to put the length
        // An encoded length past 32 bits must not wrap into a small one; the
        // checks stop before any byte of the (small) real buffer is touched.
        {8, 0xc0000000u, 0xffffffffu, false, 4},
    };
    for (const auto& c : cases) {
        Bytes buf(c.alloc, 0x41);
        QOR_UINT out = 77;
        EXPECT_EQ(rseceb64_encode_base64(buf.data(), c.n, c.size, c.null_out ? nullptr : &out), c.rc) << c.n;
        EXPECT_EQ(hex(buf), hex(Bytes(c.alloc, 0x41)));
        EXPECT_EQ(out, 77u);
    }
    QOR_UINT out = 0;
    EXPECT_EQ(rseceb64_encode_base64(nullptr, 3, 8, &out), 1);
}

TEST(VuzoBase64, DecodesInPlace) {
    for (const auto& c : kBase64) {
        Bytes buf(c.text, c.text + strlen(c.text));
        QOR_UINT out = 0;
        ASSERT_EQ(rsecdb64_decode_base64(buf.data(), QOR_UINT(buf.size()), &out), 0) << c.text;
        EXPECT_EQ(hex(Bytes(buf.begin(), buf.begin() + out)), c.plain_hex);
    }
}

// The out length is what was decoded: text after a "=" and a missing pad do
// not count bytes that were never written.
TEST(VuzoBase64, DecoderStopsAtPadAndRejectsForeignCharacters) {
    const struct {
        const char* text;
        QORRETURN rc;
        const char* plain_hex;
    } cases[] = {
        {"QQ==QUJD", 0, "41"}, {"Zm9vYg", 0, "666f6f62"}, {"Q===", 0, ""},
        {"Zm9v\nYg==", 3, ""}, {"Zm 9", 3, ""},          {"Zm9-", 3, ""},
        {"Zm9", 1, ""},
    };
    for (const auto& c : cases) {
        Bytes buf(c.text, c.text + strlen(c.text));
        QOR_UINT out = 99;
        EXPECT_EQ(rsecdb64_decode_base64(buf.data(), QOR_UINT(buf.size()), &out), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(hex(Bytes(buf.begin(), buf.begin() + out)), c.plain_hex) << c.text;
        } else {
            EXPECT_EQ(out, 99u) << c.text;
        }
    }
    Bytes buf(4, 'A');
    QOR_UINT out = 0;
    EXPECT_EQ(rsecdb64_decode_base64(nullptr, 4, &out), 1);
    EXPECT_EQ(rsecdb64_decode_base64(buf.data(), 4, nullptr), 2);
}

}  // namespace
