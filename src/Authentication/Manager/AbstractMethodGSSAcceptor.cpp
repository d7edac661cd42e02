/*
 * Base for the server half of the GSS logon. establishContext gets an accept-only credential under
 * an empty name for the method's mechanisms and builds an acceptor context over it through the
 * process's GSS manager. Once that context is established, retrieveUserFromGssContext copies its
 * source name's text into m_UserFromGssContext. Failures leave their reason in m_Error, which the
 * destructor traces.
 */
#include "Authentication/Manager/AbstractMethodGSSAcceptor.hpp"

#include "Authentication/GSS/Credential.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/Name.hpp"
#include "Authentication/Trace.hpp"
#include "duz/bad_alloc"
#include "duz/mem_ref"

namespace Authentication {

MethodGSS::AbstractGSSAcceptor::AbstractGSSAcceptor(duz::allocator& allocator)
    : MethodGSS(allocator), m_UserFromGssContext(allocator), m_ExternalName(allocator) {}

MethodGSS::AbstractGSSAcceptor::~AbstractGSSAcceptor() {
  // A non-zero major or minor status is left over from a failed GSS call. A method that never
  // failed has both at zero and traces nothing.
  if (m_Error.getMajor() != 0 || m_Error.getMinor() != 0)
    m_Error.trace(Diagnose::Trace_Error, "Error during Kerberos: ", __FILE__, __LINE__);
  m_ExternalName.clear();
  m_UserFromGssContext.clear();
}

bool MethodGSS::AbstractGSSAcceptor::setExternalName(const void* data, Length length) {
  // Null or empty input clears the name instead of failing, so the answer is true in every case.
  if (data == nullptr || length == 0)
    m_ExternalName.clear();
  else
    m_ExternalName.assign(static_cast<const char*>(data), length);
  return true;
}

bool MethodGSS::AbstractGSSAcceptor::establishContext() {
  // A second call reuses the existing context and asks the manager for nothing.
  if (m_pContext.is_valid()) return true;
  if (!m_pMechanism.is_valid()) return false;
  duz::smart_ptr<GSS::Name> anyName;
  try {
    // An empty name is built in the smart pointer's memory with the method's allocator. An
    // allocation failure ends the call with false and leaves m_Error untouched.
    new (anyName.mem_ref(), m_Allocator) GSS::Name();
  } catch (const duz::bad_alloc&) {
    return false;
  }
  GSS::OidList mechanisms = mechanismList();
  GSS::Manager* manager = GSS::Manager::getInstance();
  const OM_uint32 accept = GSS::GSS_C_ACCEPT;
  // All bits set: the GSS-API's indefinite lifetime.
  duz::smart_ptr<GSS::Credential> credential = manager->createCredential(anyName, -1, mechanisms, accept, m_Error);
  if (!credential.is_valid()) return false;
  m_pContext = manager->createAcceptorContext(credential, *m_pMechanism, m_Error);
  return m_pContext.is_valid();
}

bool MethodGSS::AbstractGSSAcceptor::retrieveUserFromGssContext() {
  Diagnose::TraceEntryExit tee(TRACE_AUTHENTICATION, Diagnose::Trace_Interface,
                               "MethodGSS::AbstractGSSAcceptor::retrieveUserFromGssContext", __FILE__, __LINE__);
  if (Diagnose::TraceStream* ts = tee.getStream()) {
    *ts << "Arg this = " << static_cast<const void*>(this) << '\n';
    ts->flush();
  }
  if (!m_pContext.is_valid()) return false;
  duz::smart_ptr<GSS::Name> source = m_pContext->getSrcName(m_Error);
  // Without a source name, m_UserFromGssContext keeps its old text. The failure is traced here at
  // Warning, and again by the destructor at Error.
  if (!source.is_valid()) {
    m_Error.trace(Diagnose::Trace_Warning, "Error during Kerberos: ", __FILE__, __LINE__);
    return false;
  }
  source->toString(m_UserFromGssContext);
  return true;
}

}  // namespace Authentication
