// Authentication::Manager::Checker: checks a plain password against the
// verifier the server stores, without any exchange with a client.
//
// Calling order: construct (Uninitialized); initialize (the server's method
// order through the server factory, without the acceptor's question whether
// a method is switched on); setLogonName; setHashedVerifier with the stored
// verifier (only the methods it fits stay in the list); setPlainVerifier
// with the password; evaluate.
//
// States: Uninitialized -> initialize -> InitialRequest -> setHashedVerifier
// -> VerifierRequest -> evaluate -> Completed (the password fits) or
// FollowUpRequest (it does not). Every failure is a false answer; the
// methods' texts are read with their getError.
#ifndef AUTHENTICATION_MANAGER_MANAGERCHECKER_HPP
#define AUTHENTICATION_MANAGER_MANAGERCHECKER_HPP

#include <cstddef>

#include "Authentication/Manager/Manager.hpp"
#include "duz/allocator"

namespace Authentication {

class Manager::Checker : public Manager {
 public:
  explicit Checker(duz::allocator& allocator);

  Type getType() const override { return TypeChecker; }
  // False before initialize; then whether any method reports it.
  bool isAuthenticated() override;

  // Removes every method the verifier does not fit, then hands it to the
  // others in list order until one refuses (false). InitialRequest moves on
  // to VerifierRequest. A verifier that fits no method empties the list and
  // still answers true. False before initialize.
  bool setHashedVerifier(const void* data, size_t length);
  // As the initiator hands a password to its methods.
  bool setPlainVerifier(const void* data, size_t length) { return handPlainVerifier(data, length); }
  bool setPlainVerifier(const char* text) { return handPlainVerifier(text); }
  // The first method whose checkVerifier holds wins: Completed,
  // StatusComplete, the method becomes the actual one, true. None: the
  // manager's status and status StatusError, FollowUpRequest, false. Before
  // initialize false with status untouched (the manager's is StatusError).
  bool evaluate(Status& status);
  // Unlinks method from the list and destroys it; nothing for null, an
  // empty list or a method not in the list.
  void removeMethod(Method* method);
};

}  // namespace Authentication

#endif
