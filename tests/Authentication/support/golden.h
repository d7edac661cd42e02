// The known answers of token_model.py (python3 writer and reader of the
// token format), in namespace auth_test.
#pragma once

#include <string>

#include "Authentication/support/tokens.h"
#include "gtest/gtest.h"

namespace auth_test {

#include "Authentication/Manager/golden_tokens.inc"

// The bytes of the exchange token of that name.
inline std::string goldenToken(const char* name) {
  for (const GoldenToken& row : kGoldenExchange)
    if (std::string(row.name) == name) return unhexString(row.hex);
  ADD_FAILURE() << "no golden token " << name;
  return std::string();
}

}  // namespace auth_test
