/* The C interface of the LockwellCore crypto library ("libqorcrypto.so").
 *
 * The library is never linked: the run-time binding opens it with dlopen and
 * looks up every function below by name; this header gives each its type
 * (the binding's table uses decltype of these declarations) and the records
 * and values both sides agree on. The stand-in under platform/ implements it.
 *
 * Conventions:
 * - Results are 32-bit integers: LWL_OK (0) on success, LWL_ERR_NOMEMORY (4)
 *   when memory ran out, another LWL_* value otherwise. A failure also sets
 *   the calling thread's last error (th_last_error, aux_sprint_error), which
 *   stays until aux_free_error.
 * - Texts are zero-terminated; where a length is passed beside a text, 0
 *   means "up to the terminator". A text or buffer the library hands out is
 *   freed with aux_free_String, a certificate with SsfFreeCertificate (or its
 *   alias aux_free_Certificate).
 * - A PSE (personal security environment) is a file holding a private key,
 *   the own certificate and trusted certificates. Relative PSE names are taken
 *   below the directory given to qorcr_set_psedir.
 *
 * Twenty names (SSL_*, BIO_*) are also OpenSSL's: a translation unit that
 * includes OpenSSL's headers defines LWL_NO_TLS_DECLARATIONS before this one
 * and does not see those declarations. The library exports its names under a
 * version node of its own, so they never stand in for OpenSSL's.
 */
#ifndef CRYPTO_PROVIDER_LOCKWELLCORE_LOCKWELLCORERAW_H
#define CRYPTO_PROVIDER_LOCKWELLCORE_LOCKWELLCORERAW_H

#include <stdint.h>

#ifdef __cplusplus
#define LWL_BEGIN_DECLS namespace LockwellCoreRAW { extern "C" {
#define LWL_END_DECLS } }
#else
#define LWL_BEGIN_DECLS
#define LWL_END_DECLS
#endif

LWL_BEGIN_DECLS

/* ---- Results ------------------------------------------------------------ */
enum {
  LWL_OK = 0,
  LWL_ERR_FORMAT = 2,              /* invalid or unknown format */
  LWL_ERR_NOT_SUPPORTED = 3,       /* function or option not supported */
  LWL_ERR_NOMEMORY = 4,
  LWL_ERR_ARGUMENT = 5,            /* missing or invalid argument */
  LWL_ERR_NOT_INITIALIZED = 6,     /* qorcr_init not called */
  LWL_ERR_ALGORITHM = 10,          /* invalid or unknown algorithm */
  LWL_ERR_LAST_NOMEMORY = 13,      /* th_last_error's code for LWL_ERR_NOMEMORY */
  LWL_ERR_UNKNOWN_SIGNER = 22,
  LWL_ERR_PSE_NOT_FOUND = 23,      /* security profile not found */
  LWL_ERR_PSE_NOT_USABLE = 24,     /* security profile not usable */
  LWL_ERR_PIN = 25,                /* invalid PIN: PSEs with a PIN are not supported */
  LWL_ERR_NO_CERTIFICATE = 26,
  LWL_ERR_FAILED = 27,             /* signer not OK, signing failed, certificate already present */
  LWL_ERR_UNDEFINED_RESULT = 28,
  LWL_ERR_END_OF_LIST = 29,
  LWL_ERR_CERT_EXPIRED = 30,
  LWL_ERR_CERT_NOT_YET_VALID = 31,
  LWL_ERR_FILE_READ = 34,
  LWL_ERR_FILE_WRITE = 35,
  LWL_ERR_FILE_ALREADY_EXISTS = 2560,
  /* qorcr_import_p12: bits that may be combined in one result */
  LWL_IMPORT_NO_PRIVATE_KEY = 0x27,
  LWL_IMPORT_INVALID_CHAIN = 0xC00
};
/* qorcr_init when the FIPS 140-2 kernel was asked for and cannot be enabled. */
#define LWL_ERR_FIPS_UNAVAILABLE ((int32_t)0xA0100022u)

