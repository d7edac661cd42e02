// Authentication::GSS::DelegatedCredentialHandle: the credential a client
// delegated to this server (or one set up for a user), held while the server
// works on the user's behalf. The GSS manager makes it and points the
// calling thread's delegation slot at it.
//
// Two states: holding a credential, and ended. A successful export, cleanup()
// and the destructor end the delegation: they drop the credential and clear
// the delegation slot of the calling thread. A failed export keeps the
// credential, so the caller may retry or clean up itself. A handle belongs to
// the thread that set up the delegation; a credential handed out by get()
// may outlive it.
#ifndef AUTHENTICATION_GSS_DELEGATEDCREDENTIAL_HPP
#define AUTHENTICATION_GSS_DELEGATEDCREDENTIAL_HPP

#include "Authentication/GSS/Credential.hpp"
#include "Authentication/GSS/Error.hpp"
#include "duz/smart_ptr"
#include "duz/string"

namespace Authentication {
namespace GSS {

class DelegatedCredentialHandle {
 public:
  // Takes a share of credential (empty: an ended handle).
  explicit DelegatedCredentialHandle(duz::smart_ptr<Credential> credential) : m_credential(credential) {}
  DelegatedCredentialHandle(const DelegatedCredentialHandle&) = delete;
  DelegatedCredentialHandle& operator=(const DelegatedCredentialHandle&) = delete;
  virtual ~DelegatedCredentialHandle();

  duz::smart_ptr<Credential> get() const { return m_credential; }
  bool is_valid() const { return m_credential.is_valid(); }

  // text becomes the credential's text form and the delegation ends. An
  // ended handle: "No delegated credential." and text unchanged.
  void exportCredential(duz::string& text, Error& error);
  // Ends the delegation; again it does nothing more.
  void cleanup();

 private:
  duz::smart_ptr<Credential> m_credential;
};

}  // namespace GSS
}  // namespace Authentication

#endif
