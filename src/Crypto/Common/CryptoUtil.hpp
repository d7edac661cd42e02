// Crypto::CryptoUtil: certificate and key texts in PEM form (RFC 7468) and
// SHA-256 digests. Static operations only; no state is kept between calls,
// so any number of threads may use them at once.
#ifndef CRYPTO_COMMON_CRYPTOUTIL_HPP
#define CRYPTO_COMMON_CRYPTOUTIL_HPP

#include <cstddef>

#include "Crypto/Common/Buffer.hpp"
#include "duz/allocator"
#include "duz/string"
#include "duz/vector"

namespace Crypto {

// Begin and end lines of PEM blocks, without a line end.
extern const char* const BEGIN_CERTIFICATE;
extern const char* const END_CERTIFICATE;
extern const char* const BEGIN_TRUSTED_CERTIFICATE;
extern const char* const END_TRUSTED_CERTIFICATE;
extern const char* const BEGIN_RSA_PRIVATE_KEY;
extern const char* const END_RSA_PRIVATE_KEY;
extern const char* const BEGIN_DSA_PRIVATE_KEY;
extern const char* const END_DSA_PRIVATE_KEY;
extern const char* const BEGIN_ENCRYPTED_PRIVATE_KEY;
extern const char* const END_ENCRYPTED_PRIVATE_KEY;
// An unencrypted PKCS#8 key, the form current OpenSSL writes.
extern const char* const BEGIN_PRIVATE_KEY;
extern const char* const END_PRIVATE_KEY;

// The kind of an own certificate's key block. UNKNOWN: an unencrypted PKCS#8
// key of another algorithm than RSA or DSA, or one whose body cannot be read.
enum PrivateKeyType { RSA = 0, DSA = 1, ENCRYPTED = 2, UNKNOWN = 3 };

class CryptoUtil {
 public:
  // SHA-256 of in's used bytes through the configured provider; out holds
  // exactly the 32 digest bytes. No usable provider: duz::runtime_error
  // "Cannot initialize crypto provider!".
  static void computeHash(const Crypto::Buffer& in, Crypto::Buffer& out);
  // SHA-256 of text's bytes (its whole length) as 64 lower-case hexadecimal
  // digits.
  static void computeHash(duz::allocator& allocator, const duz::string& text, duz::string& out);

  // Decodes a PEM certificate or trusted certificate (blanks and line ends
  // before the begin line are allowed) into its DER bytes; the text runs to
  // its first NUL, length is not used. Any other form, or a body that is
  // not Base64: CertificateDefinitionInvalidException "Invalid certificate
  // format!". An empty body leaves out as it was.
  static void normalizeCertificateFormat(const char* text, size_t length, Crypto::Buffer& out);
  static void normalizeCertificateFormat(const duz::string& text, Crypto::Buffer& out);

  // Splits an own-certificate PEM text: the first key block found (RSA,
  // then DSA, then encrypted, then unencrypted PKCS#8) goes to privateKey
  // with its marker lines, every complete certificate block and then every
  // trusted-certificate block is appended to certificates. Returns the key's
  // kind. Without a key block: MissingPrivateKeyException "No private key
  // given in own certificate", and nothing is changed.
  static PrivateKeyType parseOwnCertificatePEM(const duz::string& pem,
                                               duz::vector<duz::string>& certificates,
                                               duz::string& privateKey);
  static PrivateKeyType parseOwnCertificatePEM(const duz::string& pem,
                                               duz::vector<duz::string>& certificates);

  // The octets of an IPv4 (dotted decimal) or IPv6 address text: 4 or 16
  // of them written to octets, or 0 for any other text (a host name).
  static size_t addressOctets(const char* text, unsigned char (&octets)[16]);

 private:
  // Removes blanks and line ends before the first "-----BEGIN"; texts of 9
  // characters or fewer and texts without the marker stay as they are.
  static void trimCertificatePEM(duz::string& text);
  // out = pem from start through the first endMarker behind the begin
  // marker that stands at start; unchanged when start is npos or the marker
  // is not found.
  static void extractPrivateKeyFromPEM(const duz::string& pem, size_t start, duz::string& out,
                                       const char* endMarker);
};

}  // namespace Crypto

#endif
