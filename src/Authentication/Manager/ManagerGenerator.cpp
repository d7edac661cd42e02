/*
 * Reads the hashed verifier back from the methods after a password was handed to them; the first
 * method in list order that gives one decides, and data and length stay untouched when none does.
 */
#include "Authentication/Manager/ManagerGenerator.hpp"

#include "Authentication/Manager/Method.hpp"

namespace Authentication {

bool Manager::Generator::getHashedVerifier(void*& data, size_t& length) {
  if (m_InternalStatus == Uninitialized || m_InternalStatus == SelectMethods) return false;
  for (Method* method = m_pFirstMethod; method != nullptr; method = method->getNext()) {
    void* verifier = nullptr;
    Length n = 0;
    if (method->getHashedVerifier(verifier, n)) {
      data = verifier;
      length = n;
      return true;
    }
  }
  return false;
}

}  // namespace Authentication
