/*
 * Wraps the library's certificate and distinguished-name handles in reference-counted objects that
 * own and free them. create and principal move a raw handle into a new object; if placing the
 * object in its handle throws, they free the raw handle themselves and rethrow, so no handle is
 * left without an owner. Names are read in the library's text form, and the Latin-1 form and the
 * common name are derived from that text.
 */
#include "Crypto/X509/LockwellCore/Certificate.hpp"

#include <cstring>

#include "Crypto/Primitive/Base64.hpp"
#include "duz/mem_ref"

namespace Crypto {
namespace X509 {
namespace LockwellCore {

Certificate::Certificate(duz::allocator& allocator, LockwellCoreRAW::LWL_Certificate* cert,
                         Crypto::Provider::LockwellCoreLib& api)
    : Crypto::X509::Certificate(allocator), m_pCert(cert), m_API(api) {}

// A library unloaded meanwhile has its table cleared: nothing to call then.
Certificate::~Certificate() {
  if (m_pCert != nullptr && m_API.SsfFreeCertificate != nullptr) m_API.SsfFreeCertificate(&m_pCert);
}

CertificateHndl Certificate::create(duz::allocator& allocator, LockwellCoreRAW::LWL_Certificate* cert,
                                    Crypto::Provider::LockwellCoreLib& api) {
  CertificateHndl h;
  try {
    // Memory comes from allocator through the handle; if that throws, the constructor never ran,
    // so cert is still owned here.
    new (h.mem_ref(sizeof(Certificate)), allocator, sizeof(Certificate)) Certificate(allocator, cert, api);
  } catch (...) {
    api.SsfFreeCertificate(&cert);
    throw;
  }
  return h;
}

PrincipalHndl Certificate::principal(LockwellCoreRAW::LWL_DName* name) {
  PrincipalHndl h;
  // A null name from the library gives a null handle and nothing to free.
  if (name == nullptr) return h;
  duz::allocator& a = get_allocator();
  try {
    new (h.mem_ref(sizeof(Principal)), a, sizeof(Principal)) Principal(a, name, m_API);
  } catch (...) {
    m_API.aux_free_DName(&name);
    throw;
  }
  return h;
}

PrincipalHndl Certificate::getSubject() { return principal(m_API.aux_get_subject_of_Certificate(m_pCert)); }
PrincipalHndl Certificate::getIssuer() { return principal(m_API.aux_get_issuer_of_Certificate(m_pCert)); }

void Certificate::getASN1Encoded(Crypto::Buffer& out) {
  out.clear(false);
  unsigned char* der = nullptr;
  uint32_t n = 0;
  // On failure out stays empty from the clear above.
  if (m_API.SsfCerttoASN1(m_pCert, &der, &n) != LockwellCoreRAW::LWL_OK) return;
  try {
    // The library's octet string is freed whether the copy succeeds or throws.
    out.assign(der, n);
  } catch (...) {
    m_API.SsfDELSsfOctetstring(&der);
    throw;
  }
  m_API.SsfDELSsfOctetstring(&der);
}

void Certificate::getB64Encoded(duz::string& out) {
  out.clear();
  Crypto::Buffer der;
  getASN1Encoded(der);
  if (der.size_used() > 0) Crypto::Primitive::Base64::encode(der, out);
}

Principal::Principal(duz::allocator& allocator, LockwellCoreRAW::LWL_DName* name,
                     Crypto::Provider::LockwellCoreLib& api)
    : Crypto::X509::Principal(allocator), m_pName(name), m_API(api) {}

Principal::~Principal() {
  if (m_pName != nullptr && m_API.aux_free_DName != nullptr) m_API.aux_free_DName(&m_pName);
}

void Principal::getName(duz::string& out) {
  out.clear();
  char* text = m_API.aux_DName2Name(m_pName);
  if (text == nullptr) return;
  try {
    out.assign(text);
  } catch (...) {
    m_API.aux_free_String(&text);
    throw;
  }
  m_API.aux_free_String(&text);
}

void Principal::getName_Latin1(duz::string& out) {
  duz::string utf8(get_allocator());
  getName(utf8);
  out.clear();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.c_str());
  const size_t n = utf8.size();
  // Only code points up to U+00FF fit Latin-1: ASCII is copied, and a two-byte sequence led by C2
  // or C3 is decoded, e.g. C3 A9 gives ((0xC3 & 0x03) << 6) | (0xA9 & 0x3F) = 0xE9.
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      out += static_cast<char>(((c & 0x03) << 6) | (p[i + 1] & 0x3F));
      i += 2;
    } else {
      // One "?" for the whole sequence: the lead byte and its continuations.
      out += '?';
      // E.g. the three bytes E2 82 AC become a single "?".
      ++i;
      while (i < n && (p[i] & 0xC0) == 0x80) ++i;
    }
  }
}

duz::smart_ptr<duz::string> Principal::getCommonName(duz::allocator& allocator) {
  duz::smart_ptr<duz::string> result;
  duz::string name(get_allocator());
  getName(name);
  // Parts are separated by ", "; a comma inside a value is written "\,".
  const char* s = name.c_str();
  const size_t n = name.size();
  size_t start = 0;
  while (start < n) {
    size_t end = start;
    while (end < n && s[end] != ',') end += s[end] == '\\' && end + 1 < n ? 2 : 1;
    // The match on "CN=" is case-sensitive, and the > 3 test skips a CN with an empty value.
    if (end - start > 3 && std::strncmp(s + start, "CN=", 3) == 0) {
      duz::string value(allocator);
      for (size_t i = start + 3; i < end; ++i) {
        // Escapes are removed, so "\," becomes ","; a lone backslash at the end of the part is
        // kept.
        if (s[i] == '\\' && i + 1 < end) ++i;
        value += s[i];
      }
      // The result lives in the caller's allocator; the scratch name used the principal's own.
      new (result.mem_ref(), allocator) duz::string(value.c_str(), allocator);
      return result;
    }
    start = end + 1;
    while (start < n && s[start] == ' ') ++start;
  }
  return result;
}

bool Principal::operator==(Crypto::X509::Principal& other) {
  // Only a same-family principal has a handle of the library's name type; the library compares
  // them, 0 meaning equal.
  if (other.getType() != Crypto::Provider::TypeLockwellCore) return false;
  return m_API.aux_cmp_DName(m_pName, static_cast<LockwellCoreRAW::LWL_DName*>(other.getHandle())) == 0;
}

}  // namespace LockwellCore
}  // namespace X509
}  // namespace Crypto
