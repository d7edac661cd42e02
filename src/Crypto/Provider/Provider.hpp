// Crypto::Provider::Provider: the crypto library behind the cryptography
// (OpenSSL or the maker's library), one lazily made instance per provider
// type, with the library-independent services: digests, the leaf of a
// certificate chain and random numbers in a range.
#ifndef CRYPTO_PROVIDER_PROVIDER_HPP
#define CRYPTO_PROVIDER_PROVIDER_HPP

#include <cstddef>
#include <cstdint>
#include <new>

#include "Crypto/Provider/Type.hpp"
#include "Crypto/X509/CertificateStore.hpp"
#include "duz/allocator"
#include "duz/vector"

namespace Crypto {
namespace X509 {
class TrustStorage;
}

namespace Provider {

// A running digest (a Crypto::Primitive::MAC).
typedef void* HashCtx;

class Provider {
 public:
  explicit Provider(duz::allocator& allocator) : m_Allocator(allocator) {}
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  // False when the library cannot be used.
  virtual bool initialize() = 0;
  virtual Type getType() = 0;
  virtual const char* getLibraryName() = 0;
  // The maker library's security file directory; null where it does not
  // apply.
  virtual const char* getPsedirName() = 0;
  virtual const char* getLibraryVersion();
  virtual const char* getFipsVersion();
  virtual Crypto::X509::CertificateHndl X509FromDER(const void* data, size_t length) = 0;
  virtual Crypto::X509::CertificateStoreHndl getFileBasedTrustStore() = 0;
  virtual void resetFileBasedTrustStore();
  virtual Crypto::X509::TrustStorage* getTrustStorage() = 0;
  virtual void initCipher(void*& ctx) = 0;
  virtual void cleanupCipher(void*& ctx) = 0;
  virtual int getIvLength(const char* cipher) = 0;
  virtual void encryptAll(void* ctx, const void* in, int inLength, void* out, int& outLength) = 0;
  virtual void encryptInit(void*& ctx, const char* cipher, const unsigned char* key,
                           const unsigned char* iv, bool padding) = 0;
  virtual void encryptUpdate(void* ctx, const void* in, int inLength, void* out,
                             int& outLength) = 0;
  virtual void encryptFinal(void*& ctx, void* out, int& outLength) = 0;
  virtual void decryptAll(void* ctx, const void* in, int inLength, void* out, int& outLength) = 0;
  virtual void decryptInit(void*& ctx, const char* cipher, const unsigned char* key,
                           const unsigned char* iv, bool padding) = 0;
  virtual void decryptUpdate(void* ctx, const void* in, int inLength, void* out,
                             int& outLength) = 0;
  virtual void decryptFinal(void*& ctx, void* out, int& outLength) = 0;
  virtual void getRandomBytes(unsigned char* buffer, size_t length) = 0;
  // The text of the library's last load failure; null when there is none.
  virtual const char* getLoadErrorFromCryptoLib();
  virtual ~Provider() {}

  // The only cipher the providers accept.
  static const char* CIPHER_NAME_AES256() { return "aes-256-cbc"; }

  // The instance of a provider type, made from Crypto::getAllocator() on
  // first use and not initialised here; null (traced "Wrong Provider!") for
  // a type without a provider. Threads that ask first at the same time get
  // the same instance; no call may race with shutdown.
  static Provider* getInstance(Type type);
  // The instance of the process-wide configuration's provider type.
  static Provider* getInstance();
  // Destroys every instance; a later getInstance makes a fresh one.
  static void shutdown();

  // Makes a provider of one type from the allocator. The provider
  // implementations install theirs before the first getInstance (tests
  // install doubles); returns the previous one.
  typedef Provider* (*Factory)(duz::allocator& allocator);
  static Factory setFactory(Type type, Factory factory);
  // A Factory for provider class T: a T in memory from the allocator, which
  // gets the memory back when T's constructor raises.
  template <class T>
  static Provider* construct(duz::allocator& allocator) {
    return duz::new_object<T>(allocator, allocator);
  }
  // Installs factory only where none is installed yet; true when it was.
  static bool setFactoryIfAbsent(Type type, Factory factory);

  // Digests over MD5, SHA1 and SHA256; never raise. Bad arguments are
  // traced and leave the output untouched.
  void initHash(HashCtx& ctx, HashType type);
  void updateHash(HashCtx ctx, const void* data, size_t length);
  void finalHash(HashCtx ctx, void* out, size_t length);
  void freeHash(HashCtx& ctx);
  size_t getHashLength(HashCtx ctx);

  // The first certificate whose subject is the issuer of no other one of
  // the chain; empty when there is none.
  Crypto::X509::CertificateHndl getCertificateLeafFromChain(
      const duz::vector<Crypto::X509::CertificateHndl>& chain);

  // A value from min to max (both included) drawn from getRandomBytes.
  template <class T>
  void getRandomNumber(T& out, T min, T max);

 protected:
  duz::allocator& m_Allocator;
};

template <>
void Provider::getRandomNumber<double>(double& out, double min, double max);

}  // namespace Provider
}  // namespace Crypto

#endif
