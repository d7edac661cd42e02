// For the units that call OpenSSL: its headers, the library's records over
// OpenSSL objects and the PSE file.
//
// The library exports names that OpenSSL exports as well (SSL_*, BIO_*).
// Inside this library a call to such a name would reach our own function,
// so these units never call them: the names are poisoned below, and memory
// BIOs are made with BIO_new_mem_buf and released with BIO_vfree.
#ifndef PLATFORM_LOCKWELLCORE_OPENSSL_HPP
#define PLATFORM_LOCKWELLCORE_OPENSSL_HPP

#define LWL_NO_TLS_DECLARATIONS 1

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "LockwellCore/Internal.hpp"

#pragma GCC poison BIO_new BIO_free BIO_free_all BIO_read BIO_write
#pragma GCC poison SSL_new SSL_free SSL_CTX_new SSL_CTX_free SSL_read SSL_write

struct LockwellCoreRAW::LWL_Certificate {
  X509* x509;
};

struct LockwellCoreRAW::LWL_DName {
  X509_NAME* name;
};

namespace lwl {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct NameFree {
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using NamePtr = std::unique_ptr<X509_NAME, NameFree>;

// A new certificate handle that holds its own reference of x (null on
// memory shortage).
LWL_Certificate* newCertificate(X509* x);
// "CN=a, O=b, C=DE" with "\," for a comma inside a value; null when not
// parsable.
NamePtr parseName(const std::string& text);
std::string nameText(const X509_NAME* name);
// The text of OpenSSL's oldest queued error (the queue is emptied).
std::string opensslError();

// The contents of a PSE file: an empty-password PKCS#12 file of mode 0600.
struct Pse {
  KeyPtr key;                    // may be null for a PSE of trusted certificates only
  X509Ptr own;                   // the own certificate, null without key
  std::vector<X509Ptr> trusted;  // trusted certificates
};

// LWL_OK, LWL_ERR_PSE_NOT_FOUND, _PSE_NOT_USABLE or _PIN (a PSE that needs a
// password), LWL_ERR_NOMEMORY.
int32_t loadPse(const std::string& path, Pse& pse);
// Writes a new file beside the old one and renames it over it (never by
// truncating the old one); with mustBeNew an existing file gives
// LWL_ERR_FILE_ALREADY_EXISTS. LWL_ERR_FILE_WRITE on other failures.
int32_t savePse(const std::string& path, const Pse& pse, bool mustBeNew);
// DER of a PKCS#12 structure with the password (may be empty).
bool encodePkcs12(const Pse& pse, const char* password, std::string& der);
// Writes bytes to a new file of mode 0600 created only when path does not
// exist, or (replace) by renaming a new file over it.
int32_t writeNewFile(const std::string& path, const std::string& bytes, bool replace);

}  // namespace lwl

// An open PSE: its file name and what it held when opened or last written.
struct LockwellCoreRAW::s_SsfProfile {
  std::string path;
  lwl::Pse pse;
};

#endif
