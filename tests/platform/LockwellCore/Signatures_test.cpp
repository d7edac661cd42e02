// Signatures of the stand-in (detached CMS, checked with `openssl cms`),
// the re-issue of a PSE's certificate, validity and validation.
#include <openssl/cms.h>
#include <openssl/objects.h>

#include <memory>
#include <string>

#define LWL_NO_TLS_DECLARATIONS 1
#include "platform/LockwellCore/StandIn.hpp"

namespace {

using namespace LockwellCoreRAW;
using lwl_test::Argv;
using lwl_test::Pki;

// SetUpTestSuite builds leaf.pse and root.pse once in the shared PKI directory for all tests. If
// either import fails, it sets failure_, so ready() stops every test's SetUp.
class LockwellCoreSignatures : public veldra_test::PkiSuite {
 protected:
  static void SetUpTestSuite() {
    PkiSuite::SetUpTestSuite();
    if (pki_ == nullptr || !failure_.empty()) return;
    // leaf.pse: the leaf's key, trusting the intermediate and the root;
    // root.pse: the root's key and certificate.
    if (import("leaf.pse", "leaf.p12", "secret") != LWL_OK || import("root.pse", "root.p12", "") != LWL_OK)
      failure_ = "cannot make the PSEs";
  }
  void SetUp() override {
    PkiSuite::SetUp();
    if (!ready()) return;
    LWL(aux_free_error)();
  }
  void TearDown() override { LWL(aux_free_error)(); }

  static int32_t import(const char* pse, const char* p12, const char* pass) {
    std::string bytes = pki_->read(p12);
    // -S stores the chain, so leaf.pse holds the leaf's key along with the intermediate and root
    // certificates, while root.pse holds only the root.
    Argv a({"-p", pki_->f(pse), "-z", pass, "-x", "", "-S"});
    return LWL(qorcr_import_p12)(a.argc(), a.argv(), bytes.data(), static_cast<uint32_t>(bytes.size()));
  }

  // Signs text with the PSE's key; the result of the signing.
  static int32_t sign(const std::string& pse, const std::string& text, std::string& signature,
                      const char* hash = "SHA256", const char* algorithm = "PKCS1-V1.5", bool withCertificates = true) {
    SigRcpSsfInfo* signer = nullptr;
    SigRcpSsfInfoList* signers = nullptr;
    // Names one signer by its PSE path. The 10 is the length of "<implicit>". Each later step runs
    // only while rc is still LWL_OK.
    int32_t rc = LWL(SsfNEWSigRcpSsfInfo)("<implicit>", 10, nullptr, 0, pse.c_str(),
                                           static_cast<uint32_t>(pse.size()), nullptr, 0, LWL_SIGNER_PENDING,
                                           &signer);
    if (rc == LWL_OK) rc = LWL(SsfINSSigRcpSsfInfo)(signer, &signers);
    unsigned char* out = nullptr;
    uint32_t outL = 0;
    if (rc == LWL_OK)
      rc = LWL(SsfSignEx)(algorithm, 0, hash, 0, 0, withCertificates ? 1 : 0,
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()),
                          signers, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &out, &outL);
    // The output is copied even on failure. A null buffer gives an empty signature as long as outL
    // is 0.
    signature.assign(out != nullptr ? reinterpret_cast<char*>(out) : "", outL);
    LWL(SsfDELSigRcpSsfInfoList)(&signers);
    LWL(SsfDELSsfOctetstring)(&out);
    return rc;
  }

  // Checks a signature with the PSE's certificates: the call's result, and
  // the first signer's result in *signerResult.
  static int32_t verify(const std::string& pse, const std::string& signature, const std::string& text,
                        const char* signerName, int32_t* signerResult) {
    SigRcpSsfInfoList* results = nullptr;
    unsigned char* out = nullptr;
    uint32_t outL = 0;
    // The lengths 10 and 6 are those of "PKCS1-V1.5" and "SHA256". The signer name is passed with
    // length 0. When no result list comes back, *signerResult is set to -1, as the format and
    // missing-PSE cases expect.
    int32_t rc = LWL(SsfVerifyEx)(
        "PKCS1-V1.5", 10, "SHA256", 6, 0, reinterpret_cast<const unsigned char*>(signature.data()),
        static_cast<uint32_t>(signature.size()), reinterpret_cast<const unsigned char*>(text.data()),
        static_cast<uint32_t>(text.size()), pse.c_str(), static_cast<uint32_t>(pse.size()), nullptr, 0, signerName,
        0, nullptr, 0, nullptr, 0, nullptr, 0, &results, &out, &outL);
    *signerResult = results != nullptr && results->info != nullptr ? results->info->result : -1;
    LWL(SsfDELSigRcpSsfInfoList)(&results);
    LWL(SsfDELSsfOctetstring)(&out);
    return rc;
  }

