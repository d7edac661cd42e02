/*
 * Checks the error table the client library registers: each tag, its number, its name and its
 * message template are given to a helper, and number-to-text lookup must return the template with
 * its $…$ placeholders still in place. Tag constants are one-byte objects that bind to the same
 * error_code record the tag function returns, and numbers run on from ERR_VELDRA_COMMUNICATION.
 * One raised error shows named message arguments filling that template.
 */
#include "Interfaces/VELDRA/impl/ErrorDefinitions.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Interfaces/VELDRA/impl/support/char_error_registry.hpp"
#include "duz/exception"
#include "support/error_definitions.h"

namespace {

using Definition = veldra_test::ErrorDefinition;

// Numbers, names and templates as published to the rest of the client library.
const Definition kDefinitions[] = {
    {VELDRA__ERR_VELDRA_INVALID_PROPKEY, 200001, "ERR_VELDRA_INVALID_PROPKEY",
     "Invalid argument: key is NULL or empty"},
    {VELDRA__ERR_VELDRA_INVALID_COMMUNICATIONURI, 200100, "ERR_VELDRA_INVALID_COMMUNICATIONURI",
     "Invalid communication URI: $uri$"},
    {VELDRA__ERR_VELDRA_SESSION_ALREADY_CONNECTED, 200101, "ERR_VELDRA_SESSION_ALREADY_CONNECTED",
     "Session already connected"},
    {VELDRA__ERR_VELDRA_SESSION_NOT_CONNECTED, 200102, "ERR_VELDRA_SESSION_NOT_CONNECTED",
     "Session not connected"},
    {VELDRA__ERR_VELDRA_INVALID_SESSIONID, 200103, "ERR_VELDRA_INVALID_SESSIONID",
     "Session ID $sessionid$ is not valid"},
    {VELDRA__ERR_VELDRA_PROTOCOL_ERROR, 200104, "ERR_VELDRA_PROTOCOL_ERROR", "Protocol error"},
    {VELDRA__ERR_VELDRA_TARGET_NOT_ONE_LANDSCAPE, 200105, "ERR_VELDRA_TARGET_NOT_ONE_LANDSCAPE",
     "Connection targets are not in one landscape"},
    {VELDRA__ERR_VELDRA_PROTOCOL_ERROR_AUTHENTICATION, 200106,
     "ERR_VELDRA_PROTOCOL_ERROR_AUTHENTICATION", "Protocol error, invalid authentication packet"},
    {VELDRA__ERR_VELDRA_LOGON_CREDENTIAL_MISSING, 200107, "ERR_VELDRA_LOGON_CREDENTIAL_MISSING",
     "Missing logon credential"},
    {VELDRA__ERR_VELDRA_REPLY_TOO_LARGE, 200108, "ERR_VELDRA_REPLY_TOO_LARGE",
     "Server reply too large"},
    {VELDRA__ERR_VELDRA_CONNECT_TIMEOUT, 200109, "ERR_VELDRA_CONNECT_TIMEOUT", "Connect timeout"},
    {VELDRA__ERR_VELDRA_TRACESHM_CANNOT_OPEN_FILE, 200302, "ERR_VELDRA_TRACESHM_CANNOT_OPEN_FILE",
     "Cannot open shared memory file $file$, rc=$sysrc$:$sysmsg$"},
    {VELDRA__ERR_VELDRA_TRACESHM_ALREADY_ATTACHED, 200303, "ERR_VELDRA_TRACESHM_ALREADY_ATTACHED",
     "Shared memory is already attached"},
    {VELDRA__ERR_VELDRA_TRANSACTION_STARTED_ON_OTHER_CONNECTION, 200501,
     "ERR_VELDRA_TRANSACTION_STARTED_ON_OTHER_CONNECTION",
     "Write transaction already started on other connection"},
    {VELDRA__ERR_VELDRA_NO_TRANSACTION_STARTED, 200502, "ERR_VELDRA_NO_TRANSACTION_STARTED",
     "Expected started transaction"},
    {VELDRA__ERR_VELDRA_NO_PRIMARY_CONNECTION_SET, 200503, "ERR_VELDRA_NO_PRIMARY_CONNECTION_SET",
     "No primary connection set"},
    {VELDRA__ERR_VELDRA_NO_XA_TRANSACTION_STARTED, 200504, "ERR_VELDRA_NO_XA_TRANSACTION_STARTED",
     "Expected started distributed transaction"},
    {VELDRA__ERR_VELDRA_CONNECTION_NOT_MEMBER_OF_TRANSACTION, 200505,
     "ERR_VELDRA_CONNECTION_NOT_MEMBER_OF_TRANSACTION",
     "Connection $id$ is not member of distributed transaction"},
    {support__ERR_SUPPORT_INVALID_CHARACTER_ENCODING, 200901,
     "ERR_SUPPORT_INVALID_CHARACTER_ENCODING", "Invalid character encoding"},
};

// The helper gets the whole table; the loop then checks that looking up each number yields the
// unexpanded template.
TEST(ClientErrorDefinitions, NumbersNamesAndTemplatesRegisterOnce) {
  veldra_test::expectDefinitions(kDefinitions);
  for (const Definition& d : kDefinitions) {
    SCOPED_TRACE(d.name);
    EXPECT_STREQ(duz::error_code::error_no_to_text(d.number), d.text);
  }
}

TEST(ClientErrorDefinitions, TagConstantsConvertToTheirRecords) {
  // Binding the tag constant to an error_code reference gives the very record that the tag
  // function returns, as the address comparison checks.
  const duz::error_code& uri = VELDRA::ERR_VELDRA_INVALID_COMMUNICATIONURI;
  EXPECT_EQ(&uri, &VELDRA__ERR_VELDRA_INVALID_COMMUNICATIONURI());
  // Numbers run on from ERR_VELDRA_COMMUNICATION: the URI error is that base, 200100 in the table,
  // and the next entry is one more, 200101.
  EXPECT_EQ(VELDRA::ERR_VELDRA_INVALID_COMMUNICATIONURI.error_no(), VELDRA::ERR_VELDRA_COMMUNICATION);
  EXPECT_EQ(VELDRA::ERR_VELDRA_SESSION_ALREADY_CONNECTED.error_no(),
            VELDRA::ERR_VELDRA_COMMUNICATION + 1);
  const duz::error_code& enc = support::ERR_SUPPORT_INVALID_CHARACTER_ENCODING;
  EXPECT_EQ(&enc, &support__ERR_SUPPORT_INVALID_CHARACTER_ENCODING());
  // The tag constants hold no data; they stand only for their record.
  static_assert(sizeof(VELDRA::ERR_VELDRA_PROTOCOL_ERROR) == 1, "tag constants are one byte");
}

TEST(ClientErrorDefinitions, SharedMemoryOpenMessageExpandsItsArguments) {
  duz::exception e("TraceSharedMemory.cpp", 12, VELDRA::ERR_VELDRA_TRACESHM_CANNOT_OPEN_FILE);
  // Argument names match the $file$, $sysrc$ and $sysmsg$ placeholders, so each fills its own
  // slot; sysrc is an int shown as 13.
  e << duz::msgarg_text("file", "/home/u/.kro/n/odbctrace.shm", false)
    << duz::message_argument<int>("sysrc", 13) << duz::msgarg_text("sysmsg", "Permission denied", false);
  EXPECT_TRUE(e.is_identified_by(VELDRA::ERR_VELDRA_TRACESHM_CANNOT_OPEN_FILE));
  EXPECT_EQ(e.error_no(), 200302);
  char text[256];
  // The first message is expanded into the 256-byte buffer, which is large enough for the whole
  // text.
  e.begin().expand(text, sizeof(text));
  EXPECT_STREQ(text,
               "Cannot open shared memory file /home/u/.kro/n/odbctrace.shm, rc=13:Permission denied");
}

}  // namespace
