// Blank-padded fields: copies, comparisons, searches and translation.
#include "flat/qorstr.h"
#include "support/skip.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// A field of exactly len characters on the heap, so that ASan sees any read
// past its end (fields carry no terminator).
struct Field {
    // Copies the text without its terminating NUL, so the vector's size is the field length and an
    // empty text gives an empty vector.
    explicit Field(const char* text) : bytes(text, text + strlen(text)) {}
    // An empty field yields a null pointer, so the zero-length cases also exercise how each
    // function handles a null field.
    QOR_CHAR* p() { return bytes.empty() ? nullptr : bytes.data(); }
    int n() const { return int(bytes.size()); }
    std::string str() const { return std::string(bytes.begin(), bytes.end()); }
    std::vector<char> bytes;
};

// Each case runs strzcpy and strz2cpy on the same field; the expected texts show that strzcpy
// drops only the trailing blanks while strz2cpy stops at the first blank, so "ab c    " gives "ab
// c" and "ab".
TEST(QorStr, FieldToString) {
    const struct {
        const char* field;
        int len;
        const char* z;   // strzcpy
        const char* z2;  // strz2cpy
    } cases[] = {
        {"ab c    ", 8, "ab c", "ab"},  {"        ", 8, "", ""},     {"abcdefgh", 8, "abcdefgh", "abcdefgh"},
        {"abc d", 3, "abc", "abc"},      {"abc", 0, "", ""},           {"abc", -4, "", ""},
        {"a\0b  ", 5, "a\0b", "a"},
    };
    for (const auto& c : cases) {
        Field f(c.field);
        // Rebuilds the bytes from the first len characters only, because a field may hold an
        // embedded NUL ("a\0b  ") that strlen in the constructor would cut off; a zero or negative
        // len leaves the field empty and p() null.
        f.bytes.assign(c.field, c.field + (c.len > 0 ? c.len : 0));
        char out[16];
        // Filling with 'X' exposes any byte the copy leaves unwritten; the checks below read only
        // up to and including the terminator.
        memset(out, 'X', sizeof out);
        strzcpy(out, f.p(), c.len);
        // strflen gives the length without trailing blanks, e.g. 4 for "ab c    " at len 8;
        // comparing exactly zl bytes also covers the embedded-NUL case, where out cannot be read
        // as a C string.
        const size_t zl = c.len > 0 ? size_t(strflen(f.p(), c.len)) : 0;
        EXPECT_EQ(std::string(out, zl), std::string(c.z, zl)) << c.field;
        EXPECT_EQ(out[zl], '\0');
        memset(out, 'X', sizeof out);
        // strz2cpy returns the length it wrote, checked against strlen of the expected text.
        EXPECT_EQ(strz2cpy(out, f.p(), c.len), int(strlen(c.z2))) << c.field;
        EXPECT_STREQ(out, c.z2);
    }
    EXPECT_EQ(strflen(nullptr, 5), 0);
    // The raw variant works on QOR_RAW bytes and stops at the blank at index 2, so it returns 2
    // and leaves "xy" terminated in out.
    QOR_RAW raw[4] = {'x', 'y', ' ', 'z'}, out[5];
    EXPECT_EQ(strz2cpyR(out, raw, 4), 2);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "xy");
}

// strz3cpy fills a target of size bytes including the terminator and reports through fits whether
// the whole trimmed field got in: "abcdef  " needs 7 bytes, so size 6 gives "abcde" with fits 0
// and size 7 gives "abcdef" with fits 1.
TEST(QorStr, BoundedCopy) {
    const struct {
        const char* field;
        int size;
        const char* out;
        QOR_BOOL fits;
    } cases[] = {
        {"abcdef  ", 4, "abc", 0}, {"abcdef  ", 7, "abcdef", 1}, {"abcdef  ", 6, "abcde", 0},
        {"abcdef  ", 1, "", 0},    {"        ", 1, "", 1},       {"abcdef  ", 9, "abcdef", 1},
    };
    for (const auto& c : cases) {
        Field f(c.field);
        char out[16];
        memset(out, 'X', sizeof out);
        // Starts the flag at a value that is neither 0 nor 1, so the check proves strz3cpy set it.
        QOR_BOOL fits = 7;
        strz3cpy(out, c.size, f.p(), f.n(), &fits);
        EXPECT_STREQ(out, c.out) << c.field << " into " << c.size;
        EXPECT_EQ(fits, c.fits) << c.size;
        // The terminator must land within the first size bytes, never at index size.
        EXPECT_EQ(out[c.size], 'X') << "wrote past the target size " << c.size;
    }
    char untouched = 'X';
    QOR_BOOL fits = 7;
    // A target size of 0 writes nothing, not even a terminator, and still sets fits to 0.
    strz3cpy(&untouched, 0, "ab", 2, &fits);
    EXPECT_EQ(untouched, 'X');
    EXPECT_EQ(fits, 0);
    strz3cpy(&untouched, 0, "ab", 2, nullptr);  // no flag given
}

