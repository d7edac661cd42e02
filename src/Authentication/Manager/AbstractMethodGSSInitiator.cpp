/*
 * Base for the client half of the GSS logon. establishContext imports the server's principal name,
 * creates the initiator context through the GSS manager and sets its request flags; later calls
 * return true at once.
 */
#include "Authentication/Manager/AbstractMethodGSSInitiator.hpp"

#include "Authentication/GSS/Manager.hpp"

namespace Authentication {

MethodGSS::AbstractGSSInitiator::AbstractGSSInitiator(duz::allocator& allocator)
    : MethodGSS(allocator), m_servicePrincipalName(), m_AllowCredentialDelegation(false) {}

MethodGSS::AbstractGSSInitiator::~AbstractGSSInitiator() { m_servicePrincipalName.reset(); }

bool MethodGSS::AbstractGSSInitiator::establishContext(duz::smart_ptr<GSS::Oid> nameType,
                                                       const duz::string& servicePrincipalName) {
  if (m_pContext.is_valid()) return true;
  if (!m_pMechanism.is_valid() || !nameType.is_valid()) return false;
  GSS::Manager* manager = GSS::Manager::getInstance();
  duz::smart_ptr<GSS::Name> name =
      manager->createNameFromServicePrincipalName(servicePrincipalName, *nameType, *m_pMechanism, m_Error);
  if (!name.is_valid()) return false;
  // A lifetime of 0 asks the GSS-API for its default context lifetime.
  m_pContext = manager->createInitiatorContext(name, *m_pMechanism, 0, m_Error);
  if (!m_pContext.is_valid()) return false;
  // The name is kept only once the context exists, so a failed call leaves the previous name.
  m_servicePrincipalName = name;
  m_pContext->requestConf();
  m_pContext->requestInteg();
  m_pContext->requestReplayDet();
  m_pContext->requestMutualAuth();
  // Delegation needs both the concrete half's permission and Kerberos 5; any other mechanism never
  // asks for it.
  if (m_AllowCredentialDelegation && m_pMechanism->equals(GSS::OID_KRB5)) m_pContext->requestCredDeleg();
  return true;
}

}  // namespace Authentication
