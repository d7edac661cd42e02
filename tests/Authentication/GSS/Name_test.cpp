// GSS names: imports checked against MIT's gss_display_name, names of
// credentials from the test realm, and the rules of copies and empty names.
#include "Authentication/GSS/Name.hpp"

#include <gtest/gtest.h>

#include "Authentication/GSS/Credential.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/MitGss.h"
#include "Authentication/GSS/Realm.h"
#include "Authentication/GSS/ScriptedGss.h"
#include "Authentication/GSS/Support.h"
#include "Authentication/Trace.hpp"
#include "support/environment.h"
#include "support/trace_capture.h"

using Authentication::GSS::Error;
using Authentication::GSS::Name;
using Authentication::GSS::NameGSSAPI;
using Authentication::GSS::Oid;
using namespace gss_test;

namespace {

std::string textOf(Name& n) {
  duz::string s(A());
  n.toString(s);
  return str(s);
}

std::string typeOf(Name& n) {
  duz::smart_ptr<Oid> t;
  n.getNameType(t);
  if (!t.is_valid()) return "<none>";
  duz::string s(A());
  t->toASN1(s);
  return str(s);
}

// Both null and empty text fail with the bad-name major 0x20000, minor 0 and the mechanism kept,
// and not one scripted library call is made.
TEST(GssName, EmptyImportFailsWithoutALibraryCall) {
  resetScript();
  ScriptedProvider scripted;
  Oid type(Authentication::GSS::OID_HOSTBASED, A()), krb5(Authentication::GSS::OID_KRB5, A());
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    const int before = script().calls;
    Error e(A());
    NameGSSAPI n(text, type, krb5, e);
    EXPECT_EQ(e.getMajor(), 0x20000u);
    EXPECT_EQ(e.getMinor(), 0u);
    ASSERT_NE(e.getMechanism(), nullptr);
    EXPECT_TRUE(e.getMechanism()->equals(krb5));
    EXPECT_EQ(n.getNameHandle(), nullptr);
    EXPECT_EQ(textOf(n), "");
    EXPECT_EQ(script().calls, before);
  }
}

TEST(GssName, ImportedNamesAsMitShowsThem) {
  ASSERT_NE(mit(), nullptr);
  struct Case {
    const char* text;
    const char* type;
  } cases[] = {
      {"host@localhost", Authentication::GSS::OID_HOSTBASED},
      {"alice@TEST.LOCAL", Authentication::GSS::OID_KRB5_PRINCIPAL},
      {"HTTP/db.example@EXAMPLE", Authentication::GSS::OID_KRB5_PRINCIPAL},
      {"user", "1.2.840.113554.1.2.1.1"},
  };
  Oid krb5(Authentication::GSS::OID_KRB5, A());
  // This is the layer's own function table, used to read the imported handle the way the library
  // sees it.
  const Authentication::GSS::GSS_API* api =
      Authentication::GSS::Manager::getInstance()->getProvider()->getCallInterface();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Oid type(c.type, A());
    Error e(A());
    // The stale error shows that a successful import clears it, leaving major 0 and no text.
    e.assign(&krb5, "stale");
    NameGSSAPI n(c.text, type, krb5, e);
    EXPECT_EQ(e.getMajor(), 0u);
    EXPECT_EQ(e.getText(), nullptr);
    ASSERT_NE(n.getNameHandle(), nullptr);
    EXPECT_EQ(textOf(n), c.text);
    // The type reads back as the same dotted text it was built from.
    EXPECT_EQ(typeOf(n), c.type);
    // The library's view of our handle is MIT's view of the same import.
    gss_buffer_desc out{0, nullptr};
    OM_uint32 minor = 0;
    ASSERT_EQ(api->gss_display_name(&minor, n.getNameHandle(), &out, nullptr), 0u);
    EXPECT_EQ(std::string(static_cast<char*>(out.value), out.length), mitDisplayName(c.text, type.getOidDescPtr()));
    api->gss_release_buffer(&minor, &out);

    // A copy: text and type, no handle; the original's handle stays usable.
    {
      // The copy takes the text and type but no handle. Destroying it must not release the
      // original's handle, which the display call after the block uses again.
      Name copy(n);
      EXPECT_EQ(copy.getNameHandle(), nullptr);
      EXPECT_EQ(textOf(copy), c.text);
      EXPECT_EQ(typeOf(copy), c.type);
    }
    ASSERT_EQ(api->gss_display_name(&minor, n.getNameHandle(), &out, nullptr), 0u);
    api->gss_release_buffer(&minor, &out);
  }
}

