/*
 * Carries out store operations on the library's profile (PSE) files: making and importing into
 * profiles, reading certificates out of them, signing and verifying data, and signing one profile
 * with another. Every certificate handle read from the library goes to Certificate::create, which
 * takes ownership; every other library output is freed here on all paths, also before an exception
 * passes on. The library's out-of-memory code is turned into a duz::bad_alloc instead of a failure
 * result. Operations that change a profile by name close the store around the library call and
 * open it again afterwards.
 */
#include "Crypto/X509/LockwellCore/CertificateStoreImpl.hpp"

#include <cstdint>
#include <cstring>

#include "Crypto/Common/Buffer.hpp"
#include "Crypto/Provider/LockwellCore/LockwellCoreTrace.hpp"
#include "Crypto/X509/LockwellCore/Certificate.hpp"
#include "Crypto/X509/LockwellCore/CertificateValidator.hpp"
#include "duz/bad_alloc"

namespace Crypto {
namespace X509 {
namespace LockwellCore {

namespace {

using Crypto::Provider::LockwellCoreLib;
using namespace LockwellCoreRAW;

// Raises a duz::bad_alloc naming the source position and the library call that ran out of memory.
[[noreturn]] void outOfMemory(const char* file, int line, const char* what) {
  duz::tThrow(duz::bad_alloc(file, line, what, false));
}

}  // namespace

// m_API is bound to the library's single instance when the store is made; m_verifyMutex is handed
// to each validator this store makes.
CertificateStoreImpl::CertificateStoreImpl(duz::allocator& allocator)
    : m_API(*LockwellCoreLib::getInstance()),
      m_verifyMutex("Crypto/X509/LockwellCore/VerifyCertificate"),
      m_Allocator(allocator) {}

Crypto::Provider::LockwellCoreLib& CertificateStoreImpl::getAPI() {
  // Every operation calls this before any library call, so an uninitialized library raises instead
  // of being used.
  if (!LockwellCoreLib::isInitialized()) LockwellCoreLib::throwInitError();
  return m_API;
}

const char* CertificateStoreImpl::hashName(Crypto::Provider::HashType hash) {
  switch (hash) {
    case Crypto::Provider::SHA384: return "SHA384";
    case Crypto::Provider::SHA512: return "SHA512";
    case Crypto::Provider::SHA256: return "SHA256";
    // Any other hash type, including unknown ones, is passed to the library as SHA1.
    default: return "SHA1";
  }
}

const char* CertificateStoreImpl::signName(Crypto::Provider::SignType sign) {
  // Every sign type other than RSA is passed as DSA.
  return sign == Crypto::Provider::RSA ? "PKCS1-V1.5" : "DSA";
}

bool CertificateStoreImpl::createSelfSignedCertificate(CertificateStore& store, const char* subjectName) {
  LockwellCoreLib& api = getAPI();
  // An empty store name is passed as null rather than as an empty string.
  const char* name = *store.getName() != '\0' ? store.getName() : nullptr;
  const char* args[7] = {"-noreq", "-s2048", "-p", name, "-x", "", subjectName};
  // The store is closed across the call and opened again afterwards, whether the call succeeded or
  // not.
  store.close();
  int32_t ret = api.qorcr_get_pse(7, const_cast<char**>(args), nullptr, 0);
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "createSelfSignedCertificate: ret=" << ret);
  store.open();
  return ret == LWL_OK;
}

bool CertificateStoreImpl::importPKCS12(CertificateStore& store, const void* data, size_t length,
                                        const duz::string& passphrase) {
  LWL_TRACE_ENTRY(tee, "CertificateStoreImpl::importPKCS12");
  LWL_TRACE_ARG(tee, "this", static_cast<const void*>(this));
  LWL_TRACE_ARG(tee, "data", data);
  LWL_TRACE_ARG(tee, "length", static_cast<unsigned long long>(length));
  LockwellCoreLib& api = getAPI();
  if (data == nullptr) return false;
  // Only the bytes the caller gives are read: a length of 0 is refused as
  // the library refuses a missing argument, never taken from the blob's own
  // DER header, which could send the library far past the caller's bytes.
  if (length == 0) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Warning, "import certificate failed: " << int32_t(LWL_ERR_ARGUMENT));
    return false;
  }
  // The library takes a 32-bit length; larger inputs are refused rather than truncated.
  if (length > UINT32_MAX) return false;
  const char* name = *store.getName() != '\0' ? store.getName() : nullptr;
  // The passphrase goes to the library only, never into a trace line.
  const char* args[9] = {"-p", name, "-z", passphrase.c_str(), "-x", "", "-S", "-n", "0"};
  const uint32_t n = static_cast<uint32_t>(length);
  int32_t rc = api.qorcr_import_p12(7, const_cast<char**>(args), data, n);
  if (rc == LWL_OK) return true;
  // All bits of a flag must be set. The chain flag is tested first, so a code carrying both flags
  // retries only with "-a" as the eighth argument.
  if ((rc & LWL_IMPORT_INVALID_CHAIN) == LWL_IMPORT_INVALID_CHAIN) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Warning, "importing invalid certificate (or chain)!");
    // Overwriting "-n" affects only this retry, since this branch returns; the private-key retry
    // below still sees the nine original entries.
    args[7] = "-a";
    return api.qorcr_import_p12(8, const_cast<char**>(args), data, n) == LWL_OK;
  }
  if ((rc & LWL_IMPORT_NO_PRIVATE_KEY) == LWL_IMPORT_NO_PRIVATE_KEY) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Warning, "importing certificate without private key!");
    // This retry passes all nine entries, ending with "-n" and "0"; its result is the answer.
    return api.qorcr_import_p12(9, const_cast<char**>(args), data, n) == LWL_OK;
  }
  // Any other failure is only traced, with no retry.
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Warning, "import certificate failed: " << rc);
  return false;
}

