/*
 * Implements the password check. setHashedVerifier first prunes the method list to the methods the
 * stored verifier fits and hands it to each of them. evaluate then asks each remaining method's
 * checkVerifier, and the first success decides. removeMethod destroys what it unlinks, so it also
 * clears m_pActualAuthMethod when that points at the removed method.
 */
#include "Authentication/Manager/ManagerChecker.hpp"

#include "Authentication/Manager/Method.hpp"

namespace Authentication {

bool Manager::Checker::isAuthenticated() {
  if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods) return false;
  for (Method* method = m_pFirstMethod; method != nullptr; method = method->getNext())
    if (method->isAuthenticated()) return true;
  return false;
}

bool Manager::Checker::setHashedVerifier(const void* data, size_t length) {
  if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods) return false;
  Length n = 0;
  if (!toLength(length, n)) return false;
  // Each method is asked once; one that cannot take the verifier goes.
  for (Method* method = m_pFirstMethod; method != nullptr;) {
    // next is read before removeMethod destroys method.
    Method* next = method->getNext();
    if (!method->isApplicableVerifier(data, n)) removeMethod(method);
    method = next;
  }
  for (Method* method = m_pFirstMethod; method != nullptr; method = method->getNext())
    if (!method->setHashedVerifier(data, n)) return false;
  if (m_InternalStatus == InitialRequest) m_InternalStatus = VerifierRequest;
  return true;
}

bool Manager::Checker::evaluate(Status& status) {
  // The checker sends no token, so any codec is dropped.
  m_pCodec.reset();
  m_pOutputToken = nullptr;
  m_OutputTokenLength = 0;
  m_Status = StatusError;
  // Before initialize, the caller's status is left untouched.
  if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods) return false;
  for (Method* method = m_pFirstMethod; method != nullptr; method = method->getNext()) {
    if (method->checkVerifier()) {
      m_InternalStatus = Completed;
      m_Status = status = StatusComplete;
      m_pActualAuthMethod = method;
      return true;
    }
  }
  m_InternalStatus = FollowUpRequest;
  m_Status = status = StatusError;
  return false;
}

void Manager::Checker::removeMethod(Method* method) {
  if (method == nullptr || m_pFirstMethod == nullptr) return;
  if (method == m_pFirstMethod) {
    m_pFirstMethod = method->getNext();
  } else {
    Method* before = m_pFirstMethod;
    while (before != nullptr && before->getNext() != method) before = before->getNext();
    if (before == nullptr) return;
    before->setNext(method->getNext());
  }
  if (m_pActualAuthMethod == method) m_pActualAuthMethod = nullptr;
  // Unlinked before destruction, so the destroyed method holds no link into the list.
  method->setNext(nullptr);
  Method::destroy(method);
}

}  // namespace Authentication
