// The PEM certificate store over the machine's OpenSSL: stores, keys and
// PKCS#12 blobs made by the openssl command; files the store writes checked
// with `openssl x509 -text`, `openssl pkey -check`, `openssl verify` and
// `openssl pkcs12`; validation and lookup against a trust store loaded by
// the library from a CA made by the command.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/Allocator.hpp"
#include "Crypto/Common/Exception.hpp"
#include "Crypto/Configuration/Support.h"
#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/Raised.h"
#include "Crypto/Trace.hpp"
#include "Crypto/X509/Doubles.h"
#include "Crypto/X509/OpenSSL/Certificate.hpp"
#include "Crypto/X509/OpenSSL/CertificateStore.hpp"
#include "Crypto/support/freed_blocks.h"
#include "duz/exception"
#include "duz/mem_ref"
#include "support/child.h"
#include "support/openssl.h"
#include "support/trace_capture.h"

namespace {

using Crypto::X509::CertificateHndl;
using Crypto::X509::CertificateStoreHndl;
using PemStore = Crypto::X509::OpenSSL::CertificateStore;
namespace ossl = Crypto::Provider::ossl;
using crypto_test::raisedBy;
using veldra_test::fileMode;
using veldra_test::openssl;
using veldra_test::readFile;

CertificateStoreHndl makeStore(const std::string& name) {
  return PemStore::create(name.c_str(), Crypto::getAllocator());
}
CertificateStoreHndl makeStore(const char* name) { return PemStore::create(name, Crypto::getAllocator()); }

std::string nameOf(const Crypto::X509::PrincipalHndl& p) {
  duz::string s(Crypto::getAllocator());
  if (p.is_valid()) p->getName(s);
  return std::string(s.data(), s.size());
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  return ok;
}

// The names in a folder, sorted, separated by blanks.
std::string listing(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

// The CA, intermediate and leaf of the test PKI, a self-signed certificate
// with host names, and PKCS#12 blobs without a password, made once.
class PemStoreFiles : public veldra_test::PkiSuite {
 protected:
  static void SetUpTestSuite() {
    PkiSuite::SetUpTestSuite();
    if (pki_ == nullptr || !failure_.empty()) return;
    Pki& p = *pki_;
    bool ok = p.run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p.f("host.key"), "-out",
                     p.f("host.pem"), "-subj", "/C=DE/O=Veldra Test/CN=host.example", "-days", "2", "-addext",
                     "subjectAltName=DNS:host.example,IP:127.0.0.1,DNS:alias.example"}) &&
              p.write("host-store.pem", p.read("host.key") + p.read("host.pem")) &&
              p.run({"pkcs12", "-export", "-inkey", p.f("leaf.key"), "-in", p.f("leaf.pem"), "-certfile",
                     p.f("chain.pem"), "-passout", "pass:", "-out", p.f("leaf-open.p12")}) &&
              p.run({"pkcs12", "-export", "-nokeys", "-in", p.f("root.pem"), "-passout", "pass:", "-out",
                     p.f("root-nokey-open.p12")});
    if (!ok) failure_ = p.error();
  }
  void SetUp() override {
    PkiSuite::SetUp();
    if (!ready()) return;
    ASSERT_TRUE(Crypto::Provider::OpenSSL::getInstance().isInitialized());
  }
  static std::string f(const std::string& name) { return pki_->f(name); }
  static std::string read(const std::string& name) { return pki_->read(name); }
  std::string store(const std::string& name) const { return dir_.file(name); }

  typedef veldra_test::Pki Pki;
  veldra_test::TempDir dir_{"pemstore"};
};

TEST_F(PemStoreFiles, OwnCertificateIsTheFirstCertificateOfTheFile) {
  // Key block first, then the certificate, as openssl wrote them.
  CertificateStoreHndl s = makeStore(f("host-store.pem"));
  CertificateHndl own = s->getOwnCertificate();
  ASSERT_TRUE(own.is_valid());
  EXPECT_EQ(nameOf(own->getSubject()), "CN=host.example, O=Veldra Test, C=DE");
  duz::vector<duz::string> names(Crypto::getAllocator());
  own->getDNSNames(names);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_STREQ(names[1].c_str(), "alias.example");
  // A chain file gives its first certificate.
  EXPECT_EQ(nameOf(makeStore(f("chain.pem"))->getOwnCertificate()->getSubject()),
            "CN=Test Intermediate, O=Veldra Test, C=DE");

  ASSERT_TRUE(writeFile(store("garbage.pem"), "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"));
  const std::string none[] = {store("missing.pem"), f("host.key"), store("garbage.pem"), dir_.path()};
  for (const std::string& name : none) EXPECT_FALSE(makeStore(name)->getOwnCertificate().is_valid()) << name;
}

