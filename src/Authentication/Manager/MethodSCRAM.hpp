// Authentication::MethodSCRAM: the password logon of SCRAMSHA256 and
// SCRAMMD5 (MethodSCRAMSHA256.hpp, MethodSCRAMMD5.hpp), which differ only in
// the Profile below. The client proves that it knows the password without
// sending it; the server keeps a salted verifier of it.
//
// With H the profile's hash, HMAC(key; data...) the keyed hash, P the
// password and s the salt (Crypto::Primitive::SCRAM computes all of it):
//   client key  = H(HMAC(P; s))
//   verifier    = H(client key)                     (what the server stores)
//   shared key  = HMAC(verifier; s, server challenge, client challenge)
//   proof       = client key XOR shared key         (hash size bytes)
// The server takes client key' = proof XOR shared key and accepts when
// H(client key') is the verifier. No server proof is sent.
//
// Tokens (codec tokens, CodecSQL.hpp; sizes for SHA-256 / MD5):
//   1 client  [name; client challenge (64)]                           79 / 76
//   2 server  [name; [salt (16/8); server challenge (48/32)]]         83 / 56
//   3 client  [name; [proof (32/16)]]                                 50 / 31
//   4 server  [name; empty]                                           15 / 12
//   V stored  ["$1"; salt (16); verifier (32)]  /  [salt (8); verifier (16)]
//                                                                     55 / 28
// The client challenge is the logon name's first 64 bytes, filled up with
// random bytes. The client takes a reply parameter of length L only when
// (L - base) mod modulus is 0 on unsigned 32 bits (base 51 and modulus 17
// for SHA-256, 35 and 9 for MD5; the sub-token of a well-formed reply
// passes), and then only a sub-token of 2 parameters.
//
// States: client Initial -> ClientNounceSent -> (VerifierRequest ->)
// Complete -> Authenticated; server Initial -> ServerNounceSent ->
// Authenticated. Any failure goes to Error, which no step leaves. A failed
// step answers false with StatusError and no output, and no text of its own.
//
// Secrets: the password, the verifiers and every work area are zeroed
// before their memory goes back; the client drops its password once token 3
// is made; codecs that held a proof are wiped; nothing secret is traced. The proof is checked by the primitive's constant-time verify,
// checkVerifier compares in constant time.
//
// One object serves one logon attempt on one thread.
#ifndef AUTHENTICATION_MANAGER_METHODSCRAM_HPP
#define AUTHENTICATION_MANAGER_METHODSCRAM_HPP

#include <cstdint>

#include "Authentication/Manager/Codec.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/Manager/MethodSupport.hpp"
#include "Crypto/Primitive/SCRAM.hpp"
#include "duz/smart_ptr"

namespace Authentication {

class MethodSCRAM : public Method {
 public:
  enum InternalStatus : int32_t {
    Initial = 0,
    VerifierRequest = 1,
    ClientNounceSent = 2,
    ServerNounceSent = 3,
    Complete = 4,
    Authenticated = 5,
    Error = 6
  };

  // What tells the two families apart.
  struct Profile {
    MethodType type;
    const char* name;                             // wire name
    Crypto::Primitive::SCRAM::HashType hashType;  // of the primitive
    Length hashSize;                              // proof and verifier
    Length serverChallengeLength;
    Length saltLength;
    uint32_t replyBase, replyModulus;  // (L - base) mod modulus == 0
    const char* verifierIdentifier;    // first parameter of token V; null: none
  };

  static constexpr Length CLIENT_CHALLENGE_LENGTH = 64;