  static LWL_Certificate* decode(const std::string& derFile) {
    std::string der = pki_->read(derFile);
    LWL_Certificate* c = nullptr;
    EXPECT_EQ(LWL(qorsecu_decode_cert)(der.data(), static_cast<uint32_t>(der.size()), &c), LWL_OK);
    return c;
  }

  veldra_test::TempDir dir_{"lwl-sig"};
};

// The digest of the first signer of a DER CMS signature, as OpenSSL reads it.
int digestOf(const std::string& signature) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(signature.data());
  std::unique_ptr<CMS_ContentInfo, void (*)(CMS_ContentInfo*)> cms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signature.size())), CMS_ContentInfo_free);
  if (!cms || sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) return NID_undef;
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0), nullptr, nullptr, &digest,
                           nullptr);
  const ASN1_OBJECT* oid = nullptr;
  // Reads the digest algorithm's OID from the single SignerInfo and maps it to a NID, for example
  // NID_sha256 for SHA256.
  X509_ALGOR_get0(&oid, nullptr, nullptr, digest);
  return OBJ_obj2nid(oid);
}

TEST_F(LockwellCoreSignatures, DetachedSignaturesThatOpensslCmsVerifies) {
  const std::string text = "the text to be signed\n";
  std::string signature;
  ASSERT_EQ(sign(pki_->f("leaf.pse"), text, signature), LWL_OK);
  ASSERT_TRUE(pki_->write("text", text));
  ASSERT_TRUE(pki_->write("signature.der", signature));
  // -binary keeps openssl from translating line endings in the content. -purpose any skips the
  // key-purpose check, so only the chain up to chain.pem and the signature decide the result.
  veldra_test::ProgramResult ok =
      lwl_test::openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", pki_->f("signature.der"), "-content",
                         pki_->f("text"), "-CAfile", pki_->f("chain.pem"), "-purpose", "any", "-out", "/dev/null"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  ASSERT_TRUE(pki_->write("other", text + "changed"));
  veldra_test::ProgramResult changed =
      lwl_test::openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", pki_->f("signature.der"), "-content",
                         pki_->f("other"), "-CAfile", pki_->f("chain.pem"), "-purpose", "any", "-out", "/dev/null"});
  // The same signature over changed content must fail.
  EXPECT_NE(changed.status, 0);
}

TEST_F(LockwellCoreSignatures, HashAndAlgorithmSelection) {
  struct Case {
    const char* hash;
    const char* algorithm;
    int32_t rc;
    int digest;
  };
  const Case cases[] = {
      {"SHA1", "PKCS1-V1.5", LWL_OK, NID_sha1},         {"SHA256", "PKCS1-V1.5", LWL_OK, NID_sha256},
      {"SHA384", "PKCS1-V1.5", LWL_OK, NID_sha384},     {"SHA512", "PKCS1-V1.5", LWL_OK, NID_sha512},
      {"MD5", "PKCS1-V1.5", LWL_ERR_ALGORITHM, 0},      {"SHA256", "DSA", LWL_ERR_ALGORITHM, 0},  // an RSA key
      {"SHA256", "PKCS1", LWL_ERR_ALGORITHM, 0},
  };
  for (const Case& c : cases) {
    std::string signature;
    EXPECT_EQ(sign(pki_->f("leaf.pse"), "x", signature, c.hash, c.algorithm), c.rc) << c.hash << c.algorithm;
    if (c.rc == LWL_OK) {
      // The digest recorded in the CMS matches the requested hash.
      EXPECT_EQ(digestOf(signature), c.digest) << c.hash;
    }
  }
}

