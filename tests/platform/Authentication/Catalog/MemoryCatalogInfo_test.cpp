// The in-memory server catalog: users compared upper-cased, one record per
// hashed cookie, the settable clock, the failure switches, the installed
// instance, and calls from several threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Authentication/Catalog/MemoryCatalogInfo.hpp"
#include "BasisClient/System/DateTime.hpp"
#include "duz/test_allocator.h"

namespace {

using Authentication::Catalog::AbstractCatalogInfo;
using Authentication::Catalog::MemoryCatalogInfo;

// A 64-hex-digit string used only as an opaque cookie hash; the tests never derive it from
// anything.
const char kHashed[] = "2dc5d8674088b2793079140822edac4a256b84f19f791c1954d6b8ad1f9c1ed7";

TEST(MemoryCatalog, UsersAreComparedUpperCased) {
  test::TestAllocator a;
  MemoryCatalogInfo catalog;
  catalog.addUser("Scott");
  struct Case {
    const char* name;
    bool user;
  } cases[] = {{"SCOTT", true}, {"scott", true}, {"sCoTt", true}, {"scot", false}, {"", false}, {"SCOTT ", false}};
  // Only letter case may differ. A trailing space or a shorter prefix names another user, and the
  // empty name matches nobody.
  for (const Case& k : cases) EXPECT_EQ(catalog.checkLogonName(duz::string(k.name, a)), k.user) << k.name;
  duz::string name("ab-Cd_\xe4z", a);
  // upperCaseUserName rewrites the string in place and changes only the ASCII letters a to z. The
  // byte 0xe4 passes through as it is.
  catalog.upperCaseUserName(name);
  EXPECT_STREQ(name.c_str(), "AB-CD_\xe4Z") << "ASCII letters only";
}

TEST(MemoryCatalog, X509NamesMapByExactBytesAndUsersPassTwoChecks) {
  test::TestAllocator a;
  MemoryCatalogInfo catalog;
  catalog.addUser("Scott");
  // The mapping is keyed by the exact subject and issuer bytes together, so a change in either
  // one, even a dropped space, misses.
  catalog.addX509Mapping("CN=Scott, O=Acme", "CN=Acme CA", "SCOTT");
  const struct {
    const char* subject;
    const char* issuer;
    bool mapped;
  } cases[] = {
      {"CN=Scott, O=Acme", "CN=Acme CA", true},
      {"CN=scott, O=Acme", "CN=Acme CA", false},  // names are not case-folded
      {"CN=Scott, O=Acme", "CN=Other CA", false},
      {"CN=Scott,O=Acme", "CN=Acme CA", false},
  };
  for (const auto& c : cases) {
    // The out parameter is preset so the check at the end of the loop can show that a failed
    // lookup leaves it untouched.
    duz::string user("unchanged", a);
    EXPECT_EQ(catalog.getX509UserMapping(duz::string(c.subject, a), duz::string(c.issuer, a), user), c.mapped)
        << c.subject << " / " << c.issuer;
    EXPECT_STREQ(user.c_str(), c.mapped ? "SCOTT" : "unchanged");
  }
  const duz::string scott("scott", a), nobody("nobody", a);
  EXPECT_TRUE(catalog.checkUserForLogon(scott));
  EXPECT_FALSE(catalog.checkUserForLogon(nobody));
  EXPECT_FALSE(catalog.isX509LogonActivated(scott));  // off until switched on
  // The switch setters take the user name in any case: "SCOTT", "Scott" and "scott" all reach the
  // same user.
  catalog.setX509Activated("SCOTT", true);
  EXPECT_TRUE(catalog.isX509LogonActivated(scott));
  // Deactivation alone makes checkUserForLogon fail, and clearing it restores logon.
  catalog.setUserDeactivated("Scott", true);
  EXPECT_FALSE(catalog.checkUserForLogon(scott));
  catalog.setUserDeactivated("Scott", false);
  catalog.setX509Activated("scott", false);
  EXPECT_TRUE(catalog.checkUserForLogon(scott));
  EXPECT_FALSE(catalog.isX509LogonActivated(scott));
}

TEST(MemoryCatalog, CookieRecordsWithTheClock) {
  test::TestAllocator a;
  MemoryCatalogInfo catalog;
  catalog.addUser("other");
  // "scott" is added second, and the test expects its user_oid to be 2.
  catalog.addUser("scott");
  duz::string user("scott", a), host("client.example", a), u(a), h(a);
  catalog.setClock(1700000000);
  // A negative pid is stored as given. The same hash again, or a null hash, is refused on the next
  // two lines.
  ASSERT_TRUE(catalog.insertSessionCookie(user, host, -5, kHashed));
  EXPECT_FALSE(catalog.insertSessionCookie(user, host, 1, kHashed));
  EXPECT_FALSE(catalog.insertSessionCookie(user, host, 1, nullptr));
  int64_t pid = 0;
  // These start at 9, so reading back 0 shows that a fresh record has neither a last connect nor a
  // session end.
  uint64_t last = 9, end = 9;
  ASSERT_TRUE(catalog.findSessionCookie(kHashed, u, h, pid, last, end));
  EXPECT_STREQ(u.c_str(), "scott");
  EXPECT_STREQ(h.c_str(), "client.example");
  EXPECT_EQ(pid, -5);
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(end, 0u);
  // Each update runs under its own clock value: 10 and then 20 seconds after creation. That way
  // each timestamp can be traced to the call that set it.
  catalog.setClock(1700000010);
  EXPECT_TRUE(catalog.updateSessionCookieLastConnect(kHashed));
  catalog.setClock(1700000020);
  EXPECT_TRUE(catalog.updateSessionCookieSessionEnd(kHashed));
  duz::vector<Authentication::SessionCookie::cookieStruct> cookies(a);
  ASSERT_TRUE(catalog.getSessionCookies(cookies));
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_STREQ(cookies[0].cookie, kHashed);
  EXPECT_EQ(cookies[0].user_oid, 2);
  EXPECT_EQ(cookies[0].createTime, 1700000000u);
  EXPECT_EQ(cookies[0].lastConnect, 1700000010u);
  EXPECT_EQ(cookies[0].sessionEnd, 1700000020u);
  // After one delete, every lookup by that hash fails, and so does a second delete.
  EXPECT_TRUE(catalog.deleteSessionCookie(kHashed));
  EXPECT_FALSE(catalog.deleteSessionCookie(kHashed));
  EXPECT_FALSE(catalog.findSessionCookie(kHashed, u, h, pid, last, end));
  EXPECT_FALSE(catalog.updateSessionCookieLastConnect(kHashed));
  EXPECT_FALSE(catalog.updateSessionCookieSessionEnd(kHashed));
  // Without a fixed clock "now" is the local clock.
  catalog.setClock(0);
  // now() is bracketed between two reads of the local clock, so the check holds without knowing
  // the exact second.
  const uint64_t before = System::getSystemTimeLocal().seconds();
  const uint64_t now = catalog.now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, System::getSystemTimeLocal().seconds());
}

