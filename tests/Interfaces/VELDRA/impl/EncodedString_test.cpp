/*
 * Tests a string that stores text as bytes in a chosen encoding, checked mostly through its raw
 * buffer bytes. Each test builds strings from literal or hex byte texts, then checks lengths,
 * terminator bytes, counts, conversions or ordering. The string keeps a null mark apart from empty
 * text, grows its buffer in rounded steps, and keeps its content when an allocation fails. Other
 * checks cover appends that convert between encodings, converting into buffers the caller
 * supplies, comparison across encodings, prefix and suffix tests, and the printed names of
 * encodings.
 */
#include "Interfaces/VELDRA/impl/EncodedString.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Interfaces/VELDRA/impl/support/test_bytes.h"
#include "duz/bad_alloc"
#include "duz/sstream"
#include "duz/test_allocator.h"

using VELDRA::EncodedString;
using support_test::hex;
using support_test::show;
// E names the encoding type, so cases read as E::Ascii, E::UCS2 and so on.
typedef VELDRA_StringEncodingType E;

namespace {

duz::allocator& heap() { return duz::allocator::global_allocator(); }

// Shows length() bytes plus terminator more bytes, so the terminator can be seen: 1 for narrow
// text, 2 for UCS2, 4 for UCS4LE.
std::string content(const EncodedString& s, int terminator) {
  return show(std::string(s.buffer(), static_cast<std::size_t>(s.length() + terminator)));
}

// Storing stops at the first terminator: "ab\0cd" with length 5, or with the negative length -3,
// keeps 2 bytes. The odd fifth UCS2 byte is not kept (length 4, then two zero bytes), and of the
// five UTF8 bytes only the 3 before the cut sequence stay.
TEST(EncodedStringSet, KeepsTheTextUpToItsTerminator) {
  EncodedString a(heap());
  a.set("ab\0cd", 5, E::Ascii);
  EXPECT_EQ(2, a.length());
  EXPECT_EQ(2, a.strlen());
  a.set("ab\0cd", -3, E::Ascii);
  EXPECT_EQ(2, a.length());
  EXPECT_FALSE(a.isEmpty());
  EncodedString u2(hex("00 61 00 62 00").c_str(), 5, E::UCS2, heap());
  EXPECT_EQ("00 61 00 62 00 00", content(u2, 2));
  EncodedString u4(hex("61 00 00 00").c_str(), 4, E::UCS4LE, heap());
  EXPECT_EQ("61 00 00 00 00 00 00 00", content(u4, 4));
  EncodedString u8(hex("61 C3 A9 E2 82").c_str(), 5, E::UTF8, heap());
  EXPECT_EQ(3, u8.length());  // the cut sequence is not kept
  // Setting null gives an empty string whose buffer still reads as "" and whose strlen is 0.
  EncodedString null(heap());
  null.set(nullptr, 0, E::UTF8);
  EXPECT_TRUE(null.isEmpty());
  EXPECT_EQ(0, null.length());
  EXPECT_STREQ("", null.buffer());
  EXPECT_EQ(0, null.strlen());
  // Building a UTF16LE string from narrow text throws invalid_character_encoding.
  EXPECT_THROW(EncodedString("a", E::UTF16LE, heap()), support::UC::invalid_character_encoding);
  // clear empties the string and switches it to the given encoding.
  u8.clear(E::UCS2);
  EXPECT_TRUE(u8.isEmpty());
  EXPECT_EQ(E::UCS2, u8.encoding());
}

// A copy keeps content, encoding and the null mark of its source: a null
// string stays null (with or without a buffer), an empty text stays a
// non-null empty text.
TEST(EncodedStringCopy, KeepsTheNullMark) {
  struct Case {
    const char* name;
    void (*make)(EncodedString&);
    bool null;
  } cases[] = {
      {"never set", [](EncodedString&) {}, true},
      {"set to null", [](EncodedString& s) { s.set(nullptr, 0, E::UTF8); }, true},
      {"cleared after a text",
       [](EncodedString& s) {
         s.set("abc", 3, E::Ascii);
         s.clear(E::UCS2);
       },
       true},
      {"empty text", [](EncodedString& s) { s.set("", 0, E::UTF8); }, false},
      {"text", [](EncodedString& s) { s.set("abc", 3, E::Ascii); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodedString source(heap());
    c.make(source);
    ASSERT_EQ(c.null, source.isEmpty());
    // A fresh counting allocator per case serves only the first copy, so outstanding() shows
    // whether that copy gave back all it took.
    test::TestAllocator a;
    {
      EncodedString copy(source, a);
      EXPECT_EQ(c.null, copy.isEmpty());
      EXPECT_EQ(source.length(), copy.length());
      EXPECT_EQ(source.encoding(), copy.encoding());
      EXPECT_EQ(std::string(source.buffer(), std::size_t(source.length())),
                std::string(copy.buffer(), std::size_t(copy.length())));
      // A copy of the copy too.
      EncodedString again(copy, heap());
      EXPECT_EQ(c.null, again.isEmpty());
    }
    // Both copies have left scope here, so every block the first copy took must be back.
    EXPECT_EQ(0u, a.outstanding());
  }
}

// Narrow text is stored as Ascii and wide text as UCS4LE, four bytes per character: "x" and U+20AC
// give 8 bytes, strlen 2 and length 8.
TEST(EncodedStringSet, WideAndNarrowStrings) {
  duz::string s("abc", heap());
  EncodedString a(s, heap());
  EXPECT_EQ(E::Ascii, a.encoding());
  EXPECT_EQ(3, a.length());
  duz::wstring w(L"x\u20AC", heap());
  EncodedString b(w, heap());
  EXPECT_EQ(E::UCS4LE, b.encoding());
  EXPECT_EQ("78 00 00 00 AC 20 00 00", show(std::string(b.buffer(), 8)));
  EncodedString c(b, heap());
  EXPECT_EQ(2, c.strlen());
  EXPECT_EQ(8, c.length());
}

// Asked capacities up to 131072 round up to a power of two (33 to 64, 1000 to 1024, 32 stays);
// above that the exact amount is taken (131073).
TEST(EncodedStringExpand, RoundsToPowersOfTwoUpTo128K) {
  struct {
    VELDRA_Length ask, capacity;
  } cases[] = {{33, 64}, {32, 32}, {131073, 131073}, {1000, 1024}, {131072, 131072}};
  for (auto& c : cases) {
    EncodedString s("abc", E::Ascii, heap());
    s.expand(c.ask);
    s.append("d", 1);
    EXPECT_STREQ("abcd", s.buffer());
    // The capacity shows in how much can be appended without moving.
    const char* before = s.buffer();
    // The capacity includes the terminator: for 64, "abcd" plus 59 fill bytes plus the terminator
    // fill it exactly, and one more byte must move the buffer.
    std::string fill(static_cast<std::size_t>(c.capacity - 5), 'x');
    s.append(fill.c_str(), static_cast<VELDRA_Length>(fill.size()));
    EXPECT_EQ(before, s.buffer()) << c.ask;
    s.append("y", 1);
    EXPECT_NE(before, s.buffer()) << c.ask;
  }
}

// Fails every allocation larger than a limit.
struct LimitedAllocator : test::TestAllocator {
  // Defaults to the largest size, so nothing fails until a test lowers it.
  std::size_t limit = ~std::size_t(0);
  void* allocateNoThrowImpl(std::size_t size, const void* caller) override {
    return size > limit ? nullptr : test::TestAllocator::allocateNoThrowImpl(size, caller);
  }
};

// A failed set, expand or append leaves the old buffer and text as they were.
TEST(EncodedStringStorage, FailedAllocationsKeepTheContent) {
  LimitedAllocator a;
  {
    EncodedString s("abc", E::Ascii, a);
    a.limit = 8;
    // Ten bytes plus terminator exceed the limit of 8, so set throws and "abc" stays.
    EXPECT_THROW(s.set("0123456789", -3, E::Ascii), duz::bad_alloc);
    EXPECT_STREQ("abc", s.buffer());
    EXPECT_EQ(3, s.strlen());
    // The rounded capacity fails, the exact one is taken instead.
    a.limit = 100;
    s.expand(100);
    EXPECT_EQ(100u, a.last_size);
    EXPECT_STREQ("abc", s.buffer());
    a.limit = 20;
    // With a limit of 20, both 256 and 200 fail, so expand throws and the content stays.
    EXPECT_THROW(s.expand(200), duz::bad_alloc);
    EXPECT_STREQ("abc", s.buffer());
    s.append("def", 3);
    EXPECT_STREQ("abcdef", s.buffer());
    // Only the string's own buffer is allocated while it lives; it is released when the string
    // leaves scope.
    EXPECT_EQ(1u, a.outstanding());
  }
  EXPECT_EQ(0u, a.outstanding());
}

TEST(EncodedStringAppend, SameAndOtherEncodings) {
  EncodedString a("abc", E::Ascii, heap());
  EncodedString nul(E::UTF8, heap());
  // Appending an empty string of another encoding succeeds and changes nothing; appending a string
  // to itself doubles it.
  EXPECT_TRUE(a.append(nul));
  EXPECT_EQ(3, a.length());
  EXPECT_TRUE(a.append(a));
  EXPECT_STREQ("abcabc", a.buffer());
  EncodedString x("abc", E::Ascii, heap()), y("defg", E::Ascii, heap());
  EXPECT_TRUE(x.append(y));
  EXPECT_EQ(7, x.strlen());
  EncodedString z("ab", E::Ascii, heap());
  // Only the first three source bytes are read: the two-byte sequence becomes E9 and the cut
  // three-byte sequence becomes 3F, and the append still reports success.
  EXPECT_TRUE(z.append(hex("C3 A9 E2 82 AC").c_str(), E::UTF8, -3));
  EXPECT_EQ("61 62 E9 3F 00", content(z, 1));
  EncodedString v(E::UCS2, heap());
  // Each narrow byte appended to a UCS2 string gains a zero high byte, as in 00 78 00 79.
  EXPECT_TRUE(v.append("xy", 2));
  EXPECT_EQ("00 78 00 79 00 00", content(v, 2));
  EncodedString w("A", E::Ascii, heap());
  EncodedString bad(hex("20 AC").c_str(), 2, E::UCS2, heap());
  EXPECT_FALSE(w.append(bad));  // U+20AC has no byte
  EXPECT_EQ("41 00", content(w, 1));
}

TEST(EncodedStringCount, Cesu8PairsCountOnceWhenCountedAfresh) {
  // CESU8 keeps a surrogate pair as two three-byte sequences; the count kept when storing is 2.
  EncodedString c(hex("ED A0 BD ED B8 80").c_str(), 6, E::CESU8, heap());
  EXPECT_EQ(2, c.strlen());  // the count reported when storing
  EncodedString emptyAscii("", E::Ascii, heap()), emptyCesu("", E::CESU8, heap());
  EXPECT_TRUE(c.append(emptyAscii));  // nothing to convert: success
  EXPECT_EQ(2, c.strlen());
  EXPECT_TRUE(c.append(emptyCesu));  // its count is unknown (0), so the sum is too
  EXPECT_EQ(1, c.strlen());  // counted afresh: the pair is one character
  // After shrink, an append in another encoding leaves the count unknown, so strlen counts afresh:
  // the pair and "a" give 2.
  c.shrink(6);
  c.append(hex("61").c_str(), E::Ascii, 1);  // other encoding: count unknown
  EXPECT_EQ(2, c.strlen());  // one pair and "a"
  // Storing ends before the stray byte 80, so the 62 after it is lost as well.
  EncodedString u(hex("61 C3 A9 80 62").c_str(), 5, E::UTF8, heap());
  EXPECT_EQ(3, u.length());
}

// Sizes come from the expected values: Ascii "61 E9" needs 3 UTF8 bytes and 4 UCS2Swapped bytes.
// For the UCS2 text, CESU8 needs 1 + 3 + 3 + 3 = 10 bytes: one for 00 41, three for 20 AC, and
// three for each half of D8 3D DE 00. Ascii takes one byte per unit, giving 4. The expected -4 for
// UCS4LE and for CESU8 from UTF8 is a marker, not a length.
TEST(EncodedStringMeasure, ByteLengthInEncoding) {
  EncodedString a(hex("61 E9").c_str(), 2, E::Ascii, heap());
  EXPECT_EQ(3, a.byteLengthInEncoding(E::UTF8));
  EXPECT_EQ(4, a.byteLengthInEncoding(E::UCS2Swapped));
  EXPECT_EQ(-4, a.byteLengthInEncoding(E::UCS4LE));
  EncodedString u8(hex("61 C3 A9").c_str(), 3, E::UTF8, heap());
  EXPECT_EQ(-4, u8.byteLengthInEncoding(E::CESU8));
  EXPECT_EQ(4, u8.byteLengthInEncoding(E::UCS2));
  EXPECT_EQ(2, u8.byteLengthInEncoding(E::Ascii));
  EncodedString u2(hex("00 41 20 AC D8 3D DE 00").c_str(), 8, E::UCS2, heap());
  EXPECT_EQ(10, u2.byteLengthInEncoding(E::CESU8));
  EXPECT_EQ(4, u2.byteLengthInEncoding(E::Ascii));
  EXPECT_EQ(8, u2.byteLengthInEncoding(E::UCS2Swapped));
}

TEST(EncodedStringConvert, CallerBuffers) {
  EncodedString abc("abc", E::Ascii, heap());
  char buf[12];
  VELDRA_Length len = 0;
  // Filling the buffer with 0x7F means every byte compared below was written by convert.
  std::memset(buf, 0x7F, sizeof buf);
  // "abc" as UCS2 plus its terminator needs 8 bytes, so 6 truncates yet still reports 6 and ends
  // in a terminator; without terminate, 6 is enough.
  EXPECT_EQ(VELDRA_DATA_TRUNC, abc.convert(buf, E::UCS2, 6, &len, nullptr, true));
  EXPECT_EQ(6, len);
  EXPECT_EQ("00 61 00 62 00 00", show(std::string(buf, 6)));
  EXPECT_EQ(VELDRA_OK, abc.convert(buf, E::UCS2, 8, &len, nullptr, true));
  EXPECT_EQ(6, len);
  EXPECT_EQ(VELDRA_DATA_TRUNC, abc.convert(buf, E::UCS2, 1, &len, nullptr, true));
  EXPECT_EQ(VELDRA_OK, abc.convert(buf, E::UCS2, 6, &len, nullptr, false));
  EXPECT_EQ(6, len);
  // The own encoding is copied with its terminator whatever terminate says.
  EXPECT_EQ(VELDRA_DATA_TRUNC, abc.convert(buf, E::Ascii, 3, &len, nullptr, false));
  EXPECT_EQ("61 62 00", show(std::string(buf, 3)));
  EXPECT_EQ(3, len);
  EXPECT_EQ(VELDRA_OK, abc.convert(buf, E::Ascii, 4, &len, nullptr, false));
  EXPECT_EQ(3, len);
  EncodedString euro(hex("20 AC").c_str(), 2, E::UCS2, heap());
  len = 55;
  // A character that has no Ascii byte gives VELDRA_NOT_OK and leaves len as it was.
  EXPECT_EQ(VELDRA_NOT_OK, euro.convert(buf, E::Ascii, 8, &len, nullptr, true));
  EXPECT_EQ(55, len);
  VELDRA_StringEncoding enc = E::Unknown;
  // copy reports the string's own encoding through enc, but only when the whole text fits.
  EXPECT_EQ(VELDRA_DATA_TRUNC, euro.copy(buf, enc, 1, &len));
  EXPECT_EQ(E::Unknown, enc);
  EXPECT_EQ(VELDRA_OK, euro.copy(buf, enc, 4, &len));
  EXPECT_EQ(E::UCS2, enc);
  duz::string out(heap());
  // Converting into a duz::string gives 3 bytes for UTF8, while the UCS2 conversion is expected to
  // leave the string empty.
  abc.convert(out, E::UTF8);
  EXPECT_EQ(3u, out.size());
  abc.convert(out, E::UCS2);
  EXPECT_TRUE(out.empty());
}

// compare returns -1, 0 or 1 by character, whatever the byte order: big- and little-endian "ab"
// are equal, and a shorter prefix sorts first. A four-byte UTF8 sequence sorts after the lone UCS2
// unit D8 3D. A CESU8 operand throws on either side.
TEST(EncodedStringCompare, AcrossEncodings) {
  EncodedString a("abc", E::Ascii, heap()), d("abd", E::UTF8, heap());
  EXPECT_EQ(-1, EncodedString::compare(a, d));
  EncodedString ab(hex("00 61 00 62").c_str(), 4, E::UCS2, heap()), one("a", E::Ascii, heap());
  EXPECT_EQ(1, EncodedString::compare(ab, one));
  EXPECT_EQ(-1, EncodedString::compare(one, ab));
  EncodedString abLE(hex("61 00 62 00").c_str(), 4, E::UCS2Swapped, heap());
  EXPECT_EQ(0, EncodedString::compare(ab, abLE));
  EXPECT_LT(EncodedString::compare(one, a), 0);
  EncodedString c8("a", E::CESU8, heap());
  EXPECT_THROW(EncodedString::compare(d, c8), support::UC::invalid_character_encoding);
  EXPECT_THROW(EncodedString::compare(c8, d), support::UC::invalid_character_encoding);
  EncodedString smile(hex("F0 9F 98 80").c_str(), 4, E::UTF8, heap());
  EncodedString high(hex("D8 3D").c_str(), 2, E::UCS2, heap());
  EXPECT_EQ(1, EncodedString::compare(smile, high));
}

TEST(EncodedStringAffixes, StartsAndEndsWith) {
  EncodedString u4(hex("61 00 00 00 62 00 00 00").c_str(), 8, E::UCS4LE, heap());
  // With UCS4LE, the empty affix throws, while a suffix of three characters against two returns
  // false without throwing.
  EXPECT_THROW(u4.startsWith(""), support::UC::invalid_character_encoding);
  EXPECT_FALSE(u4.endsWith("abc"));
  EXPECT_THROW(u4.endsWith(""), support::UC::invalid_character_encoding);
  EncodedString u8(hex("61 C3 A9 62").c_str(), 4, E::UTF8, heap());
  EXPECT_TRUE(u8.startsWith(""));
  // The narrow argument is matched as characters, so the byte E9 matches the UTF8 pair C3 A9.
  EXPECT_TRUE(u8.startsWith("a\xE9"));
  EXPECT_FALSE(u8.startsWith("a\xE9" "bc"));
  EXPECT_TRUE(u8.endsWith("\xE9" "b"));
  EXPECT_FALSE(u8.endsWith("ab"));
  EncodedString pair(hex("ED A0 BD ED B8 80").c_str(), 6, E::CESU8, heap());
  EXPECT_FALSE(pair.startsWith("\xED"));
  EncodedString le(hex("61 00 62 00").c_str(), 4, E::UCS2Swapped, heap());
  EXPECT_TRUE(le.endsWith("b"));
  EXPECT_TRUE(le.startsWith("ab"));
}

TEST(EncodedStringPrint, DisplayNames) {
  duz::ostringstream os(heap());
  // Encodings without a display name, UTF16LE among them, print as "(unknown n)" with their
  // number.
  os << E::UCS2Swapped << "|" << E::UTF16LE << "|" << E::Ascii << "|" << static_cast<E::Encoding>(42);
  duz::string s = os.str(heap());
  EXPECT_STREQ("UCS2 (LE) (native)|(unknown 7)|ASCII|(unknown 42)", s.c_str());
}

}  // namespace