// Returns -1 when the data cannot be decoded, which includes more than UINT32_MAX bytes (treated
// as a format error); otherwise returns the library's code from storing the certificate into pse.
int CertificateStoreImpl::importCert(s_SsfProfile* pse, const void* input, size_t length) {
  LockwellCoreLib& api = getAPI();
  LWL_Certificate* cert = nullptr;
  int32_t rc = length <= UINT32_MAX ? api.qorsecu_decode_cert(input, static_cast<uint32_t>(length), &cert)
                                    : static_cast<int32_t>(LWL_ERR_FORMAT);
  // Out of memory raises instead of returning a code.
  if (rc == LWL_ERR_NOMEMORY) outOfMemory(__FILE__, __LINE__, "qorsecu_decode_cert");
  if (rc != LWL_OK) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Warning, "importCert qorsecu_decode_cert: got rc=" << rc);
    return -1;
  }
  int32_t r = api.SsfPutCertificate(pse, cert);
  // The decoded handle is freed here after the put, whatever the put returned.
  api.SsfFreeCertificate(&cert);
  if (r == LWL_ERR_NOMEMORY) outOfMemory(__FILE__, __LINE__, "SsfPutCertificate");
  return r;
}

CertificateHndl CertificateStoreImpl::getOwnCertificate(s_SsfProfile* pse) {
  LockwellCoreLib& api = getAPI();
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "Getting own certificate");
  LWL_Certificate* cert = nullptr;
  // Success with a null handle counts as no certificate.
  if (api.SsfGetOwnCertificate(pse, &cert) == LWL_OK && cert != nullptr) {
    // create owns cert from here; if it throws, it frees cert and the exception passes to the
    // caller.
    CertificateHndl h = Certificate::create(m_Allocator, cert, api);
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "Got own certificate via X509::LockwellCore::Certificate");
    return h;
  }
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "Failed to get own certificate via SsfGetOwnCertificate");
  return CertificateHndl();
}

CertificateHndl CertificateStoreImpl::findCertificate(s_SsfProfile* pse, const char* subjectName) {
  LockwellCoreLib& api = getAPI();
  CertificateHndl result;
  // The parsed name only checks the subject: a name the library cannot parse finds nothing, while
  // the query itself matches on the text.
  LWL_DName* dn = subjectName != nullptr ? api.aux_Name2DName(subjectName) : nullptr;
  if (dn != nullptr && pse != nullptr) {
    SsfCertificateQuery query = {subjectName, 0, nullptr, 0, nullptr, 0};
    LWL_Certificate* cert = nullptr;
    if (api.SsfGetCertificate(pse, &query, &cert) == LWL_OK && cert != nullptr) {
      try {
        // Lack of memory while wrapping gives a null result; create has already freed cert by
        // then.
        result = Certificate::create(m_Allocator, cert, api);
      } catch (const std::bad_alloc&) {
        DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "bad alloc!");
      }
    }
  }
  if (!result.is_valid()) DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "could not find certificate!");
  // The parsed name is freed on every path that reaches here.
  if (dn != nullptr) api.aux_free_DName(&dn);
  return result;
}

