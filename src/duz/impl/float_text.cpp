// Floating-point text conversion: double to digits and short text, decimal
// text to double, float and long double. No locale, no allocation, no state.
#include "duz/conversion"
#include "duz/impl/float_text.h"

#include <cassert>
#include <cmath>
#include <limits>

namespace duz {
namespace impl {

// Generated with exact rational arithmetic, rounded to nearest (ties to even).
const std::uint64_t DUZ_TenPower[80] = {
    0xA000000000000000u,  // 10^1
    0xC800000000000000u,  // 10^2
    0xFA00000000000000u,  // 10^3
    0x9C40000000000000u,  // 10^4
    0xC350000000000000u,  // 10^5
    0xF424000000000000u,  // 10^6
    0x9896800000000000u,  // 10^7
    0xBEBC200000000000u,  // 10^8
    0xEE6B280000000000u,  // 10^9
    0x9502F90000000000u,  // 10^10
    0xBA43B74000000000u,  // 10^11
    0xE8D4A51000000000u,  // 10^12
    0x9184E72A00000000u,  // 10^13
    0xB5E620F480000000u,  // 10^14
    0xE35FA931A0000000u,  // 10^15
    0x8E1BC9BF04000000u,  // 10^16
    0xB1A2BC2EC5000000u,  // 10^17
    0xDE0B6B3A76400000u,  // 10^18
    0x8AC7230489E80000u,  // 10^19
    0xAD78EBC5AC620000u,  // 10^20
    0xD8D726B7177A8000u,  // 10^21
    0x878678326EAC9000u,  // 10^22
    0xA968163F0A57B400u,  // 10^23
    0xD3C21BCECCEDA100u,  // 10^24
    0x84595161401484A0u,  // 10^25
    0xA56FA5B99019A5C8u,  // 10^26
    0xCECB8F27F4200F3Au,  // 10^27
    0xD0CF4B50CFE20766u,  // 10^55
    0xD2D80DB02AABD62Cu,  // 10^83
    0xD4E5E2CDC1D1EA96u,  // 10^111
    0xD6F8D7509292D603u,  // 10^139
    0xD910F7FF28069DA4u,  // 10^167
    0xDB2E51BFE9D0696Au,  // 10^195
    0xDD50F1996B947519u,  // 10^223
    0xDF78E4B2BD342CF7u,  // 10^251
    0xE1A63853BBD26451u,  // 10^279
    0xE3D8F9E563A198E5u,  // 10^307
    0xFD87B5F28300CA0Eu,  // 10^-28
    0xFB158592BE068D2Fu,  // 10^-56
    0xF8A95FCF88747D94u,  // 10^-84
    0xF64335BCF065D37Du,  // 10^-112
    0xF3E2F893DEC3F126u,  // 10^-140
    0xF18899B1BC3F8CA2u,  // 10^-168
    0xEF340A98172AACE5u,  // 10^-196
    0xECE53CEC4A314EBEu,  // 10^-224
    0xEA9C227723EE8BCBu,  // 10^-252
    0xE858AD248F5C22CAu,  // 10^-280
    0xE61ACF033D1A45DFu,  // 10^-308
    0xE3E27A444D8D98B8u,  // 10^-336
    0xE1AFA13AFBD14D6Eu,  // 10^-364
};

const std::int16_t DUZ_TwoExp[80] = {
    4, 7, 10, 14, 17, 20, 24, 27, 30, 34,
    37, 40, 44, 47, 50, 54, 57, 60, 64, 67,
    70, 74, 77, 80, 84, 87, 90, 183, 276, 369,
    462, 555, 648, 741, 834, 927, 1020, -93, -186, -279,
    -372, -465, -558, -651, -744, -837, -930, -1023, -1116, -1209,
};

namespace {

struct Product {
    std::uint64_t hi, lo;
};

inline Product duzMult64(std::uint64_t a, std::uint64_t b) {
#ifdef __SIZEOF_INT128__
    unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return {static_cast<std::uint64_t>(p >> 64), static_cast<std::uint64_t>(p)};
#else
    // i386 has no 128-bit type: four 32-by-32-bit products.
    std::uint64_t const a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    std::uint64_t const p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    std::uint64_t const mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xFFFFFFFFu)};
#endif
}

// Keeps the top 64 bits of a product of two normalised values, shifted left
// once when its top bit is clear (norm 1), rounded to nearest, ties to even.
inline std::uint64_t duzNormAndRound(Product p, int& norm) {
    norm = 0;
    if ((p.hi >> 63) == 0) {
        p.hi = (p.hi << 1) | (p.lo >> 63);
        p.lo <<= 1;
        norm = 1;
    }
    std::uint64_t const half = std::uint64_t(1) << 63;
    if (p.lo > half || (p.lo == half && (p.hi & 1))) {
        if (p.hi == ~std::uint64_t(0)) {
            // Carry out of the word: 2^64 is 2^63 one binary place up. Only a
            // shifted product can be all ones here, so norm becomes 0.
            norm -= 1;
            return half;
        }
        ++p.hi;
    }
    return p.hi;
}

} // namespace

