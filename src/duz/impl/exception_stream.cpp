// The word writer and reader of serialised exceptions: 32-bit values, most
// significant byte first.
#include "duz/exception"

#include "duz/istream"
#include "duz/ostream"
#include "duz/stdexcept"

namespace duz {

void exception::write_int(ostream& os, uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  os.write(b, 4);
}

uint32_t exception::read_int(istream& is) {
  unsigned char b[4] = {0, 0, 0, 0};
  is.read(reinterpret_cast<char*>(b), 4);
  if (is.gcount() != 4) {
    // The bytes that did not come have no value to use.
    runtime_error e(__FILE__, __LINE__, ERR_DUZ_RUNTIME, __builtin_return_address(0));
    e << error_message(__FILE__, __LINE__, ERR_DUZ_RUNTIME.error_no(),
                       "Exception deserialization. Data ends after $CURRENT$ of $EXPECT$ bytes")
      << message_argument<unsigned>("EXPECT", 4u) << message_argument<long>("CURRENT", long(is.gcount()));
    tThrow(e);
  }
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

}  // namespace duz
