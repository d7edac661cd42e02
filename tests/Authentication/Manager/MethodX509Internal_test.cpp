// The in-process X.509 logon: certificate chains made by the openssl command
// (root, intermediate, leaf, names with Latin-1 letters) validated through
// the PEM store over OpenSSL, as the provider's file-based trust store or
// as the PSE store for X.509; the catalog's mapping in UTF-8 and in
// Latin-1; unregistered chain addresses refused; the client's tokens
// against the layout written out by hand.
#include <iconv.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Authentication/Manager/Method.hpp"
#include "Authentication/Manager/MethodX509Internal.hpp"
#include "Authentication/support/auth_trace.h"
#include "Authentication/support/catalog.h"
#include "Crypto/Allocator.hpp"
#include "Crypto/CertAdm/AbstractPSEStoreManager.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSLProvider.hpp"
#include "Crypto/Provider/Provider.hpp"
#include "Crypto/X509/Doubles.h"
#include "Crypto/X509/OpenSSL/Certificate.hpp"
#include "Crypto/X509/OpenSSL/CertificateStore.hpp"
#include "duz/test_allocator.h"
#include "support/openssl.h"

namespace {

using namespace Authentication;
using auth_test::TraceCapture;
using Crypto::X509::CertificateHndl;
using Crypto::X509::CertificateStoreHndl;
using PemStore = Crypto::X509::OpenSSL::CertificateStore;
namespace ossl = Crypto::Provider::ossl;
// The client registers the address of a Chain, and its token carries that address rather than the
// certificates.
typedef MethodX509Internal::Chain Chain;

// Names as the certificates carry them (UTF-8) and as RFC 2253 text gives
// them back, in UTF-8 and in Latin-1.
const char kLeafSubject[] =
    "/C=DE/O=Pr\xC3\xBC"
    "fstelle/CN=J\xC3\xBCrgen M\xC3\xBCller";
const char kInterSubject[] =
    "/C=DE/O=Pr\xC3\xBC"
    "fstelle/CN=Zwischenstelle Gro\xC3\x9F";
const char kRootSubject[] =
    "/C=DE/O=Pr\xC3\xBC"
    "fstelle/CN=Wurzel Stra\xC3\x9F"
    "e";
// RFC 2253 text lists the components in reverse of the -subj order, common name first.
const char kLeafUtf8[] =
    "CN=J\xC3\xBCrgen M\xC3\xBCller, O=Pr\xC3\xBC"
    "fstelle, C=DE";
const char kInterUtf8[] =
    "CN=Zwischenstelle Gro\xC3\x9F, O=Pr\xC3\xBC"
    "fstelle, C=DE";
// The same names with each two-byte UTF-8 letter as one Latin-1 byte;
// NamesMappedOnlyInLatin1LogOnAfterTheRetry checks iconv gives the same.
const char kLeafLatin1[] =
    "CN=J\xFCrgen M\xFCller, O=Pr\xFC"
    "fstelle, C=DE";
const char kInterLatin1[] =
    "CN=Zwischenstelle Gro\xDF, O=Pr\xFC"
    "fstelle, C=DE";

// Root, intermediate and leaf under it, and a stranger's root and leaf.
class LatinPki {
 public:
  LatinPki() : dir_("x509logon") {}
  // Each issue step reads its issuer's key and certificate written by an earlier step, so the
  // order matters, and the first failing command stops the rest. The stranger's leaf carries the
  // real leaf's subject under a different root, so only chain validation can tell the two apart.
  bool make() {
    return root("root", kRootSubject) &&
           write("ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n") &&
           write("leaf.ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n") &&
           issue("intermediate", kInterSubject, "root", "ca.ext", "2") &&
           issue("leaf", kLeafSubject, "intermediate", "leaf.ext", "3") &&
           root("stranger-root", "/C=DE/O=Anderswo/CN=Fremde Wurzel") &&
           issue("stranger-leaf", kLeafSubject, "stranger-root", "leaf.ext", "4");
  }
  std::string f(const std::string& name) const { return dir_.file(name); }
  const std::string& error() const { return error_; }

