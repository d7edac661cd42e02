// Authentication::Manager::Generator: turns a plain password into the
// hashed verifier that the server stores, without any exchange with a
// client.
//
// Calling order: construct (Uninitialized); initialize (the server's method
// order through the server factory, without the acceptor's question whether
// a method is switched on); setLogonName; setPlainVerifier with the
// password; getHashedVerifier. The generator stays in InitialRequest.
#ifndef AUTHENTICATION_MANAGER_MANAGERGENERATOR_HPP
#define AUTHENTICATION_MANAGER_MANAGERGENERATOR_HPP

#include <cstddef>

#include "Authentication/Manager/Manager.hpp"
#include "duz/allocator"

namespace Authentication {

class Manager::Generator : public Manager {
 public:
  explicit Generator(duz::allocator& allocator);

  Type getType() const override { return TypeGenerator; }

  // As the initiator hands a password to its methods.
  bool setPlainVerifier(const void* data, size_t length) { return handPlainVerifier(data, length); }
  // The verifier of the first method in list order that gives one; it
  // stays owned by that method until its next call. False before
  // initialize or when no method gives one.
  bool getHashedVerifier(void*& data, size_t& length);
};

}  // namespace Authentication

#endif
