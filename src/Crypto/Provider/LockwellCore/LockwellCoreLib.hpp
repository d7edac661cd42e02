// Crypto::Provider::LockwellCoreLib: the maker's crypto library
// ("libqorcrypto.so"), opened at run time and bound into a table of its
// functions. One process-wide instance; getInstance builds it on first use
// and retries the load on every call while it is not initialised.
//
// Search order: "libqorcrypto.so" through the dynamic loader, then
// $TAVO_INSTALLATION_PATH/$SID/KRO$INSTANCE_NUMBER/exe/libqorcrypto.so. The
// second place is read with secure_getenv (nothing in a set-user-id
// process), must be absolute, and is refused when the file or its folder is
// writable by group or others.
//
// After initialisation the table is read-only and shared by all threads;
// callers hold the instance by reference and call the members directly.
// Every call holds fork() off while it runs, as OpenSSL's do (the library
// runs OpenSSL itself), and once the call guard is closed at exit returns
// the failure its table entry declares (CallGuard.hpp). The first load is a
// call too: getInstance holds the call guard from before it takes the load
// lock until the library is started and the instance published.
#ifndef CRYPTO_PROVIDER_LOCKWELLCORE_LOCKWELLCORELIB_HPP
#define CRYPTO_PROVIDER_LOCKWELLCORE_LOCKWELLCORELIB_HPP

#include "BasisClient/Diagnose/DiagTopic.hpp"
#include "Crypto/Provider/CallGuard.hpp"
#include "Crypto/Provider/LockwellCore/LockwellCoreRAW.h"
#include "duz/allocator"
#include "duz/string"

