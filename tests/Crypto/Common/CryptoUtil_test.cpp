// PEM and digest utilities: certificates and keys made by the openssl
// command, SHA-256 against the FIPS 180-2 examples and `openssl dgst`.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Crypto/Allocator.hpp"
#include "Crypto/Common/CryptoUtil.hpp"
#include "Crypto/Common/Exception.hpp"
#include "Crypto/Configuration/Support.h"
#include "Crypto/Raised.h"
#include "Crypto/Trace.hpp"
#include "Crypto/support/freed_blocks.h"
#include "duz/exception"
#include "support/child.h"
#include "support/hex.h"
#include "support/openssl.h"
#include "support/skip.h"
#include "support/trace_capture.h"

namespace {

using Crypto::CryptoUtil;
using crypto_test::Raised;
using crypto_test::raisedBy;
using veldra_test::openssl;
using veldra_test::readFile;

std::string str(const duz::string& s) { return std::string(s.data(), s.size()); }
duz::string dstr(const std::string& s) { return duz::string(s.data(), s.size(), Crypto::getAllocator()); }
std::string bytes(const Crypto::Buffer& b) {
  return b.size_used() == 0 ? std::string() : std::string(static_cast<const char*>(b.get()), b.size_used());
}

// Certificates and keys of every kind the utilities tell apart, made once.
class PemFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (veldra_test::opensslProgram().empty()) return;
    dir_ = new veldra_test::TempDir("pem");
    std::string d = dir_->path() + "/";
    const std::vector<std::vector<std::string>> commands = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "rsa8.pem", "-out", d + "cert.pem", "-subj",
         "/CN=pem.example", "-days", "2", "-addext", "subjectAltName=DNS:pem.example"},
        {"x509", "-in", d + "cert.pem", "-outform", "DER", "-out", d + "cert.der"},
        {"x509", "-in", d + "cert.pem", "-trustout", "-addtrust", "serverAuth", "-out", d + "trusted.pem"},
        {"pkey", "-in", d + "rsa8.pem", "-traditional", "-out", d + "rsa.pem"},
        {"pkey", "-in", d + "rsa8.pem", "-aes256", "-passout", "pass:pw", "-out", d + "encrypted.pem"},
        {"dsaparam", "-out", d + "dsaparam.pem", "1024"},
        {"genpkey", "-paramfile", d + "dsaparam.pem", "-out", d + "dsa8.pem"},
        {"pkey", "-in", d + "dsa8.pem", "-traditional", "-out", d + "dsa.pem"},
        {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", d + "ec8.pem"},
        {"pkey", "-in", d + "rsa8.pem", "-outform", "DER", "-out", d + "rsa8.der"},
    };
    for (const auto& c : commands) {
      veldra_test::ProgramResult r = openssl(c);
      if (r.status != 0) {
        failure_ = new std::string("openssl " + c[0] + ": " + r.err);
        return;
      }
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    delete failure_;
    failure_ = nullptr;
  }
  void SetUp() override {
    VELDRA_REQUIRE(dir_ != nullptr, "the openssl command");
    ASSERT_EQ(failure_, nullptr) << *failure_;
  }
  static std::string file(const std::string& name) { return readFile(dir_->file(name)); }

  static veldra_test::TempDir* dir_;
  static std::string* failure_;
};
veldra_test::TempDir* PemFiles::dir_ = nullptr;
std::string* PemFiles::failure_ = nullptr;

std::string withCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The Base64 body of a PEM text on one line.
std::string body(const std::string& pem) {
  size_t b = pem.find('\n') + 1, e = pem.find("-----END");
  std::string out;
  for (size_t i = b; i < e; ++i)
    if (pem[i] != '\n') out += pem[i];
  return out;
}