 private:
  // Keeps the failing subcommand and its stderr for error(); because make stops at the first
  // failure, that is the one reported.
  bool run(const std::vector<std::string>& args) {
    veldra_test::ProgramResult r = veldra_test::openssl(args);
    if (r.status != 0) error_ = "openssl " + args[0] + ": " + r.err;
    return r.status == 0;
  }
  // Fails if the file cannot be opened, is written short, or fails to close. fclose still runs
  // after a short write, so the handle is not left open.
  bool write(const std::string& name, const std::string& text) {
    FILE* out = std::fopen(f(name).c_str(), "wb");
    bool ok = out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (out != nullptr) ok = std::fclose(out) == 0 && ok;
    return ok;
  }
  // A self-signed CA valid for 30 days. -nodes leaves the key unencrypted so the issue steps can
  // use it without a pass phrase, and -utf8 reads the subject as UTF-8.
  bool root(const std::string& name, const char* subject) {
    return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-utf8", "-keyout", f(name + ".key"), "-out",
                f(name + ".pem"), "-subj", subject, "-days", "30", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  }
  // Makes a key and CSR, then signs the CSR with the issuer's key, taking the extensions from the
  // named file and the given serial.
  bool issue(const std::string& name, const char* subject, const std::string& issuer, const char* ext,
             const char* serial) {
    return run({"req", "-newkey", "rsa:2048", "-nodes", "-utf8", "-keyout", f(name + ".key"), "-out", f(name + ".csr"),
                "-subj", subject}) &&
           run({"x509", "-req", "-in", f(name + ".csr"), "-CA", f(issuer + ".pem"), "-CAkey", f(issuer + ".key"),
                "-set_serial", serial, "-days", "30", "-extfile", f(ext), "-out", f(name + ".pem")});
  }

