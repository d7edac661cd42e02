// Functions of the interface that this library does not offer: each records
// LWL_ERR_NOT_SUPPORTED as the thread's error and answers it (or null).
#include "LockwellCore/Internal.hpp"

using namespace LockwellCoreRAW;

namespace {
// Records the function as not supported and answers null, for entries whose result is a pointer.
template <typename T>
T* none(const char* function) {
  lwl::notSupported(function);
  return nullptr;
}
}  // namespace

// The preprocessor turns the name into text, so the recorded function name always matches the
// entry as written.
#define LWL_NOT_SUPPORTED(name) lwl::notSupported(#name)

// Neither certificate lookup nor reference counting is offered; both answer null after recording
// the error.
LWL_API LWL_Certificate* aux_get_Certificate_n_from_Certificates(LWL_Certificates*, int32_t) {
  return none<LWL_Certificate>("aux_get_Certificate_n_from_Certificates");
}
LWL_API LWL_Certificate* aux_incr_ref_Certificate(LWL_Certificate*) {
  return none<LWL_Certificate>("aux_incr_ref_Certificate");
}
LWL_API int32_t qorsecu_create_CertEntryList(const LWL_Certificate*, LWL_CertEntryList**) {
  return LWL_NOT_SUPPORTED(qorsecu_create_CertEntryList);
}
// The void entry records the error but cannot answer it; the caller's list pointer is left as it
// was.
LWL_API void qorsecu_free_CertEntryList(LWL_CertEntryList**) { LWL_NOT_SUPPORTED(qorsecu_free_CertEntryList); }
LWL_API char* qorsecu_sprint_CertEntryList(const LWL_CertEntryList*) {
  return none<char>("qorsecu_sprint_CertEntryList");
}
LWL_API RIDAVIDEZLIB_OctetString* e_Certificate(const LWL_Certificate*) {
  return none<RIDAVIDEZLIB_OctetString>("e_Certificate");
}
LWL_API LWL_Certificate* d_Certificate(const RIDAVIDEZLIB_OctetString*) { return none<LWL_Certificate>("d_Certificate"); }
LWL_API int32_t SsfParseCertificate(const LWL_Certificate*, LWL_CertEntryList**) {
  return LWL_NOT_SUPPORTED(SsfParseCertificate);
}
LWL_API int32_t SsfCheckSignature(const unsigned char*, uint32_t, const unsigned char*, uint32_t,
                                  const LWL_Certificate*) {
  return LWL_NOT_SUPPORTED(SsfCheckSignature);
}
#if !defined(LWL_VARIANT_MISSING_FUNCTION)
// Left out of the build when LWL_VARIANT_MISSING_FUNCTION is defined, so that variant has no
// SsfDigest here.
LWL_API int32_t SsfDigest(const char*, uint32_t, const unsigned char*, uint32_t, unsigned char**, uint32_t*) {
  return LWL_NOT_SUPPORTED(SsfDigest);
}
#endif
LWL_API int32_t SsfPutCertificateResponse(s_SsfProfile*, const unsigned char*, uint32_t) {
  return LWL_NOT_SUPPORTED(SsfPutCertificateResponse);
}
LWL_API int32_t SsfGetCertificateRequest(s_SsfProfile*, unsigned char**, uint32_t*) {
  return LWL_NOT_SUPPORTED(SsfGetCertificateRequest);
}
LWL_API int32_t SsfEncode(const char*, uint32_t, const unsigned char*, uint32_t, unsigned char**, uint32_t*) {
  return LWL_NOT_SUPPORTED(SsfEncode);
}
LWL_API int32_t SsfCertfromASN1(const unsigned char*, uint32_t, LWL_Certificate**) {
  return LWL_NOT_SUPPORTED(SsfCertfromASN1);
}
// None of the memory PSE entries keeps a PSE: each answers the not-supported code, and no output
// argument is written.
LWL_API int32_t qor_delete_memory_PSE(const char*) { return LWL_NOT_SUPPORTED(qor_delete_memory_PSE); }
LWL_API int32_t qor_create_memory_PSE(char**) { return LWL_NOT_SUPPORTED(qor_create_memory_PSE); }
LWL_API int32_t qor_create_named_memory_PSE(const char*) { return LWL_NOT_SUPPORTED(qor_create_named_memory_PSE); }
LWL_API int32_t qor_load_memory_PSE(const char*, const unsigned char*, uint32_t) {
  return LWL_NOT_SUPPORTED(qor_load_memory_PSE);
}
LWL_API int32_t qor_save_memory_PSE(const char*, unsigned char**, uint32_t*) {
  return LWL_NOT_SUPPORTED(qor_save_memory_PSE);
}
LWL_API int32_t qor_secin(const char*, char*, uint32_t) { return LWL_NOT_SUPPORTED(qor_secin); }
