// The PSE certificate store over the stand-in library: names, opening,
// creating, importing and exporting PSE files (read back by the openssl
// command), certificates put, found and listed, the Olvex store.
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

#include "BasisClient/support/trace_recorder.h"
#include "Crypto/Common/Buffer.hpp"
#include "Crypto/Raised.h"
#include "Crypto/Trace.hpp"
#include "Crypto/X509/LockwellCore/Certificate.hpp"
#include "Crypto/X509/LockwellCore/OlvexCertificateStore.hpp"
#include "Crypto/X509/LockwellCore/Fixture.h"

namespace {

using namespace lwl_store_test;
using lwl_test::Pki;
using crypto_test::raisedBy;

// Adds nothing to the base fixture. It only gives these cases their own suite name.
class LockwellCoreStore : public PseStoreTest {};

// Byte-exact copy, so binary PKCS#12 and DER data survive the conversion.
duz::string text(const std::string& s) { return duz::string(s.data(), s.size(), Crypto::getAllocator()); }

// A PSE with the leaf's key, its certificate and the chain as trusted ones.
void importLeaf(const std::string& pse) {
  // A new store for the single import, which writes the PSE file. The store is dropped without
  // ever being opened.
  CertificateStoreHndl s = makeStore(pse);
  const std::string p12 = PseStoreTest::pki().read("leaf.p12");
  ASSERT_TRUE(s->importPKCS12(p12.data(), p12.size(), text("secret")));
}

// Copies exactly size_used bytes of the buffer, so the result can be compared with DER files byte
// for byte.
std::string derOf(const CertificateHndl& c) {
  Crypto::Buffer der;
  c->getASN1Encoded(der);
  return std::string(static_cast<const char*>(der.get()), der.size_used());
}

// Gives the subject name as text up to its first NUL.
std::string subjectOf(const CertificateHndl& c) {
  duz::string name(Crypto::getAllocator());
  c->getSubject()->getName(name);
  return name.c_str();
}

// With PSEDIR set to /s, a relative name is joined to that directory, while absolute names and the
// "#mem" name are kept. The empty name becomes the directory with a trailing slash.
TEST_F(LockwellCoreStore, NamesResolveBelowThePseDirectoryUnlessAbsolute) {
  VELDRA_EXPECT_IN_CHILD(([&] {
    loadBinding("/s");
    const struct {
      const char* name;
      const char* resolved;
    } cases[] = {{"qorcli.pse", "/s/qorcli.pse"}, {"/abs/x.pse", "/abs/x.pse"}, {"#mem", "#mem"}, {"", "/s/"}};
    for (const auto& c : cases) EXPECT_STREQ(makeStore(c.name)->getName(), c.resolved) << c.name;
    // A null name resolves like the empty one.
    EXPECT_STREQ(Store::create(nullptr, Crypto::getAllocator())->getName(), "/s/");
  })());
}

// One case has no file at all; the other has a file that is not PKCS#12. The reasons in the
// messages differ.
TEST_F(LockwellCoreStore, OpenReportsWhyAPseDoesNotOpen) {
  veldra_test::TempDir dir("lwl-store");
  VELDRA_EXPECT_IN_CHILD(([&] {
    loadBinding(dir.path());
    // The garbage file is written into the PKI folder, not into dir, so it is named by its full
    // path.
    ASSERT_TRUE(pki_->write("garbage.pse", "not a PKCS#12 file"));
    const struct {
      std::string name;
      std::string message;
    } cases[] = {
        {dir.file("missing.pse"), "Could not load PSE File " + dir.file("missing.pse") + "(security profile not found)"},
        {pki().f("garbage.pse"), "Could not load PSE File " + pki().f("garbage.pse") + "(security profile not usable)"},
    };
    for (const auto& c : cases) {
      CertificateStoreHndl s = makeStore(c.name);
      // raisedBy runs the call and gives the raised error. Its message carries the resolved path
      // followed by the reason in parentheses.
      EXPECT_EQ(raisedBy([&] { s->open(); }).message, c.message);
      EXPECT_EQ(lwl(s).getProfile(), nullptr);
      // getOwnCertificate tries to open the store itself, and the failed open leaves it without a
      // certificate.
      EXPECT_FALSE(s->getOwnCertificate().is_valid());  // open's failure gives no certificate
    }
  })());
}

TEST_F(LockwellCoreStore, CreatesASelfSignedPseOnceAndNeverOverwritesIt) {
  veldra_test::TempDir dir("lwl-store");
  VELDRA_EXPECT_IN_CHILD(([&] {
    loadBinding(dir.path());
    const char* subject = "CN=self.example, O=Veldra Test, C=DE";
    CertificateStoreHndl s = makeStore("self.pse");
    ASSERT_TRUE(s->createSelfSignedCertificate(subject));
    const std::string pse = dir.file("self.pse");
    // The new PSE file is readable only by its owner.
    EXPECT_EQ(lwl_test::fileMode(pse), 0600u);
    // openssl prints the name with C first and CN last, the reverse of the order in the subject
    // string given to the store.
    EXPECT_EQ(opensslSubject(pse), "subject=C = DE, O = Veldra Test, CN = self.example");
    EXPECT_NE(lwl(s).getProfile(), nullptr);  // open after creation
    EXPECT_FALSE(s->createSelfSignedCertificate(subject));  // open store: false at once

    CertificateHndl own = s->getOwnCertificate();
    ASSERT_TRUE(own.is_valid());
    EXPECT_EQ(subjectOf(own), subject);
    // Self-signed, so the issuer name must equal the subject name.
    EXPECT_EQ(subjectOf(own), [&] {
      duz::string n(Crypto::getAllocator());
      own->getIssuer()->getName(n);
      return std::string(n.c_str());
    }());
    // The same pointer on a second call shows that the own certificate is kept, not rebuilt.
    EXPECT_EQ(s->getOwnCertificate().get(), own.get());  // cached

    // A second store over the existing file: false, the file unchanged, the store left open.
    const std::string before = bytesOf(pse);
    // Made from the full path rather than the bare name. Both resolve to the same file.
    CertificateStoreHndl again = makeStore(pse);
    EXPECT_FALSE(again->createSelfSignedCertificate("CN=other"));
    EXPECT_EQ(bytesOf(pse), before);
    EXPECT_NE(lwl(again).getProfile(), nullptr);

  })());
}


// Re-executed (death test style "threadsafe"): no library may be loaded.
TEST(LockwellCoreStoreWithoutLibrary, EveryLibraryCallRaises300005) {
  // Saves the current style, because the "threadsafe" style re-runs the test binary, where no
  // earlier case has loaded a library. The saved style is restored after the child.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VELDRA_EXPECT_IN_CHILD(([&] {
    ::unsetenv("PSEDIR");
    ::unsetenv("TAVO_INSTALLATION_PATH");  // nothing loaded: the library is not found
    // A relative name needs the PSE directory from the library, so merely making the store raises
    // 300005.
    EXPECT_EQ(raisedBy([&] { makeStore("relative.pse"); }).number, 300005);
    CertificateStoreHndl s = makeStore("/abs/x.pse");  // an absolute name needs no library
    ASSERT_TRUE(s.is_valid());
    // Each of these calls needs the library, so each raises the same number, even on a store
    // created without it.
    for (auto call : std::vector<std::function<void()>>{
             [&] { s->open(); }, [&] { s->getOwnCertificate(); }, [&] { s->exportPKCS12("", "", "/x.p12"); },
             [&] { s->importCert("x", 1); }, [&] { s->findCertificate("CN=x"); }}) {
      EXPECT_EQ(raisedBy(call).number, 300005);
    }
  })());
  // Restored after the child, so later tests run with the style they started with.
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(LockwellCoreStore, ImportsPkcs12RetryingForAChainOrAKeyThatIsMissing) {
  veldra_test::TempDir dir("lwl-store");
  VELDRA_EXPECT_IN_CHILD(([&] {
    loadBinding(dir.path());
    struct Case {
      const char* p12;
      const char* pass;
      bool lengthZero;  // refused: the blob's own DER header never decides how far to read
      bool imported;
      const char* subject;  // of the own certificate afterwards, as openssl reads it
    };
    // A wrong passphrase or a PEM file fails and leaves no readable PSE. The root-only file
    // imports but yields no own certificate, so openssl finds no subject.
    const Case cases[] = {
        {"leaf.p12", "secret", false, true, "subject=C = DE, O = Veldra Test, CN = leaf.example"},
        {"leaf.p12", "secret", true, false, ""},
        {"leaf.p12", "wrong", false, false, ""},
        {"leaf-nochain.p12", "secret", false, true, "subject=C = DE, O = Veldra Test, CN = leaf.example"},  // -a
        {"root-nokey.p12", "secret", false, true, ""},  // -n 0: trusted certificate only
        {"root.pem", "", false, false, ""},
    };
    // Numbers the files, so each case writes a fresh PSE.
    int i = 0;
    for (const Case& c : cases) {
      const std::string pse = dir.file("import" + std::to_string(i++) + ".pse");
      const std::string p12 = pki().read(c.p12);
      CertificateStoreHndl s = makeStore(pse);
      // In the length-zero case the size passed is 0 in place of the real size, and the import
      // must fail.
      EXPECT_EQ(s->importPKCS12(p12.data(), c.lengthZero ? 0 : p12.size(), text(c.pass)), c.imported)
          << c.p12 << " " << c.pass;
      // An empty expected subject means openssl cannot read an own certificate from the file,
      // because the file was never written or holds none.
      EXPECT_EQ(opensslSubject(pse), c.subject) << c.p12;
      if (c.imported) {
        EXPECT_EQ(lwl_test::fileMode(pse), 0600u) << c.p12;
      }
    }
    // Length 0 with a blob whose header claims 64 KiB more than its six
    // bytes: nothing past them is read (the bytes sit in a block of their
    // own size).
    const unsigned char claim[] = {0x30, 0x84, 0x00, 0x01, 0x00, 0x00};
    // The blob gets a heap block of exactly its size. A read past the six bytes then falls outside
    // the allocation, where memory checkers can see it.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[sizeof claim]);
    std::memcpy(exact.get(), claim, sizeof claim);
    EXPECT_FALSE(makeStore(dir.file("claim.pse"))->importPKCS12(exact.get(), 0, text("secret")));
    // A nonzero result from access means no PSE file was created.
    EXPECT_NE(::access(dir.file("claim.pse").c_str(), F_OK), 0);
    // The two-argument form is the empty passphrase.
    const std::string root = pki().read("root.p12");
    // Imports root.p12 with the empty passphrase through the overload without a passphrase
    // argument.
    EXPECT_TRUE(makeStore("two.pse")->importPKCS12(root.data(), root.size()));
    EXPECT_EQ(opensslSubject(dir.file("two.pse")), "subject=C = DE, O = Veldra Test, CN = Test Root");
  })());
}