  veldra_test::TempDir dir_;
  std::string error_;
};

class X509Logon : public ::testing::Test {
 public:
  // Builds the PKI once for the whole suite. A failure is recorded rather than asserted, so every
  // test's SetUp reports it.
  static void SetUpTestSuite() {
    failure_.clear();
    if (veldra_test::opensslProgram().empty()) {
      failure_ = "the openssl command is missing";
      return;
    }
    pki_ = new LatinPki;
    if (!pki_->make()) failure_ = pki_->error();
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

 protected:
  // Installs the OpenSSL provider, a trust store holding only root.pem for the PEM store, a
  // file-based store for the provider, and the catalog mapping. TearDown undoes each of these.
  void SetUp() override {
    ASSERT_TRUE(failure_.empty()) << failure_;
    // The OpenSSL provider, whatever another test left installed.
    Crypto::Provider::Provider::shutdown();
    // The previous factory is kept so TearDown can put it back.
    previousFactory_ = Crypto::Provider::Provider::setFactory(Crypto::Provider::TypeOpenSSL,
                                                              &Crypto::Provider::OpenSSLProvider::create);
    Crypto::Provider::Provider* provider = Crypto::Provider::Provider::getInstance();
    ASSERT_NE(provider, nullptr);
    ASSERT_TRUE(provider->initialize());
    // The SSL context serves only to load root.pem into its X509_STORE. The store belongs to the
    // context, which TearDown frees after resetting the source.
    ossl::SSL_CTX* context = api().SSL_CTX_new(api().TLS_method());
    ASSERT_NE(context, nullptr);
    context_ = context;
    ASSERT_EQ(api().SSL_CTX_load_verify_locations(context_, pki_->f("root.pem").c_str(), nullptr), 1);
    s_TrustStore = api().SSL_CTX_get_cert_store(context_);
    // Trust store sources are capture-free lambdas, which is why the stores they hand out live in
    // statics.
    previousTrust_ = PemStore::setTrustStoreSource([](Crypto::Provider::OpenSSL&) { return s_TrustStore; });
    s_FileStore = PemStore::create(pki_->f("trust.pem").c_str(), Crypto::getAllocator());
    previousFile_ = Crypto::Provider::OpenSSLProvider::setTrustStoreSource([] { return s_FileStore; });
    // JUERGEN is mapped by the leaf subject and the intermediate issuer in UTF-8, the form the
    // certificates give.
    catalog_.addUser("JUERGEN");
    catalog_.setX509Activated("JUERGEN", true);
    catalog_.addX509Mapping(kLeafUtf8, kInterUtf8, "JUERGEN");
    // Loaded in the order of the enum below, which indexes certificates_.
    for (const char* name : {"leaf", "intermediate", "root", "stranger-leaf"}) certificates_.push_back(read(name));
  }
  // Restores the hooks in reverse order of SetUp before the provider is shut down.
  void TearDown() override {
    Crypto::Provider::OpenSSLProvider::setTrustStoreSource(previousFile_);
    PemStore::setTrustStoreSource(previousTrust_);
    s_FileStore = CertificateStoreHndl();
    s_TrustStore = nullptr;
    // context_ stays null when SetUp stopped before creating it.
    if (context_ != nullptr) api().SSL_CTX_free(context_);
    Crypto::Provider::Provider::shutdown();
    Crypto::Provider::Provider::setFactory(Crypto::Provider::TypeOpenSSL, previousFactory_);
  }

  static Crypto::Provider::OpenSSL& api() { return Crypto::Provider::OpenSSL::getInstance(); }
  // Reads one PEM certificate of the PKI; a file that cannot be read is reported as a non-fatal
  // failure naming it.
  CertificateHndl read(const std::string& name) {
    ossl::BIO* in = api().BIO_new_file(pki_->f(name + ".pem").c_str(), "r");
    ossl::X509* x = in != nullptr ? api().PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    if (in != nullptr) api().BIO_free(in);
    EXPECT_NE(x, nullptr) << name;
    return Crypto::X509::OpenSSL::Certificate::create(x, api(), Crypto::getAllocator());
  }
  enum { Leaf, Intermediate, Root, StrangerLeaf };
  // Appends in the order given, which lets a test put the leaf anywhere in the chain.
  void fill(Chain& chain, std::initializer_list<int> which) {
    for (int i : which) chain.push_back(certificates_[i]);
  }

  struct Outcome {
    bool ok;
    Manager::Status status;
    std::string output;
  };
  // out starts at s_FileStore and length at 77, so an empty output shows the call set out to null.
  // Empty input is passed as a null pointer, the form of the client's first call.
  static Outcome step(Method& m, const std::string& input) {
    void* out = &s_FileStore;
    Length length = 77;
    Manager::Status status = Manager::StatusInitial;
    const bool ok = m.evaluate(input.empty() ? nullptr : input.data(), Length(input.size()), out, length, status);
    return {ok, status, out != nullptr ? std::string(static_cast<const char*>(out), length) : std::string()};
  }
  // The client's token 1 for chain, from a client half that stays alive.
  std::string firstToken(Method& client, Chain& chain) {
    // Registers the chain with the client; the token then carries the chain's address.
    EXPECT_TRUE(client.setPlainVerifier(&chain, 0));
    return step(client, "").output;
  }
  // Token ["X509Internal"; parameter], written from the codec's layout:
  // count (2 bytes, low first), then each parameter with a one-byte length.
  static std::string token(const std::string& parameter) {
    // The literal is 15 bytes: 2 count bytes, 1 length byte and the 12-byte name. token("") is
    // therefore 16 bytes, and an 8-byte address gives 24. The single length byte holds only
    // parameters shorter than 256 bytes.
    return std::string("\x02\x00\x0cX509Internal", 15) + char(parameter.size()) + parameter;
  }
  // The pointer's own bytes in host order, sizeof(void*) long, as the client writes them.
  static std::string addressBytes(const void* p) { return std::string(reinterpret_cast<const char*>(&p), sizeof p); }
  std::string logonName(Method& m) {
    duz::string name(a);
    m.getLogonName(name);
    return name.c_str();
  }

  // Shared by every test of the suite and set up in SetUpTestSuite and SetUp.
  static inline LatinPki* pki_ = nullptr;
  static inline std::string failure_;
  static inline ossl::X509_STORE* s_TrustStore = nullptr;
  static inline CertificateStoreHndl s_FileStore;

  test::TestAllocator a;
  ossl::SSL_CTX* context_ = nullptr;
  Crypto::Provider::Provider::Factory previousFactory_ = nullptr;
  PemStore::TrustStoreSource previousTrust_ = nullptr;
  Crypto::Provider::OpenSSLProvider::TrustStoreSource previousFile_ = nullptr;
  Catalog::MemoryCatalogInfo catalog_;
  // Declared after catalog_, so it is constructed after it and destroyed before it.
  auth_test::ScopedCatalog scopedCatalog_{&catalog_};
  std::vector<CertificateHndl> certificates_;
};

TEST_F(X509Logon, ClientTokensCarryTheRegisteredAddress) {
  Chain chain(Crypto::getAllocator());
  Method* client = Method::create(TypeX509Internal, static_cast<const void*>("ignored"), 7, a);
  ASSERT_NE(client, nullptr);
  // Refused: a nonzero length, a null chain, or a value that is no chain.
  EXPECT_FALSE(client->setPlainVerifier(&chain, 4));
  EXPECT_FALSE(client->setPlainVerifier(nullptr, 0));
  EXPECT_FALSE(client->setPlainVerifier("text is no chain"));
  // A chain counts as registered only after a successful setPlainVerifier.
  EXPECT_FALSE(MethodX509Internal::isRegistered(&chain));
  ASSERT_TRUE(client->setPlainVerifier(&chain, 0));
  EXPECT_TRUE(MethodX509Internal::isRegistered(&chain));
  EXPECT_EQ(logonName(*client), "");  // the name given to the factory is not kept

  const Outcome first = step(*client, "");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.status, Manager::StatusContinue);
  EXPECT_EQ(first.output, token(addressBytes(&chain)));
  EXPECT_EQ(first.output.size(), 16 + sizeof(void*));
  // After the first token, any input gives StatusFinal and the empty-parameter token, again on
  // each repeat.
  for (int i = 0; i < 2; ++i) {
    const Outcome later = step(*client, "ignored");
    EXPECT_TRUE(later.ok);
    EXPECT_EQ(later.status, Manager::StatusFinal);
    EXPECT_EQ(later.output, token(""));
    EXPECT_TRUE(client->isAuthenticated());
  }
  // A second chain replaces the first in the registry.
  Chain other(Crypto::getAllocator());
  ASSERT_TRUE(client->setPlainVerifier(&other, 0));
  EXPECT_FALSE(MethodX509Internal::isRegistered(&chain));
  EXPECT_TRUE(MethodX509Internal::isRegistered(&other));
  Method::destroy(client);
  // Destroying the client ends its registration.
  EXPECT_FALSE(MethodX509Internal::isRegistered(&other));