/* ---- Records ------------------------------------------------------------ */
typedef struct qorcr_version_info {
  int32_t major;
  int32_t minor;
  int32_t bug;
  int32_t pl;
  const char* label;
  const char* state;
  const char* build_date;
  int32_t struct_size;
  int32_t mt_safe;
  int32_t ticket_required;
  const char* printable_version;
  int32_t lib_is_ebcdic;
  const char* platform_tag;
  unsigned char non_blocking_support;
  unsigned char aesni_support;
  unsigned char aesni_for_this_cpu;
  const char* szBuildPath;
  const char* szBuildUser;
  const char* szBuildChangeList;
} qorcr_version_info;

typedef struct RIDAVIDEZLIB_BitString {
  uint32_t nbits;
  unsigned char* bits;
} RIDAVIDEZLIB_BitString;

typedef struct RIDAVIDEZLIB_OctetString {
  uint32_t noctets;
  unsigned char* octets;
} RIDAVIDEZLIB_OctetString;

typedef struct CRYPTOLIB_F_LIST CRYPTOLIB_F_LIST;
struct CRYPTOLIB_F_LIST {
  int32_t (*release)(CRYPTOLIB_F_LIST* list);
  int32_t (*get_version)(qorcr_version_info** info);
  int32_t (*get_API)(int32_t version, void** api);
  int32_t (*release_API)(void* api);
  const char* (*get_error_text)(int32_t code);
  const char* (*get_DLL)(void);
  void* (*sec_malloc)(uint32_t size);
  void* (*sec_calloc)(uint32_t count, uint32_t size);
  void* (*sec_realloc)(void* p, uint32_t size);
  void (*sec_free)(void* p);
};

/* Opaque handles. */
typedef struct s_SsfProfile s_SsfProfile;          /* an open PSE */
typedef struct LWL_Certificate LWL_Certificate;    /* one X.509 certificate */
typedef struct LWL_Certificates LWL_Certificates;  /* a list of certificates */
typedef struct LWL_DName LWL_DName;                /* a distinguished name */
typedef struct LWL_CertEntryList LWL_CertEntryList;
typedef struct SsfCertificateList SsfCertificateList;
typedef struct SsfCertificateVerificationResult SsfCertificateVerificationResult;
typedef struct LWL_SSL_CTX LWL_SSL_CTX;
typedef struct LWL_SSL LWL_SSL;
typedef struct LWL_BIO LWL_BIO;

/* A signer or recipient: the PSE that signs, or the result for one signer
 * of a checked signature. */
typedef struct SigRcpSsfInfo {
  char* id;          /* "<implicit>" or a distinguished name */
  char* profile;     /* PSE name */
  int32_t result;    /* LWL_OK, LWL_ERR_UNKNOWN_SIGNER, ..._NO_CERTIFICATE, ..._FAILED, ..._UNDEFINED_RESULT */
} SigRcpSsfInfo;

typedef struct SigRcpSsfInfoList {
  SigRcpSsfInfo* info;
  struct SigRcpSsfInfoList* next;
} SigRcpSsfInfoList;

/* Query of SsfGetCertificate: null or empty fields match any value. */
typedef struct SsfCertificateQuery {
  const char* Subject;
  uint32_t SubjectL;
  const char* Issuer;
  uint32_t IssuerL;
  const unsigned char* SerialNo;
  uint32_t SerialNoL;
} SsfCertificateQuery;

/* Values of the calls. */
enum {
  LWL_RND_STR = 0,           /* sec_random: plain bytes */
  LWL_RND_DEFAULT = 6,       /* sec_random: purpose */
  LWL_ALG_AES256 = 12,       /* aes_crypt_init2: algorithm */
  LWL_WITH_RAW_PADDING = 0,  /* aes_crypt_init2: no padding by the library */
  LWL_MODE_CBC = 1,
  LWL_AES_AREA_SIZE = 528,   /* caller's area for one cipher */
  LWL_BIO_MEMORY = 1030,     /* BIO_new: a memory buffer */
  LWL_SIGNER_PENDING = 28,   /* SsfNEWSigRcpSsfInfo: result before signing */
  LWL_PROP_TEXT_MAX = 64
};
#define LWL_PROP_FIPS_ACTIVE "FIPS_140_2_CRYPTO_KERNEL_ACTIVE"
#define LWL_PROP_FIPS_VERSION "FIPS_140_2_CRYPTO_KERNEL_VERSION"