bool CertificateStoreImpl::getCertificateList(s_SsfProfile* pse, duz::vector<CertificateHndl>& out) {
  LockwellCoreLib& api = getAPI();
  SsfCertificateList* list = nullptr;
  // Failure to get the list is only traced; the method still returns true with out unchanged.
  int32_t rc = api.SsfGetCertificateList(pse, &list);
  if (rc == LWL_ERR_NOMEMORY) outOfMemory(__FILE__, __LINE__, "SsfGetCertificateList");
  if (rc != LWL_OK) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "getCertificateList: got rc=" << rc);
    return true;
  }
  try {
    // Certificates are appended to out, which is not cleared first; enumeration stops at the first
    // code other than LWL_OK, and that code is traced at warning level.
    for (;;) {
      LWL_Certificate* cert = nullptr;
      rc = api.SsfEnumCertificateList(list, &cert);
      if (rc == LWL_ERR_NOMEMORY) outOfMemory(__FILE__, __LINE__, "SsfEnumCertificateList");
      if (rc != LWL_OK) break;
      out.push_back(Certificate::create(m_Allocator, cert, api));  // create frees cert when it fails
    }
  } catch (...) {
    api.SsfFreeCertificateList(&list);
    throw;
  }
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Warning, "getCertificateList SsfEnumCertificateList: got rc=" << rc);
  api.SsfFreeCertificateList(&list);
  return true;
}

bool CertificateStoreImpl::signData(const duz::string& pseName, const void* data, size_t length,
                                    duz::string& signedData, Crypto::Provider::HashType hash,
                                    Crypto::Provider::SignType sign) {
  LWL_TRACE_ENTRY(tee, "CertificateStoreImpl::signData");
  LWL_TRACE_ARG(tee, "this", static_cast<const void*>(this));
  LWL_TRACE_ARG(tee, "pseName.c_str()", pseName.c_str());
  LockwellCoreLib& api = getAPI();
  // signedData stays empty on every failure.
  signedData.clear();
  if (length > UINT32_MAX) return false;
  const char* algorithm = signName(sign);
  const char* digest = hashName(hash);
  SigRcpSsfInfo* info = nullptr;
  SigRcpSsfInfoList* signers = nullptr;
  unsigned char* signature = nullptr;
  uint32_t signatureL = 0;
  bool outOfMemoryMet = false;
  // Builds one pending signer entry for the profile named pseName, with the literal "<implicit>"
  // and its length 10; each later step runs only while the one before returned LWL_OK.
  int32_t rc = api.SsfNEWSigRcpSsfInfo("<implicit>", 10, nullptr, 0, pseName.c_str(),
                                       static_cast<uint32_t>(pseName.size()), nullptr, 0, LWL_SIGNER_PENDING, &info);
  // Out of memory at any step is remembered and raised only after the library objects below are
  // freed.
  outOfMemoryMet |= rc == LWL_ERR_NOMEMORY;
  if (rc == LWL_OK) {
    rc = api.SsfINSSigRcpSsfInfo(info, &signers);
    outOfMemoryMet |= rc == LWL_ERR_NOMEMORY;
  }
  if (rc == LWL_OK) {
    // Signs length bytes of data for the one signer in signers; the signature comes back as a
    // library octet string.
    rc = api.SsfSignEx(algorithm, static_cast<uint32_t>(std::strlen(algorithm)), digest,
                       static_cast<uint32_t>(std::strlen(digest)), 0, 1, static_cast<const unsigned char*>(data),
                       static_cast<uint32_t>(length), signers, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, &signature, &signatureL);
    outOfMemoryMet |= rc == LWL_ERR_NOMEMORY;
    // These codes only choose the trace text; the result depends on rc alone.
    switch (rc) {
      case LWL_OK:
        DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "Signature creation successful!");
        break;
      case LWL_ERR_FORMAT:
        DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Warning, "invalid or unknown format!");
        break;
      case LWL_ERR_ALGORITHM:
        DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "Invalid or unknown signature algorithm!");
        break;
      case LWL_ERR_FAILED:
        DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "Signature creation failed!");
        break;
      default:
        DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Warning, "Creation failed!");
        break;
    }
  }
  try {
    // If the copy throws, the signer list and the signature are freed before the exception passes
    // on.
    if (rc == LWL_OK && signature != nullptr) signedData.assign(reinterpret_cast<const char*>(signature), signatureL);
  } catch (...) {
    api.SsfDELSigRcpSsfInfoList(&signers);
    api.SsfDELSsfOctetstring(&signature);
    throw;
  }
  if (signers != nullptr) api.SsfDELSigRcpSsfInfoList(&signers);
  if (signature != nullptr) api.SsfDELSsfOctetstring(&signature);
  // Raised after cleanup, so running out of memory at any step becomes an exception instead of a
  // false result.
  if (outOfMemoryMet) outOfMemory(__FILE__, __LINE__, "signData");
  return rc == LWL_OK;
}

namespace {

// Trace text for a signer's result code; null for codes that have none, which the caller then
// traces by number.
const char* signerResultText(int32_t code) {
  switch (code) {
    case LWL_ERR_UNKNOWN_SIGNER: return "Unknown Signer";
    case LWL_ERR_NO_CERTIFICATE: return "No Certificate";
    case LWL_ERR_FAILED: return "Signer not OK";
    case LWL_ERR_UNDEFINED_RESULT: return "Undefined result";
    default: return nullptr;
  }
}

}  // namespace

