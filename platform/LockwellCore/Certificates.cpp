// Certificate handles, distinguished names and the decoding of certificates.
#include <cstdlib>
#include <cstring>
#include <new>

#include "LockwellCore/OpenSSL.hpp"

using namespace LockwellCoreRAW;

namespace lwl {

LWL_Certificate* newCertificate(X509* x) {
  // Takes a reference of its own, so the caller keeps, and later frees, the reference it passed
  // in; a failed up-ref yields null just like a memory shortage.
  if (x == nullptr || X509_up_ref(x) != 1) return nullptr;
  LWL_Certificate* c = new (std::nothrow) LWL_Certificate{x};
  // Gives back the extra reference when the handle cannot be made, so the reference count is the
  // same as on entry.
  if (c == nullptr) X509_free(x);
  return c;
}

std::string opensslError() {
  // ERR_get_error yields the oldest queued code; the clear that follows drops the later ones, so
  // they cannot turn up in the next call's message.
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "no further detail";
  char buffer[256];
  ERR_error_string_n(e, buffer, sizeof buffer);
  return buffer;
}

namespace {

std::string trim(const std::string& s) {
  // Only plain spaces are trimmed, not tabs; an all-space string gives empty text.
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Splits at unescaped commas; "\x" stands for x.
bool splitRdns(const std::string& text, std::vector<std::string>& parts) {
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The backslash is kept with its escaped character so that an escaped comma stays inside its
    // part; unescape removes it after the part is split at '='. A lone backslash at the very end
    // makes the whole text unparsable.
    if (c == '\\') {
      if (++i == text.size()) return false;
      current += '\\';
      current += text[i];
    } else if (c == ',') {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // The last part is pushed even when empty, so "CN=a," yields an empty part, which parseName then
  // rejects for having no '='.
  parts.push_back(current);
  return true;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A lone trailing backslash is kept as a literal character.
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

}  // namespace

NamePtr parseName(const std::string& text) {
  std::vector<std::string> parts;
  // Empty or all-space text is refused before any OpenSSL object is made.
  if (trim(text).empty() || !splitRdns(text, parts)) return nullptr;
  NamePtr name(X509_NAME_new());
  if (!name) return nullptr;
  // Written with the most significant part last; X509_NAME holds it first.
  for (size_t i = parts.size(); i-- > 0;) {
    // For "CN=a, O=b, C=DE" the loop adds C=DE, then O=b, then CN=a, so the name's first entry is
    // the country.
    std::string rdn = trim(parts[i]);
    size_t eq = rdn.find('=');
    // A part without '=' or with an empty type (such as "=x") fails the whole name; the unique
    // pointer frees the entries built so far.
    if (eq == std::string::npos || eq == 0) return nullptr;
    std::string type = trim(rdn.substr(0, eq)), value = unescape(trim(rdn.substr(eq + 1)));
    // Unknown attribute types and empty values are rejected before OpenSSL is asked to add the
    // entry.
    if (value.empty() || OBJ_txt2nid(type.c_str()) == NID_undef) return nullptr;
    if (X509_NAME_add_entry_by_txt(name.get(), type.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0) != 1) {
      ERR_clear_error();
      return nullptr;
    }
  }
  return name;
}

std::string nameText(const X509_NAME* name) {
  std::string out;
  // Walks the entries backwards, undoing parseName's order: a name holding C, O, CN prints as
  // "CN=a, O=b, C=DE".
  for (int i = X509_NAME_entry_count(name); i-- > 0;) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
    // An entry whose value cannot be turned into UTF-8 is left out of the text instead of failing
    // the whole name.
    if (n < 0) continue;
    if (!out.empty()) out += ", ";
    out += nid != NID_undef ? OBJ_nid2sn(nid) : "?";
    out += '=';
    for (int k = 0; k < n; ++k) {
      // Escapes the two characters splitRdns treats specially, so the text can be fed back to
      // parseName.
      if (utf8[k] == ',' || utf8[k] == '\\') out += '\\';
      out += static_cast<char>(utf8[k]);
    }
    OPENSSL_free(utf8);
  }
  return out;
}

}  // namespace lwl

using lwl::fail;

LWL_API int32_t qorsecu_decode_cert(const void* der, uint32_t length, LWL_Certificate** cert) {
  if (cert == nullptr) return fail(LWL_ERR_ARGUMENT, "qorsecu_decode_cert", "no output address");
  *cert = nullptr;
  // The upper bound keeps the length a positive value of long, the length type d2i_X509 takes.
  if (der == nullptr || length == 0 || length > 0x7fffffffu)
    return fail(LWL_ERR_FORMAT, "qorsecu_decode_cert", "no certificate bytes");
  const unsigned char* p = static_cast<const unsigned char*>(der);
  lwl::X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(length)));
  // d2i_X509 advances p past what it decoded; stopping short of the end means trailing bytes,
  // which are refused like a failed decode.
  if (!x || p != static_cast<const unsigned char*>(der) + length)
    return fail(LWL_ERR_FORMAT, "qorsecu_decode_cert", "not one DER certificate: " + lwl::opensslError());
  *cert = lwl::newCertificate(x.get());
  // The handle holds its own reference, so x's reference is dropped when x leaves scope on either
  // path.
  return *cert != nullptr ? LWL_OK : fail(LWL_ERR_NOMEMORY, "qorsecu_decode_cert", "out of memory");
}

