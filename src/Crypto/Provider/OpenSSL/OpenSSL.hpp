// Crypto::Provider::OpenSSL: the process-wide table of OpenSSL functions.
//
// The client library does not link OpenSSL: the TLS library is opened at run
// time with dlopen and every function the cryptography calls is looked up
// once into this table, so a host without OpenSSL runs and only the crypto
// features fail (throwInitError). Callers test isInitialized() and call
// through the members, which are named after the functions they hold; each
// call holds fork() off while it runs, and once the call guard is closed at
// exit returns the failure its table line declares (CallGuard.hpp,
// Functions.def). The process-wide instance hands the call guard the
// library's thread stop, which then runs under the guard.
//
// A load is a call as well: load holds the call guard from dlopen until the
// library is initialised, and getInstance and initialize hold it from before
// they take the load lock until the instance is published, so a fork made
// meanwhile waits for the load (CallGuard.hpp has the fork rule). Once the
// guard is closed at exit no load is tried ("The process is ending: the TLS
// library is closed"). The library is initialised with its own exit-time
// cleanup (OPENSSL_init_ssl without OPENSSL_INIT_NO_ATEXIT); nothing of ours
// ever tears it down.
//
// The configuration file. The library reads its configuration file at its
// first initialisation: the name it chooses (OPENSSL_CONF when set, else the
// built-in default, OPENSSLDIR/openssl.cnf, that CONF_get1_default_config_
// file names) is looked at before each load initialises it, with stat only.
// Anything there but a regular file (a FIFO, a socket, a device such as
// /dev/null, a directory) is never opened: the library starts without a
// configuration (OPENSSL_INIT_NO_LOAD_CONFIG, as with an empty file, which
// is what OPENSSL_CONF=/dev/null asks for), and nothing waits for a peer of
// a FIFO while forks are held off. The trace says which file was skipped
// and why (warning); a regular or missing file is traced at debug level and
// left to the library. When the host program initialised the library before
// us, the library has made its choice already and reads nothing again.
// A regular file is read by the library itself, .include lines and all:
// what an included name leads to is not looked at here, and the library
// opens it as it would in a program without the client library (an
// included FIFO holds the load, and with it forks, as long as it holds the
// library's own initialisation).
//
// Library versions: 1.1.1 and later (OpenSSL_version_num present and at
// least 1.1.1) bind the current names where a function was renamed and skip
// the initialisation, locking and thread-id functions the library no longer
// needs; earlier libraries bind the old names and get lock callbacks. A
// renamed function keeps the member of its old name (SSLeay_version holds
// OpenSSL_version, sk_num OPENSSL_sk_num, ...). Nothing embeds the library's
// structures: cipher and digest contexts come from their _new functions.
#ifndef CRYPTO_PROVIDER_OPENSSL_OPENSSL_HPP
#define CRYPTO_PROVIDER_OPENSSL_OPENSSL_HPP

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "BasisClient/Synchronization/SystemMutex.hpp"
#include <climits>

#include "Crypto/Provider/CallGuard.hpp"
#include "duz/allocator"
#include "duz/string"
#include "duz/vector"

namespace Crypto {
namespace Provider {

// The library's types, opaque here: only pointers to them are passed.
namespace ossl {
struct SSL;
struct SSL_CTX;
struct SSL_METHOD;
struct SSL_CIPHER;
struct BIO;
struct BIO_METHOD;
struct X509;
struct X509_NAME;
struct X509_STORE;
struct X509_STORE_CTX;
struct X509_OBJECT;
struct X509_EXTENSION;
struct X509V3_EXT_METHOD;
struct ASN1_INTEGER;
struct ASN1_TIME;
struct ASN1_OBJECT;
struct EVP_PKEY;
struct EVP_MD;
struct EVP_MD_CTX;
struct EVP_CIPHER;
struct EVP_CIPHER_CTX;
struct ENGINE;
struct RSA;
struct PKCS12;
struct GENERAL_NAMES;
struct BIGNUM;
struct STACK;
typedef int (*verify_callback)(int, X509_STORE_CTX*);
typedef int (*password_callback)(char*, int, int, void*);
typedef void (*generate_callback)(int, int, void*);
typedef void (*free_callback)(void*);
typedef void (*locking_callback)(int, int, const char*, int);
typedef unsigned long (*id_callback)();
}  // namespace ossl

class OpenSSL {
 public:
  // The functions, in table order (Functions.def).
#define F(LIB, KIND, RET, MEMBER, PARAMS, FAIL, NAME1, NAME2) Bound<RET(*) PARAMS, FAIL> MEMBER;
#include "Crypto/Provider/OpenSSL/Functions.def"
#undef F

  // Options of a TLS context (SSL_CTX_set_options).
  enum : uint64_t {
    OptionCipherServerPreference = 0x00400000,
    OptionNoSSLv3 = 0x02000000,
    OptionNoTLSv1 = 0x04000000,
    OptionNoTLSv1_2 = 0x08000000,
    OptionNoTLSv1_1 = 0x10000000,
    OptionNoTLSv1_3 = 0x20000000
  };
  // The library's error-data flag: the data is a text.
  enum { ErrTxtString = 2 };
  // Lock callback modes of libraries before 1.1.0.
  enum { CryptoLock = 1, CryptoUnlock = 2, CryptoRead = 4, CryptoWrite = 8 };