// strfcpy pads a short source with blanks up to len and truncates a long one; a null source gives
// an all-blank field, and no terminator follows.
TEST(QorStr, StringToField) {
    const struct {
        const char* src;  // null: no source
        int len;
        const char* field;
    } cases[] = {
        {"abc", 6, "abc   "}, {"abcdefgh", 6, "abcdef"}, {nullptr, 6, "      "}, {"", 3, "   "},
    };
    for (const auto& c : cases) {
        char out[8];
        memset(out, 'X', sizeof out);
        strfcpy(out, c.src, c.len);
        EXPECT_EQ(std::string(out, size_t(c.len)), c.field);
        EXPECT_EQ(out[c.len], 'X') << "no terminator";
    }
    // Zero or negative lengths and a null target must leave memory untouched.
    char out[4] = {'X', 'X', 'X', 'X'};
    strfcpy(out, "abc", 0);
    strfcpy(out, "abc", -1);
    strfcpy(nullptr, "abc", 3);
    EXPECT_EQ(std::string(out, 4), "XXXX");
}

// strffcpy copies slen bytes into a tlen field, truncating or padding with blanks; a null source
// with slen 3 or a negative slen gives tlen blanks, while a null source with slen 0, or tlen 0,
// leaves the target as it was.
TEST(QorStr, FieldToField) {
    const struct {
        const char* src;
        int slen, tlen;
        const char* target;  // the 6 bytes of the target afterwards
    } cases[] = {
        {"abcdef", 6, 4, "abcdXX"}, {"ab", 2, 5, "ab   X"}, {nullptr, 3, 4, "    XX"},
        {nullptr, 0, 4, "XXXXXX"},  {"ab", -2, 3, "   XXX"}, {"ab", 2, 0, "XXXXXX"},
    };
    for (const auto& c : cases) {
        char out[6];
        memset(out, 'X', sizeof out);
        strffcpy(out, c.tlen, c.src, c.slen);
        EXPECT_EQ(std::string(out, 6), c.target);
    }
}

// strffeql ignores trailing blanks and lets a null pointer stand for an empty field, so "ab  "
// equals "ab" and "  " equals ""; each case is checked in both argument orders.
TEST(QorStr, FieldEquality) {
    const struct {
        const char *a, *b;  // "-" for a null pointer
        int alen, blen;
        QOR_BOOL eq;
    } cases[] = {
        {"ab  ", "ab", 4, 2, 1}, {"ab x", "ab", 4, 2, 0}, {"-", "-", 0, 5, 1}, {"ab", "-", 2, 0, 0},
        {"ab", "ac", 2, 2, 0},   {"ab", "ab  ", 2, 4, 1}, {"ab", "a", 2, 1, 0}, {"  ", "", 2, 0, 1},
    };
    // Turns the "-" marker into a null pointer and passes other texts through.
    auto ptr = [](const char* s) { return strcmp(s, "-") == 0 ? nullptr : s; };
    for (const auto& c : cases) {
        EXPECT_EQ(strffeql(ptr(c.a), c.alen, ptr(c.b), c.blen), c.eq) << c.a << "|" << c.b;
        EXPECT_EQ(strffeql(ptr(c.b), c.blen, ptr(c.a), c.alen), c.eq) << c.b << "|" << c.a;
    }
    const struct {
        const char* f;
        int len;
        const char* s;
        QOR_BOOL eq;
    } with_string[] = {{"ab   ", 5, "ab", 1}, {"ab   ", 5, "ab ", 0}, {"ab   ", 5, "abc", 0}, {"     ", 5, "", 1},
                       {"abc", 0, "", 1},      {"abc", 3, "abd", 0}};
    // strfeql takes field, string, then length: blanks after the field's text are ignored, but
    // blanks inside the string count, so "ab   " differs from "ab ".
    for (const auto& c : with_string) EXPECT_EQ(strfeql(c.f, c.s, c.len), c.eq) << c.f << "|" << c.s;
    // A null field equals a null string, but not an empty string at length 0.
    EXPECT_EQ(strfeql(nullptr, "", 0), 0);
    EXPECT_EQ(strfeql(nullptr, nullptr, 3), 1);
}