TEST_F(PemFiles, CertificateTextsDecodeToTheDerOpensslWrites) {
  const std::string pem = file("cert.pem"), der = file("cert.der");
  ASSERT_FALSE(der.empty());
  std::string rewrapped = "-----BEGIN CERTIFICATE-----\r\n";
  const std::string b = body(pem);
  for (size_t i = 0; i < b.size(); i += 64) rewrapped += b.substr(i, 64) + "\r\n";
  rewrapped += "-----END CERTIFICATE-----\r\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"as written", pem},
      {"empty lines and blanks before, line end after", "\n\r\n  \n " + pem + "\n"},
      {"CR LF line ends", withCrLf(pem)},
      {"64-character lines with CR LF", rewrapped},
      {"one body line", "-----BEGIN CERTIFICATE-----\n" + b + "\n-----END CERTIFICATE-----"},
  };
  for (const auto& c : cases) {
    Crypto::Buffer out;
    CryptoUtil::normalizeCertificateFormat(c.text.c_str(), 0, out);
    EXPECT_EQ(veldra_test::hex(bytes(out)), veldra_test::hex(der)) << c.name;
    Crypto::Buffer viaString;
    CryptoUtil::normalizeCertificateFormat(dstr(c.text), viaString);
    EXPECT_EQ(bytes(viaString), der) << c.name;
  }
  // A trusted certificate gives OpenSSL's trusted encoding: the certificate
  // followed by its trust settings.
  Crypto::Buffer trusted;
  CryptoUtil::normalizeCertificateFormat(dstr(file("trusted.pem")), trusted);
  EXPECT_GT(bytes(trusted).size(), der.size());
  EXPECT_EQ(bytes(trusted).substr(0, der.size()), der);
}

TEST_F(PemFiles, OtherTextsAreRefusedAsInvalidCertificates) {
  const std::string pem = file("cert.pem");
  std::string badChar = pem;
  badChar[pem.find('\n') + 10] = '*';
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"attribute line before the block", "subject=CN = pem.example\n" + pem},
      {"character outside the alphabet", badChar},
      {"two certificate blocks", pem + pem},
      {"Base64 without markers", body(pem)},
      {"raw DER", file("cert.der")},
      {"no end marker", pem.substr(0, pem.find("-----END"))},
      {"key block first", file("rsa.pem") + pem},
      {"more padding than bytes", "-----BEGIN CERTIFICATE-----\n====\n-----END CERTIFICATE-----\n"},
      {"length not a multiple of 4", "-----BEGIN CERTIFICATE-----\nQUJD\nQQ\n-----END CERTIFICATE-----\n"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    Crypto::Buffer out;
    const Raised r = raisedBy([&] { CryptoUtil::normalizeCertificateFormat(dstr(c.text), out); });
    EXPECT_EQ(r.number, Crypto::Exception::ErrorCertificateInvalidDefinition) << c.name;
    EXPECT_NE(r.message.find("Invalid certificate format!"), std::string::npos) << c.name << ": " << r.message;
  }
  Crypto::Buffer out;
  EXPECT_EQ(raisedBy([&] { CryptoUtil::normalizeCertificateFormat(nullptr, 10, out); }).number,
            Crypto::Exception::ErrorCertificateInvalidDefinition);
  // An empty body is valid Base64: nothing is written.
  out.assign("x", 1);
  CryptoUtil::normalizeCertificateFormat("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----", 0, out);
  EXPECT_EQ(bytes(out), "x");
}

TEST_F(PemFiles, RefusedTextsAreTracedButKeysNeverAre) {
  veldra_test::TopicTraceCapture trace(TRACE_CRYPTO, Diagnose::Trace_Info);
  Crypto::Buffer out;
  const std::string attribute = "subject=CN = pem.example\n" + file("cert.pem");
  raisedBy([&] { CryptoUtil::normalizeCertificateFormat(dstr(attribute), out); });
  std::string badChar = file("cert.pem");
  badChar[badChar.find('\n') + 3] = '!';
  raisedBy([&] { CryptoUtil::normalizeCertificateFormat(dstr(badChar), out); });
  const std::string key = file("rsa.pem");
  raisedBy([&] { CryptoUtil::normalizeCertificateFormat(dstr(key + file("cert.pem")), out); });
  const std::string traced = trace.traced();
  EXPECT_NE(traced.find("normalizeCertificateFormat not successful - invalid certificate format: " + attribute),
            std::string::npos)
      << traced;
  EXPECT_NE(traced.find("Base64 decoding of certificate failed: " + badChar), std::string::npos) << traced;
  EXPECT_EQ(traced.find(body(key).substr(0, 40)), std::string::npos) << traced;
  EXPECT_NE(traced.find("holding a private key, not shown"), std::string::npos) << traced;
}

