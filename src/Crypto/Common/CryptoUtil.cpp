#include "Crypto/Common/CryptoUtil.hpp"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "Crypto/Allocator.hpp"
#include "Crypto/Common/Exception.hpp"
#include "Crypto/Primitive/Base64.hpp"
#include "Crypto/Primitive/SHA256.hpp"
#include "Crypto/Provider/Provider.hpp"
#include "Crypto/Trace.hpp"
#include "duz/stdexcept"

namespace Crypto {

const char* const BEGIN_CERTIFICATE = "-----BEGIN CERTIFICATE-----";
const char* const END_CERTIFICATE = "-----END CERTIFICATE-----";
const char* const BEGIN_TRUSTED_CERTIFICATE = "-----BEGIN TRUSTED CERTIFICATE-----";
const char* const END_TRUSTED_CERTIFICATE = "-----END TRUSTED CERTIFICATE-----";
const char* const BEGIN_RSA_PRIVATE_KEY = "-----BEGIN RSA PRIVATE KEY-----";
const char* const END_RSA_PRIVATE_KEY = "-----END RSA PRIVATE KEY-----";
const char* const BEGIN_DSA_PRIVATE_KEY = "-----BEGIN DSA PRIVATE KEY-----";
const char* const END_DSA_PRIVATE_KEY = "-----END DSA PRIVATE KEY-----";
const char* const BEGIN_ENCRYPTED_PRIVATE_KEY = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
const char* const END_ENCRYPTED_PRIVATE_KEY = "-----END ENCRYPTED PRIVATE KEY-----";
const char* const BEGIN_PRIVATE_KEY = "-----BEGIN PRIVATE KEY-----";
const char* const END_PRIVATE_KEY = "-----END PRIVATE KEY-----";

namespace {

const char kBeginPrefix[] = "-----BEGIN";
const char kPrivateKeyLabel[] = "PRIVATE KEY";

bool isPemSpace(char c) { return c == '\r' || c == '\n' || c == ' '; }

// Working copies of PEM texts may carry a private key: each is wiped, its
// whole room and not just its current length (removing blanks and trimming
// leave key bytes behind the end), before its memory goes back. A block
// still shared with the caller's string is the caller's and stays.
class WipedString {
 public:
  explicit WipedString(duz::string& text) : m_Text(text) {}
  ~WipedString() {
    if (m_Text.rvalue() || m_Text.shared()) return;
    explicit_bzero(const_cast<char*>(m_Text.c_str()), m_Text.capacity());
  }
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;

 private:
  duz::string& m_Text;
};

class WipedBuffer {
 public:
  explicit WipedBuffer(Crypto::Buffer& buffer) : m_Buffer(buffer) {}
  ~WipedBuffer() { m_Buffer.wipe(); }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;

 private:
  Crypto::Buffer& m_Buffer;
};

void removePemSpaces(duz::string& text) {
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (!isPemSpace(text[i])) text[kept++] = text[i];
  text.erase(kept);
}

bool startsWith(const duz::string& text, const char* prefix) {
  size_t n = std::strlen(prefix);
  return text.size() >= n && text.compare(0, n, prefix, n) == 0;
}

// A refused certificate text is traced as given, unless it holds a private
// key block: a key never reaches the trace, only its text's length does.
void traceRefusedText(const char* what, const duz::string& text, int line) {
  if (!Diagnose::TraceStream::isActive(TRACE_CRYPTO, Diagnose::Trace_Info)) return;
  Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Info, __FILE__, line);
  t << what;
  if (text.find(kPrivateKeyLabel) != duz::string::npos)
    t << "<" << text.size() << " characters holding a private key, not shown>";
  else
    t << text.c_str();
}

[[noreturn]] void throwInvalidFormat(int line) {
  duz::tThrow(CertificateDefinitionInvalidException("Invalid certificate format!", __FILE__, line));
}

// Base64 into out; false for text that is not Base64, also where the
// decoder reports more padding than bytes through its overflow error.
bool decodeBase64(const duz::string& text, Crypto::Buffer& out) {
  try {
    return Crypto::Primitive::Base64::decode(text, out);
  } catch (const duz::overflow_error&) {
    return false;
  }
}

// The key kind of an unencrypted PKCS#8 block (RFC 5208 PrivateKeyInfo):
// the algorithm identifier's object identifier decides.
class DerReader {
 public:
  DerReader(const uint8_t* data, size_t length) : m_p(data), m_n(length) {}
  // Reads one element of the given tag; its content becomes the reader of
  // content. False when the element is not there or overruns the data.
  bool next(uint8_t tag, DerReader& content) {
    if (m_n < 2 || m_p[0] != tag) return false;
    size_t length = m_p[1], header = 2;
    if (length & 0x80) {
      size_t bytes = length & 0x7F;
      if (bytes == 0 || bytes > 4 || m_n - 2 < bytes) return false;
      length = 0;
      for (size_t i = 0; i < bytes; ++i) length = (length << 8) | m_p[2 + i];
      header += bytes;
    }
    if (length > m_n - header) return false;
    content = DerReader(m_p + header, length);
    m_p += header + length;
    m_n -= header + length;
    return true;
  }
  bool equals(const uint8_t* bytes, size_t length) const {
    return m_n == length && std::memcmp(m_p, bytes, length) == 0;
  }

