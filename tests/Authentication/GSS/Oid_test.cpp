// Object identifiers against python3-made DER (oid_der.py, X.690) and MIT's
// own conversions, the name table as the system names its rows, and the
// temporary mechanism sets.
#include "Authentication/GSS/Oid.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Authentication/GSS/MitGss.h"
#include "duz/allocator"
#include "support/hex.h"

using Authentication::GSS::GssMechSet;
using Authentication::GSS::Oid;
using Authentication::GSS::OidList;

namespace {

// Every helper and test takes the duz global allocator, so the identifiers, strings and lists
// below all share one allocator.
duz::allocator& A() { return duz::allocator::global_allocator(); }

// Gives the lowercase hex of the DER content bytes held in the identifier's descriptor. An empty
// identifier gives "", which the edge-case tables use for "no identifier".
std::string bytesOf(const Oid& o) {
  const gss_OID_desc& d = o.getOidDesc();
  return veldra_test::hex(d.elements, d.length);
}

// Gives the dotted text from toASN1. The c_str() copy stops at a first NUL, whereas text() below
// copies by size.
std::string asn1(const Oid& o) {
  duz::string s(A());
  o.toASN1(s);
  return s.c_str();
}

// Gives toString's result. The tests expect this to be the name-table entry when there is one and
// the dotted form otherwise.
std::string text(const Oid& o) {
  duz::string s(A());
  o.toString(s);
  return std::string(s.c_str(), s.size());
}

// Wraps hex DER content bytes in a descriptor and builds the identifier from it. An empty hex
// string gives a zero-length descriptor.
Oid fromHex(const std::string& h) {
  std::vector<uint8_t> b = veldra_test::unhex(h);
  gss_OID_desc d{OM_uint32(b.size()), b.data()};
  return Oid(d, A());
}

struct Golden {
  std::string dotted, der;
};

// Reads whitespace-separated pairs of dotted text and DER hex until the first incomplete pair. A
// missing file gives no rows, and the size check in the test turns that into a failure.
std::vector<Golden> golden() {
  std::vector<Golden> rows;
  std::ifstream in(VELDRA_GSS_TEST_DATA "/oid_der.txt");
  Golden g;
  while (in >> g.dotted >> g.der) rows.push_back(g);
  return rows;
}

// Each golden row is checked four ways: this layer from text to bytes and back, and MIT's library
// in both directions. The layer and the library must therefore agree through the same data.
TEST(GssOid, DottedTextAndBytesAgreeWithX690AndWithMit) {
  const std::vector<Golden> rows = golden();
  ASSERT_GT(rows.size(), 20u) << "oid_der.txt not found";
  ASSERT_NE(gss_test::mit(), nullptr) << "libgssapi_krb5.so.2 is missing";
  for (const Golden& g : rows) {
    SCOPED_TRACE(g.dotted);
    std::string lower = g.der;
    // bytesOf yields lowercase hex, so the golden hex is folded before the byte comparisons. The
    // untouched string is what feeds unhex and fromHex.
    for (char& c : lower) c = char(std::tolower(c));
    EXPECT_EQ(bytesOf(Oid(g.dotted.c_str(), A())), lower);
    EXPECT_EQ(asn1(fromHex(g.der)), g.dotted);
    const std::vector<uint8_t> der = veldra_test::unhex(g.der);
    EXPECT_EQ(gss_test::mitOidToDotted(std::vector<unsigned char>(der.begin(), der.end())), g.dotted);
    const std::vector<unsigned char> mitDer = gss_test::mitDottedToDer(g.dotted);
    EXPECT_EQ(veldra_test::hex(mitDer.data(), mitDer.size()), lower);
  }
}

TEST(GssOid, KnownMechanismsHaveTheirBytesAndNames) {
  // The arcs 1.2 pack into one byte, 40 * 1 + 2 = 42 = 0x2a. The arc 840 needs two base-128
  // digits, 6 and 72, which gives 0x86 0x48.
  EXPECT_EQ(bytesOf(Oid("1.2.840.113554.1.2.2", A())), "2a864886f712010202");
  EXPECT_EQ(text(Oid("1.2.840.113554.1.2.2", A())), "Kerberos 5");
  EXPECT_EQ(bytesOf(Oid("1.3.6.1.5.5.2", A())), "2b0601050502");
  EXPECT_EQ(text(Oid("1.3.6.1.5.5.2", A())), "SPNEGO");
}

TEST(GssOid, TextEndsAtTheFirstOtherCharacterAndBadTextGivesAnEmptyIdentifier) {
  struct Case {
    const char* text;
    const char* der;  // hex; "" for an empty identifier
  } cases[] = {
      {"1.3.6.1.5.5.2abc", "2b0601050502"},
      {"1.3.6.1.5.5.2 1", "2b0601050502"},
      {"1.3.6.1.5.5.2/7", "2b0601050502"},
      {"1.2..3", "2a0003"},  // an empty arc reads as 0
      {"1.2.", "2a00"},
      {"1.2", "2a"},
      {"0.0", "00"},
      {"1.2.128", "2a8100"},
      {"2.5.4.3", ""},  // arc 2 is not taken from text
      {"1.40.1", ""},
      {"1", ""},
      {"", ""},
      {"abc", ""},  // reads as the single arc 0
      {"-1.2", ""},
      {"1.-2", ""},
      {"1.2.-5", ""},
      {"1.2.99999999999999999999999", ""},
      {"1.2.4294967296", ""},  // above 32 bits, on either word size
      {"1.2.4294967295", "2a8fffffff7f"},
  };
  // Worked rows: "1.2.128" is 0x2a, then 128 as base-128 digits 1 and 0, that is 0x81 0x00.
  // 4294967295 splits into 0xF and four 7-bit groups of 0x7F, giving 8f ff ff ff 7f, and one more
  // no longer fits 32 bits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Oid o(c.text, A());
    EXPECT_EQ(bytesOf(o), c.der);
    // An identifier must count as empty exactly when the expected DER is "". A result with bytes
    // that reports empty, or the reverse, fails.
    EXPECT_EQ(o.isEmpty(), *c.der == '\0');
  }
  EXPECT_TRUE(Oid(static_cast<const char*>(nullptr), A()).isEmpty());
}

