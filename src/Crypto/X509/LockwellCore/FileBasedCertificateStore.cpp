/*
 * Implements the file-based store. It keeps the name of one PSE file, opens and closes the
 * library's profile for it, and hands most operations to its CertificateStoreImpl. Import, find
 * and validate get the open profile; sign, verify and certificate signing get the full file name.
 * open is the one place that loads the profile and raises on failure; getOwnCertificate and
 * createSelfSignedCertificate call it and turn its exception into an answer. The own certificate
 * is cached in the store once it has been read.
 */
#include "Crypto/X509/LockwellCore/FileBasedCertificateStore.hpp"

#include <unistd.h>

#include <cstring>

#include "Crypto/Common/Exception.hpp"
#include "Crypto/Provider/LockwellCore/LockwellCoreTrace.hpp"
#include "duz/mem_ref"
#include "duz/stdexcept"

namespace Crypto {
namespace X509 {
namespace LockwellCore {

namespace {

using Crypto::Provider::LockwellCoreLib;

// Why a PSE did not open; appended to the message without a blank.
const char* openFailureReason(int32_t rc) {
  // Codes without a text of their own all map to "(unknown)".
  switch (rc) {
    case LockwellCoreRAW::LWL_ERR_PSE_NOT_FOUND: return "(security profile not found)";
    case LockwellCoreRAW::LWL_ERR_PSE_NOT_USABLE: return "(security profile not usable)";
    case LockwellCoreRAW::LWL_ERR_PIN: return "(invalid password - TAVO does not support PSE with password)";
    case LockwellCoreRAW::LWL_ERR_NOMEMORY: return "(no memory)";
    default: return "(unknown)";
  }
}

[[noreturn]] void throwNameUnknown(const char* file, int line) {
  duz::tThrow(duz::exception(file, line, Crypto__ErrorX509StoreNameUnknown()));
}

// A name beginning with "/" or "#" is used as given. Any other name is placed below the PSE
// directory, including the empty one, since its first char is the terminator.
bool absoluteName(const char* name) { return name[0] == '/' || name[0] == '#'; }

}  // namespace

FileBasedCertificateStore::FileBasedCertificateStore(const char* storeName, duz::allocator& allocator)
    : Crypto::X509::CertificateStore(storeName, allocator),
      m_API(*LockwellCoreLib::getInstance()),
      m_PSE(nullptr),
      m_CertificateStoreImpl(allocator) {
  LWL_TRACE_ENTRY(tee, "FileBasedCertificateStore::FileBasedCertificateStore");
  LWL_TRACE_ARG(tee, "this", static_cast<const void*>(this));
  LWL_TRACE_ARG(tee, "this->m_PSE", static_cast<const void*>(m_PSE));
  // For example, "store.pse" with a PSE directory "/sec" becomes "/sec/store.pse". Without a
  // directory the name stays as it was given.
  if (absoluteName(getName())) return;
  // getAPI raises 300005 here when the library is not loaded, so only relative names need the
  // library at construction.
  const char* psedir = getAPI().getPsedirName();
  if (psedir == nullptr) return;
  duz::string full(psedir, m_Allocator);
  full += "/";
  full += m_Name;
  m_Name.swap(full);
}

FileBasedCertificateStore::~FileBasedCertificateStore() {
  // The library may be gone (its table cleared) when the process ends.
  if (m_PSE != nullptr && m_API.SsfCloseProfile != nullptr) m_API.SsfCloseProfile(&m_PSE);
  m_PSE = nullptr;
}

Crypto::Provider::LockwellCoreLib& FileBasedCertificateStore::getAPI() {
  if (!LockwellCoreLib::isInitialized()) LockwellCoreLib::throwInitError();
  return m_API;
}

CertificateStoreHndl FileBasedCertificateStore::create(const char* name, duz::allocator& allocator) {
  CertificateStoreHndl h;
  // The store is built in place inside the handle's memory, taken from the given allocator.
  new (h.mem_ref(sizeof(FileBasedCertificateStore)), allocator, sizeof(FileBasedCertificateStore))
      FileBasedCertificateStore(name, allocator);
  return h;
}

bool FileBasedCertificateStore::open() {
  LWL_TRACE_ENTRY(tee, "FileBasedCertificateStore::open");
  LWL_TRACE_ARG(tee, "this", static_cast<const void*>(this));
  LWL_TRACE_ARG(tee, "this->m_PSE", static_cast<const void*>(m_PSE));
  LockwellCoreLib& api = getAPI();
  // The empty-name check comes before any other step, so it raises even for a store that is
  // already open.
  if (m_Name.empty()) throwNameUnknown(__FILE__, __LINE__);
  // An open store is kept as it is; a second open neither reloads the file nor fails.
  if (m_PSE != nullptr) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "PSE already loaded");
    return true;
  }
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "open: Loading PSE " << getName());
  // Opened without a PIN; the length passed is that of the full, possibly prefixed, name.
  int32_t ret = api.SsfOpenProfile(getName(), static_cast<uint32_t>(m_Name.size()), nullptr, 0, nullptr, 0, &m_PSE);
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "open: ret=" << ret);
  if (ret != LockwellCoreRAW::LWL_OK) {
    // Cleared so that a failed open leaves the store closed and a later open tries again.
    m_PSE = nullptr;
    duz::string message("Could not load PSE File ", m_Allocator);
    message += m_Name;
    // For example, a not-found error on "/sec/a.pse" gives "Could not load PSE File
    // /sec/a.pse(security profile not found)".
    message += openFailureReason(ret);
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, message.c_str());
    duz::tThrow(duz::runtime_error(__FILE__, __LINE__, message.c_str()));
  }
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "open: successfully loaded PSE " << getName());
  return true;
}

