// The session cookie and its manager over the in-memory catalog: cookie
// texts and hashes against python3 hashlib.sha256 (password_model.py),
// validation by user, host, process and age, aging, and every trace text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "Authentication/DefaultConfiguration.hpp"
#include "Authentication/SessionCookie/SessionCookieManager.hpp"
#include "Authentication/support/auth_trace.h"
#include "Authentication/support/catalog.h"
#include "Authentication/support/fake_provider.h"
#include "Authentication/support/password_golden.h"
#include "Authentication/support/random_source.h"
#include "BasisClient/System/DateTime.hpp"
#include "duz/exception"
#include "duz/test_allocator.h"

namespace {

using Authentication::Catalog::MemoryCatalogInfo;
using Authentication::SessionCookie::Cookie;
using Authentication::SessionCookie::SessionCookieManager;

// Local system time in whole seconds; the expiry and aging tests set catalog times as offsets back
// from this value.
uint64_t localNow() { return System::getSystemTimeLocal().seconds(); }

// A cookie holding the given text.
Cookie cookieOf(const std::string& text) {
  Cookie c;
  // copy writes no terminator, so one is put at index 32, the length of every cookie text used
  // here.
  text.copy(c.getCookie(), 32);
  c.getCookie()[32] = 0;
  return c;
}

class SessionCookieManagerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so a and catalog exist before installed takes the
  // catalog's address and before the strings use a.
  SessionCookieManagerTest() : installed(&catalog), user("scott", a), host("client.example", a) {}
  // Tests change the cookie validity time, so the shared configuration is reset after each one.
  void TearDown() override { Authentication::DefaultConfiguration::getConfiguration()->resetToDefaults(); }

  // A cookie of the model, hashed and registered for user, host and 4242.
  Cookie registered(const char* text = "0123456789abcdef0123456789abcdef") {
    SessionCookieManager manager(a);
    Cookie c = cookieOf(text);
    // The record in the catalog is keyed by the hashed text (records[0].hashedCookie), so the hash
    // is made before registering.
    manager.hashCookie(c);
    EXPECT_TRUE(manager.registerCookie(user, host, 4242, c));
    return c;
  }

  // validateCookie while the local clock stays in one second, with the
  // session end set that many seconds before it (and the last connect at
  // lastConnectOffset before it; 0: never).
  bool validateEnded(const Cookie& c, uint64_t endedAgo, uint64_t lastConnectAgo) {
    // Repeats whenever the second changes during the call, so the offsets and the clock that
    // validateCookie reads are in the same second. Otherwise a row at the boundary, 600 against
    // 601 seconds, could land on the other side.
    for (;;) {
      const uint64_t now = localNow();
      EXPECT_TRUE(
          catalog.setTimes(c.getHashedCookie(), lastConnectAgo != 0 ? now - lastConnectAgo : 0, now - endedAgo));
      const bool valid = SessionCookieManager(a).validateCookie(user, host, 4242, c);
      if (localNow() == now) return valid;
    }
  }

  test::TestAllocator a;
  MemoryCatalogInfo catalog;
  auth_test::ScopedCatalog installed;
  duz::string user, host;
};

TEST_F(SessionCookieManagerTest, NewCookieIsTheSourcesBytesMixedWithTheProvidersAsLowerCaseHex) {
  auth_test::ScopedFakeProvider provider;
  // The fake provider and the deterministic source together make createCookie give the golden
  // row's text.
  auth_test::DeterministicRandom random;
  SessionCookieManager manager(a);
  Cookie c;
  EXPECT_TRUE(c.isCookieEmpty());
  EXPECT_EQ(c.getCookieLength(), 0u);
  manager.createCookie(c);
  const auth_test::GoldenCookie& made = auth_test::kGoldenCookies[0];
  EXPECT_STREQ(c.getCookie(), made.cookie);
  EXPECT_EQ(c.getCookieLength(), 32u);
  EXPECT_TRUE(c.isHashedCookieEmpty()) << "createCookie does not hash";
  manager.hashCookie(c);
  EXPECT_STREQ(c.getHashedCookie(), made.hashed);
  // 64 characters are the hex of SHA-256's 32 bytes, as the cookie's 32 are of 16 random bytes.
  EXPECT_EQ(c.getHashedCookieLength(), 64u);
  c.clear();
  EXPECT_EQ(c.getCookieLength(), 0u);
  EXPECT_EQ(c.getHashedCookieLength(), 0u);
}

