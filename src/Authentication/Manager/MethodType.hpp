// The authentication method types, as the factories, the order of offer and
// the server's settings name them. 32 bits wide on both builds.
#ifndef AUTHENTICATION_MANAGER_METHODTYPE_HPP
#define AUTHENTICATION_MANAGER_METHODTYPE_HPP

#include <cstdint>

namespace Authentication {

enum MethodType : int32_t {
  TypeNone = 0,
  TypePlain = 1,
  TypeSCRAMMD5 = 2,
  TypeSCRAMSHA256 = 3,
  TypeGSSAPI = 4,
  TypeSAML = 5,
  TypeQORLogon = 6,
  TypeSessionCookie = 7,
  TypeX509Internal = 8,
  TypeSpnegoInternal = 9,
  TypeJWT = 10
};
static_assert(sizeof(MethodType) == 4, "method types are 32 bits");

// One past the largest method type.
constexpr int32_t METHOD_TYPE_END = TypeJWT + 1;

}  // namespace Authentication

#endif