  // With a logon name the first step fails at once and leaves status alone.
  Method* named = Method::create(TypeX509Internal, static_cast<const void*>(nullptr), 0, a);
  ASSERT_TRUE(named->setLogonName("SOMEONE"));
  void* out = nullptr;
  Length length = 0;
  Manager::Status status = Manager::StatusVerifierRequest;
  // The call fails at once, leaving both status and out unchanged.
  EXPECT_FALSE(named->evaluate(nullptr, 0, out, length, status));
  EXPECT_EQ(status, Manager::StatusVerifierRequest);
  EXPECT_EQ(out, nullptr);
  Method::destroy(named);
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST_F(X509Logon, TokensOfAnotherShapeAreNotApplicable) {
  Method* server = Method::create(TypeX509Internal, a, false);
  const struct {
    const char* name;
    std::string bytes;
    bool applicable;
  } cases[] = {
      {"two parameters", token(""), true},
      {"one parameter", std::string("\x01\x00\x0cX509Internal", 15), false},
      {"three parameters", std::string("\x03\x00\x0cX509Internal\x00\x00", 17), false},
      {"other case", std::string("\x02\x00\x0cx509internal\x00", 16), false},
      {"cut short", token("").substr(0, 10), false},
      {"empty", "", false},
  };
  // Only the exact name, in its exact case, with exactly two parameters and all bytes present, is
  // applicable.
  for (const auto& c : cases)
    EXPECT_EQ(server->isApplicableToken(c.bytes.data(), Length(c.bytes.size())), c.applicable) << c.name;
  Method::destroy(server);
}

// One server step over a chain of the PKI, as each case sets it up.
TEST_F(X509Logon, ServerValidatesMapsAndChecksTheUser) {
  // Each case adjusts its own catalog and names a line the step must trace, whether it succeeds or
  // fails.
  const struct {
    const char* name;
    std::initializer_list<int> chain;
    void (*setUp)(Catalog::MemoryCatalogInfo&);
    bool ok;
    // For "user deactivated", the mapping still resolves and traces the logon name; the step fails
    // after it, and no logon name is kept.
    const char* traced;  // a line the step writes
  } cases[] = {
      {"leaf and intermediate", {Leaf, Intermediate}, [](Catalog::MemoryCatalogInfo&) {}, true, "logonName=JUERGEN"},
      {"whole chain, leaf not first",
       {Intermediate, Root, Leaf},
       [](Catalog::MemoryCatalogInfo&) {},
       true,
       "No DB PSE store found for X509, use file-based"},
      {"leaf without its intermediate",
       {Leaf},
       [](Catalog::MemoryCatalogInfo&) {},
       false,
       "unsuccessful login attempt via X509Internal! (could not validate certificate)"},
      {"a stranger's chain",
       {StrangerLeaf},
       [](Catalog::MemoryCatalogInfo&) {},
       false,
       "unsuccessful login attempt via X509Internal! (could not validate certificate)"},
      {"user not activated for X.509",
       {Leaf, Intermediate},
       [](Catalog::MemoryCatalogInfo& c) { c.setX509Activated("JUERGEN", false); },
       false,
       "unsuccessful login attempt via X509Internal! (user not activated for x509)"},
      {"user deactivated",
       {Leaf, Intermediate},
       [](Catalog::MemoryCatalogInfo& c) { c.setUserDeactivated("JUERGEN", true); },
       false,
       "logonName=JUERGEN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh catalog per case, so one case's changes never reach the next; the scoped catalog
    // replaces the fixture's for this pass.
    Catalog::MemoryCatalogInfo catalog;
    catalog.addUser("JUERGEN");
    catalog.setX509Activated("JUERGEN", true);
    catalog.addX509Mapping(kLeafUtf8, kInterUtf8, "JUERGEN");
    c.setUp(catalog);
    auth_test::ScopedCatalog scoped(&catalog);
    TraceCapture trace(Diagnose::Trace_Debug);
    Chain chain(Crypto::getAllocator());
    fill(chain, c.chain);
    Method* client = Method::create(TypeX509Internal, static_cast<const void*>(nullptr), 0, a);
    Method* server = Method::create(TypeX509Internal, a, false);
    // The client stays alive across the server step, because its registration of the chain ends
    // with it.
    const Outcome o = step(*server, firstToken(*client, chain));
    EXPECT_EQ(o.ok, c.ok);
    EXPECT_EQ(o.status, c.ok ? Manager::StatusComplete : Manager::StatusError);
    EXPECT_EQ(o.output, c.ok ? token("") : "");
    EXPECT_EQ(logonName(*server), c.ok ? "JUERGEN" : "");
    EXPECT_NE(trace.all().find(c.traced), std::string::npos) << trace.all();
    Method::destroy(server);
    Method::destroy(client);
  }
}

// After a successful validation, each later step with any input completes with the empty-parameter
// token. An empty input fails, and from then on every step fails.
TEST_F(X509Logon, ConnectStepAnswersToken4) {
  Chain chain(Crypto::getAllocator());
  fill(chain, {Leaf, Intermediate});
  Method* client = Method::create(TypeX509Internal, static_cast<const void*>(nullptr), 0, a);
  Method* server = Method::create(TypeX509Internal, a, false);
  ASSERT_TRUE(step(*server, firstToken(*client, chain)).ok);
  for (int i = 0; i < 2; ++i) {
    const Outcome connect = step(*server, "anything");
    EXPECT_TRUE(connect.ok);
    EXPECT_EQ(connect.status, Manager::StatusComplete);
    EXPECT_EQ(connect.output, token(""));
    EXPECT_TRUE(server->isAuthenticated());
  }
  EXPECT_FALSE(step(*server, "").ok);  // no input: a failure, and every later step fails
  EXPECT_FALSE(step(*server, "anything").ok);
  Method::destroy(server);
  Method::destroy(client);
}

// A principal that gives its name in UTF-8 and, converted by glibc's iconv,
// in Latin-1 (the OpenSSL principals give UTF-8 both times).
class LatinPrincipal : public Crypto::X509::Principal {
 public:
  LatinPrincipal(const std::string& utf8, duz::allocator& a) : Principal(a), utf8_(utf8) {}
  Crypto::Provider::Type getType() override { return Crypto::Provider::TypeOpenSSL; }
  void getName(duz::string& out) override { out.assign(utf8_.data(), utf8_.size()); }
  // Converts on each call, so the mapping sees the names in both encodings from one certificate.
  void getName_Latin1(duz::string& out) override {
    const std::string latin = toLatin1(utf8_);
    out.assign(latin.data(), latin.size());
  }
  duz::smart_ptr<duz::string> getCommonName(duz::allocator&) override { return duz::smart_ptr<duz::string>(); }
  void* getHandle() override { return nullptr; }
  // Equality compares the other principal's UTF-8 name with this one's.
  bool operator==(Principal& other) override {
    duz::string name(Crypto::getAllocator());
    other.getName(name);
    return utf8_ == name.c_str();
  }
  // An output buffer as long as the input is enough, since each two-byte UTF-8 letter becomes one
  // byte. The string is trimmed by the ol bytes left unused.
  static std::string toLatin1(const std::string& utf8) {
    iconv_t cd = iconv_open("ISO-8859-1", "UTF-8");
    EXPECT_NE(cd, iconv_t(-1));
    std::string in = utf8, out(utf8.size(), '\0');
    char* ip = &in[0];
    char* op = &out[0];
    size_t il = in.size(), ol = out.size();
    // A conversion failure is reported, and whatever was converted so far is still returned.
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1));
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
  }

