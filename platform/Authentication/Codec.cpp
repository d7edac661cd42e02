// The two codec factories of the authentication frame. Both make a CodecSQL
// that owns its block; the second takes the token in through assign, so a
// received token is validated and copied before anything reads it. Without
// memory for the codec they answer null.
#include <new>

#include "Authentication/Manager/CodecSQL.hpp"

namespace Authentication {

duz::smart_ptr<Codec> Codec::create(duz::allocator& allocator) {
  duz::smart_ptr<Codec> codec;
  new (std::nothrow, codec.mem_ref(), allocator) CodecSQL(allocator);
  return codec;
}

duz::smart_ptr<Codec> Codec::create(const void* data, Length length, duz::allocator& allocator) {
  duz::smart_ptr<Codec> codec = create(allocator);
  if (codec.is_valid() && !codec->assign(data, length)) codec.reset();
  return codec;
}

}  // namespace Authentication
