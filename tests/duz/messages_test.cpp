// Message catalogue facets over catalogues built with gencat in a temporary
// NLSPATH directory.
#include "duz/messages"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "duz/base/impl/locale/locale_impl.h"
#include "duz/ctype_byname"
#include "duz/stdexcept"
#include "locale_named_test_util.h"
#include "support/skip.h"

namespace {

// Allocator shared by the facets and strings of these tests.
duz::allocator& A() { return duz::impl::Locale::locale_allocator(); }

// Builds "duzmsg.cat" and "duzother.cat" once; NLSPATH points there while a
// test runs.
class MessagesTest : public ::testing::Test {
 protected:
  // Writes the two message sources into a temporary directory and runs gencat there under
  // LC_ALL=C.UTF-8. built_ is true only when the command exits with 0; an empty directory path
  // leaves it false, and SetUp then stops each fixture test.
  static void SetUpTestSuite() {
    folder_ = new veldra_test::TempDir("duz-msg");
    if (folder_->path().empty()) return;
    dir_ = folder_->path();
    // "$quote" makes double quotes delimit message text; set 1 holds messages 1 to 4, with message
    // 2 empty, and set 2 holds one message.
    std::ofstream src(dir_ + "/duzmsg.msg");
    // Messages 3 and 4 hold the UTF-8 bytes of "Grüße" and of HIRAGANA
    // LETTER HA, I; the wide facet decodes them with its locale's character
    // set ("C" widens each byte on its own).
    src << "$quote \"\n$set 1\n1 \"Hallo Welt\"\n2 \"\"\n3 \"Gr\xC3\xBC\xC3\x9F" "e\"\n"
        << "4 \"\xE3\x81\xAF\xE3\x81\x84\"\n"
        << "$set 2\n1 \"zwei\"\n";
    src.close();
    std::ofstream other(dir_ + "/duzother.msg");
    other << "$set 1\n1 other\n";
    other.close();
    std::string cmd = "cd " + dir_ + " && export LC_ALL=C.UTF-8 && gencat duzmsg.cat duzmsg.msg && gencat duzother.cat " +
                      "duzother.msg";
    // gencat's output is discarded; only the exit status is kept.
    built_ = std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
    dir_.clear();
    built_ = false;
  }
  void SetUp() override {
    VELDRA_REQUIRE(built_, "gencat able to build the test catalogues");
    // "%N.cat" turns a catalogue name such as "duzmsg" into dir_/duzmsg.cat.
    env_.set("NLSPATH", (dir_ + "/%N.cat").c_str());
  }

  // Whether the process maps the catalogue file right now.
  static bool mapped(const char* file) {
    // Scans the process memory map for the catalogue path; tests use this to see whether a
    // catalogue is still open.
    std::ifstream maps("/proc/self/maps");
    std::stringstream all;
    all << maps.rdbuf();
    return all.str().find(dir_ + "/" + file) != std::string::npos;
  }

