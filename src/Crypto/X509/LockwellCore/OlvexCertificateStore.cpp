/*
 * Adapts the Olvex store interface to a PSE of the LockwellCore library. A
 * FileBasedCertificateStore member carries the store operations and supplies the library entry
 * points and the opened profile, while the life-cycle methods call the library on that profile
 * themselves. The three factories build the object through make and differ only in how they treat
 * the PSE file: createInstance refuses an existing or unnamed one, readInstance demands that it
 * opens, and getPseInstance opens it only when it is there. createCertRequest, putCertResponse,
 * deleteCert and getCertificateList each reopen the PSE through openedProfile before calling the
 * library.
 */
#include "Crypto/X509/LockwellCore/OlvexCertificateStore.hpp"

#include <unistd.h>

#include "Crypto/Provider/LockwellCore/LockwellCoreTrace.hpp"
#include "duz/bad_alloc"
#include "duz/mem_ref"

namespace Crypto {
namespace X509 {
namespace LockwellCore {

namespace {
using namespace LockwellCoreRAW;
}  // namespace

// The base constructor sets pseName to the raw name; both m_Name and pseName are then overwritten
// with the PSE store's own name, so the factories' file checks use that name rather than the one
// passed in.
OlvexCertificateStore::OlvexCertificateStore(const char* name, duz::allocator& allocator)
    : Crypto::X509::OlvexCertificateStore(name, allocator), m_Store(name, allocator), m_Impl(allocator) {
  m_Name.assign(m_Store.getName());
  pseName.assign(m_Store.getName());
}

OlvexCertificateStoreHndl OlvexCertificateStore::make(const char* name, duz::allocator& allocator) {
  OlvexCertificateStoreHndl h;
  new (h.mem_ref(sizeof(OlvexCertificateStore)), allocator, sizeof(OlvexCertificateStore))
      OlvexCertificateStore(name, allocator);
  return h;
}

OlvexCertificateStoreHndl OlvexCertificateStore::createInstance(const char* name, duz::allocator& allocator) {
  OlvexCertificateStoreHndl h = make(name, allocator);
  // Never hands out a store for making a PSE that is there already.
  if (h->getPseName().empty() || ::access(h->getPseName().c_str(), F_OK) == 0) h.reset();
  return h;
}

OlvexCertificateStoreHndl OlvexCertificateStore::readInstance(const char* name, duz::allocator& allocator) {
  OlvexCertificateStoreHndl h = make(name, allocator);
  // Running out of memory propagates; any other duz::exception from open resets the handle, so the
  // caller gets null.
  try {
    h->open();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const duz::exception&) {
    h.reset();
  }
  return h;
}

OlvexCertificateStoreHndl OlvexCertificateStore::getPseInstance(const char* name, duz::allocator& allocator) {
  OlvexCertificateStoreHndl h = make(name, allocator);
  // With no file there, the store comes back unopened rather than null; an exception from open
  // here reaches the caller.
  if (!h->getPseName().empty() && ::access(h->getPseName().c_str(), F_OK) == 0) h->open();
  return h;
}

s_SsfProfile* OlvexCertificateStore::openedProfile() {
  // The PSE store is opened anew on every call; std::bad_alloc propagates, and any other
  // duz::exception turns into a null profile.
  try {
    m_Store.open();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const duz::exception&) {
    return nullptr;
  }
  return m_Store.getProfile();
}

bool OlvexCertificateStore::createPrivateKey(duz::string& subjectName) {
  // Making the key pair and certificate is left wholly to the PSE store, with the subject passed
  // as text; subjectName itself is not changed.
  return m_Store.createSelfSignedCertificate(subjectName.c_str());
}

bool OlvexCertificateStore::createCertRequest(duz::string& request) {
  Crypto::Provider::LockwellCoreLib& api = m_Store.getAPI();
  s_SsfProfile* pse = openedProfile();
  if (pse == nullptr) return false;
  unsigned char* bytes = nullptr;
  uint32_t n = 0;
  // On success the library allocates bytes and sets n to their count; that buffer belongs to the
  // library and must go back through SsfDELSsfOctetstring.
  int32_t rc = api.SsfGetCertificateRequest(pse, &bytes, &n);
  // Out of memory in the library becomes a duz::bad_alloc exception instead of a false result.
  if (rc == LWL_ERR_NOMEMORY) duz::tThrow(duz::bad_alloc(__FILE__, __LINE__, "SsfGetCertificateRequest", false));
  if (rc != LWL_OK) {
    DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Warning, "createCertRequest: got rc=" << rc);
    return false;
  }
  // The bytes are copied into request before they are released; if the copy throws, they are
  // released first and the exception goes on, so neither path keeps them.
  try {
    request.assign(reinterpret_cast<const char*>(bytes), n);
  } catch (...) {
    api.SsfDELSsfOctetstring(&bytes);
    throw;
  }
  api.SsfDELSsfOctetstring(&bytes);
  return true;
}

bool OlvexCertificateStore::putCertResponse(duz::string& response) {
  Crypto::Provider::LockwellCoreLib& api = m_Store.getAPI();
  s_SsfProfile* pse = openedProfile();
  if (pse == nullptr) return false;
  // size() is passed rather than the C-string length, so DER content holding zero bytes reaches
  // the library whole.
  int32_t rc = api.SsfPutCertificateResponse(pse, reinterpret_cast<const unsigned char*>(response.c_str()),
                                             static_cast<uint32_t>(response.size()));
  if (rc == LWL_ERR_NOMEMORY) duz::tThrow(duz::bad_alloc(__FILE__, __LINE__, "SsfPutCertificateResponse", false));
  if (rc != LWL_OK) DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Warning, "putCertResponse: got rc=" << rc);
  return rc == LWL_OK;
}

bool OlvexCertificateStore::deleteCert(const char* subjectName) {
  Crypto::Provider::LockwellCoreLib& api = m_Store.getAPI();
  s_SsfProfile* pse = openedProfile();
  if (pse == nullptr || subjectName == nullptr) return false;
  // Only the subject field of the query is filled; the remaining fields are zero or null.
  SsfCertificateQuery query = {subjectName, 0, nullptr, 0, nullptr, 0};
  LWL_Certificate* cert = nullptr;
  int32_t rc = api.SsfGetCertificate(pse, &query, &cert);
  // The removal runs only when the lookup found a certificate, which is freed whatever the removal
  // returns; otherwise the lookup's code decides the result, so a subject not in the PSE gives
  // false.
  if (rc == LWL_OK) {
    rc = api.SsfRemoveCertificate(pse, cert);
    api.SsfFreeCertificate(&cert);
  }
  if (rc == LWL_ERR_NOMEMORY) duz::tThrow(duz::bad_alloc(__FILE__, __LINE__, "SsfRemoveCertificate", false));
  if (rc != LWL_OK) DIAGNOSE_TRACE(TRACE_CRYPTO, Diagnose::Trace_Info, "deleteCert: got rc=" << rc);
  return rc == LWL_OK;
}

bool OlvexCertificateStore::getCertificateList(duz::vector<CertificateHndl>& out) {
  m_Store.getAPI();
  s_SsfProfile* pse = openedProfile();
  if (pse == nullptr) return false;
  // The listing itself comes from CertificateStoreImpl working on the opened profile.
  return m_Impl.getCertificateList(pse, out);
}

}  // namespace LockwellCore
}  // namespace X509
}  // namespace Crypto
