// The GSS layer's readers of outside text and bytes: dotted object
// identifiers (from logon tokens), DER contents octets (from the library or
// a peer) and the base-16 credential text. The first byte picks the reader;
// oracles: a dotted text read back from bytes reads to the same bytes, and
// accepted base-16 text comes back as its upper-case form.
#include <stddef.h>
#include <stdint.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "Authentication/GSS/Credential.hpp"
#include "Authentication/GSS/Oid.hpp"
#include "duz/allocator"

using Authentication::GSS::CredentialGSSAPI;
using Authentication::GSS::Oid;

namespace {

duz::allocator& A() { return duz::allocator::global_allocator(); }

void stable(const Oid& oid) {
  duz::string text(A());
  oid.toASN1(text);
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return;
  Oid again(text.c_str(), A());
  duz::string back(A());
  again.toASN1(back);
  if (back.size() != text.size() || std::string(back.c_str()) != text.c_str()) std::abort();
  duz::string name(A());
  oid.toString(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 3;
  ++data;
  --size;
  if (mode == 0) {
    std::string text(reinterpret_cast<const char*>(data), size);  // the reader wants a terminator
    Oid oid(text.c_str(), A());
    stable(oid);
  } else if (mode == 1) {
    gss_OID_desc desc{OM_uint32(size), const_cast<uint8_t*>(data)};
    stable(Oid(desc, A()));
  } else {
    duz::string token(reinterpret_cast<const char*>(data), size, A()), decoded(A());
    if (CredentialGSSAPI::decodeBase16(token, decoded)) {
      duz::string encoded(A());
      CredentialGSSAPI::encodeBase16(encoded, reinterpret_cast<const unsigned char*>(decoded.data()), decoded.size());
      if (encoded.size() != size) std::abort();
      for (size_t i = 0; i < size; ++i)
        if (encoded[i] != std::toupper(data[i])) std::abort();
    }
  }
  return 0;
}