  MethodType getType() override { return m_Profile.type; }
  const char* getMethodName() override { return m_Profile.name; }
  const char* getMethodNameForView() override { return "PASSWORD"; }
  // A token V of this family: its parameter count, identifier and lengths.
  bool isApplicableVerifier(const void* data, Length length) override;
  // 2 parameters, the first this family's wire name.
  bool isApplicableToken(const void* data, Length length) override;
  bool isApplicableToken(const Common::Buffer& token) override;
  bool isCompleted() override { return m_InternalStatus == Complete || m_InternalStatus == Authenticated; }
  bool isAuthenticated() override { return m_InternalStatus == Authenticated; }
  // Forwards the text without its terminator.
  bool setPlainVerifier(const char* text) override;
  using Method::setPlainVerifier;
  // Takes a token V: salt and verifier replace those held. False for null
  // data, length 0, a missing parameter or no memory, with nothing changed.
  bool setHashedVerifier(const void* data, Length length) override;
  // A new token V with a fresh salt from the password, in memory of
  // allocator that the caller owns; the raw verifier stays held. False
  // without a password or when the token cannot be handed out.
  bool getHashedVerifier(void*& data, Length& length, duz::allocator& allocator);
  // The same in the method's own memory: the method keeps the token (in
  // place of the raw verifier) and hands out pointer and length of it.
  bool getHashedVerifier(void*& data, Length& length) override;
  // Whether the held password gives the stored verifier with the held salt
  // (Authenticated or Error). False without a verifier or a password.
  bool checkVerifier() override;
  // Ignored; true.
  bool setDatabaseName(const char*) override { return true; }
  bool setDatabaseName(const void*, Length) override { return true; }

  InternalStatus getInternalStatus() const { return m_InternalStatus; }
  const Profile& getProfile() const { return m_Profile; }

 protected:
  MethodSCRAM(const Profile& profile, duz::allocator& allocator);
  ~MethodSCRAM() override;

  // One client or server step (the halves' evaluate).
  bool evaluateInitiator(const void* input, Length inputLength, void*& output, Length& outputLength,
                         Manager::Status& status);
  bool evaluateAcceptor(const void* input, Length inputLength, void*& output, Length& outputLength,
                        Manager::Status& status);
  // Replaces the password by a copy; false for null data or length 0, and
  // when no memory is supplied (then no password is held).
  bool copyPlainVerifier(const void* data, Length length);
  // The server's: a password only before the first step and only once;
  // true without a change otherwise.
  bool acceptPlainVerifier(const void* data, Length length);

  InternalStatus m_InternalStatus;
  duz::smart_ptr<Codec> m_pCodec;  // the token last read or written
  OwnedBuffer m_ClientNounce;
  OwnedBuffer m_ServerNounce;
  OwnedBuffer m_PlainVerifier;
  OwnedBuffer m_HashedVerifier;
  OwnedBuffer m_Salt;

 private:
  bool clientChallenge(void*& output, Length& outputLength, Manager::Status& status);
  bool clientProof(const void* input, Length inputLength, void*& output, Length& outputLength, Manager::Status& status);
  bool clientFinal(const void* input, Length inputLength, Manager::Status& status);
  bool serverChallenge(const void* input, Length inputLength, void*& output, Length& outputLength,
                       Manager::Status& status);
  bool serverCheck(const void* input, Length inputLength, void*& output, Length& outputLength, Manager::Status& status);
  // m_pCodec over a received token whose count is 2 and whose first
  // parameter is the wire name; the read position is then on the second.
  bool readOwnToken(const void* input, Length inputLength);
  // m_pCodec = [wire name; parameter]; its token becomes the output.
  bool writeOwnToken(const void* parameter, Length length, void*& output, Length& outputLength);
  // Whether the reply length rule lets L through.
  bool passesReplyRule(Length length) const;
  // The stored verifier from the held salt and password into verifier
  // (hash size bytes, allocated here).
  bool computeVerifier(OwnedBuffer& verifier);
  bool fail(Manager::Status& status);

  const Profile& m_Profile;
};

// The client half of a family: made with the logon name, whose first 64
// bytes lead the client challenge; setPlainVerifier replaces the password.
template <class Family>
class SCRAMInitiator : public Family {
 public:
  SCRAMInitiator(const void* logonName, Length length, duz::allocator& allocator) : Family(allocator) {
    this->setLogonName(logonName, length);
  }
  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override {
    return this->evaluateInitiator(input, inputLength, output, outputLength, status);
  }
  bool setPlainVerifier(const void* data, Length length) override { return this->copyPlainVerifier(data, length); }
  using MethodSCRAM::setPlainVerifier;
};

// The server half of a family, built by the server factory.
template <class Family>
class SCRAMAcceptor : public Family {
 public:
  explicit SCRAMAcceptor(duz::allocator& allocator) : Family(allocator) {}
  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override {
    return this->evaluateAcceptor(input, inputLength, output, outputLength, status);
  }
  bool setPlainVerifier(const void* data, Length length) override { return this->acceptPlainVerifier(data, length); }
  using MethodSCRAM::setPlainVerifier;
};

}  // namespace Authentication

#endif
