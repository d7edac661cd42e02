// What the logon methods share beyond the method contract: owned buffers
// that are zeroed before their memory goes back (OwnedBuffer.hpp), a
// comparison of secrets in constant time, recognising, reading and wiping
// tokens.
#ifndef AUTHENTICATION_MANAGER_METHODSUPPORT_HPP
#define AUTHENTICATION_MANAGER_METHODSUPPORT_HPP

#include "Authentication/Common/Buffer.hpp"
#include "Authentication/Manager/Codec.hpp"
#include "Authentication/Manager/OwnedBuffer.hpp"
#include "duz/allocator"
#include "duz/smart_ptr"
#include "duz/string"

namespace Authentication {

// True when both hold the same number of bytes and the same bytes. The
// time taken depends on the lengths only, never on where the bytes differ.
bool equalsInConstantTime(const void* a, Length aLength, const void* b, Length bLength);

// Overwrites the token a codec holds with zeros and drops the codec (a
// token that carried a password, a proof or a cookie).
void wipeCodec(duz::smart_ptr<Codec>& codec);
// Wipes codec's token and makes it replacement.
void replaceCodec(duz::smart_ptr<Codec>& codec, const duz::smart_ptr<Codec>& replacement);

// True when the token is a method's own: exactly 2 parameters, the first
// the wire name byte for byte. The copy read is wiped before it goes back.
bool isTokenOf(const char* name, const void* data, Length length, duz::allocator& allocator);

// Overwrites the characters of a string that held a secret; the length
// stays.
void wipeString(duz::string& text);

}  // namespace Authentication

#endif
