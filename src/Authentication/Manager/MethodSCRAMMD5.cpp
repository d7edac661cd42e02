#include "Authentication/Manager/MethodSCRAMMD5.hpp"

namespace Authentication {

const MethodSCRAM::Profile MethodSCRAMMD5::PROFILE = {
    TypeSCRAMMD5, "SCRAMMD5", Crypto::Primitive::SCRAM::TypeMD5, 16, 32, 8, 35, 9, nullptr};

MethodSCRAMMD5::Initiator::Initiator(const void* logonName, Length length, duz::allocator& allocator)
    : MethodSCRAMMD5(allocator) {
  setLogonName(logonName, length);
}

bool MethodSCRAMMD5::Acceptor::setPlainVerifier(const void* data, Length length) {
  if (data == nullptr || length == 0) return false;
  if (m_InternalStatus != Initial || !m_PlainVerifier.empty()) return true;
  return copyPlainVerifier(data, length);
}

}  // namespace Authentication
