// Stream-facing members of duz::exception that the formatted streams
// complete: until then the word writer and reader end the process, since a
// serialised exception cannot be written or read without a stream.
#include "duz/exception"

#include "duz/import"

namespace duz {

namespace {
const char* const kFile = __FILE__;
}  // namespace

void exception::store_type(ostream& os) const {
  write_int(os, 0xFACE0000u);
  write_int(os, 0xFACADE01u);
}

void exception::write_int(ostream&, uint32_t) {
  duz_extern::import::abort(kFile, __LINE__, "exception streams are not available");
}

uint32_t exception::read_int(istream&) {
  duz_extern::import::abort(kFile, __LINE__, "exception streams are not available");
}

}  // namespace duz
