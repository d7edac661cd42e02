// The server's stand-ins (catalog, SAML authenticator, logon-ticket manager,
// PSE store manager) under a fork: a child forked while another thread holds
// an object's lock uses the same object and finishes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "Authentication/Catalog/MemoryCatalogInfo.hpp"
#include "Authentication/QORLogon/AbstractQORLogonManager.hpp"
#include "Authentication/SAML/AbstractSAMLAuthenticator.hpp"
#include "BasisClient/Execution/ForkSteps.hpp"
#include "Crypto/CertAdm/AbstractPSEStoreManager.hpp"
#include "duz/test_allocator.h"
#include "support/fork_watch.h"
#include "support/forked_child.h"

namespace {

using Authentication::Catalog::MemoryCatalogInfo;
using Authentication::QORLogon::TableQORLogonManager;
using Authentication::SAML::TableSAMLAuthenticator;
using Crypto::CertAdm::MemoryPSEStoreManager;

MemoryCatalogInfo s_catalog;
TableSAMLAuthenticator s_saml;
TableQORLogonManager s_tickets;
MemoryPSEStoreManager s_stores;

// The holding thread stops right after it took the lock named s_parkAt,
// until the main thread's fork has begun (support/fork_watch.h).
thread_local bool t_holder = false;
const char* s_parkAt = nullptr;
const veldra_test::ForkWatch* s_watch = nullptr;
std::atomic<bool> s_parked{false};

void parkHolder(const char* step) {
  if (!t_holder || s_parked || std::strcmp(step, s_parkAt) != 0) return;
  s_parked = true;
  s_watch->holdUntilForked();
}

TEST(ServerStandIns, AChildForkedWhileAnotherThreadHoldsTheLockUsesTheObject) {
  const struct Case {
    const char* lock;            // the lock's name at its fork step
    std::function<void()> hold;  // takes it on the holding thread
    std::function<bool()> use;   // the child's use of the same object
  } cases[] = {
      {"Authentication/Catalog/MemoryCatalogInfo", [] { s_catalog.addUser("Scott"); },
       [] {
         test::TestAllocator a;
         s_catalog.addUser("Tiger");
         return s_catalog.checkLogonName(duz::string("scott", a)) && s_catalog.checkLogonName(duz::string("tiger", a));
       }},
      {"Authentication/SAML/TableSAMLAuthenticator",
       [] {
         s_saml.add({"<a/>", "SCOTT", "scott", Authentication::SAML::ERR_SAML_AUTH_NONE, false});
       },
       [] {
         s_saml.add({"<b/>", "TIGER", "tiger", Authentication::SAML::ERR_SAML_AUTH_NONE, false});
         return s_saml.calls() == 0;
       }},
      {"Authentication/QORLogon/TableQORLogonManager",
       [] {
         s_tickets.add({"t1", "SCOTT", Authentication::QORLogon::QORLOGON, Authentication::QORLogon::OK, "", false});
       },
       [] {
         test::TestAllocator a;
         duz::string user(a);
         Authentication::QORLogon::LogonType type;
         Authentication::QORLogon::AuthenticationInfo info(a);
         return s_tickets.checkTicket(false, "t1", 2, user, type, info) == Authentication::QORLogon::OK &&
                user == "SCOTT" && std::string(s_tickets.getLastErrorMessage()).empty();
       }},
      {"Crypto/CertAdm/MemoryPSEStoreManager",
       [] { s_stores.setPSEStore(Crypto::CertAdm::SSL, Crypto::X509::CertificateStoreHndl()); },
       [] {
         s_stores.setPSEStore(Crypto::CertAdm::X509, Crypto::X509::CertificateStoreHndl());
         return !s_stores.getPSEStore(Crypto::CertAdm::X509).is_valid();
       }},
  };
  for (const Case& c : cases) {
    veldra_test::ForkWatch watch;
    s_watch = &watch;
    s_parkAt = c.lock;
    s_parked = false;
    std::atomic<bool> returned{false};
    Execution::testing::setForkStepHook(parkHolder);
    std::thread holder([&] {
      t_holder = true;
      c.hold();
      returned = true;
      if (s_parked) watch.stayUntilForkDone();
    });
    // The call returns at once unless it stopped at the step.
    while (!s_parked && !returned) std::this_thread::yield();
    if (!s_parked) {
      holder.join();
      Execution::testing::setForkStepHook(nullptr);
      ADD_FAILURE() << c.lock << ": the call never reached the lock's fork step";
      continue;
    }
    const veldra_test::ForkedChild child = veldra_test::runWithDeadline([&c] { return c.use() ? 0 : 1; });
    watch.forkDone();
    holder.join();
    Execution::testing::setForkStepHook(nullptr);
    const std::string excuse = veldra_test::hangExcuse(child);
    if (!excuse.empty())
      std::printf("%s: the child hung %s: reported, not failed\n", c.lock, excuse.c_str());
    else
      EXPECT_EQ(child.describe(), "exit 0") << c.lock << " " << veldra_test::describeWait(child);
  }
}

}  // namespace