std::uint64_t duzTenScale(std::uint64_t p, int exp, int& bexp) {
    bexp = 0;
    auto times = [&](int i) {
        int norm;
        p = duzNormAndRound(duzMult64(p, DUZ_TenPower[i]), norm);
        bexp += DUZ_TwoExp[i] - norm;
    };
    if (exp == 0) return p;
    int r;
    if (exp > 0 && exp <= 27) {
        times(exp - 1);
        return p;
    }
    if (exp > 0) {
        int const n = (exp + 1) / 28;  // exp = 28n - 1 + r
        assert(n <= 11);
        r = exp - (28 * n - 1);
        times(25 + n);
    } else {
        int const n = (27 - exp) / 28;  // exp = -28n + r
        assert(n <= 13);
        r = exp + 28 * n;
        times(36 + n);
    }
    if (r != 0) times(r - 1);
    return p;
}

namespace {

constexpr int max_digits = 15;
// The parsed value is 0.d1d2... times 10^a; outside these limits of a the
// result is zero or infinity without any arithmetic.
constexpr std::int64_t min_decimal_pos = -306;
constexpr std::int64_t max_decimal_pos = 309;
// An exponent is read up to this value and no further, so that any number of
// exponent digits neither overflows nor wraps to the opposite sign.
constexpr std::int64_t exponent_cap = 1000000000;

int bit_length(std::uint64_t v) {
    return v == 0 ? 0 : 64 - __builtin_clzll(v);
}

// The digits as a normalised 64-bit value scaled by 10^dexp: the value is
// v / 2^64 * 2^sexp.
std::uint64_t scaled_digits(unsigned char const* digits, int ndigit, int dexp, int& sexp) {
    std::uint64_t v = 0;
    for (int i = 0; i < ndigit; ++i) v = v * 10 + digits[i];
    if (v == 0) return 0;
    sexp = bit_length(v);
    v <<= 64 - sexp;
    int bexp;
    v = duzTenScale(v, dexp, bexp);
    sexp += bexp;
    return v;
}

template <class F>
F duzATiDT(unsigned char const* digits, int ndigit, int dexp);

template <>
double duzATiDT<double>(unsigned char const* digits, int ndigit, int dexp) {
    int sexp = 0;
    std::uint64_t const v = scaled_digits(digits, ndigit, dexp, sexp);
    if (v == 0) return 0.0;
    std::uint64_t m = v >> 11;
    bool const guard = (v >> 10) & 1;
    if (guard && ((m & 1) || (v & 0x3FF))) {
        ++m;
        if (m >> 53) {
            m >>= 1;
            ++sexp;
        }
    }
    if (sexp > 1024) return std::numeric_limits<double>::infinity();
    if (sexp + 1022 <= 0) return 0.0;  // the parser's limits keep results normal
    std::uint64_t const bits = (static_cast<std::uint64_t>(sexp + 1022) << 52) | (m & ((std::uint64_t(1) << 52) - 1));
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

static_assert(std::numeric_limits<long double>::digits == 64, "x86 80-bit long double");

template <>
long double duzATiDT<long double>(unsigned char const* digits, int ndigit, int dexp) {
    int sexp = 0;
    std::uint64_t const v = scaled_digits(digits, ndigit, dexp, sexp);
    if (v == 0) return 0.0L;
    if (sexp > 16384) return std::numeric_limits<long double>::infinity();
    if (sexp + 16382 <= 0) return 0.0L;
    // Significand with its explicit leading bit, then sign and exponent.
    unsigned char bytes[sizeof(long double)] = {};
    std::uint16_t const se = static_cast<std::uint16_t>(sexp + 16382);
    std::memcpy(bytes, &v, 8);
    std::memcpy(bytes + 8, &se, 2);
    long double r;
    std::memcpy(&r, bytes, sizeof r);
    return r;
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

template <class F>
F duzStringToDoubleT(char const* s) {
    bool negate = false;
    if (*s == '+') {
        ++s;
    } else if (*s == '-') {
        negate = true;
        ++s;
    }
    unsigned char digits[max_digits];
    int ndigit = 0;
    std::int64_t dexp = 0;
    bool point = false;
    for (;; ++s) {
        char const c = *s;
        if (is_digit(c)) {
            if (ndigit == 0 && c == '0') {
                if (point) --dexp;
            } else if (ndigit < max_digits) {
                digits[ndigit++] = static_cast<unsigned char>(c - '0');
                if (point) --dexp;
            } else if (!point) {
                ++dexp;
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (ndigit == 0) return F(0);
    if (*s == 'e' || *s == 'E') {
        ++s;
        bool minus = false;
        if (*s == '+' || *s == ' ') {
            ++s;
        } else if (*s == '-') {
            minus = true;
            ++s;
        }
        std::int64_t e = 0;
        for (; is_digit(*s); ++s)
            if (e < exponent_cap) e = e * 10 + (*s - '0');
        dexp += minus ? -e : e;
    }
    std::int64_t const a = dexp + ndigit;
    if (a < min_decimal_pos) return F(0);
    if (a > max_decimal_pos) return negate ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
    F const r = duzATiDT<F>(digits, ndigit, static_cast<int>(dexp));
    return negate ? -r : r;
}

} // namespace
} // namespace impl

double strtod(char const* pStr) {
    return impl::duzStringToDoubleT<double>(pStr);
}

float strtof(char const* pStr) {
    return static_cast<float>(impl::duzStringToDoubleT<double>(pStr));
}

long double strtold(char const* pStr) {
    return impl::duzStringToDoubleT<long double>(pStr);
}

// Digits ---------------------------------------------------------------------

namespace {

constexpr double decLogOf2 = 0.3010299956639812;
// The smallest subnormal number divided by 10^-324.
constexpr double subnormalUnit = 4.940656458412465;

char* copy_text(char const* text, char* out) {
    std::size_t const n = std::strlen(text);
    std::memcpy(out, text, n + 1);
    return out;
}

} // namespace

char* ecvt_r(double dNumber, int nDigit, int* decimalPtr, int* pSign, char* pBuffer, std::size_t bSize) {
    std::uint64_t bits;
    std::memcpy(&bits, &dNumber, sizeof bits);
    *pSign = static_cast<int>(bits >> 63);
    *decimalPtr = 0;
    if (bSize < 2) return nullptr;
    unsigned const field = static_cast<unsigned>(bits >> 52) & 0x7FF;
    std::uint64_t const fraction = bits & ((std::uint64_t(1) << 52) - 1);

    if (field == 0x7FF) {
        if (bSize < 5) return nullptr;
        if (fraction != 0) return copy_text((fraction >> 51) ? "QNaN" : "SNaN", pBuffer);
        return copy_text(bSize > 8 ? "Infinity" : "Inf", pBuffer);
    }

    char tmpBuf[64];
    char* const end = tmpBuf + sizeof tmpBuf;
    char const* first;
    int decimalPos;
    if (field == 0) {
        std::uint64_t const w = static_cast<std::uint64_t>(static_cast<double>(fraction) * subnormalUnit);
        if (w == 0) {
            first = end - 1;
            tmpBuf[sizeof tmpBuf - 1] = '0';
            decimalPos = 0;
        } else {
            first = impl::conv::dec64_backward(w, end);
            decimalPos = static_cast<int>(end - first) - 324;
        }
    } else {
        // value = M * 2^c = W * 10^d with W = M * 2^(c - d) * 5^-d of 15 to 17
        // digits. Only the first 15 or 16 of them are exact: the scale
        // carries the rounding of pow and of the products.
        std::uint64_t const m = fraction | (std::uint64_t(1) << 52);
        int const c = static_cast<int>(field) - 1075;
        int const decPower = static_cast<int>(c * decLogOf2);
        double const scale = std::pow(2.0, c - decPower) * std::pow(5.0, -decPower);
        std::uint64_t const w = static_cast<std::uint64_t>(static_cast<double>(m) * scale);
        first = impl::conv::dec64_backward(w, end);
        decimalPos = decPower + static_cast<int>(end - first);
    }

    std::size_t n = static_cast<std::size_t>(end - first);
    if (static_cast<unsigned int>(nDigit) < n) n = static_cast<unsigned int>(nDigit);
    if (bSize - 1 < n) n = bSize - 1;
    std::memcpy(pBuffer, first, n);
    pBuffer[n] = '\0';
    *decimalPtr = decimalPos;
    return pBuffer;
}

// Short text -------------------------------------------------------------------

namespace {

struct Digits {
    char text[64];
    std::size_t count;
};

// Writes '-' when shift is set and returns the next position.
char* put_sign(char* p, unsigned shift) {
    if (shift) *p++ = '-';
    return p;
}

// The decimal digits of an exponent.
struct Exponent {
    char power[12];
    char const* first;
    std::size_t digits;
    explicit Exponent(int value) {
        char* const end = power + sizeof power;
        first = impl::write_integer_backward(value, end, impl::FmtFlags_dec);
        digits = static_cast<std::size_t>(end - first);
    }
};

// Ends a text at p with 'e', the sign and the exponent, and the NUL when
// there is room for it.
char* put_exponent(char* p, char sign, Exponent const& e, char* pBuffer, std::size_t bSize) {
    *p++ = 'e';
    *p++ = sign;
    std::memcpy(p, e.first, e.digits);
    p += e.digits;
    if (static_cast<std::size_t>(p - pBuffer) < bSize) *p = '\0';
    return pBuffer;
}

// d.ddd e+x: the first digit, a point and up to nDigit - 1 further digits,
// fewer when the buffer is short, then the exponent; the NUL when there is
// room for it.
char* positivePower(int decimalPos, int nDigit, unsigned shift, Digits const& d, char* pBuffer, std::size_t bSize) {
    Exponent const exp(decimalPos - 1);
    std::size_t const need = shift + 3 + exp.digits;  // sign, digit, "e+", exponent
    if (bSize < need) return nullptr;
    std::size_t const spare = bSize - need;  // for the point, the digits and the NUL
    std::size_t k = d.count - 1;
    if (static_cast<std::size_t>(nDigit - 1) < k) k = static_cast<std::size_t>(nDigit - 1);
    if (spare < 2) k = 0;
    else if (spare - 2 < k) k = spare - 2;
    char* p = put_sign(pBuffer, shift);
    *p++ = d.text[0];
    if (k != 0) {
        *p++ = '.';
        std::memcpy(p, d.text + 1, k);
        p += k;
    }
    return put_exponent(p, '+', exp, pBuffer, bSize);
}

// 0.ddd for a decimal position of 0, else 0.ddd e-x with up to nDigit - 1
// digits. At least one digit must fit: "0.e-5" would read as zero.
char* nonPositivePower(int decimalPos, int nDigit, unsigned shift, Digits const& d, char* pBuffer,
                       std::size_t bSize) {
    if (decimalPos == 0) {
        if (bSize < shift + 4) return nullptr;
        std::size_t k = d.count;
        if (bSize - shift - 3 < k) k = bSize - shift - 3;
        char* p = put_sign(pBuffer, shift);
        *p++ = '0';
        *p++ = '.';
        std::memcpy(p, d.text, k);
        p[k] = '\0';
        return pBuffer;
    }
    Exponent const exp(-decimalPos);
    std::size_t const need = shift + 4 + exp.digits;  // sign, "0.", "e-", exponent
    if (bSize <= need) return nullptr;
    std::size_t const spare = bSize - need;  // for the digits and the NUL
    std::size_t k = d.count;
    if (static_cast<std::size_t>(nDigit - 1) < k) k = static_cast<std::size_t>(nDigit - 1);
    std::size_t const fit = spare >= 2 ? spare - 1 : spare;
    if (fit < k) k = fit;
    char* p = put_sign(pBuffer, shift);
    *p++ = '0';
    *p++ = '.';
    std::memcpy(p, d.text, k);
    return put_exponent(p + k, '-', exp, pBuffer, bSize);
}

// Digits before the point beyond those available are zeros; the fraction is
// cut so that the text and its NUL fit.
char* plainForm(int decimalPos, unsigned shift, Digits const& d, char* pBuffer, std::size_t bSize) {
    std::size_t const ipart = static_cast<std::size_t>(decimalPos);
    char* p = put_sign(pBuffer, shift);
    for (std::size_t i = 0; i < ipart; ++i) *p++ = i < d.count ? d.text[i] : '0';
    *p++ = '.';
    std::size_t const room = bSize - 1 - static_cast<std::size_t>(p - pBuffer);
    std::size_t k = d.count > ipart ? d.count - ipart : 0;
    if (room < k) k = room;
    std::memcpy(p, d.text + ipart, k);
    p[k] = '\0';
    return pBuffer;
}

char* infinityText(bool negative, char* pBuffer, std::size_t bSize) {
    char const* text = negative ? "-Infinity" : "Infinity";
    if (std::strlen(text) >= bSize) text = negative ? "-Inf" : "Inf";
    if (std::strlen(text) >= bSize) return nullptr;
    return copy_text(text, pBuffer);
}

} // namespace

char* dtoa(double dNumber, int nDigit, char* pBuffer, std::size_t bSize) {
    if (bSize <= 2 || nDigit <= 1) return nullptr;
    if (std::isnan(dNumber)) return nullptr;  // the caller writes "NaN"
    if (std::isinf(dNumber)) return infinityText(dNumber < 0, pBuffer, bSize);
    Digits d;
    int decimalPos, nSign;
    if (!ecvt_r(dNumber, nDigit, &decimalPos, &nSign, d.text, bSize < sizeof d.text ? bSize : sizeof d.text))
        return nullptr;
    d.count = std::strlen(d.text);
    unsigned const shift = nSign ? 1 : 0;
    if (decimalPos > 0 && decimalPos < nDigit && static_cast<std::size_t>(decimalPos) < bSize - 1 - shift)
        return plainForm(decimalPos, shift, d, pBuffer, bSize);
    if (decimalPos > 0) return positivePower(decimalPos, nDigit, shift, d, pBuffer, bSize);
    return nonPositivePower(decimalPos, nDigit, shift, d, pBuffer, bSize);
}

} // namespace duz