TEST_F(PemFiles, OwnCertificateTextsSplitIntoKeyAndCertificates) {
  const std::string cert = file("cert.pem"), trusted = file("trusted.pem");
  auto block = [](const std::string& pem) { return pem.substr(0, pem.rfind("-----") + 5); };
  const struct {
    const char* name;
    std::string key;
    Crypto::PrivateKeyType type;
  } cases[] = {
      {"traditional RSA", file("rsa.pem"), Crypto::RSA},
      {"traditional DSA", file("dsa.pem"), Crypto::DSA},
      {"encrypted PKCS#8", file("encrypted.pem"), Crypto::ENCRYPTED},
      {"PKCS#8 RSA", file("rsa8.pem"), Crypto::RSA},
      {"PKCS#8 DSA", file("dsa8.pem"), Crypto::DSA},
      {"PKCS#8 EC", file("ec8.pem"), Crypto::UNKNOWN},
  };
  for (const auto& c : cases) {
    const std::string text = "\r\n  " + c.key + cert + trusted;
    duz::vector<duz::string> certificates(Crypto::getAllocator());
    duz::string key(Crypto::getAllocator());
    EXPECT_EQ(CryptoUtil::parseOwnCertificatePEM(dstr(text), certificates, key), c.type) << c.name;
    EXPECT_EQ(str(key), block(c.key)) << c.name;
    ASSERT_EQ(certificates.size(), 2u) << c.name;
    EXPECT_EQ(str(certificates[0]), block(cert)) << c.name;
    EXPECT_EQ(str(certificates[1]), block(trusted)) << c.name;
    // The short form gives the same kind and the same list.
    duz::vector<duz::string> again(Crypto::getAllocator());
    EXPECT_EQ(CryptoUtil::parseOwnCertificatePEM(dstr(text), again), c.type) << c.name;
    EXPECT_EQ(again.size(), 2u) << c.name;
  }
}

TEST_F(PemFiles, OwnCertificateBlocksAreChosenAndCollectedInOrder) {
  const std::string cert = file("cert.pem"), rsa = file("rsa.pem");
  duz::string key(Crypto::getAllocator());
  duz::vector<duz::string> certificates(Crypto::getAllocator());
  certificates.push_back(dstr("kept"));
  // An RSA block wins over an encrypted one standing before it; blocks are
  // appended to what the list held; a begin marker without an end marker
  // adds nothing.
  const std::string text = file("encrypted.pem") + cert + rsa + cert + "-----BEGIN CERTIFICATE-----\nQUJD\n";
  EXPECT_EQ(CryptoUtil::parseOwnCertificatePEM(dstr(text), certificates, key), Crypto::RSA);
  EXPECT_EQ(str(key), rsa.substr(0, rsa.size() - 1));
  ASSERT_EQ(certificates.size(), 3u);
  EXPECT_EQ(str(certificates[0]), "kept");
  EXPECT_EQ(str(certificates[1]), str(certificates[2]));

  // PKCS#8 bodies that do not hold a readable key info are keys of unknown
  // kind, whatever their lengths claim.
  const char* const broken[] = {"", "MIIB", "MIIEvQ==", "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg", "!!!!"};
  for (const char* b : broken) {
    duz::vector<duz::string> none(Crypto::getAllocator());
    const std::string pkcs8 = std::string("-----BEGIN PRIVATE KEY-----\n") + b + "\n-----END PRIVATE KEY-----\n";
    EXPECT_EQ(CryptoUtil::parseOwnCertificatePEM(dstr(pkcs8), none), Crypto::UNKNOWN) << b;
    EXPECT_EQ(none.size(), 0u);
  }
}

