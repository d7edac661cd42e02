// The salted challenge-response computation of the password logon.
//
// With S = HMAC(password; salt): the client verifier is H(H(S)), the server
// verifier HMAC(S; salt) and the client key H(S). A logon's client proof is
// H(S) XOR HMAC(client verifier; salt, server challenge, client challenge);
// the server proof is HMAC(server verifier; client challenge, salt, server
// challenge). Keys, verifiers and proofs are raw digests of n bytes (16, 20
// or 32); the challenges and the salt are opaque bytes.
//
// The work areas hold key material only while an operation runs: each
// operation leaves them zero, and the destructor wipes them before the
// block goes back to the allocator. One object serves one computation at a
// time.
#ifndef CRYPTO_PRIMITIVE_SCRAM_HPP
#define CRYPTO_PRIMITIVE_SCRAM_HPP

#include <cstddef>

#include "Crypto/Primitive/MAC.hpp"
#include "duz/allocator"

namespace Crypto {
namespace Primitive {

class SCRAM {
 public:
  enum HashType { TypeMD5 = 1, TypeSHA1 = 2, TypeSHA256 = 3 };
  enum ActionType { CREDENTIAL = 0, PLAINTEXT = 1 };

  // A new object from the allocator; null for an unknown type. Out of
  // memory: duz::bad_alloc, with nothing left allocated.
  static SCRAM* create(HashType type, duz::allocator& allocator);
  // Destroys the object, returns its memory and nulls the pointer.
  static void destroy(SCRAM*& scram);

  SCRAM(HashType type, duz::allocator& allocator);
  ~SCRAM();

  size_t getHashSize() const { return m_HashSize; }

  // ClientData, ServerData and CliKey (may be null) receive n bytes each.
  void generateVerifier(void* ClientData, void* ServerData, const void* Salt, size_t SaltLength,
                        const void* Password, size_t PasswordLength, void* CliKey);
  // Writes the client proof, and the server proof unless ServerProof is
  // null. Returns 0.
  int generateClient(void* ClientProof, void* ServerProof, const void* cchal, size_t cchallen,
                     const void* Salt, size_t SaltLength, const void* schal, size_t schallen,
                     const void* password, size_t pwdlen);
  // generateClient with a secret; a CREDENTIAL of a length other than n
  // gives -2 and writes nothing.
  int generate(void* ClientProof, void* ServerProof, const void* cchal, size_t cchallen,
               const void* Salt, size_t SaltLength, const void* schal, size_t schallen,
               const void* Secret, size_t SecretLength, ActionType action);
  // 0 when ClientProof matches the stored client verifier (then the server
  // proof is written unless ServerProof is null), else -1. The match is
  // tested in constant time.
  int verify(const void* ClientProof, void* ServerProof, const void* cchal, size_t cchallen,
             const void* Salt, size_t SaltLength, const void* schal, size_t schallen,
             const void* CliVerifier, const void* SrvVerifier);

 private:
  SCRAM(const SCRAM&) = delete;
  SCRAM& operator=(const SCRAM&) = delete;

  void hash(void* out, const void* data, size_t length);
  // HMAC(key; first, second, third) with an n-byte key; a null part is skipped.
  void keyedHash(void* out, const void* key, size_t keyLength, const void* first,
                 size_t firstLength, const void* second, size_t secondLength, const void* third,
                 size_t thirdLength);
  void releaseDigests();

  duz::allocator& m_Allocator;
  HashType m_Type;
  size_t m_HashSize;
  HMAC* m_pHMAC;
  MAC* m_pMAC;
  unsigned char* m_pClientKey;
  unsigned char* m_pClientVerifier;
  unsigned char* m_pSharedKey;
  unsigned char* m_pServerVerifier;
};

}  // namespace Primitive
}  // namespace Crypto

#endif
