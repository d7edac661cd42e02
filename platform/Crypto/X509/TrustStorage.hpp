// Crypto::X509::TrustStorage: the rest of the client library's store of
// trust decisions, reached through the crypto provider that supports one.
// Nothing in this system looks inside it; the stand-in is one process-wide
// object.
#ifndef PLATFORM_CRYPTO_X509_TRUSTSTORAGE_HPP
#define PLATFORM_CRYPTO_X509_TRUSTSTORAGE_HPP

namespace Crypto {
namespace X509 {

class TrustStorage {
 public:
  // The process-wide trust storage; never null, lives as long as the process.
  static TrustStorage* getInstance();

 private:
  constexpr TrustStorage() {}
  TrustStorage(const TrustStorage&) = delete;
  TrustStorage& operator=(const TrustStorage&) = delete;
};

}  // namespace X509
}  // namespace Crypto

#endif