/* Trace callbacks: the level (1 error, 2 warning, 3 info, 5 debug) and one
 * line of the given type in three parts (component, function, text). */
typedef int32_t (*LWL_TraceLevelCallback)(void);
typedef int32_t (*LWL_TraceCallback)(int32_t type, const char* a, const char* b, const char* c);

/* ---- Library control ---------------------------------------------------- */
int32_t qorcr_get_version(qorcr_version_info** info);
int32_t qorcr_init(void);
int32_t qorcr_done(void);
int32_t qorcr_config(int32_t argc, char** argv);
int32_t qorcr_set_psedir(const char* dir);
int32_t qorcr_set_property_int(const char* name, int32_t value);
int32_t qorcr_get_property_int(const char* name, int32_t* value);
int32_t qorcr_set_property_string(const char* name, const char* value);
/* Copies at most size bytes and a terminator into buffer (size + 1 bytes). */
int32_t qorcr_get_property_string(const char* name, char* buffer, uint32_t size);

/* ---- Trace callbacks ---------------------------------------------------- */
int32_t Ridavidezlib_RegisterTraceCallback(LWL_TraceLevelCallback level, LWL_TraceCallback trace);
int32_t Ridavidezlib_UnregisterTraceCallback(void);
int32_t Ridavidezlib_SetTraceLevel(int32_t level);

/* ---- PSE commands: an option count and array as on a command line --------
 * qorcr_get_pse:    [-noreq] [-s<bits>] -p <pse> [-x <pin>] <subject>
 *                   a new PSE with a key and a self-signed certificate;
 *                   LWL_ERR_FILE_ALREADY_EXISTS when the file exists.
 * qorcr_import_p12: -p <pse> -z <passphrase> [-x <pin>] [-S] [-a] [-n 0]
 *                   the PKCS#12 bytes become the PSE (replacing it); -a
 *                   accepts an unverifiable chain, -n 0 a file without key.
 * qorcr_export_p12: -p <pse> [-x <pin>] -z <passphrase> -S <file>
 *                   writes a new PKCS#12 file (never over an existing one). */
int32_t qorcr_get_pse(int32_t argc, char** argv, void* reserved, uint32_t reservedLength);
int32_t qorcr_import_p12(int32_t argc, char** argv, const void* data, uint32_t length);
int32_t qorcr_export_p12(int32_t argc, char** argv, unsigned char** out, uint32_t reserved,
                         uint32_t* outLength);

/* ---- Errors and library memory ------------------------------------------ */
void aux_free_error(void);
int32_t th_last_error(void);
/* The last error's text (null when there is none), freed by aux_free_String. */
char* aux_sprint_error(char* buffer, const char* prefix, int32_t level);
void aux_free_String(char** text);

/* ---- Certificate references --------------------------------------------- */
void aux_free_Certificate(LWL_Certificate** cert);
LWL_Certificate* aux_get_Certificate_n_from_Certificates(LWL_Certificates* list, int32_t n);
LWL_Certificate* aux_incr_ref_Certificate(LWL_Certificate* cert);

/* ---- Random numbers and AES-256-CBC ------------------------------------- */
/* length fresh random bytes, freed by aux_free_String; null on failure. */
char* sec_random(int32_t kind, uint32_t length, int32_t purpose);
/* Prepares a cipher in the caller's area (at least LWL_AES_AREA_SIZE bytes,
 * *areaSize); *cipher refers into the area, which the caller frees. */
int32_t aes_crypt_init2(void* area, uint32_t* areaSize, RIDAVIDEZLIB_BitString* key, int32_t algorithm,
                        int32_t specialMode, int32_t mode, int32_t decrypt, void** cipher);
/* Whole blocks only; iv holds 16 bytes and is not changed (the caller chains
 * it); out->noctets is the capacity on entry and the count written on return. */
int32_t aes_encrypt(void* cipher, RIDAVIDEZLIB_OctetString* iv, RIDAVIDEZLIB_OctetString* in,
                    RIDAVIDEZLIB_OctetString* out);
int32_t aes_decrypt(void* cipher, RIDAVIDEZLIB_OctetString* iv, RIDAVIDEZLIB_OctetString* in,
                    RIDAVIDEZLIB_OctetString* out);