// The function table in its declared order: R marks a required entry, O one
// the load does without; the second field is what a call returns once the
// call guard is closed at exit (CallGuard.hpp): the library's "not
// initialised" (kLwlRefused) for a status, -1 (kLwlNoCount) for a count of
// bytes or a state, 0 (kLwlNotDone) for a function that gives 1 on success,
// 1 (kLwlDiffer, the library's "not equal") for a comparison, a null pointer,
// or nothing.
#define LOCKWELLCORE_FUNCTION_TABLE(R, O) \
  R(qorcr_get_version, kLwlRefused) R(qorcr_init, kLwlRefused) R(qorcr_done, kLwlRefused)                         \
  O(qorcr_config, kLwlRefused) R(qorcr_set_psedir, kLwlRefused) O(qorcr_set_property_int, kLwlRefused)            \
  O(qorcr_get_property_int, kLwlRefused) O(qorcr_set_property_string, kLwlRefused)                                \
  O(qorcr_get_property_string, kLwlRefused) R(Ridavidezlib_RegisterTraceCallback, kLwlRefused)                    \
  R(Ridavidezlib_UnregisterTraceCallback, kLwlRefused) R(Ridavidezlib_SetTraceLevel, kLwlRefused)                 \
  R(qorcr_get_pse, kLwlRefused) R(qorcr_import_p12, kLwlRefused) R(qorcr_export_p12, kLwlRefused)                 \
  R(aux_free_error, nothing) R(th_last_error, kLwlRefused) R(aux_sprint_error, nullptr)                           \
  R(aux_free_String, nothing) R(aux_free_Certificate, nothing)                                                    \
  R(aux_get_Certificate_n_from_Certificates, nullptr) R(aux_incr_ref_Certificate, nullptr)                        \
  R(sec_random, nullptr) R(aes_crypt_init2, kLwlRefused) R(aes_encrypt, kLwlRefused)                              \
  R(aes_decrypt, kLwlRefused) R(SSL_CTX_free, kLwlRefused) R(SSL_CTX_new, nullptr)                                \
  R(SSL_CTX_set_default_pse_by_name, kLwlRefused) R(SSL_CTX_set_default_verify_mode, kLwlRefused)                 \
  R(SSL_CTX_set_default_cipher_suites, kLwlRefused) R(SSL_CTX_get_default_cipher_suites, kLwlRefused)             \
  R(SSL_CTX_set_protocol_version_flags, kLwlRefused) R(SSL_API_startup, kLwlNotDone)                              \
  R(SSL_API_cleanup, kLwlRefused) R(SSL_API_get_last_error, kLwlRefused) R(SSL_API_print_error, kLwlRefused)      \
  R(SSL_new, nullptr) R(SSL_free, kLwlRefused) R(SSL_set_type, kLwlRefused) R(SSL_set_bio, kLwlRefused)           \
  R(SSL_set_fd, kLwlRefused) R(SSL_set_verify_mode, kLwlRefused) R(SSL_check_last_io, kLwlNoCount)                \
  R(SSL_get_state, kLwlNoCount) R(SSL_get_nbio_state, kLwlNoCount) R(SSL_accept, kLwlNoCount)                     \
  R(SSL_connect, kLwlNoCount) R(SSL_shutdown, kLwlNoCount) R(SSL_read, kLwlNoCount) R(SSL_write, kLwlNoCount)     \
  R(SSL_pending, kLwlNoCount) R(SSL_do_handshake, kLwlNoCount) R(SSL_get_peer_certificates, kLwlRefused)          \
  R(SSL_get_cipher_suite_used, kLwlRefused) R(SSL_CIPHER_SUITE_get_name_info, kLwlRefused)                        \
  R(SSL_ctrl, kLwlNoCount) R(BIO_new, kLwlNotDone) R(BIO_free, kLwlNotDone) R(BIO_free_all, kLwlNotDone)          \
  R(BIO_set_close_mode, kLwlRefused) R(BIO_read, kLwlNoCount) R(BIO_write, kLwlNoCount)                           \
  R(BIO_pending_read, kLwlNoCount) R(qorsecu_create_CertEntryList, kLwlRefused)                                   \
  R(qorsecu_free_CertEntryList, nothing) R(qorsecu_decode_cert, kLwlRefused)                                      \
  R(qorsecu_sprint_CertEntryList, nullptr) R(e_Certificate, nullptr) R(d_Certificate, nullptr)                    \
  R(SsfCloseProfile, kLwlRefused) R(SsfOpenProfile, kLwlRefused) R(SsfGetOwnCertificate, kLwlRefused)             \
  R(SsfFreeCertificate, kLwlRefused) R(SsfParseCertificate, kLwlRefused) R(SsfDELSsfOctetstring, kLwlRefused)     \
  R(SsfCheckSignature, kLwlRefused) R(SsfCheckCertificate, kLwlRefused)                                           \
  R(SsfDelCertificateVerificationResult, kLwlRefused)                                                             \
  R(SsfCertificateVerificationResultGetResultText, kLwlRefused) R(SsfGetCertificate, kLwlRefused)                 \
  R(SsfDigest, kLwlRefused) R(SsfPutCertificate, kLwlRefused) R(SsfGetCertificateList, kLwlRefused)               \
  R(SsfEnumCertificateList, kLwlRefused) R(SsfFreeCertificateList, kLwlRefused)                                   \
  R(SsfPutCertificateResponse, kLwlRefused) R(SsfGetCertificateRequest, kLwlRefused)                              \
  R(SsfRemoveCertificate, kLwlRefused) R(SsfCheckCertificateValidity, kLwlRefused)                                \
  R(SsfNEWSigRcpSsfInfo, kLwlRefused) R(SsfINSSigRcpSsfInfo, kLwlRefused) R(SsfEncode, kLwlRefused)               \
  R(SsfSignEx, kLwlRefused) R(SsfVerifyEx, kLwlRefused) R(SsfDELSigRcpSsfInfoList, kLwlRefused)                   \
  R(SsfCerttoASN1, kLwlRefused) R(SsfCertfromASN1, kLwlRefused) R(SsfSignProfile, kLwlRefused)                    \
  R(aux_Name2DName, nullptr) R(aux_free_DName, nothing) R(aux_DName2Name, nullptr) R(aux_cmp_DName, kLwlDiffer)   \
  R(aux_get_issuer_of_Certificate, nullptr) R(aux_get_subject_of_Certificate, nullptr)                            \
  R(qor_delete_memory_PSE, kLwlRefused) R(qor_create_memory_PSE, kLwlRefused)                                     \
  R(qor_create_named_memory_PSE, kLwlRefused) R(qor_load_memory_PSE, kLwlRefused)                                 \
  R(qor_save_memory_PSE, kLwlRefused) R(qor_secin, kLwlRefused) R(cryptolib_get_f_list, kLwlNoCount)

