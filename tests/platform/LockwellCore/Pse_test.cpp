// PSE files of the stand-in: created, imported from and exported to PKCS#12
// (read back by the openssl command), opened as profiles; certificates put,
// found and listed.
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/LockwellCore/StandIn.hpp"
#include "support/forked_child.h"

namespace {

using namespace LockwellCoreRAW;
using lwl_test::Argv;
using lwl_test::Pki;

// Fixture in which each test gets a fresh dir_ while pki_ holds the suite's shared test PKI. When
// ready() is false, setup stops and the test is skipped by PkiSuite.
class LockwellCorePse : public veldra_test::PkiSuite {
 protected:
  void SetUp() override {
    PkiSuite::SetUp();
    if (!ready()) return;
    ASSERT_NE(lwl_test::library(), nullptr);
    // aux_free_error runs before and after each test so that error state left by one call or test
    // is not seen by the next.
    LWL(aux_free_error)();
  }
  void TearDown() override { LWL(aux_free_error)(); }

  // Imports a PKCS#12 file from the PKI directory, passed as bytes in memory. -z carries the
  // PKCS#12 passphrase and -x the PSE's own PIN. The PIN is empty here, so the PSE later opens
  // with a null PIN. The default extra word -S also brings in the chain certificates (see the
  // import cases).
  static int32_t importP12(const std::string& pse, const std::string& p12, const std::string& pass,
                           std::vector<std::string> extra = {"-S"}) {
    std::string bytes = pki_->read(p12);
    std::vector<std::string> words = {"-p", pse, "-z", pass, "-x", ""};
    words.insert(words.end(), extra.begin(), extra.end());
    Argv a(words);
    return LWL(qorcr_import_p12)(a.argc(), a.argv(), bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // The subjects of the PSE's certificates, own first.
  static std::vector<std::string> listed(const std::string& pse) {
    std::vector<std::string> subjects;
    s_SsfProfile* p = nullptr;
    // A PSE that does not open yields the single entry "(cannot open)", so failed imports can be
    // compared like any other listing.
    if (LWL(SsfOpenProfile)(pse.c_str(), 0, nullptr, 0, nullptr, 0, &p) != LWL_OK) return {"(cannot open)"};
    SsfCertificateList* list = nullptr;
    EXPECT_EQ(LWL(SsfGetCertificateList)(p, &list), LWL_OK);
    LWL_Certificate* c = nullptr;
    int32_t rc;
    // Enumeration ends with LWL_ERR_END_OF_LIST, which is checked below. Each certificate handed
    // out is freed in turn.
    while ((rc = LWL(SsfEnumCertificateList)(list, &c)) == LWL_OK) {
      subjects.push_back(nameOf(c));
      LWL(SsfFreeCertificate)(&c);
    }
    EXPECT_EQ(rc, LWL_ERR_END_OF_LIST);
    LWL(SsfFreeCertificateList)(&list);
    LWL(SsfCloseProfile)(&p);
    return subjects;
  }
  static std::string der(const LWL_Certificate* c) {
    unsigned char* bytes = nullptr;
    uint32_t n = 0;
    // On failure an empty string is returned, which nameOf maps to "(other)".
    if (LWL(SsfCerttoASN1)(c, &bytes, &n) != LWL_OK) return std::string();
    std::string out(reinterpret_cast<char*>(bytes), n);
    // The DER buffer belongs to the library and is freed with SsfDELSsfOctetstring once it has
    // been copied.
    LWL(SsfDELSsfOctetstring)(&bytes);
    return out;
  }
  // Which certificate of the test PKI it is, by its DER bytes.
  static std::string nameOf(const LWL_Certificate* c) {
    std::string mine = der(c);
    for (const char* name : {"root", "intermediate", "leaf"})
      if (mine == pki_->read(std::string(name) + ".der")) return name;
    return "(other)";
  }
  static LWL_Certificate* decode(const std::string& derFile) {
    std::string bytes = pki_->read(derFile);
    LWL_Certificate* c = nullptr;
    EXPECT_EQ(LWL(qorsecu_decode_cert)(bytes.data(), static_cast<uint32_t>(bytes.size()), &c), LWL_OK) << derFile;
    return c;
  }

  std::string path(const char* name) const { return dir_.file(name); }

  veldra_test::TempDir dir_{"lwl-pse"};
};

TEST_F(LockwellCorePse, DecodesExactlyOneDerCertificate) {
  std::string der = pki_->read("leaf.der");
  LWL_Certificate* c = nullptr;
  EXPECT_EQ(LWL(qorsecu_decode_cert)(der.data(), static_cast<uint32_t>(der.size()), &c), LWL_OK);
  EXPECT_NE(c, nullptr);
  LWL(aux_free_Certificate)(&c);
  EXPECT_EQ(c, nullptr);
  // Three inputs must all be refused with LWL_ERR_FORMAT and leave c null: the certificate missing
  // its last byte, the certificate with one extra byte, and a five-byte input. The trailing-byte
  // case shows the whole buffer must be exactly one certificate.
  for (const std::string& bad : {der.substr(0, der.size() - 1), der + "x", std::string("\x30\x03\x02\x01\x01", 5)}) {
    EXPECT_EQ(LWL(qorsecu_decode_cert)(bad.data(), static_cast<uint32_t>(bad.size()), &c), LWL_ERR_FORMAT);
    EXPECT_EQ(c, nullptr);
  }
  // A zero length is refused even though the pointer is valid.
  EXPECT_EQ(LWL(qorsecu_decode_cert)(der.data(), 0, &c), LWL_ERR_FORMAT);
}


TEST_F(LockwellCorePse, CreatesAPseOfMode0600WithKeyAndSelfSignedCertificateAndNeverOverwritesIt) {
  const std::string pse = path("created.pse");
  // -noreq with -s1024 and an empty PIN. The subject is given in comma form with the most specific
  // part first, which openssl prints in reverse (C first) below.
  Argv create({"-noreq", "-s1024", "-p", pse, "-x", "", "CN=Created PSE, O=Veldra Test, C=DE"});
  ASSERT_EQ(LWL(qorcr_get_pse)(create.argc(), create.argv(), nullptr, 0), LWL_OK);
  EXPECT_EQ(lwl_test::fileMode(pse), 0600u);
  veldra_test::ProgramResult cert =
      lwl_test::openssl({"pkcs12", "-in", pse, "-passin", "pass:", "-nokeys", "-clcerts"});
  ASSERT_EQ(cert.status, 0) << cert.err;
  EXPECT_NE(cert.out.find("subject=C = DE, O = Veldra Test, CN = Created PSE"), std::string::npos) << cert.out;
  // The issuer is the same as the subject, so the certificate is self-signed. Both openssl reads
  // use an empty import password.
  EXPECT_NE(cert.out.find("issuer=C = DE, O = Veldra Test, CN = Created PSE"), std::string::npos) << cert.out;
  veldra_test::ProgramResult key = lwl_test::openssl({"pkcs12", "-in", pse, "-passin", "pass:", "-nocerts", "-nodes"});
  EXPECT_NE(key.out.find("BEGIN PRIVATE KEY"), std::string::npos);

  const std::string before = veldra_test::readFile(pse);
  // A second create with the same arguments is refused, and the existing file stays
  // byte-identical.
  EXPECT_EQ(LWL(qorcr_get_pse)(create.argc(), create.argv(), nullptr, 0), LWL_ERR_FILE_ALREADY_EXISTS);
  EXPECT_EQ(veldra_test::readFile(pse), before);

  struct Bad {
    std::vector<std::string> words;
    int32_t rc;
  };
  // The error cases are: a non-empty PIN (not supported), a subject that is not a name, a key size
  // of 512 and a missing subject (argument errors), a bare -p (argument error), and a directory
  // that does not exist (write error).
  const Bad bad[] = {
      {{"-p", path("pin.pse"), "-x", "1234", "CN=x"}, LWL_ERR_NOT_SUPPORTED},
      {{"-p", path("bad.pse"), "not a name"}, LWL_ERR_FORMAT},
      {{"-p", path("bad.pse"), "-s512", "CN=x"}, LWL_ERR_ARGUMENT},
      {{"-p", path("bad.pse")}, LWL_ERR_ARGUMENT},
      {{"-p"}, LWL_ERR_ARGUMENT},
      {{"-p", dir_.path() + "/no/such/dir/x.pse", "-s1024", "CN=x"}, LWL_ERR_FILE_WRITE},
  };
  for (const Bad& b : bad) {
    Argv a(b.words);
    // The last word of each case labels a failure.
    EXPECT_EQ(LWL(qorcr_get_pse)(a.argc(), a.argv(), nullptr, 0), b.rc) << b.words.back();
  }
  EXPECT_NE(lwl_test::fileMode(path("pin.pse")), 0600u);  // nothing made
}

TEST_F(LockwellCorePse, RelativeNamesLieBelowThePseDirectory) {
  // Once the directory is set, a relative PSE name resolves beneath it, both when importing and
  // when opening. An empty directory is rejected.
  ASSERT_EQ(LWL(qorcr_set_psedir)(dir_.path().c_str()), LWL_OK);
  EXPECT_EQ(importP12("relative.pse", "root.p12", ""), LWL_OK);
  EXPECT_EQ(lwl_test::fileMode(path("relative.pse")), 0600u);
  s_SsfProfile* p = nullptr;
  EXPECT_EQ(LWL(SsfOpenProfile)("relative.pse", 0, nullptr, 0, nullptr, 0, &p), LWL_OK);
  LWL(SsfCloseProfile)(&p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(LWL(qorcr_set_psedir)(""), LWL_ERR_ARGUMENT);
}

TEST_F(LockwellCorePse, ImportsPkcs12CheckingPassphraseKeyAndChain) {
  struct Case {
    const char* p12;
    const char* pass;
    std::vector<std::string> extra;
    int32_t rc;
    std::vector<std::string> listed;  // certificates of the PSE afterwards, own first
  };
  // -S adds the chain (leaf, intermediate, root). Without it, only the own certificate is kept. A
  // chain that cannot be completed fails unless -a is given, and a file without a key fails unless
  // "-n 0" is given. A PEM file is not PKCS#12. No failed case leaves a PSE that opens.
  const Case cases[] = {
      {"leaf.p12", "secret", {"-S"}, LWL_OK, {"leaf", "intermediate", "root"}},
      {"leaf.p12", "secret", {}, LWL_OK, {"leaf"}},
      {"leaf.p12", "wrong", {"-S"}, LWL_ERR_PIN, {"(cannot open)"}},
      {"leaf-nochain.p12", "secret", {"-S"}, LWL_IMPORT_INVALID_CHAIN, {"(cannot open)"}},
      {"leaf-nochain.p12", "secret", {"-S", "-a"}, LWL_OK, {"leaf"}},
      {"root-nokey.p12", "secret", {"-S"}, LWL_IMPORT_NO_PRIVATE_KEY, {"(cannot open)"}},
      {"root-nokey.p12", "secret", {"-S", "-n", "0"}, LWL_OK, {"root"}},
      {"root.p12", "", {"-S"}, LWL_OK, {"root"}},
      {"root.pem", "", {"-S"}, LWL_ERR_FORMAT, {"(cannot open)"}},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Each case writes its own file, so a failed import can never find a PSE left by an earlier
    // case.
    const std::string pse = dir_.file("import" + std::to_string(i++) + ".pse");
    EXPECT_EQ(importP12(pse, c.p12, c.pass, c.extra), c.rc) << c.p12 << " " << c.pass;
    EXPECT_EQ(listed(pse), c.listed) << c.p12;
    if (c.rc == LWL_OK) {
      EXPECT_EQ(lwl_test::fileMode(pse), 0600u);
    }
  }
  // argc 0 with a null argv is an argument error, even with data present.
  EXPECT_EQ(LWL(qorcr_import_p12)(0, nullptr, "x", 1), LWL_ERR_ARGUMENT);
}

TEST_F(LockwellCorePse, ImportReplacesAnExistingPseByANewFile) {
  const std::string pse = path("replaced.pse");
  ASSERT_EQ(importP12(pse, "root.p12", ""), LWL_OK);
  struct stat before, after;
  ASSERT_EQ(::stat(pse.c_str(), &before), 0);
  ASSERT_EQ(importP12(pse, "leaf.p12", "secret"), LWL_OK);
  ASSERT_EQ(::stat(pse.c_str(), &after), 0);
  // A new inode shows the import writes a new file in place of the old one rather than rewriting
  // the old one. The mode is still 0600, and the contents come from the second import.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(listed(pse), (std::vector<std::string>{"leaf", "intermediate", "root"}));
}

TEST_F(LockwellCorePse, ExportsANewPkcs12FileThatOpensslReads) {
  const std::string pse = path("export.pse"), p12 = path("export.p12");
  ASSERT_EQ(importP12(pse, "leaf.p12", "secret"), LWL_OK);
  // -z is the passphrase of the new PKCS#12 file, and the last word is where it is written.
  Argv exp({"-p", pse, "-x", "", "-z", "out-pass", "-S", p12});
  ASSERT_EQ(LWL(qorcr_export_p12)(exp.argc(), exp.argv(), nullptr, 0, nullptr), LWL_OK);
  EXPECT_EQ(lwl_test::fileMode(p12), 0600u);
  veldra_test::ProgramResult r = lwl_test::openssl({"pkcs12", "-in", p12, "-passin", "pass:out-pass", "-nokeys"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("CN = leaf.example"), std::string::npos);
  // Both the leaf and the root appear, so the chain stored by the -S import is exported with the
  // leaf.
  EXPECT_NE(r.out.find("CN = Test Root"), std::string::npos);

  const std::string before = veldra_test::readFile(p12);
  // As with create, an existing output file is refused and left byte-identical.
  EXPECT_EQ(LWL(qorcr_export_p12)(exp.argc(), exp.argv(), nullptr, 0, nullptr), LWL_ERR_FILE_ALREADY_EXISTS);
  EXPECT_EQ(veldra_test::readFile(p12), before);
  Argv noDir({"-p", pse, "-x", "", "-z", "x", "-S", dir_.path() + "/no/such/dir/x.p12"});
  EXPECT_EQ(LWL(qorcr_export_p12)(noDir.argc(), noDir.argv(), nullptr, 0, nullptr), LWL_ERR_FILE_WRITE);
  Argv noPse({"-p", path("missing.pse"), "-x", "", "-z", "x", "-S", path("other.p12")});
  EXPECT_EQ(LWL(qorcr_export_p12)(noPse.argc(), noPse.argv(), nullptr, 0, nullptr), LWL_ERR_PSE_NOT_FOUND);
  Argv pin({"-p", pse, "-x", "1234", "-z", "x", "-S", path("pin.p12")});
  // The PSE was made with an empty PIN, so the PIN "1234" is rejected.
  EXPECT_EQ(LWL(qorcr_export_p12)(pin.argc(), pin.argv(), nullptr, 0, nullptr), LWL_ERR_PIN);
}

// A PSE name that leads to no regular file: refused at once, never waited
// on (a FIFO without a writer would hold the call, and every fork waiting
// for it, for good). Opened in a child with a hang watch.
TEST_F(LockwellCorePse, ANameThatIsNoRegularFileIsNotUsable) {
  ASSERT_EQ(::mkfifo(path("fifo.pse").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(path("folder.pse").c_str(), 0700), 0);
  // The three names are a FIFO with no writer, a directory and a character device.
  for (const std::string& name : {path("fifo.pse"), path("folder.pse"), std::string("/dev/null")}) {
    // The forked child exits 0 only if the open is refused as not usable and p stays null. A hang
    // is reported by the deadline instead of stalling the test run.
    const veldra_test::ForkedChild child = veldra_test::runWithDeadline(
        [&name] {
          s_SsfProfile* p = nullptr;
          return LWL(SsfOpenProfile)(name.c_str(), 0, nullptr, 0, nullptr, 0, &p) == LWL_ERR_PSE_NOT_USABLE &&
                         p == nullptr
                     ? 0
                     : 1;
        },
        60);
    EXPECT_EQ(child.describe(), "exit 0") << name;
  }
}

TEST_F(LockwellCorePse, OpensOnlyUsableEmptyPasswordPses) {
  s_SsfProfile* p = nullptr;
  EXPECT_EQ(LWL(SsfOpenProfile)(path("missing.pse").c_str(), 0, nullptr, 0, nullptr, 0, &p), LWL_ERR_PSE_NOT_FOUND);
  ASSERT_TRUE(pki_->write("garbage.pse", "not a PSE"));
  // A file that exists but is not PKCS#12 counts as not usable rather than not found.
  EXPECT_EQ(LWL(SsfOpenProfile)(pki_->f("garbage.pse").c_str(), 0, nullptr, 0, nullptr, 0, &p), LWL_ERR_PSE_NOT_USABLE);
  // A PKCS#12 file opens directly as a PSE, but only with its passphrase. leaf.p12 needs "secret",
  // and root.p12 has an empty one, so "1234" is wrong for it.
  EXPECT_EQ(LWL(SsfOpenProfile)(pki_->f("leaf.p12").c_str(), 0, nullptr, 0, nullptr, 0, &p), LWL_ERR_PIN);
  EXPECT_EQ(LWL(SsfOpenProfile)(pki_->f("root.p12").c_str(), 0, "1234", 4, nullptr, 0, &p), LWL_ERR_PIN);
  EXPECT_EQ(p, nullptr);
  // The length counts: the name is cut after "root.p12".
  const std::string longer = pki_->f("root.p12") + "-and-more";
  // The length is that of the root.p12 path, so the "-and-more" suffix is ignored. The other calls
  // pass 0 with a NUL-terminated name.
  ASSERT_EQ(LWL(SsfOpenProfile)(longer.c_str(), static_cast<uint32_t>(pki_->f("root.p12").size()), nullptr, 0,
                                nullptr, 0, &p),
            LWL_OK);
  LWL_Certificate* own = nullptr;
  EXPECT_EQ(LWL(SsfGetOwnCertificate)(p, &own), LWL_OK);
  EXPECT_EQ(nameOf(own), "root");
  LWL(SsfFreeCertificate)(&own);
  LWL(SsfCloseProfile)(&p);
}

TEST_F(LockwellCorePse, PutsFindsAndListsCertificates) {
  const std::string pse = path("certs.pse");
  ASSERT_EQ(importP12(pse, "root.p12", ""), LWL_OK);
  s_SsfProfile* p = nullptr;
  ASSERT_EQ(LWL(SsfOpenProfile)(pse.c_str(), 0, nullptr, 0, nullptr, 0, &p), LWL_OK);
  LWL_Certificate* intermediate = decode("intermediate.der");
  LWL_Certificate* root = decode("root.der");
  // A certificate can be added once. A second copy, or the PSE's own certificate, is refused with
  // LWL_ERR_FAILED.
  EXPECT_EQ(LWL(SsfPutCertificate)(p, intermediate), LWL_OK);
  EXPECT_EQ(LWL(SsfPutCertificate)(p, intermediate), LWL_ERR_FAILED);  // present already
  EXPECT_EQ(LWL(SsfPutCertificate)(p, root), LWL_ERR_FAILED);          // the own certificate
  EXPECT_EQ(lwl_test::fileMode(pse), 0600u);
  LWL(SsfFreeCertificate)(&intermediate);
  LWL(SsfFreeCertificate)(&root);

  struct Query {
    const char* subject;
    const char* issuer;
    int32_t rc;
    const char* found;
  };
  // Subject names match regardless of spaces around '=' and ','. An issuer-only query returns the
  // first certificate with that issuer, here the self-signed root. The intermediate's issuer is
  // the root, so asking for intermediate as both subject and issuer finds nothing. The leaf was
  // never stored, and "no name" cannot be parsed.
  const Query queries[] = {
      {"CN=Test Intermediate,O=Veldra Test,C=DE", nullptr, LWL_OK, "intermediate"},
      {"CN = Test Root , O = Veldra Test , C = DE", nullptr, LWL_OK, "root"},
      {nullptr, Pki::kRoot, LWL_OK, "root"},  // the first whose issuer fits
      {Pki::kIntermediate, Pki::kIntermediate, LWL_ERR_NO_CERTIFICATE, ""},
      {Pki::kLeaf, nullptr, LWL_ERR_NO_CERTIFICATE, ""},
      {"no name", nullptr, LWL_ERR_FORMAT, ""},
  };
  for (const Query& q : queries) {
    // Zero lengths go with NUL-terminated strings, and the serial fields are left empty.
    SsfCertificateQuery query{q.subject, 0, q.issuer, 0, nullptr, 0};
    LWL_Certificate* c = nullptr;
    EXPECT_EQ(LWL(SsfGetCertificate)(p, &query, &c), q.rc) << (q.subject ? q.subject : q.issuer);
    EXPECT_EQ(c != nullptr ? nameOf(c) : "", q.found);
    LWL(SsfFreeCertificate)(&c);
  }
  // A query by the one-byte serial {0x02} alone finds the intermediate.
  const unsigned char serial2[] = {0x02};
  SsfCertificateQuery bySerial{nullptr, 0, nullptr, 0, serial2, 1};
  LWL_Certificate* c = nullptr;
  EXPECT_EQ(LWL(SsfGetCertificate)(p, &bySerial, &c), LWL_OK);
  EXPECT_EQ(nameOf(c), "intermediate");
  LWL(SsfFreeCertificate)(&c);
  LWL(SsfCloseProfile)(&p);
  // What was put is in the file.
  EXPECT_EQ(listed(pse), (std::vector<std::string>{"root", "intermediate"}));
}

}  // namespace