TEST(GssOid, BytesToTextEdges) {
  struct Case {
    const char* der;
    const char* dotted;
  } cases[] = {
      {"78", ""},  // 120: no first arc
      {"ff2a", ""},
      {"77", "2.39"},  // 119
      {"50", "2.0"},
      {"4f", "1.39"},
      {"27", "0.39"},
      {"2a8648", "1.2.840"},
      {"2a864886f7", "1.2.840"},  // an arc the bytes leave open is dropped
      {"2a80", "1.2"},
      {"", ""},
  };
  // The first byte b decodes to 0.b below 40, to 1.(b-40) up to 79, and to 2.(b-80) from 80. So
  // 0x4f = 79 gives 1.39 and 0x77 = 119 gives 2.39, while 0x78 = 120 gives nothing. In
  // "2a864886f7" the last byte still has its continuation bit, so that arc is dropped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.der);
    EXPECT_EQ(asn1(fromHex(c.der)), c.dotted);
  }
}

TEST(GssOid, NameTableInItsOrderAndSpelling) {
  struct Row {
    const char* dotted;
    const char* name;
  } rows[] = {
      {"1.3.6.1.5.6.2", "GSS_C_NT_HOSTBASED_SERVICE_X (deprecated)"},
      {"1.3.6.1.5.6.3", "GSS_C_NT_ANONYMOUS"},
      {"1.3.6.1.5.6.4", "GSS_C_NT_EXPORTED_NAME"},
      {"1.2.840.113554.1.2.1.1", "GSS_C_NT_USER_NAME"},
      {"1.2.840.113554.1.2.1.2", "GSS_C_NT_MACHINE_UID_NAME"},
      {"1.2.840.113554.1.2.1.3", "GSS_C_NT_STRING_UID_NAME"},
      {"1.2.840.113554.1.2.1.4", "GSS_C_NT_HOSTBASED_SERVICE"},
      {"1.2.840.113554.1.2.2.1", "GSS_KRB5_NT_PRINCIPAL_NAME"},
      {"1.2.840.113554.1.2.2.2", "(GSS_KRB5_NT_PRINCIPAL_NAME pre RFC 1964)"},
      {"1.3.36.3.1.38.1", "GSS_SECUDE_NT_X500_NAME"},
      {"1.3.6.1.4.1.250.2.1", "GSS_ENTRUST_NT_X500_NAME"},
      {"1.2.826.0.1.1467493.5.1", "Baltimore ECS Desktop X.500 DN"},
      {"1.2.840.113549.5.4.2", "SecurityDynamics Keon Agent Name"},
      {"1.2.392.200003.2.2.2.1", "NEC SecureWare X.500 DN"},
      {"1.3.6.1.4.1.2937.4810.2", "secunet T-Secure X.500 DN"},
      {"1.3.6.1.4.1.4710.2.2.3", "Safelayer KeyOne X.500 DN"},
      {"1.3.6.1.4.1.7651.2.2", "Unisecurity SecuTrust X.500 DN"},
      {"1.3.5.1.5.2", "Kerberos 5 (pre RFC 1964) "},
      {"1.2.840.113554.1.2.2", "Kerberos 5"},
      {"1.3.6.1.5.5.1.1", "SPKM-1"},
      {"1.3.6.1.5.5.1.2", "SPKM-2"},
      {"1.3.6.1.5.5.1.3", "SPKM-3"},
      {"1.2.12.2.1011.7.5", "DEC DASS"},
      {"1.3.12.1.46.1.3", "SESAME v3"},
      {"1.3.12.1.46.1.4", "SESAME v4"},
      {"1.3.12.1.46.1.5", "SESAME v5"},
      {"1.3.6.1.5.5.2", "SPNEGO"},
      {"1.3.36.3.1.37.1", "SECUDE"},
      {"1.3.12.1.46.1.50.1", "AccessMaster GSS-Light"},
      {"1.3.12.1.46.1.50.2", "AccessMaster DCE"},
      {"1.2.826.0.1.1467493.3.2", "Baltimore ECS Desktop IDUP"},
      {"1.2.840.113549.5.4.1", "SecurityDynamics Keon Agent"},
      {"1.2.840.113549.5.4.3", "RSA Keon Agent"},
      {"1.2.392.200003.2.2.2", "NEC SecureWare"},
      {"1.3.6.1.4.1.2937.4810.1", "secunet T-Secure"},
      {"1.3.6.1.4.1.4710.2.1.1", "Safelayer KeyOne Toolkit"},
      {"1.3.24.9.9", "GSSDCE_C_OID_DCENAME"},
      {"1.3.24.9.8", "GSSDCE_C_OID_DCE_KRBV5_DES"},
      {"1.2.456.113554.1.2.2", "GSSDCE_C_OID_KRBV5_DES_RFC"},
  };
  size_t i = 0;
  // Walks the table up to its zero-length end row, in step with rows. A name that is added,
  // removed, moved or respelled fails, including the trailing space of the pre-RFC 1964 Kerberos
  // row.
  for (const Authentication::GSS::OidNames* row = Authentication::GSS::OidNames::table; row->length != 0; ++row, ++i) {
    // Stops the walk before rows would be indexed past its end when the table is longer; the check
    // after the loop catches a shorter table.
    ASSERT_LT(i, sizeof rows / sizeof rows[0]);
    SCOPED_TRACE(rows[i].dotted);
    EXPECT_STREQ(row->name, rows[i].name);
    EXPECT_EQ(text(Oid(rows[i].dotted, A())), rows[i].name);
  }
  EXPECT_EQ(i, sizeof rows / sizeof rows[0]);
  // Not in the table: the dotted form; toName leaves the text alone.
  EXPECT_EQ(text(Oid("1.2.3.4", A())), "1.2.3.4");
  duz::string kept("kept", A());
  // An identifier with no table name leaves toName's output as it was, while an empty identifier
  // clears it.
  Oid("1.2.3.4", A()).toName(kept);
  EXPECT_STREQ(kept.c_str(), "kept");
  Oid(static_cast<const char*>(nullptr), A()).toName(kept);
  EXPECT_TRUE(kept.empty());
}

