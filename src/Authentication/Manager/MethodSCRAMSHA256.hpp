// Authentication::MethodSCRAMSHA256: SCRAMSHA256, the password logon the server chooses: SHA-256, a 16-byte
// salt, a 48-byte server challenge, and the stored verifier ["$1"; salt;
// verifier].
// The exchange, the tokens and the states are MethodSCRAM's.
#ifndef AUTHENTICATION_MANAGER_METHODSCRAMSHA256_HPP
#define AUTHENTICATION_MANAGER_METHODSCRAMSHA256_HPP

#include "Authentication/Manager/MethodSCRAM.hpp"

namespace Authentication {

class MethodSCRAMSHA256 : public MethodSCRAM {
 public:
  class Initiator;
  class Acceptor;

  static const Profile PROFILE;

 protected:
  explicit MethodSCRAMSHA256(duz::allocator& allocator) : MethodSCRAM(PROFILE, allocator) {}
};

// The client half: made with the logon name, whose first 64 bytes lead the
// client challenge.
class MethodSCRAMSHA256::Initiator : public MethodSCRAMSHA256 {
 public:
  Initiator(const void* logonName, Length length, duz::allocator& allocator);

  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override {
    return evaluateInitiator(input, inputLength, output, outputLength, status);
  }
  // Replaces the password.
  bool setPlainVerifier(const void* data, Length length) override { return copyPlainVerifier(data, length); }
  using MethodSCRAM::setPlainVerifier;
};

// The server half, built by the server factory.
class MethodSCRAMSHA256::Acceptor : public MethodSCRAMSHA256 {
 public:
  explicit Acceptor(duz::allocator& allocator) : MethodSCRAMSHA256(allocator) {}

  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override {
    return evaluateAcceptor(input, inputLength, output, outputLength, status);
  }
  // Takes a password only before the first step and only once; true
  // without a change otherwise.
  bool setPlainVerifier(const void* data, Length length) override;
  using MethodSCRAM::setPlainVerifier;
};

}  // namespace Authentication

#endif
