// Out-of-line raising paths of duz::vector.
#include "duz/vector"

#include "duz/stdexcept"

namespace duz {

namespace {
const char* const kFile = __FILE__;
}  // namespace

namespace impl {

void throwVectorIndex(size_t idx, size_t size, const void* caller) {
  tThrow(out_of_range(kFile, __LINE__, static_cast<ptrdiff_t>(idx), 0,
                      static_cast<ptrdiff_t>(size), caller));
}

}  // namespace impl

}  // namespace duz