TEST_F(LockwellCoreSignatures, VerificationResultsPerSigner) {
  const std::string text = "signed text";
  std::string ours, bare;
  ASSERT_EQ(sign(pki_->f("leaf.pse"), text, ours), LWL_OK);
  // bare carries no certificates, so its signer must be found elsewhere.
  ASSERT_EQ(sign(pki_->f("leaf.pse"), text, bare, "SHA256", "PKCS1-V1.5", false), LWL_OK);
  // One made by the openssl command.
  ASSERT_TRUE(pki_->write("text2", text));
  ASSERT_TRUE(pki_->run({"cms", "-sign", "-binary", "-in", pki_->f("text2"), "-signer", pki_->f("leaf.pem"), "-inkey",
                         pki_->f("leaf.key"), "-outform", "DER", "-out", pki_->f("theirs.der")}))
      << pki_->error();
  const std::string theirs = pki_->read("theirs.der");

  struct Case {
    const char* what;
    std::string pse;
    std::string signature;
    std::string text;
    const char* signer;
    int32_t rc;
    int32_t result;
  };
  const std::string leaf = pki_->f("leaf.pse"), root = pki_->f("root.pse");
  // The call itself succeeds in most cases, and the failures appear as the signer's result.
  // root.pse cannot complete the leaf's chain. bare verified against root.pse has no certificate
  // anywhere, while against leaf.pse the leaf certificate comes from the PSE. Only unreadable
  // input and a missing PSE fail the call itself, leaving the result at -1.
  const Case cases[] = {
      {"valid", leaf, ours, text, nullptr, LWL_OK, LWL_OK},
      {"by openssl", leaf, theirs, text, nullptr, LWL_OK, LWL_OK},
      {"expected signer", leaf, ours, text, "CN=leaf.example,O=Veldra Test,C=DE", LWL_OK, LWL_OK},
      {"other signer", leaf, ours, text, Pki::kIntermediate, LWL_OK, LWL_ERR_UNKNOWN_SIGNER},
      {"changed text", leaf, ours, text + ".", nullptr, LWL_OK, LWL_ERR_FAILED},
      {"untrusted chain", root, ours, text, nullptr, LWL_OK, LWL_ERR_FAILED},
      {"no certificate anywhere", root, bare, text, nullptr, LWL_OK, LWL_ERR_NO_CERTIFICATE},
      {"certificate from the PSE", leaf, bare, text, nullptr, LWL_OK, LWL_OK},
      {"not a signature", leaf, "garbage", text, nullptr, LWL_ERR_FORMAT, -1},
      {"no PSE", dir_.file("missing.pse"), ours, text, nullptr, LWL_ERR_PSE_NOT_FOUND, -1},
  };
  for (const Case& c : cases) {
    // Starting at -2 shows whether verify wrote the result at all.
    int32_t result = -2;
    EXPECT_EQ(verify(c.pse, c.signature, c.text, c.signer, &result), c.rc) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
  }
}

