/*
 * Small helpers the logon methods use to compare secrets and to zero tokens and strings that held
 * them.
 */
#include "Authentication/Manager/MethodSupport.hpp"

#include <cstring>

namespace Authentication {

bool equalsInConstantTime(const void* a, Length aLength, const void* b, Length bLength) {
  if (aLength != bLength) return false;
  if (aLength == 0) return true;
  // Zero lengths compare equal before the pointers are looked at, so two empty null buffers are
  // equal, while a null with a nonzero length never is.
  if (a == nullptr || b == nullptr) return false;
  const volatile unsigned char* x = static_cast<const unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const unsigned char*>(b);
  unsigned char difference = 0;
  // Volatile reads and OR-ing every XOR keep the loop from ending early. For "ab" against "ac",
  // the last step gives 'b' ^ 'c' = 1, so the result is false.
  for (Length i = 0; i < aLength; ++i) difference |= x[i] ^ y[i];
  return difference == 0;
}

void wipeCodec(duz::smart_ptr<Codec>& codec) {
  if (!codec.is_valid()) return;
  void* data = nullptr;
  Length length = 0;
  // The bytes are zeroed only when the codec yields its data, but the codec is dropped either way.
  if (codec->read(length) && codec->get(data, length)) explicit_bzero(data, length);
  codec.reset();
}

void replaceCodec(duz::smart_ptr<Codec>& codec, const duz::smart_ptr<Codec>& replacement) {
  wipeCodec(codec);
  codec = replacement;
}

bool isTokenOf(const char* name, const void* data, Length length, duz::allocator& allocator) {
  if (data == nullptr || length == 0) return false;
  duz::smart_ptr<Codec> codec = Codec::create(data, length, allocator);
  Common::Buffer first;
  const bool own =
      codec.is_valid() && codec->getParameterCount() == 2 && codec->getParameter(first) && first.equals(name);
  // The parsed copy is wiped whether the token matched or not.
  wipeCodec(codec);
  return own;
}

void wipeString(duz::string& text) {
  if (!text.empty()) explicit_bzero(&text[0], text.size());
}

}  // namespace Authentication
