// GSS errors: the routine-error table of RFC 2744, texts of our own, and the
// library's texts checked against MIT's gss_display_status.
#include "Authentication/GSS/Error.hpp"

#include <gtest/gtest.h>

#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/MitGss.h"
#include "Authentication/GSS/Support.h"

using Authentication::GSS::Error;
using Authentication::GSS::Oid;
using namespace gss_test;

namespace {

// Each routine-error code goes through both the static table and a whole Error, so the two must
// agree. Major 0 and codes without table text must render as empty.
TEST(GssError, RoutineErrorTable) {
  struct Row {
    OM_uint32 major;
    const char* text;  // null: no text
  } rows[] = {
      {0x00000000, "Success"},
      {0x00010000, "An unsupported mechanism was requested"},
      {0x00020000, "An invalid name was supplied"},
      {0x00030000, "A supplied name was of an unsupported type"},
      {0x00040000, "Incorrect channel bindings were supplied"},
      {0x00050000, "An invalid status code was supplied"},
      {0x00060000, "A token had an invalid MIC"},
      {0x00070000, "No credentials were supplied"},
      {0x00080000, "No context has been established"},
      {0x00090000, "A token was invalid"},
      {0x000A0000, "A credential was invalid"},
      {0x000B0000, "The referenced credentials have expired"},
      {0x000C0000, "The context has expired"},
      {0x000D0000, "Miscellaneous failure"},
      {0x000E0000, "The quality-of-protection requested could not be provided"},
      {0x000F0000, "The operation is forbidden by local security policy"},
      {0x00100000, nullptr},
      {0x00110000, "The requested credential element already exists"},
      {0x00120000, "The provided name was not a Mechanism Name"},
      {0x00130000, nullptr},
      {0x00FF0000, nullptr},
      {0x010D0001, "Miscellaneous failure"},  // calling and supplementary bits do not count
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.major);
    // Only the routine field, bits 16 to 23, picks the text. For 0x010D0001 that field is 0x0D, so
    // the text is the one for 0x000D0000.
    const char* t = Error::majorErrorText(r.major);
    EXPECT_STREQ(t, r.text);
    Error e(A());
    e.assign(nullptr, r.major, 0);  // no mechanism: the table renders
    // Success has a table text but renders as empty, because major 0 means there is no error to
    // show.
    EXPECT_EQ(majorText(e), r.major == 0 || r.text == nullptr ? "" : r.text);
  }
}

// Assigning a mechanism and a text sets Miscellaneous failure (0xD0000), minor 0 and the
// TextMessage type. render writes "Kerberos error. ", then the major text, ": " and the minor
// text.
TEST(GssError, TextOfOurOwn) {
  Oid krb5(Authentication::GSS::OID_KRB5, A());
  Error e(A());
  EXPECT_EQ(e.getMajor(), 0u);
  EXPECT_EQ(render(e), "");
  e.assign(&krb5, "x");
  EXPECT_EQ(e.getMajor(), 0xD0000u);
  EXPECT_EQ(e.getMinor(), 0u);
  EXPECT_EQ(e.getMessageType(), Error::TextMessage);
  ASSERT_NE(e.getMechanism(), nullptr);
  EXPECT_TRUE(e.getMechanism()->equals(krb5));
  EXPECT_EQ(majorText(e), "Miscellaneous failure");  // the table, whatever the provider
  EXPECT_EQ(minorText(e), "x");
  EXPECT_EQ(render(e), "Kerberos error. Miscellaneous failure: x");

  // A null mechanism and a null text reset the whole error: major goes back to 0, the text pointer
  // becomes null and every rendering is empty.
  e.assign(nullptr, static_cast<const char*>(nullptr));
  EXPECT_EQ(e.getMajor(), 0u);
  EXPECT_EQ(majorText(e), "");
  EXPECT_EQ(minorText(e), "");
  EXPECT_EQ(render(e), "");
  EXPECT_EQ(e.getText(), nullptr);
}

// An Oid with empty text is not stored as the mechanism. The major text still comes from the
// table, but minor code 5 gets no text.
TEST(GssError, EmptyMechanismIsNotKept) {
  Oid empty("", A());
  Error e(A());
  e.assign(&empty, 0x00070000, 5);
  EXPECT_EQ(e.getMechanism(), nullptr);
  EXPECT_EQ(majorText(e), "No credentials were supplied");
  EXPECT_EQ(minorText(e), "");  // no mechanism: no minor text
}

// This test needs the real library as provider and MIT's functions loaded. Each text of an Error
// must equal what gss_display_status gives for the same code and Kerberos mechanism, with messages
// joined by "; ".
TEST(GssError, LibraryTextsAreMitsOwn) {
  ASSERT_TRUE(Authentication::GSS::Manager::getInstance()->getProvider().is_valid());
  ASSERT_NE(mit(), nullptr);
  Oid krb5(Authentication::GSS::OID_KRB5, A());
  struct Row {
    OM_uint32 major, minor;
  } rows[] = {
      {0x00070000, 2529639053u},  // no credentials; a Kerberos minor code
      {0x000D0000, 2529638918u},
      {0x00090000, 100001u},
      {0x00010000, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.major);
    Error e(A());
    e.assign(&krb5, r.major, r.minor);
    EXPECT_EQ(majorText(e), mitDisplayStatus(r.major, Authentication::GSS::GSS_C_GSS_CODE, krb5.getOidDescPtr()));
    EXPECT_EQ(
        minorText(e),
        r.minor == 0 ? "" : mitDisplayStatus(r.minor, Authentication::GSS::GSS_C_MECH_CODE, krb5.getOidDescPtr()));
  }
  // Major 0: no minor text from the library.
  Error ok(A());
  ok.assign(&krb5, 0, 2529639053u);
  EXPECT_EQ(minorText(ok), "");
  EXPECT_EQ(render(ok), "");
}

// Each assign must drop any texts built for the previous status. After a rendered Kerberos status,
// a code without table text must still read as empty.
TEST(GssError, ANewStatusNeverShowsTheTextsOfAnOlderOne) {
  Oid krb5(Authentication::GSS::OID_KRB5, A());
  Error e(A());
  e.assign(&krb5, 0x00070000, 2529639053u);
  ASSERT_NE(render(e), "");
  e.assign(nullptr, 0x00100000, 0);  // routine error 16: no text of its own
  EXPECT_EQ(majorText(e), "");
  e.assign(&krb5, "first");
  // Rendering here builds the texts for "first", so the next assign is checked against texts that
  // already exist.
  render(e);
  e.assign(nullptr, 0x00130000, 1);
  // There is no mechanism, so minor 1 has no text, and "first" must not show through.
  EXPECT_EQ(minorText(e), "");
}

}  // namespace