// strffcmp returns byte differences, not just a sign: "abc" against "abd " gives 'c' - 'd' = -1,
// "abc" against the blank-trimmed "ab  " gives 99, and an empty first field against "b" gives -98.
TEST(QorStr, FieldOrdering) {
    const struct {
        const char *a, *b;  // "-" for a null pointer
        int alen, blen;
        int order;
    } cases[] = {
        {"abc", "abd ", 3, 4, -1}, {"abc", "ab  ", 3, 4, 99},  {"ab", "abc", 2, 3, -99},
        {"   ", "x", 3, 0, 32},    {"abc", "abc  ", 3, 5, 0},  {"\xe9", "a", 1, 1, 1},
        {"-", "b", 0, 1, -98},     {"-", "-", 3, 3, 0},        {"a", "b", 0, 0, 0},
        {"-", "b", 0, -1, 0},      // a negative length is an empty field: b[0] is not read
    };
    auto ptr = [](const char* s) { return strcmp(s, "-") == 0 ? nullptr : s; };
    for (const auto& c : cases)
        EXPECT_EQ(strffcmp(ptr(c.a), c.alen, ptr(c.b), c.blen), c.order) << c.a << "|" << c.b;

    const struct {
        const char* f;  // "-" for a null pointer
        int len;
        const char* s;  // null: no string
        int order;
    } with_string[] = {
        {"ab   ", 5, "ab", 0},  {"ab   ", 5, "abc", -99}, {"abc", 3, "ab", 99}, {"abc", 3, nullptr, 97},
        {"-", 3, nullptr, 0},   {"-", 3, "b", -98},       {"abc", 0, "b", -98}, {"abc", 0, nullptr, 0},
        {"abd", 3, "abc", 1},
    };
    // A null string acts as empty, so "abc" gives 97; a length of 0 empties the field, so against
    // "b" it gives -98.
    for (const auto& c : with_string)
        EXPECT_EQ(strfcmp(ptr(c.f), c.s, c.len), c.order) << c.f << "|" << (c.s ? c.s : "(null)");
}

// strfempty is true for all-blank or zero-length fields, strfchr returns a pointer to the first
// match within len bytes or null, and strfall is true when every byte within len equals the
// character, vacuously for length 0 or below.
TEST(QorStr, FieldScans) {
    Field blanks("   "), mixed("ab a"), stars("****");
    EXPECT_EQ(strfempty(blanks.p(), 3), 1);
    EXPECT_EQ(strfempty(mixed.p(), 4), 0);
    EXPECT_EQ(strfempty(mixed.p(), 0), 1);
    EXPECT_EQ(strfchr(mixed.p(), 'a', 4), mixed.p());
    EXPECT_EQ(strfchr(mixed.p(), ' ', 4), mixed.p() + 2);
    EXPECT_EQ(strfchr(mixed.p(), 'z', 4), nullptr);
    EXPECT_EQ(strfchr(mixed.p(), 'a', 0), nullptr);
    EXPECT_EQ(strfall(stars.p(), '*', 4), 1);
    EXPECT_EQ(strfall(mixed.p(), 'a', 4), 0);
    EXPECT_EQ(strfall(mixed.p(), 'a', 1), 1);
    EXPECT_EQ(strfall(nullptr, 'a', -1), 1);
    const QOR_RAW raw[3] = {0xff, 0xff, 0xfe};
    // Only the first two bytes are 0xff, so length 2 passes and length 3 fails.
    EXPECT_EQ(strfallR(raw, 0xff, 2), 1);
    EXPECT_EQ(strfallR(raw, 0xff, 3), 0);
}

// Both functions work in place and return their argument: strca_ turns every underscore into a
// blank, strct_ only the trailing run, so "a_b__" becomes "a b  " and "a_b  ".
TEST(QorStr, Underscores) {
    const struct {
        const char* in;
        const char* all;       // strca_
        const char* trailing;  // strct_
    } cases[] = {{"a_b__", "a b  ", "a_b  "}, {"___", "   ", "   "}, {"", "", ""}, {"_a", " a", "_a"}};
    for (const auto& c : cases) {
        // Copies into std::string so &a[0] is a writable, NUL-terminated buffer, even for "".
        std::string a = c.in, t = c.in;
        EXPECT_EQ(strca_(&a[0]), &a[0]);
        EXPECT_EQ(a, c.all);
        EXPECT_EQ(strct_(&t[0]), &t[0]);
        EXPECT_EQ(t, c.trailing);
    }
}

