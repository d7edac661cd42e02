// Skips that tell why. A test that cannot run because something is missing
// on the machine (the openssl command, libssl of this build, nss_wrapper, a
// locale, python3, ...) goes through VELDRA_REQUIRE: it skips with the
// missing thing named, except where the caller asks for every requirement
// (VELDRA_STRICT_SKIPS=1, which scripts/test.sh sets), where it fails, so
// that a machine that lacks a tool cannot pass quietly. A skip that is by
// design (the other word size, emulation limits, ThreadSanitizer limits)
// goes through VELDRA_SKIP_BY_DESIGN and stays a skip everywhere.
//
//   VELDRA_REQUIRE(!opensslProgram().empty(), "the openssl command");
//   VELDRA_SKIP_BY_DESIGN("long is 32 bits on i386 only");
//
// Both return from the function they are used in (a test body, SetUp or a
// void helper), and both take more text streamed behind them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace veldra_test {

// True when a missing requirement must fail the test.
inline bool strictSkips() {
  const char* v = std::getenv("VELDRA_STRICT_SKIPS");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// Reports a missing requirement as a skip, or as a fatal failure when strict.
struct MissingRequirement {
  const char* file;
  int line;
  std::string what;
  void operator=(const ::testing::Message& more) const {
    const std::string text = "missing on this machine: " + what;
    ::testing::internal::AssertHelper(strictSkips() ? ::testing::TestPartResult::kFatalFailure
                                                    : ::testing::TestPartResult::kSkip,
                                      file, line, text.c_str()) = more;
  }
};

}  // namespace veldra_test

#define VELDRA_REQUIRE(available, what)                                                   \
  switch (0)                                                                              \
  case 0:                                                                                 \
  default:                                                                                \
    if (available)                                                                        \
      ;                                                                                   \
    else                                                                                  \
      return ::veldra_test::MissingRequirement{__FILE__, __LINE__, std::string(what)} =   \
                 ::testing::Message()

#define VELDRA_SKIP_BY_DESIGN(reason) GTEST_SKIP() << "by design: " << (reason)
