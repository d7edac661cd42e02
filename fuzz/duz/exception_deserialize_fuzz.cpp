// Reads arbitrary bytes as a serialised exception. Every input either gives
// an exception or raises the format error (or an allocation failure); an
// exception read back, written again and read once more writes the same
// bytes from then on, and its report stays within the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "duz/bad_alloc"
#include "duz/exception"
#include "duz/ext/buffer_stream"
#include "duz/sstream"
#include "duz/stdexcept"

namespace {

duz::string write(const duz::exception& e, duz::allocator& a) {
  duz::ostringstream os(a);
  e.serialize(os, false);
  return duz::string(os.str(a));
}

duz::auto_ptr<duz::exception, duz::default_deleter> read(const duz::string& bytes,
                                                          duz::allocator& a) {
  duz::stringstream is(bytes, duz::ios_base::in, a);
  return duz::exception::deserialize(is, a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  duz::allocator& a = duz::allocator::global_allocator();
  duz::string input(reinterpret_cast<const char*>(data), size, a);
  try {
    auto e = read(input, a);
    if (e.get() == nullptr) return 0;
    duz::buffer_stream<2048> report;
    report.getStream() << *e;
    duz::string once(write(*e, a));
    auto back = read(once, a);
    duz::string twice(write(*back, a));
    auto again = read(twice, a);
    duz::string thrice(write(*again, a));
    if (!twice.equal(thrice)) abort();
  } catch (const duz::bad_alloc& x) {
    x.mark_processed();
  } catch (const duz::exception& x) {
    x.mark_processed();
    // The format error, or the class marker check of the exception classes'
    // own readers (ERR_DUZ_MEM_ERROR).
    if (x.error_no() != 1000013 && x.error_no() != 1000027) abort();
  }
  return 0;
}