 private:
  std::string utf8_;
};

// Answers each getSubject and getIssuer with a fresh LatinPrincipal built from the stored UTF-8
// name.
class LatinCertificate : public test::NameCertificate {
 public:
  LatinCertificate(const std::string& subject, const std::string& issuer, duz::allocator& a)
      : NameCertificate(subject, issuer, a), subject_(subject), issuer_(issuer), a_(a) {}
  Crypto::X509::PrincipalHndl getSubject() override { return make(subject_); }
  Crypto::X509::PrincipalHndl getIssuer() override { return make(issuer_); }
  static CertificateHndl create(const std::string& subject, const std::string& issuer, duz::allocator& a) {
    CertificateHndl h;
    // Builds the certificate in memory the handle takes from a.
    new (h.mem_ref(sizeof(LatinCertificate)), a, sizeof(LatinCertificate)) LatinCertificate(subject, issuer, a);
    return h;
  }

 private:
  Crypto::X509::PrincipalHndl make(const std::string& name) {
    Crypto::X509::PrincipalHndl h;
    new (h.mem_ref(sizeof(LatinPrincipal)), a_, sizeof(LatinPrincipal)) LatinPrincipal(name, a_);
    return h;
  }
  std::string subject_, issuer_;
  // Principals are allocated from this allocator, which must outlive the certificate.
  duz::allocator& a_;
};

// A store that takes every chain, for the mapping alone.
class TrustingStore : public test::NullStore {
 public:
  using NullStore::NullStore;
  // Accepts any valid leaf and ignores the rest of the chain, so only the catalog mapping decides
  // the outcome.
  bool validateCertificate(CertificateHndl& leaf, const duz::vector<CertificateHndl>&) override {
    return leaf.is_valid();
  }
  static CertificateStoreHndl create() {
    CertificateStoreHndl h;
    new (h.mem_ref(sizeof(TrustingStore)), Crypto::getAllocator(), sizeof(TrustingStore))
        TrustingStore("trusting", Crypto::getAllocator());
    return h;
  }
};

// The PSE manager supplies the trusting store for X.509. Success then depends on whether the
// mapping matches the UTF-8 names, or their Latin-1 form on the retry.
TEST_F(X509Logon, NamesMappedOnlyInLatin1LogOnAfterTheRetry) {
  ASSERT_EQ(LatinPrincipal::toLatin1(kLeafUtf8), kLeafLatin1);  // glibc agrees with the table
  Crypto::CertAdm::MemoryPSEStoreManager pse;
  pse.setPSEStore(Crypto::CertAdm::X509, TrustingStore::create());
  Crypto::CertAdm::AbstractPSEStoreManager* previous = Crypto::CertAdm::AbstractPSEStoreManager::setInstance(&pse);
  const struct {
    const char* name;
    const char* subject;  // mapped
    const char* issuer;
    bool ok;
    bool retried;
  } cases[] = {
      {"UTF-8 mapping", kLeafUtf8, kInterUtf8, true, false},
      {"Latin-1 mapping", kLeafLatin1, kInterLatin1, true, true},
      {"subject in Latin-1, issuer in UTF-8", kLeafLatin1, kInterUtf8, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Catalog::MemoryCatalogInfo catalog;
    catalog.addUser("LATIN");
    catalog.setX509Activated("LATIN", true);
    catalog.addX509Mapping(c.subject, c.issuer, "LATIN");
    auth_test::ScopedCatalog scoped(&catalog);
    TraceCapture trace(Diagnose::Trace_Debug);
    Chain chain(Crypto::getAllocator());
    chain.push_back(LatinCertificate::create(kLeafUtf8, kInterUtf8, Crypto::getAllocator()));
    Method* client = Method::create(TypeX509Internal, static_cast<const void*>(nullptr), 0, a);
    Method* server = Method::create(TypeX509Internal, a, false);
    EXPECT_EQ(step(*server, firstToken(*client, chain)).ok, c.ok);
    EXPECT_EQ(logonName(*server), c.ok ? "LATIN" : "");
    ASSERT_FALSE(trace.startingWith("subject=").empty());
    // The trace gives the names in UTF-8 even when the match is in Latin-1.
    EXPECT_EQ(trace.startingWith("subject=")[0].text, std::string("subject=") + kLeafUtf8 + ", issuer=" + kInterUtf8);
    EXPECT_EQ(trace.startingWith("getX509UserMapping with Utf8 NOT successful retrying with Latin1").size(),
              c.retried ? 1u : 0u);
    Method::destroy(server);
    Method::destroy(client);
  }
  // The process-wide PSE manager is put back, since pse goes out of scope.
  Crypto::CertAdm::AbstractPSEStoreManager::setInstance(previous);
}

TEST_F(X509Logon, UnregisteredOrMalformedValuesAreRefused) {
  Chain chain(Crypto::getAllocator());
  fill(chain, {Leaf, Intermediate});
  Chain unregistered(Crypto::getAllocator());
  fill(unregistered, {Leaf, Intermediate});
  std::string dropped;
  {
    Method* gone = Method::create(TypeX509Internal, static_cast<const void*>(nullptr), 0, a);
    dropped = firstToken(*gone, chain);
    Method::destroy(gone);  // its registration ends with it
  }
  // A parameter whose length differs from this build's pointer width.
  const std::string otherWidth(sizeof(void*) == 8 ? 4 : 8, '\x01');
  const struct {
    const char* name;
    std::string token;
    const char* traced;
  } cases[] = {
      {"an address never registered", token(addressBytes(&unregistered)), "not registered"},
      {"a client half that is gone", dropped, "not registered"},
      {"a made-up address", token(addressBytes(reinterpret_cast<void*>(uintptr_t(0x1000)))), "not registered"},
      {"another width", token(otherWidth), "refused"},
      {"empty second parameter", token(""), nullptr},
      {"wrong name", std::string("\x02\x00\x0cX509Externa\x00", 16), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture trace(Diagnose::Trace_Debug);
    Method* server = Method::create(TypeX509Internal, a, false);
    const Outcome o = step(*server, c.token);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.status, Manager::StatusError);
    EXPECT_EQ(o.output, "");
    if (c.traced != nullptr) {
      EXPECT_NE(trace.all().find(c.traced), std::string::npos) << trace.all();
    }
    // Neither the store nor the catalog was asked.
    EXPECT_EQ(trace.all().find("PSE store"), std::string::npos) << trace.all();
    // After a failure every step fails.
    EXPECT_FALSE(step(*server, token("")).ok);
    Method::destroy(server);
  }
}

// An empty parameter fails before any provider is made. A registered chain asks the factory once,
// and the factory returns null.
TEST_F(X509Logon, EmptyParameterFailsWithoutTheProvider) {
  Crypto::Provider::Provider::shutdown();
  // Static, so the capture-free factory lambda can count into it; reset in case the test runs
  // again.
  static int made = 0;
  made = 0;
  Crypto::Provider::Provider::Factory previous = Crypto::Provider::Provider::setFactory(
      Crypto::Provider::TypeOpenSSL, [](duz::allocator&) -> Crypto::Provider::Provider* {
        ++made;
        return nullptr;
      });
  Method* server = Method::create(TypeX509Internal, a, false);
  EXPECT_FALSE(step(*server, token("")).ok);
  EXPECT_EQ(made, 0);
  Method::destroy(server);
  // A chain that is registered reaches the provider, and without one fails.
  Chain chain(Crypto::getAllocator());
  fill(chain, {Leaf, Intermediate});
  Method* client = Method::create(TypeX509Internal, static_cast<const void*>(nullptr), 0, a);
  server = Method::create(TypeX509Internal, a, false);
  {
    TraceCapture trace(Diagnose::Trace_Debug);
    EXPECT_FALSE(step(*server, firstToken(*client, chain)).ok);
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(trace.startingWith("could not validate x509! No crypto provider!").empty());
  }
  Method::destroy(server);
  Method::destroy(client);
  // Restored and shut down, so no provider state from this factory stays for later tests.
  Crypto::Provider::Provider::setFactory(Crypto::Provider::TypeOpenSSL, previous);
  Crypto::Provider::Provider::shutdown();
}

// The PSE manager's X.509 store is tried first, then the provider's file-based store; with
// neither, validation fails. The SSL store set in every case is never used for X.509.
TEST_F(X509Logon, StoreComesFromThePSEManagerFirst) {
  Chain chain(Crypto::getAllocator());
  fill(chain, {Leaf, Intermediate});
  Crypto::CertAdm::MemoryPSEStoreManager pse;
  Crypto::CertAdm::AbstractPSEStoreManager* previous = Crypto::CertAdm::AbstractPSEStoreManager::setInstance(&pse);
  const struct {
    const char* name;
    bool pseStore, fileStore, ok;
    std::vector<const char*> traced, absent;
  } cases[] = {
      {"the PSE store for X.509",
       true,
       false,
       true,
       {"PSE Store Manager initialized, try to obtain PSE store for X509"},
       {"No DB PSE store found for X509, use file-based"}},
      {"no PSE store: the file-based one",
       false,
       true,
       true,
       {"PSE Store Manager initialized, try to obtain PSE store for X509",
        "No DB PSE store found for X509, use file-based", "Using file-based PSE store "},
       {}},
      {"no store at all", false, false, false, {"could not validate x509! No truststore!"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pse.setPSEStore(Crypto::CertAdm::X509,
                    c.pseStore ? PemStore::create("pse.pem", Crypto::getAllocator()) : CertificateStoreHndl());
    pse.setPSEStore(Crypto::CertAdm::SSL, PemStore::create("ssl.pem", Crypto::getAllocator()));
    // The file lambda reads s_FileStore at call time, so clearing it here hides the file store for
    // this pass; the saved handle is restored after the pass.
    CertificateStoreHndl file = s_FileStore;
    if (!c.fileStore) s_FileStore = CertificateStoreHndl();
    TraceCapture trace(Diagnose::Trace_Debug);
    Method* client = Method::create(TypeX509Internal, static_cast<const void*>(nullptr), 0, a);
    Method* server = Method::create(TypeX509Internal, a, false);
    EXPECT_EQ(step(*server, firstToken(*client, chain)).ok, c.ok);
    for (const char* line : c.traced) EXPECT_NE(trace.all().find(line), std::string::npos) << line;
    for (const char* line : c.absent) EXPECT_EQ(trace.all().find(line), std::string::npos) << line;
    Method::destroy(server);
    Method::destroy(client);
    s_FileStore = file;
  }
  Crypto::CertAdm::AbstractPSEStoreManager::setInstance(previous);
}

// With no catalog installed, the step fails with its own trace line after validation.
TEST_F(X509Logon, NoCatalogFailsTheStep) {
  auth_test::ScopedCatalog none(nullptr);
  TraceCapture trace(Diagnose::Trace_Debug);
  Chain chain(Crypto::getAllocator());
  fill(chain, {Leaf, Intermediate});
  Method* client = Method::create(TypeX509Internal, static_cast<const void*>(nullptr), 0, a);
  Method* server = Method::create(TypeX509Internal, a, false);
  EXPECT_FALSE(step(*server, firstToken(*client, chain)).ok);
  EXPECT_FALSE(trace.startingWith("unsuccessful login attempt via X509Internal! (no catalog)").empty());
  Method::destroy(server);
  Method::destroy(client);
}

}  // namespace
