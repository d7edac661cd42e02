// Floating-point text conversion: known answers for the library's own digit
// and text rules, and digits and values checked against glibc (printf with
// exact digits, strtod, strtold) where its rules and glibc's agree: at most 15
// significant digits, away from the limits and from digit boundaries.
#include "duz/conversion"
#include "duz/impl/float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

double from_bits(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// glibc's exact decimal expansion of v > 0: 40 digits and the decimal
// position (v = 0.d1d2... * 10^pos).
struct Exact {
    std::string digits;
    int pos;
};

Exact exact_digits(double v) {
    char g[80];
    std::snprintf(g, sizeof g, "%.39e", v);
    Exact e;
    e.digits = std::string(1, g[0]) + std::string(g + 2, 39);
    e.pos = std::atoi(std::strchr(g, 'e') + 1) + 1;
    return e;
}

// The first 17 digits as a number, missing digits counted as zeros.
long long first17(const std::string& digits) {
    std::string d = digits.substr(0, 17);
    d.resize(17, '0');
    return std::atoll(d.c_str());
}

TEST(FloatText, EcvtKnownAnswers) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int nDigit;
        std::size_t bSize;
        const char* text;  // null: the call gives null
        int decpt;
        int sign;
    } const cases[] = {
        {0.5, 6, 32, "500000", 0, 0},
        {-0.0, 6, 32, "0", 0, 1},
        {0.0, 6, 32, "0", 0, 0},
        {1234567.0, 6, 32, "123456", 7, 0},  // cut, not rounded
        {2.0 / 3.0, 6, 32, "666666", 0, 0},
        {-2.0 / 3.0, 6, 32, "666666", 0, 1},
        {0.999999999, 3, 32, "999", 0, 0},
        {1.5e300, 4, 32, "1500", 301, 0},
        {-2.5e-300, 3, 32, "250", -299, 1},
        {inf, 6, 16, "Infinity", 0, 0},
        {inf, 6, 9, "Infinity", 0, 0},
        {inf, 6, 8, "Inf", 0, 0},
        {-inf, 6, 6, "Inf", 0, 1},
        {inf, 6, 4, nullptr, 0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 6, 16, "QNaN", 0, 0},
        {from_bits(0xFFF8000000000000u), 6, 16, "QNaN", 0, 1},
        {from_bits(0x7FF0000000000001u), 6, 16, "SNaN", 0, 0},
        {from_bits(1), 3, 32, "4", -323, 0},                         // smallest subnormal
        {from_bits(2), 3, 32, "9", -323, 0},                         // 9.88e-324, cut
        {from_bits(0x000FFFFFFFFFFFFFu), -1, 32, "22250738585072008", -307, 0},  // largest subnormal
        {1.0, -1, 32, "1000000000000000", 1, 0},                     // all digits for a negative count
        {1.0, 100, 32, "1000000000000000", 1, 0},
        {1.0, 0, 32, "", 1, 0},                                      // no digit, position still set
        {123.456, 6, 4, "123", 3, 0},                                // the buffer cuts the digits
        {123.456, 6, 2, "1", 3, 0},
        {123.456, 6, 1, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " digits " + std::to_string(c.nDigit) + " size " +
                     std::to_string(c.bSize));
        char buf[40];
        std::memset(buf, '#', sizeof buf);
        int decpt = 77, sign = 77;
        char* r = duz::ecvt_r(c.value, c.nDigit, &decpt, &sign, buf, c.bSize);
        EXPECT_EQ(sign, c.sign);
        EXPECT_EQ(decpt, c.decpt);
        if (c.text == nullptr) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_EQ(r, buf);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[std::strlen(c.text) + 1], '#');
    }
}

TEST(FloatText, EcvtDigitsMatchGlibcToFifteenDigits) {
    // Normal values of every exponent: the decimal position is glibc's and
    // the digits are the exact ones to within one unit of the fifteenth digit
    // (W may have only 15 digits) plus the rounding of the scale factor.
    std::mt19937_64 rng(20261212);
    for (int i = 0; i < 20000; ++i) {
        double v = std::fabs(from_bits(rng()));
        if (!std::isnormal(v)) continue;
        char buf[64];
        int decpt, sign;
        ASSERT_EQ(duz::ecvt_r(v, -1, &decpt, &sign, buf, sizeof buf), buf);
        Exact e = exact_digits(v);
        SCOPED_TRACE(e.digits);
        std::size_t const n = std::strlen(buf);
        EXPECT_GE(n, 15u);
        EXPECT_LE(n, 17u);
        EXPECT_EQ(decpt, e.pos);
        EXPECT_LE(std::llabs(first17(buf) - first17(e.digits)), 110);
        EXPECT_EQ(sign, 0);
    }
}

