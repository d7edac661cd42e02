// Integer text conversion: known answers, and every writer and reader checked
// against glibc and libstdc++ (std::to_chars, snprintf, strtoull) over tables
// of values that include each type's limits.
#include "duz/conversion"
#include "support/skip.h"

#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using duz::impl::FmtFlags;
using duz::impl::FmtFlags_dec;
using duz::impl::FmtFlags_hex;
using duz::impl::FmtFlags_oct;
using duz::impl::FmtFlags_uppercase;

// The digits end just before end, and the returned p is where the text begins, so the result is
// the range [p, end).
template <class T>
std::string backward(T v, FmtFlags flags) {
    char buf[80];
    char* end = buf + sizeof buf;
    char* p = duz::impl::write_integer_backward<T>(v, end, flags);
    return std::string(p, end);
}

// The values every type is checked with: limits, their neighbours, powers of
// ten and two around them, and a spread of pseudo-random patterns.
template <class T>
std::vector<T> sample_values() {
    using L = std::numeric_limits<T>;
    // The casts are needed because min() + 1 and max() - 1 are computed in int for the narrow
    // types.
    std::vector<T> v = {L::min(), static_cast<T>(L::min() + 1), L::max(), static_cast<T>(L::max() - 1),
                        T(0), T(1), T(9), T(10), T(99), T(100)};
    if (L::is_signed) {
        v.push_back(static_cast<T>(-1));
        v.push_back(static_cast<T>(-10));
    }
    std::uint64_t p10 = 10;
    // Adds 10^k - 1, 10^k and, for signed types, -10^k while 10^k still fits below the type's
    // maximum.
    for (int i = 0; i < 20 && p10 <= static_cast<std::uint64_t>(L::max()); ++i, p10 *= 10) {
        v.push_back(static_cast<T>(p10 - 1));
        v.push_back(static_cast<T>(p10));
        if (L::is_signed) v.push_back(static_cast<T>(0 - static_cast<std::int64_t>(p10)));
        // 10^19 is above UINT64_MAX / 10, so the loop stops before p10 *= 10 would wrap past 2^64.
        if (p10 > UINT64_MAX / 10) break;
    }
    // One value per single set bit from bit 1 up to the top bit; 1 itself is already listed.
    for (unsigned b = 1; b < sizeof(T) * 8; ++b) v.push_back(static_cast<T>(std::uint64_t(1) << b));
    // A fixed xorshift sequence with shifts 13, 7 and 17 gives the same patterns on every run, and
    // shifting by i % 64 varies their bit length so wide types also get short values.
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 200; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        v.push_back(static_cast<T>(x >> (i % 64)));
    }
    return v;
}

template <class T>
std::string reference(T v, int base) {
    // std::to_chars prints the minus sign itself; octal and hexadecimal show
    // the bit pattern, and a plain char is always the byte 0..255.
    char buf[80];
    std::to_chars_result r;
    // A plain char may be signed, so it goes through unsigned char: 0xFF prints as 255 in decimal,
    // not -1.
    if (std::is_same<T, char>::value) {
        r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned char>(v), base);
    } else if (base == 10) {
        r = std::to_chars(buf, buf + sizeof buf, v, base);
    } else {
        // Bases 8 and 16 print the two's complement pattern of the type's width, so int -1 gives
        // ffffffff.
        r = std::to_chars(buf, buf + sizeof buf, static_cast<std::make_unsigned_t<T>>(v), base);
    }
    return std::string(buf, r.ptr);
}

template <class T>
class IntegerTextTyped : public ::testing::Test {};

using AllIntegers = ::testing::Types<char, signed char, unsigned char, short, unsigned short, int, unsigned int, long,
                                     unsigned long, long long, unsigned long long>;
TYPED_TEST_SUITE(IntegerTextTyped, AllIntegers);

