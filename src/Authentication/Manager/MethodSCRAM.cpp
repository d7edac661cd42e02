/*
 * Runs both halves of the salted-challenge password logon as a state machine on m_InternalStatus,
 * where evaluateInitiator and evaluateAcceptor pass each step to a client or server step method by
 * state. Each wire token passes through m_pCodec: readOwnToken checks and reads the profile's wire
 * name, and writeOwnToken writes that name before the payload. Nested payloads (salt and server
 * challenge, or the proof) go through a separate local Codec. The steps fill shared buffers in
 * order: m_ClientNounce, then m_ServerNounce and m_Salt, then the proof. The verifier methods set,
 * build or recheck m_Salt and m_HashedVerifier from m_PlainVerifier through a SCRAM primitive made
 * for each computation.
 */
#include "Authentication/Manager/MethodSCRAM.hpp"

#include <cstring>

#include "Authentication/Manager/Random.hpp"

namespace Authentication {

namespace {

using Crypto::Primitive::SCRAM;

// A primitive for one computation, destroyed on every path.
class Primitive {
 public:
  // create can yield null, so every user checks isValid before the first call through operator->.
  Primitive(SCRAM::HashType type, duz::allocator& allocator) : m_pSCRAM(SCRAM::create(type, allocator)) {}
  ~Primitive() { SCRAM::destroy(m_pSCRAM); }
  // Copying is deleted so that only one guard ever destroys the pointer it holds.
  Primitive(const Primitive&) = delete;
  Primitive& operator=(const Primitive&) = delete;

  SCRAM* operator->() const { return m_pSCRAM; }
  bool isValid() const { return m_pSCRAM != nullptr; }

