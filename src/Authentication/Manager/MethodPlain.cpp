/*
 * Implements both halves of the plain-password logon on one shared base: the client sends a fixed
 * opening, then its password once the server answers with its own opening, and the server
 * recomputes the stored SCRAM verifier from the received password and stored salt and compares the
 * two. Both halves keep their current codec in m_pCodec, which readToken and writeOwnToken replace
 * on every token, so each output comes from a codec that the next step replaces. Errors go through
 * fail, which moves the state to Error, and no later step leaves that state.
 */
#include "Authentication/Manager/MethodPlain.hpp"

namespace Authentication {

namespace {

using Crypto::Primitive::SCRAM;

// Each token's first parameter; both halves reject a token without it.
const char kName[] = "PLAINPASSWORD";
// Fixed second parameters of tokens 1 and 2. Neither half reads the peer's opening, only its name.
const char kClientOpening[] = "ABC";
const char kServerOpening[] = "BBBBBBBB";

// The verifier that belongs to a salt of that length: MD5's for 8 bytes,
// SHA-256's for 16; 0 for another salt.
Length verifierLengthFor(Length saltLength) { return saltLength == 8 ? 16 : saltLength == 16 ? 32 : 0; }

}  // namespace

MethodPlain::MethodPlain(duz::allocator& allocator)
    : Method(allocator),
      m_InternalStatus(MethodSCRAM::Initial),
      m_pCodec(),
      m_HashType(SCRAM::TypeSHA256),
      m_Verifier(allocator),
      m_HashedVerifier(allocator),
      m_Salt(allocator) {}

// The codec may still hold the password, sent by the client or received by the server, so it is
// wiped rather than just released.
MethodPlain::~MethodPlain() { wipeCodec(m_pCodec); }

bool MethodPlain::isCompleted() {
  return m_InternalStatus == MethodSCRAM::Complete || m_InternalStatus == MethodSCRAM::Authenticated;
}

// Replaces m_pCodec even when only testing a token, so isApplicableToken and isApplicableVerifier
// discard whatever codec a running logon held.
bool MethodPlain::readToken(const void* input, Length inputLength) {
  if (input == nullptr || inputLength == 0) return false;
  replaceCodec(m_pCodec, Codec::create(input, inputLength, m_Allocator));
  return m_pCodec.is_valid();
}

bool MethodPlain::isApplicableToken(const void* data, Length length) {
  Common::Buffer name;
  return readToken(data, length) && m_pCodec->getParameterCount() == 2 && m_pCodec->getParameter(name) &&
         name.equals(kName);
}

bool MethodPlain::isApplicableToken(const Common::Buffer& token) {
  return isApplicableToken(token.m_pData, token.m_Length);
}

// Takes two or three parameters and skips the first of three. The salt length alone picks the
// verifier length (salt 16 needs 32 bytes, salt 8 needs 16), so the count and the hash need not
// agree: [id; 8; 16] passes.
bool MethodPlain::isApplicableVerifier(const void* data, Length length) {
  if (!readToken(data, length)) return false;
  const uint32_t count = m_pCodec->getParameterCount();
  Common::Buffer identifier, salt, verifier;
  if (count != 2 && count != 3) return false;
  if (count == 3 && !m_pCodec->getParameter(identifier)) return false;
  if (!m_pCodec->getParameter(salt) || !m_pCodec->getParameter(verifier)) return false;
  const Length expected = verifierLengthFor(salt.m_Length);
  return expected != 0 && verifier.m_Length == expected;
}

// Parses into a local codec so m_pCodec is untouched. The new salt and verifier are swapped in
// only after both copies succeed, so a failure keeps the held ones. Lengths are not checked here;
// check rejects a salt and verifier that do not pair.
bool MethodPlain::setHashedVerifier(const void* data, Length length) {
  if (data == nullptr || length == 0) return false;
  duz::smart_ptr<Codec> codec = Codec::create(data, length, m_Allocator);
  if (!codec.is_valid()) return false;
  const uint32_t count = codec->getParameterCount();
  Common::Buffer identifier, salt, verifier;
  if (count != 2 && count != 3) return false;
  if (count == 3 && !codec->getParameter(identifier)) return false;
  if (!codec->getParameter(salt) || !codec->getParameter(verifier)) return false;
  OwnedBuffer newSalt(m_Allocator), newVerifier(m_Allocator);
  if (!newSalt.assign(salt.m_pData, salt.m_Length) || !newVerifier.assign(verifier.m_pData, verifier.m_Length))
    return false;
  // The hash follows the count alone, so [salt; verifier] means MD5 even with a 16-byte salt.
  m_HashType = count == 3 ? SCRAM::TypeSHA256 : SCRAM::TypeMD5;
  m_Salt.swap(newSalt);
  m_HashedVerifier.swap(newVerifier);
  return true;
}

bool MethodPlain::getHashedVerifier(void*&, Length&) { return false; }

bool MethodPlain::setVerifier(const void* data, Length length) {
  if (data == nullptr || length == 0) return false;
  return m_Verifier.assign(data, length);
}

bool MethodPlain::setVerifier(const char* text) {
  Length length = 0;
  if (!textLength(text, length)) return false;
  return setVerifier(static_cast<const void*>(text), length);
}

// Error is terminal: both evaluate switches send it to their default case, which fails again.
bool MethodPlain::fail(Manager::Status& status) {
  m_InternalStatus = MethodSCRAM::Error;
  status = Manager::StatusError;
  return false;
}

// Builds a fresh codec holding [kName; parameter]. On any failure the outputs keep what they held.
bool MethodPlain::writeOwnToken(const void* parameter, Length length, void*& output, Length& outputLength) {
  replaceCodec(m_pCodec, Codec::create(m_Allocator));
  void* data = nullptr;
  Length dataLength = 0;
  if (!m_pCodec.is_valid() || !m_pCodec->writeParameter(kName) || !m_pCodec->writeParameter(parameter, length) ||
      !m_pCodec->get(data, dataLength))
    return false;
  output = data;
  outputLength = dataLength;
  return true;
}

bool MethodPlain::Initiator::evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                                      Manager::Status& status) {
  // The outputs are cleared first, so every return that writes nothing leaves them null.
  output = nullptr;
  outputLength = 0;
  switch (m_InternalStatus) {
    case MethodSCRAM::Initial:
      // Initial ignores the input because the client speaks first. The length leaves out the
      // terminating zero.
      if (!writeOwnToken(kClientOpening, Length(sizeof kClientOpening - 1), output, outputLength)) return fail(status);
      m_InternalStatus = MethodSCRAM::ClientNounceSent;
      status = Manager::StatusContinue;
      return true;
    case MethodSCRAM::ClientNounceSent:
    case MethodSCRAM::VerifierRequest:
    case MethodSCRAM::Complete: break;
    default: return fail(status);
  }
  // Without a password, the caller is asked for one once; a second step still without one fails.
  // The step after VerifierRequest reads its input as token 2, so the caller must pass the server
  // token again along with the new password.
  if (m_Verifier.empty()) {
    if (m_InternalStatus == MethodSCRAM::VerifierRequest) return fail(status);
    m_InternalStatus = MethodSCRAM::VerifierRequest;
    status = Manager::StatusVerifierRequest;
    return true;
  }
  if (input == nullptr || inputLength == 0) return fail(status);
  // After Complete, the received token is only checked for presence, and the step reports Complete
  // with no output.
  if (m_InternalStatus == MethodSCRAM::Complete) {
    // Whatever the last token holds.
    m_InternalStatus = MethodSCRAM::Authenticated;
    status = Manager::StatusComplete;
    return true;
  }
  Common::Buffer name;
  // Token 2 must hold exactly two parameters, the first kName. The answer carries the password
  // where the opening was.
  if (!readToken(input, inputLength) || m_pCodec->getParameterCount() != 2 || !m_pCodec->getParameter(name) ||
      !name.equals(kName) || !writeOwnToken(m_Verifier.data(), m_Verifier.length(), output, outputLength))
    return fail(status);
  m_InternalStatus = MethodSCRAM::Complete;
  status = Manager::StatusFinal;
  return true;
}

