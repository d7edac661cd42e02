// Integer text conversion: the parts that are not worth inlining.
#include "duz/conversion"

namespace duz {
namespace impl {

char const* hexCharTable(bool upper) {
    return upper ? conv::hex_upper : conv::hex_lower;
}

namespace conv {

namespace {
// The upper-case hexadecimal digits continued with the letters of radices
// up to 36.
constexpr char radix_digits[37] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
} // namespace

char* radix_backward(std::uint64_t v, char* end, unsigned int radix) {
    char* p = end;
    do {
        *--p = radix_digits[v % radix];
        v /= radix;
    } while (v != 0);
    return p;
}

char* place_field(char const* t, unsigned int n, char* buf, unsigned int length, unsigned int width) {
    if (width == 0) {
        if (n < length) {
            std::memcpy(buf, t, n);
            buf[n] = '\0';
            return buf;
        }
        std::memcpy(buf, t, length - 1);
        buf[length - 1] = '\0';
        return nullptr;
    }
    // The field is width - n zeros and the text, or the last width characters
    // of a text that is too long; only its first length characters fit. It is
    // placed piecewise so that a wide field never passes through a scratch
    // area of fixed size.
    unsigned int const room = width < length ? width : length;
    if (n > width) {
        std::memcpy(buf, t + (n - width), room);
        return nullptr;
    }
    unsigned int const zeros = width - n;
    if (room <= zeros) {
        std::memset(buf, '0', room);
    } else {
        std::memset(buf, '0', zeros);
        std::memcpy(buf + zeros, t, room - zeros);
    }
    return width <= length ? buf : nullptr;
}

} // namespace conv
} // namespace impl
} // namespace duz
