// Certificates and public keys over OpenSSL, against files made by the
// openssl command and what the command prints about them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Crypto/Allocator.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/Raised.h"
#include "Crypto/Trace.hpp"
#include "Crypto/X509/Doubles.h"
#include "Crypto/X509/OpenSSL/Certificate.hpp"
#include "Crypto/X509/OpenSSL/Files.h"
#include "Crypto/X509/OpenSSL/Principal.hpp"
#include "Crypto/X509/OpenSSL/PublicKey.hpp"
#include "duz/bad_alloc"
#include "duz/exception"
#include "duz/test_allocator.h"
#include "support/skip.h"
#include "support/trace_capture.h"

namespace {

using Crypto::Provider::OpenSSL;
using crypto_test::OpensslFolder;
using crypto_test::raisedBy;
namespace X = Crypto::X509;
namespace ossl = Crypto::Provider::ossl;

// The name options that print a name as Principal::getName does.
const char kNameOptions[] = "esc_2253,esc_ctrl,use_quote,utf8,dump_unknown,dump_der,sep_comma_plus_space,dn_rev,sname";

// Copies exactly size() bytes from c_str(), so the comparison covers the whole string, including
// any zero byte inside it.
std::string str(const duz::string& s) { return std::string(s.c_str(), s.size()); }

// The certificate files are shared by every test of the suite. They are made once in
// SetUpTestSuite and reached through the static folder.
class OpenSSLCertificate : public ::testing::Test {
 protected:
  // Each req depends on a key made by an earlier step. The DSA key also needs the parameter file
  // made just before it, so the order of these runs must be kept.
  static void SetUpTestSuite() {
    // Leaving files null makes SetUp report the missing command or library for each test, instead
    // of every openssl run failing here.
    if (crypto_test::opensslProgram().empty() || !OpenSSL::getInstance().isInitialized()) return;
    files.reset(new OpensslFolder);
    const OpensslFolder& f = *files;
    // The RSA key signs both RSA certificates, and later the data in the signature test.
    f.run({"genrsa", "-out", f.file("rsa.pem"), "2048"});
    // full.pem has a serial with a leading zero byte and an O value containing a comma, which
    // comes back quoted. Its alternative names put an IP and an email entry between and after the
    // two DNS entries.
    f.run({"req", "-x509", "-new", "-key", f.file("rsa.pem"), "-out", f.file("full.pem"), "-days", "30", "-sha256",
           "-set_serial", "0x00F123456789ABCDEF01", "-subj", "/C=DE/O=Acme, Inc./CN=Host.Example", "-addext",
           "subjectAltName=DNS:a.example,IP:10.0.0.1,DNS:b.example,email:x@y.example"});
    // plain.pem has serial 0, no extensions, a SHA-1 signature and only a common name.
    f.run({"req", "-x509", "-new", "-key", f.file("rsa.pem"), "-out", f.file("plain.pem"), "-days", "1", "-sha1",
           "-set_serial", "0", "-subj", "/CN=only.example"});
    f.run({"genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024", "-out",
           f.file("dsaparam.pem")});
    f.run({"genpkey", "-paramfile", f.file("dsaparam.pem"), "-out", f.file("dsa.pem")});
    f.run({"req", "-x509", "-new", "-key", f.file("dsa.pem"), "-out", f.file("dsacert.pem"), "-subj", "/CN=dsa"});
    // The EC certificate exists to show that an EC key has no crypto type the provider knows.
    f.run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", f.file("ec.pem")});
    f.run({"req", "-x509", "-new", "-key", f.file("ec.pem"), "-out", f.file("eccert.pem"), "-subj", "/CN=ec"});
  }
  // Releases the shared folder after the suite's last test.
  static void TearDownTestSuite() { files.reset(); }

  // Checked in this order: the command, then the library, then the files that SetUpTestSuite must
  // have made.
  void SetUp() override {
    VELDRA_REQUIRE(!crypto_test::opensslProgram().empty(), "the openssl command");
    ASSERT_TRUE(OpenSSL::getInstance().isInitialized());
    ASSERT_TRUE(files != nullptr);
  }

  // EXPECT rather than ASSERT, so a failed read still reaches create with a null pointer; create
  // is shown to tolerate that elsewhere in this suite. The certificate and everything it hands out
  // use allocator a.
  static X::CertificateHndl load(const std::string& name, duz::allocator& a = Crypto::getAllocator()) {
    OpenSSL& api = OpenSSL::getInstance();
    ossl::X509* x = crypto_test::readPemCertificate(api, files->file(name));
    EXPECT_NE(x, nullptr) << name;
    return X::OpenSSL::Certificate::create(x, api, a);
  }
  // Runs "openssl x509 -in file -noout" plus the given options. It returns standard output, or ""
  // together with a test failure.
  static std::string cli(const std::string& name, std::vector<std::string> options) {
    std::vector<std::string> args = {"x509", "-in", files->file(name), "-noout"};
    args.insert(args.end(), options.begin(), options.end());
    return files->run(args);
  }

