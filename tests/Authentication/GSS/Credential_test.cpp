// GSS credentials: the text form, the four forms against the test realm
// (MIT's own export imported, S4U2self and S4U2proxy against the KDC), and,
// with a scripted GSS-API, the bytes handed over, the exchange loop of the
// delegation form and the failure table.
#include "Authentication/GSS/Credential.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "Authentication/GSS/DelegatedCredential.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/MitGss.h"
#include "Authentication/GSS/Name.hpp"
#include "Authentication/GSS/Realm.h"
#include "Authentication/GSS/ScriptedGss.h"
#include "Authentication/GSS/Support.h"
#include "Authentication/Trace.hpp"
#include "support/environment.h"
#include "support/hex.h"
#include "support/trace_capture.h"

using Authentication::GSS::Credential;
using Authentication::GSS::CredentialGSSAPI;
using Authentication::GSS::Error;
using Authentication::GSS::Manager;
using Authentication::GSS::Name;
using Authentication::GSS::NameGSSAPI;
using Authentication::GSS::Oid;
using Authentication::GSS::OidList;
using namespace gss_test;

namespace {

const char* const KRB5 = Authentication::GSS::OID_KRB5;
const char* const SPNEGO = Authentication::GSS::OID_SPNEGO;

std::string encode(const std::string& bytes, const char* before = "") {
  duz::string out(before, A());
  CredentialGSSAPI::encodeBase16(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return str(out);
}

TEST(GssCredentialText, Base16) {
  EXPECT_EQ(encode(""), "");
  // encodeBase16 replaces what the target held instead of appending to it. "old text" with no
  // bytes gives an empty string, and "old" with three bytes gives only their six digits.
  EXPECT_EQ(encode("", "old text"), "");
  EXPECT_EQ(encode(std::string("\x00\xAB\x7F", 3), "old"), "00AB7F");
  // Every one of the 256 byte values is checked against snprintf's "%02X", so each byte becomes
  // exactly two zero-padded upper-case digits, for example 0x00 as "00" and 0xFF as "FF".
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  std::string expected;
  for (int i = 0; i < 256; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", i);  // glibc's upper-case hex
    expected += two;
  }
  EXPECT_EQ(encode(all), expected);

  // Unlike encoding, decodeBase16 appends to out and accepts digits of either case. The per-case
  // comments show what a refusal leaves behind.
  struct Case {
    const char* text;
    const char* before;
    bool ok;
    std::string after;
  } cases[] = {
      {"00ab7F", "", true, std::string("\x00\xAB\x7F", 3)},
      {"00ab7F", "xy", true, std::string("xy\x00\xAB\x7F", 5)},
      {"ABC", "xy", false, "xy"},   // odd: nothing appended
      {"12G4", "", false, "\x12"},  // the pairs before the bad one stay
      {"1G24", "", false, ""},
      {"", "xy", true, "xy"},
      {"0g", "", false, ""},
      {"- ", "", false, ""},
      {"ffFF", "", true, "\xFF\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    duz::string token(c.text, A()), out(c.before, A());
    EXPECT_EQ(CredentialGSSAPI::decodeBase16(token, out), c.ok);
    EXPECT_EQ(str(out), c.after);
  }
  // Each of these characters sits just outside a digit range ('/' and ':' around 0-9, '@' and 'G'
  // around A-F, '`' and 'g' around a-f) or is no digit at all. The 0x55 sentinel shows that a
  // refused character leaves the output byte untouched.
  for (char c : std::string("gG -/:@`")) {
    unsigned char t = 0x55;
    EXPECT_FALSE(CredentialGSSAPI::decodeBase16Char(c, t)) << c;
    EXPECT_EQ(t, 0x55);
  }
  // Each accepted digit must give the value std::stoul reads for it in base 16, so 'b' and 'B'
  // both give 11.
  const std::string digits = "0123456789abcdefABCDEF";
  for (size_t i = 0; i < digits.size(); ++i) {
    unsigned char t = 0;
    EXPECT_TRUE(CredentialGSSAPI::decodeBase16Char(digits[i], t));
    EXPECT_EQ(t, std::stoul(std::string(1, digits[i]), nullptr, 16));
  }
  // gssBufferToString also replaces its target: "x" becomes "01FE" for the two bytes 0x01 and
  // 0xFE.
  gss_buffer_desc buffer{2, const_cast<char*>("\x01\xFE")};
  duz::string res("x", A());
  CredentialGSSAPI::gssBufferToString(res, &buffer);
  EXPECT_EQ(str(res), "01FE");
}

// conv_bin writes a leading 0 and then the value's binary digits without padding, and zero gives a
// lone "0". For 12 (binary 1100) the result is "01100", for 0x36 (110110) it is "0110110", and the
// top bit alone gives a 0 followed by 32 digits.
TEST(GssCredentialText, ConvBin) {
  struct Case {
    OM_uint32 value;
    const char* text;
  } cases[] = {
      {0, "0"}, {1, "01"}, {12, "01100"}, {0x36, "0110110"}, {0x80000000u, "010000000000000000000000000000000"}};
  for (const Case& c : cases) {
    duz::ostringstream s(A());
    Authentication::GSS::conv_bin(c.value, s);
    EXPECT_STREQ(s.c_str(), c.text);
  }
}

// ---- scripted ----------------------------------------------------------------

class ScriptedCredential : public ::testing::Test {
 protected:
  // script() is state the scripted GSS-API keeps across tests, so each test resets it before
  // creating the provider that scripted_ then owns.
  ScriptedCredential() {
    resetScript();
    scripted_.reset(new ScriptedProvider);
  }
  duz::smart_ptr<Credential> make(std::function<void(duz::smart_ptr<Credential>&)> f) {
    duz::smart_ptr<Credential> c;
    f(c);
    return c;
  }
  // Builds the text form in place inside the smart pointer's storage, with Kerberos as the only
  // mechanism. A failure is reported through e, not through the returned pointer.
  duz::smart_ptr<Credential> imported(const char* text, Error& e) {
    duz::string token(text, A());
    duz::smart_ptr<Credential> c;
    new (c.mem_ref(), A()) CredentialGSSAPI(token, -1, list({KRB5}), usage_, e);
    return c;
  }
  // A Kerberos principal-type name, "user@TEST", used as the user to impersonate.
  duz::smart_ptr<Name> someName() {
    duz::smart_ptr<Name> n;
    Error e(A());
    new (n.mem_ref(), A())
        NameGSSAPI("user@TEST", Oid(Authentication::GSS::OID_KRB5_PRINCIPAL, A()), Oid(KRB5, A()), e);
    return n;
  }
  // The usage passed to every scripted form. The realm tests call 1 "initiate" and use 2 for an
  // accepting credential.
  const OM_uint32 usage_ = 1;
  std::unique_ptr<ScriptedProvider> scripted_;
};

TEST_F(ScriptedCredential, ImportPassesExactlyTheBytesItDecodes) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {{"", ""}, {"00ab7F", std::string("\x00\xAB\x7F", 3)}, {"DEADbeef", "\xDE\xAD\xBE\xEF"}};
  for (const Case& c : cases) {
    // An empty text still counts as valid base 16, so it leads to exactly one import, of zero
    // bytes.
    script().imported.clear();
    Error e(A());
    duz::smart_ptr<Credential> cred = imported(c.text, e);
    EXPECT_EQ(e.getMajor(), 0u);
    ASSERT_EQ(script().imported.size(), 1u) << c.text;
    EXPECT_EQ(script().imported[0], c.bytes);
  }
  // Not base 16: "Bad token", no mechanism, no call.
  for (const char* bad : {"ABC", "12G4", "0x12"}) {
    // Each of these is refused while decoding: "ABC" has an odd length, and "12G4" and "0x12"
    // contain a non-digit. The unchanged call count shows the provider is never reached.
    script().imported.clear();
    const int calls = script().calls;
    Error e(A());
    imported(bad, e);
    EXPECT_EQ(minorText(e), "Bad token") << bad;
    EXPECT_EQ(e.getMechanism(), nullptr);
    EXPECT_EQ(script().calls, calls);
  }
  // A refused import names the list's first mechanism.
  script().importMajor = 0x00090000;
  // With importMajor set, the scripted import fails, and the error takes the mechanism from
  // element 0 of the list.
  Error e(A());
  imported("00", e);
  EXPECT_EQ(e.getMajor(), 0x00090000u);
  ASSERT_NE(e.getMechanism(), nullptr);
  EXPECT_TRUE(e.getMechanism()->equals(KRB5));
}

TEST_F(ScriptedCredential, ExportWritesUpperCaseWipesTheBytesAndRoundTrips) {
  // Five bytes whose digits include letters, so the text shows that export writes upper case.
  script().exportBytes = std::string("\x00\xAB\xCD\xEF\x7F", 5);
  Error e(A());
  duz::smart_ptr<Credential> cred = imported("01", e);
  duz::string text("old", A());
  cred->exportCredential(text, e);
  EXPECT_EQ(e.getMajor(), 0u);
  EXPECT_EQ(str(text), "00ABCDEF7F");
  // The script records whether the exported buffer was wiped when it was released, because that
  // buffer holds the credential itself.
  EXPECT_TRUE(script().exportReleasedWiped);
  // Importing the exported text again must hand the provider the very bytes that were exported.
  script().imported.clear();
  imported(text.c_str(), e);
  ASSERT_EQ(script().imported.size(), 1u);
  EXPECT_EQ(script().imported[0], script().exportBytes);

  // A failed export leaves the text and names the provider's first mechanism.
  script().exportMajor = 0x000A0000;
  // A failed export leaves "kept" as it was, and the error carries the script's minor 7.
  duz::string kept("kept", A());
  cred->exportCredential(kept, e);
  EXPECT_EQ(str(kept), "kept");
  EXPECT_EQ(e.getMajor(), 0x000A0000u);
  EXPECT_EQ(e.getMinor(), 7u);
  ASSERT_NE(e.getMechanism(), nullptr);
  EXPECT_TRUE(e.getMechanism()->equals(KRB5));
}

TEST_F(ScriptedCredential, TracesGiveTheByteCountNeverTheBytes) {
  script().exportBytes = "\x5A\xA5\x5A\xA5\x5A\xA5\x5A\xA5";
  // The trace is captured at the most detailed level, so any dump of the buffers would show up.
  veldra_test::TopicTraceCapture trace(TRACE_AUTHENTICATION, Diagnose::Trace_FullDebug);
  Error e(A());
  duz::smart_ptr<Credential> cred = imported("C3C3C3C3C3C3", e);
  duz::string text(A());
  cred->exportCredential(text, e);
  const std::string t = trace.traced();
  // 12 digits decode to 6 bytes on import, and the 8 export bytes would become 16 digits. Only
  // these counts may reach the trace.
  EXPECT_NE(t.find("Imported credential buffer size: 6"), std::string::npos) << t;
  EXPECT_NE(t.find("Exported credential buffer size: 8"), std::string::npos) << t;
  EXPECT_NE(t.find("Imported credential buffer: 6 bytes, not shown"), std::string::npos) << t;
  EXPECT_NE(t.find("Exported credential buffer: 8 bytes, not shown"), std::string::npos) << t;
  // Neither the digits, in either case, nor the raw bytes may appear anywhere in the trace.
  for (const char* secret : {"C3C3", "c3c3", "5AA5", "5aa5", "\xC3\xC3", "\x5A\xA5"})
    EXPECT_EQ(t.find(secret), std::string::npos) << secret << " in " << t;
}

TEST_F(ScriptedCredential, FormsWithEmptyArgumentsFailThroughTheError) {
  // A valid service credential and user name, so each case leaves out exactly one argument.
  duz::smart_ptr<Credential> service;
  {
    Error e(A());
    service = imported("01", e);
  }
  duz::smart_ptr<Name> user = someName();
  struct Case {
    const char* what;
    std::function<void(Error&)> make;
    const char* text;
  } cases[] = {
      {"form 1, no name", [&](Error& e) { CredentialGSSAPI(duz::smart_ptr<Name>(), -1, list({KRB5}), usage_, e); },
       "Invalid name for credential."},
      {"form 2, no service",
       [&](Error& e) { CredentialGSSAPI(duz::smart_ptr<Credential>(), user, -1, list({KRB5}), usage_, e); },
       "Invalid service credential"},
      {"form 2, no user",
       [&](Error& e) { CredentialGSSAPI(service, duz::smart_ptr<Name>(), -1, list({KRB5}), usage_, e); },
       "Invalid name for credential."},
      {"form 3, no service",
       [&](Error& e) { CredentialGSSAPI(duz::smart_ptr<Credential>(), service, -1, list({KRB5}), usage_, e); },
       "Invalid service credential"},
      {"form 3, no user",
       [&](Error& e) { CredentialGSSAPI(service, duz::smart_ptr<Credential>(), -1, list({KRB5}), usage_, e); },
       "Invalid user credential"},
  };
  // Each argument check fails with major 0xD0000 and the list's first mechanism, before the
  // provider is called at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int calls = script().calls;
    Error e(A());
    c.make(e);
    EXPECT_EQ(minorText(e), c.text);
    EXPECT_EQ(e.getMajor(), 0xD0000u);
    ASSERT_NE(e.getMechanism(), nullptr);
    EXPECT_TRUE(e.getMechanism()->equals(KRB5));
    EXPECT_EQ(script().calls, calls);
  }
  // A failure that is to name the mechanism of an empty list raises.
  Error e(A());
  // The failure reads element 0 of the mechanism list, so an empty list makes the constructor
  // throw duz::out_of_range instead of filling e.
  EXPECT_THROW(CredentialGSSAPI(duz::smart_ptr<Name>(), -1, list({}), usage_, e), duz::out_of_range);
}

TEST_F(ScriptedCredential, ImpersonationChecksTheNameAndKeepsWhatItGot) {
  Error e(A());
  duz::smart_ptr<Credential> service = imported("01", e);
  // With namesEqual false, the script's name comparison reports a different principal after
  // impersonation.
  script().namesEqual = false;
  const int released = script().releaseCredCalls;
  {
    Error f(A());
    CredentialGSSAPI user(service, someName(), -1, list({KRB5, SPNEGO}), usage_, f);
    EXPECT_EQ(minorText(f), "Returned credential name mismatch. S4U extension may be missing on KDC.");
    EXPECT_TRUE(f.getMechanism()->equals(KRB5));
    // The mismatch is reported, but the handle obtained is kept. The release count after the scope
    // shows the destructor releases it exactly once.
    EXPECT_NE(user.getHandle(), nullptr);
  }
  EXPECT_EQ(script().releaseCredCalls, released + 1);

  script().namesEqual = true;
  // Here the names match, but the comparison itself fails, so its major status and the script's
  // minor 4 become the error.
  script().compareMajor = 0x00020000;
  Error f(A());
  CredentialGSSAPI(service, someName(), -1, list({KRB5}), usage_, f);
  EXPECT_EQ(f.getMajor(), 0x00020000u);
  EXPECT_EQ(f.getMinor(), 4u);

  // When impersonation itself fails, there is no handle to keep.
  script().impersonateMajor = 0x000D0000;
  Error g(A());
  CredentialGSSAPI none(service, someName(), -1, list({KRB5}), usage_, g);
  EXPECT_EQ(g.getMajor(), 0x000D0000u);
  EXPECT_EQ(none.getHandle(), nullptr);
}

// After a failed import the handle is null, so destroying the credential makes no provider call at
// all.
TEST_F(ScriptedCredential, AnEmptyHandleIsDestroyedWithoutACall) {
  script().importMajor = 0x00090000;
  Error e(A());
  duz::smart_ptr<Credential> c = imported("00", e);
  const int calls = script().calls;
  c.reset();
  EXPECT_EQ(script().calls, calls);
}

// A failed inquiry gives an invalid Name and passes the script's major status and minor 3 into e.
TEST_F(ScriptedCredential, NameOfACredentialThatCannotBeInquired) {
  Error e(A());
  duz::smart_ptr<Credential> c = imported("00", e);
  script().inquireMajor = 0x000A0000;
  duz::smart_ptr<Name> n = c->getName(e);
  EXPECT_FALSE(n.is_valid());
  EXPECT_EQ(e.getMajor(), 0x000A0000u);
  EXPECT_EQ(e.getMinor(), 3u);
}

// The delegation exchange of form 3 against scripted statuses.
TEST_F(ScriptedCredential, DelegationExchangeLoop) {
  Error e0(A());
  duz::smart_ptr<Credential> service = imported("01", e0), user = imported("02", e0);
  // init and accept list the statuses the two scripted steps return in turn, and 1 is the continue
  // status that the traces show as CONTINUE. delivers says whether the acceptor hands over a
  // delegated credential.
  struct Case {
    const char* what;
    std::vector<OM_uint32> init, accept;
    bool delivers;
    int initCalls, acceptCalls;
    OM_uint32 major;
    const char* text;
  } cases[] = {
      {"one round", {0}, {0}, true, 1, 1, 0, nullptr},
      {"two rounds", {1, 0}, {1, 0}, true, 2, 2, 0, nullptr},
      {"acceptor done first: one more initiator call", {1, 1, 1}, {0}, true, 2, 1, 1, nullptr},
      {"never ends: 32 steps, major 1", {1}, {1}, true, 32, 32, 1, nullptr},
      {"initiator fails", {0x000D0000}, {0}, true, 1, 0, 0x000D0000, nullptr},
      {"acceptor fails", {0}, {0x00090000}, true, 1, 1, 0x00090000, nullptr},
      {"no delegated credential", {0}, {0}, false, 1, 1, 0xD0000, "Delegation not allowed."},
  };
  // In "acceptor done first" the acceptor completes after one round, but the initiator is still
  // called once more, and its status 1 becomes the result. With {1} on both sides nothing
  // completes, and the loop stops after 32 steps each while keeping major 1. A failing initiator
  // means the acceptor is never called.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script().initStatuses = c.init;
    script().acceptStatuses = c.accept;
    script().acceptDelivers = c.delivers;
    // Counters and minors are reset for each case, and the minors 11 and 22 tell an initiator
    // failure from an acceptor failure.
    script().initCalls = script().acceptCalls = 0;
    script().initMinor = 11;
    script().acceptMinor = 22;
    // Only error-level trace is captured, so the exact text checked below is everything a missing
    // delegated credential writes.
    veldra_test::TopicTraceCapture trace(TRACE_AUTHENTICATION, Diagnose::Trace_Error);
    Error e(A());
    CredentialGSSAPI delegated(service, user, -1, list({KRB5}), usage_, e);
    EXPECT_EQ(script().initCalls, c.initCalls);
    EXPECT_EQ(script().acceptCalls, c.acceptCalls);
    EXPECT_EQ(e.getMajor(), c.major);
    // Every non-zero result names the mechanism, including the continue status 1.
    if (c.major != 0) {
      EXPECT_TRUE(e.getMechanism()->equals(KRB5));
    }
    if (c.text != nullptr) {
      EXPECT_EQ(minorText(e), c.text);
      EXPECT_EQ(trace.traced(),
                "1: No delegated credential returned. Verify that:\n"
                "1:  - The TGT for the impersonating service is forwardable\n"
                "1:  - The T2A4D flag set on the impersonating service's UAC\n"
                "1:  - The user is not marked as sensitive and cannot be delegated to\n");
    } else if (c.major != 0 && c.major != 1) {
      // Only real failures carry a minor: 11 when the first initiator status failed, otherwise 22
      // from the acceptor.
      EXPECT_EQ(e.getMinor(), c.init[0] != 0 ? 11u : 22u);
    }
    // A handle exists only if the acceptor ran, its last status was 0 and it delivered. So
    // "acceptor done first" keeps a handle even though major is 1, while "never ends" and the
    // failures keep none.
    EXPECT_EQ(delegated.getHandle() != nullptr, c.delivers && c.acceptCalls > 0 && c.accept.back() == 0);
  }
}