bool FileBasedCertificateStore::close() {
  LWL_TRACE_ENTRY(tee, "FileBasedCertificateStore::close");
  LWL_TRACE_ARG(tee, "this", static_cast<const void*>(this));
  LWL_TRACE_ARG(tee, "this->m_PSE", static_cast<const void*>(m_PSE));
  // Closing a closed store does nothing and still returns true.
  if (m_PSE != nullptr) {
    getAPI().SsfCloseProfile(&m_PSE);
    m_PSE = nullptr;
  }
  return true;
}

bool FileBasedCertificateStore::cleanup() {
  LWL_TRACE_ENTRY(tee, "FileBasedCertificateStore::cleanup");
  LWL_TRACE_ARG(tee, "this", static_cast<const void*>(this));
  LWL_TRACE_ARG(tee, "this->m_PSE", static_cast<const void*>(m_PSE));
  // The unlink result is ignored: the answer is true even when no file was removed, and an open
  // profile stays open.
  if (!m_Name.empty()) ::unlink(getName());
  return true;
}

CertificateHndl FileBasedCertificateStore::getOwnCertificate() {
  // Only a valid handle is cached, so a PSE without an own certificate is asked again on the next
  // call.
  if (m_hOwnCertificate.is_valid()) return m_hOwnCertificate;
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "Getting own certificate");
  // Called outside the try, so that an unloaded library raises instead of being reported like an
  // unopenable PSE.
  getAPI();
  try {
    open();
  } catch (const duz::exception&) {
    return CertificateHndl();
  }
  m_hOwnCertificate = m_CertificateStoreImpl.getOwnCertificate(m_PSE);
  return m_hOwnCertificate;
}

bool FileBasedCertificateStore::createSelfSignedCertificate(const char* subjectName) {
  LWL_TRACE_ENTRY(tee, "FileBasedCertificateStore::createSelfSignedCertificate");
  LWL_TRACE_ARG(tee, "this", static_cast<const void*>(this));
  LWL_TRACE_ARG(tee, "this->m_PSE", static_cast<const void*>(m_PSE));
  LWL_TRACE_ARG(tee, "subjectName", (subjectName != nullptr ? subjectName : "(null)"));
  // A store that is already open has its PSE, so nothing is created.
  if (m_PSE != nullptr) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "createSelfSignedCertificate: store already opened");
    return false;
  }
  if (m_Name.empty()) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "createSelfSignedCertificate: no PSE store name!");
    throwNameUnknown(__FILE__, __LINE__);
  }
  try {
    // Opening is the existence probe. Success means the PSE file exists and loads, so nothing is
    // created; any open failure, whatever its reason, counts as the file being absent.
    open();
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Warning,
              "createSelfSignedCertificate: PSE store " << getName() << " already exists!");
    return false;
  } catch (const duz::exception&) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug,
              "createSelfSignedCertificate: PSE store " << getName() << " doesn't exist, yet");
  }
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info,
            "createSelfSignedCertificate: creating PSE " << getName() << " with subject name "
                                                         << (subjectName != nullptr ? subjectName : ""));
  // The impl closes the store first and opens it again after making the PSE.
  return m_CertificateStoreImpl.createSelfSignedCertificate(*this, subjectName);
}

