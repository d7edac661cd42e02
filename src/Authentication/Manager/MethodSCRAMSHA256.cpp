/*
 * Defines the SHA-256 profile: 32-byte hash, 48-byte challenge, 16-byte salt, "$1".
 */
#include "Authentication/Manager/MethodSCRAMSHA256.hpp"

namespace Authentication {

const MethodSCRAM::Profile MethodSCRAMSHA256::PROFILE = {
    TypeSCRAMSHA256, "SCRAMSHA256", Crypto::Primitive::SCRAM::TypeSHA256, 32, 48, 16, 51, 17, "$1"};

}  // namespace Authentication
