// Validity periods and the validation of certificates against a PSE.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include "LockwellCore/OpenSSL.hpp"

using namespace LockwellCoreRAW;
using lwl::fail;

// The details of one SsfCheckCertificate run, handed to the caller and released with
// SsfDelCertificateVerificationResult.
struct LockwellCoreRAW::SsfCertificateVerificationResult {
  int error;           // X509_V_OK or the verification error
  int depth;           // where it was found
  std::string subject;  // of the certificate at that depth
};

namespace {

// -1, 0, 1 as the certificate time lies before, at or after the moment:
// now, or seconds since 1970. No time_t crosses into OpenSSL, whose i386
// build has a 32-bit one while ours has 64 bits.
int compareTime(const ASN1_TIME* t, const int64_t* atTime) {
  // The 0 is turned into 2, the value the callers read as failure, so that it is never taken for
  // "equal to now".
  if (atTime == nullptr) {
    int c = X509_cmp_current_time(t);  // 0 only for an unreadable time
    return c == 0 ? 2 : c;
  }
  struct tm parts;
  time_t when = static_cast<time_t>(*atTime);
  char text[32];
  // Builds the UTC text form YYYYMMDDHHMMSSZ; for example, 0 becomes 19700101000000Z. A time that
  // gmtime_r cannot split, or a year too wide for the buffer, gives 2.
  if (gmtime_r(&when, &parts) == nullptr ||
      std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                    parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec) >= static_cast<int>(sizeof text))
    return 2;
  ASN1_TIME* moment = ASN1_TIME_new();
  // ASN1_TIME_compare answers -1, 0 or 1; a failed allocation or parse gives 2. ASN1_TIME_free
  // accepts null, so the failed-allocation path frees nothing.
  int result = moment != nullptr && ASN1_TIME_set_string_X509(moment, text) == 1 ? ASN1_TIME_compare(t, moment) : 2;
  ASN1_TIME_free(moment);
  return result;
}

}  // namespace

LWL_API int32_t SsfCheckCertificateValidity(const LWL_Certificate* cert, const int64_t* atTime) {
  const char* fn = "SsfCheckCertificateValidity";
  if (cert == nullptr) return fail(LWL_ERR_ARGUMENT, fn, "no certificate");
  // Both ends of the window count as valid: at exactly notBefore or exactly notAfter the
  // comparison is 0, and only notBefore > 0 or notAfter < 0 fail.
  int notBefore = compareTime(X509_get0_notBefore(cert->x509), atTime);
  int notAfter = compareTime(X509_get0_notAfter(cert->x509), atTime);
  // Unreadable times are checked first, so a 2 can never be read as "after" by the next test.
  if (notBefore == 2 || notAfter == 2) return fail(LWL_ERR_ARGUMENT, fn, "time not representable");
  if (notBefore > 0) return fail(LWL_ERR_CERT_NOT_YET_VALID, fn, "certificate not yet valid");
  if (notAfter < 0) return fail(LWL_ERR_CERT_EXPIRED, fn, "certificate expired");
  return LWL_OK;
}

