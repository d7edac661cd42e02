// Signing, signature checks, certificate signing and validation of the PSE
// certificate store over the stand-in library, with the openssl command as
// the oracle.
#include <functional>

#include "BasisClient/support/trace_recorder.h"
#include "Crypto/Common/Buffer.hpp"
#include "Crypto/Trace.hpp"
#include "Crypto/X509/LockwellCore/Certificate.hpp"
#include "Crypto/X509/LockwellCore/CertificateStoreImpl.hpp"
#include "Crypto/X509/LockwellCore/Fixture.h"

namespace {

using namespace lwl_store_test;
using lwl_test::Pki;
using Crypto::Provider::HashType;
using Crypto::Provider::SignType;
using Impl = Crypto::X509::LockwellCore::CertificateStoreImpl;

// Suite fixture that adds one certificate to the shared PKI before any case runs.
class LockwellCoreSigning : public PseStoreTest {
 protected:
  // Runs after the base suite setup has made the PKI. It does nothing when there is no PKI or a
  // failure is already recorded. When openssl cannot make the extra certificate, it stores the
  // error in failure_, as the base setup does.
  static void SetUpTestSuite() {
    PseStoreTest::SetUpTestSuite();
    // A leaf signed by the intermediate that expired yesterday.
    if (pki_ != nullptr && failure_.empty() &&
        !pki_->run({"x509", "-req", "-in", pki_->f("leaf.csr"), "-CA", pki_->f("intermediate.pem"), "-CAkey",
                    pki_->f("intermediate.key"), "-days", "-1", "-set_serial", "7", "-outform", "DER", "-out",
                    pki_->f("expired.der")}))
      failure_ = pki_->error();
  }
};

// Copies exactly size() bytes, so embedded NUL bytes reach the duz string intact.
duz::string text(const std::string& s) { return duz::string(s.data(), s.size(), Crypto::getAllocator()); }
// Copies size() bytes instead of stopping at the first NUL, which matters for binary DER
// signatures.
std::string str(const duz::string& s) { return std::string(s.c_str(), s.size()); }

// A PSE over a PKCS#12 file of the PKI; its store, open.
CertificateStoreHndl pseFrom(const std::string& pse, const char* p12, const char* pass) {
  // Reads the PKCS#12 bytes from the suite's PKI folder. A failed import is reported with the file
  // name but does not stop the case.
  const std::string bytes = PseStoreTest::pki().read(p12);
  CertificateStoreHndl s = makeStore(pse);
  EXPECT_TRUE(s->importPKCS12(bytes.data(), bytes.size(), text(pass))) << p12;
  // Opened after the import, so the returned store is ready to sign, verify and look up
  // certificates.
  s->open();
  return s;
}

// Decodes DER through the loaded binding and wraps the raw certificate in a certificate handle. A
// nonzero decode result is reported as a test failure.
CertificateHndl certificate(const std::string& der) {
  LockwellCoreRAW::LWL_Certificate* c = nullptr;
  // Only works after loadBinding has run in this process.
  Crypto::Provider::LockwellCoreLib& api = *LockwellCoreLib::getInstance();
  EXPECT_EQ(api.qorsecu_decode_cert(der.data(), static_cast<uint32_t>(der.size()), &c), 0);
  return Crypto::X509::LockwellCore::Certificate::create(Crypto::getAllocator(), c, api);
}

// Runs without a child process, since the name tables are static and need no library.
TEST(LockwellCoreSigningNames, HashAndSignatureTexts) {
  const struct {
    HashType hash;
    const char* text;
  } hashes[] = {{Crypto::Provider::SHA384, "SHA384"}, {Crypto::Provider::SHA512, "SHA512"},
                {Crypto::Provider::SHA256, "SHA256"}, {Crypto::Provider::SHA1, "SHA1"},
                {Crypto::Provider::MD5, "SHA1"},      {Crypto::Provider::DSS1, "SHA1"}};
  // The table expects MD5 and DSS1 to map to the SHA1 name, like SHA1 itself.
  for (const auto& h : hashes) EXPECT_STREQ(Impl::hashName(h.hash), h.text) << h.hash;
  EXPECT_STREQ(Impl::signName(Crypto::Provider::RSA), "PKCS1-V1.5");
  EXPECT_STREQ(Impl::signName(Crypto::Provider::DSA), "DSA");
}

// For each hash, signs the same data. openssl then checks the detached CMS against the chain
// twice: with the real content it must pass, and with one byte appended it must fail. Finally the
// printed CMS structure is searched for the expected digest algorithm.
TEST_F(LockwellCoreSigning, SignsDetachedCmsThatOpensslVerifies) {
  veldra_test::TempDir dir("lwl-sign");
  VELDRA_EXPECT_IN_CHILD(([&] {
    loadBinding(dir.path());
    CertificateStoreHndl s = pseFrom(dir.file("leaf.pse"), "leaf.p12", "secret");
    // The length 11 keeps the embedded NUL. The signed bytes therefore include it, and signing
    // that stopped at the NUL would fail the openssl check against the full file.
    const std::string data = std::string("signed\0data", 11);
    ASSERT_TRUE(pki_->write("data", data));
    ASSERT_TRUE(pki_->write("other", data + "!"));
    const struct {
      HashType hash;
      const char* digest;  // as openssl prints the signer's digest algorithm
    } cases[] = {{Crypto::Provider::SHA256, "sha256"}, {Crypto::Provider::SHA384, "sha384"},
                 {Crypto::Provider::SHA512, "sha512"}, {Crypto::Provider::MD5, "sha1"},
                 {Crypto::Provider::DSS1, "sha1"}};
    // MD5 and DSS1 are expected to appear as sha1 in the CMS, matching what hashName gives for
    // them.
    for (const auto& c : cases) {
      duz::string signature(Crypto::getAllocator());
      ASSERT_TRUE(s->signData(data.data(), data.size(), signature, c.hash, Crypto::Provider::RSA)) << c.digest;
      ASSERT_TRUE(pki_->write("signature.der", str(signature)));
      const std::vector<std::string> verify = {"cms", "-verify", "-binary", "-inform", "DER", "-in",
                                               pki_->f("signature.der"), "-CAfile", pki_->f("chain.pem"),
                                               "-purpose", "any", "-out", "/dev/null", "-content"};
      // The good and bad commands differ only in the content file appended after -content.
      std::vector<std::string> good = verify, bad = verify;
      good.push_back(pki_->f("data"));
      bad.push_back(pki_->f("other"));
      veldra_test::ProgramResult ok = lwl_test::openssl(good);
      EXPECT_EQ(ok.status, 0) << c.digest << ok.err;
      EXPECT_NE(lwl_test::openssl(bad).status, 0) << c.digest;
      veldra_test::ProgramResult shown = lwl_test::openssl(
          {"cms", "-cmsout", "-print", "-inform", "DER", "-in", pki_->f("signature.der"), "-noout"});
      // The trailing space makes the digest name end there, so a longer algorithm name that merely
      // starts with it cannot match.
      EXPECT_NE(shown.out.find(std::string("algorithm: ") + c.digest + " "), std::string::npos) << c.digest;
    }
    // An RSA key cannot sign as DSA: false, nothing stored.
    duz::string signature("left", Crypto::getAllocator());
    // The output string starts as "left". The empty check afterwards shows that the failing call
    // clears it rather than leaving the old text.
    EXPECT_FALSE(s->signData(data.data(), data.size(), signature, Crypto::Provider::SHA256, Crypto::Provider::DSA));
    EXPECT_TRUE(signature.empty());
    // A PSE without key signs nothing.
    CertificateStoreHndl trustOnly = pseFrom(dir.file("trust.pse"), "root-nokey.p12", "secret");
    // Reuses the signature string that the previous failure emptied.
    EXPECT_FALSE(trustOnly->signData("x", 1, signature, Crypto::Provider::SHA256, Crypto::Provider::RSA));
    // A store over a file that was never made has no key to sign with, so it gives false.
    EXPECT_FALSE(makeStore("missing.pse")->signData("x", 1, signature, Crypto::Provider::SHA256,
                                                     Crypto::Provider::RSA));
  })());
}

// Signatures made by the store and by openssl cms -sign are both checked by a third PSE made from
// the same PKCS#12 file.
TEST_F(LockwellCoreSigning, VerifiesSignaturesByTheirSigner) {
  veldra_test::TempDir dir("lwl-sign");
  VELDRA_EXPECT_IN_CHILD(([&] {
    loadBinding(dir.path());
    CertificateStoreHndl leaf = pseFrom(dir.file("leaf.pse"), "leaf.p12", "secret");
    const std::string data = "the text";
    duz::string ours(Crypto::getAllocator());
    ASSERT_TRUE(leaf->signData(data.data(), data.size(), ours, Crypto::Provider::SHA256, Crypto::Provider::RSA));
    // One made by the openssl command with the leaf's key.
    ASSERT_TRUE(pki_->write("text", data));
    ASSERT_TRUE(pki_->run({"cms", "-sign", "-binary", "-in", pki_->f("text"), "-signer", pki_->f("leaf.pem"),
                           "-inkey", pki_->f("leaf.key"), "-outform", "DER", "-out", pki_->f("theirs.der")}));
    // openssl's DER output, carried as a duz string byte for byte.
    const duz::string theirs = text(pki_->read("theirs.der"));
    // A PSE that knows the chain but has no key of its own checks them too.
    CertificateStoreHndl verifier = pseFrom(dir.file("verifier.pse"), "leaf.p12", "secret");

    // The empty string serves both as a missing signature and as "no signer named".
    const duz::string none(Crypto::getAllocator());
    const struct {
      const char* what;
      const duz::string& signature;
      std::string cleartext;
      std::string signer;
      bool valid;
    } cases[] = {
        {"ours", ours, data, "", true},
        {"theirs", theirs, data, "", true},
        {"signer named", ours, data, Pki::kLeaf, true},
        {"other signer named", ours, data, Pki::kRoot, false},
        {"text changed", ours, data + ".", "", false},
        {"no signature", none, data, "", false},
        {"not a signature", text(pki_->read("root.der")), data, "", false},
    };
    // With an empty signer, the signer comes from the signature. Naming the root for a signature
    // made by the leaf gives false.
    for (const auto& c : cases)
      EXPECT_EQ(verifier->verifySignature(c.signature, text(c.cleartext), text(c.signer), Crypto::Provider::SHA256,
                                          Crypto::Provider::RSA),
                c.valid)
          << c.what;
    // A PSE that does not know the signer.
    CertificateStoreHndl stranger = pseFrom(dir.file("stranger.pse"), "root.p12", "");
    // The root-only PSE does not hold the leaf as a known signer, so even openssl's valid
    // signature is refused.
    EXPECT_FALSE(stranger->verifySignature(theirs, text(data), none, Crypto::Provider::SHA256, Crypto::Provider::RSA));
  })());
}

TEST_F(LockwellCoreSigning, SignsAnotherStoresCertificate) {
  veldra_test::TempDir dir("lwl-sign");
  VELDRA_EXPECT_IN_CHILD(([&] {
    loadBinding(dir.path());
    CertificateStoreHndl root = pseFrom(dir.file("root.pse"), "root.p12", "");
    CertificateStoreHndl server = makeStore("server.pse");
    // The server PSE starts out self-signed. signCertificate replaces its certificate with one
    // issued by the root store's key and rewrites the file.
    ASSERT_TRUE(server->createSelfSignedCertificate("CN=server.example, O=Veldra Test, C=DE"));
    ASSERT_TRUE(root->signCertificate(*server));
    EXPECT_NE(lwl(server).getProfile(), nullptr);  // open again
    // The rewritten file keeps mode 0600.
    EXPECT_EQ(lwl_test::fileMode(dir.file("server.pse")), 0600u);

    const std::string pem = dir.file("server.pem");
    veldra_test::ProgramResult got = lwl_test::openssl(
        {"pkcs12", "-in", dir.file("server.pse"), "-passin", "pass:", "-nokeys", "-clcerts", "-out", pem});
    ASSERT_EQ(got.status, 0) << got.err;
    // The CA file holds only the root, so verification passes only if the root issued the
    // certificate directly.
    veldra_test::ProgramResult ok = lwl_test::openssl({"verify", "-CAfile", pki_->f("root.pem"), pem});
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    veldra_test::ProgramResult shown = lwl_test::openssl({"x509", "-in", pem, "-noout", "-enddate"});
    EXPECT_NE(shown.out.find("notAfter=Jan  1 02:00:01 2038 GMT"), std::string::npos) << shown.out;
    // The signed PSE holds the issuer's certificate as well.
    CertificateHndl issuer = server->findCertificate(Pki::kRoot);
    ASSERT_TRUE(issuer.is_valid());
    Crypto::Buffer der;
    issuer->getASN1Encoded(der);
    // The stored issuer certificate must match the root's DER byte for byte.
    EXPECT_EQ(std::string(static_cast<const char*>(der.get()), der.size_used()), pki_->read("root.der"));

    // A signer without a PSE: false, the store to be signed left closed and unchanged.
    const std::string before = bytesOf(dir.file("server.pse"));
    EXPECT_FALSE(makeStore("missing.pse")->signCertificate(*server));
    // After the failed attempt the server store has no profile.
    EXPECT_EQ(lwl(server).getProfile(), nullptr);
    EXPECT_EQ(bytesOf(dir.file("server.pse")), before);
  })());
}

TEST_F(LockwellCoreSigning, ValidatesAgainstTheTrustedCertificatesOfThePse) {
  veldra_test::TempDir dir("lwl-sign");
  VELDRA_EXPECT_IN_CHILD(([&] {
    loadBinding(dir.path());
    // This PSE holds the root as a trusted certificate and has no own key.
    CertificateStoreHndl trust = pseFrom(dir.file("trust.pse"), "root-nokey.p12", "secret");
    CertificateHndl leaf = certificate(pki_->read("leaf.der"));
    CertificateHndl intermediate = certificate(pki_->read("intermediate.der"));
    CertificateHndl expired = certificate(pki_->read("expired.der"));
    CertificateHndl none;
    duz::vector<CertificateHndl> chain(Crypto::getAllocator()), empty(Crypto::getAllocator());
    chain.push_back(intermediate);
    EXPECT_TRUE(trust->validateCertificate(leaf, chain));
    EXPECT_FALSE(trust->validateCertificate(leaf, empty));  // the intermediate is missing
    // The intermediate was issued by the trusted root, so it needs no chain.
    EXPECT_TRUE(trust->validateCertificate(intermediate, empty));
    EXPECT_FALSE(trust->validateCertificate(expired, chain));  // out of its validity period
    // A null certificate handle gives false instead of raising.
    EXPECT_FALSE(trust->validateCertificate(none, chain));
    duz::vector<CertificateHndl> withNull(Crypto::getAllocator());
    withNull.push_back(none);
    // A null entry inside the chain likewise gives false.
    EXPECT_FALSE(trust->validateCertificate(leaf, withNull));
    // A PSE that trusts nothing of this PKI, and a store that is not open.
    CertificateStoreHndl stranger = makeStore("stranger.pse");
    // The stranger PSE holds only its own self-signed certificate and nothing of the test PKI.
    ASSERT_TRUE(stranger->createSelfSignedCertificate("CN=stranger"));
    EXPECT_FALSE(stranger->validateCertificate(leaf, chain));
    // A fresh store over trust.pse has not been opened, so it validates nothing even though its
    // file trusts the root.
    EXPECT_FALSE(makeStore("trust.pse")->validateCertificate(leaf, chain));
  })());
}

// The trace lines that tell a user what went wrong, from a table of calls.
TEST_F(LockwellCoreSigning, TracesSayWhatHappened) {
  veldra_test::TempDir dir("lwl-sign");
  VELDRA_EXPECT_IN_CHILD(([&] {
    // makeHandler sets recorder, and the loop reads it after each call.
    basis_test::RecordingHandler* recorder = nullptr;
    Diagnose::TraceOutputHandlerHandle h = basis_test::makeHandler(recorder);
    Diagnose::TraceBaseOutputHandler::setOutputHandler(h);
    // Full debug level, so the lines looked for below are emitted at all.
    TRACE_CRYPTO.m_Topic.setGlobalLevel(Diagnose::Trace_FullDebug);
    loadBinding(dir.path());
    // A PKCS#12 file with the leaf certificate but neither key nor chain, used by the failing
    // import case.
    ASSERT_TRUE(pki_->run({"pkcs12", "-export", "-nokeys", "-in", pki_->f("leaf.pem"), "-passout", "pass:secret",
                           "-out", pki_->f("leaf-nokey.p12")}));
    CertificateStoreHndl leaf = pseFrom(dir.file("leaf.pse"), "leaf.p12", "secret");
    CertificateStoreHndl trust = pseFrom(dir.file("trust.pse"), "root-nokey.p12", "secret");
    const duz::string none(Crypto::getAllocator());
    duz::string signature(Crypto::getAllocator());
    // A real signature by the leaf, for the verify case that names the wrong signer.
    ASSERT_TRUE(leaf->signData("x", 1, signature, Crypto::Provider::SHA256, Crypto::Provider::RSA));
    CertificateHndl expired = certificate(pki_->read("expired.der"));
    duz::vector<CertificateHndl> empty(Crypto::getAllocator());
    const std::string nokey = pki_->read("leaf-nokey.p12");

    // Each entry pairs a call with one line its trace output must contain. In the x.pse case, the
    // first create succeeds, so the second one meets an existing file.
    const struct {
      std::function<void()> call;
      std::string line;  // one statement of it
    } cases[] = {
        {[&] { leaf->open(); }, "PSE already loaded"},
        {[&] { leaf->verifySignature(signature, text("x"), text(Pki::kRoot), Crypto::Provider::SHA256,
                                     Crypto::Provider::RSA); },
         "verifySignature: Unknown Signer"},
        {[&] { trust->validateCertificate(expired, empty); },
         "Certificate not valid! (SsfCheckCertificateValidity: 30)"},
        {[&] { leaf->signData("x", 1, signature, Crypto::Provider::SHA256, Crypto::Provider::DSA); },
         "Invalid or unknown signature algorithm!"},
        // Without key and without chain (0xC27): the chain retry comes first, and fails.
        {[&] { EXPECT_FALSE(makeStore("nokey.pse")->importPKCS12(nokey.data(), nokey.size(), text("secret"))); },
         "importing invalid certificate (or chain)!"},
        {[&] { EXPECT_FALSE(makeStore(dir.file("x.pse"))->createSelfSignedCertificate("CN=x") &&
                            makeStore(dir.file("x.pse"))->createSelfSignedCertificate("CN=x")); },
         "createSelfSignedCertificate: PSE store " + dir.file("x.pse") + " already exists!"},
    };
    // Clearing before each call ties every expected line to its own call's output.
    for (const auto& c : cases) {
      recorder->chunks.clear();
      c.call();
      // Searching with the newline appended makes the expected text end exactly where a trace line
      // ends.
      EXPECT_NE(recorder->all().find(c.line + "\n"), std::string::npos) << c.line << "\n" << recorder->all();
    }
    EXPECT_EQ(recorder->all().find("importing certificate without private key!"), std::string::npos);
  })());
}

}  // namespace
