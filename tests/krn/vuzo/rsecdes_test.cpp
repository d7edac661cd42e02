// DES and its chaining modes against known answers. The single-DES tables are
// the NIST variable-plaintext and variable-key known-answer vectors; the mode
// tables were produced with the openssl command (des-ecb, des-cbc and
// des-ede-cbc with a zero IV, -nopad; trailing partial blocks XORed with the
// openssl ECB encryption of the last ciphertext block).
#include "krn/vuzo/rsecdes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "krn/vuzo/hexbytes.h"

namespace {

using vuzo_test::Bytes;
using vuzo_test::hex;
using vuzo_test::unhex;

// One known answer in hex. b is the ciphertext, and a is the input that varies, which
// check_single_des uses only as a label in failure messages.
struct Kat {
    const char* a;
    const char* b;
};

// Key 0101010101010101: plaintext -> ciphertext.
const Kat kVariablePlaintext[] = {
    {"8000000000000000", "95f8a5e5dd31d900"},
    {"4000000000000000", "dd7f121ca5015619"},
    {"2000000000000000", "2e8653104f3834ea"},
    {"1000000000000000", "4bd388ff6cd81d4f"},
    {"0800000000000000", "20b9e767b2fb1456"},
    {"0400000000000000", "55579380d77138ef"},
    {"0200000000000000", "6cc5defaaf04512f"},
    {"0100000000000000", "0d9f279ba5d87260"},
    {"0080000000000000", "d9031b0271bd5a0a"},
    {"0040000000000000", "424250b37c3dd951"},
    {"0020000000000000", "b8061b7ecd9a21e5"},
    {"0010000000000000", "f15d0f286b65bd28"},
    {"0008000000000000", "add0cc8d6e5deba1"},
    {"0004000000000000", "e6d5f82752ad63d1"},
    {"0002000000000000", "ecbfe3bd3f591a5e"},
    {"0001000000000000", "f356834379d165cd"},
    {"0000800000000000", "2b9f982f20037fa9"},
    {"0000400000000000", "889de068a16f0be6"},
    {"0000200000000000", "e19e275d846a1298"},
    {"0000100000000000", "329a8ed523d71aec"},
    {"0000080000000000", "e7fce22557d23c97"},
    {"0000040000000000", "12a9f5817ff2d65d"},
    {"0000020000000000", "a484c3ad38dc9c19"},
    {"0000010000000000", "fbe00a8a1ef8ad72"},
    {"0000008000000000", "750d079407521363"},
    {"0000004000000000", "64feed9c724c2faf"},
    {"0000002000000000", "f02b263b328e2b60"},
    {"0000001000000000", "9d64555a9a10b852"},
    {"0000000800000000", "d106ff0bed5255d7"},
    {"0000000400000000", "e1652c6b138c64a5"},
    {"0000000200000000", "e428581186ec8f46"},
    {"0000000100000000", "aeb5f5ede22d1a36"},
    {"0000000080000000", "e943d7568aec0c5c"},
    {"0000000040000000", "df98c8276f54b04b"},
    {"0000000020000000", "b160e4680f6c696f"},
    {"0000000010000000", "fa0752b07d9c4ab8"},
    {"0000000008000000", "ca3a2b036dbc8502"},
    {"0000000004000000", "5e0905517bb59bcf"},
    {"0000000002000000", "814eeb3b91d90726"},
    {"0000000001000000", "4d49db1532919c9f"},
    {"0000000000800000", "25eb5fc3f8cf0621"},
    {"0000000000400000", "ab6a20c0620d1c6f"},
    {"0000000000200000", "79e90dbc98f92cca"},
    {"0000000000100000", "866ecedd8072bb0e"},
    {"0000000000080000", "8b54536f2f3e64a8"},
    {"0000000000040000", "ea51d3975595b86b"},
    {"0000000000020000", "caffc6ac4542de31"},
    {"0000000000010000", "8dd45a2ddf90796c"},
    {"0000000000008000", "1029d55e880ec2d0"},
    {"0000000000004000", "5d86cb23639dbea9"},
    {"0000000000002000", "1d1ca853ae7c0c5f"},
    {"0000000000001000", "ce332329248f3228"},
    {"0000000000000800", "8405d1abe24fb942"},
    {"0000000000000400", "e643d78090ca4207"},
    {"0000000000000200", "48221b9937748a23"},
    {"0000000000000100", "dd7c0bbd61fafd54"},
    {"0000000000000080", "2fbc291a570db5c4"},
    {"0000000000000040", "e07c30d7e4e26e12"},
    {"0000000000000020", "0953e2258e8e90a1"},
    {"0000000000000010", "5b711bc4ceebf2ee"},
    {"0000000000000008", "cc083f1e6d9e85f6"},
    {"0000000000000004", "d2fd8867d50d2dfe"},
    {"0000000000000002", "06e7ea22ce92708f"},
    {"0000000000000001", "166b40b44aba4bd6"},
};

// Plaintext 0000000000000000: key -> ciphertext.
const Kat kVariableKey[] = {
    {"8101010101010101", "95a8d72813daa94d"},
    {"4101010101010101", "0eec1487dd8c26d5"},
    {"2101010101010101", "7ad16ffb79c45926"},
    {"1101010101010101", "d3746294ca6a6cf3"},
    {"0901010101010101", "809f5f873c1fd761"},
    {"0501010101010101", "c02faffec989d1fc"},
    {"0301010101010101", "4615aa1d33e72f10"},
    {"0181010101010101", "2055123350c00858"},
    {"0141010101010101", "df3b99d6577397c8"},
    {"0121010101010101", "31fe17369b5288c9"},
    {"0111010101010101", "dfdd3cc64dae1642"},
    {"0109010101010101", "178c83ce2b399d94"},
    {"0105010101010101", "50f636324a9b7f80"},
    {"0103010101010101", "a8468ee3bc18f06d"},
    {"0101810101010101", "a2dc9e92fd3cde92"},
    {"0101410101010101", "cac09f797d031287"},
    {"0101210101010101", "90ba680b22aeb525"},
    {"0101110101010101", "ce7a24f350e280b6"},
    {"0101090101010101", "882bff0aa01a0b87"},
    {"0101050101010101", "25610288924511c2"},
    {"0101030101010101", "c71516c29c75d170"},
    {"0101018101010101", "5199c29a52c9f059"},
    {"0101014101010101", "c22f0a294a71f29f"},
    {"0101012101010101", "ee371483714c02ea"},
    {"0101011101010101", "a81fbd448f9e522f"},
    {"0101010901010101", "4f644c92e192dfed"},
    {"0101010501010101", "1afa9a66a6df92ae"},
    {"0101010301010101", "b3c1cc715cb879d8"},
    {"0101010181010101", "19d032e64ab0bd8b"},
    {"0101010141010101", "3cfaa7a7dc8720dc"},
    {"0101010121010101", "b7265f7f447ac6f3"},
    {"0101010111010101", "9db73b3c0d163f54"},
    {"0101010109010101", "8181b65babf4a975"},
    {"0101010105010101", "93c9b64042eaa240"},
    {"0101010103010101", "5570530829705592"},
    {"0101010101810101", "8638809e878787a0"},
    {"0101010101410101", "41b9a79af79ac208"},
    {"0101010101210101", "7a9be42f2009a892"},
    {"0101010101110101", "29038d56ba6d2745"},
    {"0101010101090101", "5495c6abf1e5df51"},
    {"0101010101050101", "ae13dbd561488933"},
    {"0101010101030101", "024d1ffa8904e389"},
    {"0101010101018101", "d1399712f99bf02e"},
    {"0101010101014101", "14c1d7c1cffec79e"},
    {"0101010101012101", "1de5279dae3bed6f"},
    {"0101010101011101", "e941a33f85501303"},
    {"0101010101010901", "da99dbbc9a03f379"},
    {"0101010101010501", "b7fc92f91d8e92e9"},
    {"0101010101010301", "ae8e5caa3ca04e85"},
    {"0101010101010181", "9cc62df43b6eed74"},
    {"0101010101010141", "d863dbb5c59a91a0"},
    {"0101010101010121", "a1ab2190545b91d7"},
    {"0101010101010111", "0875041e64c570f7"},
    {"0101010101010109", "5a594528bebef1cc"},
    {"0101010101010105", "fcdb3291de21f0c0"},
    {"0101010101010103", "869efd7f9f265a09"},
};

// A key (8 hex bytes for single DES, 16 for two-key), a plaintext and its ciphertext. The
// plaintexts run from 1 to 37 bytes, so whole blocks, partial tails and buffers shorter than one
// block are all covered.
struct ModeCase {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Single DES, v1 mode.
const ModeCase kV1[] = {
    {"d5de6b087dd005cd", "db", "b0"},
    {"facd0192e7b3a9a2", "3e2cd77b40", "ec858bcec8"},
    {"02f5aa68755c8304", "3a7eedc1fae3dd", "ff6a209e6cb0d0"},
    {"7f35dc609496551d", "aa45f470154d1a5b", "6b6d9f7c385e5655"},
    {"aee900de4a399f11", "16068c58aadc12a739", "891337ab08be3c326c"},
    {"442ab858ec716ba8", "f083e4de48650f9348a10935c759f1", "33652dc35a44921aee3aec76ee0763"},
    {"ce2f7530b0711bf3", "c84d3881314b697d584b38c58202aac8", "8612404289cc936a950b67b05f9ef9ba"},
    {"de9ca400724c6410", "c23f7529ce793caf83195a9d9c753916c73cf0f89442f7", "c9e35468a6a8db3ef633a33313a39b2a5aec89c4eba1b1"},
    {"7aeb023a049762c5", "d9ed150c7d249f33b1ec936d235cd98eb761691411007f00", "4a53f8f6ee0920dcdfd3055e4059e35dce4b8d47d71839d1"},
    {"4a1f308823f3d87b", "247370f03cd9af1603603fc487c6a2beb8f685e8c38a58f5017403a18ded780ab8192cb1d0", "daa5791ad3558b84beeb2510ab66c9dc6d79a51f452a7ee45fd6333278907577b13ad80ddd"},
};

// Two-key triple DES, outer CBC.
const ModeCase kOuter[] = {
    {"2417ace792fb7436d2333b95bc093d15", "52", "9e"},
    {"fa17066f9d1b3ab741e15ea2b15f75a3", "9b7c6d7ef5", "85fbae37cd"},
    {"cbb71fd482b1f5a07aee00a780b1da41", "60e623a3abe445", "6de944c18c7ecd"},
    {"348478d730668fba67ba6072802a4389", "c6c6637248c61c6b", "369fe94844396f13"},
    {"5e38f87c8f772afc4863a2e64a884318", "f0af873eaac895c762", "7a72db724862c84549"},
    {"55eb909474e5665cdc4d17e6a8af8cf9", "a7e61f075c336ae896fd76c394f6ad", "0379d79a47526e46c2b475341c179e"},
    {"3369ac338a66b5c7feaa836cc13aa052", "501ee8d90e7932d8afda976fdccb888e", "c1b57e2a31d3b3553b4b298093434727"},
    {"8d21c8d0491bd048c25557c242dc8e70", "e45db96cd7900a751f59bed7439b1908f3fa64e1d048a2", "fe74aa619c726c91787d2c0a8b25bbab415400d1dfc0b3"},
    {"a941b0e8f6e844de033e32a86175e69b", "83328bb752ef4707c1f68a3617d6d1f82d3d78806a160591", "3a3a04c418e75c51f040974e3fc4fbbd31e3c6a58bc89ff3"},
    {"336ef8f4739f118209be1a77655ecdd1", "9edf445badd60c5da2659f57c4ab50d7c6e191f5f16cb3ebb72bbf9dfa63c016e7f3b63bf0", "12169cfb9dc3d888ca67744511ae3123f6ca2d73a791dd106b44cf38ac5ddc07fefc4c5e7a"},
};

// Two-key triple DES, inner CBC (three v1 passes).
const ModeCase kInner[] = {
    {"47a27430156714fa7115042ffa0aaa50", "c1", "20"},
    {"05706d097be1bd2359263504cd9cf55f", "2560227e01", "f278c328ce"},
    {"21ff6d9261797b02466c56a1996fecf9", "8cbb3555839cbf", "fa3c36e15a7ec4"},
    {"db3dec936224dd69749a2e2c9f0b6fe5", "0c79a29d84ea616e", "237bbab7da2b1b5d"},
    {"d71221b51509627d1c775524dfe04183", "c242940dfe3a73880a", "5d545caabe471cf3b2"},
    {"65e5c5e80ca3f4b1f1661977cc5646fa", "3463f8f4e60b5c4751aa7ca86aa28f", "183e9f19957779dea23d71264b28fc"},
    {"7d8d7bcf8468330394054992665ba08c", "edcb764d2cd49f86e7ec997a720e6247", "9d0a57ef05c3dba16cc21bc67061e3eb"},
    {"deabc06b14645cd90c7cc54df3b78ec0", "96921d58d58d5c488612e63606892b35ba12b339d5cbe2", "41e9f61c63995b12bab17dcc8644f1b7f6d1087bfcb760"},
    {"942fbccfaf581ca9b5b5408e2144dcf6", "375f1e8932772a08cff2ece2d16549432f1955e9d9bc38aa", "c7f57f136719472afc800c54083f42617c929cba1d46911c"},
    {"9e02be538274092e82674bdb14f45901", "907cb70c2500c15e3fc1e94b7eca5064a6f373d3fcef9d0617b75e02793f74fff7904b7b36", "3da8498550f76e801d58e71abd3b15f5165d2d95a84ba0fefef786075c5a52e42da1b730c0"},
};

using Cipher = void (*)(const QOR_RAW*, QOR_USHORT, QOR_RAW*, QOR_UINT);

// buf is taken by value and ciphered in place, so the caller's vector is unchanged. keylen is
// passed separately and may be smaller than key.size().
std::string run(Cipher c, const Bytes& key, QOR_USHORT keylen, Bytes buf) {
    c(key.data(), keylen, buf.data(), QOR_UINT(buf.size()));
    return hex(buf);
}

// Encrypts the plaintext and decrypts the ciphertext, so each vector checks both directions.
void check_single_des(const Kat& k, const Bytes& key, const Bytes& plain, const Bytes& cipher) {
    EXPECT_EQ(run(rsecebv1__encode_block_v1, key, 8, plain), hex(cipher)) << k.a;
    EXPECT_EQ(run(rsecdbv1__decode_block_v1, key, 8, cipher), hex(plain)) << k.a;
}

TEST(DesBlock, ClassicAndFipsExamples) {
    // The Kat here only labels failures, so its second field is empty.
    check_single_des({"classic", ""}, unhex("133457799bbcdff1"), unhex("0123456789abcdef"),
                     unhex("85e813540f0ab405"));
    check_single_des({"Now is t", ""}, unhex("0123456789abcdef"), unhex("4e6f772069732074"),
                     unhex("3fa40e8a984d4815"));
}

// One 8-byte v1 block with an 8-byte key is plain DES-ECB.
TEST(DesBlock, VariablePlaintextKnownAnswers) {
    const Bytes key = unhex("0101010101010101");
    for (const Kat& k : kVariablePlaintext) check_single_des(k, key, unhex(k.a), unhex(k.b));
}

TEST(DesBlock, VariableKeyKnownAnswers) {
    // The key varies, and the plaintext is eight zero bytes as the table says.
    for (const Kat& k : kVariableKey) check_single_des(k, unhex(k.a), Bytes(8, 0), unhex(k.b));
}

TEST(DesBlock, ParityBitsAreIgnored) {
    Bytes key = unhex("133457799bbcdff1");
    // Flips the low bit of every key byte. DES uses that bit only for parity, so the classic
    // answer must come out unchanged.
    for (auto& b : key) b ^= 1;
    EXPECT_EQ(run(rsecebv1__encode_block_v1, key, 8, unhex("0123456789abcdef")),
              "85e813540f0ab405");
}

void check_mode(const ModeCase* cases, size_t n, Cipher enc, Cipher dec) {
    for (size_t i = 0; i < n; ++i) {
        const Bytes key = unhex(cases[i].key);
        const Bytes plain = unhex(cases[i].plain), cipher = unhex(cases[i].cipher);
        // Taken from the hex key, so it is 8 for kV1 and 16 for the two triple-DES tables.
        const QOR_USHORT kl = QOR_USHORT(key.size());
        EXPECT_EQ(run(enc, key, kl, plain), hex(cipher)) << "length " << plain.size();
        EXPECT_EQ(run(dec, key, kl, cipher), hex(plain)) << "length " << plain.size();
    }
}

TEST(DesModes, V1MatchesOpenssl) {
    check_mode(kV1, std::size(kV1), rsecebv1__encode_block_v1, rsecdbv1__decode_block_v1);
}

TEST(DesModes, OuterCbcMatchesOpenssl) {
    check_mode(kOuter, std::size(kOuter), rsecte__t_encryptoC, rsectd__t_decryptoC);
}

TEST(DesModes, InnerCbcMatchesOpenssl) {
    check_mode(kInner, std::size(kInner), rsecte__t_encryptiC, rsectd__t_decryptiC);
}

// Every length from 0 to 40 comes back unchanged, and the output never grows
// (the guard bytes after the buffer stay as they were).
TEST(DesModes, RoundTripEveryLengthInPlace) {
    // Each mode with the key length it reads. v1 is given 8 bytes of the shared 16-byte key.
    const struct {
        Cipher enc, dec;
        QOR_USHORT keylen;
    } modes[] = {{rsecebv1__encode_block_v1, rsecdbv1__decode_block_v1, 8},
                 {rsecte__t_encryptoC, rsectd__t_decryptoC, 16},
                 {rsecte__t_encryptiC, rsectd__t_decryptiC, 16}};
    const Bytes key = unhex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    for (const auto& m : modes) {
        for (QOR_UINT n = 0; n <= 40; ++n) {
            // Four guard bytes follow the n bytes the cipher is told about.
            Bytes buf(n + 4);
            // Fills the buffer with a pattern that also depends on n, kept to one byte by the
            // cast.
            for (QOR_UINT i = 0; i < n + 4; ++i) buf[i] = QOR_RAW(i * 37 + n);
            const Bytes orig = buf;
            m.enc(key.data(), m.keylen, buf.data(), n);
            // A zero-length call changes nothing, so the inequality is checked only when there is
            // data.
            if (n > 0) {
                EXPECT_NE(hex(buf), hex(orig)) << n;
            }
            // The guard bytes from n onward must be untouched.
            EXPECT_EQ(hex(Bytes(buf.begin() + n, buf.end())), hex(Bytes(orig.begin() + n, orig.end())));
            m.dec(key.data(), m.keylen, buf.data(), n);
            // Decryption must restore the whole buffer, guard bytes included.
            EXPECT_EQ(hex(buf), hex(orig)) << "length " << n;
        }
    }
}

// A buffer of 1 to 7 bytes is XORed with the encryption of the zero block.
TEST(DesModes, ShortBufferXorsWithEncryptedZeroBlock) {
    const Bytes key = unhex("133457799bbcdff1");
    Bytes zero(8, 0);
    // Encrypting the zero block in place gives the bytes that short buffers are XORed with.
    rsecebv1__encode_block_v1(key.data(), 8, zero.data(), 8);
    const Bytes plain = unhex("00112233445566");
    for (size_t n = 1; n < 8; ++n) {
        Bytes expect(n);
        // For a buffer under 8 bytes there is no earlier ciphertext block, and the expected value
        // is the plaintext XORed with the first n bytes of the encrypted zero block.
        for (size_t i = 0; i < n; ++i) expect[i] = plain[i] ^ zero[i];
        EXPECT_EQ(run(rsecebv1__encode_block_v1, key, 8, Bytes(plain.begin(), plain.begin() + n)),
                  hex(expect));
    }
}

// Keys shorter than a DES key are zero-padded; nothing past the key length is
// read (the key sits at the very end of its allocation for ASan).
TEST(DesKeys, ShortKeysArePaddedWithZeros) {
    const Bytes plain = unhex("0123456789abcdef");
    const Bytes full = unhex("133457799bbcdff1");
    // Every key length from 0 to 8, compared with the same key padded with zeros to 8 bytes.
    for (QOR_USHORT n = 0; n <= 8; ++n) {
        const Bytes exact(full.begin(), full.begin() + n);  // heap block of exactly n bytes
        Bytes padded(8, 0);
        std::copy(exact.begin(), exact.end(), padded.begin());
        EXPECT_EQ(run(rsecebv1__encode_block_v1, exact, n, plain),
                  run(rsecebv1__encode_block_v1, padded, 8, plain))
            << n;
    }
    // Two-key forms: K2 is zero below 9 bytes, zero-padded below 16.
    const Bytes k10 = unhex("0123456789abcdef1111");
    const Bytes k16 = unhex("0123456789abcdef1111000000000000");
    // A 10-byte key must act like the 16-byte key that continues it with zeros.
    EXPECT_EQ(run(rsecte__t_encryptoC, k10, 10, plain), run(rsecte__t_encryptoC, k16, 16, plain));
    EXPECT_EQ(run(rsecte__t_encryptiC, k10, 10, plain), run(rsecte__t_encryptiC, k16, 16, plain));
}

// With K1 = K2 two-key EDE collapses to single DES.
TEST(DesKeys, EqualHalvesGiveSingleDes) {
    const Bytes k1 = unhex("133457799bbcdff1");
    const Bytes k11 = unhex("133457799bbcdff1133457799bbcdff1");
    const Bytes plain = unhex("0123456789abcdef0011223344556677");
    // Encrypt, decrypt, encrypt with one key leaves a single encryption. Over these two blocks,
    // both CBC forms then match v1.
    EXPECT_EQ(run(rsecte__t_encryptiC, k11, 16, plain), run(rsecebv1__encode_block_v1, k1, 8, plain));
    EXPECT_EQ(run(rsecte__t_encryptoC, k11, 16, plain), run(rsecebv1__encode_block_v1, k1, 8, plain));
}

TEST(DesKeys, NullArgumentsLeaveTheBufferAlone) {
    Bytes buf = unhex("0123456789abcdef");
    // A null key with a non-zero length leaves the buffer as it was, for both forms.
    rsecebv1__encode_block_v1(nullptr, 8, buf.data(), 8);
    rsecte__t_encryptoC(nullptr, 16, buf.data(), 8);
    EXPECT_EQ(hex(buf), "0123456789abcdef");
    rsecebv1__encode_block_v1(nullptr, 0, nullptr, 8);  // no buffer: no effect, no crash
    rsecebv1__encode_block_v1(nullptr, 0, buf.data(), 8);  // no key bytes: the zero key
    Bytes zero(8, 0);
    // The buffer still held the original plaintext, so after the zero-length key it must equal
    // that plaintext encrypted under eight zero key bytes.
    EXPECT_EQ(hex(buf), run(rsecebv1__encode_block_v1, zero, 8, unhex("0123456789abcdef")));
}

// The lookup tables are built on first use; threads that arrive together must
// all wait for the whole build (each test runs in a fresh process, so this is
// the first use).
TEST(DesTables, FirstUseFromManyThreads) {
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Eight threads spin on go rather than sleep, so that they enter the first cipher call as
        // close together as possible.
        threads.emplace_back([&] {
            // Key and block are locals in each thread, so the only thing the threads share is the
            // lookup tables.
            const QOR_RAW key[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
            QOR_RAW buf[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
            while (!go.load()) {
            }
            rsecebv1__encode_block_v1(key, 8, buf, 8);
            // Counts the threads whose result differs from the classic answer, for example because
            // they read a table that was not fully built.
            if (hex(Bytes(buf, buf + 8)) != "85e813540f0ab405") ++wrong;
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(DesKeys, NullBlockIsTwentyFourZeros) {
    // Reads exactly 24 bytes, which print as 48 hex zeros.
    EXPECT_EQ(hex(Bytes(vuzo_null_block, vuzo_null_block + 24)), std::string(48, '0'));
}

}  // namespace
