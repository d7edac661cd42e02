// Authentication::MethodGSS::AbstractGSSInitiator: the base of the client
// halves of the GSS methods. It turns the server's service principal name
// into a GSS name and creates the initiator security context, once per
// method object, through the GSS manager.
//
// Context request flags: mutual authentication (2), replay detection (4),
// confidentiality (16) and integrity (32), value 54. Credential delegation
// (1, giving 55) only when the concrete half allowed it for this server
// (allowCredentialDelegation) and the mechanism is Kerberos 5: delegation
// forwards the user's ticket-granting ticket to whoever the target name
// names, so it is never asked for by default. Sequence detection (8) is
// never asked for.
#ifndef AUTHENTICATION_MANAGER_ABSTRACTMETHODGSSINITIATOR_HPP
#define AUTHENTICATION_MANAGER_ABSTRACTMETHODGSSINITIATOR_HPP

#include "Authentication/GSS/Name.hpp"
#include "Authentication/Manager/MethodGSS.hpp"
#include "duz/smart_ptr"
#include "duz/string"

namespace Authentication {

class MethodGSS::AbstractGSSInitiator : public MethodGSS {
 public:
  ~AbstractGSSInitiator() override;

  // Ignored; true.
  bool setPlainVerifier(const void*, Length) override { return true; }
  bool setPlainVerifier(const char*) override { return true; }

  // True at once when the context exists (whatever the arguments). Else the
  // target name (servicePrincipalName of nameType, for the method's
  // mechanism) and an initiator context for it, with the request flags
  // above; false when either cannot be made (the reason in m_Error). The
  // mechanism must be set before.
  bool establishContext(duz::smart_ptr<GSS::Oid> nameType, const duz::string& servicePrincipalName);

  const duz::smart_ptr<GSS::Name>& getServicePrincipalName() const { return m_servicePrincipalName; }

 protected:
  explicit AbstractGSSInitiator(duz::allocator& allocator);

  // Whether the next establishContext may ask for credential delegation
  // (Kerberos 5 only); false at construction.
  void allowCredentialDelegation(bool allow) { m_AllowCredentialDelegation = allow; }

  duz::smart_ptr<GSS::Name> m_servicePrincipalName;

 private:
  bool m_AllowCredentialDelegation;
};

}  // namespace Authentication

#endif