// Each sample is written in every form the flags select; FmtFlags(0) has no base bit and must give
// decimal as well.
TYPED_TEST(IntegerTextTyped, WritersMatchToCharsInEveryBase) {
    using T = TypeParam;
    for (T v : sample_values<T>()) {
        // The cast makes char samples show as numbers in the trace.
        SCOPED_TRACE(std::to_string(static_cast<long long>(v)));
        std::string upper = reference(v, 16);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        struct {
            FmtFlags flags;
            std::string text;
        } const forms[] = {{FmtFlags_dec, reference(v, 10)},
                           {FmtFlags(0), reference(v, 10)},
                           {FmtFlags_hex, reference(v, 16)},
                           {FmtFlags_oct, reference(v, 8)},
                           {FmtFlags_hex | FmtFlags_uppercase, upper}};
        for (const auto& f : forms) {
            EXPECT_EQ(backward<T>(v, f.flags), f.text);
            // Without a width the text is placed straight, not copied.
            char buf[40];
            std::memset(buf, '#', sizeof buf);
            // With width 0 the result is the text length plus one for the NUL written; the '#'
            // after the NUL shows no further byte was touched.
            EXPECT_EQ(duz::impl::write_integer<T>(v, buf, f.flags, 0), f.text.size() + 1);
            EXPECT_EQ(std::string(buf, f.text.size() + 2), f.text + '\0' + '#');
        }
    }
}

TYPED_TEST(IntegerTextTyped, IToAMatchesStrtoullRoundTripInEveryRadix) {
    using T = TypeParam;
    using U = std::make_unsigned_t<std::conditional_t<std::is_same<T, char>::value, unsigned char, T>>;
    for (T v : sample_values<T>()) {
        for (int radix = 2; radix <= 36; ++radix) {
            char buf[80];
            std::memset(buf, '#', sizeof buf);
            // iToA returns buf when the number and its NUL fit in the 80 bytes given.
            ASSERT_EQ(duz::impl::iToA<T>(v, buf, sizeof buf, radix, 0), buf);
            SCOPED_TRACE(std::string(buf) + " radix " + std::to_string(radix));
            EXPECT_EQ(buf[std::strlen(buf) + 1], '#');  // nothing written after the NUL
            char* end = nullptr;
            errno = 0;
            // strtoull must stop at the NUL with errno still 0, so the whole text is a valid
            // in-range number in that radix.
            unsigned long long back = std::strtoull(buf, &end, radix);
            EXPECT_EQ(*end, '\0');
            EXPECT_EQ(errno, 0);
            // Only signed non-char types print a minus sign, and only in radix 10; char takes the
            // bit-pattern branch with the unsigned types.
            if (radix == 10 && std::is_signed<T>::value && !std::is_same<T, char>::value) {
                EXPECT_EQ(buf, reference(v, 10));
            } else {
                // Every radix but 10 shows the bit pattern of the type's width.
                EXPECT_EQ(back, static_cast<unsigned long long>(static_cast<U>(v)));
                // Radix 16 writes lower-case letters, the others upper case.
                std::string expected = reference(static_cast<U>(v), radix);
                if (radix != 16)
                    for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                EXPECT_EQ(buf, expected);
            }
        }
    }
}

TYPED_TEST(IntegerTextTyped, WriteIntegerMatchesSnprintfWidths) {
    using T = TypeParam;
    for (T v : sample_values<T>()) {
        std::string text = reference(v, 10);
        SCOPED_TRACE(text);
        char buf[80];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(duz::impl::write_integer<T>(v, buf, FmtFlags_dec, 0), text.size() + 1);
        EXPECT_STREQ(buf, text.c_str());
        // A zero-padded positive value is what printf writes with %0*llu.
        if (text[0] != '-') {
            char ref[80];
            // stoull reparses the decimal text into the unsigned long long that %0*llu expects.
            std::snprintf(ref, sizeof ref, "%0*llu", 25, static_cast<unsigned long long>(std::stoull(text)));
            // Refilling with '#' keeps the previous call's NUL from hiding a missing or extra one.
            std::memset(buf, '#', sizeof buf);
            // With a width the result is the width itself and no NUL is written, so byte 25 must
            // still be '#'.
            EXPECT_EQ(duz::impl::write_integer<T>(v, buf, FmtFlags_dec, 25), 25u);
            EXPECT_EQ(std::string(buf, 26), std::string(ref) + "#");
        }
    }
}