 private:
  SCRAM* m_pSCRAM;
};

}  // namespace

// m_Profile keeps a reference, and both families pass their static PROFILE, which outlives every
// object.
MethodSCRAM::MethodSCRAM(const Profile& profile, duz::allocator& allocator)
    : Method(allocator),
      m_InternalStatus(Initial),
      m_pCodec(),
      m_ClientNounce(allocator),
      m_ServerNounce(allocator),
      m_PlainVerifier(allocator),
      m_HashedVerifier(allocator),
      m_Salt(allocator),
      m_Profile(profile) {}

// The codec may still hold the last token read or written, so it is wiped rather than just
// dropped.
MethodSCRAM::~MethodSCRAM() { wipeCodec(m_pCodec); }

// ---- recognising tokens ----------------------------------------------------------

bool MethodSCRAM::isApplicableToken(const void* data, Length length) { return readOwnToken(data, length); }

// This goes through readOwnToken like the pointer form, so it replaces m_pCodec with a codec over
// the given token.
bool MethodSCRAM::isApplicableToken(const Common::Buffer& token) {
  return isApplicableToken(token.m_pData, token.m_Length);
}

bool MethodSCRAM::isApplicableVerifier(const void* data, Length length) {
  if (data == nullptr || length == 0) return false;
  // This replaces m_pCodec too, so any token held from the exchange is dropped.
  replaceCodec(m_pCodec, Codec::create(data, length, m_Allocator));
  if (!m_pCodec.is_valid()) return false;
  const char* identifier = m_Profile.verifierIdentifier;
  // SHA-256 gives the identifier "$1" and expects 3 parameters; MD5 has no identifier and expects
  // 2.
  if (m_pCodec->getParameterCount() != (identifier != nullptr ? 3u : 2u)) return false;
  Common::Buffer first, salt, verifier;
  if (identifier != nullptr) {
    const Length n = Length(std::strlen(identifier));
    if (!m_pCodec->getParameter(first) || first.m_Length < n || std::memcmp(first.m_pData, identifier, n) != 0)
      return false;
  }
  // The lengths must match the profile exactly: salt 16 and verifier 32 for SHA-256, or 8 and 16
  // for MD5.
  return m_pCodec->getParameter(salt) && salt.m_Length == m_Profile.saltLength && m_pCodec->getParameter(verifier) &&
         verifier.m_Length == m_Profile.hashSize;
}

// ---- verifiers -------------------------------------------------------------------

bool MethodSCRAM::setPlainVerifier(const char* text) {
  Length length = 0;
  if (!textLength(text, length)) return false;
  // The cast selects the virtual data-and-length overload, so an initiator copies the text and an
  // acceptor goes through acceptPlainVerifier.
  return setPlainVerifier(static_cast<const void*>(text), length);
}

bool MethodSCRAM::copyPlainVerifier(const void* data, Length length) {
  if (data == nullptr || length == 0) return false;
  return m_PlainVerifier.assign(data, length);
}

bool MethodSCRAM::acceptPlainVerifier(const void* data, Length length) {
  if (data == nullptr || length == 0) return false;
  // On the server the status leaves Initial at the first evaluate (ServerNounceSent or Error), and
  // after that a password is ignored.
  if (m_InternalStatus != Initial || !m_PlainVerifier.empty()) return true;
  return copyPlainVerifier(data, length);
}

bool MethodSCRAM::setHashedVerifier(const void* data, Length length) {
  if (data == nullptr || length == 0) return false;
  duz::smart_ptr<Codec> codec = Codec::create(data, length, m_Allocator);
  if (!codec.is_valid()) return false;
  Common::Buffer identifier, salt, verifier;
  // With an identifier in the profile, the first parameter is read only to step past it.
  if (m_Profile.verifierIdentifier != nullptr && !codec->getParameter(identifier)) return false;
  if (!codec->getParameter(salt) || !codec->getParameter(verifier)) return false;
  // Both copies go into locals first, so a failed copy leaves the held salt and verifier as they
  // were.
  OwnedBuffer newSalt(m_Allocator), newVerifier(m_Allocator);
  if (!newSalt.assign(salt.m_pData, salt.m_Length) || !newVerifier.assign(verifier.m_pData, verifier.m_Length))
    return false;
  // The swaps hand the old contents to the locals, which release them on return.
  m_Salt.swap(newSalt);
  m_HashedVerifier.swap(newVerifier);
  return true;
}

// The caller must hold a salt and a password; both are read as they stand.
bool MethodSCRAM::computeVerifier(OwnedBuffer& verifier) {
  Primitive scram(m_Profile.hashType, m_Allocator);
  OwnedBuffer serverVerifier(m_Allocator);
  // serverVerifier is only a work area the primitive writes to, and it is dropped on return.
  if (!scram.isValid() || !verifier.allocate(m_Profile.hashSize) || !serverVerifier.allocate(m_Profile.hashSize))
    return false;
  scram->generateVerifier(verifier.data(), serverVerifier.data(), m_Salt.data(), m_Salt.length(),
                          m_PlainVerifier.data(), m_PlainVerifier.length(), nullptr);
  return true;
}

bool MethodSCRAM::getHashedVerifier(void*& data, Length& length, duz::allocator& allocator) {
  // A verifier made without a password would admit anyone who proves the
  // empty one.
  if (m_PlainVerifier.empty()) return false;
  // A salt already held (for example from setHashedVerifier) keeps its length; otherwise the
  // profile's length is used (16 bytes for SHA-256).
  if (m_Salt.empty() && !m_Salt.allocate(m_Profile.saltLength)) return false;
  // Each call overwrites the salt with random bytes, so two calls on the same password give
  // different tokens.
  if (!fillRandom(m_Salt.data(), m_Salt.length(), m_Allocator)) return false;
  // After this line m_HashedVerifier holds the raw hash-size verifier, not the token.
  if (!computeVerifier(m_HashedVerifier)) return false;

  duz::smart_ptr<Codec> codec = Codec::create(m_Allocator);
  if (!codec.is_valid()) return false;
  // The token is built as [identifier; salt; verifier] for SHA-256 or [salt; verifier] for MD5.
  if (m_Profile.verifierIdentifier != nullptr && !codec->writeParameter(m_Profile.verifierIdentifier)) return false;
  void* token = nullptr;
  Length tokenLength = 0;
  if (!codec->writeParameter(m_Salt.buffer()) || !codec->writeParameter(m_HashedVerifier.buffer()) ||
      !codec->get(token, tokenLength))
    return false;
  // The token is copied so that the pointer handed out belongs to the caller's allocator and not
  // to the local codec.
  void* copy = allocator.allocateNoThrow(tokenLength);
  if (copy == nullptr) return false;
  std::memcpy(copy, token, tokenLength);
  data = copy;
  length = tokenLength;
  return true;
}

bool MethodSCRAM::getHashedVerifier(void*& data, Length& length) {
  void* token = nullptr;
  Length tokenLength = 0;
  if (!getHashedVerifier(token, tokenLength, m_Allocator)) return false;
  // adopt makes m_HashedVerifier own the token and replaces the raw verifier computed above; data
  // and length then point into that buffer.
  m_HashedVerifier.adopt(token, tokenLength);
  data = m_HashedVerifier.data();
  length = m_HashedVerifier.length();
  return true;
}

bool MethodSCRAM::checkVerifier() {
  OwnedBuffer recomputed(m_Allocator);
  // The && chain stops at the first missing piece, so nothing is computed without both a stored
  // verifier and a password.
  const bool equal =
      !m_HashedVerifier.empty() && !m_PlainVerifier.empty() && computeVerifier(recomputed) &&
      equalsInConstantTime(m_HashedVerifier.data(), m_HashedVerifier.length(), recomputed.data(), recomputed.length());
  m_InternalStatus = equal ? Authenticated : Error;
  return equal;
}

// ---- the exchange ----------------------------------------------------------------

bool MethodSCRAM::fail(Manager::Status& status) {
  // Neither evaluate switch has a case for Error, so once it is set, every later step fails.
  m_InternalStatus = Error;
  status = Manager::StatusError;
  return false;
}

bool MethodSCRAM::passesReplyRule(Length length) const {
  // Unsigned 32-bit arithmetic: a length below the base wraps around.
  return uint32_t(length - m_Profile.replyBase) % m_Profile.replyModulus == 0;
}

bool MethodSCRAM::readOwnToken(const void* input, Length inputLength) {
  if (input == nullptr || inputLength == 0) return false;
  // m_pCodec is replaced even if the checks below fail, so the previous token is gone either way.
  replaceCodec(m_pCodec, Codec::create(input, inputLength, m_Allocator));
  if (!m_pCodec.is_valid() || m_pCodec->getParameterCount() != 2) return false;
  Common::Buffer name;
  return m_pCodec->getParameter(name) && name.equals(m_Profile.name);
}

bool MethodSCRAM::writeOwnToken(const void* parameter, Length length, void*& output, Length& outputLength) {
  // The output comes from m_pCodec, which the next read or write replaces.
  replaceCodec(m_pCodec, Codec::create(m_Allocator));
  return m_pCodec.is_valid() && m_pCodec->writeParameter(m_Profile.name) &&
         m_pCodec->writeParameter(parameter, length) && m_pCodec->get(output, outputLength);
}

bool MethodSCRAM::evaluateInitiator(const void* input, Length inputLength, void*& output, Length& outputLength,
                                    Manager::Status& status) {
  // Outputs are reset first so that a failed or output-free step hands out nothing.
  output = nullptr;
  outputLength = 0;
  switch (m_InternalStatus) {
    case Initial: return clientChallenge(output, outputLength, status);
    case ClientNounceSent:
    case VerifierRequest:
      // When a password is held, token 2 goes straight to clientProof, whether this is the first
      // pass or the repeat after VerifierRequest.
      if (!m_PlainVerifier.empty()) return clientProof(input, inputLength, output, outputLength, status);
      // With no password held, a second pass at VerifierRequest fails: the caller was asked once
      // and did not supply one.
      if (m_InternalStatus == VerifierRequest) return fail(status);
      // The caller is to set the password and hand in the same reply again.
      m_InternalStatus = VerifierRequest;
      status = Manager::StatusVerifierRequest;
      return true;
    // Complete is reached only after clientProof, so this input is token 4.
    case Complete: return clientFinal(input, inputLength, status);
    default: return fail(status);
  }
}

bool MethodSCRAM::clientChallenge(void*& output, Length& outputLength, Manager::Status& status) {
  if (!m_ClientNounce.allocate(CLIENT_CHALLENGE_LENGTH)) return fail(status);
  // Example: a 10-byte name fills bytes 0 to 9 and 54 random bytes follow, while a 70-byte name
  // gives its first 64 bytes and no random ones.
  Length named = Length(m_LogonName.size() < CLIENT_CHALLENGE_LENGTH ? m_LogonName.size() : CLIENT_CHALLENGE_LENGTH);
  if (named != 0) std::memcpy(m_ClientNounce.data(), m_LogonName.data(), named);
  if (named < CLIENT_CHALLENGE_LENGTH &&
      !fillRandom(m_ClientNounce.data() + named, CLIENT_CHALLENGE_LENGTH - named, m_Allocator))
    return fail(status);
  // Outputs are cleared again so that a failure at any link of the write chain hands out nothing.
  if (!writeOwnToken(m_ClientNounce.data(), m_ClientNounce.length(), output, outputLength)) {
    output = nullptr;
    outputLength = 0;
    return fail(status);
  }
  m_InternalStatus = ClientNounceSent;
  status = Manager::StatusContinue;
  return true;
}

bool MethodSCRAM::clientProof(const void* input, Length inputLength, void*& output, Length& outputLength,
                              Manager::Status& status) {
  Common::Buffer reply;
  // The length rule is applied to the nested reply before it is parsed as a sub-token.
  if (!readOwnToken(input, inputLength) || !m_pCodec->getParameter(reply) || !passesReplyRule(reply.m_Length))
    return fail(status);
  duz::smart_ptr<Codec> sub = Codec::create(reply.m_pData, reply.m_Length, m_Allocator);
  Common::Buffer salt, challenge;
  // The server's salt and challenge replace any held ones, and their lengths are taken as sent.
  if (!sub.is_valid() || sub->getParameterCount() != 2 || !sub->getParameter(salt) || !sub->getParameter(challenge) ||
      !m_Salt.assign(salt.m_pData, salt.m_Length) || !m_ServerNounce.assign(challenge.m_pData, challenge.m_Length))
    return fail(status);

  Primitive scram(m_Profile.hashType, m_Allocator);
  OwnedBuffer proof(m_Allocator);
  // The proof size comes from the primitive's getHashSize, and a nonzero result from
  // generateClient counts as failure.
  if (!scram.isValid() || !proof.allocate(Length(scram->getHashSize())) ||
      scram->generateClient(proof.data(), nullptr, m_ClientNounce.data(), m_ClientNounce.length(), m_Salt.data(),
                            m_Salt.length(), m_ServerNounce.data(), m_ServerNounce.length(), m_PlainVerifier.data(),
                            m_PlainVerifier.length()) != 0)
    return fail(status);

  duz::smart_ptr<Codec> proofToken = Codec::create(m_Allocator);
  void* subToken = nullptr;
  Length subLength = 0;
  const bool written = proofToken.is_valid() && proofToken->writeParameter(proof.buffer()) &&
                       proofToken->get(subToken, subLength) && writeOwnToken(subToken, subLength, output, outputLength);
  // The codec holding the proof is wiped before written is tested, so both paths wipe it.
  wipeCodec(proofToken);
  if (!written) {
    output = nullptr;
    outputLength = 0;
    return fail(status);
  }
  // Token 3 is made: the password is not needed again.
  m_PlainVerifier.release();
  // isCompleted is already true at Complete, and the next call expects token 4.
  m_InternalStatus = Complete;
  status = Manager::StatusFinal;
  return true;
}

bool MethodSCRAM::clientFinal(const void* input, Length inputLength, Manager::Status& status) {
  // Any well-formed token 4 is accepted; its second parameter is not read.
  if (!readOwnToken(input, inputLength)) return fail(status);
  m_InternalStatus = Authenticated;
  status = Manager::StatusComplete;
  return true;
}

bool MethodSCRAM::evaluateAcceptor(const void* input, Length inputLength, void*& output, Length& outputLength,
                                   Manager::Status& status) {
  // Step methods answer plain false on failure, and the error bookkeeping and output clearing
  // happen once below.
  output = nullptr;
  outputLength = 0;
  bool done = false;
  switch (m_InternalStatus) {
    case Initial: done = serverChallenge(input, inputLength, output, outputLength, status); break;
    case ServerNounceSent: done = serverCheck(input, inputLength, output, outputLength, status); break;
    // Authenticated, Error and client states all fall through to failure, so a finished server
    // refuses further tokens.
    default: break;
  }
  if (done) return true;
  output = nullptr;
  outputLength = 0;
  return fail(status);
}

bool MethodSCRAM::serverChallenge(const void* input, Length inputLength, void*& output, Length& outputLength,
                                  Manager::Status& status) {
  if (input == nullptr || inputLength == 0) return false;
  replaceCodec(m_pCodec, Codec::create(input, inputLength, m_Allocator));
  Common::Buffer name, challenge;
  if (!m_pCodec.is_valid() || !m_pCodec->getParameter(name) || !name.equals(m_Profile.name) ||
      !m_pCodec->getParameter(challenge) || !m_ClientNounce.assign(challenge.m_pData, challenge.m_Length))
    return false;

  // The server challenge is 48 random bytes for SHA-256 and 32 for MD5.
  if (!m_ServerNounce.allocate(m_Profile.serverChallengeLength) ||
      !fillRandom(m_ServerNounce.data(), m_ServerNounce.length(), m_Allocator))
    return false;
  // Without a stored verifier the reply still looks like any other: a
  // random salt, and the logon fails only at the proof.
  if (m_Salt.empty() &&
      (!m_Salt.allocate(m_Profile.saltLength) || !fillRandom(m_Salt.data(), m_Salt.length(), m_Allocator))) {
    // A salt left allocated but not filled would be taken as a stored one by a later call, so it
    // is released.
    m_Salt.release();
    return false;
  }

  // The sub-token [salt; server challenge] travels as the single payload parameter of token 2.
  duz::smart_ptr<Codec> sub = Codec::create(m_Allocator);
  void* subToken = nullptr;
  Length subLength = 0;
  if (!sub.is_valid() || !sub->writeParameter(m_Salt.buffer()) || !sub->writeParameter(m_ServerNounce.buffer()) ||
      !sub->get(subToken, subLength) || !writeOwnToken(subToken, subLength, output, outputLength))
    return false;
  m_InternalStatus = ServerNounceSent;
  status = Manager::StatusContinue;
  return true;
}

bool MethodSCRAM::serverCheck(const void* input, Length inputLength, void*& output, Length& outputLength,
                              Manager::Status& status) {
  // verify reads hash size bytes of the stored verifier.
  if (m_HashedVerifier.length() != m_Profile.hashSize) return false;
  Common::Buffer reply, proof;
  if (!readOwnToken(input, inputLength) || !m_pCodec->getParameter(reply)) return false;
  duz::smart_ptr<Codec> sub = Codec::create(reply.m_pData, reply.m_Length, m_Allocator);
  // The proof must be exactly hash size: 32 bytes for SHA-256, 16 for MD5.
  const bool proofRead = sub.is_valid() && sub->getParameter(proof) && proof.m_Length == m_Profile.hashSize;
  OwnedBuffer proofCopy(m_Allocator);
  const bool copied = proofRead && proofCopy.assign(proof.m_pData, proof.m_Length);
  // The proof has been copied out before the sub-codec is wiped, so verify reads the copy.
  wipeCodec(sub);
  if (!copied) return false;

  Primitive scram(m_Profile.hashType, m_Allocator);
  OwnedBuffer serverVerifier(m_Allocator);
  if (!scram.isValid() || !serverVerifier.allocate(m_Profile.hashSize)) return false;
  const int verified = scram->verify(proofCopy.data(), nullptr, m_ClientNounce.data(), m_ClientNounce.length(),
                                     m_Salt.data(), m_Salt.length(), m_ServerNounce.data(), m_ServerNounce.length(),
                                     m_HashedVerifier.data(), serverVerifier.data());
  serverVerifier.release();
  proofCopy.release();
  // A nonzero result from verify is treated as a rejected proof.
  if (verified != 0) return false;

  // Token 4 carries an empty payload, since no server proof is sent.
  if (!writeOwnToken("", 0, output, outputLength)) return false;
  m_InternalStatus = Authenticated;
  status = Manager::StatusComplete;
  return true;
}

}  // namespace Authentication