TEST(FloatText, DtoaKnownAnswers) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int nDigit;
        std::size_t bSize;
        const char* text;  // null: the call gives null
        bool terminated;
    } const cases[] = {
        {1234.5, 12, 66, "1234.50000000", true},
        {-2.5, 12, 66, "-2.50000000000", true},
        {0.5, 12, 66, "0.500000000000", true},
        {0.0625, 12, 66, "0.62500000000e-1", true},
        {1099511627776.0, 12, 66, "1.09951162777e+12", true},  // 2^40
        {-1099511627776.0, 12, 66, "-1.09951162777e+12", true},
        {123456789012.0, 12, 66, "1.23456789012e+11", true},  // as many integer digits as nDigit
        {12345678901.5, 12, 66, "12345678901.5", true},
        {1.5e300, 12, 66, "1.50000000000e+300", true},
        {-0.0009765625, 12, 66, "-0.97656250000e-3", true},  // -2^-10
        {3.12345678901234e-200, 12, 66, "0.31234567890e-199", true},
        {0.0, 12, 66, "0.0", true},
        {-0.0, 12, 66, "-0.0", true},
        {2.0 / 3.0, 4, 66, "0.6666", true},
        {1.25, 2, 66, "1.2", true},
        {1234.5, 1, 66, nullptr, false},
        {1234.5, 12, 2, nullptr, false},
        // Short buffers: the fraction is cut to what fits, then the
        // exponent form takes over.
        {1234.5, 12, 8, "1234.50", true},
        {-1234.5, 12, 7, "-1234.", true},
        {1234.5, 12, 6, "1234.", true},
        {1234.5, 12, 5, "1e+3", true},         // the integer digits do not fit
        {1234.5, 12, 4, "1e+3", false},        // just the mandatory part, no NUL
        {-1234.5, 12, 4, nullptr, false},
        {1099511627776.0, 12, 10, "1.099e+12", true},
        {1099511627776.0, 12, 11, "1.0995e+12", true},
        {0.0625, 12, 8, "0.62e-1", true},
        {0.0625, 12, 7, "0.6e-1", true},
        {0.0625, 12, 6, "0.6e-1", false},      // one digit, no room for the NUL
        {0.0625, 12, 5, nullptr, false},       // not even one digit fits
        {0.5, 12, 4, "0.5", true},
        {-0.5, 12, 4, nullptr, false},
        {inf, 12, 66, "Infinity", true},
        {-inf, 12, 66, "-Infinity", true},
        {-inf, 12, 6, "-Inf", true},
        {inf, 12, 3, nullptr, false},
        {std::numeric_limits<double>::quiet_NaN(), 12, 66, nullptr, false},  // the caller writes NaN
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " digits " + std::to_string(c.nDigit) + " size " +
                     std::to_string(c.bSize));
        char buf[80];
        std::memset(buf, '#', sizeof buf);
        char* r = duz::dtoa(c.value, c.nDigit, buf, c.bSize);
        if (c.text == nullptr) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_EQ(r, buf);
        std::size_t const n = std::strlen(c.text);
        EXPECT_EQ(std::string(buf, n), c.text);
        EXPECT_EQ(buf[n], c.terminated ? '\0' : '#');
        if (c.bSize < sizeof buf) {
            EXPECT_EQ(buf[c.bSize], '#') << "wrote past the buffer";
        }
    }
}