// The rows pin the width rule: zeros go before any minus sign ("00-5"), and a text longer than the
// width keeps only its last width characters while the result still counts all of them, so -12345
// with width 3 writes "345" and returns 6.
TEST(IntegerText, WriteIntegerKnownAnswers) {
    struct Case {
        long long value;
        FmtFlags flags;
        int width;
        unsigned int result;
        const char* text;  // bytes written, NUL included when written
        unsigned int bytes;
    };
    const Case cases[] = {
        {0, FmtFlags_dec, 0, 2, "0", 2},
        {12345, FmtFlags_dec, 3, 5, "345", 3},
        {7, FmtFlags_hex, 4, 4, "0007", 4},
        {-5, FmtFlags_dec, 4, 4, "00-5", 4},
        {-5, FmtFlags_dec, 2, 2, "-5", 2},
        {-12345, FmtFlags_dec, 3, 6, "345", 3},
        {255, FmtFlags_hex | FmtFlags_uppercase, 0, 3, "FF", 3},
        {8, FmtFlags_oct, 3, 3, "010", 3},
        {42, FmtFlags_dec, -3, 3, "42", 3},  // a negative width counts as none
        {INT_MIN, FmtFlags_dec, 0, 12, "-2147483648", 12},
        {INT_MAX, FmtFlags_dec, 10, 10, "2147483647", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char buf[40];
        std::memset(buf, '#', sizeof buf);
        // Every row value fits an int, so the cast loses nothing.
        EXPECT_EQ(duz::impl::write_integer<int>(static_cast<int>(c.value), buf, c.flags, c.width), c.result);
        EXPECT_EQ(std::string(buf, c.bytes), std::string(c.text, c.bytes));
        EXPECT_EQ(buf[c.bytes], '#') << "wrote past the text";
    }
}

TEST(IntegerText, BackwardWriterKnownAnswers) {
    // A plain char prints as its byte value, so 0xFF gives "255"; hex and octal of negative values
    // show the full bit pattern.
    EXPECT_EQ(backward<char>(static_cast<char>(0xFF), FmtFlags_dec), "255");
    EXPECT_EQ(backward<char>(static_cast<char>(0x80), FmtFlags_hex), "80");
    EXPECT_EQ(backward<int>(-1, FmtFlags_hex), "ffffffff");
    EXPECT_EQ(backward<int>(-1, FmtFlags_oct), "37777777777");
    EXPECT_EQ(backward<long long>(-1, FmtFlags_hex | FmtFlags_uppercase), "FFFFFFFFFFFFFFFF");
    // LLONG_MIN must print whole, although its magnitude exceeds every positive long long.
    EXPECT_EQ(backward<long long>(LLONG_MIN, FmtFlags_dec), "-9223372036854775808");
    EXPECT_EQ(backward<unsigned long long>(ULLONG_MAX, FmtFlags_oct), "1777777777777777777777");
    EXPECT_EQ(backward<unsigned char>(0, FmtFlags_hex), "0");
    // Both base bits set is no base of its own: decimal.
    EXPECT_EQ(backward<int>(-10, FmtFlags_hex | FmtFlags_oct), "-10");
    // The text ends just before end and nothing is written there.
    char buf[8] = "#######";
    // "42" ends at buf + 3, so it fills buf[1] and buf[2], the result is buf + 1, and buf[3] keeps
    // its '#'.
    EXPECT_EQ(duz::impl::write_integer_backward<int>(42, buf + 3, FmtFlags_dec), buf + 1);
    EXPECT_STREQ(buf, "#42####");
}

// On the other build long is 64 bits and is covered by the typed tests.
TEST(IntegerText, LongIsThirtyTwoBitsI386Only) {
    if (sizeof(long) != 4) VELDRA_SKIP_BY_DESIGN("long is 32 bits on the i386 build only");
    EXPECT_EQ(backward<long>(LONG_MIN, FmtFlags_dec), "-2147483648");
    EXPECT_EQ(backward<long>(-1L, FmtFlags_hex), "ffffffff");
    EXPECT_EQ(backward<unsigned long>(ULONG_MAX, FmtFlags_oct), "37777777777");
}

TEST(IntegerText, HexCharTables) {
    // Each table holds the sixteen digits in its case, then an x in the same case.
    EXPECT_STREQ(duz::impl::hexCharTable(false), "0123456789abcdefx");
    EXPECT_STREQ(duz::impl::hexCharTable(true), "0123456789ABCDEFX");
    // Two calls give the same pointer, so the table is fixed, not built per call.
    EXPECT_EQ(duz::impl::hexCharTable(true), duz::impl::hexCharTable(true));
}

// length counts the NUL; iToA returns buf only when the text fits whole, otherwise null after
// writing what it can. Without a width a long text is cut to length - 1 characters and terminated
// ("123" for 123456 in 4 bytes). With a width exactly width characters and no NUL are written,
// zeros going before a minus sign; a width below the digit count keeps the last digits, one above
// length keeps the first length characters, and both fail.
TEST(IntegerText, IToAKnownAnswers) {
    struct Case {
        long long value;
        unsigned int length;
        int radix;
        unsigned int width;
        bool ok;
        const char* bytes;  // what lands in the buffer, NUL included where written
        unsigned int count;
    };
    const Case cases[] = {
        {255, 3, 16, 0, true, "ff", 3},
        {255, 2, 16, 0, false, "f", 2},
        {5, 10, 2, 0, true, "101", 4},
        {0, 10, 2, 0, true, "0", 2},
        {5, 10, 2, 6, true, "000101", 6},
        {35, 10, 36, 0, true, "Z", 2},
        {36 * 36 - 1, 10, 36, 0, true, "ZZ", 3},
        {-1, 40, 2, 0, true, "11111111111111111111111111111111", 33},
        {-1, 40, 3, 0, true, "102002022201221111210", 22},  // 2^32 - 1 in base 3
        {-7, 40, 10, 0, true, "-7", 3},
        {-7, 4, 10, 4, true, "00-7", 4},
        {123456, 40, 10, 3, false, "456", 3},   // too narrow: the last digits
        {123456, 40, 7, 3, false, "634", 3},    // 123456 is 1022634 in base 7
        {123456, 4, 10, 0, false, "123", 4},    // too short: cut and terminated
        {123456, 7, 10, 0, true, "123456", 7},  // exactly fits
        {123, 4, 10, 6, false, "0001", 4},      // width beyond length: first length characters
        {123, 2, 5, 6, false, "00", 2},
        {123, 5, 10, 5, true, "00123", 5},
        {1, 1, 10, 0, false, "", 1},            // room for the NUL only
        {1, 1, 10, 1, true, "1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bytes) + " radix " + std::to_string(c.radix));
        char buf[48];
        std::memset(buf, '#', sizeof buf);
        char* r = duz::impl::iToA<int>(static_cast<int>(c.value), buf, c.length, c.radix, c.width);
        EXPECT_EQ(r, c.ok ? buf : nullptr);
        EXPECT_EQ(std::string(buf, c.count), std::string(c.bytes, c.count));
        EXPECT_EQ(buf[c.count], '#') << "wrote past the result";
    }
}

// A radix outside 2..36, a length of 0 or a length with its top bit set is refused before anything
// is written, so the buffer keeps "###".
TEST(IntegerText, IToARejectsBadRadixAndLength) {
    struct Case {
        unsigned int length;
        int radix;
    } const cases[] = {{10, 1}, {10, 37}, {10, 0}, {10, -16}, {0, 10}, {0x80000000u, 10}, {0xFFFFFFFFu, 16}};
    for (const auto& c : cases) {
        char buf[4] = "###";
        EXPECT_EQ(duz::impl::iToA<unsigned int>(5, buf, c.length, c.radix, 0), nullptr);
        EXPECT_STREQ(buf, "###") << "length " << c.length << " radix " << c.radix;
    }
}

TEST(IntegerText, IToAWideFieldsNeverPassTheLength) {
    // Fields wider than the scratch area are laid out straight in the buffer.
    for (unsigned int radix : {10u, 16u, 3u}) {
        std::vector<char> buf(300, '#');
        // Width 200 fits within length 250, so the digits are zero-padded to exactly 200
        // characters and the call succeeds.
        EXPECT_EQ(duz::impl::iToA<unsigned long long>(ULLONG_MAX, buf.data(), 250, static_cast<int>(radix), 200),
                  buf.data());
        std::string field(buf.data(), 200);
        char ref[80];
        *std::to_chars(ref, ref + sizeof ref, ULLONG_MAX, static_cast<int>(radix)).ptr = '\0';
        std::string digits = ref;
        // Follows the iToA rule that only radix 16 is written in lower case.
        for (char& c : digits) c = static_cast<char>(radix == 16 ? c : std::toupper(c));
        EXPECT_EQ(field, std::string(200 - digits.size(), '0') + digits);
        // A width field is followed by no NUL.
        EXPECT_EQ(buf[200], '#');

        std::fill(buf.begin(), buf.end(), '#');
        // A width of 0xFFFFFFFF beyond length 50 fails, yet the first 50 characters, zeros here,
        // are still written and byte 50 is untouched.
        EXPECT_EQ(duz::impl::iToA<unsigned long long>(7, buf.data(), 50, static_cast<int>(radix), 0xFFFFFFFFu), nullptr);
        EXPECT_EQ(std::string(buf.data(), 51), std::string(50, '0') + "#");
    }
}

// The rows pin the reading rules: space, tab, CR and LF are skipped but not \v or \f; one '+' is
// taken, while a '-' reads nothing and leaves *end on it; base 0 picks hex only for a lower-case
// "0x" and octal for a leading 0, and base 16 also takes the prefix.
TEST(IntegerText, StrtointKnownAnswers) {
    struct Case {
        const char* text;
        int base;
        unsigned long long value;
        int end;  // offset of *end
    };
    const Case cases[] = {
        {"  42abc", 10, 42, 4},
        {"-1", 10, 0, 0},
        {" \t\r\n-1", 10, 0, 4},
        {"+-1", 10, 0, 1},
        {"++1", 10, 0, 1},
        {"\v1", 10, 0, 0},          // vertical tab is no blank here
        {"\f1", 10, 0, 0},
        {"0x1F", 0, 31, 4},
        {"0X1F", 0, 0, 1},          // only a lower-case x makes base 0 hexadecimal
        {"017", 0, 15, 3},
        {"09", 0, 0, 1},
        {"19", 0, 19, 2},
        {"0xg", 0, 0, 2},           // the prefix is used up even without digits
        {"0x1f", 16, 31, 4},
        {"01f", 16, 31, 3},
        {"0", 16, 0, 1},
        {"zZ", 36, 35 * 36 + 35, 2},
        {"1010201", 2, 10, 4},
        {"", 10, 0, 0},
        {"   ", 10, 0, 3},
        {"+", 10, 0, 1},
        {"18446744073709551615", 10, ULLONG_MAX, 20},
        {"18446744073709551616", 10, ULLONG_MAX, 19},
        {"99999999999999999999999", 10, ULLONG_MAX, 19},
        {"0xffffffffffffffff", 0, ULLONG_MAX, 18},
        {"0x10000000000000000", 0, ULLONG_MAX, 18},
        {"1777777777777777777777", 8, ULLONG_MAX, 22},
        {"2000000000000000000000", 8, ULLONG_MAX, 21},
        {"12", 1, 0, 0},            // a base outside 0, 2..36 reads nothing
        {"12", 37, 0, 0},
        {"12", -10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" base " + std::to_string(c.base));
        const char* end = nullptr;
        EXPECT_EQ((duz::strtoint<unsigned long long, char>(c.text, &end, c.base)), c.value);
        // On overflow the value saturates at the maximum and *end stops at the digit that would
        // overflow, e.g. before the last digit of 18446744073709551616.
        EXPECT_EQ(end - c.text, c.end);
        // A null end pointer is allowed and gives the same value.
        EXPECT_EQ((duz::strtoint<unsigned long long, char>(c.text, nullptr, c.base)), c.value);
    }
}

// The same saturation for a 16-bit target: "65536" stops before its last digit, and "0x10000"
// stops before its final 0 with end 6.
TEST(IntegerText, StrtointSixteenBit) {
    struct Case {
        const char* text;
        int base;
        unsigned short value;
        int end;
    } const cases[] = {
        {"65535", 10, 65535, 5}, {"65536", 10, 65535, 4}, {"70000", 10, 65535, 4},
        {"0xffff", 0, 65535, 6}, {"0x10000", 0, 65535, 6}, {"6553x", 10, 6553, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const char* end = nullptr;
        EXPECT_EQ((duz::strtoint<unsigned short, char>(c.text, &end, c.base)), c.value);
        EXPECT_EQ(end - c.text, c.end);
    }
}

TEST(IntegerText, StrtointMatchesStrtoull) {
    // Where the rules agree (no minus sign, base 2..36, no prefix), glibc
    // must read the same value and stop at the same place.
    for (unsigned long long v : sample_values<unsigned long long>()) {
        for (int base = 2; base <= 36; ++base) {
            char text[80];
            *std::to_chars(text, text + sizeof text - 2, v, base).ptr = '\0';
            std::strcat(text, "!");
            if (base == 16 && text[0] == '0') continue;  // a lone leading 0 is a prefix here
            SCOPED_TRACE(std::string(text) + " base " + std::to_string(base));
            char* gend = nullptr;
            const char* dend = nullptr;
            unsigned long long g = std::strtoull(text, &gend, base);
            EXPECT_EQ((duz::strtoint<unsigned long long, char>(text, &dend, base)), g);
            EXPECT_EQ(dend, gend);
        }
    }
    // Overflow: both give the maximum.
    EXPECT_EQ((duz::strtoint<unsigned long long, char>("123456789012345678901234567890", nullptr, 10)),
              std::strtoull("123456789012345678901234567890", nullptr, 10));
}

} // namespace