TEST(MemoryCatalog, SwitchesAndTheInstalledInstance) {
  test::TestAllocator a;
  MemoryCatalogInfo catalog;
  EXPECT_TRUE(catalog.isCatalogAvailable());
  catalog.setAvailable(false);
  EXPECT_FALSE(catalog.isCatalogAvailable());
  duz::vector<Authentication::SessionCookie::cookieStruct> cookies(a);
  EXPECT_TRUE(catalog.cookieSearchSucceeded());
  // While the switch is on, getSessionCookies fails and cookieSearchSucceeded reports that
  // failure. Turning it off makes both succeed again.
  catalog.setSearchFailing(true);
  EXPECT_FALSE(catalog.getSessionCookies(cookies));
  EXPECT_FALSE(catalog.cookieSearchSucceeded());
  catalog.setSearchFailing(false);
  EXPECT_TRUE(catalog.getSessionCookies(cookies));
  EXPECT_TRUE(catalog.cookieSearchSucceeded());

  AbstractCatalogInfo* builtIn = AbstractCatalogInfo::getInstance();
  ASSERT_NE(builtIn, nullptr);
  // setInstance returns the instance it replaces and accepts null. Restoring builtIn at the end
  // leaves the global as the other tests expect it.
  EXPECT_EQ(AbstractCatalogInfo::setInstance(&catalog), builtIn);
  EXPECT_EQ(AbstractCatalogInfo::getInstance(), &catalog);
  EXPECT_EQ(AbstractCatalogInfo::setInstance(nullptr), &catalog);
  EXPECT_EQ(AbstractCatalogInfo::getInstance(), nullptr);
  AbstractCatalogInfo::setInstance(builtIn);
  EXPECT_EQ(AbstractCatalogInfo::getInstance(), builtIn);
}

TEST(MemoryCatalog, CallsFromSeveralThreads) {
  MemoryCatalogInfo catalog;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &catalog] {
      test::TestAllocator a;
      duz::string user("u", a), host("h", a);
      for (int i = 0; i < 50; ++i) {
        const std::string hashed = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(catalog.insertSessionCookie(user, host, i, hashed.c_str()));
        EXPECT_TRUE(catalog.updateSessionCookieLastConnect(hashed.c_str()));
        // Only even i are deleted, which leaves 25 records per thread: 4 × 25 = 100 at the end.
        if (i % 2 == 0) {
          EXPECT_TRUE(catalog.deleteSessionCookie(hashed.c_str()));
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(catalog.records().size(), 100u);
}

}  // namespace