bool MethodPlain::Acceptor::evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                                     Manager::Status& status) {
  output = nullptr;
  outputLength = 0;
  Common::Buffer name;
  // Every server step first parses the input and checks the name, which leaves the codec after it
  // so that check reads the password next; the parameter count is not checked.
  if (!readToken(input, inputLength) || !m_pCodec->getParameter(name) || !name.equals(kName)) return fail(status);
  switch (m_InternalStatus) {
    case MethodSCRAM::Initial:
      // Without a stored verifier there is nothing to check against, so the server fails before
      // answering.
      if (m_HashedVerifier.empty() ||
          !writeOwnToken(kServerOpening, Length(sizeof kServerOpening - 1), output, outputLength))
        return fail(status);
      m_InternalStatus = MethodSCRAM::ServerNounceSent;
      status = Manager::StatusContinue;
      return true;
    case MethodSCRAM::ServerNounceSent:
      if (check(output, outputLength, status)) return true;
      // Reset so that a failed step leaves no output, as every other failure does.
      output = nullptr;
      outputLength = 0;
      return fail(status);
    default: return fail(status);
  }
}

// Recomputes the verifier from the password with the stored salt and hash, then compares it with
// the stored one. Example: a 16-byte salt must come with a 32-byte stored verifier, else the check
// fails before any hashing.
bool MethodPlain::Acceptor::check(void*& output, Length& outputLength, Manager::Status& status) {
  Common::Buffer password;
  if (!m_pCodec->getParameter(password) || password.m_Length == 0) return false;
  if (verifierLengthFor(m_Salt.length()) == 0 || verifierLengthFor(m_Salt.length()) != m_HashedVerifier.length())
    return false;

  // From here on, the SCRAM object is destroyed on every path, including an allocation failure.
  SCRAM* scram = SCRAM::create(m_HashType, m_Allocator);
  if (scram == nullptr) return false;
  OwnedBuffer computed(m_Allocator), serverVerifier(m_Allocator);
  bool equal = false;
  if (computed.allocate(Length(scram->getHashSize())) && serverVerifier.allocate(Length(scram->getHashSize()))) {
    // Only computed is compared; serverVerifier is a required output that is then discarded.
    scram->generateVerifier(computed.data(), serverVerifier.data(), m_Salt.data(), m_Salt.length(), password.m_pData,
                            password.m_Length, nullptr);
    // A verifier of the other hash's length never matches.
    equal =
        equalsInConstantTime(computed.data(), computed.length(), m_HashedVerifier.data(), m_HashedVerifier.length());
  }
  SCRAM::destroy(scram);
  // The received password goes with the codec that held it.
  wipeCodec(m_pCodec);
  // A mismatch returns false, which evaluate turns into Error. On success, token 4 carries an
  // empty parameter.
  if (!equal || !writeOwnToken("", 0, output, outputLength)) return false;
  m_InternalStatus = MethodSCRAM::Authenticated;
  status = Manager::StatusComplete;
  return true;
}

}  // namespace Authentication
