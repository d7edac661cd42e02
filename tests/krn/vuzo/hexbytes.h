// Bytes and hex text (tests/support/hex.h) for the cipher tests.
#ifndef TESTS_KRN_VUZO_HEXBYTES_H
#define TESTS_KRN_VUZO_HEXBYTES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "support/hex.h"

namespace vuzo_test {

using Bytes = std::vector<uint8_t>;

using veldra_test::hex;
using veldra_test::unhex;

}  // namespace vuzo_test

#endif
