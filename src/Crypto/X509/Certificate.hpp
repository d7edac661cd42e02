// The provider-neutral X.509 model: certificates, principals (distinguished
// names) and keys. Every class is abstract; the OpenSSL family and the
// family over the maker's crypto library implement them. Objects are
// reference counted, live in the allocator they were made with and travel
// only in the handles below.
#ifndef CRYPTO_X509_CERTIFICATE_HPP
#define CRYPTO_X509_CERTIFICATE_HPP

#include <cstddef>
#include <cstdint>

#include "Crypto/Common/Buffer.hpp"
#include "Crypto/Provider/Type.hpp"
#include "duz/allocator"
#include "duz/smart_ptr"
#include "duz/string"
#include "duz/vector"

namespace Crypto {
namespace X509 {

class Certificate;
class Principal;
class Key;
class PublicKey;
class CertificateStore;

typedef duz::smartptr_handle<Certificate> CertificateHndl;
typedef duz::smartptr_handle<Principal> PrincipalHndl;
typedef duz::smartptr_handle<PublicKey> PublicKeyHndl;
typedef duz::smartptr_handle<CertificateStore> CertificateStoreHndl;

// The opaque state of one running signature verification: made by
// verifyInit, owned by the caller until verifyFree.
typedef void* VerifyCtx;

// Getters that return a handle return a new object on every call, which the
// caller may keep beyond the certificate's lifetime.
class Certificate : public duz::allocated_refcounted {
 public:
  explicit Certificate(duz::allocator& allocator) : duz::allocated_refcounted(allocator) {}

  virtual Crypto::Provider::Type getType() = 0;
  // The three below leave out unchanged unless the family overrides them.
  virtual void getAttribute(duz::string& out, const char* name);
  virtual void getHexAttribute(Crypto::Buffer& out, const char* name);
  virtual PrincipalHndl getSubject() = 0;
  virtual PrincipalHndl getIssuer() = 0;
  virtual PublicKeyHndl getPublicKey() = 0;
  virtual void getSerialNo(duz::string& out) = 0;
  virtual void getAll(duz::string& out);
  virtual void getValidity(duz::string& out) = 0;
  // The unit is the family's (see each implementation).
  virtual uint64_t getValidFrom() = 0;
  virtual uint64_t getValidTo() = 0;
  virtual void getAlgorithm(duz::string& out) = 0;
  virtual void getFingerprint(duz::string& out) = 0;
  virtual void getDNSNames(duz::vector<duz::string>& out) = 0;
  // The subject alternative names that name a host, both lists emptied
  // first: DNS entries as text, IP address entries as their 4 or 16 octets.
  // False when the certificate carries the extension but it cannot be
  // decoded: such a certificate names no host at all, not even by its
  // common name. This default gives getDNSNames and no addresses.
  virtual bool getHostNames(duz::vector<duz::string>& dnsNames, duz::vector<duz::string>& ipAddresses);
  virtual void getASN1Encoded(Crypto::Buffer& out) = 0;
  virtual void getB64Encoded(duz::string& out) = 0;
};

class Principal : public duz::allocated_refcounted {
 public:
  explicit Principal(duz::allocator& allocator) : duz::allocated_refcounted(allocator) {}

  virtual Crypto::Provider::Type getType() = 0;
  virtual void getName(duz::string& out) = 0;
  virtual void getName_Latin1(duz::string& out) = 0;
  // A new string made with the given allocator.
  virtual duz::smart_ptr<duz::string> getCommonName(duz::allocator& allocator) = 0;
  // The provider library's name object.
  virtual void* getHandle() = 0;
  virtual bool operator==(Principal& other) = 0;
};

class Key : public duz::allocated_refcounted {
 public:
  enum CryptoType { RSA = 0, DSA = 1 };
  enum KeyType { PUBLIC = 0, PRIVATE = 1 };

  explicit Key(duz::allocator& allocator) : duz::allocated_refcounted(allocator) {}

  virtual KeyType getKeyType() = 0;
  virtual CryptoType getCryptoType() = 0;
  // In bits.
  virtual size_t getSize() = 0;
};

class PublicKey : public Key {
 public:
  explicit PublicKey(duz::allocator& allocator) : Key(allocator) {}

  KeyType getKeyType() override { return PUBLIC; }
  virtual void verifyInit(VerifyCtx& ctx, Crypto::Provider::HashType hash) = 0;
  virtual void verifyUpdate(VerifyCtx ctx, const void* data, size_t length) = 0;
  // True when the signature over all data given is valid for this key.
  virtual bool verifyFinal(VerifyCtx ctx, unsigned char* signature, unsigned int length) = 0;
  // Releases the state and sets ctx to null.
  virtual void verifyFree(VerifyCtx& ctx) = 0;
};

}  // namespace X509
}  // namespace Crypto

#endif