// A FIFO at the store's name is refused from its type, never opened for
// reading: nothing waits for a writer (inside a library call, every fork of
// the process would wait with it).
TEST_F(PemStoreFiles, AFifoAtTheStoresNameIsNeverWaitedOn) {
  const std::string fifo = store("fifo.pem");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done(false);
  bool found = true;
  std::thread reading([&] {
    found = makeStore(fifo)->getOwnCertificate().is_valid();
    done = true;
  });
  // Only a guard against a wait for good: the refusal takes no time.
  const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < hang) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done) << "the store waits for a writer of the FIFO";
  // A reader that waits is let go on by writers that close at once.
  while (!done) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  reading.join();
  EXPECT_FALSE(found);
}

TEST_F(PemStoreFiles, OperationsOnAStoreWithoutNameRaiseTheStoreNameError) {
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    CertificateStoreHndl s = makeStore(name);
    EXPECT_STREQ(s->getName(), "");
    const std::string p12 = read("leaf-open.p12");
    const int unknown = Crypto::Exception::ErrorX509StoreNameUnknown;
    EXPECT_EQ(raisedBy([&] { s->getOwnCertificate(); }).number, unknown);
    EXPECT_EQ(raisedBy([&] { s->createSelfSignedCertificate("CN=x"); }).number, unknown);
    EXPECT_EQ(raisedBy([&] { s->importPKCS12(p12.data(), p12.size()); }).number, unknown);
    EXPECT_TRUE(s->cleanup());
  }
}

TEST_F(PemStoreFiles, SelfSignedStoreIsAV3Sha256CertificateWithItsKeyReadableOnlyByItsOwner) {
  const std::string path = store("key.pem");
  CertificateStoreHndl s = makeStore(path);
  const time_t before = std::time(nullptr);
  ASSERT_TRUE(s->createSelfSignedCertificate("CN=Self Test, O=Veldra Test, C=DE"));
  const time_t after = std::time(nullptr);
  EXPECT_EQ(fileMode(path), 0600u);
  const std::string text = readFile(path);
  EXPECT_EQ(text.find("-----BEGIN "), text.find("-----BEGIN PRIVATE KEY-----"));  // key first, unencrypted
  EXPECT_NE(text.find("-----BEGIN CERTIFICATE-----"), std::string::npos);

  veldra_test::ProgramResult x509 = openssl({"x509", "-in", path, "-noout", "-text"});
  ASSERT_EQ(x509.status, 0) << x509.err;
  for (const char* line : {"Version: 3 (0x2)", "Signature Algorithm: sha256WithRSAEncryption",
                           "Public-Key: (2048 bit)", "Exponent: 65537 (0x10001)",
                           "Issuer: C = DE, O = Veldra Test, CN = Self Test",
                           "Subject: C = DE, O = Veldra Test, CN = Self Test"})
    EXPECT_NE(x509.out.find(line), std::string::npos) << line << "\n" << x509.out;
  veldra_test::ProgramResult key = openssl({"pkey", "-in", path, "-check", "-noout"});
  EXPECT_EQ(key.status, 0) << key.err;
  EXPECT_NE(key.out.find("Key is valid"), std::string::npos) << key.out;
  veldra_test::ProgramResult verify = openssl({"verify", "-CAfile", path, path});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;

  CertificateHndl own = s->getOwnCertificate();
  ASSERT_TRUE(own.is_valid());
  EXPECT_EQ(nameOf(own->getSubject()), "CN=Self Test, O=Veldra Test, C=DE");
  EXPECT_TRUE(*own->getSubject() == *own->getIssuer());
  EXPECT_EQ(own->getPublicKey()->getSize(), 2048u);
  EXPECT_GE(static_cast<time_t>(own->getValidFrom()), before - 1);
  EXPECT_LE(static_cast<time_t>(own->getValidFrom()), after + 1);
  EXPECT_EQ(own->getValidTo() - own->getValidFrom(), 365u * 86400u);

  // The serial number is random: positive, 16 bytes, another one each time.
  const std::string other = store("other.pem");
  ASSERT_TRUE(makeStore(other)->createSelfSignedCertificate("CN=Self Test"));
  std::string serials[2];
  for (int i = 0; i < 2; ++i) {
    veldra_test::ProgramResult r = openssl({"x509", "-in", i == 0 ? path : other, "-noout", "-serial"});
    ASSERT_EQ(r.status, 0);
    serials[i] = r.out.substr(r.out.find('=') + 1, 32);
  }
  EXPECT_NE(serials[0], serials[1]);
  for (const std::string& serial : serials) {
    EXPECT_EQ(serial.size(), 32u) << serial;
    EXPECT_TRUE(serial[0] >= '4' && serial[0] <= '7') << serial;
  }
}