/* ---- TLS contexts, the TLS layer and connections ------------------------ */
int32_t SSL_API_startup(void);  /* 1 when the TLS layer is ready */
int32_t SSL_API_cleanup(void);
int32_t SSL_API_get_last_error(int32_t* code);
/* Writes the calling thread's error lines, one per line, into a memory BIO. */
int32_t SSL_API_print_error(LWL_BIO* bio, int32_t flags);
int32_t SSL_CTX_set_default_pse_by_name(LWL_SSL_CTX* ctx, const char* pse);
int32_t SSL_CTX_set_default_verify_mode(LWL_SSL_CTX* ctx, int32_t mode);
int32_t SSL_CTX_set_default_cipher_suites(LWL_SSL_CTX* ctx, const char* suites);
int32_t SSL_CTX_get_default_cipher_suites(LWL_SSL_CTX* ctx, char** suites);
int32_t SSL_CTX_set_protocol_version_flags(LWL_SSL_CTX* ctx, uint32_t flags);
int32_t SSL_set_type(LWL_SSL* ssl, int32_t type);
int32_t SSL_set_verify_mode(LWL_SSL* ssl, int32_t mode);
int32_t SSL_check_last_io(LWL_SSL* ssl);
int32_t SSL_get_nbio_state(LWL_SSL* ssl);
int32_t SSL_get_peer_certificates(LWL_SSL* ssl, LWL_Certificates** certs);
int32_t SSL_get_cipher_suite_used(LWL_SSL* ssl, const char** suite);
int32_t SSL_CIPHER_SUITE_get_name_info(const char* suite, char** info);
int32_t BIO_set_close_mode(LWL_BIO* bio, int32_t mode);
int32_t BIO_pending_read(LWL_BIO* bio);
#ifndef LWL_NO_TLS_DECLARATIONS
/* The names OpenSSL also exports. */
int32_t SSL_CTX_free(LWL_SSL_CTX* ctx);
LWL_SSL_CTX* SSL_CTX_new(void);
LWL_SSL* SSL_new(LWL_SSL_CTX* ctx);
int32_t SSL_free(LWL_SSL* ssl);
int32_t SSL_set_bio(LWL_SSL* ssl, LWL_BIO* rbio, LWL_BIO* wbio);
int32_t SSL_set_fd(LWL_SSL* ssl, int32_t fd);
int32_t SSL_get_state(LWL_SSL* ssl);
int32_t SSL_accept(LWL_SSL* ssl);
int32_t SSL_connect(LWL_SSL* ssl);
int32_t SSL_shutdown(LWL_SSL* ssl);
int32_t SSL_read(LWL_SSL* ssl, void* buffer, int32_t size);
int32_t SSL_write(LWL_SSL* ssl, const void* buffer, int32_t size);
int32_t SSL_pending(LWL_SSL* ssl);
int32_t SSL_do_handshake(LWL_SSL* ssl);
int32_t SSL_ctrl(LWL_SSL* ssl, int32_t command, int32_t number, void* argument);
/* 1 with a new BIO of the type in *bio; 0 on failure. */
int32_t BIO_new(LWL_BIO** bio, int32_t type);
int32_t BIO_free(LWL_BIO* bio);
int32_t BIO_free_all(LWL_BIO* bio);
/* Bytes read (consumed from the buffer), 0 when it is empty, -1 on error. */
int32_t BIO_read(LWL_BIO* bio, void* buffer, int32_t size);
int32_t BIO_write(LWL_BIO* bio, const void* buffer, int32_t size);
#endif

/* ---- Certificate decoding and names ------------------------------------- */
int32_t qorsecu_create_CertEntryList(const LWL_Certificate* cert, LWL_CertEntryList** list);
void qorsecu_free_CertEntryList(LWL_CertEntryList** list);
/* A certificate from exactly length bytes of DER. */
int32_t qorsecu_decode_cert(const void* der, uint32_t length, LWL_Certificate** cert);
char* qorsecu_sprint_CertEntryList(const LWL_CertEntryList* list);
RIDAVIDEZLIB_OctetString* e_Certificate(const LWL_Certificate* cert);
LWL_Certificate* d_Certificate(const RIDAVIDEZLIB_OctetString* der);