bool FileBasedCertificateStore::importPKCS12(const void* data, size_t length, const duz::string& passphrase) {
  return m_CertificateStoreImpl.importPKCS12(*this, data, length, passphrase);
}

bool FileBasedCertificateStore::exportPKCS12(const char* psePin, const char* p12Pin, const char* pkcs12StoreName) {
  LockwellCoreLib& api = getAPI();
  const char* file = pkcs12StoreName != nullptr ? pkcs12StoreName : "";
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "PSE file path: " << getName());
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Debug, "PKCS12 file path: " << file);
  // The arguments for the library's export call, as option/value pairs. Null PINs become empty
  // strings, and an empty store name gives a null PSE path. The PINs go only into this array,
  // never to the trace.
  const char* args[8] = {"-p", m_Name.empty() ? nullptr : getName(), "-x", psePin != nullptr ? psePin : "",
                         "-z", p12Pin != nullptr ? p12Pin : "", "-S", file};
  int32_t rc = api.qorcr_export_p12(8, const_cast<char**>(args), nullptr, 0, nullptr);
  // Only LWL_OK is success. A file write error and an already existing target file each get their
  // own trace text.
  switch (rc) {
    case LockwellCoreRAW::LWL_OK:
      DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "Successfully exported PKCS12 store.");
      return true;
    case LockwellCoreRAW::LWL_ERR_FILE_WRITE:
      DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "Export PKCS12 failed (FILE_WRITE)");
      return false;
    case LockwellCoreRAW::LWL_ERR_FILE_ALREADY_EXISTS:
      DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "Export PKCS12 failed (FILE_ALREADY_EXISTS)");
      return false;
    default:
      DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Error, "Export PKCS12 failed with ret: " << rc);
      return false;
  }
}

bool FileBasedCertificateStore::importCert(const void* input, size_t length) {
  LWL_TRACE_ENTRY(tee, "FileBasedCertificateStore::importCert");
  LWL_TRACE_ARG(tee, "this", static_cast<const void*>(this));
  LWL_TRACE_ARG(tee, "this->m_PSE", static_cast<const void*>(m_PSE));
  LWL_TRACE_ARG(tee, "length", static_cast<unsigned long long>(length));
  // m_PSE is passed as it is; the store is not opened here.
  int rc = m_CertificateStoreImpl.importCert(m_PSE, input, length);
  // LWL_ERR_FAILED counts as success, the same as for a certificate the PSE already holds.
  if (rc == LockwellCoreRAW::LWL_OK || rc == LockwellCoreRAW::LWL_ERR_FAILED) return true;
  DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "could not import certificate! (rc=" << rc << ")");
  return false;
}

CertificateHndl FileBasedCertificateStore::findCertificate(const char* subjectName) {
  return m_CertificateStoreImpl.findCertificate(m_PSE, subjectName);
}

bool FileBasedCertificateStore::validateCertificate(CertificateHndl& cert, const duz::vector<CertificateHndl>& chain) {
  return m_CertificateStoreImpl.validateCertificate(m_PSE, cert, chain);
}

bool FileBasedCertificateStore::signData(const void* data, size_t datalen, duz::string& signedData,
                                         Crypto::Provider::HashType hash, Crypto::Provider::SignType sign) {
  // Hands over the full file name, not the open profile.
  return m_CertificateStoreImpl.signData(m_Name, data, datalen, signedData, hash, sign);
}

bool FileBasedCertificateStore::verifySignature(const duz::string& signature, const duz::string& cleartext,
                                                const duz::string& signerName, Crypto::Provider::HashType hash,
                                                Crypto::Provider::SignType sign) {
  return m_CertificateStoreImpl.verifySignature(m_Name, signature, cleartext, signerName, hash, sign);
}

bool FileBasedCertificateStore::signCertificate(Crypto::X509::CertificateStore& toSignStore) {
  // This store is the signer; toSignStore receives the re-issued certificate.
  return m_CertificateStoreImpl.signCertificate(*this, toSignStore);
}

}  // namespace LockwellCore
}  // namespace X509
}  // namespace Crypto