TEST_F(LockwellCoreStore, ImportOverAPseReplacesItByANewFile) {
  veldra_test::TempDir dir("lwl-store");
  VELDRA_EXPECT_IN_CHILD(([&] {
    loadBinding(dir.path());
    const std::string pse = dir.file("replaced.pse");
    const std::string root = pki().read("root.p12");
    ASSERT_TRUE(makeStore(pse)->importPKCS12(root.data(), root.size()));
    // A different inode afterwards shows that the old file was replaced by a new one, not
    // rewritten in place.
    const ino_t before = inodeOf(pse);
    importLeaf(pse);
    EXPECT_NE(inodeOf(pse), before);
    EXPECT_EQ(lwl_test::fileMode(pse), 0600u);
    EXPECT_EQ(opensslSubject(pse), "subject=C = DE, O = Veldra Test, CN = leaf.example");
  })());
}

TEST_F(LockwellCoreStore, ExportsANewPkcs12FileOnlyWhereThereIsNone) {
  veldra_test::TempDir dir("lwl-store");
  VELDRA_EXPECT_IN_CHILD(([&] {
    loadBinding(dir.path());
    importLeaf(dir.file("leaf.pse"));
    // A second store over the same file can export without being opened first.
    CertificateStoreHndl s = makeStore("leaf.pse");  // need not be open
    const std::string out = dir.file("out.p12");
    // The first argument, the PSE PIN, is left empty. A non-empty one makes the export fail, as
    // the trace case below shows.
    ASSERT_TRUE(s->exportPKCS12("", "export-pass", out.c_str()));
    EXPECT_EQ(lwl_test::fileMode(out), 0600u);
    veldra_test::ProgramResult r =
        lwl_test::openssl({"pkcs12", "-in", out, "-passin", "pass:export-pass", "-nokeys", "-clcerts"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("CN = leaf.example"), std::string::npos);

    const std::string before = bytesOf(out);
    EXPECT_FALSE(s->exportPKCS12("", "other", out.c_str()));  // exists: never overwritten
    EXPECT_EQ(bytesOf(out), before);
    // A target in a folder that does not exist fails.
    EXPECT_FALSE(s->exportPKCS12("", "x", dir.file("no/such/dir/out.p12").c_str()));
    // A PSE that does not exist fails and creates no output file.
    EXPECT_FALSE(makeStore("missing.pse")->exportPKCS12("", "x", dir.file("m.p12").c_str()));
    EXPECT_NE(::access(dir.file("m.p12").c_str(), F_OK), 0);
  })());
}

TEST_F(LockwellCoreStore, ImportsFindsAndListsCertificates) {
  veldra_test::TempDir dir("lwl-store");
  VELDRA_EXPECT_IN_CHILD(([&] {
    loadBinding(dir.path());
    const std::string pse = dir.file("list.pse");
    // This file holds only the leaf and its key, so the root arrives only through importCert
    // below.
    const std::string p12 = pki().read("leaf-nochain.p12");
    ASSERT_TRUE(makeStore(pse)->importPKCS12(p12.data(), p12.size(), text("secret")));
    CertificateStoreHndl s = makeStore(pse);
    const std::string root = pki().read("root.der");
    EXPECT_FALSE(s->importCert(root.data(), root.size()));  // not open: nothing to put it into
    s->open();
    EXPECT_TRUE(s->importCert(root.data(), root.size()));
    EXPECT_TRUE(s->importCert(root.data(), root.size()));  // there already: counts as imported
    // A short blob that is not a certificate the library accepts.
    EXPECT_FALSE(s->importCert("\x30\x03\x02\x01\x01", 5));
    // Dropping the last byte leaves the DER incomplete, so it is refused.
    EXPECT_FALSE(s->importCert(root.data(), root.size() - 1));

    // Looked up by the root's subject name as the test PKI writes it.
    CertificateHndl found = s->findCertificate(Pki::kRoot);
    ASSERT_TRUE(found.is_valid());
    EXPECT_EQ(derOf(found), root);
    EXPECT_EQ(found->getType(), Crypto::Provider::TypeLockwellCore);
    // An unknown name, a malformed one and the empty string each give an invalid handle rather
    // than raising.
    for (const char* missing : {"CN=nobody, C=DE", "not a name", ""})
      EXPECT_FALSE(s->findCertificate(missing).is_valid()) << missing;
    // A null name also gives an invalid handle.
    EXPECT_FALSE(s->findCertificate(nullptr).is_valid());

    // Another store over the file sees what was put into it.
    Crypto::X509::OlvexCertificateStoreHndl olvex =
        Crypto::X509::LockwellCore::OlvexCertificateStore::readInstance(pse.c_str(), Crypto::getAllocator());
    ASSERT_TRUE(olvex.is_valid());
    duz::vector<CertificateHndl> list(Crypto::getAllocator());
    EXPECT_TRUE(olvex->getCertificateList(list));
    // Two entries: the own leaf certificate first, then the root imported above.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(derOf(list[0]), pki().read("leaf.der"));
    EXPECT_EQ(derOf(list[1]), root);
    // The PSE name is the full path that was given.
    EXPECT_STREQ(olvex->getPseName().c_str(), pse.c_str());

    // Removing the trusted root; the own certificate stays.
    EXPECT_TRUE(olvex->deleteCert(Pki::kRoot));
    // The root is gone, so a second delete fails. Deleting the leaf also fails, because it is the
    // own certificate.
    EXPECT_FALSE(olvex->deleteCert(Pki::kRoot));
    EXPECT_FALSE(olvex->deleteCert(Pki::kLeaf));
    list.clear();
    EXPECT_TRUE(olvex->getCertificateList(list));
    // Only the own leaf certificate remains in the list.
    EXPECT_EQ(list.size(), 1u);
  })());
}

TEST_F(LockwellCoreStore, CertificatesGiveTheirEncodingAndNames) {
  veldra_test::TempDir dir("lwl-store");
  VELDRA_EXPECT_IN_CHILD(([&] {
    loadBinding(dir.path());
    importLeaf(dir.file("leaf.pse"));
    CertificateStoreHndl s = makeStore("leaf.pse");
    // getOwnCertificate works on a store that was never opened explicitly.
    CertificateHndl leaf = s->getOwnCertificate();
    ASSERT_TRUE(leaf.is_valid());
    EXPECT_EQ(derOf(leaf), pki().read("leaf.der"));
    duz::string b64(Crypto::getAllocator());
    leaf->getB64Encoded(b64);
    veldra_test::ProgramResult pem = lwl_test::openssl({"x509", "-in", pki().f("leaf.pem")});
    std::string body;
    // Takes the PEM text between the BEGIN line and the END marker and drops its newlines. That
    // yields the single-line base64 that getB64Encoded must equal.
    for (char ch : pem.out.substr(pem.out.find('\n') + 1, pem.out.find("-----END") - pem.out.find('\n') - 1))
      if (ch != '\n') body += ch;
    EXPECT_EQ(std::string(b64.c_str()), body);

    EXPECT_EQ(subjectOf(leaf), Pki::kLeaf);
    Crypto::X509::PrincipalHndl issuer = leaf->getIssuer();
    duz::string name(Crypto::getAllocator());
    issuer->getName(name);
    EXPECT_STREQ(name.c_str(), Pki::kIntermediate);
    // The common name is only the CN value, without the other name parts.
    duz::smart_ptr<duz::string> cn = issuer->getCommonName(Crypto::getAllocator());
    ASSERT_TRUE(cn.is_valid());
    EXPECT_STREQ(cn->c_str(), "Test Intermediate");
    CertificateHndl intermediate = s->findCertificate(Pki::kIntermediate);
    ASSERT_TRUE(intermediate.is_valid());
    // The intermediate's subject equals the leaf's issuer, while the leaf's own subject does not.
    EXPECT_TRUE(*intermediate->getSubject() == *issuer);
    EXPECT_FALSE(*leaf->getSubject() == *issuer);
  })());
}

TEST_F(LockwellCoreStore, OlvexFactoriesServeOnlyTheMakersLibrary) {
  veldra_test::TempDir dir("lwl-store");
  VELDRA_EXPECT_IN_CHILD(([&] {
    loadBinding(dir.path());
    importLeaf(dir.file("leaf.pse"));
    using Olvex = Crypto::X509::OlvexCertificateStore;
    duz::allocator& a = Crypto::getAllocator();
    // With another provider type configured, all three factories give an invalid handle.
    configure(Crypto::Provider::TypeOpenSSL, "key.pem");
    EXPECT_FALSE(Olvex::createInstance("new.pse", a).is_valid());
    EXPECT_FALSE(Olvex::readInstance("leaf.pse", a).is_valid());
    EXPECT_FALSE(Olvex::getPseInstance("leaf.pse", a).is_valid());

    // With this library's provider type configured, the factories work. Names resolve under
    // PSEDIR.
    configure(Crypto::Provider::TypeLockwellCore, "leaf.pse");
    Crypto::X509::OlvexCertificateStoreHndl created = Olvex::createInstance("new.pse", a);
    ASSERT_TRUE(created.is_valid());
    EXPECT_STREQ(created->getPseName().c_str(), dir.file("new.pse").c_str());
    duz::string subject("CN=new.example, C=DE", a);
    // Creating the key writes the new PSE file with mode 0600.
    EXPECT_TRUE(created->createPrivateKey(subject));
    EXPECT_EQ(lwl_test::fileMode(dir.file("new.pse")), 0600u);
    EXPECT_FALSE(Olvex::createInstance("new.pse", a).is_valid());  // exists now
    EXPECT_FALSE(Olvex::readInstance("missing.pse", a).is_valid());
    Crypto::X509::OlvexCertificateStoreHndl read = Olvex::readInstance("leaf.pse", a);
    ASSERT_TRUE(read.is_valid());
    EXPECT_EQ(derOf(read->getOwnCertificate()), pki().read("leaf.der"));
    ASSERT_TRUE(Olvex::getPseInstance("missing.pse", a).is_valid());  // as it is: nothing opened
    // The stand-in offers no certificate requests: false, nothing changed.
    duz::string request(a);
    const std::string before = bytesOf(dir.file("leaf.pse"));
    // leaf.pse's bytes are saved before both calls and must be unchanged afterwards.
    EXPECT_FALSE(read->createCertRequest(request));
    EXPECT_FALSE(read->putCertResponse(request));
    EXPECT_EQ(bytesOf(dir.file("leaf.pse")), before);
  })());
}

TEST_F(LockwellCoreStore, NoPassphraseOrPinReachesATraceLine) {
  veldra_test::TempDir dir("lwl-store");
  VELDRA_EXPECT_IN_CHILD(([&] {
    basis_test::RecordingHandler* recorder = nullptr;
    Diagnose::TraceOutputHandlerHandle h = basis_test::makeHandler(recorder);
    Diagnose::TraceBaseOutputHandler::setOutputHandler(h);
    TRACE_CRYPTO.m_Topic.setGlobalLevel(Diagnose::Trace_FullDebug);
    // Both trace topics are at full debug, so even the most detailed lines are recorded and
    // searched.
    TRACE_LWL.m_Topic.setGlobalLevel(Diagnose::Trace_FullDebug);
    loadBinding(dir.path());
    // A PKCS#12 file protected by a distinctive passphrase, so any trace of it can be found by
    // plain search.
    ASSERT_TRUE(pki_->run({"pkcs12", "-export", "-inkey", pki().f("leaf.key"), "-in", pki().f("leaf.pem"),
                           "-certfile", pki().f("chain.pem"), "-passout", "pass:Imp0rt-Phrase", "-out",
                           pki().f("secret.p12")}));
    const std::string p12 = pki().read("secret.p12");
    CertificateStoreHndl s = makeStore("secret.pse");
    // The wrong phrase fails first, and the real import on the same store then succeeds.
    EXPECT_FALSE(s->importPKCS12(p12.data(), p12.size(), text("Wr0ng-Phrase")));
    EXPECT_TRUE(s->importPKCS12(p12.data(), p12.size(), text("Imp0rt-Phrase")));
    EXPECT_TRUE(s->exportPKCS12("", "Exp0rt-Phrase", dir.file("out.p12").c_str()));
    // A non-empty PIN makes this export fail. The check below is that the PIN text is not traced
    // either.
    EXPECT_FALSE(s->exportPKCS12("Pse-P1n", "Exp0rt-Phrase", dir.file("out2.p12").c_str()));
    duz::string signature(Crypto::getAllocator());
    EXPECT_TRUE(s->signData("x", 1, signature, Crypto::Provider::SHA256, Crypto::Provider::RSA));
    const std::string all = recorder->all();
    // Finding this line proves tracing was active, so the absence checks below are not trivially
    // true.
    EXPECT_NE(all.find("PKCS12 file path: " + dir.file("out.p12")), std::string::npos);  // traces were taken
    // "PRIVATE KEY" catches PEM-encoded key material in any trace line.
    for (const char* secret : {"Imp0rt-Phrase", "Wr0ng-Phrase", "Exp0rt-Phrase", "Pse-P1n", "PRIVATE KEY"})
      EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  })());
}

TEST_F(LockwellCoreStore, CleanupDeletesThePseFile) {
  veldra_test::TempDir dir("lwl-store");
  VELDRA_EXPECT_IN_CHILD(([&] {
    loadBinding(dir.path());
    importLeaf(dir.file("gone.pse"));
    // The store is not opened. cleanup removes the PSE file by its resolved name.
    CertificateStoreHndl s = makeStore("gone.pse");
    EXPECT_TRUE(s->cleanup());
    EXPECT_NE(::access(dir.file("gone.pse").c_str(), F_OK), 0);
    EXPECT_TRUE(s->cleanup());  // nothing left: still true
  })());
}

}  // namespace
