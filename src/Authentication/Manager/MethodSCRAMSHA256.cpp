#include "Authentication/Manager/MethodSCRAMSHA256.hpp"

namespace Authentication {

const MethodSCRAM::Profile MethodSCRAMSHA256::PROFILE = {
    TypeSCRAMSHA256, "SCRAMSHA256", Crypto::Primitive::SCRAM::TypeSHA256, 32, 48, 16, 51, 17, "$1"};

MethodSCRAMSHA256::Initiator::Initiator(const void* logonName, Length length, duz::allocator& allocator)
    : MethodSCRAMSHA256(allocator) {
  setLogonName(logonName, length);
}

bool MethodSCRAMSHA256::Acceptor::setPlainVerifier(const void* data, Length length) {
  if (data == nullptr || length == 0) return false;
  if (m_InternalStatus != Initial || !m_PlainVerifier.empty()) return true;
  return copyPlainVerifier(data, length);
}

}  // namespace Authentication
