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
  typedef SCRAMInitiator<MethodSCRAMMD5> Initiator;
  typedef SCRAMAcceptor<MethodSCRAMMD5> Acceptor;

  static const Profile PROFILE;

 protected:
  explicit MethodSCRAMMD5(duz::allocator& allocator) : MethodSCRAM(PROFILE, allocator) {}
};

}  // namespace Authentication

#endif