  static veldra_test::TempDir* folder_;
  static std::string dir_;
  static bool built_;
  duz_test::EnvScope env_;
};

veldra_test::TempDir* MessagesTest::folder_ = nullptr;
std::string MessagesTest::dir_;
bool MessagesTest::built_ = false;

duz::basic_string<char> S(const char* s) { return duz::basic_string<char>(s, A()); }
duz::basic_string<wchar_t> W(const wchar_t* s) { return duz::basic_string<wchar_t>(s, A()); }

// The plain messages facet opens nothing (open gives -1), answers get with the default for any
// catalogue id, and accepts close of an unknown id without throwing, unlike messages_byname below.
TEST(Messages, ClassicFacetHasNoCatalogues) {
  duz::messages<char> m(1, A());
  EXPECT_EQ(-1, m.open(S("duzmsg"), duz::locale::classic()));
  duz::basic_string<char> out = S("x");
  m.get(out, 5, 1, 1, S("fallback"));
  EXPECT_STREQ("fallback", out.c_str());
  m.close(5);
  duz::messages<wchar_t> w(1, A());
  duz::basic_string<wchar_t> wout(A());
  w.get(wout, -1, 1, 1, W(L"dflt"));
  EXPECT_EQ(std::wstring(L"dflt"), std::wstring(wout.c_str()));
}

// Ids are positive and a later open gets a larger one; an unknown set or message gives the
// default, and a closed id throws out_of_range.
TEST_F(MessagesTest, NarrowFacetReadsCatalogue) {
  duz::messages_byname<char> m("C", 0, A());
  int id = m.open(S("duzmsg"), duz::locale::classic());
  ASSERT_GT(id, 0);
  int id2 = m.open(S("duzother"), duz::locale::classic());
  EXPECT_GT(id2, id);
  duz::basic_string<char> out(A());
  m.get(out, id, 1, 1, S("missing"));
  EXPECT_STREQ("Hallo Welt", out.c_str());
  m.get(out, id, 2, 1, S("missing"));
  EXPECT_STREQ("zwei", out.c_str());
  m.get(out, id, 7, 7, S("missing"));
  EXPECT_STREQ("missing", out.c_str());
  m.get(out, id2, 1, 1, S("missing"));
  EXPECT_STREQ("other", out.c_str());
  EXPECT_EQ(-1, m.open(S("no-such-catalogue"), duz::locale::classic()));
  m.close(id);
  m.close(id2);
  EXPECT_THROW(m.get(out, id, 1, 1, S("x")), duz::out_of_range);
}

// An empty catalogue message leaves out as it was instead of replacing it with the default; a
// missing one gives the default.
TEST_F(MessagesTest, WideFacetWidensBytesAndKeepsEmptyMessages) {
  duz::messages_byname<wchar_t> m("C", 0, A());
  int id = m.open(S("duzmsg"), duz::locale::classic());
  ASSERT_GT(id, 0);
  duz::basic_string<wchar_t> out = W(L"untouched");
  m.get(out, id, 1, 2, W(L"dflt"));  // empty in the catalogue
  EXPECT_EQ(std::wstring(L"untouched"), std::wstring(out.c_str()));
  m.get(out, id, 1, 9, W(L"dflt"));  // missing
  EXPECT_EQ(std::wstring(L"dflt"), std::wstring(out.c_str()));
  m.get(out, id, 1, 3, W(L"dflt"));  // one wide character per byte
  EXPECT_EQ(std::wstring(L"Gr\xC3\xBC\xC3\x9F" L"e"), std::wstring(out.c_str()));
  m.close(id);
}

// The wide text of a UTF-8 locale is the characters the bytes stand for,
// written here from the code points and checked against glibc's mbstowcs.
TEST_F(MessagesTest, WideFacetDecodesWithTheLocalesCharacterSet) {
  struct Case {
    const char* locale;
    int msgid;
    const char* bytes;  // as the catalogue holds them
    const wchar_t* wide;
  };
  const char* const gruesse = "Gr\xC3\xBC\xC3\x9F" "e";
  const char* const hai = "\xE3\x81\xAF\xE3\x81\x84";
  const Case cases[] = {
      {"de_DE.UTF-8", 3, gruesse, L"Gr\u00FC\u00DF" L"e"},
      {"ja_JP.UTF-8", 3, gruesse, L"Gr\u00FC\u00DF" L"e"},
      {"de_DE.UTF-8", 4, hai, L"\u306F\u3044"},
      {"ja_JP.UTF-8", 4, hai, L"\u306F\u3044"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " message " + std::to_string(c.msgid));
    DUZ_REQUIRE_LOCALE(c.locale);
    duz::messages_byname<wchar_t> m(c.locale, 0, A());
    int id = m.open(S("duzmsg"), duz::locale::classic());
    ASSERT_GT(id, 0);
    // The expected text is first checked against glibc, so a failure there points at the table
    // rather than the facet.
    ASSERT_EQ(std::wstring(c.wide), duz_test::glibcWide(c.locale, c.bytes));  // the table is glibc's
    duz::basic_string<wchar_t> out(A());
    m.get(out, id, 1, c.msgid, W(L"dflt"));
    EXPECT_EQ(std::wstring(c.wide), std::wstring(out.c_str(), out.size()));
    m.close(id);
  }
}

// Neither 12345 nor 0 was ever returned by open, so get and close both throw out_of_range with the
// map's lookup message.
TEST_F(MessagesTest, UnknownIdsRaiseOutOfRange) {
  duz::messages_byname<char> m("C", 0, A());
  duz::basic_string<char> out(A());
  for (int bad : {12345, 0}) {
    try {
      m.get(out, bad, 1, 1, S("x"));
      ADD_FAILURE() << bad;
    } catch (const duz::out_of_range& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find("key does not exist in the map"))
          << e.what();
    }
    EXPECT_THROW(m.close(bad), duz::out_of_range);
  }
  // -1, the failed-open value, is accepted by close.
  m.close(-1);  // no catalogue: nothing happens
}