 private:
  const uint8_t* m_p;
  size_t m_n;
};

PrivateKeyType pkcs8KeyType(const duz::string& block) {
  size_t begin = std::strlen(BEGIN_PRIVATE_KEY);
  if (block.size() < begin) return UNKNOWN;
  size_t end = block.find(END_PRIVATE_KEY, begin);
  if (end == duz::string::npos) return UNKNOWN;
  duz::string body(block, begin, end - begin, Crypto::getAllocator());
  WipedString bodyWiped(body);
  removePemSpaces(body);
  Crypto::Buffer der;
  WipedBuffer derWiped(der);
  PrivateKeyType type = UNKNOWN;
  if (decodeBase64(body, der) && der.size_used() != 0) {
    static const uint8_t kRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
    static const uint8_t kRsaPss[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
    static const uint8_t kDsa[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
    DerReader all(static_cast<const uint8_t*>(der.get()), der.size_used());
    DerReader info(nullptr, 0), version(nullptr, 0), algorithm(nullptr, 0), oid(nullptr, 0);
    if (all.next(0x30, info) && info.next(0x02, version) && info.next(0x30, algorithm) &&
        algorithm.next(0x06, oid)) {
      if (oid.equals(kRsa, sizeof kRsa) || oid.equals(kRsaPss, sizeof kRsaPss))
        type = RSA;
      else if (oid.equals(kDsa, sizeof kDsa))
        type = DSA;
    }
  }
  return type;
}

// The end marker of the block whose begin marker stands at begin: searched
// behind the whole begin marker, so that the two never overlap
// ("-----BEGIN CERTIFICATE-----END CERTIFICATE-----" holds no block).
size_t findEndMarker(const duz::string& text, size_t begin, const char* beginMarker, const char* endMarker) {
  size_t from = begin + std::strlen(beginMarker);
  if (from > text.size()) return duz::string::npos;
  return text.find(endMarker, from);
}

// Appends every complete block between begin and end markers, in text order.
void appendBlocks(const duz::string& text, const char* beginMarker, const char* endMarker,
                  duz::vector<duz::string>& out) {
  size_t endLength = std::strlen(endMarker);
  size_t from = 0;
  for (;;) {
    size_t b = text.find(beginMarker, from);
    if (b == duz::string::npos) return;
    size_t e = findEndMarker(text, b, beginMarker, endMarker);
    if (e == duz::string::npos) return;
    duz::string block(text, b, e + endLength - b, out.get_allocator());
    out.push_back(block);
    from = e + endLength;
  }
}

}  // namespace

void CryptoUtil::computeHash(const Crypto::Buffer& in, Crypto::Buffer& out) {
  Crypto::Provider::Provider* provider = Crypto::Provider::Provider::getInstance();
  if (provider == nullptr || !provider->initialize())
    duz::tThrow(duz::runtime_error(__FILE__, __LINE__, "Cannot initialize crypto provider!"));
  Crypto::Provider::HashCtx context = nullptr;
  provider->initHash(context, Crypto::Provider::SHA256);
  provider->updateHash(context, in.get(), in.size_used());
  out.reserve(32);
  out.size_used(32);
  provider->finalHash(context, out.get_nc(), 32);
  provider->freeHash(context);
}

void CryptoUtil::computeHash(duz::allocator& allocator, const duz::string& text, duz::string& out) {
  Crypto::Primitive::SHA256 digest(allocator);
  digest.initialize();
  digest.update(text.data(), text.size());
  unsigned char bytes[32];
  digest.final(bytes, sizeof bytes);
  static const char kDigits[] = "0123456789abcdef";
  char hex[64];
  for (size_t i = 0; i < sizeof bytes; ++i) {
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  out.assign(hex, sizeof hex);
}

void CryptoUtil::normalizeCertificateFormat(const char* text, size_t, Crypto::Buffer& out) {
  duz::string given(text != nullptr ? text : "", Crypto::getAllocator());
  WipedString givenWiped(given);
  duz::string work(given, Crypto::getAllocator());
  WipedString workWiped(work);
  trimCertificatePEM(work);
  static const struct {
    const char* begin;
    const char* end;
  } kForms[] = {{BEGIN_CERTIFICATE, END_CERTIFICATE}, {BEGIN_TRUSTED_CERTIFICATE, END_TRUSTED_CERTIFICATE}};
  const char* beginMarker = nullptr;
  const char* endMarker = nullptr;
  size_t end = duz::string::npos;
  for (const auto& form : kForms) {
    if (!startsWith(work, form.begin)) continue;
    end = findEndMarker(work, 0, form.begin, form.end);
    if (end == duz::string::npos) continue;
    beginMarker = form.begin;
    endMarker = form.end;
    break;
  }
  if (endMarker == nullptr) {
    traceRefusedText("normalizeCertificateFormat not successful - invalid certificate format: ", given,
                     __LINE__);
    throwInvalidFormat(__LINE__);
  }
  const size_t beginLength = std::strlen(beginMarker);
  work.erase(end, std::strlen(endMarker));
  work.erase(0, beginLength);
  removePemSpaces(work);
  if (!decodeBase64(work, out)) {
    traceRefusedText("Base64 decoding of certificate failed: ", given, __LINE__);
    throwInvalidFormat(__LINE__);
  }
}

void CryptoUtil::normalizeCertificateFormat(const duz::string& text, Crypto::Buffer& out) {
  normalizeCertificateFormat(text.c_str(), text.size(), out);
}

PrivateKeyType CryptoUtil::parseOwnCertificatePEM(const duz::string& pem,
                                                  duz::vector<duz::string>& certificates,
                                                  duz::string& privateKey) {
  duz::string text(pem, Crypto::getAllocator());
  WipedString textWiped(text);
  trimCertificatePEM(text);
  static const struct {
    const char* begin;
    const char* end;
    PrivateKeyType type;
  } kKeyBlocks[] = {
      {BEGIN_RSA_PRIVATE_KEY, END_RSA_PRIVATE_KEY, RSA},
      {BEGIN_DSA_PRIVATE_KEY, END_DSA_PRIVATE_KEY, DSA},
      {BEGIN_ENCRYPTED_PRIVATE_KEY, END_ENCRYPTED_PRIVATE_KEY, ENCRYPTED},
      {BEGIN_PRIVATE_KEY, END_PRIVATE_KEY, UNKNOWN},
  };
  const auto* found = &kKeyBlocks[0];
  size_t start = duz::string::npos;
  for (const auto& block : kKeyBlocks) {
    start = text.find(block.begin);
    found = &block;
    if (start != duz::string::npos) break;
  }
  if (start == duz::string::npos) {
    if (Diagnose::TraceStream::isActive(TRACE_CRYPTO, Diagnose::Trace_Info)) {
      Diagnose::TraceStream t(TRACE_CRYPTO, Diagnose::Trace_Info, __FILE__, __LINE__);
      t << "no private key specified in own certificate";
    }
    duz::tThrow(MissingPrivateKeyException("No private key given in own certificate", __FILE__, __LINE__));
  }
  PrivateKeyType type = found->type;
  // A begin marker whose end marker overlaps it holds no key: the key is
  // then left as it was, as for a block without end marker.
  if (findEndMarker(text, start, found->begin, found->end) == duz::string::npos) start = duz::string::npos;
  if (found->begin == BEGIN_PRIVATE_KEY) {
    duz::string block(Crypto::getAllocator());
    WipedString blockWiped(block);
    extractPrivateKeyFromPEM(text, start, block, found->end);
    type = pkcs8KeyType(block);
  }
  extractPrivateKeyFromPEM(text, start, privateKey, found->end);
  appendBlocks(text, BEGIN_CERTIFICATE, END_CERTIFICATE, certificates);
  appendBlocks(text, BEGIN_TRUSTED_CERTIFICATE, END_TRUSTED_CERTIFICATE, certificates);
  return type;
}

PrivateKeyType CryptoUtil::parseOwnCertificatePEM(const duz::string& pem,
                                                  duz::vector<duz::string>& certificates) {
  duz::string privateKey(Crypto::getAllocator());
  WipedString privateKeyWiped(privateKey);
  return parseOwnCertificatePEM(pem, certificates, privateKey);
}

size_t CryptoUtil::addressOctets(const char* text, unsigned char (&octets)[16]) {
  if (inet_pton(AF_INET, text, octets) == 1) return 4;
  if (inet_pton(AF_INET6, text, octets) == 1) return 16;
  return 0;
}

void CryptoUtil::trimCertificatePEM(duz::string& text) {
  if (text.size() <= 9) return;
  size_t marker = text.find(kBeginPrefix);
  if (marker == duz::string::npos) return;
  size_t kept = 0;
  for (size_t i = 0; i < marker; ++i)
    if (!isPemSpace(text[i])) text[kept++] = text[i];
  text.erase(kept, marker - kept);
}

void CryptoUtil::extractPrivateKeyFromPEM(const duz::string& pem, size_t start, duz::string& out,
                                          const char* endMarker) {
  if (start == duz::string::npos) return;
  // The end marker is searched behind the whole begin marker at start (its
  // closing dashes), so that it never overlaps it.
  size_t closing = pem.find("-----", start + std::strlen(kBeginPrefix));
  if (closing == duz::string::npos) return;
  size_t end = pem.find(endMarker, closing + 5);
  if (end == duz::string::npos) return;
  out.assign(pem, start, end + std::strlen(endMarker) - start);
}

}  // namespace Crypto
