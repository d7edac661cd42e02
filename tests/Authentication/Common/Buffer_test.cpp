// The buffer's three comparisons: against a text, against bytes, and against
// another buffer with or without regard to ASCII letter case, whatever the
// process locale; and the length of a zero-terminated text.
#include <clocale>
#include <cstring>

#include <gtest/gtest.h>

#include "Authentication/Common/Buffer.hpp"

namespace {

using Authentication::Common::Buffer;

TEST(Buffer, EqualsText) {
  struct Case {
    const char* bytes;
    uint32_t length;
    const char* text;
    bool equal;
  };
  const Case cases[] = {
      {"GSS", 3, "GSS", true}, {"GSS", 3, "gss", false}, {"GSS", 3, "GS", false}, {"GS", 2, "GSS", false},
      {"", 0, "", true},       {nullptr, 0, "", true},   {"a\0b", 3, "a", false}, {"GSS", 3, nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Buffer(c.bytes, c.length).equals(c.text), c.equal) << c.length;
}

TEST(Buffer, EqualsBytes) {
  EXPECT_TRUE(Buffer("a\0b", 3).equals("a\0b", 3));
  EXPECT_FALSE(Buffer("a\0b", 3).equals("a\0c", 3));
  EXPECT_FALSE(Buffer("ab", 2).equals("abc", 3));
  EXPECT_TRUE(Buffer(nullptr, 0).equals("x", 0));
  EXPECT_FALSE(Buffer(nullptr, 0).equals("x", 1));
}

TEST(Buffer, EqualsBufferWithAndWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    bool exact, ignoringCase;
  };
  const Case cases[] = {
      {"SYSTEM", "SYSTEM", true, true}, {"SYSTEM", "system", false, true}, {"Az09@[`{", "aZ09@[`{", false, true},
      {"@", "`", false, false},         {"[", "{", false, false},          {"I", "i", false, true},
      {"\xc9", "\xe9", false, false},   {"abc", "abcd", false, false},     {"", "", true, true},
  };
  // The fold is ASCII's alone, whatever locale the process runs in (the
  // named locales are those scripts/setup.sh installs).
  const char* locales[] = {"C", "de_DE.UTF-8", "en_US.UTF-8"};
  struct Restore {
    ~Restore() { std::setlocale(LC_CTYPE, "C"); }
  } restore;
  for (const char* locale : locales) {
    ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale << " is not installed";
    for (const Case& c : cases) {
      Buffer x(c.a, uint32_t(strlen(c.a))), y(c.b, uint32_t(strlen(c.b)));
      EXPECT_EQ(x.equals(y, true), c.exact) << c.a << " / " << c.b << " in " << locale;
      EXPECT_EQ(x.equals(y, false), c.ignoringCase) << c.a << " / " << c.b << " in " << locale;
    }
  }
}

TEST(Buffer, TextLength) {
  Authentication::Length length = 7;
  EXPECT_FALSE(Authentication::textLength(nullptr, length));
  EXPECT_EQ(length, 7u);
  ASSERT_TRUE(Authentication::textLength("", length));
  EXPECT_EQ(length, 0u);
  ASSERT_TRUE(Authentication::textLength("a\0b", length));
  EXPECT_EQ(length, 1u);
  ASSERT_TRUE(Authentication::textLength("SCRAMSHA256", length));
  EXPECT_EQ(length, 11u);
}

}  // namespace
