// Small concrete certificates, principals, keys and stores, for the tests of
// the abstract X.509 model and of what is built on it.
#ifndef TESTS_CRYPTO_X509_DOUBLES_H
#define TESTS_CRYPTO_X509_DOUBLES_H

#include <new>
#include <string>

#include "Crypto/X509/Certificate.hpp"
#include "Crypto/X509/CertificateStore.hpp"
#include "duz/mem_ref"

namespace test {

// A principal known only by a name string. Equality compares the names, and every other query
// gives an empty string, an empty handle or null.
class NamePrincipal : public Crypto::X509::Principal {
 public:
  // Keeps its own copy of the name. The allocator is passed only to the base class.
  NamePrincipal(const std::string& name, duz::allocator& a) : Principal(a), name_(name) {}
  Crypto::Provider::Type getType() override { return Crypto::Provider::TypeOpenSSL; }
  void getName(duz::string& out) override { out.assign(name_.c_str()); }
  // Gives the same stored text as getName, with no conversion to Latin-1.
  void getName_Latin1(duz::string& out) override { out.assign(name_.c_str()); }
  // An empty handle, so a caller asking for a common name gets none.
  duz::smart_ptr<duz::string> getCommonName(duz::allocator&) override {
    return duz::smart_ptr<duz::string>();
  }
  void* getHandle() override { return nullptr; }
  // Treats the other principal as a NamePrincipal and holds when the two names are equal as
  // strings.
  bool operator==(Principal& other) override {
    return name_ == static_cast<NamePrincipal&>(other).name_;
  }

 private:
  std::string name_;
};

// Implements only what the model needs; the rest gives nothing.
class NameCertificate : public Crypto::X509::Certificate {
 public:
  // Keeps a reference to the allocator, not a copy, so the allocator must outlive the certificate.
  // The principals it hands out later are built with it.
  NameCertificate(const std::string& subject, const std::string& issuer, duz::allocator& a)
      : Certificate(a), subject_(subject), issuer_(issuer), a_(a) {}
  Crypto::Provider::Type getType() override { return Crypto::Provider::TypeOpenSSL; }
  // Each call builds a fresh principal, so two calls give distinct objects that still compare
  // equal by name.
  Crypto::X509::PrincipalHndl getSubject() override { return make(subject_); }
  Crypto::X509::PrincipalHndl getIssuer() override { return make(issuer_); }
  Crypto::X509::PublicKeyHndl getPublicKey() override { return Crypto::X509::PublicKeyHndl(); }
  void getSerialNo(duz::string&) override {}
  void getValidity(duz::string&) override {}
  // Both validity bounds are 0, so any code that checks time windows sees a window starting and
  // ending at 0.
  uint64_t getValidFrom() override { return 0; }
  uint64_t getValidTo() override { return 0; }
  void getAlgorithm(duz::string&) override {}
  void getFingerprint(duz::string&) override {}
  void getDNSNames(duz::vector<duz::string>&) override {}
  void getASN1Encoded(Crypto::Buffer&) override {}
  void getB64Encoded(duz::string&) override {}

  // Constructs the certificate with placement new in the block that the handle reserves through
  // mem_ref, sized exactly to NameCertificate and taken from the given allocator. The returned
  // handle then refers to that object.
  static Crypto::X509::CertificateHndl create(const std::string& subject,
                                              const std::string& issuer, duz::allocator& a) {
    Crypto::X509::CertificateHndl h;
    new (h.mem_ref(sizeof(NameCertificate)), a, sizeof(NameCertificate))
        NameCertificate(subject, issuer, a);
    return h;
  }

 private:
  // Same placement pattern as create, with the stored allocator used both for the memory and for
  // the new principal.
  Crypto::X509::PrincipalHndl make(const std::string& name) {
    Crypto::X509::PrincipalHndl h;
    new (h.mem_ref(sizeof(NamePrincipal)), a_, sizeof(NamePrincipal)) NamePrincipal(name, a_);
    return h;
  }

  std::string subject_;
  std::string issuer_;
  duz::allocator& a_;
};

// A store that has nothing and can do nothing: every operation fails,
// cleanup succeeds. Tests override what they need.
class NullStore : public Crypto::X509::CertificateStore {
 public:
  // Hands the name on unchanged to the base store.
  NullStore(const char* name, duz::allocator& a) : CertificateStore(name, a) {}
  Crypto::X509::CertificateHndl getOwnCertificate() override { return Crypto::X509::CertificateHndl(); }
  bool createSelfSignedCertificate(const char*) override { return false; }
  using CertificateStore::importPKCS12;
  // The using line above keeps the base class's other importPKCS12 overloads visible, which this
  // override would otherwise hide.
  bool importPKCS12(const void*, size_t, const duz::string&) override { return false; }
  bool exportPKCS12(const char*, const char*, const char*) override { return false; }
  bool importCert(const void*, size_t) override { return false; }
  bool validateCertificate(Crypto::X509::CertificateHndl&,
                           const duz::vector<Crypto::X509::CertificateHndl>&) override {
    return false;
  }
  Crypto::X509::CertificateHndl findCertificate(const char*) override {
    return Crypto::X509::CertificateHndl();
  }
  bool signData(const void*, size_t, duz::string&, Crypto::Provider::HashType,
                Crypto::Provider::SignType) override {
    return false;
  }
  bool verifySignature(const duz::string&, const duz::string&, const duz::string&,
                       Crypto::Provider::HashType, Crypto::Provider::SignType) override {
    return false;
  }
  bool cleanup() override { return true; }
};

}  // namespace test

#endif
