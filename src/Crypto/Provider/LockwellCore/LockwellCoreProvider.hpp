// Crypto::Provider::LockwellCoreProvider: the crypto provider over the
// maker's crypto library (provider type 2): AES-256-CBC in whole-buffer and
// streaming form, random bytes, certificates from DER, the file-based trust
// store (a PSE store) and the trust storage, through the LockwellCore
// binding.
//
// The provider holds no key material of its own: each cipher context is
// made by initCipher, used by one caller (never two threads at once) and
// released by cleanupCipher, which wipes it.
#ifndef CRYPTO_PROVIDER_LOCKWELLCORE_LOCKWELLCOREPROVIDER_HPP
#define CRYPTO_PROVIDER_LOCKWELLCORE_LOCKWELLCOREPROVIDER_HPP

#include <cstddef>
#include <cstdint>

#include "Crypto/Provider/LockwellCore/LockwellCoreLib.hpp"
#include "Crypto/Provider/Provider.hpp"
#include "Synchronization/ReadWriteLock.hpp"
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

class LockwellCoreProvider : public Provider {
 public:
  // The binding is taken from LockwellCoreLib::getInstance (which may raise
  // Crypto::CryptoLibInvalidException for an outdated library).
  explicit LockwellCoreProvider(duz::allocator& allocator);
  ~LockwellCoreProvider() override;

  // The provider factory of TypeLockwellCore.
  static Provider* create(duz::allocator& allocator);
  // Installs the factories of provider type TypeLockwellCore: this provider
  // and the PSE certificate store. Done at start-up by any program that
  // links this provider; again harmless.
  static void install();

  // Retries the library's load when it is not initialised; whether it is now.
  bool initialize() override;
  Type getType() override { return TypeLockwellCore; }
  // The binding's texts; null when empty or not initialised.
  const char* getLibraryName() override;
  const char* getPsedirName() override;
  const char* getLibraryVersion() override;
  const char* getFipsVersion() override;
  const char* getLoadErrorFromCryptoLib() override;

  // A certificate of the library from length bytes of DER; null for no
  // bytes or bytes that are not one certificate. Out of memory in the
  // library raises duz::bad_alloc.
  Crypto::X509::CertificateHndl X509FromDER(const void* der, size_t length) override;
  // The PSE store named by the configuration's external key store, made and
  // opened on first request and kept (also when opening it raised) until
  // resetFileBasedTrustStore. Safe from any thread.
  Crypto::X509::CertificateStoreHndl getFileBasedTrustStore() override;
  void resetFileBasedTrustStore() override;
  Crypto::X509::TrustStorage* getTrustStorage() override;

  void initCipher(void*& ctx) override;
  void cleanupCipher(void*& ctx) override;
  int getIvLength(const char*) override { return 16; }
  // cipher must be "aes-256-cbc", ctx one from initCipher (else a fatal
  // assertion); key 32 bytes, iv 16. Library failures raise
  // duz::runtime_error.
  void encryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                   bool padding) override;
  void decryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                   bool padding) override;
  // outLen: the output capacity on entry, the bytes written on return.
  // Encryption keeps an incomplete block; decryption always keeps the last
  // block (or the incomplete tail) for decryptFinal.
  void encryptUpdate(void* ctx, const void* in, int inLen, void* out, int& outLen) override;
  void decryptUpdate(void* ctx, const void* in, int inLen, void* out, int& outLen) override;
  // With padding, PKCS#7; without, a partial block raises "Should be
  // padded!" (encrypting) or "Should be aligned!" (decrypting). A bad pad
  // raises "decryptFinal: wrong or inconsistent padding decrypted!".
  void encryptFinal(void*& ctx, void* out, int& outLen) override;
  void decryptFinal(void*& ctx, void* out, int& outLen) override;
  // Update, then final with the remaining capacity (through the virtual
  // slots); outLen the sum.
  void encryptAll(void* ctx, const void* in, int inLen, void* out, int& outLen) override;
  void decryptAll(void* ctx, const void* in, int inLen, void* out, int& outLen) override;
  // length fresh bytes from the library.
  void getRandomBytes(unsigned char* out, size_t length) override;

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

  LockwellCoreLib* m_CryptoLib;
  void* m_pRNG;
  // Held across guarded calls; held off by the fork gate (Execution/ForkLocks.hpp).
  Synchronization::ReadWriteLock m_rwlock;
  Crypto::X509::CertificateStoreHndl m_filebasedTrustStore;
};

}  // namespace Provider
}  // namespace Crypto

#endif
