/*
 * Runs the client side of a SPNEGO security context. The first evaluate makes the context for the
 * stored service principal name, taken as a host-based name. Every evaluate passes the server's
 * token to initSecContext and hands out the token the library produced. That token is kept in
 * m_pOutput until the next step or the method's destruction.
 */
#include "Authentication/Manager/MethodSpnegoInternalInitiator.hpp"

#include "Authentication/Allocator.hpp"
#include "Authentication/Trace.hpp"
#include "duz/bad_alloc"
#include "duz/mem_ref"

namespace Authentication {

MethodGSS::SpnegoInternalInitiator::SpnegoInternalInitiator(duz::allocator& allocator)
    : AbstractGSSInitiator(allocator), m_servicePrincipalNameString(allocator), m_pOutput(nullptr) {}

MethodGSS::SpnegoInternalInitiator::~SpnegoInternalInitiator() {
  Authentication::getAllocator().deallocate(m_pOutput);
  m_pOutput = nullptr;
}

void MethodGSS::SpnegoInternalInitiator::setServicePrincipalName(const char* servicePrincipalName) {
  // A null name is stored as an empty one, and establishContext later receives it unchanged.
  m_servicePrincipalNameString.assign(servicePrincipalName != nullptr ? servicePrincipalName : "");
}

bool MethodGSS::SpnegoInternalInitiator::evaluate(const void* input, Length inputLength, void*& output,
                                                  Length& outputLength, Manager::Status& status) {
  DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug, "ENTER evaluate, status=" << textOf(status));
  if (!m_pContext.is_valid()) {
    duz::smart_ptr<GSS::Oid> nameType;
    try {
      // The host-based name type is built in place inside the smart pointer with the method's
      // allocator. If memory runs out, the step fails with StatusError and the internal state
      // stays as it was.
      new (nameType.mem_ref(), m_Allocator) GSS::Oid(GSS::OID_HOSTBASED, m_Allocator);
    } catch (const duz::bad_alloc&) {
      status = Manager::StatusError;
      return false;
    }
    if (!establishContext(nameType, m_servicePrincipalNameString)) {
      DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Warning, "evaluate: establish GSS context failed");
      status = Manager::StatusError;
      m_InternalStatus = GSSERROR;
      return false;
    }
  }
  Authentication::getAllocator().deallocate(m_pOutput);
  m_pOutput = nullptr;
  Length length = 0;
  // initSecContext can succeed and still leave a major status in m_Error. On failure, output and
  // outputLength are left as the caller passed them.
  const bool ok = m_pContext->initSecContext(input, inputLength, m_pOutput, length, m_Error);
  if (ok) {
    // A major status left in the error is the library's request for
    // another token.
    status = m_Error.getMajor() != 0 ? Manager::StatusContinue : Manager::StatusComplete;
    output = m_pOutput;
    outputLength = length;
  } else {
    status = Manager::StatusError;
  }
  DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::Trace_Debug, "LEAVE evaluate, status=" << textOf(status));
  return ok;
}

}  // namespace Authentication