TEST_F(PemFiles, OwnCertificateWithoutKeyIsRefusedAndChangesNothing) {
  veldra_test::TopicTraceCapture trace(TRACE_CRYPTO, Diagnose::Trace_Info);
  duz::string key("before", Crypto::getAllocator());
  duz::vector<duz::string> certificates(Crypto::getAllocator());
  certificates.push_back(dstr("kept"));
  // An end marker alone is no key block.
  const std::string text = file("cert.pem") + "-----END RSA PRIVATE KEY-----\n";
  const Raised r = raisedBy([&] { CryptoUtil::parseOwnCertificatePEM(dstr(text), certificates, key); });
  EXPECT_EQ(r.number, Crypto::Exception::ErrorMissingPrivateKey);
  EXPECT_NE(r.message.find("No private key given in own certificate"), std::string::npos) << r.message;
  EXPECT_EQ(str(key), "before");
  ASSERT_EQ(certificates.size(), 1u);
  EXPECT_NE(trace.traced().find("no private key specified in own certificate"), std::string::npos);
  EXPECT_EQ(raisedBy([&] { CryptoUtil::parseOwnCertificatePEM(dstr(""), certificates); }).number,
            Crypto::Exception::ErrorMissingPrivateKey);
}

// Hostile texts: markers that overlap, are cut short, come in the wrong
// order or stand alone, and very long bodies. Only the certificate
// definition error leaves normalizeCertificateFormat.
TEST_F(PemFiles, HostileCertificateTextsAreRefusedAsInvalidCertificates) {
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  const std::string trustedBegin = "-----BEGIN TRUSTED CERTIFICATE-----";
  const std::string trustedEnd = "-----END TRUSTED CERTIFICATE-----";
  const std::string cert = file("cert.pem"), der = file("cert.der");
  const struct {
    const char* name;
    std::string text;
    size_t decoded;  // bytes decoded; 0: refused
  } cases[] = {
      {"end marker overlapping the begin marker", "-----BEGIN CERTIFICATE-----END CERTIFICATE-----", 0},
      {"overlap, line end after", "-----BEGIN CERTIFICATE-----END CERTIFICATE-----\n", 0},
      {"overlap, then a real end marker", "-----BEGIN CERTIFICATE-----END CERTIFICATE-----\n" + end, 0},
      {"overlapping trusted markers", "-----BEGIN TRUSTED CERTIFICATE-----END TRUSTED CERTIFICATE-----", 0},
      {"blanks, then overlapping markers", "\r\n  -----BEGIN CERTIFICATE-----END CERTIFICATE-----", 0},
      {"begin marker alone", begin, 0},
      {"begin marker cut short", "-----BEGIN CERTIFICATE----", 0},
      {"begin prefix only", "-----BEGIN", 0},
      {"end marker before the begin marker", end + begin, 0},
      {"end marker alone", end, 0},
      {"end marker cut short", begin + "\nQUJD\n-----END CERTIFICATE----", 0},
      {"begin marker twice", begin + begin + end, 0},
      {"trusted begin, plain end", trustedBegin + "\nQUJD\n" + end, 0},
      {"plain begin, trusted end", begin + "\nQUJD\n" + trustedEnd, 0},
      {"markers in lower case", "-----begin certificate-----\nQUJD\n-----end certificate-----", 0},
      {"NUL inside the begin marker", std::string("-----BEGIN CERT\0IFICATE-----\nQUJD\n", 34) + end, 0},
      {"certificate cut in the end marker", cert.substr(0, cert.size() - 10), 0},
      {"huge body outside the alphabet", begin + "\n" + std::string(1 << 20, '*') + "\n" + end, 0},
      {"huge body without end marker", begin + "\n" + std::string(1 << 20, 'A'), 0},
      {"huge valid body", begin + "\n" + std::string(1 << 20, 'A') + "\n" + end, 3 << 18},
      {"certificate, then overlapping markers", cert + "-----BEGIN CERTIFICATE-----END CERTIFICATE-----",
       0},
      {"certificate with words after its end marker", cert + "trailing words\n", 0},
      {"certificate with a line end after its end marker", cert + "\r\n", der.size()},
  };
  for (const auto& c : cases) {
    Crypto::Buffer out;
    const Raised r = raisedBy([&] { CryptoUtil::normalizeCertificateFormat(c.text.c_str(), c.text.size(), out); });
    if (c.decoded == 0) {
      EXPECT_EQ(r.number, Crypto::Exception::ErrorCertificateInvalidDefinition) << c.name << ": " << r.text;
    } else {
      EXPECT_EQ(r.number, 0) << c.name << ": " << r.text;
      EXPECT_EQ(out.size_used(), c.decoded) << c.name;
    }
    Crypto::Buffer viaString;
    EXPECT_EQ(raisedBy([&] { CryptoUtil::normalizeCertificateFormat(dstr(c.text), viaString); }).number,
              r.number)
        << c.name;
  }
}

