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
  typedef SCRAMInitiator<MethodSCRAMSHA256> Initiator;
  typedef SCRAMAcceptor<MethodSCRAMSHA256> Acceptor;

  static const Profile PROFILE;

 protected:
  explicit MethodSCRAMSHA256(duz::allocator& allocator) : MethodSCRAM(PROFILE, allocator) {}
};

}  // namespace Authentication

#endif
