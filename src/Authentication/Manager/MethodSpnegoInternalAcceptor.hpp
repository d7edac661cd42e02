// Authentication::MethodGSS::SpnegoInternalAcceptor: the server half of a
// GSS-API security context over SPNEGO, the library's raw context tokens
// being the method's data. Type TypeSpnegoInternal, view name "SPNEGO"; the
// server factory builds it. Its creator calls initialize and steps it only
// after that succeeded, through the six-argument evaluate, which also hands
// out the authenticated principal; the ordinary method entry point of the
// server's manager is refused.
//
// States: INITIAL, CONTINUE while the library asks for more tokens,
// AUTHENTICATED once the context is established and its principal read;
// REJECTED when the library refuses a token or no principal can be read;
// GSSERROR when no context can be made. A rejected or failed method is not
// used again.
#ifndef AUTHENTICATION_MANAGER_METHODSPNEGOINTERNALACCEPTOR_HPP
#define AUTHENTICATION_MANAGER_METHODSPNEGOINTERNALACCEPTOR_HPP

#include "Authentication/Manager/AbstractMethodGSSAcceptor.hpp"
#include "duz/string"

namespace Authentication {

class MethodGSS::SpnegoInternalAcceptor : public MethodGSS::AbstractGSSAcceptor {
 public:
  explicit SpnegoInternalAcceptor(duz::allocator& allocator);
  ~SpnegoInternalAcceptor() override;

  MethodType getType() override { return TypeSpnegoInternal; }
  const char* getMethodNameForView() override { return "SPNEGO"; }

  // Makes SPNEGO the mechanism when the GSS library provides it; false (no
  // mechanism set) otherwise.
  bool initialize();

  // Refused ("SPNEGO not supported for external authentication"): false,
  // outputs and status untouched.
  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength,
                Manager::Status& status) override;
  // One context step on the client's token; the library's answer token out
  // (null and 0 when none), valid until the next step. Established:
  // externalId (and the external name) become the authenticated principal,
  // StatusComplete. Not yet: StatusContinue, externalId untouched.
  bool evaluate(const void* input, Length inputLength, void*& output, Length& outputLength, duz::string& externalId,
                Manager::Status& status);

 private:
  void* m_pOutput;  // the last output token, from Authentication::getAllocator()
};

}  // namespace Authentication

#endif
