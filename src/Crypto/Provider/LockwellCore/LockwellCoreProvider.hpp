// Crypto::Provider::LockwellCoreProvider: the crypto provider over the
// maker's crypto library (provider type 2): AES-256-CBC in whole-buffer and
// streaming form and random bytes, through the LockwellCore binding.
//
// The provider holds no key material of its own: each cipher context is
// made by initCipher, used by one caller (never two threads at once) and
// released by cleanupCipher, which wipes it.
#ifndef CRYPTO_PROVIDER_LOCKWELLCORE_LOCKWELLCOREPROVIDER_HPP
#define CRYPTO_PROVIDER_LOCKWELLCORE_LOCKWELLCOREPROVIDER_HPP

#include <cstddef>
#include <cstdint>

#include "Crypto/Provider/LockwellCore/LockwellCoreLib.hpp"
#include "duz/allocator"

namespace Crypto {
namespace Provider {

// One cipher stream: the library's state in allocated_area, the block not
// yet encrypted (or held back for decryptFinal) and the chaining value.
struct LWLContext {
  unsigned char allocated_area[LockwellCoreRAW::LWL_AES_AREA_SIZE];
  void* secCipher;
  bool padding;
  uint16_t bufferused;
  unsigned char buffer[16];
  unsigned char iv[16];
};

class LockwellCoreProvider {
 public:
  // The binding is taken from LockwellCoreLib::getInstance (which may raise
  // Crypto::CryptoLibInvalidException for an outdated library).
  explicit LockwellCoreProvider(duz::allocator& allocator);
  LockwellCoreProvider(const LockwellCoreProvider&) = delete;
  LockwellCoreProvider& operator=(const LockwellCoreProvider&) = delete;

  // Retries the library's load when it is not initialised; whether it is now.
  bool initialize();
  int getType() const { return 2; }
  // The binding's texts; null when empty or not initialised.
  const char* getLibraryName() const;
  const char* getPsedirName() const;
  const char* getLibraryVersion() const;
  const char* getFipsVersion() const;
  const char* getLoadErrorFromCryptoLib() const;

  void initCipher(void*& ctx);
  void cleanupCipher(void*& ctx);
  size_t getIvLength(const char* cipher) const { return (void)cipher, 16; }
  // cipher must be "aes-256-cbc", ctx one from initCipher (else a fatal
  // assertion); key 32 bytes, iv 16. Library failures raise
  // duz::runtime_error.
  void encryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv, bool padding);
  void decryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv, bool padding);
  // outLen: the output capacity on entry, the bytes written on return.
  // Encryption keeps an incomplete block; decryption always keeps the last
  // block (or the incomplete tail) for decryptFinal.
  void encryptUpdate(void* ctx, const void* in, int inLen, void* out, int& outLen);
  void decryptUpdate(void* ctx, const void* in, int inLen, void* out, int& outLen);
  // With padding, PKCS#7; without, a partial block raises "Should be
  // padded!" (encrypting) or "Should be aligned!" (decrypting). A bad pad
  // raises "decryptFinal: wrong or inconsistent padding decrypted!".
  void encryptFinal(void*& ctx, void* out, int& outLen);
  void decryptFinal(void*& ctx, void* out, int& outLen);
  // Update, then final with the remaining capacity; outLen the sum.
  void encryptAll(void* ctx, const void* in, int inLen, void* out, int& outLen);
  void decryptAll(void* ctx, const void* in, int inLen, void* out, int& outLen);
  // n fresh bytes from the library.
  void getRandomBytes(unsigned char* out, unsigned int n);

 private:
  static void createBitString(LockwellCoreRAW::RIDAVIDEZLIB_BitString& s, unsigned char* data, uint32_t n);
  static void createOctetString(LockwellCoreRAW::RIDAVIDEZLIB_OctetString& s, unsigned char* data, uint32_t n);
  void init(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv, bool padding,
            bool decrypt);
  // One library call over whole blocks; returns the bytes written.
  int crypt(LWLContext& c, const unsigned char* in, uint32_t n, unsigned char* out, int capacity, bool decrypt);
  // For rc -1: the library's last error as message; 13 raises
  // duz::bad_alloc, any other code duz::runtime_error.
  void handleLibError(int rc, const char* function, const char* file, int line);
  void printLibError(const char* function, const char* file, int line);
  void libErrorMessage(const char* function, duz::string& message);

  duz::allocator& m_Allocator;
  LockwellCoreLib* m_CryptoLib;
  void* m_pRNG;
};

}  // namespace Provider
}  // namespace Crypto

#endif
