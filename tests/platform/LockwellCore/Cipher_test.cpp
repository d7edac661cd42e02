// AES-256-CBC of the stand-in against NIST SP 800-38A (F.2.5, F.2.6), and
// its random bytes.
#include <cstring>
#include <string>

#include "platform/LockwellCore/StandIn.hpp"
#include "support/aes_vectors.h"
#include "support/hex.h"

namespace {

using namespace LockwellCoreRAW;
using namespace veldra_test::nist_cbc_aes256;

// Converts a hex string into raw bytes kept in a std::string, the form the key, IV and data are
// passed in.
std::string bytes(const char* hex) {
  std::vector<uint8_t> b = veldra_test::unhex(hex);
  return std::string(b.begin(), b.end());
}

// One AES context whose state lives in the caller's area: init fills handle, and every run uses
// that handle, so init must come first.
struct Cipher {
  alignas(8) unsigned char area[LWL_AES_AREA_SIZE];
  void* handle = nullptr;
  // The key length is passed in bits, so the 32 bytes of kKey give 256. Padding is raw and the
  // mode is CBC; decrypt picks the direction for the whole handle.
  int32_t init(bool decrypt, std::string key = bytes(kKey), int32_t algorithm = LWL_ALG_AES256) {
    // The area's capacity goes in through size; an area of only 8 bytes is refused with
    // LWL_ERR_ARGUMENT, as RefusesWhatItCannotDo shows.
    uint32_t size = sizeof area;
    RIDAVIDEZLIB_BitString k{static_cast<uint32_t>(key.size() * 8), reinterpret_cast<unsigned char*>(&key[0])};
    return LWL(aes_crypt_init2)(area, &size, &k, algorithm, LWL_WITH_RAW_PADDING, LWL_MODE_CBC, decrypt ? 1 : 0,
                                &handle);
  }
  // One call over in with the chaining value iv; the output or the result.
  int32_t run(bool decrypt, std::string iv, std::string in, std::string& out, uint32_t capacity = 0) {
    // The output room defaults to the input length plus 16. A capacity overrides it: 16 bytes for
    // 32 bytes of input is refused.
    out.assign(capacity != 0 ? capacity : in.size() + 16, '\0');
    RIDAVIDEZLIB_OctetString v{16, reinterpret_cast<unsigned char*>(&iv[0])};
    RIDAVIDEZLIB_OctetString i{static_cast<uint32_t>(in.size()), reinterpret_cast<unsigned char*>(&in[0])};
    RIDAVIDEZLIB_OctetString o{static_cast<uint32_t>(out.size()), reinterpret_cast<unsigned char*>(&out[0])};
    int32_t rc = (decrypt ? LWL(aes_decrypt) : LWL(aes_encrypt))(handle, &v, &i, &o);
    // On success the output is cut to the length the call wrote into o.noctets; on failure it is
    // emptied.
    out.resize(rc == LWL_OK ? o.noctets : 0);
    return rc;
  }
};

TEST(LockwellCoreCipher, Aes256CbcMatchesTheNistVectorsInOneCallAndChained) {
  Cipher enc, dec;
  ASSERT_EQ(enc.init(false), LWL_OK);
  ASSERT_EQ(dec.init(true), LWL_OK);
  std::string out, first, second;
  ASSERT_EQ(enc.run(false, bytes(kIv), bytes(kPlain), out), LWL_OK);
  EXPECT_EQ(veldra_test::hex(out), kCipher);
  // The caller chains: the IV of the next call is the last ciphertext block.
  ASSERT_EQ(enc.run(false, bytes(kIv), bytes(kPlain).substr(0, 16), first), LWL_OK);
  // first is one 16-byte block, so it is the last ciphertext block, and the two calls together
  // must equal the single call's result.
  ASSERT_EQ(enc.run(false, first, bytes(kPlain).substr(16), second), LWL_OK);
  EXPECT_EQ(veldra_test::hex(first + second), kCipher);
  ASSERT_EQ(dec.run(true, bytes(kIv), bytes(kCipher), out), LWL_OK);
  EXPECT_EQ(veldra_test::hex(out), kPlain);
  // An empty input decrypts to an empty output with LWL_OK rather than an error.
  ASSERT_EQ(dec.run(true, bytes(kIv), std::string(), out), LWL_OK);
  EXPECT_EQ(out, "");
}

TEST(LockwellCoreCipher, RefusesWhatItCannotDo) {
  Cipher c;
  // Algorithm 11 is refused with LWL_ERR_ALGORITHM, before the key is looked at.
  EXPECT_EQ(c.init(false, bytes(kKey), 11), LWL_ERR_ALGORITHM);
  // A 16-byte key gives 128 bits, which LWL_ALG_AES256 refuses as an argument error.
  EXPECT_EQ(c.init(false, bytes(kKey).substr(0, 16)), LWL_ERR_ARGUMENT);
  ASSERT_EQ(c.init(false), LWL_OK);
  std::string out;
  EXPECT_EQ(c.run(false, bytes(kIv), std::string(15, 'a'), out), LWL_ERR_ARGUMENT);  // not whole blocks
  EXPECT_EQ(c.run(false, bytes(kIv), std::string(32, 'a'), out, 16), LWL_ERR_ARGUMENT);  // capacity
  EXPECT_EQ(c.run(true, bytes(kIv), std::string(16, 'a'), out), LWL_ERR_ARGUMENT);  // direction
  uint32_t small = 8;
  void* handle = nullptr;
  std::string key = bytes(kKey);
  RIDAVIDEZLIB_BitString k{256, reinterpret_cast<unsigned char*>(&key[0])};
  // The area is declared as only 8 bytes through small, which init2 refuses.
  EXPECT_EQ(LWL(aes_crypt_init2)(c.area, &small, &k, LWL_ALG_AES256, 0, LWL_MODE_CBC, 0, &handle), LWL_ERR_ARGUMENT);
  // Clears this thread's recorded error so that later tests do not start with it.
  LWL(aux_free_error)();
}

TEST(LockwellCoreCipher, RandomBytesAreFreshAndOfTheLengthAsked) {
  char* a = LWL(sec_random)(LWL_RND_STR, 32, LWL_RND_DEFAULT);
  char* b = LWL(sec_random)(LWL_RND_STR, 32, LWL_RND_DEFAULT);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Two 32-byte draws must differ in at least one byte.
  EXPECT_NE(std::memcmp(a, b, 32), 0);
  LWL(aux_free_String)(&a);
  LWL(aux_free_String)(&b);
  // A length of 0 still yields a non-null string, which must be freed like any other.
  char* none = LWL(sec_random)(LWL_RND_STR, 0, LWL_RND_DEFAULT);
  EXPECT_NE(none, nullptr);
  LWL(aux_free_String)(&none);
  // Type 1 is not supported: the call returns null and records LWL_ERR_NOT_SUPPORTED as the
  // thread's last error.
  EXPECT_EQ(LWL(sec_random)(1, 16, LWL_RND_DEFAULT), nullptr);
  EXPECT_EQ(LWL(th_last_error)(), LWL_ERR_NOT_SUPPORTED);
  LWL(aux_free_error)();
}

}  // namespace
