// Authentication::MethodGSS::SpnegoInternalInitiator: the client half of a
// GSS-API security context over SPNEGO, without framing of its own: the
// method's data are the library's raw context tokens in both directions.
// Type TypeSpnegoInternal, view name "SPNEGO". The client factory builds
// none: its callers make it, set the mechanism (setMechanism, SPNEGO) and
// the service principal name (host-based form, "service@host"), then step
// it while it reports StatusContinue.
//
// The context asks for mutual authentication, replay detection,
// confidentiality and integrity (54), never for credential delegation. The
// state changes only when no context can be made (GSSERROR); the caller
// goes by the status, so isCompleted and isAuthenticated stay false.
#ifndef AUTHENTICATION_MANAGER_METHODSPNEGOINTERNALINITIATOR_HPP
#define AUTHENTICATION_MANAGER_METHODSPNEGOINTERNALINITIATOR_HPP

#include "Authentication/Manager/AbstractMethodGSSInitiator.hpp"
#include "duz/string"

namespace Authentication {

class MethodGSS::SpnegoInternalInitiator : public MethodGSS::AbstractGSSInitiator {
 public:
  explicit SpnegoInternalInitiator(duz::allocator& allocator);
  ~SpnegoInternalInitiator() override;

  MethodType getType() override { return TypeSpnegoInternal; }
  const char* getMethodNameForView() override { return "SPNEGO"; }

  // The target, before the first step; null empties it.
  void setServicePrincipalName(const char* servicePrincipalName);

  // One context step: the server's token in (none on the first step), the
  // next token out (null and 0 when the library made none), valid until the
  // next step. StatusContinue while the library asks for another token,
  // StatusComplete when the context is complete; false with StatusError
  // when the context cannot be made or the library refuses the step.
  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override;

 private:
  duz::string m_servicePrincipalNameString;
  void* m_pOutput;  // the last output token, from Authentication::getAllocator()
};

}  // namespace Authentication

#endif