LWL_API int32_t SsfFreeCertificate(LWL_Certificate** cert) {
  // Accepts null at both levels and nulls the caller's pointer, so a second call does nothing.
  if (cert != nullptr && *cert != nullptr) {
    X509_free((*cert)->x509);
    delete *cert;
    *cert = nullptr;
  }
  return LWL_OK;
}

LWL_API void aux_free_Certificate(LWL_Certificate** cert) { SsfFreeCertificate(cert); }

LWL_API LWL_DName* aux_Name2DName(const char* name) {
  // A null text gives null without recording an error, unlike an unparsable one.
  if (name == nullptr) return nullptr;
  lwl::NamePtr parsed = lwl::parseName(name);
  if (!parsed) {
    fail(LWL_ERR_FORMAT, "aux_Name2DName", "not a distinguished name");
    return nullptr;
  }
  LWL_DName* d = new (std::nothrow) LWL_DName{parsed.get()};
  // The handle takes ownership only once it exists; otherwise parsed frees the name.
  if (d != nullptr) parsed.release();
  return d;
}

LWL_API void aux_free_DName(LWL_DName** name) {
  if (name == nullptr || *name == nullptr) return;
  X509_NAME_free((*name)->name);
  delete *name;
  *name = nullptr;
}

// The certificate class over a handle gives its DER encoding through this.
LWL_API int32_t SsfCerttoASN1(const LWL_Certificate* cert, unsigned char** der, uint32_t* derL) {
  const char* fn = "SsfCerttoASN1";
  if (cert == nullptr || der == nullptr || derL == nullptr) return fail(LWL_ERR_ARGUMENT, fn, "missing argument");
  *der = nullptr;
  *derL = 0;
  unsigned char* encoded = nullptr;
  // i2d_X509 with a null target allocates the encoding with OpenSSL's allocator; it is copied into
  // malloc memory, and the OpenSSL buffer is freed on both paths.
  int n = i2d_X509(cert->x509, &encoded);
  if (n <= 0) return fail(LWL_ERR_NOMEMORY, fn, "cannot encode the certificate");
  *der = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(n)));
  if (*der != nullptr) std::memcpy(*der, encoded, static_cast<size_t>(n));
  OPENSSL_free(encoded);
  if (*der == nullptr) return fail(LWL_ERR_NOMEMORY, fn, "out of memory");
  *derL = static_cast<uint32_t>(n);
  return LWL_OK;
}

namespace {
LWL_DName* copyName(const X509_NAME* name, const char* fn) {
  if (name == nullptr) {
    fail(LWL_ERR_ARGUMENT, fn, "no certificate");
    return nullptr;
  }
  // The name is duplicated, so the returned DName stays valid after the certificate handle is
  // freed.
  lwl::NamePtr copy(X509_NAME_dup(name));
  LWL_DName* d = copy ? new (std::nothrow) LWL_DName{copy.get()} : nullptr;
  if (d == nullptr) {
    fail(LWL_ERR_NOMEMORY, fn, "out of memory");
    return nullptr;
  }
  copy.release();
  return d;
}
}  // namespace

LWL_API LWL_DName* aux_get_subject_of_Certificate(const LWL_Certificate* cert) {
  // A null certificate reaches copyName as a null name and is reported as a missing certificate.
  return copyName(cert != nullptr ? X509_get_subject_name(cert->x509) : nullptr, "aux_get_subject_of_Certificate");
}

LWL_API LWL_DName* aux_get_issuer_of_Certificate(const LWL_Certificate* cert) {
  return copyName(cert != nullptr ? X509_get_issuer_name(cert->x509) : nullptr, "aux_get_issuer_of_Certificate");
}

LWL_API char* aux_DName2Name(const LWL_DName* name) {
  if (name == nullptr) {
    fail(LWL_ERR_ARGUMENT, "aux_DName2Name", "no name");
    return nullptr;
  }
  // The text comes from malloc through dupString; aux_free_String releases it.
  char* text = lwl::dupString(lwl::nameText(name->name));
  if (text == nullptr) fail(LWL_ERR_NOMEMORY, "aux_DName2Name", "out of memory");
  return text;
}

// 0 when both names are equal (OpenSSL's canonical comparison), else 1.
LWL_API int32_t aux_cmp_DName(const LWL_DName* a, const LWL_DName* b) {
  // Two null names count as equal; a null name against a non-null one does not.
  if (a == nullptr || b == nullptr) return a == b ? 0 : 1;
  return X509_NAME_cmp(a->name, b->name) == 0 ? 0 : 1;
}