/* ---- PSE profiles, certificates, signatures ----------------------------- */
int32_t SsfOpenProfile(const char* pse, uint32_t pseL, const char* pin, uint32_t pinL, const char* reserved,
                       uint32_t reservedL, s_SsfProfile** profile);
int32_t SsfCloseProfile(s_SsfProfile** profile);
int32_t SsfGetOwnCertificate(s_SsfProfile* profile, LWL_Certificate** cert);
int32_t SsfFreeCertificate(LWL_Certificate** cert);
int32_t SsfParseCertificate(const LWL_Certificate* cert, LWL_CertEntryList** entries);
int32_t SsfDELSsfOctetstring(unsigned char** octets);
int32_t SsfCheckSignature(const unsigned char* signature, uint32_t signatureL, const unsigned char* text,
                          uint32_t textL, const LWL_Certificate* signer);
/* Validates cert against the PSE's trusted certificates, with the chain as
 * untrusted intermediates. LWL_OK when the check ran; *verifyResult is 1 for
 * a trusted certificate, 0 otherwise; *result holds the details. */
int32_t SsfCheckCertificate(s_SsfProfile* profile, const LWL_Certificate* cert, int32_t flags,
                            LWL_Certificate* const* chain, uint32_t chainL, const char* reserved,
                            uint32_t reservedL, int32_t* verifyResult, SsfCertificateVerificationResult** result);
int32_t SsfDelCertificateVerificationResult(SsfCertificateVerificationResult** result);
/* The details as text (detail 0 short, 2 with depth and subject), freed by
 * aux_free_String. */
int32_t SsfCertificateVerificationResultGetResultText(const SsfCertificateVerificationResult* result,
                                                      int32_t detail, char** text, uint32_t* textL);
int32_t SsfGetCertificate(s_SsfProfile* profile, const SsfCertificateQuery* query, LWL_Certificate** cert);
int32_t SsfDigest(const char* hash, uint32_t hashL, const unsigned char* data, uint32_t dataL,
                  unsigned char** digest, uint32_t* digestL);
/* Adds a trusted certificate; LWL_ERR_FAILED when the PSE holds it already. */
int32_t SsfPutCertificate(s_SsfProfile* profile, const LWL_Certificate* cert);
/* The own certificate first, then the trusted ones. */
int32_t SsfGetCertificateList(s_SsfProfile* profile, SsfCertificateList** list);
/* The next certificate (the caller's to free), LWL_ERR_END_OF_LIST after the last. */
int32_t SsfEnumCertificateList(SsfCertificateList* list, LWL_Certificate** cert);
int32_t SsfFreeCertificateList(SsfCertificateList** list);
int32_t SsfPutCertificateResponse(s_SsfProfile* profile, const unsigned char* response, uint32_t responseL);
int32_t SsfGetCertificateRequest(s_SsfProfile* profile, unsigned char** request, uint32_t* requestL);
/* Removes a trusted certificate (not the own one); LWL_ERR_NO_CERTIFICATE
 * when the PSE does not hold it. */
int32_t SsfRemoveCertificate(s_SsfProfile* profile, const LWL_Certificate* cert);
/* LWL_OK when the time (seconds since 1970; null for now) lies within the
 * certificate's validity, else LWL_ERR_CERT_EXPIRED or _NOT_YET_VALID. */
int32_t SsfCheckCertificateValidity(const LWL_Certificate* cert, const int64_t* atTime);
/* A signer: id ("<implicit>" for the PSE's own certificate), the PSE and its
 * PIN (empty), and the initial result. */
int32_t SsfNEWSigRcpSsfInfo(const char* id, uint32_t idL, const char* reserved, uint32_t reservedL,
                            const char* profile, uint32_t profileL, const char* pin, uint32_t pinL,
                            int32_t result, SigRcpSsfInfo** info);
/* Appends info to *list; the list owns it from then on. */
int32_t SsfINSSigRcpSsfInfo(SigRcpSsfInfo* info, SigRcpSsfInfoList** list);
int32_t SsfEncode(const char* format, uint32_t formatL, const unsigned char* data, uint32_t dataL,
                  unsigned char** out, uint32_t* outL);