TEST_F(SessionCookieManagerTest, CookiesFromTheRealSourcesDifferAndAreLowerCaseHex) {
  SessionCookieManager manager(a);
  Cookie one, two;
  manager.createCookie(one);
  manager.createCookie(two);
  for (const Cookie* c : {&one, &two}) {
    const std::string text = c->getCookie();
    ASSERT_EQ(text.size(), 32u);
    for (char ch : text) EXPECT_TRUE(std::isdigit(ch) || (ch >= 'a' && ch <= 'f')) << text;
  }
  EXPECT_STRNE(one.getCookie(), two.getCookie());
  // Without any random bytes no cookie is made.
  auth_test::FailingRandom sys(Crypto::Primitive::RNG::TypeSysRNG);
  auth_test::FailingRandom sha1(Crypto::Primitive::RNG::TypeSHA1PRNG);
  Cookie none = one;
  manager.createCookie(none);
  EXPECT_TRUE(none.isCookieEmpty());
}

TEST_F(SessionCookieManagerTest, HashIsTheSHA256OfTheCookieText) {
  SessionCookieManager manager(a);
  for (const auth_test::GoldenCookie& row : auth_test::kGoldenCookies) {
    Cookie c = cookieOf(row.cookie);
    manager.hashCookie(c);
    EXPECT_STREQ(c.getHashedCookie(), row.hashed) << row.name;
    // Hashing again gives the same value, so the hash comes from the cookie text and not from an
    // earlier hash.
    manager.hashCookie(c);
    EXPECT_STREQ(c.getHashedCookie(), row.hashed) << row.name << ", hashed twice";
  }
}

TEST_F(SessionCookieManagerTest, CookieIsValidOnlyForItsUserHostAndProcess) {
  const Cookie c = registered();
  struct Case {
    const char* user;
    const char* host;
    int64_t pid;
    bool valid;
  } cases[] = {
      {"scott", "client.example", 4242, true},
      {"SCOTT", "client.example", 4242, true},  // user names after upper-casing
      {"Scott", "client.example", 4242, true},
      {"scott", "Client.example", 4242, false},  // host names with case
      {"scott", "client.example2", 4242, false},
      {"scott", "client.example", 4243, false},
      {"scott", "client.example", 4242 + (int64_t(1) << 32), false},  // all 64 bits
      {"tiger", "client.example", 4242, false},
  };
  for (const Case& k : cases) {
    duz::string u(k.user, a), h(k.host, a);
    EXPECT_EQ(SessionCookieManager(a).validateCookie(u, h, k.pid, c), k.valid)
        << k.user << " " << k.host << " " << k.pid;
  }
  // A well-formed cookie that was never registered is refused for the very user, host and process
  // that do match the registered one.
  Cookie unknown = cookieOf("ffffffffffffffffffffffffffffffff");
  SessionCookieManager(a).hashCookie(unknown);
  EXPECT_FALSE(SessionCookieManager(a).validateCookie(user, host, 4242, unknown));
}

TEST_F(SessionCookieManagerTest, CookieExpiresOnlyWhenUnusedSinceItsSessionEnded) {
  Authentication::DefaultConfiguration::getConfiguration()->setCookieValidityTime(10);
  const Cookie c = registered();
  struct Case {
    uint64_t endedAgo, lastConnectAgo;
    bool valid;
  } cases[] = {
      {600, 0, true},         {601, 0, false},         {0, 0, true},      {600, 700, true},
      {601, 700, false},      {100000, 100001, false}, {100000, 5, true},  // used since the session ended
      {100000, 100000, true},                                              // used in the second it ended
  };
  // With a validity time of 10, the table puts the limit at 600 seconds after the session end. A
  // cookie is still valid past it only when its last connect is at or after the end. For example,
  // ended 601 s ago with its last connect 700 s ago fails, while ended 100000 s ago with its last
  // connect 5 s ago passes.
  for (const Case& k : cases)
    EXPECT_EQ(validateEnded(c, k.endedAgo, k.lastConnectAgo), k.valid)
        << "ended " << k.endedAgo << " s ago, last connect " << k.lastConnectAgo << " s ago";
  // A session end of 0 never expires.
  ASSERT_TRUE(catalog.setTimes(c.getHashedCookie(), 0, 0));
  EXPECT_TRUE(SessionCookieManager(a).validateCookie(user, host, 4242, c));
  ASSERT_TRUE(catalog.setTimes(c.getHashedCookie(), 1, 0));
  EXPECT_TRUE(SessionCookieManager(a).validateCookie(user, host, 4242, c));
}

