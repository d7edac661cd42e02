/*
 * Checks the secure store's error definitions. A table pairs each registered error object with its
 * expected number, symbolic name and message template, and a shared helper checks them all. A
 * second test shows that the store's and the password prompt's system-call errors are distinct
 * records with different numbers, even though they share one template. An exception raised with
 * one is therefore not identified by the other, and expanding its template fills in the named
 * arguments.
 */
#include "Interfaces/SecureStore/impl/ErrorRegistry.hpp"

#include <gtest/gtest.h>

#include "duz/exception"
#include "support/error_definitions.h"

namespace {

using Definition = veldra_test::ErrorDefinition;

// Numbers fall into groups: 910xx for store and system failures, 911xx for command-line usage
// errors and 912xx for the password prompt.
const Definition kDefinitions[] = {
    {SecureStore__ERR_SECSTORE_SYSTEM_CALL_FAILED, 91001, "ERR_SECSTORE_SYSTEM_CALL_FAILED",
     "System call '$call$' failed, rc=$sysrc$:$sysmsg$"},
    {SecureStore__ERR_SECSTORE_DIRECTORY_UNAVAILABLE, 91002, "ERR_SECSTORE_DIRECTORY_UNAVAILABLE",
     "File $dir$ exists and is not a directory, cannot read or store profile data"},
    {SecureStore__ERR_SECSTORE_INVALID_KEY, 91003, "ERR_SECSTORE_INVALID_KEY",
     "Invalid secure store key"},
    {SecureStore__ERR_SECSTORE_GETAPI_INITIALIZATION_FAILED, 91004,
     "ERR_SECSTORE_GETAPI_INITIALIZATION_FAILED",
     "API initialization failed for read access of secure store"},
    {SecureStore__ERR_SECSTORE_SECURESTORE_CALL_FAILED, 91005,
     "ERR_SECSTORE_SECURESTORE_CALL_FAILED", "Secure store call failed: $msg$"},
    {SecureStore__ERR_SECSTORE_MUST_BE_ADMIN, 91006, "ERR_SECSTORE_MUST_BE_ADMIN",
     "Administrative privileges required"},
    {SecureStore__ERR_SECSTORE_USE_SUDO_FOR_IMPERSONATION, 91007,
     "ERR_SECSTORE_USE_SUDO_FOR_IMPERSONATION",
     "Impersonation not supported, use sudo on this platform"},
    {SecureStore__ERR_SECSTORE_RNG_FAILED, 91008, "ERR_SECSTORE_RNG_FAILED",
     "Random number generator failed"},
    {SecureStore__ERR_SECSTORE_USER_OPTION_NEEDS_VALUE, 91101,
     "ERR_SECSTORE_USER_OPTION_NEEDS_VALUE", "Option -u needs an argument"},
    {SecureStore__ERR_SECSTORE_UNKNOWN_OPTION, 91102, "ERR_SECSTORE_UNKNOWN_OPTION",
     "Unknown option $option$"},
    {SecureStore__ERR_SECSTORE_UNKNOWN_COMMAND, 91104, "ERR_SECSTORE_UNKNOWN_COMMAND",
     "Unknown command $command$"},
    {SecureStore__ERR_SECSTORE_KEY_MISSING, 91105, "ERR_SECSTORE_KEY_MISSING",
     "Profile key missing for command $command$"},
    {SecureStore__ERR_SECSTORE_ENV_MISSING, 91106, "ERR_SECSTORE_ENV_MISSING",
     "Connection environment argument missing for command $command$"},
    {SecureStore__ERR_SECSTORE_USERNAME_MISSING, 91107, "ERR_SECSTORE_USERNAME_MISSING",
     "Username argument missing for command $command$"},
    {SecureStore__ERR_SECSTORE_TOO_MANY_ARGUMENTS, 91108, "ERR_SECSTORE_TOO_MANY_ARGUMENTS",
     "Too many arguments for command $command$"},
    {SecureStore__ERR_SECSTORE_INVALID_CHAR_IN_KEY, 91109, "ERR_SECSTORE_INVALID_CHAR_IN_KEY",
     "Invalid character in connection profile key $key$"},
    {SecureStore__ERR_SECSTORE_HOST_OPTION_NEEDS_VALUE, 91111,
     "ERR_SECSTORE_HOST_OPTION_NEEDS_VALUE", "Option -H needs an argument"},
    {SecureStore__ERR_SECSTORE_PASSWORD_MISSING, 91112, "ERR_SECSTORE_PASSWORD_MISSING",
     "Password argument missing for command $command$ in non-interactive mode"},
    {SecureStore__ERR_SECSTORE_HOST_OPTION_INVALID_WIN32, 91113,
     "ERR_SECSTORE_HOST_OPTION_INVALID_WIN32", "Option -H is invalid for Windows"},
    {GetPassword__ERR_GETPASSWD_SYSTEM_CALL_FAILED, 91201, "ERR_GETPASSWD_SYSTEM_CALL_FAILED",
     "System call '$call$' failed, rc=$sysrc$:$sysmsg$"},
};

// Every row of kDefinitions goes to the helper in one call. An error added to the registry needs
// its row here, with the exact template text.
TEST(SecureStoreErrorDefinitions, NumbersNamesAndTemplatesRegisterOnce) {
  veldra_test::expectDefinitions(kDefinitions);
}

TEST(SecureStoreErrorDefinitions, StoreAndPromptSystemCallErrorsAreTwoRecords) {
  // These are references, so the EXPECT_NE below compares the identity of the two objects, not
  // their contents.
  const duz::error_code& store = SecureStore::ERR_SECSTORE_SYSTEM_CALL_FAILED;
  const duz::error_code& prompt = GetPassword::ERR_GETPASSWD_SYSTEM_CALL_FAILED;
  EXPECT_NE(&store, &prompt);
  // The texts are identical, yet the numbers differ: 91001 for the store and 91201 for the prompt,
  // as the table lists.
  EXPECT_STREQ(store.message(), prompt.message());
  EXPECT_NE(store.error_no(), prompt.error_no());

  duz::exception e("UserProfilePath.cpp", 7, SecureStore::ERR_SECSTORE_SYSTEM_CALL_FAILED);
  // Each argument name matches a $name$ placeholder in the template, so expansion replaces $call$
  // with mkdir, $sysrc$ with 28 and $sysmsg$ with the text.
  e << duz::msgarg_text("call", "mkdir", false) << duz::message_argument<int>("sysrc", 28)
    << duz::msgarg_text("sysmsg", "No space left on device", false);
  EXPECT_TRUE(e.is_identified_by(SecureStore::ERR_SECSTORE_SYSTEM_CALL_FAILED));
  EXPECT_FALSE(e.is_identified_by(GetPassword::ERR_GETPASSWD_SYSTEM_CALL_FAILED));
  char text[256];
  // Only the first message is expanded, into a 256-byte buffer that holds the expected
  // 57-character text with room to spare.
  e.begin().expand(text, sizeof(text));
  EXPECT_STREQ(text, "System call 'mkdir' failed, rc=28:No space left on device");
}

}  // namespace
