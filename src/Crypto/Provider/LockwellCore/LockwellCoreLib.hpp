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
#ifndef CRYPTO_PROVIDER_LOCKWELLCORE_LOCKWELLCORELIB_HPP
#define CRYPTO_PROVIDER_LOCKWELLCORE_LOCKWELLCORELIB_HPP

#include "BasisClient/Diagnose/DiagTopic.hpp"
#include "Crypto/Provider/LockwellCore/LockwellCoreRAW.h"
#include "duz/allocator"
#include "duz/string"

// The function table in its declared order: R marks a required entry, O one
// the load does without.
#define LOCKWELLCORE_FUNCTION_TABLE(R, O)                                                                  \
  R(qorcr_get_version) R(qorcr_init) R(qorcr_done) O(qorcr_config) R(qorcr_set_psedir)                     \
  O(qorcr_set_property_int) O(qorcr_get_property_int) O(qorcr_set_property_string)                        \
  O(qorcr_get_property_string)                                                                             \
  R(Ridavidezlib_RegisterTraceCallback) R(Ridavidezlib_UnregisterTraceCallback) R(Ridavidezlib_SetTraceLevel) \
  R(qorcr_get_pse) R(qorcr_import_p12) R(qorcr_export_p12)                                                 \
  R(aux_free_error) R(th_last_error) R(aux_sprint_error) R(aux_free_String)                                \
  R(aux_free_Certificate) R(aux_get_Certificate_n_from_Certificates) R(aux_incr_ref_Certificate)           \
  R(sec_random) R(aes_crypt_init2) R(aes_encrypt) R(aes_decrypt)                                           \
  R(SSL_CTX_free) R(SSL_CTX_new) R(SSL_CTX_set_default_pse_by_name) R(SSL_CTX_set_default_verify_mode)     \
  R(SSL_CTX_set_default_cipher_suites) R(SSL_CTX_get_default_cipher_suites)                                \
  R(SSL_CTX_set_protocol_version_flags) R(SSL_API_startup) R(SSL_API_cleanup) R(SSL_API_get_last_error)    \
  R(SSL_API_print_error)                                                                                   \
  R(SSL_new) R(SSL_free) R(SSL_set_type) R(SSL_set_bio) R(SSL_set_fd) R(SSL_set_verify_mode)               \
  R(SSL_check_last_io) R(SSL_get_state) R(SSL_get_nbio_state) R(SSL_accept) R(SSL_connect) R(SSL_shutdown) \
  R(SSL_read) R(SSL_write) R(SSL_pending) R(SSL_do_handshake) R(SSL_get_peer_certificates)                 \
  R(SSL_get_cipher_suite_used) R(SSL_CIPHER_SUITE_get_name_info) R(SSL_ctrl)                               \
  R(BIO_new) R(BIO_free) R(BIO_free_all) R(BIO_set_close_mode) R(BIO_read) R(BIO_write) R(BIO_pending_read) \
  R(qorsecu_create_CertEntryList) R(qorsecu_free_CertEntryList) R(qorsecu_decode_cert)                     \
  R(qorsecu_sprint_CertEntryList) R(e_Certificate) R(d_Certificate)                                        \
  R(SsfCloseProfile) R(SsfOpenProfile) R(SsfGetOwnCertificate) R(SsfFreeCertificate) R(SsfParseCertificate) \
  R(SsfDELSsfOctetstring) R(SsfCheckSignature) R(SsfCheckCertificate) R(SsfDelCertificateVerificationResult) \
  R(SsfCertificateVerificationResultGetResultText) R(SsfGetCertificate) R(SsfDigest) R(SsfPutCertificate)  \
  R(SsfGetCertificateList) R(SsfEnumCertificateList) R(SsfFreeCertificateList) R(SsfPutCertificateResponse) \
  R(SsfGetCertificateRequest) R(SsfRemoveCertificate) R(SsfCheckCertificateValidity) R(SsfNEWSigRcpSsfInfo) \
  R(SsfINSSigRcpSsfInfo) R(SsfEncode) R(SsfSignEx) R(SsfVerifyEx) R(SsfDELSigRcpSsfInfoList)              \
  R(SsfCerttoASN1) R(SsfCertfromASN1) R(SsfSignProfile)                                                    \
  R(aux_Name2DName) R(aux_free_DName) R(aux_DName2Name) R(aux_cmp_DName) R(aux_get_issuer_of_Certificate)  \
  R(aux_get_subject_of_Certificate)                                                                        \
  R(qor_delete_memory_PSE) R(qor_create_memory_PSE) R(qor_create_named_memory_PSE) R(qor_load_memory_PSE)  \
  R(qor_save_memory_PSE) R(qor_secin)                                                                      \
  R(cryptolib_get_f_list)

namespace Crypto {
namespace Provider {

// Looks name up in lib. A missing name traces "Function <name> not found!"
// and sets ok to false; once ok is false every lookup yields null.
void* getProcAddress(void* lib, const char* name, bool& ok);

class LockwellCoreLib {
 public:
#define LOCKWELLCORE_ENTRY(name) decltype(&::LockwellCoreRAW::name) name;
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

  static LockwellCoreLib* initialize();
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
