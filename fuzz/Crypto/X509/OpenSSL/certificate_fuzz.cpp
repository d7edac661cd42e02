// Reads arbitrary bytes as a DER certificate through the OpenSSL provider
// and calls every getter of the certificate, its principals and its public
// key. Oracles from OpenSSL itself, called directly: a certificate is made
// exactly when d2i_X509 reads the bytes; the serial number is what
// i2a_ASN1_INTEGER prints (as "openssl x509 -serial" does), the fingerprint
// the SHA-1 digest X509_digest gives, the algorithm the signature's long
// name, the validity dates the seconds of ASN1_TIME_to_tm, the key's size
// and kind those of the certificate's key; the DNS names are the whole DNS
// entries of the subject alternative names, in order.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Crypto/Allocator.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSLProvider.hpp"
#include "Crypto/X509/Certificate.hpp"
#include "duz/stdexcept"
#include "support/check.h"

using fuzzcheck::require;

namespace {

// The copy takes the size as well as the pointer, so bytes after an embedded NUL still take part
// in the comparison.
std::string str(const duz::string& s) { return std::string(s.c_str(), s.size()); }

Crypto::Provider::OpenSSLProvider& provider() {
  // The provider is built on the first input and kept for the whole process; if initialize fails,
  // every run stops at the require.
  static Crypto::Provider::OpenSSLProvider* p = [] {
    auto* made = new Crypto::Provider::OpenSSLProvider(Crypto::getAllocator());
    require(made->initialize(), "OpenSSL loads");
    return made;
  }();
  return *p;
}

std::string serialOf(X509* x) {
  // The serial is printed as hex text into a memory BIO. BIO_get_mem_data gives that text
  // unterminated, with its length, so it is copied by length before BIO_free releases it.
  BIO* bio = BIO_new(BIO_s_mem());
  i2a_ASN1_INTEGER(bio, X509_get_serialNumber(x));
  char* p = nullptr;
  const long n = BIO_get_mem_data(bio, &p);
  std::string s(p, size_t(n > 0 ? n : 0));
  BIO_free(bio);
  return s;
}

std::string fingerprintOf(X509* x) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // A failed digest yields the empty string, which the provider's fingerprint must then equal.
  // Otherwise bytes 0x0A 0xF3 become "0A:F3", and a 20-byte SHA-1 becomes 59 characters.
  if (X509_digest(x, EVP_sha1(), md, &n) != 1) return "";
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned int i = 0; i < n; ++i) {
    if (i) s += ':';
    s += kHex[md[i] >> 4];
    s += kHex[md[i] & 15];
  }
  return s;
}

std::vector<std::string> dnsNamesOf(X509* x) {
  std::vector<std::string> names;
  // Null, meaning the extension is absent or undecodable, gives no names.
  GENERAL_NAMES* gens = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
  if (gens == nullptr) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(gens); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(gens, i);
    // Each DNS entry is copied with its ASN.1 length, so an embedded NUL stays in the name and
    // must match whole.
    if (g->type == GEN_DNS)
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName)),
                         size_t(ASN1_STRING_length(g->d.dNSName)));
  }
  // The decoded stack belongs to this function and is freed once the names are copied.
  GENERAL_NAMES_free(gens);
  return names;
}

uint64_t secondsOf(const ASN1_TIME* t) {
  struct tm tm;
  // A null time or a failed conversion gives 0. timegm reads the fields as UTC, and times at or
  // before the epoch also give 0.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  const time_t s = timegm(&tm);
  return s > 0 ? uint64_t(s) : 0;
}

// Only self-equality is checked here. The name getters run just to exercise them, and each one
// overwrites the same string.
void principal(Crypto::X509::PrincipalHndl p) {
  if (p.get() == nullptr) return;
  duz::string name(Crypto::getAllocator());
  p->getName(name);
  p->getName_Latin1(name);
  duz::smart_ptr<duz::string> cn = p->getCommonName(Crypto::getAllocator());
  require(*p == *p, "a principal equals itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  fuzzcheck::Block der(data, size);
  Crypto::X509::CertificateHndl c = provider().X509FromDER(der.get(), size);
  // d2i_X509 advances the pointer it is given, so it gets a copy rather than der's own pointer.
  const unsigned char* p = der.get();
  X509* x = d2i_X509(nullptr, &p, long(size));
  // Errors left by a failed parse are dropped so they do not carry over into later inputs.
  ERR_clear_error();
  require((c.get() != nullptr) == (x != nullptr), "a certificate exactly when OpenSSL reads one");
  if (x == nullptr) return 0;

  duz::allocator& a = Crypto::getAllocator();
  duz::string s(a);
  c->getSerialNo(s);
  require(str(s) == serialOf(x), "the serial number as openssl prints it");
  c->getFingerprint(s);
  require(str(s) == fingerprintOf(x), "the SHA-1 fingerprint");
  c->getAlgorithm(s);
  // OBJ_nid2ln gives null for a nid with no name, and the expected text is then empty.
  const char* algorithm = OBJ_nid2ln(X509_get_signature_nid(x));
  require(str(s) == (algorithm ? algorithm : ""), "the signature algorithm's long name");
  require(c->getValidFrom() == secondsOf(X509_get0_notBefore(x)), "valid from");
  require(c->getValidTo() == secondsOf(X509_get0_notAfter(x)), "valid to");
  // The results of getValidity, getAll, getASN1Encoded and getB64Encoded are not checked; these
  // getters are only run.
  c->getValidity(s);
  duz::vector<duz::string> names(a);
  c->getDNSNames(names);
  const std::vector<std::string> want = dnsNamesOf(x);
  require(names.size() == want.size(), "every DNS name");
  for (size_t i = 0; i < names.size(); ++i) require(str(names[i]) == want[i], "each DNS name whole");
  c->getAll(s);
  Crypto::Buffer buffer;
  c->getASN1Encoded(buffer);
  c->getB64Encoded(s);
  principal(c->getSubject());
  principal(c->getIssuer());
  Crypto::X509::PublicKeyHndl key = c->getPublicKey();
  if (key.get() != nullptr) {
    // X509_get0_pubkey is null when OpenSSL cannot decode the key, so a key from the provider
    // without one fails here.
    EVP_PKEY* pkey = X509_get0_pubkey(x);
    require(pkey != nullptr, "a public key exactly when OpenSSL has one");
    // A bit count of zero or below from OpenSSL must match a size of 0.
    require(key->getSize() == size_t(EVP_PKEY_bits(pkey) > 0 ? EVP_PKEY_bits(pkey) : 0), "the key's size in bits");
    const int id = EVP_PKEY_base_id(pkey);
    try {
      // A returned kind must match OpenSSL's id, so an EC key, for example, has to throw rather
      // than return.
      const Crypto::X509::Key::CryptoType type = key->getCryptoType();
      require((type == Crypto::X509::Key::RSA && id == EVP_PKEY_RSA) ||
                  (type == Crypto::X509::Key::DSA && id == EVP_PKEY_DSA),
              "the key's kind");
    } catch (const duz::runtime_error& e) {
      e.mark_processed();
      require(id != EVP_PKEY_RSA && id != EVP_PKEY_DSA, "only a key of another kind is not known");
    }
  }
  // The X509 from d2i_X509 is freed here, and the error queue is cleared again for the next input.
  X509_free(x);
  ERR_clear_error();
  return 0;
}