  static std::unique_ptr<OpensslFolder> files;
};
std::unique_ptr<OpensslFolder> OpenSSLCertificate::files;

TEST_F(OpenSSLCertificate, FieldsMatchTheOpensslCommand) {
  for (const char* name : {"full.pem", "plain.pem", "dsacert.pem"}) {
    SCOPED_TRACE(name);
    X::CertificateHndl cert = load(name);
    ASSERT_TRUE(cert.is_valid());
    EXPECT_EQ(cert->getType(), Crypto::Provider::TypeOpenSSL);
    duz::string text(Crypto::getAllocator());

    // kNameOptions makes openssl print names in the same form as getName, so the strings can be
    // compared directly.
    const std::string names = cli(name, {"-subject", "-issuer", "-nameopt", kNameOptions});
    X::PrincipalHndl subject = cert->getSubject(), issuer = cert->getIssuer();
    ASSERT_TRUE(subject.is_valid() && issuer.is_valid());
    subject->getName(text);
    EXPECT_EQ(str(text), OpensslFolder::field(names, "subject="));
    issuer->getName(text);
    EXPECT_EQ(str(text), OpensslFolder::field(names, "issuer="));
    // Every certificate here is made by "req -x509" with its own key, so the subject and issuer
    // names are the same.
    EXPECT_TRUE(*subject == *issuer);  // self-signed

    cert->getSerialNo(text);
    EXPECT_EQ(str(text), OpensslFolder::field(cli(name, {"-serial"}), "serial="));
    const std::string dates = cli(name, {"-dates"});
    cert->getValidity(text);
    // openssl prints the notBefore= and notAfter= lines. getValidity must give exactly those two
    // lines, without the final newline.
    EXPECT_EQ(str(text) + "\n", dates);
    const std::string from = OpensslFolder::field(dates, "notBefore="), to = OpensslFolder::field(dates, "notAfter=");
    veldra_test::TempDir scratch("ossl-date");
    // date -u -d turns each printed time into seconds since the epoch, with a trailing newline.
    // getValidFrom and getValidTo must give those same UTC second counts.
    veldra_test::ProgramResult f = veldra_test::runProgram("/bin/date", {"-u", "-d", from, "+%s"}, scratch.path());
    veldra_test::ProgramResult t = veldra_test::runProgram("/bin/date", {"-u", "-d", to, "+%s"}, scratch.path());
    EXPECT_EQ(std::to_string(cert->getValidFrom()) + "\n", f.out);
    EXPECT_EQ(std::to_string(cert->getValidTo()) + "\n", t.out);

    cert->getAlgorithm(text);
    // field stops at the first line with the prefix, which is the algorithm in the certificate
    // body of the -text output.
    EXPECT_EQ(str(text), OpensslFolder::field(cli(name, {"-text"}), "Signature Algorithm: "));
    cert->getFingerprint(text);
    // The fingerprint must match openssl's SHA-1 fingerprint text character for character.
    EXPECT_EQ(str(text), OpensslFolder::field(cli(name, {"-fingerprint", "-sha1"}), "Fingerprint="));
  }
  // The serial 0 of plain.pem is printed as one byte.
  duz::string serial(Crypto::getAllocator());
  // A zero serial still gives one byte, two hex digits, not an empty string.
  load("plain.pem")->getSerialNo(serial);
  EXPECT_EQ(str(serial), "00");
}

TEST_F(OpenSSLCertificate, DNSNamesAreTheAlternativeNamesOfKindDNSInOrder) {
  duz::allocator& a = Crypto::getAllocator();
  duz::vector<duz::string> names(a);
  // The stale entry shows that getDNSNames replaces the vector's contents rather than appending to
  // it.
  names.push_back(duz::string("old", a));
  load("full.pem")->getDNSNames(names);
  // Only the two DNS entries survive, in certificate order; the IP and email entries between and
  // after them are dropped.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(str(names[0]), "a.example");
  EXPECT_EQ(str(names[1]), "b.example");

  // No extension: nothing, although the subject has a common name.
  load("plain.pem")->getDNSNames(names);
  // The common name is not used as a fallback, and the earlier contents are cleared again.
  EXPECT_EQ(names.size(), 0u);
}

TEST_F(OpenSSLCertificate, NoEncodedFormsAndNothingWithoutAnX509) {
  duz::allocator& a = Crypto::getAllocator();
  X::CertificateHndl cert = load("full.pem");
  // Both outputs start non-empty, so the size checks prove the encoded forms are emptied rather
  // than left as they were.
  Crypto::Buffer der("abc", 3);
  cert->getASN1Encoded(der);
  EXPECT_EQ(der.size_used(), 0u);
  duz::string b64("abc", a);
  cert->getB64Encoded(b64);
  EXPECT_EQ(b64.size(), 0u);

  // A certificate without an X509 gives invalid handles, empty text, zero times and an emptied
  // name list.
  X::CertificateHndl none = X::OpenSSL::Certificate::create(nullptr, OpenSSL::getInstance(), a);
  EXPECT_FALSE(none->getSubject().is_valid());
  EXPECT_FALSE(none->getIssuer().is_valid());
  EXPECT_FALSE(none->getPublicKey().is_valid());
  duz::string text("x", a);
  none->getSerialNo(text);
  EXPECT_EQ(text.size(), 0u);
  none->getFingerprint(text);
  EXPECT_EQ(text.size(), 0u);
  EXPECT_EQ(none->getValidFrom(), 0u);
  duz::vector<duz::string> names(a);
  names.push_back(duz::string("old", a));
  none->getDNSNames(names);
  EXPECT_EQ(names.size(), 0u);
}

TEST_F(OpenSSLCertificate, ObjectsLiveInTheCertificatesAllocatorAndGoBackToIt) {
  test::TestAllocator a;
  {
    // Every allocation for the certificate, its principals and its key goes through the counting
    // allocator a.
    X::CertificateHndl cert = load("full.pem", a);
    X::PrincipalHndl subject = cert->getSubject();
    X::PublicKeyHndl key = cert->getPublicKey();
    // The subject and key are still used after this, so they must not depend on the certificate
    // handle being alive.
    cert.reset();  // what the certificate handed out outlives it
    duz::string text(Crypto::getAllocator());
    subject->getName(text);
    // The name is printed in reverse order, and O is quoted because its value has a comma.
    EXPECT_EQ(str(text), "CN=Host.Example, O=\"Acme, Inc.\", C=DE");
    EXPECT_EQ(key->getSize(), 2048u);
    EXPECT_GT(a.outstanding(), 0u);
  }
  // Once all handles are gone, every block taken from a has been given back.
  EXPECT_EQ(a.outstanding(), 0u);

  // No memory for the key object: a null key, traced; for a principal the
  // exception goes on. The library's objects are freed (the leak checker of
  // the x86-64 build would see them).
  X::CertificateHndl cert = load("full.pem", a);
  veldra_test::TopicTraceCapture trace(TRACE_CRYPTO, Diagnose::Trace_Error);
  // With a budget of 0 the next allocation fails. getPublicKey catches the failure, traces "1: bad
  // alloc!" and returns null, while getSubject and getIssuer let it propagate. Setting -1 lifts
  // the limit before the trace is read.
  a.budget = 0;
  EXPECT_FALSE(cert->getPublicKey().is_valid());
  EXPECT_THROW(cert->getSubject(), duz::bad_alloc);
  EXPECT_THROW(cert->getIssuer(), duz::bad_alloc);
  a.budget = -1;
  EXPECT_NE(trace.traced().find("1: bad alloc!"), std::string::npos) << trace.traced();
}

TEST_F(OpenSSLCertificate, PublicKeyKindAndSize) {
  struct Case {
    const char* file;
    X::Key::CryptoType type;
  } cases[] = {{"full.pem", X::Key::RSA}, {"dsacert.pem", X::Key::DSA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    X::PublicKeyHndl key = load(c.file)->getPublicKey();
    ASSERT_TRUE(key.is_valid());
    EXPECT_EQ(key->getKeyType(), X::Key::PUBLIC);
    EXPECT_EQ(key->getCryptoType(), c.type);
    // The -text line "Public-Key: (2048 bit)" gives "2048 bit)" after the prefix, hence the suffix
    // on the expected size.
    const std::string bits = OpensslFolder::field(cli(c.file, {"-text"}), "Public-Key: (");
    EXPECT_EQ(std::to_string(key->getSize()) + " bit)", bits);
  }
  X::PublicKeyHndl ec = load("eccert.pem")->getPublicKey();
  ASSERT_TRUE(ec.is_valid());
  // raisedBy catches what getCryptoType raises for an EC key, and its text must name the unknown
  // type.
  const std::string text = raisedBy([&] { ec->getCryptoType(); }).text;
  EXPECT_NE(text.find("Crypto Type Not Known!"), std::string::npos) << text;
}

TEST_F(OpenSSLCertificate, VerifiesSignaturesMadeByTheOpensslCommand) {
  const std::string data = "The data the openssl command signed, in two pieces.";
  {
    FILE* out = fopen(files->file("data.bin").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fwrite(data.data(), 1, data.size(), out);
    fclose(out);
  }
  struct Case {
    const char* cert;
    const char* key;
    const char* digest;
    Crypto::Provider::HashType hash;
  } cases[] = {{"full.pem", "rsa.pem", "-md5", Crypto::Provider::MD5},
               {"full.pem", "rsa.pem", "-sha1", Crypto::Provider::SHA1},
               {"full.pem", "rsa.pem", "-sha256", Crypto::Provider::SHA256},
               {"dsacert.pem", "dsa.pem", "-sha1", Crypto::Provider::DSS1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + c.digest);
    // The digest and certificate are part of the file name, so the cases never overwrite each
    // other's signatures.
    const std::string sigFile = files->file(std::string("sig") + c.digest + c.cert);
    files->run({"dgst", c.digest, "-sign", files->file(c.key), "-out", sigFile, files->file("data.bin")});
    std::string sig = veldra_test::readFile(sigFile);
    ASSERT_FALSE(sig.empty());
    X::PublicKeyHndl key = load(c.cert)->getPublicKey();
    ASSERT_TRUE(key.is_valid());
    for (bool tamper : {false, true}) {
      std::string s = sig;
      // Flipping the lowest bit of the middle byte must make verification fail, while the
      // untouched copy must pass.
      if (tamper) s[s.size() / 2] ^= 0x01;
      X::VerifyCtx ctx = nullptr;
      key->verifyInit(ctx, c.hash);
      ASSERT_NE(ctx, nullptr);
      // The data is fed in two pieces, 10 bytes and the rest, to show that updates accumulate.
      key->verifyUpdate(ctx, data.data(), 10);
      key->verifyUpdate(ctx, data.data() + 10, data.size() - 10);
      EXPECT_EQ(key->verifyFinal(ctx, reinterpret_cast<unsigned char*>(&s[0]), unsigned(s.size())), !tamper);
      key->verifyFree(ctx);
      // verifyFree also resets the caller's context to null.
      EXPECT_EQ(ctx, nullptr);
    }
  }
}

TEST_F(OpenSSLCertificate, VerificationMisuseIsTracedNeverRaised) {
  X::PublicKeyHndl key = load("full.pem")->getPublicKey();
  veldra_test::TopicTraceCapture trace(TRACE_CRYPTO, Diagnose::Trace_Warning);
  // Any non-null value works here. verifyInit must overwrite it with null for an unknown hash, not
  // leave it in place.
  X::VerifyCtx ctx = reinterpret_cast<X::VerifyCtx>(&trace);
  for (Crypto::Provider::HashType unknown : {Crypto::Provider::SHA384, Crypto::Provider::SHA512}) {
    key->verifyInit(ctx, unknown);
    EXPECT_EQ(ctx, nullptr);
  }
  key->verifyUpdate(ctx, "x", 1);
  unsigned char sig[4] = {1, 2, 3, 4};
  EXPECT_FALSE(key->verifyFinal(ctx, sig, sizeof sig));
  // Nothing is traced here: the expected text holds five "Wrong Parameters!" lines, coming from
  // the null-context update, the null-context final, the null data, the zero length and the null
  // signature.
  key->verifyFree(ctx);  // a null context: nothing
  key->verifyInit(ctx, Crypto::Provider::SHA256);
  key->verifyUpdate(ctx, nullptr, 1);
  key->verifyUpdate(ctx, "x", 0);
  EXPECT_FALSE(key->verifyFinal(ctx, nullptr, 4));
  EXPECT_FALSE(key->verifyFinal(ctx, sig, sizeof sig));  // a wrong signature: false, silently or traced
  key->verifyFree(ctx);
  // A wrong signature may add a library error line at the end.
  const std::string expected =
      "1: Unknown Hash Type!\n1: Unknown Hash Type!\n2: Wrong Parameters!\n2: Wrong Parameters!\n"
      "2: Wrong Parameters!\n2: Wrong Parameters!\n2: Wrong Parameters!\n";
  // Only the prefix is compared, because the wrong signature may append a library error line.
  EXPECT_EQ(trace.traced().substr(0, expected.size()), expected);
}

TEST_F(OpenSSLCertificate, SubjectEqualsAPrincipalOfTheSameNameOnly) {
  duz::allocator& a = Crypto::getAllocator();
  X::PrincipalHndl subject = load("plain.pem")->getSubject();
  X::PrincipalHndl same = crypto_test::principal("CN=only.example", a);
  X::PrincipalHndl other = crypto_test::principal("CN=other.example", a);
  test::NamePrincipal foreign("CN=only.example", a);
  EXPECT_TRUE(*subject == *same);
  EXPECT_FALSE(*subject == *other);
  // A principal of another class is not equal, even when its name text is the same.
  EXPECT_FALSE(*subject == foreign);
}

}  // namespace