TEST(GssOid, EqualityAndMembership) {
  Oid krb5("1.2.840.113554.1.2.2", A()), spnego("1.3.6.1.5.5.2", A()), empty("", A()), empty2("1", A());
  EXPECT_TRUE(krb5.equals(Oid(krb5)));
  EXPECT_TRUE(krb5.equals("1.2.840.113554.1.2.2"));
  EXPECT_FALSE(krb5.equals(spnego));
  EXPECT_FALSE(krb5.equals(Oid("1.2.840.113554.1.2", A())));  // a prefix
  // Both "" and "1" give empty identifiers, and an empty identifier equals nothing, not even
  // itself.
  EXPECT_FALSE(empty.equals(empty2));
  EXPECT_FALSE(empty.equals(empty));
  EXPECT_FALSE(krb5.equals(static_cast<const gss_OID_desc*>(nullptr)));

  // A default-constructed OidList contains nothing. createSet gives a valid list that starts
  // empty.
  EXPECT_FALSE(krb5.containedIn(OidList()));
  OidList list = Oid::createSet(A());
  ASSERT_TRUE(list.is_valid());
  EXPECT_FALSE(krb5.containedIn(list));
  list->push_back(spnego);
  EXPECT_FALSE(krb5.containedIn(list));
  list->push_back(krb5);
  EXPECT_TRUE(krb5.containedIn(list));
  EXPECT_FALSE(empty.containedIn(list));
}

