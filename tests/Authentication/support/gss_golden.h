// The known answers of gss_token_model.py (python3 writer of the GSS method
// messages over token_model.py), in namespace auth_test.
#pragma once

#include <string>

#include "Authentication/support/tokens.h"
#include "gtest/gtest.h"

namespace auth_test {

#include "Authentication/Manager/golden_gss_tokens.inc"

// The bytes of the row of that name.
inline std::string goldenGss(const char* name) {
  for (const GoldenToken& row : kGoldenGss)
    if (std::string(row.name) == name) return unhexString(row.hex);
  ADD_FAILURE() << "no golden GSS token " << name;
  return std::string();
}

}  // namespace auth_test
