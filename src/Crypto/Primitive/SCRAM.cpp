/*
 * Computes the password-logon proofs with one MAC and one HMAC object of the chosen hash and one
 * allocator block split into four n-byte work areas. generateVerifier derives the stored verifiers
 * from password and salt, generateClient rebuilds them to make the proofs, and verify checks a
 * client proof against a stored verifier. hash and keyedHash each run a full initialize, update,
 * final cycle, so every step starts from a fresh digest state.
 */
#include "Crypto/Primitive/SCRAM.hpp"

#include <cstring>
#include <new>

#include "duz/bad_alloc"

namespace Crypto {
namespace Primitive {

SCRAM* SCRAM::create(HashType type, duz::allocator& allocator) {
  if (type != TypeMD5 && type != TypeSHA1 && type != TypeSHA256) return nullptr;
  void* p = allocator.allocate(sizeof(SCRAM));
  // If the constructor throws, the raw memory goes back to the allocator before the exception
  // continues; the constructor has already released its digests.
  try {
    return new (p) SCRAM(type, allocator);
  } catch (...) {
    allocator.deallocate(p);
    throw;
  }
}

void SCRAM::destroy(SCRAM*& scram) {
  if (scram == nullptr) return;
  // The allocator reference is taken out first because the destructor ends the object that holds
  // it.
  duz::allocator& allocator = scram->m_Allocator;
  scram->~SCRAM();
  allocator.deallocate(scram);
  scram = nullptr;
}

SCRAM::SCRAM(HashType type, duz::allocator& allocator)
    : m_Allocator(allocator),
      m_Type(type),
      m_HashSize(0),
      m_pHMAC(nullptr),
      m_pMAC(nullptr),
      m_pClientKey(nullptr),
      m_pClientVerifier(nullptr),
      m_pSharedKey(nullptr),
      m_pServerVerifier(nullptr) {
  try {
    m_pMAC = MAC::create(MAC::Type(type), allocator);
    m_pHMAC = HMAC::create(HMAC::Type(type), allocator);
    m_HashSize = m_pMAC->getLength();
    // One allocation of 4n bytes: with SHA-1, 80 bytes, with the client key at 0, the client
    // verifier at 20, the shared key at 40 and the server verifier at 60. The destructor wipes and
    // frees the block through m_pClientKey, its start.
    unsigned char* block = static_cast<unsigned char*>(allocator.allocate(4 * m_HashSize));
    m_pClientKey = block;
    m_pClientVerifier = block + m_HashSize;
    m_pSharedKey = block + 2 * m_HashSize;
    m_pServerVerifier = block + 3 * m_HashSize;
  } catch (duz::bad_alloc&) {
    releaseDigests();
    throw;
  }
}

SCRAM::~SCRAM() {
  releaseDigests();
  if (m_pClientKey != nullptr) {
    explicit_bzero(m_pClientKey, 4 * m_HashSize);
    m_Allocator.deallocate(m_pClientKey);
  }
}

void SCRAM::releaseDigests() {
  MAC::destroy(m_pMAC);
  m_pMAC = nullptr;
  HMAC::destroy(m_pHMAC);
  m_pHMAC = nullptr;
}

void SCRAM::hash(void* out, const void* data, size_t length) {
  m_pMAC->initialize();
  m_pMAC->update(data, length);
  m_pMAC->final(out, m_HashSize);
}

void SCRAM::keyedHash(void* out, const void* key, size_t keyLength, const void* first,
                      size_t firstLength, const void* second, size_t secondLength,
                      const void* third, size_t thirdLength) {
  m_pHMAC->initialize(const_cast<void*>(key), keyLength);
  m_pHMAC->update(first, firstLength);
  if (second != nullptr) m_pHMAC->update(second, secondLength);
  if (third != nullptr) m_pHMAC->update(third, thirdLength);
  m_pHMAC->final(out, m_HashSize);
}

void SCRAM::generateVerifier(void* ClientData, void* ServerData, const void* Salt,
                             size_t SaltLength, const void* Password, size_t PasswordLength,
                             void* CliKey) {
  if (CliKey == nullptr) CliKey = ClientData;
  // S = HMAC(password; salt) goes into ClientData as scratch; the server verifier HMAC(S; salt) is
  // computed before ClientData is overwritten.
  keyedHash(ClientData, Password, PasswordLength, Salt, SaltLength, nullptr, 0, nullptr, 0);
  keyedHash(ServerData, ClientData, m_HashSize, Salt, SaltLength, nullptr, 0, nullptr, 0);
  // The client key H(S) is hashed once more into ClientData, replacing S with the client verifier
  // H(H(S)).
  hash(CliKey, ClientData, m_HashSize);
  hash(ClientData, CliKey, m_HashSize);
}

int SCRAM::generateClient(void* ClientProof, void* ServerProof, const void* cchal,
                          size_t cchallen, const void* Salt, size_t SaltLength,
                          const void* schal, size_t schallen, const void* password,
                          size_t pwdlen) {
  const size_t n = m_HashSize;
  generateVerifier(m_pClientVerifier, m_pServerVerifier, Salt, SaltLength, password, pwdlen,
                   m_pClientKey);
  // The shared key takes salt, server challenge and client challenge in that order; XOR with the
  // client key gives the proof.
  keyedHash(m_pSharedKey, m_pClientVerifier, n, Salt, SaltLength, schal, schallen, cchal,
            cchallen);
  unsigned char* proof = static_cast<unsigned char*>(ClientProof);
  for (size_t i = 0; i < n; ++i) proof[i] = m_pClientKey[i] ^ m_pSharedKey[i];
  // The client key and shared key are zeroed once the proof exists; the verifiers stay until the
  // server proof is written.
  explicit_bzero(m_pClientKey, n);
  explicit_bzero(m_pSharedKey, n);
  if (ServerProof != nullptr)
    keyedHash(ServerProof, m_pServerVerifier, n, cchal, cchallen, Salt, SaltLength, schal,
              schallen);
  explicit_bzero(m_pClientVerifier, n);
  explicit_bzero(m_pServerVerifier, n);
  return 0;
}

int SCRAM::generate(void* ClientProof, void* ServerProof, const void* cchal, size_t cchallen,
                    const void* Salt, size_t SaltLength, const void* schal, size_t schallen,
                    const void* Secret, size_t SecretLength, ActionType action) {
  // Only CREDENTIAL is checked: with SHA-256, a 20-byte credential gives -2.
  if (action == CREDENTIAL && SecretLength != m_HashSize) return -2;
  return generateClient(ClientProof, ServerProof, cchal, cchallen, Salt, SaltLength, schal,
                        schallen, Secret, SecretLength);
}

int SCRAM::verify(const void* ClientProof, void* ServerProof, const void* cchal, size_t cchallen,
                  const void* Salt, size_t SaltLength, const void* schal, size_t schallen,
                  const void* CliVerifier, const void* SrvVerifier) {
  const size_t n = m_HashSize;
  // The shared key is rebuilt from the stored verifier; XOR with the proof recovers the client
  // key, whose hash must equal the client verifier.
  keyedHash(m_pSharedKey, CliVerifier, n, Salt, SaltLength, schal, schallen, cchal, cchallen);
  const unsigned char* proof = static_cast<const unsigned char*>(ClientProof);
  for (size_t i = 0; i < n; ++i) m_pClientKey[i] = proof[i] ^ m_pSharedKey[i];
  hash(m_pSharedKey, m_pClientKey, n);
  // Every byte is compared, whatever differs first: the time taken tells an
  // attacker nothing about how much of a forged proof was right.
  const unsigned char* verifier = static_cast<const unsigned char*>(CliVerifier);
  unsigned char difference = 0;
  for (size_t i = 0; i < n; ++i) difference |= m_pSharedKey[i] ^ verifier[i];
  explicit_bzero(m_pClientKey, n);
  explicit_bzero(m_pSharedKey, n);
  // Both work areas are already zero whichever way this goes; the server proof is written only on
  // a match.
  if (difference != 0) return -1;
  if (ServerProof != nullptr)
    keyedHash(ServerProof, SrvVerifier, n, cchal, cchallen, Salt, SaltLength, schal, schallen);
  return 0;
}

}  // namespace Primitive
}  // namespace Crypto