LWL_API int32_t SsfCheckCertificate(s_SsfProfile* profile, const LWL_Certificate* cert, int32_t,
                                    LWL_Certificate* const* chain, uint32_t chainL, const char*, uint32_t,
                                    int32_t* verifyResult, SsfCertificateVerificationResult** result) {
  const char* fn = "SsfCheckCertificate";
  // chain may be null only when chainL is 0. The unnamed arguments are ignored.
  if (profile == nullptr || cert == nullptr || verifyResult == nullptr || (chain == nullptr && chainL > 0))
    return fail(LWL_ERR_ARGUMENT, fn, "missing argument");
  *verifyResult = 0;
  if (result != nullptr) *result = nullptr;
  // All four objects are made before any is checked, and all are freed below whatever happened, so
  // one path handles every preparation failure.
  X509_STORE* store = X509_STORE_new();
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  SsfCertificateVerificationResult* r = new (std::nothrow) SsfCertificateVerificationResult{0, 0, {}};
  bool ok = store != nullptr && untrusted != nullptr && ctx != nullptr && r != nullptr;
  const lwl::Pse& pse = profile->pse;
  // The PSE's own certificate and all its trusted ones become the trust anchors. The chain entries
  // only help build the path and are not trusted themselves, and a null chain entry fails the
  // preparation.
  if (ok && pse.own) ok = X509_STORE_add_cert(store, pse.own.get()) == 1;
  for (const lwl::X509Ptr& c : pse.trusted) ok = ok && X509_STORE_add_cert(store, c.get()) == 1;
  for (uint32_t i = 0; ok && i < chainL; ++i) ok = chain[i] != nullptr && sk_X509_push(untrusted, chain[i]->x509) > 0;
  ok = ok && X509_STORE_CTX_init(ctx, store, cert->x509, untrusted) == 1;
  int32_t rc = LWL_OK;
  // Any failure while preparing is reported as out of memory, with verifyResult left at 0 and no
  // result handed out.
  if (!ok) {
    rc = fail(LWL_ERR_NOMEMORY, fn, "cannot prepare the validation");
  } else {
    int verified = X509_verify_cert(ctx);
    // On success the error is X509_V_OK. When no current certificate is set, the subject falls
    // back to that of the checked certificate.
    r->error = X509_STORE_CTX_get_error(ctx);
    r->depth = X509_STORE_CTX_get_error_depth(ctx);
    X509* at = X509_STORE_CTX_get_current_cert(ctx);
    r->subject = lwl::nameText(X509_get_subject_name(at != nullptr ? at : cert->x509));
    *verifyResult = verified == 1 ? 1 : 0;
    // A failed verification is not a failure of the call: it answers LWL_OK with verifyResult 0
    // and only traces the reason.
    if (verified != 1)
      lwl::trace(lwl::TraceInfo, fn, std::string("not trusted: ") + X509_verify_cert_error_string(r->error));
  }
  // Empties this thread's OpenSSL error queue, so entries left by the verification do not linger
  // for later calls.
  ERR_clear_error();
  X509_STORE_CTX_free(ctx);
  sk_X509_free(untrusted);
  X509_STORE_free(store);
  // The result goes to the caller only on success and only when asked for; otherwise r is deleted
  // here, and delete of null does nothing.
  if (rc == LWL_OK && result != nullptr) {
    *result = r;
    r = nullptr;
  }
  delete r;
  return rc;
}

// Frees the result and nulls the caller's pointer, so a second call does nothing; a null result
// address is accepted as well.
LWL_API int32_t SsfDelCertificateVerificationResult(SsfCertificateVerificationResult** result) {
  if (result != nullptr) {
    delete *result;
    *result = nullptr;
  }
  return LWL_OK;
}

LWL_API int32_t SsfCertificateVerificationResultGetResultText(const SsfCertificateVerificationResult* result,
                                                              int32_t detail, char** text, uint32_t* textL) {
  const char* fn = "SsfCertificateVerificationResultGetResultText";
  if (result == nullptr || text == nullptr) return fail(LWL_ERR_ARGUMENT, fn, "missing argument");
  // A detail below 2 gives the bare verdict; 2 or more appends the depth and subject, e.g. "(depth
  // 1, subject ...)".
  std::string s = result->error == X509_V_OK ? "certificate trusted"
                                             : std::string("certificate not trusted: ") +
                                                   X509_verify_cert_error_string(result->error);
  if (detail >= 2) s += " (depth " + std::to_string(result->depth) + ", subject " + result->subject + ")";
  *text = lwl::dupString(s);
  if (*text == nullptr) return fail(LWL_ERR_NOMEMORY, fn, "out of memory");
  // textL receives the length of the text without its terminating null.
  if (textL != nullptr) *textL = static_cast<uint32_t>(s.size());
  return LWL_OK;
}
