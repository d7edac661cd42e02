// Authentication::MethodSCRAMMD5: SCRAMMD5, the second password logon a client offers (a server of this
// library never accepts it): MD5, an 8-byte salt, a 32-byte server challenge,
// and the stored verifier [salt; verifier] without an identifier.
// The exchange, the tokens and the states are MethodSCRAM's.
#ifndef AUTHENTICATION_MANAGER_METHODSCRAMMD5_HPP
#define AUTHENTICATION_MANAGER_METHODSCRAMMD5_HPP

#include "Authentication/Manager/MethodSCRAM.hpp"

namespace Authentication {

class MethodSCRAMMD5 : public MethodSCRAM {
 public:
  class Initiator;
  class Acceptor;

  static const Profile PROFILE;

 protected:
  explicit MethodSCRAMMD5(duz::allocator& allocator) : MethodSCRAM(PROFILE, allocator) {}
};

// The client half: made with the logon name, whose first 64 bytes lead the
// client challenge.
class MethodSCRAMMD5::Initiator : public MethodSCRAMMD5 {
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
class MethodSCRAMMD5::Acceptor : public MethodSCRAMMD5 {
 public:
  explicit Acceptor(duz::allocator& allocator) : MethodSCRAMMD5(allocator) {}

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