bool CertificateStoreImpl::verifySignature(const duz::string& pseName, const duz::string& signature,
                                           const duz::string& cleartext, const duz::string& signerName,
                                           Crypto::Provider::HashType hash, Crypto::Provider::SignType sign) {
  LWL_TRACE_ENTRY(tee, "CertificateStoreImpl::verifySignature");
  LWL_TRACE_ARG(tee, "this", static_cast<const void*>(this));
  LWL_TRACE_ARG(tee, "pseName.c_str()", pseName.c_str());
  LockwellCoreLib& api = getAPI();
  const char* algorithm = signName(sign);
  const char* digest = hashName(hash);
  SigRcpSsfInfoList* results = nullptr;
  unsigned char* out = nullptr;
  uint32_t outL = 0;
  // Verifies signature over cleartext for the signer named signerName with the profile named
  // pseName; each string's size gives its length.
  int32_t rc = api.SsfVerifyEx(
      algorithm, static_cast<uint32_t>(std::strlen(algorithm)), digest, static_cast<uint32_t>(std::strlen(digest)), 0,
      reinterpret_cast<const unsigned char*>(signature.c_str()), static_cast<uint32_t>(signature.size()),
      reinterpret_cast<const unsigned char*>(cleartext.c_str()), static_cast<uint32_t>(cleartext.size()),
      pseName.c_str(), static_cast<uint32_t>(pseName.size()), nullptr, 0, signerName.c_str(),
      static_cast<uint32_t>(signerName.size()), nullptr, 0, nullptr, 0, nullptr, 0, &results, &out, &outL);
  bool valid = false;
  // On out of memory both outputs are freed before raising.
  if (rc == LWL_ERR_NOMEMORY) {
    api.SsfDELSigRcpSsfInfoList(&results);
    api.SsfDELSsfOctetstring(&out);
    outOfMemory(__FILE__, __LINE__, "SsfVerifyEx");
  }
  if (rc != LWL_OK) {
    // The library's error text is fetched only when the warning will be written.
    if (Diagnose::TraceStream::isActive(TRACE_CRYPTO, Diagnose::Trace_Warning)) {
      duz::string text(m_Allocator);
      api.getLastErrorText(text);
      DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Warning,
                "verifySignature: an error occurred (" << text.c_str() << ") while verifying signature (rc=" << rc
                                                       << ")");
    }
  } else if (results != nullptr && results->info != nullptr) {
    // Only the first signer result decides: LWL_OK makes the signature valid, and any other code
    // leaves it invalid.
    int32_t code = results->info->result;
    if (code == LWL_OK) {
      DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "verifySignature: Signature is valid");
      valid = true;
    } else if (const char* text = signerResultText(code)) {
      DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Warning, "verifySignature: " << text);
    } else {
      DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Warning, "verifySignature: Undefined error: " << code);
    }
  }
  // Both outputs are freed on every path that does not raise.
  if (results != nullptr) api.SsfDELSigRcpSsfInfoList(&results);
  if (out != nullptr) api.SsfDELSsfOctetstring(&out);
  return valid;
}

bool CertificateStoreImpl::signCertificate(CertificateStore& signer, CertificateStore& toSign) {
  LockwellCoreLib& api = getAPI();
  // toSign is closed before its profile is signed by name, and opened again after the library call
  // succeeds.
  toSign.close();
  const char* target = toSign.getName();
  const char* issuer = signer.getName();
  // Signs the profile named by toSign with the profile named by signer, passing each string's
  // length and fixed arguments, among them the kind "SERVER" and SHA256.
  int32_t rc = api.SsfSignProfile(target, static_cast<uint32_t>(std::strlen(target)), nullptr, 0, issuer,
                                  static_cast<uint32_t>(std::strlen(issuer)), nullptr, 0, "SERVER", 6,
                                  "20380101020001Z", 15, "SHA256", 6, nullptr, 0);
  if (rc != LWL_OK) return false;
  toSign.open();
  // Then the signer's own certificate, if there is one, is put into toSign as DER; the method
  // returns true whatever that import returns.
  CertificateHndl own = signer.getOwnCertificate();
  if (own.is_valid()) {
    Crypto::Buffer der;
    own->getASN1Encoded(der);
    toSign.importCert(der.get(), der.size_used());
  }
  return true;
}

bool CertificateStoreImpl::validateCertificate(s_SsfProfile* pse, CertificateHndl& cert,
                                               const duz::vector<CertificateHndl>& chain) {
  // A new validator is made for each call and shares this store's m_verifyMutex with every other
  // validation of this store.
  CertificateValidator validator(m_Allocator, pse, m_verifyMutex, getAPI());
  return validator.validate(cert, chain);
}

}  // namespace LockwellCore
}  // namespace X509
}  // namespace Crypto