// The facet's destructor closes what it opened, which removes the catalogue from the memory map.
TEST_F(MessagesTest, DestroyingTheFacetClosesItsOpenCatalogues) {
  {
    duz::messages_byname<char> m("C", 0, A());
    ASSERT_GT(m.open(S("duzother"), duz::locale::classic()), 0);
    EXPECT_TRUE(mapped("duzother.cat"));
  }
  EXPECT_FALSE(mapped("duzother.cat"));
}

// insert gives a positive id, the same id again for a known handle, and a fresh larger id after
// erase; erasing an unknown id does nothing and looking it up throws.
TEST(CatalogNlCatdMap, HandleKeepsItsIdAndErasingForgetsIt) {
  duz::impl::CatalogNlCatdMap m(A());
  int h1 = 0, h2 = 0;
  int a = m.insert(&h1);
  int b = m.insert(&h2);
  EXPECT_GT(a, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, m.insert(&h1));
  EXPECT_EQ(&h2, m[b]);
  m.erase(a);
  m.erase(a);  // unknown: nothing
  EXPECT_THROW(m[a], duz::out_of_range);
  int c = m.insert(&h1);
  EXPECT_GT(c, b);  // ids are not reused
}

// lookup of a handle with no entry, or an erased one, gives the classic locale; insert does not
// overwrite an existing entry.
TEST(CatalogLocaleMap, StoresOnlyLocalesWithADerivedWideCtype) {
  static duz::ctype_byname<wchar_t> named("C", 0);
  duz::locale special(duz::locale::classic(), &named);
  duz::impl::CatalogLocaleMap m(A());
  int h1 = 0, h2 = 0;
  m.insert(&h1, duz::locale::classic());
  EXPECT_EQ(duz::locale::classic().get_impl(), m.lookup(&h1).get_impl());
  m.insert(&h2, special);
  EXPECT_EQ(special.get_impl(), m.lookup(&h2).get_impl());
  m.insert(&h2, duz::locale::classic());  // an existing entry stays
  EXPECT_EQ(special.get_impl(), m.lookup(&h2).get_impl());
  m.erase(&h2);
  EXPECT_EQ(duz::locale::classic().get_impl(), m.lookup(&h2).get_impl());
}

// A null name and an unknown locale name both throw runtime_error; the message for the latter is
// stored under the argument name "DESRC".
TEST(MessagesByname, BadNamesRaiseLocaleErrors) {
  EXPECT_THROW(duz::messages_byname<char>(nullptr, 0, A()), duz::runtime_error);
  try {
    duz::messages_byname<wchar_t> m("xx_NOWHERE.UTF-8", 0, A());
    ADD_FAILURE();
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ(std::string("Unable to create facet messages from name 'xx_NOWHERE.UTF-8'"),
              e.get_msgarg_by_name("DESRC"));
  }
}

}  // namespace