TEST_F(SessionCookieManagerTest, RegisterUpdateAndDeregisterReachTheCatalog) {
  catalog.setClock(1700000000);
  const Cookie c = registered();
  std::vector<MemoryCatalogInfo::Record> records = catalog.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].hashedCookie, c.getHashedCookie());
  EXPECT_EQ(records[0].user, "scott");
  EXPECT_EQ(records[0].host, "client.example");
  EXPECT_EQ(records[0].pid, 4242);
  EXPECT_EQ(records[0].createTime, 1700000000u);
  SessionCookieManager manager(a);
  // Registering the same hash a second time is refused even for another process id.
  EXPECT_FALSE(manager.registerCookie(user, host, 1, c)) << "stored already";
  catalog.setClock(1700000100);
  EXPECT_TRUE(manager.updateLastConnectTime(c));
  catalog.setClock(1700000200);
  EXPECT_TRUE(manager.updateSessionEndTime(c.getHashedCookie()));
  records = catalog.records();
  EXPECT_EQ(records[0].lastConnect, 1700000100u);
  EXPECT_EQ(records[0].sessionEnd, 1700000200u);
  // Once deregistered, the cookie is gone, and every later operation on it answers false.
  EXPECT_TRUE(manager.deregisterCookie(c));
  EXPECT_FALSE(manager.deregisterCookie(c));
  EXPECT_FALSE(manager.updateLastConnectTime(c));
  EXPECT_FALSE(manager.updateSessionEndTime(c.getHashedCookie()));
  EXPECT_TRUE(catalog.records().empty());
}

TEST_F(SessionCookieManagerTest, WithoutACatalogEveryOperationAnswersFalse) {
  const Cookie c = registered();
  // Installs no catalog for the rest of the test; registered() above ran while the memory catalog
  // was still in place.
  auth_test::ScopedCatalog none(nullptr);
  SessionCookieManager manager(a);
  EXPECT_FALSE(manager.registerCookie(user, host, 4242, c));
  EXPECT_FALSE(manager.validateCookie(user, host, 4242, c));
  EXPECT_FALSE(manager.updateLastConnectTime(c));
  EXPECT_FALSE(manager.updateSessionEndTime(c.getHashedCookie()));
  EXPECT_FALSE(manager.deregisterCookie(c));
  // ageCookies returns nothing, so its failure shows only in the trace: the level-5 call line,
  // then a level-1 error.
  auth_test::TraceCapture trace;
  manager.ageCookies(0);
  EXPECT_EQ(trace.lines(), (std::vector<auth_test::TraceLine>{{"auth", 5, "ageCookies is called with: 0"},
                                                              {"auth", 1, "Error in ageCookies!"}}));
}

// Records by (last connect, session end) relative to now: which ageCookies
// deletes.
TEST_F(SessionCookieManagerTest, AgingDeletesCookiesUnusedSinceASessionEndBeforeTheLimit) {
  struct Row {
    const char* cookie;
    int64_t lastConnectAgo, endedAgo;  // -1: 0 in the catalog
    bool deleted;
  } rows[] = {
      {"00000000000000000000000000000001", -1, -1, false},      // no session ended
      {"00000000000000000000000000000002", -1, 1001, true},     // never used, ended before the limit
      {"00000000000000000000000000000003", -1, 1000, false},    // ended at the limit
      {"00000000000000000000000000000004", -1, 999, false},     // ended after it
      {"00000000000000000000000000000005", 2000, 1001, true},   // used before it ended
      {"00000000000000000000000000000006", 900, 1001, false},   // used since
      {"00000000000000000000000000000007", 1001, 1001, false},  // used in the second it ended
  };
  // The rows sit exactly at the limit, so the whole set is rebuilt and aged again whenever the
  // second changes before ageCookies ends. Each pass first deregisters whatever the previous pass
  // left.
  for (;;) {
    for (const MemoryCatalogInfo::Record& r : catalog.records()) {
      Cookie c;
      // Only the 64-character hash is filled in, since the records hold the hash and not the plain
      // text.
      r.hashedCookie.copy(c.getHashedCookie(), 64);
      SessionCookieManager(a).deregisterCookie(c);
    }
    const uint64_t now = localNow();
    for (const Row& row : rows) {
      const Cookie c = registered(row.cookie);
      catalog.setTimes(c.getHashedCookie(), row.lastConnectAgo < 0 ? 0 : now - row.lastConnectAgo,
                       row.endedAgo < 0 ? 0 : now - row.endedAgo);
    }
    // With a limit of 1000, rows 2 and 5 are deleted: ended 1001 s ago, and never used or last
    // used before that end.
    SessionCookieManager(a).ageCookies(1000);
    if (localNow() == now) break;
  }
  std::vector<std::string> kept;
  for (const MemoryCatalogInfo::Record& r : catalog.records()) kept.push_back(r.hashedCookie);
  // Each row's text is hashed again so it can be found among the hashes the catalog kept.
  for (const Row& row : rows) {
    Cookie c = cookieOf(row.cookie);
    SessionCookieManager(a).hashCookie(c);
    const bool present = std::find(kept.begin(), kept.end(), std::string(c.getHashedCookie())) != kept.end();
    EXPECT_EQ(present, !row.deleted) << row.cookie;
  }
}