// The same for own-certificate texts: a block counts only with its end
// marker behind its whole begin marker; nothing but the missing-key error
// leaves.
TEST_F(PemFiles, HostileOwnCertificateTextsGiveOnlyWholeBlocks) {
  const std::string rsa = file("rsa.pem"), cert = file("cert.pem");
  const std::string rsaBlock = rsa.substr(0, rsa.rfind("-----") + 5);
  const std::string certBlock = cert.substr(0, cert.rfind("-----") + 5);
  const int missing = -1;
  const struct {
    const char* name;
    std::string text;
    int type;  // missing: the missing-key error
    std::string key;
    size_t certificates;
    bool firstIsTheCertificate;
  } cases[] = {
      {"overlapping RSA key markers", "-----BEGIN RSA PRIVATE KEY-----END RSA PRIVATE KEY-----", Crypto::RSA, "", 0,
       false},
      {"overlapping PKCS#8 key markers", "-----BEGIN PRIVATE KEY-----END PRIVATE KEY-----", Crypto::UNKNOWN, "", 0,
       false},
      // An end marker that overlaps the begin marker is not the key's end:
      // the key runs to the next end marker behind the whole begin marker.
      {"overlapping PKCS#8 key markers, then a real end marker",
       "-----BEGIN PRIVATE KEY-----END PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", Crypto::UNKNOWN,
       "-----BEGIN PRIVATE KEY-----END PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----", 0, false},
      {"overlapping RSA key markers, then a real end marker",
       "-----BEGIN RSA PRIVATE KEY-----END RSA PRIVATE KEY-----\n-----END RSA PRIVATE KEY-----", Crypto::RSA,
       "-----BEGIN RSA PRIVATE KEY-----END RSA PRIVATE KEY-----\n-----END RSA PRIVATE KEY-----", 0, false},
      {"overlapping encrypted key markers, then a certificate",
       "-----BEGIN ENCRYPTED PRIVATE KEY-----END ENCRYPTED PRIVATE KEY-----\n" + cert, Crypto::ENCRYPTED, "", 1, true},
      {"PKCS#8 begin marker alone", "-----BEGIN PRIVATE KEY-----", Crypto::UNKNOWN, "", 0, false},
      {"key begin marker cut short", "-----BEGIN PRIVATE KEY----\n" + cert, missing, "", 0, false},
      {"overlapping certificate markers alone", "-----BEGIN CERTIFICATE-----END CERTIFICATE-----", missing, "", 0,
       false},
      {"key, then overlapping certificate markers", rsa + "-----BEGIN CERTIFICATE-----END CERTIFICATE-----",
       Crypto::RSA, rsaBlock, 0, false},
      {"key, then overlapping trusted markers",
       rsa + "-----BEGIN TRUSTED CERTIFICATE-----END TRUSTED CERTIFICATE-----", Crypto::RSA, rsaBlock, 0, false},
      // The block runs from the first begin marker to the next end marker
      // behind it: one entry, which the certificate decoder refuses.
      {"key, overlap, then a whole certificate",
       rsa + "-----BEGIN CERTIFICATE-----END CERTIFICATE-----\n" + cert, Crypto::RSA, rsaBlock, 1, false},
      {"key, then many begin markers", rsa + [] {
         std::string many;
         for (int i = 0; i < 20000; ++i) many += "-----BEGIN CERTIFICATE-----";
         return many;
       }(), Crypto::RSA, rsaBlock, 0, false},
      {"key, then a huge certificate body",
       rsa + "-----BEGIN CERTIFICATE-----\n" + std::string(1 << 20, 'A') + "\n-----END CERTIFICATE-----",
       Crypto::RSA, rsaBlock, 1, false},
      {"key, then a certificate", rsa + cert, Crypto::RSA, rsaBlock, 1, true},
  };
  for (const auto& c : cases) {
    duz::vector<duz::string> certificates(Crypto::getAllocator());
    duz::string key(Crypto::getAllocator());
    int type = 0;
    const Raised r = raisedBy([&] { type = CryptoUtil::parseOwnCertificatePEM(dstr(c.text), certificates, key); });
    if (c.type == missing) {
      EXPECT_EQ(r.number, Crypto::Exception::ErrorMissingPrivateKey) << c.name << ": " << r.text;
      continue;
    }
    EXPECT_EQ(r.number, 0) << c.name << ": " << r.text;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(str(key), c.key) << c.name;
    ASSERT_EQ(certificates.size(), c.certificates) << c.name;
    if (c.firstIsTheCertificate) {
      EXPECT_EQ(str(certificates[0]), certBlock) << c.name;
    }
  }
}

