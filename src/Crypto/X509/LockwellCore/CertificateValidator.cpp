/*
 * Turns the certificate and chain handles into the library's raw certificate handles, then asks
 * the library, under the store's mutex, whether the certificate is inside its validity period and
 * verifies against the PSE. validate does the checks that need no lock and builds the handle
 * array. check makes the two library calls, traces the library's result text and releases the
 * result. Every rejection found here ends in false with a trace line.
 */
#include "Crypto/X509/LockwellCore/CertificateValidator.hpp"

#include <new>

#include "Crypto/Provider/LockwellCore/LockwellCoreTrace.hpp"
#include "Crypto/X509/LockwellCore/Certificate.hpp"

namespace Crypto {
namespace X509 {
namespace LockwellCore {

namespace {

using namespace LockwellCoreRAW;

// The library's handle of a certificate of this family; null for any other.
LWL_Certificate* handleOf(const CertificateHndl& cert) {
  // An invalid handle, or one of another provider type, yields null, which validate turns into
  // false. Only past this test is the downcast to this family's Certificate sound.
  if (!cert.is_valid() || cert->getType() != Crypto::Provider::TypeLockwellCore) return nullptr;
  return static_cast<Certificate*>(cert.get())->getHandle();
}

// The array of chain handles, from the validator's allocator.
class HandleArray {
 public:
  // No memory is taken for an empty chain, so get() returns null and the library is handed a null
  // array with count 0.
  HandleArray(duz::allocator& allocator, size_t n) : m_Allocator(allocator), m_p(nullptr) {
    if (n > 0) m_p = static_cast<LWL_Certificate**>(allocator.allocate(n * sizeof(LWL_Certificate*)));
  }
  // Frees the array on every exit of validate, including the early return on a foreign chain
  // entry.
  ~HandleArray() {
    if (m_p != nullptr) m_Allocator.deallocate(m_p);
  }
  HandleArray(const HandleArray&) = delete;
  HandleArray& operator=(const HandleArray&) = delete;
  LWL_Certificate** get() const { return m_p; }

 private:
  duz::allocator& m_Allocator;
  LWL_Certificate** m_p;
};

}  // namespace

bool CertificateValidator::validate(CertificateHndl& cert, const duz::vector<CertificateHndl>& chain) {
  if (!cert.is_valid()) return false;
  if (m_PSE == nullptr) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "PSE is NULL");
    return false;
  }
  LWL_Certificate* handle = handleOf(cert);
  if (handle == nullptr) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "Certificate is not one of the LockwellCore library");
    return false;
  }
  const size_t n = chain.size();
  // Rejects chains whose array size in bytes would not fit in 32 bits, which also keeps the later
  // cast of n to uint32_t exact. With 8-byte pointers the limit is 536870911 entries.
  if (n > UINT32_MAX / sizeof(LWL_Certificate*)) return false;
  HandleArray handles(m_Allocator, n);
  for (size_t i = 0; i < n; ++i) {
    handles.get()[i] = handleOf(chain[i]);
    if (handles.get()[i] == nullptr) {
      DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error,
                "Chain certificate " << static_cast<unsigned long long>(i) << " is not one of the LockwellCore library");
      return false;
    }
  }
  // The lock is taken only after the handles are gathered, and it covers both library calls and
  // the release of their result.
  Synchronization::UncheckedMutexScope scope(m_Mutex);
  return check(handle, handles.get(), static_cast<uint32_t>(n));
}

bool CertificateValidator::check(LWL_Certificate* cert, LWL_Certificate* const* chain, uint32_t n) {
  // Checked first and alone, so a certificate outside its validity period fails without any chain
  // verification.
  int32_t rc = m_API.SsfCheckCertificateValidity(cert, nullptr);
  if (rc != LWL_OK) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "Certificate not valid! (SsfCheckCertificateValidity: " << rc << ")");
    return false;
  }
  int32_t verifyResult = 0;
  SsfCertificateVerificationResult* result = nullptr;
  // rc reports whether the call itself ran; verifyResult reports whether the certificate verified,
  // and only the value 1 counts.
  rc = m_API.SsfCheckCertificate(static_cast<s_SsfProfile*>(m_PSE), cert, 0, chain, n, nullptr, 0, &verifyResult,
                                 &result);
  bool valid = false;
  if (rc != LWL_OK) {
    // The library's error text is fetched only when it would actually be traced.
    if (Diagnose::TraceStream::isActive(TRACE_CRYPTO, Diagnose::Trace_Error)) {
      duz::string text(m_Allocator);
      m_API.getLastErrorText(text);
      DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "Error during validation of Certificate: " << text.c_str());
    }
  } else if (verifyResult == 1) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "Certificate verification succeeded!");
    valid = true;
  } else {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "Certificate verification failed!");
  }
  if (result != nullptr && Diagnose::TraceStream::isActive(TRACE_CRYPTO, Diagnose::Trace_Info)) {
    // Detail level 2 is asked for only at full debug, otherwise 0.
    const int32_t detail = Diagnose::TraceStream::isActive(TRACE_CRYPTO, Diagnose::Trace_FullDebug) ? 2 : 0;
    char* text = nullptr;
    uint32_t length = 0;
    if (m_API.SsfCertificateVerificationResultGetResultText(result, detail, &text, &length) == LWL_OK &&
        text != nullptr) {
      DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "Certificate verification result: " << text);
      m_API.aux_free_String(&text);
    }
  }
  // Released on every path once the library returned a result, whatever the outcome.
  if (result != nullptr) m_API.SsfDelCertificateVerificationResult(&result);
  return valid;
}

}  // namespace LockwellCore
}  // namespace X509
}  // namespace Crypto
