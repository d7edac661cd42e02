/*
 * Exposes an OpenSSL X509 object through the provider-neutral certificate interface, calling the
 * library only through the function table m_API. The object owns the handle from construction and
 * frees it in the destructor. create, and the builders of subjects, issuers and keys, free
 * whatever they took over when the wrapping object cannot be made. The accessors give an empty
 * string or list, a null handle or 0 when the handle is null or the library gives nothing.
 * Alternative names are read by turning the extension into text pairs and keeping only the DNS and
 * IP entries.
 */
#include "Crypto/X509/OpenSSL/Certificate.hpp"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Common/CryptoUtil.hpp"
#include "Crypto/Trace.hpp"
#include "Crypto/X509/OpenSSL/Principal.hpp"
#include "Crypto/X509/OpenSSL/PublicKey.hpp"
#include "duz/bad_alloc"
#include "duz/mem_ref"
#include "flat/clibcall.h"

namespace Crypto {
namespace X509 {
namespace OpenSSL {

namespace ossl = Crypto::Provider::ossl;

namespace {

const int kNidSubjectAltName = 85;

// One (name, value) text pair of i2v_GENERAL_NAMES: the library's public
// CONF_VALUE record.
struct ConfValue {
  // readAlternativeNames casts each stack element to this record, so these three pointers must
  // keep this order and type to line up with the library's layout.
  char* section;
  char* name;
  char* value;
};

// The trace level is checked first, so no stream is built when that level is off.
void trace(Diagnose::TraceLevel level, const char* text, int line) {
  if (!Diagnose::TraceStream::isActive(TRACE_CRYPTO, level)) return;
  Diagnose::TraceStream t(TRACE_CRYPTO, level, __FILE__, line);
  t << text;
}

// Indexed by a nibble from 0 to 15; a byte 0xA7 becomes 'A' from its high nibble and '7' from its
// low one.
const char kHexDigits[] = "0123456789ABCDEF";

// The date of a certificate time; false when the library cannot read it.
bool toTm(Crypto::Provider::OpenSSL& api, const ossl::ASN1_TIME* time, struct tm& out) {
  // Zeroed first, so a failed read leaves an all-zero date rather than stack contents.
  std::memset(&out, 0, sizeof out);
  // ASN1_TIME_to_tm is tested for null because the entry can be missing from the loaded library;
  // only a return of 1 counts as read.
  return time != nullptr && api.ASN1_TIME_to_tm != nullptr && api.ASN1_TIME_to_tm(time, &out) == 1;
}

uint64_t toSeconds(Crypto::Provider::OpenSSL& api, const ossl::ASN1_TIME* time) {
  struct tm t;
  if (!toTm(api, time, t)) return 0;
  // clib_timegm reads the fields as UTC; a result of 0 or below, such as -1 for an error or any
  // time before 1970, is reported as 0, the unknown value.
  time_t seconds = clib_timegm(&t);
  return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

// "Mon DD HH:MM:SS YYYY GMT".
void appendDate(duz::string& out, const struct tm& t) {
  static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[96];
  // An out-of-range month falls back to index 0, so kMonths is never read outside its twelve rows.
  int month = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
  // %2d pads the day with a space (5 becomes " 5"), and tm_year counts from 1900, so 1900 is added
  // back; snprintf truncates rather than overruns text.
  std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d %d GMT", kMonths[month], t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec, t.tm_year + 1900);
  out.append(text);
}

}  // namespace

Certificate::Certificate(ossl::X509* handle, Crypto::Provider::OpenSSL& api, duz::allocator& allocator)
    : Crypto::X509::Certificate(allocator), m_Handle(handle), m_API(api) {}

Certificate::~Certificate() {
  // Because the handle is freed here, the caller must not free the X509 it handed over.
  if (m_Handle != nullptr) m_API.X509_free(m_Handle);
  m_Handle = nullptr;
}

CertificateHndl Certificate::create(ossl::X509* x509, Crypto::Provider::OpenSSL& api, duz::allocator& allocator) {
  CertificateHndl result;
  try {
    // If allocation or construction throws, x509 is freed before rethrowing, so ownership passes
    // to this call in every case.
    new (result.mem_ref(sizeof(Certificate)), allocator, sizeof(Certificate)) Certificate(x509, api, allocator);
  } catch (...) {
    if (x509 != nullptr) api.X509_free(x509);
    throw;
  }
  return result;
}

PrincipalHndl Certificate::makePrincipal(ossl::X509_NAME* name) {
  PrincipalHndl result;
  if (name == nullptr) return result;
  // The subject and issuer pointers point into the certificate, so Principal is given a duplicate,
  // which it takes over; a failed duplicate gives a null handle.
  ossl::X509_NAME* copy = m_API.X509_NAME_dup(name);
  if (copy == nullptr) return result;
  try {
    new (result.mem_ref(sizeof(Principal)), get_allocator(), sizeof(Principal))
        Principal(copy, m_API, get_allocator());
  } catch (...) {
    m_API.X509_NAME_free(copy);
    throw;
  }
  return result;
}

PrincipalHndl Certificate::getSubject() {
  if (m_Handle == nullptr) return PrincipalHndl();
  return makePrincipal(m_API.X509_get_subject_name(m_Handle));
}

PrincipalHndl Certificate::getIssuer() {
  if (m_Handle == nullptr) return PrincipalHndl();
  return makePrincipal(m_API.X509_get_issuer_name(m_Handle));
}

PublicKeyHndl Certificate::getPublicKey() {
  PublicKeyHndl result;
  if (m_Handle == nullptr) return result;
  // X509_get_pubkey hands back a key reference of its own, which PublicKey takes over or which is
  // freed here on failure.
  ossl::EVP_PKEY* key = m_API.X509_get_pubkey(m_Handle);
  if (key == nullptr) {
    m_API.ERR_clear_error();
    return result;
  }
  try {
    new (result.mem_ref(sizeof(PublicKey)), get_allocator(), sizeof(PublicKey))
        PublicKey(key, m_API, get_allocator());
  } catch (const duz::bad_alloc&) {
    m_API.EVP_PKEY_free(key);
    trace(Diagnose::Trace_Error, "bad alloc!", __LINE__);
    return PublicKeyHndl();
  } catch (...) {
    m_API.EVP_PKEY_free(key);
    throw;
  }
  return result;
}

void Certificate::getSerialNo(duz::string& out) {
  out.clear();
  if (m_Handle == nullptr) return;
  // The serial goes through a BIGNUM to get hexadecimal text; a failure at either step leaves out
  // empty and clears the error queue.
  ossl::BIGNUM* number = m_API.ASN1_INTEGER_to_BN(m_API.X509_get_serialNumber(m_Handle), nullptr);
  char* hex = number != nullptr ? m_API.BN_bn2hex(number) : nullptr;
  if (hex != nullptr) {
    // Whole bytes, as the certificate carries them ("0" is the byte 00).
    if (std::strcmp(hex, "0") == 0)
      out.assign("00");
    else
      out.assign(hex);
    // BN_bn2hex allocates the text with the library's allocator, so it goes back through
    // CRYPTO_free.
    m_API.CRYPTO_free(hex, __FILE__, __LINE__);
  } else {
    m_API.ERR_clear_error();
  }
  if (number != nullptr) m_API.BN_free(number);
}

void Certificate::getValidity(duz::string& out) {
  out.clear();
  if (m_Handle == nullptr || m_API.X509_get0_notBefore == nullptr) return;
  struct tm from, to;
  // Both dates must read, otherwise out stays empty rather than holding half of the text.
  if (!toTm(m_API, m_API.X509_get0_notBefore(m_Handle), from) || !toTm(m_API, m_API.X509_get0_notAfter(m_Handle), to))
    return;
  out.append("notBefore=");
  appendDate(out, from);
  out.append("\nnotAfter=");
  appendDate(out, to);
}

uint64_t Certificate::getValidFrom() {
  // 0 is returned both for a missing library entry and for an unreadable or pre-1970 date.
  if (m_Handle == nullptr || m_API.X509_get0_notBefore == nullptr) return 0;
  return toSeconds(m_API, m_API.X509_get0_notBefore(m_Handle));
}

uint64_t Certificate::getValidTo() {
  if (m_Handle == nullptr || m_API.X509_get0_notAfter == nullptr) return 0;
  return toSeconds(m_API, m_API.X509_get0_notAfter(m_Handle));
}

void Certificate::getAlgorithm(duz::string& out) {
  out.clear();
  if (m_Handle == nullptr || m_API.X509_get_signature_nid == nullptr) return;
  // The signature NID maps to its long name; a NID the library does not know gives null and leaves
  // out empty.
  const char* name = m_API.OBJ_nid2ln(m_API.X509_get_signature_nid(m_Handle));
  if (name != nullptr) out.assign(name);
}

void Certificate::getFingerprint(duz::string& out) {
  out.clear();
  if (m_Handle == nullptr) return;
  // 64 bytes is the largest digest the library produces; SHA-1 fills 20 of them, giving 20 hex
  // pairs joined by 19 colons, 59 characters in all.
  unsigned char digest[64];
  unsigned int length = 0;
  // The length check keeps the loop inside digest even if the reported length were too large.
  if (m_API.X509_digest(m_Handle, m_API.EVP_sha1(), digest, &length) != 1 || length > sizeof digest) {
    m_API.ERR_clear_error();
    return;
  }
  for (unsigned int i = 0; i < length; ++i) {
    // A colon goes before every pair but the first.
    if (i > 0) out.append(1, ':');
    out.append(1, kHexDigits[digest[i] >> 4]);
    out.append(1, kHexDigits[digest[i] & 15]);
  }
}

// The success flag is dropped, so callers see only the list, which may be empty.
void Certificate::getDNSNames(duz::vector<duz::string>& out) { readAlternativeNames(out, nullptr); }

bool Certificate::getHostNames(duz::vector<duz::string>& dnsNames, duz::vector<duz::string>& ipAddresses) {
  return readAlternativeNames(dnsNames, &ipAddresses);
}

bool Certificate::readAlternativeNames(duz::vector<duz::string>& dnsNames, duz::vector<duz::string>* ipAddresses) {
  dnsNames.clear();
  if (ipAddresses != nullptr) ipAddresses->clear();
  // Without a certificate there is nothing to decode, which counts as success with empty lists.
  if (m_Handle == nullptr) return true;
  // -1: no such extension; -2: more than one; 0 or 1 (its critical flag):
  // there, but it does not decode.
  int found = -1;
  ossl::GENERAL_NAMES* names =
      static_cast<ossl::GENERAL_NAMES*>(m_API.X509_get_ext_d2i(m_Handle, kNidSubjectAltName, &found, nullptr));
  if (names == nullptr) {
    m_API.ERR_clear_error();
    // False only when the extension appears more than once or fails to decode; a certificate
    // without it gives true.
    return found == -1;
  }
  // i2v_GENERAL_NAMES turns each general name into a name/value text pair appended to this stack;
  // names of kinds other than DNS and IP Address are skipped below.
  ossl::STACK* pairs = m_API.sk_new_null();
  try {
    // On failure the list keeps the pairs made so far, which still count.
    if (pairs == nullptr || m_API.i2v_GENERAL_NAMES(nullptr, names, pairs) == nullptr) m_API.ERR_clear_error();
    const int n = pairs != nullptr ? m_API.sk_num(pairs) : 0;
    for (int i = 0; i < n; ++i) {
      const ConfValue* pair = static_cast<const ConfValue*>(m_API.sk_value(pairs, i));
      // Pairs without a name are skipped; a missing value reads as an empty string.
      if (pair == nullptr || pair->name == nullptr) continue;
      const char* value = pair->value != nullptr ? pair->value : "";
      if (std::strcmp(pair->name, "DNS") == 0) {
        dnsNames.push_back(duz::string(value, dnsNames.get_allocator()));
      } else if (ipAddresses != nullptr && std::strcmp(pair->name, "IP Address") == 0) {
        // The library writes 4 octets as dotted decimal and 16 as eight
        // hexadecimal groups; an entry of another length reads as neither
        // and names no address.
        unsigned char octets[16];
        // The text is turned back into raw octets, so four dotted decimal numbers are stored as a
        // 4-byte string, not as text.
        const size_t length = Crypto::CryptoUtil::addressOctets(value, octets);
        if (length != 0)
          ipAddresses->push_back(
              duz::string(reinterpret_cast<const char*>(octets), length, ipAddresses->get_allocator()));
      }
    }
  } catch (...) {
    // Each pair is freed with X509V3_conf_free and then the stack, and the names after it, on the
    // throwing path as on the normal one below.
    if (pairs != nullptr) m_API.sk_pop_free(pairs, m_API.X509V3_conf_free.get());
    m_API.GENERAL_NAMES_free(names);
    throw;
  }
  if (pairs != nullptr) m_API.sk_pop_free(pairs, m_API.X509V3_conf_free.get());
  m_API.GENERAL_NAMES_free(names);
  return true;
}

void Certificate::getASN1Encoded(Crypto::Buffer& out) { out.clear(false); }

void Certificate::getB64Encoded(duz::string& out) { out.clear(); }

}  // namespace OpenSSL
}  // namespace X509
}  // namespace Crypto