TEST(GssOid, SetsFromAndToTheGssApiForm) {
  OidList list = Oid::createSet(A());
  // An empty list yields no GSS-API set at all, and a null set yields an invalid list.
  EXPECT_EQ(Oid::createTmpMechSet(list, A())->getMechSet(), nullptr);  // empty list: no set
  EXPECT_FALSE(Oid::createSet(nullptr, A()).is_valid());

  list->push_back(Oid("1.3.6.1.5.5.2", A()));
  list->push_back(Oid("1.2.840.113554.1.2.2", A()));
  duz::smart_ptr<GssMechSet> set = Oid::createTmpMechSet(list, A());
  ASSERT_NE(set->getMechSet(), nullptr);
  ASSERT_EQ(set->getMechSet()->count, 2u);
  // The temporary set points into the list's own bytes, so the list has to stay alive and
  // unchanged while the set is in use.
  for (size_t i = 0; i < 2; ++i) {  // entries point at the list's bytes
    EXPECT_EQ(set->getMechSet()->elements[i].elements, (*list)[i].getOidDesc().elements);
    EXPECT_EQ(set->getMechSet()->elements[i].length, (*list)[i].getOidDesc().length);
  }
  OidList back = Oid::createSet(set->getMechSet(), A());
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ(text((*back)[0]), "SPNEGO");
  EXPECT_EQ(text((*back)[1]), "Kerberos 5");
  // Converting back copies the bytes, so the new list does not depend on the set.
  EXPECT_NE((*back)[0].getOidDesc().elements, (*list)[0].getOidDesc().elements);  // copies
}

}  // namespace