TEST_F(LockwellCoreSignatures, SignsAnotherPsesCertificateAsOpensslVerifies) {
  const std::string server = dir_.file("server.pse");
  Argv create({"-noreq", "-s1024", "-p", server, "-x", "", "CN=server.example, O=Veldra Test, C=DE"});
  ASSERT_EQ(LWL(qorcr_get_pse)(create.argc(), create.argv(), nullptr, 0), LWL_OK);
  const std::string root = pki_->f("root.pse");
  // Re-issues server.pse's certificate with root.pse's key. The type "SERVER" adds TLS server use.
  // The notAfter is a 15-character time in YYYYMMDDHHMMSSZ form, which openssl shows back below.
  // The lengths 6 are those of "SERVER" and "SHA256".
  ASSERT_EQ(LWL(SsfSignProfile)(server.c_str(), 0, nullptr, 0, root.c_str(), 0, nullptr, 0, "SERVER", 6,
                                "20380101020001Z", 15, "SHA256", 6, nullptr, 0),
            LWL_OK);
  EXPECT_EQ(lwl_test::fileMode(server), 0600u);
  const std::string pem = dir_.file("server.pem");
  veldra_test::ProgramResult got =
      lwl_test::openssl({"pkcs12", "-in", server, "-passin", "pass:", "-nokeys", "-clcerts", "-out", pem});
  ASSERT_EQ(got.status, 0) << got.err;
  // openssl verify against root.pem alone passes, so the new certificate is issued directly by the
  // root.
  veldra_test::ProgramResult ok = lwl_test::openssl({"verify", "-CAfile", pki_->f("root.pem"), pem});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  veldra_test::ProgramResult shown =
      lwl_test::openssl({"x509", "-in", pem, "-noout", "-enddate", "-issuer", "-ext", "extendedKeyUsage"});
  EXPECT_NE(shown.out.find("notAfter=Jan  1 02:00:01 2038 GMT"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("issuer=C = DE, O = Veldra Test, CN = Test Root"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("TLS Web Server Authentication"), std::string::npos) << shown.out;

  struct Bad {
    const char* signer;
    const char* type;
    const char* notAfter;
    const char* digest;
    int32_t rc;
  };
  const std::string missing = dir_.file("missing.pse");
  // The error cases are a missing signer PSE, an unknown type, a time too short for the
  // 15-character form, and an unsupported digest.
  const Bad bad[] = {
      {missing.c_str(), "SERVER", "20380101020001Z", "SHA256", LWL_ERR_PSE_NOT_FOUND},
      {root.c_str(), "OTHER", "20380101020001Z", "SHA256", LWL_ERR_ARGUMENT},
      {root.c_str(), "SERVER", "2038", "SHA256", LWL_ERR_FORMAT},
      {root.c_str(), "SERVER", "20380101020001Z", "MD4", LWL_ERR_ALGORITHM},
  };
  const std::string before = veldra_test::readFile(server);
  for (const Bad& b : bad)
    EXPECT_EQ(LWL(SsfSignProfile)(server.c_str(), 0, nullptr, 0, b.signer, 0, nullptr, 0, b.type, 0, b.notAfter, 0,
                                  b.digest, 0, nullptr, 0),
              b.rc)
        << b.type << " " << b.notAfter << " " << b.digest;
  // None of the failed calls changed server.pse.
  EXPECT_EQ(veldra_test::readFile(server), before);
}

TEST_F(LockwellCoreSignatures, ValidityPeriod) {
  LWL_Certificate* leaf = decode("leaf.der");
  const int64_t longAgo = 0, farAhead = 4102444800;  // 2100-01-01
  // A null time means the current time. Time 0 lies before the leaf's notBefore.
  EXPECT_EQ(LWL(SsfCheckCertificateValidity)(leaf, nullptr), LWL_OK);
  EXPECT_EQ(LWL(SsfCheckCertificateValidity)(leaf, &longAgo), LWL_ERR_CERT_NOT_YET_VALID);
  EXPECT_EQ(LWL(SsfCheckCertificateValidity)(leaf, &farAhead), LWL_ERR_CERT_EXPIRED);
  LWL(SsfFreeCertificate)(&leaf);
}

TEST_F(LockwellCoreSignatures, ValidatesAgainstThePsesCertificatesWithTheChainAsIntermediates) {
  s_SsfProfile* root = nullptr;
  ASSERT_EQ(LWL(SsfOpenProfile)(pki_->f("root.pse").c_str(), 0, nullptr, 0, nullptr, 0, &root), LWL_OK);
  LWL_Certificate* leaf = decode("leaf.der");
  LWL_Certificate* intermediate = decode("intermediate.der");
  struct Case {
    const char* what;
    std::vector<LWL_Certificate*> chain;
    int32_t trusted;
    const char* text;
  };
  // root.pse trusts only the root, and the leaf's issuer is the intermediate. Passing the
  // intermediate as an untrusted chain completes the path. No chain, or the leaf alone, leaves the
  // leaf's issuer missing.
  const Case cases[] = {
      {"with the intermediate", {intermediate}, 1, "certificate trusted"},
      {"without", {}, 0, "certificate not trusted: unable to get local issuer certificate"},
      {"with the leaf only", {leaf}, 0, "certificate not trusted: unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    int32_t verified = -1;
    SsfCertificateVerificationResult* result = nullptr;
    // The chain pointer is passed only when the chain is non-empty, together with its count. The
    // call succeeds whether or not the leaf is trusted, and trust is reported in verified.
    EXPECT_EQ(LWL(SsfCheckCertificate)(root, leaf, 0, c.chain.empty() ? nullptr : c.chain.data(),
                                       static_cast<uint32_t>(c.chain.size()), nullptr, 0, &verified, &result),
              LWL_OK)
        << c.what;
    EXPECT_EQ(verified, c.trusted) << c.what;
    char* text = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(LWL(SsfCertificateVerificationResultGetResultText)(result, 0, &text, &length), LWL_OK);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(length, std::strlen(c.text));
    LWL(aux_free_String)(&text);
    // Text level 0 is the short verdict, while level 2 adds detail that includes the depth of the
    // certificate concerned.
    ASSERT_EQ(LWL(SsfCertificateVerificationResultGetResultText)(result, 2, &text, &length), LWL_OK);
    EXPECT_NE(std::strstr(text, "(depth "), nullptr) << text;
    LWL(aux_free_String)(&text);
    // Deleting the result also sets the pointer to null.
    LWL(SsfDelCertificateVerificationResult)(&result);
    EXPECT_EQ(result, nullptr);
  }
  int32_t verified = -1;
  // A null certificate is an argument error, even with a null result pointer.
  EXPECT_EQ(LWL(SsfCheckCertificate)(root, nullptr, 0, nullptr, 0, nullptr, 0, &verified, nullptr), LWL_ERR_ARGUMENT);
  LWL(SsfFreeCertificate)(&leaf);
  LWL(SsfFreeCertificate)(&intermediate);
  LWL(SsfCloseProfile)(&root);
}

}  // namespace