TEST_F(SessionCookieManagerTest, AgingWithZeroDeletesEverySessionEndedBeforeThisSecond) {
  const Cookie c = registered();
  // With a limit of 0, a session that ended one second ago is already past it.
  ASSERT_TRUE(catalog.setTimes(c.getHashedCookie(), 0, localNow() - 1));
  SessionCookieManager(a).ageCookies(0);
  EXPECT_TRUE(catalog.records().empty());
}

TEST_F(SessionCookieManagerTest, AgingReportsAnUnavailableCatalogAndAFailedSearch) {
  registered();
  {
    // With the catalog unavailable, ageCookies traces a level-3 notice and no error.
    catalog.setAvailable(false);
    auth_test::TraceCapture trace;
    SessionCookieManager(a).ageCookies(5);
    EXPECT_EQ(trace.lines(), (std::vector<auth_test::TraceLine>{{"auth", 5, "ageCookies is called with: 5"},
                                                                {"auth", 3, "Catalog no longer available!"}}));
    catalog.setAvailable(true);
  }
  // With the search failing, two level-1 lines follow the call line, and the registered record is
  // left in place.
  catalog.setSearchFailing(true);
  auth_test::TraceCapture trace;
  SessionCookieManager(a).ageCookies(5);
  EXPECT_EQ(trace.lines(), (std::vector<auth_test::TraceLine>{
                               {"auth", 5, "ageCookies is called with: 5"},
                               {"auth", 1, "Error in ageCookies!"},
                               {"auth", 1, "Error in ageCookies when searching for garbage-cookies!"}}));
  EXPECT_EQ(catalog.records().size(), 1u);
}

TEST_F(SessionCookieManagerTest, AgingWithALimitBefore1970RaisesTheTimeStampsOverflow) {
  // A limit of 4294967295 seconds reaches back past 1970 from now, so ageCookies throws instead of
  // deleting anything.
  EXPECT_THROW(SessionCookieManager(a).ageCookies(4294967295u), duz::exception);
}

TEST_F(SessionCookieManagerTest, TraceTexts) {
  Authentication::DefaultConfiguration::getConfiguration()->setCookieValidityTime(10);
  auth_test::TraceCapture trace;
  catalog.setClock(1700000000);
  const Cookie c = registered();
  const std::string h = c.getHashedCookie();
  ASSERT_TRUE(catalog.setTimes(h.c_str(), 0, 0));
  EXPECT_TRUE(SessionCookieManager(a).validateCookie(user, host, 4242, c));
  duz::string other("client.other", a), mixed("Scott", a);
  // The mismatch line shows the stored process and host as expected, the given ones as found, and
  // the user upper-cased on both sides.
  EXPECT_FALSE(SessionCookieManager(a).validateCookie(mixed, other, -7, c));
  // A session end at second 1000, with no connect since, lies far beyond the limit for a validity
  // time of 10.
  ASSERT_TRUE(catalog.setTimes(h.c_str(), 0, 1000));
  EXPECT_FALSE(SessionCookieManager(a).validateCookie(user, host, 4242, c));
  EXPECT_TRUE(SessionCookieManager(a).deregisterCookie(c));
  EXPECT_FALSE(SessionCookieManager(a).validateCookie(user, host, 4242, c));
  // Every line names the cookie only by its hash h; the plain text is checked for absence below.
  const std::vector<auth_test::TraceLine> expected = {
      {"auth", 3, "Cookie: create cookie (" + h + ") for user=scott, host=client.example, PID=4242"},
      {"auth", 5, "Cookie: validate cookie (" + h + ") for user=scott, host=client.example, PID=4242"},
      {"auth", 5, "Cookie: validated cookie " + h + " [4242,client.example,0,0] for user=scott"},
      {"auth", 5, "Cookie: validate cookie (" + h + ") for user=Scott, host=client.other, PID=-7"},
      {"auth", 3,
       "Cookie " + h +
           " is not valid for this connection! Expected:  [4242,client.example,SCOTT], found :  "
           "[-7,client.other,SCOTT]"},
      {"auth", 5, "Cookie: validate cookie (" + h + ") for user=scott, host=client.example, PID=4242"},
      {"auth", 3, "Cookie is expired!"},
      {"auth", 5, "Cookie: delete cookie (" + h + ")"},
      {"auth", 5, "Cookie: validate cookie (" + h + ") for user=scott, host=client.example, PID=4242"},
      {"auth", 3, "Unable to find SessionCookie in catalog!"},
  };
  EXPECT_EQ(trace.lines(), expected);
  EXPECT_EQ(trace.all().find(c.getCookie()), std::string::npos) << "the cookie itself is never traced";
}

}  // namespace
