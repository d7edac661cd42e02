// The word writer and reader of serialised exceptions. They need the
// formatted streams; until those exist they end the process, since no
// serialised exception can be written or read without a stream.
#include "duz/exception"

#include "duz/import"

namespace duz {

namespace {
const char* const kFile = __FILE__;
}  // namespace

void exception::write_int(ostream&, uint32_t) {
  duz_extern::import::abort(kFile, __LINE__, "exception streams are not available");
}

uint32_t exception::read_int(istream&) {
  duz_extern::import::abort(kFile, __LINE__, "exception streams are not available");
}

}  // namespace duz
