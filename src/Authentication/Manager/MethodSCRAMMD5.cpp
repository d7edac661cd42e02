/*
 * Defines the MD5 profile: 16-byte hash, 32-byte challenge, 8-byte salt, no identifier.
 */
#include "Authentication/Manager/MethodSCRAMMD5.hpp"

namespace Authentication {

const MethodSCRAM::Profile MethodSCRAMMD5::PROFILE = {
    TypeSCRAMMD5, "SCRAMMD5", Crypto::Primitive::SCRAM::TypeMD5, 16, 32, 8, 35, 9, nullptr};

}  // namespace Authentication