TEST(GssName, ARefusedImportKeepsItsTextAndHasNoHandle) {
  resetScript();
  ScriptedProvider scripted;
  script().nameImportMajor = 0x00030000;  // bad name type
  Oid krb5(Authentication::GSS::OID_KRB5, A()), type("1.2.3.4.5", A());
  Error e(A());
  // The import is refused, so the error takes the scripted major, minor 9 and the mechanism. The
  // name keeps its text but gets no handle.
  NameGSSAPI n("alice", type, krb5, e);
  EXPECT_EQ(e.getMajor(), 0x00030000u);
  EXPECT_EQ(e.getMinor(), 9u);
  EXPECT_TRUE(e.getMechanism()->equals(krb5));
  EXPECT_EQ(n.getNameHandle(), nullptr);
  EXPECT_EQ(textOf(n), "alice");
}

TEST(GssName, PlainNames) {
  Name empty;
  EXPECT_EQ(textOf(empty), "");
  EXPECT_EQ(typeOf(empty), "<none>");
  // The length argument bounds the text: 0 gives an empty name, and 3 keeps "abc" out of "abcdef".
  Name none("abc", 0);
  EXPECT_EQ(textOf(none), "");
  Name some("abcdef", 3);
  EXPECT_EQ(textOf(some), "abc");
  EXPECT_EQ(typeOf(some), "<none>");
  Name copy(some);
  EXPECT_EQ(textOf(copy), "abc");
  Name copyOfEmpty(empty);
  EXPECT_EQ(textOf(copyOfEmpty), "");
}

TEST(GssName, CopyTracesItsSteps) {
  // At debug level, the copy constructor traces the source length, building the text buffer and
  // creating an empty type. Copying an empty name traces its early return.
  veldra_test::TopicTraceCapture trace(TRACE_AUTHENTICATION, Diagnose::Trace_Debug);
  Name some("abc", 3);
  Name copy(some);
  const std::string t = trace.traced();
  EXPECT_NE(t.find("Arg name.m_NameBuffer.length = 3"), std::string::npos) << t;
  EXPECT_NE(t.find("creating NameBuffer"), std::string::npos) << t;
  EXPECT_NE(t.find("created NameBuffer"), std::string::npos) << t;
  EXPECT_NE(t.find("created empty m_NameTypeOid"), std::string::npos) << t;
  Name empty;
  Name copyOfEmpty(empty);
  EXPECT_NE(trace.traced().find("return: empty length"), std::string::npos);
}

TEST(GssName, NameOfACredentialFromTheRealm) {
  std::string why;
  const Realm* r = realm(&why);
  ASSERT_NE(r, nullptr) << why;
  veldra_test::TempDir dir("gss-name");
  veldra_test::EnvScope env;
  env.set("KRB5CCNAME", ("FILE:" + dir.file("cc")).c_str());  // empty: tickets from the client keytab
  Error e(A());
  duz::smart_ptr<Name> noName;
  new (noName.mem_ref(), A()) Name();
  const OM_uint32 initiate = Authentication::GSS::GSS_C_INITIATE;
  // An empty Name with initiate usage gets the default credential of the client.
  duz::smart_ptr<Authentication::GSS::Credential> cred = Authentication::GSS::Manager::getInstance()->createCredential(
      noName, -1, list({Authentication::GSS::OID_KRB5}), initiate, e);
  ASSERT_TRUE(cred.is_valid()) << render(e);
  Authentication::GSS::CredentialGSSAPI* c = static_cast<Authentication::GSS::CredentialGSSAPI*>(cred.get());
  Error ne(A());
  // The name is built from the credential's handle. Its text is client@realm, the same name MIT
  // shows for the default initiator credential, and its type is the Kerberos principal type.
  NameGSSAPI n(c->getHandle(), ne);
  EXPECT_EQ(ne.getMajor(), 0u);
  EXPECT_NE(n.getNameHandle(), nullptr);
  EXPECT_EQ(textOf(n), r->client + "@" + r->realm);
  EXPECT_EQ(textOf(n), mitDefaultCredentialName(Authentication::GSS::GSS_C_INITIATE));
  EXPECT_EQ(typeOf(n), Authentication::GSS::OID_KRB5_PRINCIPAL);
}

TEST(GssName, NameOfACredentialThatCannotBeInquired) {
  resetScript();
  ScriptedProvider scripted;
  script().inquireMajor = 0x000A0000;  // defective credential
  Error e(A());
  // The scripted inquire fails with major 0x000A0000 and minor 3, so no mechanism is set and no
  // name handle is made.
  NameGSSAPI n(reinterpret_cast<gss_cred_id_t>(&e), e);
  EXPECT_EQ(e.getMajor(), 0x000A0000u);
  EXPECT_EQ(e.getMinor(), 3u);
  EXPECT_EQ(e.getMechanism(), nullptr);
  EXPECT_EQ(n.getNameHandle(), nullptr);
}

}  // namespace
