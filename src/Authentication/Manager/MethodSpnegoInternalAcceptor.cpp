/*
 * Runs the server side of a SPNEGO security context through the GSS layer. initialize must succeed
 * before any step: it checks that the library offers SPNEGO and makes it the mechanism. Each
 * six-argument evaluate passes one client token to acceptSecContext on a context made at the first
 * step. The answer token is kept in m_pOutput until the next step. Once the context is
 * established, the principal goes to externalId.
 */
#include "Authentication/Manager/MethodSpnegoInternalAcceptor.hpp"

#include "Authentication/Allocator.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/Trace.hpp"

namespace Authentication {

namespace {

#define SPNEGO_TRACE(level, text) DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::level, text)

}  // namespace

MethodGSS::SpnegoInternalAcceptor::SpnegoInternalAcceptor(duz::allocator& allocator)
    : AbstractGSSAcceptor(allocator), m_pOutput(nullptr) {}

MethodGSS::SpnegoInternalAcceptor::~SpnegoInternalAcceptor() {
  // The last answer token is freed with the same allocator that evaluate uses when it replaces it.
  Authentication::getAllocator().deallocate(m_pOutput);
  m_pOutput = nullptr;
}

bool MethodGSS::SpnegoInternalAcceptor::initialize() {
  Diagnose::TraceEntryExit tee(TRACE_AUTHENTICATION, Diagnose::Trace_Interface,
                               "MethodGSS::SpnegoInternalAcceptor::initialize", __FILE__, __LINE__);
  GSS::OidList provided = GSS::providedMechanisms(Authentication::getAllocator());
  const GSS::Oid spnego(GSS::OID_SPNEGO, m_Allocator);
  duz::string text(m_Allocator);
  // providedMechanisms reports failure through the method's error, so any error text stops
  // initialization before the list is searched.
  getError(text);
  if (!text.empty()) {
    SPNEGO_TRACE(Trace_Warning, "SPNEGO error getting mechanisms: " << text);
    return false;
  }
  if (!spnego.containedIn(provided)) {
    SPNEGO_TRACE(Trace_Error, "initialize failed - SPNEGO not provided by the lib");
    return false;
  }
  // initialize returns what setMechanism returns, and the caller steps the method only after true.
  return setMechanism(spnego);
}

bool MethodGSS::SpnegoInternalAcceptor::evaluate(const void*, Length, void*&, Length&, Manager::Status&) {
  SPNEGO_TRACE(Trace_Warning, "SPNEGO not supported for external authentication");
  return false;
}

bool MethodGSS::SpnegoInternalAcceptor::evaluate(const void* input, Length inputLength, void*& output,
                                                 Length& outputLength, duz::string& externalId,
                                                 Manager::Status& status) {
  SPNEGO_TRACE(Trace_Debug, "ENTER evaluate, status=" << textOf(m_InternalStatus));
  // The context is made lazily at the first step and reused at each later one; failing to make it
  // leaves GSSERROR.
  if (!m_pContext.is_valid() && !establishContext()) {
    SPNEGO_TRACE(Trace_Warning, "SPNEGO: establish context failed");
    status = Manager::StatusError;
    m_InternalStatus = GSSERROR;
    return false;
  }
  // The previous answer token is freed before the library writes a new one into m_pOutput, so the
  // output handed out at the last step is no longer valid from here on.
  Authentication::getAllocator().deallocate(m_pOutput);
  m_pOutput = nullptr;
  Length length = 0;
  if (!m_pContext->acceptSecContext(input, inputLength, m_pOutput, length, m_Error)) {
    SPNEGO_TRACE(Trace_Warning, "SPNEGO: request rejected");
    m_InternalStatus = REJECTED;
    status = Manager::StatusError;
    return false;
  }
  SPNEGO_TRACE(Trace_Debug, "SPNEGO: accepted context");
  if (m_pContext->isEstablished(m_Error)) {
    SPNEGO_TRACE(Trace_Debug, "SPNEGO: established=true");
    if (!retrieveUserFromGssContext()) {
      SPNEGO_TRACE(Trace_Warning, "SPNEGO: getting external ID from context failed");
      m_InternalStatus = REJECTED;
      status = Manager::StatusError;
      return false;
    }
    // The method's external name and the caller's externalId get the same principal, which is read
    // only once the context is established.
    m_ExternalName.assign(m_UserFromGssContext);
    externalId.assign(m_UserFromGssContext);
    SPNEGO_TRACE(Trace_Debug, "SPNEGO: external ID=" << externalId);
    status = Manager::StatusComplete;
    m_InternalStatus = AUTHENTICATED;
  } else {
    SPNEGO_TRACE(Trace_Warning, "SPNEGO: context not established after accepting context");
    // The library wants another client token, so the answer goes out with StatusContinue and
    // externalId stays as it was.
    status = Manager::StatusContinue;
    m_InternalStatus = CONTINUE;
  }
  output = m_pOutput;
  outputLength = length;
  SPNEGO_TRACE(Trace_Debug, "Finished evaluate, status=" << textOf(m_InternalStatus));
  return true;
}

}  // namespace Authentication