TEST_F(PemStoreFiles, SelfSignedCreationNeverTouchesWhatIsAtTheStorePath) {
  const std::string victim = store("victim");
  ASSERT_TRUE(writeFile(victim, "precious\n"));
  ASSERT_EQ(::symlink(victim.c_str(), store("link-to-file.pem").c_str()), 0);
  ASSERT_EQ(::symlink(store("nowhere").c_str(), store("dangling.pem").c_str()), 0);
  ASSERT_TRUE(writeFile(store("existing.pem"), read("host-store.pem")));
  for (const char* name : {"link-to-file.pem", "dangling.pem", "existing.pem"}) {
    EXPECT_FALSE(makeStore(store(name))->createSelfSignedCertificate("CN=Self Test")) << name;
  }
  EXPECT_EQ(readFile(victim), "precious\n");
  EXPECT_FALSE(exists(store("nowhere")));
  EXPECT_EQ(readFile(store("existing.pem")), read("host-store.pem"));

  // Subjects that do not parse, and a folder that does not exist: false,
  // nothing made.
  const struct {
    std::string path;
    const char* subject;
  } refused[] = {
      {store("a.pem"), "CN=x,"}, {store("b.pem"), ""}, {store("c.pem"), "CN=x,,O=y"},
      {store("d.pem"), nullptr}, {store("no/such/folder.pem"), "CN=x"},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(makeStore(r.path)->createSelfSignedCertificate(r.subject)) << r.path;
    EXPECT_FALSE(exists(r.path)) << r.path;
  }
}