TEST_F(ScriptedCredential, DelegationStepsAreTracedAtTheHighestLevel) {
  Error e0(A());
  duz::smart_ptr<Credential> service = imported("01", e0), user = imported("02", e0);
  // Two rounds on each side, so both a CONTINUE step and a COMPLETE step are traced.
  script().initStatuses = {1, 0};
  script().acceptStatuses = {1, 0};
  veldra_test::TopicTraceCapture trace(TRACE_AUTHENTICATION, Diagnose::Trace_FullDebug);
  Error e(A());
  CredentialGSSAPI delegated(service, user, -1, list({KRB5}), usage_, e);
  const std::string t = trace.traced();
  // "ret flags 01100" is conv_bin's form of 12, and the types and mechanisms left empty are
  // printed as {}.
  EXPECT_NE(t.find("Init sec context called for user UPN user@TEST type {}and with target SPN svc@TEST type {} "
                   "with mech {1.2.840.113554.1.2.2 Kerberos 5} from mech set [{1.2.840.113554.1.2.2 Kerberos 5}] "
                   "and had as return CONTINUE provided mech {} ret flags 01100"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("Accept sec context called for SPN svc@TEST type {} with target mech (in/out) "
                   "{1.2.840.113554.1.2.2 Kerberos 5} from mech set [{1.2.840.113554.1.2.2 Kerberos 5}] "
                   "with return COMPLETE source name user@TEST type {} ret flags 01100"),
            std::string::npos)
      << t;
}

// ---- against the realm ---------------------------------------------------------

class RealmCredential : public ::testing::Test {
 protected:
  // Without the test realm the fixture stops with the reason. Each test gets its own file ticket
  // cache in a temporary directory, selected through KRB5CCNAME.
  void SetUp() override {
    std::string why;
    r_ = realm(&why);
    ASSERT_NE(r_, nullptr) << why;
    ccache_ = "FILE:" + dir_.file("cc");
    env_.set("KRB5CCNAME", ccache_.c_str());
  }
  // Names are built through the manager from principal text and a name type. A failure fails the
  // test with the rendered error but still returns the invalid pointer.
  duz::smart_ptr<Name> name(const std::string& text, const char* type) {
    Error e(A());
    duz::smart_ptr<Name> n = Manager::getInstance()->createNameFromServicePrincipalName(
        duz::string(text.c_str(), A()), Oid(type, A()), Oid(KRB5, A()), e);
    EXPECT_TRUE(n.is_valid()) << render(e);
    return n;
  }
  duz::smart_ptr<Name> noName() {
    duz::smart_ptr<Name> n;
    new (n.mem_ref(), A()) Name();
    return n;
  }
  // A name that cannot be read comes back as the rendered error in angle brackets, so a failed
  // comparison prints the reason.
  std::string nameOf(Credential& c) {
    Error e(A());
    duz::smart_ptr<Name> n = c.getName(e);
    if (!n.is_valid()) return "<" + render(e) + ">";
    duz::string s(A());
    n->toString(s);
    return str(s);
  }
  // Every realm credential is acquired for Kerberos alone, with the given usage.
  duz::smart_ptr<Credential> acquire(duz::smart_ptr<Name> n, OM_uint32 usage, Error& e) {
    return Manager::getInstance()->createCredential(n, -1, list({KRB5}), usage, e);
  }
  const Realm* r_ = nullptr;
  veldra_test::TempDir dir_{"gss-cred"};
  veldra_test::EnvScope env_;
  std::string ccache_;
};

TEST_F(RealmCredential, AcquiredFromAKeytabAndFromATicketCache) {
  // The principal in the form it should read back from a credential.
  const std::string alice = r_->client + "@" + r_->realm;
  Error e(A());
  // The client keytab: the library fetches the tickets itself.
  duz::smart_ptr<Credential> fromKeytab = acquire(name(alice, Authentication::GSS::OID_KRB5_PRINCIPAL), 1, e);
  ASSERT_TRUE(fromKeytab.is_valid()) << render(e);
  EXPECT_EQ(nameOf(*fromKeytab), alice);
  // The service's keytab, accepting.
  duz::smart_ptr<Credential> acceptor = acquire(name("host@localhost", Authentication::GSS::OID_HOSTBASED), 2, e);
  ASSERT_TRUE(acceptor.is_valid()) << render(e);
  // The host-based name "host@localhost" reads back as the Kerberos principal
  // host/localhost@REALM.
  EXPECT_EQ(nameOf(*acceptor), "host/localhost@" + r_->realm);

  // A ticket cache filled by kinit, no keytab for the client.
  env_.unset("KRB5_CLIENT_KTNAME");
  // With no client keytab and a fresh, empty cache, the library has no way to get tickets on its
  // own.
  const std::string other = "FILE:" + dir_.file("kinit");
  env_.set("KRB5CCNAME", other.c_str());
  Error none(A());
  EXPECT_FALSE(acquire(noName(), 1, none).is_valid());                    // nothing yet
  // The mask keeps only the routine-error byte of the major status, so supplementary bits cannot
  // affect the check.
  EXPECT_EQ(none.getMajor() & 0x00FF0000u, 0x00070000u) << render(none);  // no credentials
  // kinitClient fills the empty cache, and acquiring the default name then finds the client.
  ASSERT_TRUE(kinitClient(other));
  duz::smart_ptr<Credential> fromCache = acquire(noName(), 1, e);
  ASSERT_TRUE(fromCache.is_valid()) << render(e);
  EXPECT_EQ(nameOf(*fromCache), alice);
}

TEST_F(RealmCredential, ImportsMitsExportAndItsOwn) {
  // mit() is the MIT library used directly; without it the test stops.
  ASSERT_NE(mit(), nullptr);
  const std::string alice = r_->client + "@" + r_->realm;
  // MIT exports a credential it acquired itself.
  OM_uint32 minor = 0;
  gss_cred_id_t mitCred = nullptr;
  // The MIT library acquires the default credential with no name and usage 1, from the fixture's
  // cache.
  ASSERT_EQ(mit()->acquire_cred(&minor, nullptr, 0xFFFFFFFFu, nullptr, 1, &mitCred, nullptr, nullptr), 0u);
  gss_buffer_desc exported{0, nullptr};
  ASSERT_EQ(mit()->export_cred(&minor, mitCred, &exported), 0u);
  // hex() writes lower case, so this import also covers lower-case text.
  const std::string mitText = veldra_test::hex(exported.value, exported.length);  // lower case
  // The MIT buffer and credential are released at once, and only the text carries on.
  mit()->release_buffer(&minor, &exported);
  mit()->release_cred(&minor, &mitCred);

  Error e(A());
  duz::string token(mitText.c_str(), A());
  const OM_uint32 usage = 1;
  duz::smart_ptr<Authentication::GSS::DelegatedCredentialHandle> handle =
      Manager::getInstance()->setDelegatedCredential(list({KRB5}), usage, e, token);
  ASSERT_TRUE(handle.is_valid()) << render(e);
  EXPECT_EQ(nameOf(*handle->get()), alice);

  // Our export, imported again: the same principal; upper case only.
  duz::string ours(A());
  duz::smart_ptr<Credential> cred = handle->get();
  Error x(A());
  // Exporting through the handle ends it, as is_valid shows afterwards.
  handle->exportCredential(ours, x);
  ASSERT_EQ(x.getMajor(), 0u) << render(x);
  EXPECT_FALSE(handle->is_valid());
  // Our own export uses only upper-case digits in whole pairs, and importing it again gives the
  // same principal.
  EXPECT_EQ(str(ours).find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(ours.size() % 2, 0u);
  duz::smart_ptr<Credential> again;
  new (again.mem_ref(), A()) CredentialGSSAPI(ours, -1, list({KRB5}), usage, e);
  EXPECT_EQ(e.getMajor(), 0u) << render(e);
  EXPECT_EQ(nameOf(*again), alice);
}

// S4U2self: the service asks for a ticket of the user to itself; S4U2proxy
// through an exchange with itself gives the user's delegated credential.
TEST_F(RealmCredential, ImpersonationAndDelegationForAUser) {
  const std::string alice = r_->client + "@" + r_->realm;
  const std::string service = "host/localhost@" + r_->realm;
  // The service's process: its own tickets from its keytab.
  env_.set("KRB5_CLIENT_KTNAME", ("FILE:" + r_->dir + "/service.keytab").c_str());
  Error e(A());
  // The service's own credential is acquired with usage 0, unlike the 1 used for the user
  // credential below.
  duz::smart_ptr<Credential> own = acquire(name(service, Authentication::GSS::OID_KRB5_PRINCIPAL), 0, e);
  ASSERT_TRUE(own.is_valid()) << render(e);

  duz::smart_ptr<Credential> user;
  const OM_uint32 initiate = 1;
  // S4U2self: the service's credential plus the user's name give a credential that must read back
  // as the user.
  new (user.mem_ref(), A())
      CredentialGSSAPI(own, name(alice, Authentication::GSS::OID_KRB5_PRINCIPAL), -1, list({KRB5}), initiate, e);
  ASSERT_EQ(e.getMajor(), 0u) << render(e);
  EXPECT_EQ(nameOf(*user), alice);

  Error d(A());
  // S4U2proxy: the service credential and the impersonated user credential run the exchange. A KDC
  // that refuses delegation makes the test skip rather than fail.
  CredentialGSSAPI delegated(own, user, -1, list({KRB5}), initiate, d);
  if (d.getMajor() != 0) {
    GTEST_SKIP() << "this KDC grants no delegation for the user: " << render(d);
  }
  ASSERT_NE(delegated.getHandle(), nullptr);
  Error n(A());
  duz::smart_ptr<Name> delegatedName = delegated.getName(n);
  ASSERT_TRUE(delegatedName.is_valid()) << render(n);
  duz::string text(A());
  delegatedName->toString(text);
  EXPECT_EQ(str(text), alice);

  // The same through the manager, as a server sets it up for a user.
  Error m(A());
  // setupDelegationForUser puts the new handle into the manager's slot, and exporting through the
  // manager empties that slot again.
  duz::smart_ptr<Authentication::GSS::DelegatedCredentialHandle> handle =
      Manager::getInstance()->setupDelegationForUser(duz::string(alice.c_str(), A()), m);
  ASSERT_TRUE(handle.is_valid()) << render(m);
  EXPECT_EQ(Manager::getInstance()->getDelegationHandle(), handle.get());
  EXPECT_EQ(nameOf(*Manager::getInstance()->getDelegatedCredential()), alice);
  duz::string exported(A());
  Manager::getInstance()->exportDelegatedCredential(exported, m);
  EXPECT_EQ(m.getMajor(), 0u) << render(m);
  EXPECT_FALSE(exported.empty());
  EXPECT_EQ(Manager::getInstance()->getDelegationHandle(), nullptr);
}

TEST_F(RealmCredential, ImpersonationOfAnUnknownUserFails) {
  env_.set("KRB5_CLIENT_KTNAME", ("FILE:" + r_->dir + "/service.keytab").c_str());
  Error e(A());
  duz::smart_ptr<Credential> own =
      acquire(name("host/localhost@" + r_->realm, Authentication::GSS::OID_KRB5_PRINCIPAL), 0, e);
  ASSERT_TRUE(own.is_valid()) << render(e);
  const OM_uint32 initiate = 1;
  // Impersonating an unknown principal fails, and the error still names Kerberos and renders to
  // non-empty text.
  CredentialGSSAPI user(own, name("nobody-here@" + r_->realm, Authentication::GSS::OID_KRB5_PRINCIPAL), -1,
                        list({KRB5}), initiate, e);
  EXPECT_NE(e.getMajor(), 0u);
  ASSERT_NE(e.getMechanism(), nullptr);
  EXPECT_TRUE(e.getMechanism()->equals(KRB5));
  EXPECT_NE(render(e), "");
}

}  // namespace