TEST(FloatText, DtoaNeverWritesPastTheBuffer) {
    const double values[] = {1234.5, -1234.5, 0.0625, -0.0625, 1.5e300, -3.12345678901234e-200, 0.5, -0.0, 1e-310};
    for (double v : values) {
        for (std::size_t size = 0; size < 24; ++size) {
            char buf[32];
            std::memset(buf, '#', sizeof buf);
            char* r = duz::dtoa(v, 12, buf, size);
            for (std::size_t i = size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << v << " size " << size;
            if (r != nullptr) {
                // Whatever is written reads back as the value to the digits kept.
                std::string text(buf, strnlen(buf, size));
                double back = std::strtod(text.c_str(), nullptr);
                EXPECT_NEAR(back, v, std::fabs(v) * 0.5) << text;
            }
        }
    }
}

TEST(FloatText, DtoaDigitsMatchGlibc) {
    // Twelve digits, cut (eleven in the form with a negative exponent): the
    // text read back by glibc is the exact value cut to those digits, skipping values whose thirteenth to seventeenth exact
    // digits lie within the scale's rounding of a digit boundary.
    std::mt19937_64 rng(7);
    int checked = 0;
    for (int i = 0; i < 20000; ++i) {
        double v = from_bits(rng());
        if (!std::isnormal(v)) continue;
        Exact e = exact_digits(std::fabs(v));
        long long const tail = std::atoll(e.digits.substr(12, 5).c_str());
        if (tail < 200 || tail > 99800) continue;
        char buf[66];
        ASSERT_EQ(duz::dtoa(v, 12, buf, sizeof buf), buf);
        SCOPED_TRACE(buf);
        char ref[40];
        std::size_t const kept = e.pos < 0 ? 11 : 12;
        std::snprintf(ref, sizeof ref, "%s0.%se%d", v < 0 ? "-" : "", e.digits.substr(0, kept).c_str(), e.pos);
        EXPECT_EQ(std::strtod(buf, nullptr), std::strtod(ref, nullptr));
        ++checked;
    }
    EXPECT_GT(checked, 15000);
}

TEST(FloatText, StrtodKnownAnswers) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        double value;
    } const cases[] = {
        {"1.5", 1.5},
        {"-.25e1", -2.5},
        {"+.25E+1", 2.5},
        {"1e 2", 100.0},  // a blank after the e counts as '+'
        {"1e", 1.0},
        {"1ex", 1.0},
        {"1e+", 1.0},
        {"1e-x", 1.0},
        {"2.5.5", 2.5},   // a second point ends the number
        {"25.", 25.0},
        {"abc", 0.0},
        {"", 0.0},
        {".", 0.0},
        {"-0", 0.0},
        {"-0.000e5", 0.0},
        {" 1", 0.0},      // no white space is skipped
        {"+-1", 0.0},
        {"1e309", inf},
        {"-1e309", -inf},
        {"1e-307", 1e-307},
        {"1e-308", 0.0},
        {"-1e-308", 0.0},
        {"12345678901234567", 12345678901234500.0},  // digits after the fifteenth count as zeros
        {"1234567890123456789e-4", 123456789012345.0},
        {"0.123456789012345678", 0.123456789012345},  // and after the point are dropped
        {"0.0000001234", 1.234e-7},
        {"000123.4500", 123.45},
        // Exponents of any length saturate instead of wrapping around.
        {"1e99999999999999999999", inf},
        {"-1e99999999999999999999", -inf},
        {"1e-99999999999999999999", 0.0},
        {"1e4294967297", inf},      // 2^32 + 1
        {"1e-4294967295", 0.0},
        {"1e2147483648", inf},
        {"0.1e00000000000000000000000000000000000000002", 10.0},
        {"1.7976931348623e308", 1.7976931348623e308},
        {"1.8e308", inf},           // inside the limits, beyond the range
        {"9.99e309", inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        double d = duz::strtod(c.text);
        EXPECT_EQ(d, c.value);
        EXPECT_EQ(std::signbit(d), std::signbit(c.value));
    }
    // Long mantissas move the decimal position by their length.
    std::string const zeros(400, '0');
    EXPECT_EQ(duz::strtod(("0." + zeros + "1e400").c_str()), 0.1);
    EXPECT_EQ(duz::strtod(("1" + zeros + "e-398").c_str()), 100.0);
    EXPECT_EQ(duz::strtod(("1" + zeros).c_str()), std::numeric_limits<double>::infinity());
    EXPECT_EQ(duz::strtod(("0." + zeros + "1").c_str()), 0.0);
}

TEST(FloatText, StrtodMatchesGlibc) {
    // Texts that glibc reads to the same double: at most 15 digits and inside
    // the limits.
    const char* const texts[] = {
        "0.1", "0.2", "0.3", "1", "3.14159265358979", "2.71828182845905", "123456789012345", "65536",
        "299792458", "6.02214076e23", "1.602176634e-19", "6.62607015e-34", "1e22", "1e23", "-0.000123",
        "4.9406564584124e-300", "1e-306", "1.5e308", "7.2057594037928e16", "9007199254740.99", "0.000001",
        "1234.5", "-99999.999999999",
    };
    for (const char* t : texts) {
        EXPECT_EQ(duz::strtod(t), std::strtod(t, nullptr)) << t;
    }
}

