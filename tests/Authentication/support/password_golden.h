// The known answers of password_model.py (python3, hashlib and hmac): the
// tokens of the password logons, the client's replies table, both managers'
// exchange and session cookie hashes, in namespace auth_test.
#pragma once

#include <string>

#include "Authentication/support/tokens.h"
#include "gtest/gtest.h"

namespace auth_test {

struct GoldenFamilyToken {
  const char* family;
  const char* name;
  const char* hex;
};

struct GoldenReply {
  const char* family;
  uint32_t length;      // of the reply's second parameter
  uint32_t parameters;  // of the sub-token in it
  const char* reply;    // hex
  bool accepted;
  const char* token3;  // hex; empty when refused
};

struct GoldenCookie {
  const char* name;
  const char* cookie;
  const char* hashed;
};

#include "Authentication/Manager/golden_password.inc"

// The bytes of a family's token of that name.
inline std::string passwordToken(const std::string& family, const char* name) {
  for (const GoldenFamilyToken& row : kGoldenPassword)
    if (family == row.family && std::string(row.name) == name) return unhexString(row.hex);
  ADD_FAILURE() << "no golden token " << family << " " << name;
  return std::string();
}

inline std::string tokenIn(const GoldenToken* rows, size_t n, const char* name) {
  for (size_t i = 0; i < n; ++i)
    if (std::string(rows[i].name) == name) return unhexString(rows[i].hex);
  ADD_FAILURE() << "no golden token " << name;
  return std::string();
}

inline std::string exchangeToken(const char* name) {
  return tokenIn(kGoldenPasswordExchange, sizeof kGoldenPasswordExchange / sizeof *kGoldenPasswordExchange, name);
}

inline std::string plainToken(const char* name) {
  return tokenIn(kGoldenPlain, sizeof kGoldenPlain / sizeof *kGoldenPlain, name);
}

// The model's password, wrong password, logon names and provider bytes.
inline const char* modelPassword() { return "Manager1"; }
inline const char* modelWrongPassword() { return "Manager2"; }
inline const char* modelName() { return "SYSTEM"; }
inline std::string modelLongName() {
  return std::string("user.with.a.rather.long.logon.name-user.with.a.rather.long.logon.name-").substr(0, 70);
}

}  // namespace auth_test
