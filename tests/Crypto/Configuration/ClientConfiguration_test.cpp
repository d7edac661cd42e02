// The per-connection crypto configuration: what it takes over from the
// process-wide one, its fresh context per request, the contexts it refuses,
// copying and context requests from several threads.
#include "Crypto/Configuration/ClientConfiguration.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/Configuration/Support.h"
#include "Crypto/Raised.h"
#include "duz/test_allocator.h"
#include "support/environment.h"

using Crypto::Configuration;
using Crypto::ConfigurationHndl;
using crypto_test::Raised;
using crypto_test::raisedBy;
namespace P = Crypto::Provider;
namespace SSL = Crypto::SSL;

namespace {

// The process-wide configuration chose the maker library with its PSE.
class CryptoClientConfiguration : public ::testing::Test {
 protected:
  // a_ and the doubles are declared before process_, so they exist before the process-wide object
  // is built, and planted_ comes after process_ so that it installs an object that already exists.
  CryptoClientConfiguration()
      : process_(config_test::makeProcessWide(a_, P::TypeLockwellCore, "/s/qorcli.pse",
                                              "/s/qorcli.pse")),
        planted_(process_) {
    // These settings change after planting; the first test shows that only the self-signed flag
    // reaches a new client configuration.
    process_->setExternalCreateSelfSignedCertificate(true);
    process_->setTargetPrincipalName("process");
    process_->setLwlFipsEnabled(true);
  }
  test::TestAllocator a_;
  config_test::ProviderDoubles providers_;
  config_test::ContextDoubles contexts_;
  ConfigurationHndl process_;
  config_test::ProcessConfiguration planted_;
};

// A new configuration takes its provider, its verification flag and its self-signed flag from the
// process-wide external side, but not the validity of that side.
TEST_F(CryptoClientConfiguration, StartsFromTheProcessWideExternalSide) {
  test::TestAllocator b;
  ConfigurationHndl c = Configuration::create(b);
  ASSERT_TRUE(c.is_valid());
  EXPECT_EQ(&c->get_allocator(), &b);
  EXPECT_EQ(c->getRefCount(), 1u);
  EXPECT_EQ(c->getProviderTypeNoThrow(), P::TypeLockwellCore);
  EXPECT_TRUE(c->externalCertificateVerificationRequired());
  EXPECT_TRUE(c->getExternalCreateSelfSignedCertificate());
  EXPECT_FALSE(c->isExternalValid());
  EXPECT_FALSE(c->isInternalValid());
  // Nothing else is taken over.
  EXPECT_STREQ(c->getTargetPrincipalName().c_str(), "");
  EXPECT_FALSE(c->lwlFipsEnabled());
  SSL::ProtocolVersion min, max;
  c->getSSLVersions(min, max);
  EXPECT_EQ(min, SSL::TLS12);
  // Unvalidated: no context, with an empty reason.
  Raised r = raisedBy([&] { c->getExternalSSLContext(); });
  EXPECT_EQ(r.number, 300001);
  EXPECT_EQ(r.expanded, "Invalid SSL configuration: ");
  EXPECT_EQ(config_test::contexts().made, 0);

  // Null type and names keep the copied provider and names and make the external side valid, as in
  // the first row of the validation table.
  c->setNewExternalConfiguration(nullptr, nullptr, nullptr);
  EXPECT_STREQ(c->getExternalKeyStoreName(), "/s/qorcli.pse");
  EXPECT_STREQ(c->getExternalTrustStoreName(), "/s/qorcli.pse");
  SSL::ContextHndl first = c->getExternalSSLContext();
  ASSERT_TRUE(first.is_valid());
  EXPECT_EQ(first->getProviderType(), P::TypeLockwellCore);
  EXPECT_EQ(first->getContextType(), SSL::EXTERNAL);
  EXPECT_EQ(first->getConfiguration(), c.get());
  // A fresh context on every request.
  SSL::ContextHndl second = c->getExternalSSLContext();
  // Nothing is cached: each request builds and initialises a new context, three in total including
  // the replication one.
  EXPECT_NE(second.get(), first.get());
  SSL::ContextHndl replication = c->getDatabaseReplicationSSLContext();
  EXPECT_EQ(replication->getContextType(), SSL::DATABASE_REPLICATION);
  EXPECT_EQ(config_test::contexts().initialised, 3);
  // The contexts are released before the configuration and every handle goes away, so all of b's
  // memory must be back.
  first.reset();
  second.reset();
  replication.reset();
  c.reset();
  EXPECT_EQ(b.outstanding(), 0u);
}

TEST_F(CryptoClientConfiguration, OpenSSLKeepsTheCopiedNames) {
  ConfigurationHndl c = Configuration::create(a_);
  // A new type with null names replaces only the provider; the names from the process-wide side
  // stay in place.
  c->setNewExternalConfiguration("openssl", nullptr, nullptr);
  EXPECT_TRUE(c->isExternalValid());
  EXPECT_STREQ(c->getExternalKeyStoreName(), "/s/qorcli.pse");
  EXPECT_EQ(c->getExternalSSLContext()->getProviderType(), P::TypeOpenSSL);
}

TEST_F(CryptoClientConfiguration, RefusesInternalAndSystemPKIContexts) {
  ConfigurationHndl c = Configuration::create(a_);
  c->setExternalValid();
  c->setInternalValid();
  // Both remain refused with the same fixed text even after both sides are marked valid; the
  // number is only checked to be non-zero.
  for (auto get : {&Configuration::getInternalSSLContext, &Configuration::getSystemPKISSLContext}) {
    Raised r = raisedBy([&] { ((*c).*get)(); });
    EXPECT_NE(r.number, 0);
    EXPECT_EQ(r.expanded, "Not Possible!");
  }
  // With no context ever cached, cleanup and reconfigure build nothing, so the count stays 0.
  c->cleanup();  // nothing cached, nothing to do
  c->reconfigure();
  EXPECT_EQ(config_test::contexts().made, 0);
}

TEST_F(CryptoClientConfiguration, CopyKeepsTheValidation) {
  ConfigurationHndl c = Configuration::create(a_);
  c->setNewExternalConfiguration("openssl", "k.pem", "t.pem");
  c->setTargetPrincipalName("db.example.org");
  test::TestAllocator b;
  // The copy is made in allocator b, keeps the validation state and the names, and later contexts
  // point to the copy rather than the original.
  ConfigurationHndl copy = c->copy(b);
  EXPECT_TRUE(copy->isExternalValid());
  EXPECT_STREQ(copy->getExternalKeyStoreName(), "k.pem");
  EXPECT_STREQ(copy->getTargetPrincipalName().c_str(), "db.example.org");
  EXPECT_EQ(copy->getExternalSSLContext()->getConfiguration(), copy.get());
  copy.reset();
  // The context handle from the check above was a temporary and is already released, so resetting
  // the copy frees everything allocated from b.
  EXPECT_EQ(b.outstanding(), 0u);
}

TEST_F(CryptoClientConfiguration, InvalidProcessWideExternalSideRefusesConstruction) {
  duz::string reason("bad", a_);
  // An invalid external side of the process-wide configuration makes create fail with the recorded
  // reason and leave nothing allocated in b.
  process_->setExternalInvalid(reason);
  test::TestAllocator b;
  Raised r = raisedBy([&] { Configuration::create(b); });
  EXPECT_EQ(r.number, 300001);
  EXPECT_EQ(r.expanded, "Invalid SSL configuration: bad");
  EXPECT_EQ(b.outstanding(), 0u);
}

TEST_F(CryptoClientConfiguration, ConcurrentRequestsEachGetTheirOwnContext) {
  ConfigurationHndl c = Configuration::create(a_);
  c->setExternalValid();
  const int kThreads = 8;
  // The counter works as a start barrier: each thread counts down and spins until all eight have
  // started, so the requests overlap.
  std::atomic<int> waiting{kThreads};
  std::vector<SSL::ContextHndl> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      got[i] = c->getExternalSSLContext();
    });
  for (std::thread& t : threads) t.join();
  std::set<const void*> distinct;
  for (const SSL::ContextHndl& h : got) distinct.insert(h.get());
  // Eight distinct pointers and eight contexts made show that concurrent requests neither share
  // nor lose a context.
  EXPECT_EQ(distinct.size(), size_t(kThreads));
  EXPECT_EQ(config_test::contexts().made, kThreads);
}

}  // namespace

namespace {

// Without doubles an OpenSSL configuration makes the OpenSSL context, whose
// initialisation reports a key store that is not there.
TEST(CryptoClientConfigurationOpenSSL, MissingKeyStoreFailsTheContextRequest) {
  // No files are created in the directory, so both store paths name missing files.
  veldra_test::TempDir tmp;
  const std::string key = tmp.path() + "/missing-key.pem";
  const std::string trust = tmp.path() + "/missing-trust.pem";
  test::TestAllocator a;
  config_test::ProcessConfiguration planted(
      config_test::makeProcessWide(a, P::TypeOpenSSL, key.c_str(), trust.c_str()));
  ConfigurationHndl c = Configuration::create(a);
  c->setNewExternalConfiguration("openssl", nullptr, nullptr);
  Raised r = raisedBy([&] { c->getExternalSSLContext(); });
  EXPECT_EQ(r.number, 300010);
  // The context's initialisation failure comes back as 300010, whose text wraps the lower-level
  // message that names the key path.
  EXPECT_EQ(r.expanded, "Cannot create SSL context: SSL key store cannot be found: " + key);
}

}  // namespace