TEST_F(PemStoreFiles, ImportWritesKeyCertificateAndCasOfTheBlob) {
  const std::string path = store("imported.pem");
  ASSERT_TRUE(writeFile(path, "old contents\n"));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  const std::string p12 = read("leaf-open.p12");
  CertificateStoreHndl s = makeStore(path);
  ASSERT_TRUE(s->importPKCS12(p12.data(), p12.size()));
  EXPECT_EQ(fileMode(path), 0600u);
  const std::string text = readFile(path);
  EXPECT_EQ(text.find("old contents"), std::string::npos);
  EXPECT_EQ(text.find("-----BEGIN "), 0u);
  EXPECT_EQ(text.find("-----BEGIN "), text.find("-----BEGIN PRIVATE KEY-----"));

  // The key is the leaf's, the certificate the leaf, then the CAs in the
  // order the blob holds them.
  veldra_test::ProgramResult key = openssl({"pkey", "-in", path, "-check", "-noout"});
  EXPECT_EQ(key.status, 0) << key.err;
  EXPECT_EQ(openssl({"pkey", "-in", path, "-pubout"}).out, openssl({"pkey", "-in", f("leaf.key"), "-pubout"}).out);
  EXPECT_EQ(openssl({"x509", "-in", path}).out, read("leaf.pem"));
  veldra_test::ProgramResult cas =
      openssl({"pkcs12", "-in", f("leaf-open.p12"), "-passin", "pass:", "-nokeys", "-cacerts"});
  ASSERT_EQ(cas.status, 0) << cas.err;
  std::string expected;
  for (size_t at = cas.out.find("-----BEGIN"); at != std::string::npos; at = cas.out.find("-----BEGIN", at + 1)) {
    size_t end = cas.out.find("-----END CERTIFICATE-----\n", at) + 26;
    expected += cas.out.substr(at, end - at);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
  EXPECT_EQ(nameOf(s->getOwnCertificate()->getSubject()), "CN=leaf.example, O=Veldra Test, C=DE");

  // A blob without a key gives a store of its certificate alone.
  const std::string nokey = read("root-nokey-open.p12");
  duz::string empty(Crypto::getAllocator());
  ASSERT_TRUE(s->importPKCS12(nokey.data(), nokey.size(), empty));
  EXPECT_EQ(readFile(path), read("root.pem"));
}

TEST_F(PemStoreFiles, ImportReplacesALinkInsteadOfFollowingIt) {
  const std::string victim = store("victim");
  ASSERT_TRUE(writeFile(victim, "precious\n"));
  const std::string path = store("link.pem");
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  const std::string p12 = read("leaf-open.p12");
  ASSERT_TRUE(makeStore(path)->importPKCS12(p12.data(), p12.size()));
  EXPECT_EQ(readFile(victim), "precious\n");
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Nothing is left beside the store.
  EXPECT_EQ(listing(dir_.path()), "link.pem victim");
}

// The text of a store file carries its key: no copy of it goes back to the
// allocator unwiped (the crypto allocator is replaced, in a child process,
// by one that keeps what it is given back).
TEST_F(PemStoreFiles, StoreTextsAreWipedBeforeTheyAreFreed) {
  const std::string imported = store("imported.pem"), created = store("created.pem");
  const std::string p12 = read("leaf-open.p12");
  VELDRA_EXPECT_IN_CHILD(([&] {
    CertificateStoreHndl importing = makeStore(imported), creating = makeStore(created);
    crypto_test::FreedBlocks recorder;
    Crypto::replaceAllocator(&recorder);
    EXPECT_TRUE(importing->importPKCS12(p12.data(), p12.size()));
    EXPECT_TRUE(creating->createSelfSignedCertificate("CN=wiped.example"));
    Crypto::replaceAllocator(nullptr);
    EXPECT_GT(recorder.allocations, 0u);
    for (const std::string& path : {imported, created}) {
      // The key block's body; the certificates of the file are public.
      const std::string text = readFile(path);
      const size_t begin = text.find("-----BEGIN PRIVATE KEY-----\n"), end = text.find("-----END PRIVATE KEY-----");
      ASSERT_NE(begin, std::string::npos) << path;
      ASSERT_NE(end, std::string::npos) << path;
      std::vector<std::string> pieces;
      crypto_test::addSecretPieces(text.substr(begin + 28, end - begin - 28), {text.substr(end)}, pieces);
      ASSERT_GT(pieces.size(), 50u) << path;
      EXPECT_EQ(recorder.holding(pieces), 0u) << path;
    }
  })());
}

TEST_F(PemStoreFiles, BlobsThatCannotBeReadLeaveTheStoreAsItWas) {
  const std::string path = store("kept.pem");
  ASSERT_TRUE(writeFile(path, read("host-store.pem")));
  const std::string good = read("leaf-open.p12"), locked = read("leaf.p12");
  ASSERT_GT(good.size(), 8u);
  ASSERT_EQ(static_cast<unsigned char>(good[0]), 0x30u);
  const struct {
    const char* name;
    std::string data;
    size_t length;
    const char* password;
  } cases[] = {
      // The length comes from the caller only: 0 reads nothing, whatever
      // the blob's own header claims.
      {"length 0", good, 0, ""},
      {"cut short by one byte", good, good.size() - 1, ""},
      {"first half", good, good.size() / 2, ""},
      {"protected by a password", locked, locked.size(), ""},
      {"protected, password given", locked, locked.size(), "secret"},
      {"not DER", std::string(64, 'x'), 64, ""},
      {"header claiming more than there is", std::string("\x30\x84\x7f\xff\xff\xff\x02\x01\x03", 9), 9, ""},
  };
  CertificateStoreHndl s = makeStore(path);
  for (const auto& c : cases) {
    duz::string password(c.password, Crypto::getAllocator());
    EXPECT_FALSE(s->importPKCS12(c.data.data(), c.length, password)) << c.name;
    EXPECT_EQ(readFile(path), read("host-store.pem")) << c.name;
  }
  EXPECT_FALSE(s->importPKCS12(nullptr, 100));
  // A folder at the store path stays a folder.
  const std::string folder = store("folder.pem");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  EXPECT_FALSE(makeStore(folder)->importPKCS12(good.data(), good.size()));
  EXPECT_EQ(listing(dir_.path()), "folder.pem kept.pem");
}

TEST_F(PemStoreFiles, RefusedOperationsAndCleanup) {
  const std::string path = store("gone.pem");
  ASSERT_TRUE(writeFile(path, read("host-store.pem")));
  CertificateStoreHndl s = makeStore(path);
  const std::string der = read("leaf.der");
  EXPECT_FALSE(s->importCert(der.data(), der.size()));
  duz::string signature("unchanged", Crypto::getAllocator());
  EXPECT_FALSE(s->signData("data", 4, signature, Crypto::Provider::SHA256, Crypto::Provider::RSA));
  EXPECT_STREQ(signature.c_str(), "unchanged");
  EXPECT_FALSE(s->verifySignature(signature, signature, signature, Crypto::Provider::SHA256, Crypto::Provider::RSA));
  EXPECT_FALSE(s->exportPKCS12("a", "b", "c"));
  EXPECT_EQ(readFile(path), read("host-store.pem"));
  EXPECT_TRUE(s->cleanup());
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(s->cleanup());
}

TEST_F(PemStoreFiles, FactoryMakesTheStoreForTheOpenSSLType) {
  Crypto::X509::CertificateStore::Factory previous = PemStore::install();
  CertificateStoreHndl s = Crypto::X509::CertificateStore::createInstance(Crypto::Provider::TypeOpenSSL,
                                                                          f("host-store.pem").c_str(),
                                                                          Crypto::getAllocator());
  Crypto::X509::CertificateStore::setFactory(Crypto::Provider::TypeOpenSSL, previous);
  ASSERT_TRUE(s.is_valid());
  EXPECT_EQ(std::string(s->getName()), f("host-store.pem"));
  EXPECT_TRUE(s->getOwnCertificate().is_valid());
}

TEST_F(PemStoreFiles, AnUnloadedLibraryRaisesItsInitialisationError) {
  auto check = [&] {
    CertificateStoreHndl s = makeStore(f("host-store.pem"));
    Crypto::Provider::OpenSSL::getInstance().uninitialize();
    for (int number : {raisedBy([&] { s->getOwnCertificate(); }).number,
                       raisedBy([&] { s->createSelfSignedCertificate("CN=x"); }).number,
                       raisedBy([&] { s->findCertificate("CN=x"); }).number})
      EXPECT_TRUE(number == Crypto::Exception::ErrorOpenSSLNotAvailable ||
                  number == Crypto::Exception::ErrorOpenSSLNotAvailableGeneric)
          << number;
  };
  VELDRA_EXPECT_IN_CHILD(check());
}

// A trust store the library loads from the test CA; lookup and validation
// get it through the store's trust store source.
class TrustedRoot : public PemStoreFiles {
 protected:
  void SetUp() override {
    PemStoreFiles::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Crypto::Provider::OpenSSL& api = Crypto::Provider::OpenSSL::getInstance();
    context_ = api.SSL_CTX_new(api.TLS_method());
    ASSERT_NE(context_, nullptr);
    ASSERT_EQ(api.SSL_CTX_load_verify_locations(context_, f("root.pem").c_str(), nullptr), 1);
    s_Store = api.SSL_CTX_get_cert_store(context_);
    previous_ = PemStore::setTrustStoreSource([](Crypto::Provider::OpenSSL&) { return s_Store; });
    store_ = makeStore(store("unused.pem"));
    for (const char* name : {"leaf", "intermediate", "root", "host"}) certificates_.push_back(certificate(name));
  }
  void TearDown() override {
    PemStore::setTrustStoreSource(previous_);
    s_Store = nullptr;
    if (context_ != nullptr) Crypto::Provider::OpenSSL::getInstance().SSL_CTX_free(context_);
  }
  static CertificateHndl certificate(const std::string& name) {
    Crypto::Provider::OpenSSL& api = Crypto::Provider::OpenSSL::getInstance();
    ossl::BIO* in = api.BIO_new_file(f(name + ".pem").c_str(), "r");
    ossl::X509* x = in != nullptr ? api.PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    if (in != nullptr) api.BIO_free(in);
    return Crypto::X509::OpenSSL::Certificate::create(x, api, Crypto::getAllocator());
  }
  // The certificates of the given indexes, in a list of the store's kind.
  struct Chain {
    explicit Chain(const std::vector<CertificateHndl>& all, std::initializer_list<int> which)
        : list(Crypto::getAllocator()) {
      for (int i : which) list.push_back(all[i]);
    }
    duz::vector<CertificateHndl> list;
  };
  bool validate(int certificate, std::initializer_list<int> chain) {
    CertificateHndl subject = certificates_[certificate];
    return store_->validateCertificate(subject, Chain(certificates_, chain).list);
  }

  static ossl::X509_STORE* s_Store;
  ossl::SSL_CTX* context_ = nullptr;
  PemStore::TrustStoreSource previous_ = nullptr;
  CertificateStoreHndl store_;
  std::vector<CertificateHndl> certificates_;  // leaf, intermediate, root, host
};
ossl::X509_STORE* TrustedRoot::s_Store = nullptr;

TEST_F(TrustedRoot, ValidationNeedsAPathToTheTrustedCa) {
  enum { Leaf, Intermediate, Root, Host };
  veldra_test::TopicTraceCapture trace(TRACE_CRYPTO, Diagnose::Trace_Info);
  const struct {
    const char* name;
    int certificate;
    std::initializer_list<int> chain;
    bool valid;
  } cases[] = {
      {"leaf with its intermediate", Leaf, {Intermediate}, true},
      {"leaf with intermediate and root", Leaf, {Intermediate, Root}, true},
      {"intermediate signed by the CA", Intermediate, {}, true},
      {"the CA itself", Root, {}, true},
      {"leaf without its intermediate", Leaf, {}, false},
      {"leaf with an unrelated certificate", Leaf, {Host}, false},
      {"self-signed, not trusted", Host, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate(c.certificate, c.chain), c.valid) << c.name;
  }
  EXPECT_NE(trace.traced().find("unable to get local issuer certificate"), std::string::npos) << trace.traced();
  // No certificate, or one of another class (even one that calls itself an
  // OpenSSL certificate), is never valid; a chain holding one is dropped
  // whole, as when the library refuses an entry.
  CertificateHndl none;
  EXPECT_FALSE(store_->validateCertificate(none, Chain(certificates_, {}).list));
  CertificateHndl foreign = test::NameCertificate::create("CN=Test Root", "CN=Test Root", Crypto::getAllocator());
  EXPECT_FALSE(store_->validateCertificate(foreign, Chain(certificates_, {}).list));
  Chain withForeign(certificates_, {Intermediate});
  withForeign.list.push_back(foreign);
  EXPECT_FALSE(store_->validateCertificate(certificates_[Leaf], withForeign.list));
  Chain foreignFirst(certificates_, {});
  foreignFirst.list.push_back(foreign);
  foreignFirst.list.push_back(certificates_[Intermediate]);
  EXPECT_FALSE(store_->validateCertificate(certificates_[Leaf], foreignFirst.list));

  // Without a trust store nothing validates.
  PemStore::setTrustStoreSource([](Crypto::Provider::OpenSSL&) -> ossl::X509_STORE* { return nullptr; });
  EXPECT_FALSE(validate(Root, {}));
  EXPECT_FALSE(store_->findCertificate("CN=Test Root, O=Veldra Test, C=DE").is_valid());
}

// A verification callback that lets every error through makes the library
// answer 1; only the library's "ok" verdict counts as valid.
TEST_F(TrustedRoot, OnlyAnOkVerdictIsSuccess) {
  X509_STORE_set_verify_cb(reinterpret_cast<X509_STORE*>(s_Store), [](int, X509_STORE_CTX*) { return 1; });
  EXPECT_FALSE(validate(3, {}));  // self-signed, not trusted
  EXPECT_TRUE(validate(0, {1}));
}

TEST_F(TrustedRoot, ValidationsRunOneAtATimePerStore) {
  std::vector<std::thread> threads;
  std::vector<int> results(4, -1);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      bool all = true;
      for (int i = 0; i < 5; ++i) all = validate(0, {1}) && all;
      results[t] = all ? 1 : 0;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(results, std::vector<int>(4, 1));
}

TEST_F(TrustedRoot, LookupBySubjectFindsTrustedCertificates) {
  CertificateHndl root = store_->findCertificate("CN=Test Root, O=Veldra Test, C=DE");
  ASSERT_TRUE(root.is_valid());
  EXPECT_EQ(nameOf(root->getSubject()), "CN=Test Root, O=Veldra Test, C=DE");
  veldra_test::TopicTraceCapture trace(TRACE_CRYPTO, Diagnose::Trace_Info);
  const char* const missing[] = {"CN=Test Intermediate, O=Veldra Test, C=DE", "CN=Test Root", "CN=x,", "", nullptr};
  for (const char* name : missing)
    EXPECT_FALSE(store_->findCertificate(name).is_valid()) << (name != nullptr ? name : "null");
  EXPECT_NE(trace.traced().find("Error during parsing of subjectname!"), std::string::npos) << trace.traced();
}

// A TLS context of another kind that calls itself an OpenSSL one.
class ForeignContext : public Crypto::SSL::Context {
 public:
  ForeignContext(Crypto::Configuration& c, Crypto::SSL::ContextType t, duz::allocator& a) : Context(&c, t, a) {}
  void initialize() override {}
  Crypto::SSL::EngineHndl createEngine(Crypto::SSL::Engine::Type, duz::allocator&) override {
    return Crypto::SSL::EngineHndl();
  }
  Crypto::Provider::Type getProviderType() override { return Crypto::Provider::TypeOpenSSL; }
  Crypto::X509::CertificateStoreHndl getKeyStore() override { return Crypto::X509::CertificateStoreHndl(); }
  void getErrorDescription(duz::string&) override {}
  static Crypto::SSL::ContextHndl make(Crypto::Configuration& c, Crypto::SSL::ContextType t, duz::allocator& a) {
    Crypto::SSL::ContextHndl h;
    new (h.mem_ref(), a, sizeof(ForeignContext)) ForeignContext(c, t, a);
    return h;
  }
};

// Without a source of its own the store asks the process-wide configuration
// for its external TLS context: no context, a context that is no OpenSSL
// context, or settings that make none, give nothing to trust.
TEST_F(TrustedRoot, TheConfigurationsExternalContextIsTheDefaultTrustStore) {
  PemStore::setTrustStoreSource(nullptr);
  config_test::ProviderDoubles doubles;
  Crypto::ConfigurationHndl configuration = config_test::makeDefault(Crypto::getAllocator());
  configuration->setProviderType(Crypto::Provider::TypeOpenSSL);
  configuration->setExternalValid();
  config_test::ProcessConfiguration scope(configuration);
  Crypto::Configuration::ContextFactory previous =
      Crypto::Configuration::setContextFactory(Crypto::Provider::TypeOpenSSL, nullptr);
  EXPECT_FALSE(validate(2, {}));
  EXPECT_FALSE(store_->findCertificate("CN=Test Root, O=Veldra Test, C=DE").is_valid());

  Crypto::Configuration::setContextFactory(Crypto::Provider::TypeOpenSSL, &ForeignContext::make);
  configuration->reconfigure();
  EXPECT_FALSE(validate(2, {}));
  EXPECT_FALSE(store_->findCertificate("CN=Test Root, O=Veldra Test, C=DE").is_valid());

  veldra_test::TopicTraceCapture trace(TRACE_CRYPTO, Diagnose::Trace_Error);
  configuration->reconfigure();
  duz::string reason("no stores", Crypto::getAllocator());
  configuration->setExternalInvalid(reason);
  EXPECT_FALSE(validate(2, {}));
  EXPECT_FALSE(store_->findCertificate("CN=Test Root, O=Veldra Test, C=DE").is_valid());
  EXPECT_NE(trace.traced().find("No external TLS context: "), std::string::npos) << trace.traced();
  Crypto::Configuration::setContextFactory(Crypto::Provider::TypeOpenSSL, previous);
}

}  // namespace
