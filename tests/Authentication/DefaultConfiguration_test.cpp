// The server's authentication settings: one process-wide object, its
// defaults, its setters, and questions from many threads while they change.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Authentication/DefaultConfiguration.hpp"

namespace {

using Authentication::DefaultConfiguration;
using Authentication::MethodType;

// The configuration is one process-wide object, so each test restores its defaults to keep
// settings from leaking into later tests.
class DefaultConfigurationTest : public ::testing::Test {
 protected:
  void TearDown() override { DefaultConfiguration::getConfiguration()->resetToDefaults(); }
};

TEST_F(DefaultConfigurationTest, DefaultsAndSettings) {
  DefaultConfiguration::Handle configuration = DefaultConfiguration::getConfiguration();
  ASSERT_TRUE(configuration.is_valid());
  EXPECT_EQ(configuration.get(), DefaultConfiguration::getConfiguration().get()) << "one object";
  // Method types 0 to 10 are active by default; 11 and -1 fall outside that range and answer
  // false.
  for (int t = 0; t <= 10; ++t) EXPECT_TRUE(configuration->isAuthenticationMethodActive(MethodType(t))) << t;
  EXPECT_FALSE(configuration->isAuthenticationMethodActive(MethodType(11)));
  EXPECT_FALSE(configuration->isAuthenticationMethodActive(MethodType(-1)));
  EXPECT_EQ(DefaultConfiguration::getCookieValidityTime(), uint32_t(DefaultConfiguration::DEFAULT_COOKIE_VALIDITY));
  EXPECT_FALSE(configuration->getUseSessionCookieForKerberos());

  configuration->setAuthenticationMethodActive(Authentication::TypeSessionCookie, false);
  // Switching off an unknown type must leave the known ones alone; SAML is checked as still active
  // below.
  configuration->setAuthenticationMethodActive(MethodType(40), false);
  configuration->setCookieValidityTime(5);
  configuration->setUseSessionCookieForKerberos(true);
  // A fresh handle sees every change made through the first, because both point at the one object.
  DefaultConfiguration::Handle again = DefaultConfiguration::getConfiguration();
  EXPECT_FALSE(again->isAuthenticationMethodActive(Authentication::TypeSessionCookie));
  EXPECT_TRUE(again->isAuthenticationMethodActive(Authentication::TypeSAML));
  EXPECT_EQ(DefaultConfiguration::getCookieValidityTime(), 5u);
  EXPECT_TRUE(again->getUseSessionCookieForKerberos());
  configuration->setAuthenticationMethodActive(Authentication::TypeSessionCookie, true);
  EXPECT_TRUE(again->isAuthenticationMethodActive(Authentication::TypeSessionCookie));

  // A reset through either handle shows through the other.
  again->resetToDefaults();
  EXPECT_EQ(DefaultConfiguration::getCookieValidityTime(), uint32_t(DefaultConfiguration::DEFAULT_COOKIE_VALIDITY));
  EXPECT_FALSE(configuration->getUseSessionCookieForKerberos());
}

// Four readers ask questions while this thread flips SessionCookie and the cookie time 2000 times.
// Only SAML's answer is fixed, so it alone is checked; the other calls exercise reads that run
// during writes.
TEST_F(DefaultConfigurationTest, QuestionsFromManyThreadsWhileSettingsChange) {
  std::atomic<bool> stop{false};
  std::atomic<long> answers{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        DefaultConfiguration::Handle c = DefaultConfiguration::getConfiguration();
        // SAML is never switched off below; SessionCookie flips.
        EXPECT_TRUE(c->isAuthenticationMethodActive(Authentication::TypeSAML));
        c->isAuthenticationMethodActive(Authentication::TypeSessionCookie);
        DefaultConfiguration::getCookieValidityTime();
        ++answers;
      }
    });
  DefaultConfiguration::Handle c = DefaultConfiguration::getConfiguration();
  for (int i = 0; i < 2000; ++i) {
    c->setAuthenticationMethodActive(Authentication::TypeSessionCookie, i % 2 == 0);
    c->setCookieValidityTime(uint32_t(i));
  }
  while (answers.load() < 100) std::this_thread::yield();
  stop = true;
  for (std::thread& t : readers) t.join();
}

}  // namespace
