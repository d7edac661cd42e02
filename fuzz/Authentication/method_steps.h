// What the logon method fuzz targets share: the input cut into tokens, one
// method step over a heap copy of exactly the token's size, a random source
// that gives the same bytes on every call, the stored verifiers of one
// password and the server's table-driven outside components.
#ifndef FUZZ_AUTHENTICATION_METHOD_STEPS_H
#define FUZZ_AUTHENTICATION_METHOD_STEPS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Authentication/Catalog/MemoryCatalogInfo.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/QORLogon/AbstractQORLogonManager.hpp"
#include "Authentication/SAML/AbstractSAMLAuthenticator.hpp"

namespace method_fuzz {

inline void check(bool condition) {
  if (!condition) std::abort();
}

// The same bytes on every call: fast, and the run can be replayed.
inline void fixedSource(void* data, unsigned int length) { std::memset(data, 0x5A, length); }

// Up to 4 tokens, each behind a 16-bit little-endian length (cut at the
// end of the input), each in a block of its own size.
inline std::vector<std::vector<uint8_t>> tokensOf(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> tokens;
  while (size >= 2 && tokens.size() < 4) {
    size_t n = size_t(data[0]) | (size_t(data[1]) << 8);
    data += 2;
    size -= 2;
    if (n > size) n = size;
    tokens.emplace_back(data, data + n);
    data += n;
    size -= n;
  }
  return tokens;
}

// One step; with statusOnFailure a failed one must report StatusError and
// no output; a successful one's output is read to its end.
inline bool step(Authentication::Method& m, const std::vector<uint8_t>& in, bool statusOnFailure = true) {
  using Authentication::Length;
  using Authentication::Manager;
  // An empty token is passed as a null pointer; otherwise a heap copy of
  // exactly its size.
  uint8_t* copy = in.empty() ? nullptr : static_cast<uint8_t*>(std::malloc(in.size()));
  if (copy != nullptr) std::memcpy(copy, in.data(), in.size());
  void* out = nullptr;
  Length outLength = 0;
  Manager::Status status = Manager::StatusInitial;
  const bool ok = m.evaluate(copy, Length(in.size()), out, outLength, status);
  std::free(copy);
  if (!ok && statusOnFailure) check(status == Manager::StatusError && out == nullptr && outLength == 0);
  if (ok && out != nullptr) {
    volatile uint8_t sink = 0;
    for (Length i = 0; i < outLength; ++i) sink ^= static_cast<const uint8_t*>(out)[i];
    (void)sink;
  }
  return ok;
}

// Stored verifiers of the password "Manager1" (password_model.py).
const uint8_t kVerifierSHA256[] = {0x03, 0x00, 0x02, 0x24, 0x31, 0x10, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                   0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0xdc, 0xad, 0x7f, 0x67, 0x80,
                                   0xe0, 0xa6, 0x26, 0x74, 0x9b, 0xac, 0x72, 0x26, 0x9e, 0x89, 0xa7, 0x5a, 0xec, 0xa3,
                                   0x35, 0x91, 0x85, 0x6f, 0x95, 0x5b, 0x86, 0x3b, 0xfe, 0xc7, 0x6c, 0x98, 0x74};
const uint8_t kVerifierMD5[] = {0x02, 0x00, 0x08, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x10, 0xe9, 0x2a,
                                0x36, 0x92, 0x6f, 0xd6, 0x34, 0x1d, 0x03, 0x85, 0x65, 0x85, 0xb6, 0x6d, 0xb9, 0x59};

// The server's outside components, installed for the process: a catalog
// knowing ALICE, and one known SAML assertion and logon ticket for her.
struct OutsideComponents {
  OutsideComponents() {
    catalog.addUser("ALICE");
    Authentication::Catalog::AbstractCatalogInfo::setInstance(&catalog);
    saml.add({"assertion", "ALICE", "alice", Authentication::SAML::ERR_SAML_AUTH_NONE, false});
    tickets.add({"ticket", "ALICE", Authentication::QORLogon::QORASSERTION, Authentication::QORLogon::OK, "ok", false});
    Authentication::SAML::setAuthenticator(&saml);
    Authentication::QORLogon::AbstractQORLogonManager::setQORLogonManager(&tickets);
  }
  Authentication::Catalog::MemoryCatalogInfo catalog;
  Authentication::SAML::TableSAMLAuthenticator saml;
  Authentication::QORLogon::TableQORLogonManager tickets;
};

}  // namespace method_fuzz

#endif