// Every working copy of an own-certificate text, of its key block and of
// the decoded key is wiped before its memory goes back: the crypto
// allocator is replaced (in a child process) by one that looks for the key.
TEST_F(PemFiles, CopiesOfTheKeyAreWipedBeforeTheyAreFreed) {
  const std::string cert = file("cert.pem");
  const std::string der = file("rsa8.der");
  ASSERT_FALSE(der.empty());
  const struct {
    const char* name;
    std::string key;
    std::string before;  // text before the key: leading blanks are trimmed in place
  } cases[] = {
      {"traditional RSA", file("rsa.pem"), ""},
      {"traditional RSA after blanks", file("rsa.pem"), "\r\n \n"},
      {"PKCS#8 RSA", file("rsa8.pem"), ""},
      {"PKCS#8 RSA after blanks", file("rsa8.pem"), "  \n"},
      {"encrypted PKCS#8", file("encrypted.pem"), "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pieces;
    crypto_test::addSecretPieces(body(c.key), {cert, file("cert.der")}, pieces);
    crypto_test::addSecretPieces(der, {cert, file("cert.der")}, pieces);
    ASSERT_GT(pieces.size(), 50u);
    VELDRA_EXPECT_IN_CHILD(([&] {
      duz::allocator& own = Crypto::getAllocator();
      const std::string text = c.before + c.key + cert;
      duz::string pem(text.data(), text.size(), own);
      duz::vector<duz::string> certificates(own);
      duz::string key(own);
      crypto_test::FreedBlocks recorder;
      Crypto::replaceAllocator(&recorder);
      CryptoUtil::parseOwnCertificatePEM(pem, certificates, key);
      CryptoUtil::parseOwnCertificatePEM(pem, certificates);
      // A certificate followed by the key: its copies hold the key too.
      const std::string both = cert + c.key;
      duz::string certificateText(both.data(), both.size(), own);
      {
        Crypto::Buffer out;
        raisedBy([&] { CryptoUtil::normalizeCertificateFormat(certificateText, out); });
      }
      Crypto::replaceAllocator(nullptr);
      EXPECT_GT(recorder.allocations, 0u);
      EXPECT_EQ(recorder.outstanding(), 0u);
      EXPECT_EQ(recorder.holding(pieces), 0u);
    })());
  }
}

// SHA-256 as hexadecimal: the FIPS 180-2 examples, then texts with NUL
// bytes and of several blocks against `openssl dgst`.
TEST(CryptoUtilHash, TextDigestIsLowerCaseHexadecimal) {
  const struct {
    std::string text;
    const char* digest;
  } vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& v : vectors) {
    duz::string out("old", Crypto::getAllocator());
    CryptoUtil::computeHash(Crypto::getAllocator(), dstr(v.text), out);
    EXPECT_EQ(str(out), v.digest) << v.text;
  }
  VELDRA_REQUIRE(!veldra_test::opensslProgram().empty(), "the openssl command");
  veldra_test::TempDir dir("sha");
  for (const std::string& text : {std::string("a\0b", 3), std::string(1000, '\0') + "x", std::string(4097, 'q')}) {
    const std::string path = dir.file("in");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    veldra_test::ProgramResult r = openssl({"dgst", "-sha256", "-r", path});
    ASSERT_EQ(r.status, 0) << r.err;
    duz::string out(Crypto::getAllocator());
    CryptoUtil::computeHash(Crypto::getAllocator(), dstr(text), out);
    EXPECT_EQ(str(out), r.out.substr(0, 64)) << text.size();
  }
}