/* A detached CMS signature (DER) over data by every signer of the list.
 * algorithm "PKCS1-V1.5" (RSA) or "DSA"; hash "SHA1", "SHA256", "SHA384",
 * "SHA512"; withContent false gives a detached signature; withCertificates
 * puts the signers' certificates into it. The six reserved outputs stay
 * unset; *signature is freed by SsfDELSsfOctetstring. */
int32_t SsfSignEx(const char* algorithm, uint32_t algorithmL, const char* hash, uint32_t hashL,
                  int32_t withContent, int32_t withCertificates, const unsigned char* data, uint32_t dataL,
                  SigRcpSsfInfoList* signers, const char* reserved, uint32_t reservedL, void* out1, void* out2,
                  void* out3, void* out4, void* out5, void* out6, unsigned char** signature,
                  uint32_t* signatureL);
/* Checks a detached signature of text against the PSE's certificates. LWL_OK
 * when the signature could be read; the result of the first signer is in
 * (*results)->info->result: LWL_OK valid, LWL_ERR_UNKNOWN_SIGNER (not the
 * expected signer name), LWL_ERR_NO_CERTIFICATE (signer certificate not
 * found), LWL_ERR_FAILED (signature or signer not valid). */
int32_t SsfVerifyEx(const char* algorithm, uint32_t algorithmL, const char* hash, uint32_t hashL,
                    int32_t withContent, const unsigned char* signature, uint32_t signatureL,
                    const unsigned char* text, uint32_t textL, const char* profile, uint32_t profileL,
                    const char* pin, uint32_t pinL, const char* signer, uint32_t signerL, const char* r1,
                    uint32_t r1L, const char* r2, uint32_t r2L, const char* r3, uint32_t r3L,
                    SigRcpSsfInfoList** results, unsigned char** out, uint32_t* outL);
int32_t SsfDELSigRcpSsfInfoList(SigRcpSsfInfoList** list);
/* The DER encoding, freed by SsfDELSsfOctetstring. */
int32_t SsfCerttoASN1(const LWL_Certificate* cert, unsigned char** der, uint32_t* derL);
int32_t SsfCertfromASN1(const unsigned char* der, uint32_t derL, LWL_Certificate** cert);
/* Re-issues the own certificate of the PSE toSign, signed with the key of the
 * PSE signer: issuer the signer's subject, usage type ("SERVER" or
 * "CLIENT"), valid until notAfter (GeneralizedTime), digest. */
int32_t SsfSignProfile(const char* toSign, uint32_t toSignL, const char* toSignPin, uint32_t toSignPinL,
                       const char* signer, uint32_t signerL, const char* signerPin, uint32_t signerPinL,
                       const char* type, uint32_t typeL, const char* notAfter, uint32_t notAfterL,
                       const char* digest, uint32_t digestL, const char* reserved, uint32_t reservedL);

/* ---- Distinguished names ------------------------------------------------ */
/* "CN=a, O=b, C=DE" (most significant last); null when not parsable. */
LWL_DName* aux_Name2DName(const char* name);
void aux_free_DName(LWL_DName** name);
char* aux_DName2Name(const LWL_DName* name);
/* 0 when both names are equal. */
int32_t aux_cmp_DName(const LWL_DName* a, const LWL_DName* b);
LWL_DName* aux_get_issuer_of_Certificate(const LWL_Certificate* cert);
LWL_DName* aux_get_subject_of_Certificate(const LWL_Certificate* cert);

/* ---- Memory PSEs -------------------------------------------------------- */
int32_t qor_delete_memory_PSE(const char* name);
int32_t qor_create_memory_PSE(char** name);
int32_t qor_create_named_memory_PSE(const char* name);
int32_t qor_load_memory_PSE(const char* name, const unsigned char* data, uint32_t dataL);
int32_t qor_save_memory_PSE(const char* name, unsigned char** data, uint32_t* dataL);
int32_t qor_secin(const char* prompt, char* buffer, uint32_t size);

/* ---- Function list ------------------------------------------------------ */
/* Negative on failure (with *errorText, freed by aux_free_String). */
int32_t cryptolib_get_f_list(int32_t version, const char* language, CRYPTOLIB_F_LIST** list, char** errorText,
                             const char* application, void* reserved);

LWL_END_DECLS

#endif
