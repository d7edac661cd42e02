#include "Authentication/GSS/DelegatedCredential.hpp"

#include "Authentication/GSS/Manager.hpp"

namespace Authentication {
namespace GSS {

DelegatedCredentialHandle::~DelegatedCredentialHandle() { cleanup(); }

void DelegatedCredentialHandle::exportCredential(duz::string& text, Error& error) {
  if (!m_credential.is_valid()) {
    error.assign(nullptr, "No delegated credential.");
    return;
  }
  m_credential->exportCredential(text, error);
  if (error.getMajor() == GSS_S_COMPLETE) cleanup();
}

void DelegatedCredentialHandle::cleanup() {
  Manager* manager = Manager::getInstance();
  // Only the slot that points at this handle is cleared: ending one
  // delegation never ends another the thread has taken up since.
  if (manager->getDelegationHandle() == this) manager->cleanupDelegation();
  m_credential.reset();
}

}  // namespace GSS
}  // namespace Authentication