namespace Crypto {
namespace Provider {

// Looks name up in lib. A missing name traces "Function <name> not found!"
// and sets ok to false; once ok is false every lookup yields null.
void* getProcAddress(void* lib, const char* name, bool& ok);

// The failure values of the table.
constexpr int32_t kLwlRefused = LockwellCoreRAW::LWL_ERR_NOT_INITIALIZED;
constexpr int32_t kLwlNoCount = -1;
constexpr int32_t kLwlNotDone = 0;
constexpr int32_t kLwlDiffer = 1;

class LockwellCoreLib {
 public:
  // Each call holds fork() off while it runs (CallGuard.hpp).
#define LOCKWELLCORE_ENTRY(name, failure) Bound<decltype(&::LockwellCoreRAW::name), failure> name;
  LOCKWELLCORE_FUNCTION_TABLE(LOCKWELLCORE_ENTRY, LOCKWELLCORE_ENTRY)
#undef LOCKWELLCORE_ENTRY
  // Filled by cryptolib_get_f_list; only its release is called.
  LockwellCoreRAW::CRYPTOLIB_F_LIST* cryptolib_f_list;

  // The process-wide instance, never null, possibly not initialised.
  // Raises Crypto::CryptoLibInvalidException (300005) for a library whose
  // printable version does not begin with "LockwellCore"; it stays loaded.
  static LockwellCoreLib* getInstance();
  static bool isInitialized();
  // Always raises error 300005 ("QOR crypto lib is not available:
  // $ErrorText$") with the last load failure, "unknown error" without one,
  // or "not initialized" without an instance.
  [[noreturn]] static void throwInitError();

  // Texts, null when empty.
  const char* getLibraryName() const;
  const char* getPsedirName() const;
  const char* getErrorText() const;
  const char* getFipsVersion() const;
  // The library's printable version when initialised, else null.
  const char* getVersion() const;
  // "Unknown error" when the library reports none, else its text followed
  // by " (ErrCode: <code>)"; the library's error is cleared.
  void getLastErrorText(duz::string& text);
  void setLWLTraceLevel(Diagnose::TraceLevel level);
  // Undoes a load: releases the function list, unregisters the trace
  // callbacks, stops and closes the library; the table is cleared.
  bool uninitialize();

  // What the library asks for its trace output.
  static int32_t getTraceLevel();
  static int32_t trace(int32_t type, const char* a, const char* b, const char* c);
  // 1 for Fatal and below and for Error, 2 Warning, 3 Info, 5 above;
  // other values 1 with an error trace.
  static int32_t convertTraceLevel(Diagnose::TraceLevel level);


 private:
  explicit LockwellCoreLib(duz::allocator& allocator);
  LockwellCoreLib(const LockwellCoreLib&) = delete;
  LockwellCoreLib& operator=(const LockwellCoreLib&) = delete;

  static LockwellCoreLib* initialize(bool load);
  bool tryload();
  bool load(const char* psedir);
  bool tryInstallerPath();
  bool fail(const char* text);
  void clearTable();

  void* m_hLib;
  bool m_IsInitialized;
  duz::allocator& m_Allocator;
  duz::string m_LibraryName;
  duz::string m_FipsVersion;
  duz::string m_PsedirName;
  duz::string m_ErrorText;
  LockwellCoreRAW::qorcr_version_info* m_pVersionInfo;

  static LockwellCoreLib* s_pCryptoLib;
};

}  // namespace Provider
}  // namespace Crypto

#endif