// Each pattern is searched in "abcabc" forwards and backwards; the empty pattern is found at 0
// forwards and at 6, the end, backwards.
TEST(QorStr, Searches) {
    const char seq[] = "abcabc";
    const struct {
        const char* pat;
        int seqlen;
        int first, last;  // offsets, -1 for null
    } cases[] = {
        {"abc", 6, 0, 3}, {"bca", 6, 1, 1}, {"c", 6, 2, 5}, {"", 6, 0, 6},
        {"abcabcx", 6, -1, -1}, {"x", 6, -1, -1}, {"abc", 2, -1, -1}, {"abcabc", 6, 0, 0},
    };
    // Turns a result pointer into an offset from seq, -1 for null, so the cases can hold plain
    // ints.
    auto off = [&](const void* p) { return p ? int(static_cast<const char*>(p) - seq) : -1; };
    for (const auto& c : cases) {
        const int pl = int(strlen(c.pat));
        EXPECT_EQ(off(UcaFindUca(seq, c.seqlen, c.pat, pl)), c.first) << c.pat;
        EXPECT_EQ(off(MemFindMem(seq, c.seqlen, c.pat, pl)), c.first) << c.pat;
        EXPECT_EQ(off(MemFindRevMem(seq, c.seqlen, c.pat, pl)), c.last) << c.pat;
        // UcsFindRevUcs takes no length and reads seq up to its NUL, so it is checked only when
        // seqlen covers the whole string.
        if (c.seqlen == 6) {
            EXPECT_EQ(off(UcsFindRevUcs(seq, c.pat)), c.last) << c.pat;
        }
    }
    EXPECT_EQ(UcsFindRevUcs("", "a"), nullptr);
}

TEST(QorStr, TranslationTables) {
    QOR_RAW upper[256];
    // Table indexed by byte value: a to z move down by 32, 0xe9 maps to 0xc9, and every other
    // byte, NUL included, maps to itself.
    for (int i = 0; i < 256; ++i) upper[i] = QOR_RAW(i >= 'a' && i <= 'z' ? i - 32 : i == 0xe9 ? 0xc9 : i);
    const QOR_RAW src[] = {'a', 'B', 0xe9, 'z', 0x00};
    QOR_RAW dst[5];
    memctr(dst, src, 5, upper);
    const QOR_RAW want[] = {'A', 'B', 0xc9, 'Z', 0x00};
    EXPECT_EQ(memcmp(dst, want, 5), 0);

    // Single-byte locale: every byte goes through the table.
    ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
    QOR_RAW buf[] = {'a', 0xc3, 0xa9, 'b'};
    // Under the C locale each byte is translated alone; the table leaves 0xc3 and 0xa9 unchanged,
    // so only 'a' and 'b' change.
    memtr(buf, 4, upper);
    const QOR_RAW single[] = {'A', 0xc3, 0xa9, 'B'};
    EXPECT_EQ(memcmp(buf, single, 4), 0);
}

// Under UTF-8 a 2-byte character stays whole; bytes of longer characters, a
// lead byte at the end of the buffer and stray continuation bytes are
// translated one by one.
TEST(QorStr, TranslationKeepsTwoByteCharacters) {
    VELDRA_REQUIRE(setlocale(LC_CTYPE, "C.UTF-8") != nullptr, "the C.UTF-8 locale");
    QOR_RAW flip[256];
    // XOR with 1 changes every byte, so any output byte equal to its input was kept rather than
    // translated.
    for (int i = 0; i < 256; ++i) flip[i] = QOR_RAW(i ^ 0x01);
    const struct {
        std::vector<QOR_RAW> in, out;
    } cases[] = {
        {{'a', 0xc3, 0xa9, 'b'}, {'`', 0xc3, 0xa9, 'c'}},             // e acute kept
        {{0xe2, 0x82, 0xac}, {0xe3, 0x83, 0xad}},                     // euro sign: 3 bytes
        {{'a', 0xc3}, {'`', 0xc2}},                                   // lead byte at the end
        {{0xa9, 'a'}, {0xa8, '`'}},                                   // continuation byte alone
        {{0xc3, 0xa9, 0xc3, 0xa9}, {0xc3, 0xa9, 0xc3, 0xa9}},
    };
    for (const auto& c : cases) {
        std::vector<QOR_RAW> buf = c.in;
        // For example, 'a' becomes '`' and 'b' becomes 'c' around the kept pair, and a lone 0xc3
        // at the end becomes 0xc2.
        memtr(buf.data(), int(buf.size()), flip);
        EXPECT_EQ(buf, c.out);
    }
    // Restores the C locale so later tests in this process do not run under UTF-8.
    setlocale(LC_CTYPE, "C");
}

}  // namespace
