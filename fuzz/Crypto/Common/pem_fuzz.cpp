// Reads arbitrary text with the PEM utilities: a certificate text made DER
// and an own-certificate text split into key and certificates. Oracles: only
// the documented exceptions leave (the certificate-definition exception, the
// missing-key exception); DER read from a text comes back from a standard
// PEM text written from it; a key block and every certificate block handed
// out are pieces of the text that start with their BEGIN line and end with
// the matching END line, certificate blocks in text order; a text without a
// key changes nothing. (A key's BEGIN line without its END line passes
// without a key handed out.)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Crypto/Allocator.hpp"
#include "Crypto/Common/CryptoUtil.hpp"
#include "Crypto/Common/Exception.hpp"
#include "Crypto/Primitive/Base64.hpp"
#include "support/check.h"

using Crypto::CryptoUtil;
using fuzzcheck::Block;
using fuzzcheck::require;

namespace {

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// DER from a text, or false for the documented refusal.
bool der(const std::string& text, std::string& out) {
  Block block(text.c_str(), text.size() + 1);
  Crypto::Buffer buffer;
  try {
    CryptoUtil::normalizeCertificateFormat(block.chars(), text.size(), buffer);
  } catch (const duz::exception& e) {
    e.mark_processed();
    require(e.error_no() == Crypto::Exception::ErrorCertificateInvalidDefinition,
            "only the certificate-definition exception leaves");
    return false;
  }
  out.assign(static_cast<const char*>(buffer.get()), buffer.size_used());
  return true;
}

void checkKeyBlock(const std::string& key, const std::string& pem, Crypto::PrivateKeyType type) {
  static const struct {
    const char *begin, *end;
  } kKeys[] = {{Crypto::BEGIN_RSA_PRIVATE_KEY, Crypto::END_RSA_PRIVATE_KEY},
               {Crypto::BEGIN_DSA_PRIVATE_KEY, Crypto::END_DSA_PRIVATE_KEY},
               {Crypto::BEGIN_ENCRYPTED_PRIVATE_KEY, Crypto::END_ENCRYPTED_PRIVATE_KEY},
               {Crypto::BEGIN_PRIVATE_KEY, Crypto::END_PRIVATE_KEY}};
  require(pem.find(key) != std::string::npos, "the key block is a piece of the text");
  bool matched = false;
  for (const auto& k : kKeys)
    matched = matched || (startsWith(key, k.begin) && endsWith(key, k.end) && key.size() >= std::strlen(k.begin) + std::strlen(k.end));
  require(matched, "the key block runs from its BEGIN line to its END line");
  if (startsWith(key, Crypto::BEGIN_RSA_PRIVATE_KEY)) require(type == Crypto::RSA, "an RSA block is RSA");
  if (startsWith(key, Crypto::BEGIN_DSA_PRIVATE_KEY)) require(type == Crypto::DSA, "a DSA block is DSA");
  if (startsWith(key, Crypto::BEGIN_ENCRYPTED_PRIVATE_KEY)) require(type == Crypto::ENCRYPTED, "an encrypted block");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  duz::allocator& a = Crypto::getAllocator();

  std::string bytes;
  if (der(text, bytes) && !bytes.empty()) {
    duz::string body(a);
    Crypto::Primitive::Base64::encode(bytes.data(), bytes.size(), body);
    std::string pem = std::string(Crypto::BEGIN_CERTIFICATE) + "\n";
    for (size_t i = 0; i < body.size(); i += 64) pem += std::string(body.c_str() + i, std::min<size_t>(64, body.size() - i)) + "\n";
    pem += std::string(Crypto::END_CERTIFICATE) + "\n";
    std::string again;
    require(der(pem, again) && again == bytes, "DER comes back from a standard PEM text");
  }

  const duz::string pem(text.c_str(), text.size(), a);
  duz::vector<duz::string> certificates(a);
  certificates.push_back(duz::string("sentinel", a));
  duz::string key("unchanged", a);
  try {
    const Crypto::PrivateKeyType type = CryptoUtil::parseOwnCertificatePEM(pem, certificates, key);
    // A BEGIN line of a key without its END line passes as a key that is
    // not handed out (the key text stays as it was).
    if (std::strcmp(key.c_str(), "unchanged") != 0) checkKeyBlock(std::string(key.c_str(), key.size()), text, type);
    require(certificates.size() >= 1 && std::strcmp(certificates[0].c_str(), "sentinel") == 0,
            "certificates are appended");
    size_t from = 0;
    bool trusted = false;
    for (size_t i = 1; i < certificates.size(); ++i) {
      const std::string c(certificates[i].c_str(), certificates[i].size());
      const bool plain = startsWith(c, Crypto::BEGIN_CERTIFICATE) && endsWith(c, Crypto::END_CERTIFICATE);
      const bool isTrusted =
          startsWith(c, Crypto::BEGIN_TRUSTED_CERTIFICATE) && endsWith(c, Crypto::END_TRUSTED_CERTIFICATE);
      require(plain || isTrusted, "a certificate block runs from its BEGIN line to its END line");
      require(!(trusted && plain), "plain certificates come before trusted ones");
      if (isTrusted && !trusted) from = 0;
      trusted = trusted || isTrusted;
      const size_t at = text.find(c, from);
      require(at != std::string::npos, "a certificate block is a piece of the text, in text order");
      from = at + c.size();
    }
  } catch (const duz::exception& e) {
    e.mark_processed();
    require(e.error_no() == Crypto::Exception::ErrorMissingPrivateKey, "only the missing-key exception leaves");
    require(certificates.size() == 1 && std::strcmp(key.c_str(), "unchanged") == 0,
            "a text without a key changes nothing");
  }
  return 0;
}