TEST(FloatText, StrtodIsWithinOneUlpOfGlibc) {
    // The scaling rounds to 64 bits between multiplications and decides the
    // final rounding on ten bits, so a value near a halfway point may land one
    // unit in the last place away from glibc's correctly rounded result.
    std::mt19937_64 rng(99);
    int exact = 0, total = 0;
    for (int i = 0; i < 50000; ++i) {
        char digits[20];
        std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(rng() % 1000000000000000u));
        digits[1 + rng() % 15] = '\0';
        int const point = static_cast<int>(rng() % 17);
        std::string text = digits;
        if (static_cast<std::size_t>(point) <= text.size()) text.insert(static_cast<std::size_t>(point), ".");
        text += "e" + std::to_string(static_cast<int>(rng() % 600) - 300);
        if (rng() & 1) text.insert(0, "-");
        double const g = std::strtod(text.c_str(), nullptr);
        if (g == 0 || std::fabs(g) < 1e-300 || std::fabs(g) > 1e300) continue;
        double const d = duz::strtod(text.c_str());
        ++total;
        if (d == g) {
            ++exact;
            continue;
        }
        EXPECT_TRUE(d == std::nextafter(g, 0.0) || d == std::nextafter(g, 2 * g)) << text;
    }
    EXPECT_GT(exact, total - total / 500);  // about one in four thousand differs
}

TEST(FloatText, StrtofAndStrtold) {
    EXPECT_EQ(duz::strtof("0.1"), static_cast<float>(0.1));
    EXPECT_EQ(duz::strtof("-2.5"), -2.5f);
    EXPECT_EQ(duz::strtof("1e39"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(duz::strtof("1e-46"), 0.0f);
    EXPECT_EQ(duz::strtold("1e400"), std::numeric_limits<long double>::infinity());
    EXPECT_EQ(duz::strtold("-1e400"), -std::numeric_limits<long double>::infinity());
    EXPECT_EQ(duz::strtold("1e-400"), 0.0L);
    EXPECT_EQ(duz::strtold("1e-99999999999999999999"), 0.0L);
    EXPECT_EQ(duz::strtold("1.5"), 1.5L);
    EXPECT_EQ(duz::strtold("-.25e1"), -2.5L);
    EXPECT_EQ(duz::strtold("123456789012345"), 123456789012345.0L);
    EXPECT_EQ(duz::strtold("1e27"), 1e27L);  // one exact power
    // Inside the limits the 64-bit significand is glibc's to within the
    // rounding of three multiplications.
    const char* const texts[] = {"0.1", "3.14159265358979", "6.02214076e23", "1.602176634e-19", "1e-306",
                                 "1.5e308", "9.87654321e-250", "4.4e200"};
    for (const char* t : texts) {
        long double const g = std::strtold(t, nullptr);
        EXPECT_LE(std::fabs(duz::strtold(t) - g), std::ldexp(std::fabs(g), -62)) << t;
    }
}

TEST(FloatText, PowersOfTenTableIsGlibcsRounding) {
    // Every entry is 10^k rounded to 64 bits, which is also what glibc's
    // correctly rounded strtold gives for "1e<k>".
    for (int i = 0; i < 50; ++i) {
        int k;
        if (i <= 26) k = i + 1;
        else if (i <= 36) k = 28 * (i - 25) - 1;
        else k = -28 * (i - 36);
        std::string text = "1e" + std::to_string(k);
        long double const g = std::strtold(text.c_str(), nullptr);
        long double const t = std::ldexp(static_cast<long double>(duz::impl::DUZ_TenPower[i]),
                                         duz::impl::DUZ_TwoExp[i] - 64);
        EXPECT_EQ(t, g) << text;
        EXPECT_NE(duz::impl::DUZ_TenPower[i] >> 63, 0u) << text;
    }
    for (int i = 50; i < 80; ++i) EXPECT_EQ(duz::impl::DUZ_TenPower[i], 0u);
}

TEST(FloatText, TenScaleSplitsLargeExponents) {
    // 10^exp by one or two multiplications, compared with glibc's strtold.
    for (int exp : {-364, -336, -300, -57, -56, -29, -28, -27, -1, 1, 27, 28, 54, 55, 56, 300, 307, 334}) {
        int bexp = 0;
        std::uint64_t const v = duz::impl::duzTenScale(std::uint64_t(1) << 63, exp, bexp);
        long double const t = std::ldexp(static_cast<long double>(v), bexp + 1 - 64);
        long double const g = std::strtold(("1e" + std::to_string(exp)).c_str(), nullptr);
        EXPECT_LE(std::fabs(t - g), std::ldexp(g, -62)) << exp;
    }
}

} // namespace
