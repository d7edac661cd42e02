// The provider types and the hash and signature kinds that the crypto
// providers and the X.509 model share.
#ifndef CRYPTO_PROVIDER_TYPE_HPP
#define CRYPTO_PROVIDER_TYPE_HPP

namespace Crypto {
namespace Provider {

// Only TypeOpenSSL and TypeLockwellCore have providers; None: not yet
// configured.
enum Type { TypeMSCrypto = 0, TypeOpenSSL = 1, TypeLockwellCore = 2, None = 3 };

// The provider's digests support MD5, SHA1 and SHA256.
enum HashType { MD5 = 0, SHA1 = 1, SHA256 = 2, DSS1 = 3, SHA384 = 4, SHA512 = 5 };

enum SignType { RSA = 0, DSA = 1 };

}  // namespace Provider
}  // namespace Crypto

#endif
