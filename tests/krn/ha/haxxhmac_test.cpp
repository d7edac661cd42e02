// HMAC and PBKDF2 against RFC 2202, RFC 4231, RFC 6070 and RFC 7914.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "krn/ha/ha_test_util.h"
#include "krn/ha/haxxhmac.h"

using ha_test::bytes;
using ha_test::fromHex;
using ha_test::toHex;

namespace {

// One known-answer HMAC case: the algorithm, a label for the failure trace, and the key, message
// and MAC as hex; the MAC length is taken from macHex, so every MAC here is full length.
struct HmacVector {
  haHashAlgorithm_et alg;
  const char* name;
  // Keys run from 3 bytes to more than a block; the block-size rows (64 and 65, 128 and 129) sit
  // on either side of the point where the key is hashed instead of zero-padded, and the CRC-32
  // keys of 3 and 5 bytes do the same around its block of 4.
  const char* keyHex;
  const char* textHex;
  // Lower-case hex as toHex produces it; half its digit count is the digest size, e.g. 40 digits
  // for SHA-1's 20 bytes.
  const char* macHex;
};

// RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-2) test cases with full-length
// MACs (case 5 of RFC 4231 lists only the first 128 bits; the full value
// comes from python3 hmac), then keys of exactly the block size and one
// byte more, generated with python3 hmac.
const HmacVector kHmacVectors[] = {
    {HA_ALG_MD5, "RFC 2202 case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b",
     "4869205468657265",
     "9294727a3638bb1c13f48ef8158bfc9d"},
    {HA_ALG_MD5, "RFC 2202 case 2", "4a656665",
     "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "750c783e6ab0b503eaa86e310a5db738"},
    {HA_ALG_MD5, "RFC 2202 case 3", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
     "56be34521d144c88dbb8c733f0e8b3f6"},
    {HA_ALG_MD5, "RFC 2202 case 4", "0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd",
     "697eaf0aca3a3aea3a75164746ffaa79"},
    {HA_ALG_MD5, "RFC 2202 case 5", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c",
     "546573742057697468205472756e636174696f6e",
     "56461ef2342edc00f9bab995690efd4c"},
    {HA_ALG_MD5, "RFC 2202 case 6", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374",
     "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {HA_ALG_MD5, "RFC 2202 case 7", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b657920616e64204c6172676572205468616e204f6e6520426c6f636b2d53697a652044617461",
     "6f630fad67cda0ee1fb1f562db3aa53e"},
    {HA_ALG_SHA1, "RFC 2202 case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b",
     "4869205468657265",
     "b617318655057264e28bc0b6fb378c8ef146be00"},
    {HA_ALG_SHA1, "RFC 2202 case 2", "4a656665",
     "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {HA_ALG_SHA1, "RFC 2202 case 3", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
     "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {HA_ALG_SHA1, "RFC 2202 case 4", "0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd",
     "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {HA_ALG_SHA1, "RFC 2202 case 5", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c",
     "546573742057697468205472756e636174696f6e",
     "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {HA_ALG_SHA1, "RFC 2202 case 6", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374",
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {HA_ALG_SHA1, "RFC 2202 case 7", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b657920616e64204c6172676572205468616e204f6e6520426c6f636b2d53697a652044617461",
     "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    {HA_ALG_SHA256, "RFC 4231 case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b",
     "4869205468657265",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {HA_ALG_SHA256, "RFC 4231 case 2", "4a656665",
     "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {HA_ALG_SHA256, "RFC 4231 case 3", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {HA_ALG_SHA256, "RFC 4231 case 4", "0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd",
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {HA_ALG_SHA256, "RFC 4231 case 5", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c",
     "546573742057697468205472756e636174696f6e",
     "a3b6167473100ee06e0c796c2955552bfa6f7c0a6a8aef8b93f860aab0cd20c5"},
    {HA_ALG_SHA256, "RFC 4231 case 6", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {HA_ALG_SHA256, "RFC 4231 case 7", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e",
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    {HA_ALG_SHA384, "RFC 4231 case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b",
     "4869205468657265",
     "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
    {HA_ALG_SHA384, "RFC 4231 case 2", "4a656665",
     "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
    {HA_ALG_SHA384, "RFC 4231 case 3", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
     "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27"},
    {HA_ALG_SHA384, "RFC 4231 case 4", "0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd",
     "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb"},
    {HA_ALG_SHA384, "RFC 4231 case 5", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c",
     "546573742057697468205472756e636174696f6e",
     "3abf34c3503b2a23a46efc619baef897f4c8e42c934ce55ccbae9740fcbc1af4ca62269e2a37cd88ba926341efe4aeea"},
    {HA_ALG_SHA384, "RFC 4231 case 6", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374",
     "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
    {HA_ALG_SHA384, "RFC 4231 case 7", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e",
     "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
    {HA_ALG_SHA512, "RFC 4231 case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b",
     "4869205468657265",
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
    {HA_ALG_SHA512, "RFC 4231 case 2", "4a656665",
     "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    {HA_ALG_SHA512, "RFC 4231 case 3", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd",
     "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
    {HA_ALG_SHA512, "RFC 4231 case 4", "0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd",
     "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
    {HA_ALG_SHA512, "RFC 4231 case 5", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c",
     "546573742057697468205472756e636174696f6e",
     "415fad6271580a531d4179bc891d87a650188707922a4fbb36663a1eb16da008711c5b50ddd0fc235084eb9d3364a1454fb2ef67cd1d29fe6773068ea266e96b"},
    {HA_ALG_SHA512, "RFC 4231 case 6", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374",
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    {HA_ALG_SHA512, "RFC 4231 case 7", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e",
     "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    {HA_ALG_MD5, "key of 64 bytes", "01060b10151a1f24292e33383d42474c51565b60656a6f74797e83888d92979ca1a6abb0b5babfc4c9ced3d8dde2e7ecf1f6fb00050a0f14191e23282d32373c",
     "626c6f636b2065646765",
     "3bdec510c95dc7633acf3d0db93b91fe"},
    {HA_ALG_MD5, "key of 65 bytes", "01060b10151a1f24292e33383d42474c51565b60656a6f74797e83888d92979ca1a6abb0b5babfc4c9ced3d8dde2e7ecf1f6fb00050a0f14191e23282d32373c41",
     "626c6f636b2065646765",
     "96dccea8faecdbb341484c5bb287d98e"},
    {HA_ALG_SHA1, "key of 64 bytes", "01060b10151a1f24292e33383d42474c51565b60656a6f74797e83888d92979ca1a6abb0b5babfc4c9ced3d8dde2e7ecf1f6fb00050a0f14191e23282d32373c",
     "626c6f636b2065646765",
     "600553698b0b20a47e1921ba72ebb17cce74c622"},
    {HA_ALG_SHA1, "key of 65 bytes", "01060b10151a1f24292e33383d42474c51565b60656a6f74797e83888d92979ca1a6abb0b5babfc4c9ced3d8dde2e7ecf1f6fb00050a0f14191e23282d32373c41",
     "626c6f636b2065646765",
     "9bd5f147bee0c106a00066260c29e7bde420a5a3"},
    {HA_ALG_SHA256, "key of 64 bytes", "01060b10151a1f24292e33383d42474c51565b60656a6f74797e83888d92979ca1a6abb0b5babfc4c9ced3d8dde2e7ecf1f6fb00050a0f14191e23282d32373c",
     "626c6f636b2065646765",
     "c060cba8a789085c67ee760035c81cb3433225e1885f7fe1fe1d9c3a94b32170"},
    {HA_ALG_SHA256, "key of 65 bytes", "01060b10151a1f24292e33383d42474c51565b60656a6f74797e83888d92979ca1a6abb0b5babfc4c9ced3d8dde2e7ecf1f6fb00050a0f14191e23282d32373c41",
     "626c6f636b2065646765",
     "b45eda51e4e49b16857f5d28750da342b071a33d9c6781c61e4f866d5eff8eb4"},
    {HA_ALG_SHA384, "key of 128 bytes", "01060b10151a1f24292e33383d42474c51565b60656a6f74797e83888d92979ca1a6abb0b5babfc4c9ced3d8dde2e7ecf1f6fb00050a0f14191e23282d32373c41464b50555a5f64696e73787d82878c91969ba0a5aaafb4b9bec3c8cdd2d7dce1e6ebf0f5faff04090e13181d22272c31363b40454a4f54595e63686d72777c",
     "626c6f636b2065646765",
     "060e8c3af0f6728797ced2306e7e24612e6659f20df63d3aa4e67f00b55c639885111a09a3973b8f4b4fc609fd021e83"},
    {HA_ALG_SHA384, "key of 129 bytes", "01060b10151a1f24292e33383d42474c51565b60656a6f74797e83888d92979ca1a6abb0b5babfc4c9ced3d8dde2e7ecf1f6fb00050a0f14191e23282d32373c41464b50555a5f64696e73787d82878c91969ba0a5aaafb4b9bec3c8cdd2d7dce1e6ebf0f5faff04090e13181d22272c31363b40454a4f54595e63686d72777c81",
     "626c6f636b2065646765",
     "2cf73dc170688024c864471a4e06bf7701d19b444b184705bc3f5b907279feae3deb8abcba4c4087539846e2f3fb7b2a"},
    {HA_ALG_SHA512, "key of 128 bytes", "01060b10151a1f24292e33383d42474c51565b60656a6f74797e83888d92979ca1a6abb0b5babfc4c9ced3d8dde2e7ecf1f6fb00050a0f14191e23282d32373c41464b50555a5f64696e73787d82878c91969ba0a5aaafb4b9bec3c8cdd2d7dce1e6ebf0f5faff04090e13181d22272c31363b40454a4f54595e63686d72777c",
     "626c6f636b2065646765",
     "e80414e7bfbdb7fb38832aab3f9b94ac304d03cd17a11b6e3259810f63100aa109665c7735bfc93b853cee684d8110a544378e39b712be11171242b6348c6187"},
    {HA_ALG_SHA512, "key of 129 bytes", "01060b10151a1f24292e33383d42474c51565b60656a6f74797e83888d92979ca1a6abb0b5babfc4c9ced3d8dde2e7ecf1f6fb00050a0f14191e23282d32373c41464b50555a5f64696e73787d82878c91969ba0a5aaafb4b9bec3c8cdd2d7dce1e6ebf0f5faff04090e13181d22272c31363b40454a4f54595e63686d72777c81",
     "626c6f636b2065646765",
     "5a986a4b98afcd6b26c7b0258b0b0d2ae89e2dc3ea2142f45c8b5884c324dfcc18c8c985a7018da8596aacc5c6bd13434a197c258577407eeab9ebb7d91086e2"},
    // CRC-32 through the same code path (block 4, digest 4), expected values
    // from python3 zlib.crc32 in the HMAC construction.
    {HA_ALG_CRC32, "CRC-32 short key", "010203", "616263", "60e6fb79"},
    {HA_ALG_CRC32, "CRC-32 hashed key", "0102030405", "616263", "12f8a34d"},
};

// Every vector goes through Init, two Updates and Final; the MAC is then read from the context and
// the key block must be wiped.
TEST(Hmac, KnownAnswersThroughInitUpdateFinal) {
  for (const HmacVector& v : kHmacVectors) {
    SCOPED_TRACE(std::string(haGetAlgorithmName(v.alg)) + " " + v.name);
    std::vector<QOR_RAW> key = fromHex(v.keyHex), text = fromHex(v.textHex);
    haxx_CTX ctx;
    // Init takes only the key, and the message follows through Update, so the order Init, Update,
    // Final must be kept.
    ASSERT_EQ(haHMACInit(v.alg, key.data(), QOR_UINT(key.size()), &ctx), 0);
    // The text in two pieces: the MAC must not depend on the split.
    size_t half = text.size() / 2;
    ASSERT_EQ(haHMACUpdate(text.data(), QOR_UINT(half), &ctx), 0);
    ASSERT_EQ(haHMACUpdate(text.data() + half, QOR_UINT(text.size() - half), &ctx), 0);
    ASSERT_EQ(haHMACFinal(0, 0, &ctx), 0);
    // ctx.hashsize is the valid length of ctx.digest.generic, e.g. 16 for MD5 and 64 for SHA-512,
    // since it must match half the digits of macHex.
    EXPECT_EQ(toHex(ctx.digest.generic, ctx.hashsize), v.macHex);
    // Every byte of hmacKey0 must be zero after Final, so the padded key block does not outlive
    // the MAC for any algorithm in the table.
    for (QOR_RAW b : ctx.hmacKey0) ASSERT_EQ(b, 0) << "key block left in the context";
  }
}

// The per-algorithm one-call functions take the message first and the key second, and write the
// raw MAC to the last pointer.
TEST(Hmac, OneCallFormsGiveTheSameMacs) {
  using Fn = int (*)(const QOR_RAW*, QOR_UINT, const QOR_RAW*, QOR_UINT, QOR_RAW*);
  struct Form {
    haHashAlgorithm_et alg;
    Fn fn;
  };
  // CRC-32 has no entry here, so its two vectors are passed over by the continue below and only
  // the generic path covers them.
  const Form forms[] = {{HA_ALG_MD5, haHMACAll_MD5},       {HA_ALG_SHA1, haHMACAll_SHA1},
                        {HA_ALG_SHA256, haHMACAll_SHA256}, {HA_ALG_SHA384, haHMACAll_SHA384},
                        {HA_ALG_SHA512, haHMACAll_SHA512}};
  for (const HmacVector& v : kHmacVectors) {
    for (const Form& f : forms) {
      if (f.alg != v.alg) continue;
      SCOPED_TRACE(std::string(haGetAlgorithmName(v.alg)) + " " + v.name);
      std::vector<QOR_RAW> key = fromHex(v.keyHex), text = fromHex(v.textHex);
      // The largest MAC here is SHA-512's 64 bytes, and one more byte serves as a sentinel.
      QOR_RAW mac[65];
      memset(mac, 0xEE, sizeof mac);
      ASSERT_EQ(f.fn(text.data(), QOR_UINT(text.size()), key.data(), QOR_UINT(key.size()), mac), 0);
      // n is the digest size for this algorithm, e.g. 20 for SHA-1, so mac[n] is the first byte
      // the function must leave alone.
      size_t n = strlen(v.macHex) / 2;
      EXPECT_EQ(toHex(mac, n), v.macHex);
      EXPECT_EQ(mac[n], 0xEE) << "wrote past the MAC";

      haxx_CTX ctx;
      // The generic one-call form with both text options 0 must give the same digest as the
      // incremental path and the per-algorithm function.
      ASSERT_EQ(haHMACAll(v.alg, text.data(), QOR_UINT(text.size()), key.data(), QOR_UINT(key.size()), 0,
                          0, &ctx),
                0);
      EXPECT_EQ(toHex(ctx.digest.generic, ctx.hashsize), v.macHex);
    }
  }
}

TEST(Hmac, TextFormsOnlyForFlagsOfExactlyOne) {
  // Key "Jefe" and the 28-byte message, the same case as RFC 2202 case 2 for SHA-1 in the table,
  // so the raw MAC is known.
  std::vector<QOR_RAW> key = bytes("Jefe"), text = bytes("what do ya want for nothing?");
  haxx_CTX ctx;
  // Options 1 and 1 ask for hex and Base64 text forms of the 20-byte digest, stored in the
  // context.
  ASSERT_EQ(haHMACAll(HA_ALG_SHA1, text.data(), 28, key.data(), 4, 1, 1, &ctx), 0);
  // The hex form is upper case and NUL-terminated (EXPECT_STREQ reads up to the NUL), 2 x 20 = 40
  // characters.
  EXPECT_STREQ(reinterpret_cast<char*>(ctx.hex_encoded_digest), "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79");
  EXPECT_EQ(ctx.hex_encoded_len, 40u);
  // Base64 of 20 bytes is 6 full groups plus 2 bytes, so 7 groups of 4 = 28 characters, ending in
  // one '='.
  EXPECT_STREQ(reinterpret_cast<char*>(ctx.base64_encoded_digest), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
  EXPECT_EQ(ctx.base64_encoded_len, 28u);

  // Options 2 and 255 both give no text; 255 has its lowest bit set and still gives none, so the
  // test is equality with 1, not a bit test, and the reused context has its earlier text fields
  // cleared.
  ASSERT_EQ(haHMACAll(HA_ALG_SHA1, text.data(), 28, key.data(), 4, 2, 255, &ctx), 0);
  EXPECT_EQ(ctx.hex_encoded_len, 0u);
  EXPECT_EQ(ctx.hex_encoded_digest[0], 0);
  EXPECT_EQ(ctx.base64_encoded_len, 0u);
  // The raw digest is still produced when the text options are off.
  EXPECT_EQ(toHex(ctx.digest.sha1, 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

TEST(Hmac, RefusesNullsAndEmptyInputs) {
  haxx_CTX ctx;
  const QOR_RAW k[4] = {1, 2, 3, 4};
  QOR_RAW mac[64];
  EXPECT_EQ(haHMACInit(HA_ALG_SHA1, nullptr, 4, &ctx), haNull);
  EXPECT_EQ(haHMACInit(HA_ALG_SHA1, k, 0, &ctx), haNull);
  EXPECT_EQ(haHMACInit(HA_ALG_SHA1, k, 4, nullptr), haNull);
  // An explicit invalid value and an out-of-range number both give haAlgorithmUnknown rather than
  // haNull.
  EXPECT_EQ(haHMACInit(HA_ALG_INVALID, k, 4, &ctx), haAlgorithmUnknown);
  EXPECT_EQ(haHMACInit(haHashAlgorithm_et(12345), k, 4, &ctx), haAlgorithmUnknown);

  // A successful Init comes first, so the Update and Final refusals below are about their own
  // arguments.
  ASSERT_EQ(haHMACInit(HA_ALG_SHA1, k, 4, &ctx), 0);
  EXPECT_EQ(haHMACUpdate(k, 0, &ctx), haNull);  // unlike haUpdate
  EXPECT_EQ(haHMACUpdate(nullptr, 4, &ctx), haNull);
  EXPECT_EQ(haHMACUpdate(k, 4, nullptr), haNull);
  EXPECT_EQ(haHMACFinal(0, 0, nullptr), haNull);

  // haHMACAll refuses a zero-length message and a zero-length key, so none of these entry points
  // yields a MAC of empty data.
  EXPECT_EQ(haHMACAll(HA_ALG_SHA1, k, 0, k, 4, 0, 0, &ctx), haNull);
  EXPECT_EQ(haHMACAll(HA_ALG_SHA1, k, 4, k, 0, 0, 0, &ctx), haNull);
  EXPECT_EQ(haHMACAll(HA_ALG_SHA1, k, 4, k, 4, 0, 0, nullptr), haNull);
  // Sentinel fill: on refusal the per-algorithm function must leave the output untouched.
  memset(mac, 0xEE, sizeof mac);
  EXPECT_EQ(haHMACAll_SHA256(k, 0, k, 4, mac), haNull);
  EXPECT_EQ(haHMACAll_SHA256(k, 4, k, 4, nullptr), haNull);
  EXPECT_EQ(mac[0], 0xEE) << "output touched on failure";
}

// A failing Final (input after the hash was finished poisons it) must not
// leave the block-size key in the context.
TEST(Hmac, FailedFinalClearsTheKeyBlock) {
  haxx_CTX ctx;
  const QOR_RAW k[4] = {1, 2, 3, 4};
  ASSERT_EQ(haHMACInit(HA_ALG_SHA256, k, 4, &ctx), 0);
  QOR_RAW d[32];
  // haSHA256Result finishes the inner SHA-256 context directly, beneath the HMAC layer, so any
  // later input to it is a state error.
  ASSERT_EQ(haSHA256Result(&ctx.alg_ctx.sha256, d), 0);
  // Update on the finished hash returns haStateError, not haNull, and Final reports the same state
  // error.
  EXPECT_EQ(haHMACUpdate(k, 4, &ctx), haStateError);
  EXPECT_EQ(haHMACFinal(0, 0, &ctx), haStateError);
  // Even after this failed Final the key block is wiped.
  for (QOR_RAW b : ctx.hmacKey0) ASSERT_EQ(b, 0);
}

TEST(Hmac, DetermineKey0PadsOrHashes) {
  QOR_RAW k0[128];
  const QOR_RAW key[3] = {0xAB, 0xCD, 0xEF};
  // SHA-512's block is 128 bytes, so the 3-byte key is copied and the other 125 bytes set to zero;
  // k0 must hold a full block of the chosen algorithm.
  ASSERT_EQ(haIHMAC_DetermineKey0(HA_ALG_SHA512, key, 3, k0), 0);
  EXPECT_EQ(toHex(k0, 4), "abcdef00");
  for (int i = 3; i < 128; ++i) ASSERT_EQ(k0[i], 0);

  // 65 bytes is one more than SHA-1's 64-byte block, so the key is replaced by its SHA-1 digest.
  std::vector<QOR_RAW> longKey(65, 0xAA);
  ASSERT_EQ(haIHMAC_DetermineKey0(HA_ALG_SHA1, longKey.data(), 65, k0), 0);
  haxx_CTX h;
  // haHashAll on the same bytes gives the expected 20-byte digest; bytes 20 to 63 must then be
  // zero, which fills out SHA-1's 64-byte block.
  ASSERT_EQ(haHashAll(&h, longKey.data(), 65, HA_ALG_SHA1, 0, 0), 0);
  EXPECT_EQ(toHex(k0, 20), toHex(h.digest.sha1, 20));
  for (int i = 20; i < 64; ++i) ASSERT_EQ(k0[i], 0);

  EXPECT_EQ(haIHMAC_DetermineKey0(HA_ALG_INVALID, key, 3, k0), haAlgorithmUnknown);
  // A null output block is refused with haNull; an unknown algorithm is reported just before it.
  EXPECT_EQ(haIHMAC_DetermineKey0(HA_ALG_SHA1, key, 3, nullptr), haNull);
}

// One PBKDF2 case: the algorithm, a source label, the password and salt as hex, the iteration
// count and the expected key, whose byte count sets the derived length.
struct Pbkdf2Vector {
  haHashAlgorithm_et alg;
  const char* source;
  const char* passwordHex;
  const char* saltHex;
  // A count of 0 is accepted and gives the same key as 1, as the SHA-384 row shows.
  QOR_UINT iterations;
  // The derived length need not be a multiple of the digest size, and then the last block is cut:
  // 25 SHA-1 bytes are one full block and 5 bytes of the second.
  const char* keyHex;
};

// RFC 6070 (PBKDF2-HMAC-SHA1; its 16777216-iteration case is left out for
// time), RFC 7914 section 11 (PBKDF2-HMAC-SHA256), and python3
// hashlib.pbkdf2_hmac for cut last blocks, the other digests and a count of
// 0 (which derives as 1).
const Pbkdf2Vector kPbkdf2Vectors[] = {
    {HA_ALG_SHA1, "RFC 6070", "70617373776f7264", "73616c74", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
    {HA_ALG_SHA1, "RFC 6070", "70617373776f7264", "73616c74", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
    {HA_ALG_SHA1, "RFC 6070", "70617373776f7264", "73616c74", 4096, "4b007901b765489abead49d926f721d065a429c1"},
    {HA_ALG_SHA1, "RFC 6070", "70617373776f726450415353574f524470617373776f7264", "73616c7453414c5473616c7453414c5473616c7453414c5473616c7453414c5473616c74", 4096, "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
    {HA_ALG_SHA1, "RFC 6070", "7061737300776f7264", "7361006c74", 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    {HA_ALG_SHA256, "RFC 7914", "706173737764", "73616c74", 1, "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    {HA_ALG_SHA256, "RFC 7914", "50617373776f7264", "4e61436c", 80000, "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    {HA_ALG_SHA1, "python3", "70617373776f7264", "73616c74", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957cae9313626"},
    {HA_ALG_SHA512, "python3", "70617373776f7264", "73616c74", 3, "b6b07cb2cebf4ad84468391a543824fccffe0e0769dbe6bddf10a65673c4b648e612d44918f9ce9a19a1294cf5140628084ba994c3b21a4ef4741220b811c633cfc0641fccbcc4164f1bbfcb1f33f595ae9aa4a33ddcce570157775980362c0ee28aa340c842a3ae84710167aea2f9ba34833cbf66a8922e5f165d886868fd3fd426f9ba2a82a5e97ef8eda7d02d982ff13f1a96f0ea"},
    {HA_ALG_MD5, "python3", "70617373776f7264", "73616c74", 5, "f544b11e986b964cb26493a77147bd17809e228e04550a62c3a18320fedca26dbc62a2a40a4d3a79"},
    {HA_ALG_SHA384, "python3 (count 0 = 1)", "70", "73", 0, "b64f5c771100d38f7d59c04d322fcea721f90cc04df0f34d8e583a8d1feb10307ace33cbbc8af2aba86c3cba80d4c284"},
};

// Each key is derived at exactly its expected length into a buffer one byte longer, whose 0xEE
// tail must survive.
TEST(Pbkdf2, KnownAnswers) {
  for (const Pbkdf2Vector& v : kPbkdf2Vectors) {
    SCOPED_TRACE(std::string(v.source) + " " + haGetAlgorithmName(v.alg) + " c=" + std::to_string(v.iterations));
    std::vector<QOR_RAW> pw = fromHex(v.passwordHex), salt = fromHex(v.saltHex);
    // n is the derived length in bytes; the MD5 row's 40 bytes are 2.5 blocks of 16, so three
    // blocks with the last cut to 8 bytes.
    size_t n = strlen(v.keyHex) / 2;
    std::vector<QOR_RAW> out(n + 1, 0xEE);
    ASSERT_EQ(haPBKDF2(v.alg, pw.data(), QOR_UINT(pw.size()), salt.data(), QOR_UINT(salt.size()),
                       v.iterations, QOR_UINT(n), out.data()),
              0);
    // The SHA-1 count-2 row of 25 bytes starts with the same 20 bytes as the RFC 6070 count-2 key,
    // so asking for more output only appends blocks.
    EXPECT_EQ(toHex(out.data(), n), v.keyHex);
    EXPECT_EQ(out[n], 0xEE) << "wrote past the derived key";
  }
}

TEST(Pbkdf2, LengthLimitsAndRefusals) {
  const QOR_RAW pw[8] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
  const QOR_RAW salt[4] = {'s', 'a', 'l', 't'};
  // Room for the largest accepted output, 65535 x 20 = 1,310,700 bytes of SHA-1, plus one.
  std::vector<QOR_RAW> out(65535u * 20u + 1);
  // A derived length of 0 is refused as haInputTooLong rather than haNull, and so is one byte past
  // 65535 blocks.
  EXPECT_EQ(haPBKDF2(HA_ALG_SHA1, pw, 8, salt, 4, 1, 0, out.data()), haInputTooLong);
  EXPECT_EQ(haPBKDF2(HA_ALG_SHA1, pw, 8, salt, 4, 1, 65535u * 20u + 1, out.data()), haInputTooLong);
  // An empty salt and an empty password are refused with haNull, as is a null output; the
  // algorithm check gives haAlgorithmUnknown.
  EXPECT_EQ(haPBKDF2(HA_ALG_SHA1, pw, 8, salt, 0, 1, 20, out.data()), haNull);
  EXPECT_EQ(haPBKDF2(HA_ALG_SHA1, pw, 0, salt, 4, 1, 20, out.data()), haNull);
  EXPECT_EQ(haPBKDF2(HA_ALG_SHA1, pw, 8, salt, 4, 1, 20, nullptr), haNull);
  EXPECT_EQ(haPBKDF2(HA_ALG_INVALID, pw, 8, salt, 4, 1, 20, out.data()), haAlgorithmUnknown);

  // The largest accepted length: 65535 blocks; block 1 and the last block
  // (index 0xFFFF in its counter) checked against python3 hashlib.
  ASSERT_EQ(haPBKDF2(HA_ALG_SHA1, pw, 8, salt, 4, 1, 65535u * 20u, out.data()), 0);
  // Block 1 equals the RFC 6070 count-1 key, so asking for the largest length does not change the
  // first block.
  EXPECT_EQ(toHex(out.data(), 20), "0c60c80f961f0e71f3a9b524af6012062fe037a6");
  // The last block starts at 65534 x 20 = 1,310,680 bytes.
  EXPECT_EQ(toHex(out.data() + 65534u * 20u, 20), "1f269cb9bd64e93f558c1f4d1aba14ba26005e83");
}

}  // namespace