  // The library names tried in order by tryLoad; a null ends the list, and
  // "libssl.so" is tried last.
  static const char* const s_LibraryNames[];

  // The instance, created and loaded on first use; while it is not loaded
  // each call tries the library list again (not once the call guard is
  // closed at exit). Never null.
  static OpenSSL& getInstance();
  // Creates the instance (with Crypto::getAllocator()) if there is none and
  // tries to load.
  static OpenSSL& initialize();
  static const char* getLoadError();
  static const char* getDlError();

  // What stands at the name of a configuration file, looked at with stat
  // (links followed), never opened. A load lets the library read only what
  // is REGULAR, ABSENT or UNREADABLE (it does without a file it cannot
  // open); NO_NAME: the library names none.
  enum ConfigurationFile {
    CONFIG_NO_NAME,
    CONFIG_REGULAR,
    CONFIG_ABSENT,
    CONFIG_UNREADABLE,
    CONFIG_FIFO,
    CONFIG_DIRECTORY,
    CONFIG_DEVICE,
    CONFIG_OTHER
  };
  static ConfigurationFile judgeConfigurationFile(const char* path);

  // An instance of its own, not loaded, trying the given names (a list
  // ending in null; s_LibraryNames by default). getInstance() serves the
  // process; other instances are for callers that bind a library of their
  // choice.
  explicit OpenSSL(duz::allocator& allocator, const char* const* libraryNames = s_LibraryNames);
  OpenSSL(const OpenSSL&) = delete;
  OpenSSL& operator=(const OpenSSL&) = delete;
  // Closes the library; the process-wide instance is never destroyed.
  ~OpenSSL();

  // Tries each library name, then "libssl.so"; false when already loaded or
  // every attempt failed.
  bool tryLoad();
  // Opens sslLibName (null: "libssl.so") and binds the table; eayLibName is
  // not used.
  bool load(const char* sslLibName, const char* eayLibName);
  // Closes the library and forgets the load state; the process-wide
  // instance takes its thread stop back from the call guard. Nothing of the
  // library's process-wide state is torn down (a host program may use it).
  bool uninitialize();

  bool isInitialized() const { return __atomic_load_n(&m_IsInitialized, __ATOMIC_ACQUIRE); }
  const duz::string& getSSLLibName() const { return m_SSLLibName; }
  const duz::string& getEAYLibName() const { return m_EAYLibName; }
  // The library's version text, or null when not loaded.
  const char* getVersion() const;
  // The library's version number (0x10101000 for 1.1.1, 0x30000000 for
  // 3.0.0); 0 for libraries before 1.1.0 or when not loaded.
  unsigned long getVersionNumber() const { return m_VersionNumber; }

  // Raises ErrorOpenSSLNotAvailable (with the load error and the dlerror
  // text) or, without a load error, ErrorOpenSSLNotAvailableGeneric.
  [[noreturn]] void throwInitError() const;
  // Traces the load failure on TRACE_CRYPTO.
  void traceError() const;
  // Empties the error queue: text describes the last error taken, the
  // result is the code of the first (0 when the queue was empty).
  unsigned long getErrorDescription(duz::string& text);

  // Sets options on a TLS context the way the loaded library takes them;
  // returns the options now set.
  uint64_t setContextOptions(ossl::SSL_CTX* context, uint64_t options) const;
  // Whether an error code of the queue (ERR_peek_last_error) is the PEM
  // reader's "no start line": the data holds no further object of the kind
  // read, which ends a list of certificates.
  bool isPemEnd(unsigned long code) const;
  // The certificate of the store the context sees with this subject, with
  // a reference of the caller's; null when there is none.
  ossl::X509* getCertificateBySubject(ossl::X509_STORE_CTX* context, const ossl::X509_NAME* name) const;

  // The lock callback of libraries before 1.1.0.
  void crypto_locking_callback(int mode, int n, const char* file, int line);
  size_t getCryptoLockCount() const { return m_CryptoLocks.size(); }

 private:
  enum Kind { ANY, MODERN, LEGACY, METHOD };

  static OpenSSL& loadProcessInstance();
  bool configurationReadable();
  void* getProcAddress(void* handle, const char* name, bool& ok, bool trace_error);
  void* bind(void* handle, Kind kind, bool modern, const char* name1, const char* name2, bool& ok);
  void clearTable();
  bool createCryptoLocks();
  void destroyCryptoLocks();

  void* m_hSSL;
  void* m_hEAY;
  bool m_IsInitialized;
  duz::allocator& m_Allocator;
  duz::string m_SSLLibName;
  duz::string m_EAYLibName;
  const char* m_LoadError;
  const char* m_DlError;
  // One lock per lock index of a library before 1.1.0; a read request
  // takes it like a write request.
  duz::vector<Synchronization::SystemMutex*> m_CryptoLocks;
  const char* const* m_pLibraryNames;
  unsigned long m_VersionNumber;

  static OpenSSL* s_pCryptoLib;
};

}  // namespace Provider
}  // namespace Crypto

#endif
