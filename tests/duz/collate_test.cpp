// Value collation and the collation of named glibc locales, checked against
// glibc's strcoll_l/strxfrm_l on the same locale.
#include "duz/collate"

#include <gtest/gtest.h>

#include <locale.h>

#include <cstring>
#include <string>
#include <vector>

#include "duz/base/impl/locale/locale_catalog.h"
#include "duz/base/impl/locale/locale_impl.h"
#include "duz/stdexcept"
#include "locale_named_test_util.h"

namespace {

duz::allocator& A() { return duz::impl::Locale::locale_allocator(); }

// strcoll_l only promises a sign, so both results are reduced to -1, 0 or 1 before they are
// compared.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

struct CompareCase {
  const char* a;
  const char* b;
  int want;
};

// Bytes compare as unsigned values and a prefix sorts first: "\xE4" (228) follows "z" (122) even
// where char is signed.
TEST(Collate, ValueOrderOfBytes) {
  duz::collate<char> c;
  const CompareCase cases[] = {
      {"abc", "abd", -1}, {"ab", "abc", -1}, {"b", "abc", 1}, {"", "", 0},
      {"", "a", -1},      {"a", "", 1},      {"\xE4", "z", 1}, {"same", "same", 0},
  };
  for (const CompareCase& k : cases) {
    EXPECT_EQ(k.want, c.compare(k.a, k.a + std::strlen(k.a), k.b, k.b + std::strlen(k.b)))
        << k.a << " vs " << k.b;
  }
}

// Wide characters compare as signed values, so -5 sorts before 0.
TEST(Collate, WideValuesAreSigned) {
  duz::collate<wchar_t> c;
  const wchar_t neg[] = {wchar_t(-5)};
  const wchar_t zero[] = {wchar_t(0)};
  EXPECT_EQ(-1, c.compare(neg, neg + 1, zero, zero + 1));
  const wchar_t big[] = {wchar_t(0x10FFFF)};
  EXPECT_EQ(1, c.compare(big, big + 1, zero, zero + 1));
}

// The hash is h = 5 * h + c over the characters, starting from 0: "a" gives 97 and "ab" gives 5 *
// 97 + 98 = 583; for wide characters h stays in 32 unsigned bits, so 0xFFFFFFFF then 1 gives 5 *
// 0xFFFFFFFF + 1 taken mod 2^32.
TEST(Collate, HashAndTransform) {
  duz::collate<char> c;
  const char* ab = "ab";
  EXPECT_EQ(0, c.hash(ab, ab));
  EXPECT_EQ(97, c.hash(ab, ab + 1));
  EXPECT_EQ(583, c.hash(ab, ab + 2));
  duz::collate<wchar_t> w;
  const wchar_t top[] = {wchar_t(0xFFFFFFFF), wchar_t(1)};
  EXPECT_EQ(long(uint32_t(5u * 0xFFFFFFFFu + 1u)), w.hash(top, top + 2));

  duz::basic_string<char> out("old", A());
  // transform replaces what the string held, and an empty range leaves it empty.
  c.transform(out, "xyz", "xyz" + 3);
  EXPECT_STREQ("xyz", out.c_str());
  c.transform(out, ab, ab);
  EXPECT_EQ(0u, out.size());
}

TEST(CollateByname, AgreesWithGlibcOrderAndKeys) {
  const char* name = "de_DE.UTF-8";
  DUZ_REQUIRE_LOCALE(name);
  duz::collate_byname<char> c(name, 0, A());
  // glibc's locale is opened for collation only, which is all that strcoll_l and strxfrm_l read.
  locale_t l = newlocale(LC_COLLATE_MASK, name, static_cast<locale_t>(nullptr));
  const char* words[] = {"apfel", "\xC3\xA4pfel", "\xC3\x84pfel", "b", "zebra", "Zebra", "", "a"};
  for (const char* x : words)
    for (const char* y : words)
      EXPECT_EQ(sign(strcoll_l(x, y, l)),
                sign(c.compare(x, x + std::strlen(x), y, y + std::strlen(y))))
          << x << " vs " << y;

  duz::basic_string<char> key(A());
  c.transform(key, "\xC3\xA4pfel", "\xC3\xA4pfel" + 6);
  // Called with a null buffer and size 0, strxfrm_l returns the key length; one more element holds
  // the terminator.
  std::vector<char> want(strxfrm_l(nullptr, "\xC3\xA4pfel", 0, l) + 1);
  strxfrm_l(want.data(), "\xC3\xA4pfel", want.size(), l);
  EXPECT_EQ(std::string(want.data()), std::string(key.c_str(), key.size()));
  c.transform(key, words[0], words[0]);
  EXPECT_EQ(0u, key.size());
  // The hash stays that of the raw characters.
  EXPECT_EQ(583, c.hash("ab", "ab" + 2));

  // The wide facet is checked on one pair and one key, against wcscoll_l and wcsxfrm_l.
  duz::collate_byname<wchar_t> w(name, 0, A());
  const wchar_t* wa = L"\xE4pfel";
  const wchar_t* wb = L"b";
  EXPECT_EQ(sign(wcscoll_l(wa, wb, l)), sign(w.compare(wa, wa + 5, wb, wb + 1)));
  duz::basic_string<wchar_t> wkey(A());
  w.transform(wkey, wa, wa + 5);
  std::vector<wchar_t> wwant(wcsxfrm_l(nullptr, wa, 0, l) + 1);
  wcsxfrm_l(wwant.data(), wa, wwant.size(), l);
  EXPECT_EQ(std::wstring(wwant.data()), std::wstring(wkey.c_str(), wkey.size()));
  freelocale(l);
}

TEST(CollateByname, ClassicNameOrdersByteByByte) {
  duz::collate_byname<char> c("C", 0, A());
  // Under "C", 'Z' (90) sorts before 'a' (97), and 0xE4 after 'z', purely by byte value.
  EXPECT_LT(c.compare("Z", "Z" + 1, "a", "a" + 1), 0);
  EXPECT_GT(c.compare("\xE4", "\xE4" + 1, "z", "z" + 1), 0);
}

TEST(CollateByname, SharesOneHandleAndReleasesIt) {
  const char* name = "fr_FR.UTF-8";
  DUZ_REQUIRE_LOCALE(name);
  // Locales built by other tests keep their facets for the process.
  const size_t before = duz::impl::catalogUsers(duz::impl::catalog_collate, name);
  {
    duz::collate_byname<char> a(name, 0, A());
    duz::collate_byname<wchar_t> b(name, 0, A());
    // Each facet, char or wchar_t, adds one user to the same catalog entry for the name.
    EXPECT_EQ(before + 2, duz::impl::catalogUsers(duz::impl::catalog_collate, name));
  }
  // Leaving the scope drops both users.
  EXPECT_EQ(before, duz::impl::catalogUsers(duz::impl::catalog_collate, name));
}

TEST(CollateByname, BadNamesRaiseLocaleErrors) {
  try {
    // A null name raises runtime_error with a fixed message; an unknown name raises one whose
    // DESRC argument names the facet and the locale.
    duz::collate_byname<char> c(nullptr, 0, A());
    ADD_FAILURE() << "no error";
  } catch (const duz::runtime_error& e) {
    EXPECT_STREQ("Invalid null locale name", e.what());
  }
  try {
    duz::collate_byname<wchar_t> c("xx_NOWHERE.UTF-8", 0, A());
    ADD_FAILURE() << "no error";
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ(std::string("Unable to create facet collate from name 'xx_NOWHERE.UTF-8'"),
              e.get_msgarg_by_name("DESRC"));
  }
}

}  // namespace