// SHA-256 of a buffer goes through the provider of the process-wide
// configuration.
TEST(CryptoUtilHash, BufferDigestComesFromTheConfiguredProvider) {
  config_test::ProviderDoubles doubles;
  Crypto::ConfigurationHndl configuration = config_test::makeDefault(Crypto::getAllocator());
  configuration->setProviderType(Crypto::Provider::TypeOpenSSL);
  configuration->setExternalValid();
  config_test::ProcessConfiguration scope(configuration);

  const struct {
    std::string in;
    const char* digest;
  } vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), nullptr},
  };
  for (const auto& v : vectors) {
    Crypto::Buffer in(v.in.data(), v.in.size());
    Crypto::Buffer out(std::string(100, 'x').data(), 100);  // longer than a digest
    CryptoUtil::computeHash(in, out);
    ASSERT_EQ(out.size_used(), 32u);
    duz::string text(Crypto::getAllocator());
    CryptoUtil::computeHash(Crypto::getAllocator(), dstr(v.in), text);
    EXPECT_EQ(veldra_test::hex(bytes(out)), str(text));
    if (v.digest != nullptr) {
      EXPECT_EQ(str(text), v.digest);
    }
  }

  Crypto::Buffer in("abc", 3), out;
  config_test::ProviderDoubles::instance(Crypto::Provider::TypeOpenSSL)->initializes = false;
  Raised r = raisedBy([&] { CryptoUtil::computeHash(in, out); });
  EXPECT_NE(r.number, 0);
  EXPECT_NE(r.message.find("Cannot initialize crypto provider!"), std::string::npos) << r.message;
  Crypto::Provider::Provider::shutdown();
  Crypto::Provider::Provider::setFactory(Crypto::Provider::TypeOpenSSL, nullptr);  // no provider at all
  r = raisedBy([&] { CryptoUtil::computeHash(in, out); });
  EXPECT_NE(r.number, 0);
  EXPECT_NE(r.message.find("Cannot initialize crypto provider!"), std::string::npos) << r.message;
}

// Address texts give their octets in network order; host names and
// malformed addresses give none.
TEST(CryptoUtilAddress, OctetsOfAddressTexts) {
  const struct {
    const char* text;
    std::string octets;
  } cases[] = {
      {"127.0.0.1", std::string("\x7F\x00\x00\x01", 4)},
      {"192.168.10.254", std::string("\xC0\xA8\x0A\xFE", 4)},
      {"::1", std::string(15, '\0') + "\x01"},
      {"0:0:0:0:0:0:0:1", std::string(15, '\0') + "\x01"},
      {"2001:db8::ff00:42:8329",
       std::string("\x20\x01\x0D\xB8\x00\x00\x00\x00\x00\x00\xFF\x00\x00\x42\x83\x29", 16)},
      {"::ffff:10.0.0.1", std::string(10, '\0') + std::string("\xFF\xFF\x0A\x00\x00\x01", 6)},
      {"localhost", ""},
      {"1.2.3", ""},
      {"256.1.1.1", ""},
      {"1.2.3.4 ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned char octets[16];
    const size_t n = CryptoUtil::addressOctets(c.text, octets);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(octets), n), c.octets);
  }
}

}  // namespace
