// The trace topic registry: lookups with and without case, duplicates,
// registration on first use, removal while readers are inside.
#include "BasisClient/Diagnose/DiagTopic.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "BasisClient/support/basis_test_support.h"

namespace {

using Diagnose::DiagTopic;

// A zeroed topic with a key, as a static object starts; destroyed after.
struct ScopedTopic {
  // The whole object is zeroed before the key is set, so m_pLock starts null and the topic counts
  // as never initialised until init or setGlobalLevel runs.
  explicit ScopedTopic(const char* key) {
    std::memset(&topic, 0, sizeof topic);
    topic.m_pTopicKey = key;
  }
  // destroy also runs here after a test has already destroyed the topic, so a second destroy on a
  // removed topic must do nothing.
  ~ScopedTopic() { topic.destroy(); }
  DiagTopic topic;
};

TEST(DiagTopic, TheRuntimesTopicIsRegistered) {
  DiagTopic* basis = DiagTopic::findByKey("Basis");
  ASSERT_EQ(basis, &TRACE_BASIS.m_Topic);
  EXPECT_STREQ(basis->m_pTopicDescription, "Basis operations");
  EXPECT_EQ(basis->m_Kind, DiagTopic::Kind_Trace);
  EXPECT_EQ(DiagTopic::findByKeyNoCase("BASIS"), basis);
  // Plain findByKey compares case, so "BASIS" misses. "Basis2" missing under the case-free lookup
  // shows that the whole key must match, not a prefix.
  EXPECT_EQ(DiagTopic::findByKey("BASIS"), nullptr);
  EXPECT_EQ(DiagTopic::findByKeyNoCase("Basis2"), nullptr);
}

TEST(DiagTopic, SetGlobalLevelInitialisesAndRegisters) {
  ScopedTopic t("test.level");
  EXPECT_EQ(DiagTopic::findByKey("test.level"), nullptr);
  // On a zeroed topic the previous level comes back as 0, and the call also initialises and
  // registers the topic, which is why the lookup just before it misses.
  EXPECT_EQ(t.topic.setGlobalLevel(Diagnose::Trace_Debug), 0);
  EXPECT_EQ(DiagTopic::findByKey("test.level"), &t.topic);
  EXPECT_EQ(t.topic.setGlobalLevel(Diagnose::Trace_Error), Diagnose::Trace_Debug);
  EXPECT_EQ(t.topic.getActiveLevel(), Diagnose::Trace_Error);
  t.topic.destroy();
  EXPECT_EQ(DiagTopic::findByKey("test.level"), nullptr);
  // After destroy the lock pointer is null again, so the destructor's second destroy sees an
  // uninitialised topic.
  EXPECT_EQ(t.topic.m_pLock, nullptr);
}

TEST(DiagTopic, DuplicateKeysFindTheNewest) {
  ScopedTopic a("test.dup"), b("test.dup");
  // init with no arguments keeps the key already stored in m_pTopicKey, while b passes the same
  // key explicitly.
  a.topic.init();
  b.topic.init(DiagTopic::Kind_Trace, "test.dup");
  EXPECT_EQ(DiagTopic::findByKey("test.dup"), &b.topic);
  b.topic.destroy();
  // Removing the newer duplicate uncovers the older one, so lookups return the most recently
  // registered topic of a key.
  EXPECT_EQ(DiagTopic::findByKey("test.dup"), &a.topic);
}

TEST(DiagTopic, WithoutKeyNotRegisteredButLevelsWork) {
  ScopedTopic t(nullptr);
  t.topic.init();
  EXPECT_NE(t.topic.m_pLock, nullptr);
  EXPECT_EQ(t.topic.setGlobalLevel(3), 0);
  EXPECT_EQ(t.topic.getActiveLevel(), 3);
  int count = 0;
  // The registry walk never yields the keyless topic. The count is at least 1 because the
  // runtime's own "Basis" topic is always registered.
  for (DiagTopic::iterator it = DiagTopic::begin(); it != DiagTopic::end(); ++it) {
    EXPECT_NE(&*it, &t.topic);
    ++count;
  }
  EXPECT_GE(count, 1);
  ScopedTopic never("test.never");
  never.topic.destroy();  // never initialised: nothing
}

TEST(DiagTopic, RemovingAnUnregisteredTopicIsFatal) {
  // The handler turns the fatal assertion into an AssertError the test can catch and read, instead
  // of the process ending.
  basis_test::ScopedThrowingAssertHandler handler;
  ScopedTopic t(nullptr);
  t.topic.init();
  try {
    DiagTopic::unregisterDiagTopic(t.topic);
    ADD_FAILURE() << "returned";
  } catch (const Diagnose::AssertError& e) {
    // rfind with start 0 only matches at position 0, so this checks that the message begins with
    // "Object ".
    EXPECT_EQ(basis_test::messageOf(e).rfind("Object ", 0), 0u);
    EXPECT_NE(basis_test::messageOf(e).find(" not found in registry "), std::string::npos);
  }
}

TEST(DiagTopic, RemovalWaitsForReadersInside) {
  ScopedTopic t("test.remove");
  t.topic.init();
  std::atomic<bool> removed(false);
  std::thread remover;
  {
    // A live iterator counts as a reader inside the registry. destroy on the other thread must
    // wait until the iterator leaves this scope.
    DiagTopic::iterator reader = DiagTopic::begin();  // a reader inside the registry
    remover = std::thread([&] {
      t.topic.destroy();
      removed = true;
    });
    // The 5 ms pause gives the remover time to finish if it did not wait, so a premature removal
    // shows up as a failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(removed.load()) << "the remover waits for the reader";
  }
  remover.join();
  EXPECT_TRUE(removed.load());
  EXPECT_EQ(DiagTopic::findByKey("test.remove"), nullptr);
}

TEST(DiagTopic, ConcurrentLookupsAndChanges) {
  std::vector<ScopedTopic*> topics;
  static const char* keys[] = {"test.c0", "test.c1", "test.c2", "test.c3"};
  // Each topic starts with its own key. Topics are deleted only after every reader has joined.
  for (const char* k : keys) topics.push_back(new ScopedTopic(k));
  std::atomic<bool> stop(false);
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        DiagTopic* b = DiagTopic::findByKeyNoCase("basis");
        // TRACE_BASIS stays registered throughout, so every case-free lookup must find it while
        // other topics come and go.
        EXPECT_NE(b, nullptr);
        DiagTopic::findByKey("test.c2");
      }
    });
  for (int round = 0; round < 50; ++round)
    for (ScopedTopic* t : topics) {
      t->topic.init();
      t->topic.destroy();
      // Each destroy directly follows its init, so only one of these topics is registered at a
      // time. From round 1 on, all four reuse the key set in the round before, e.g. "test.c0" in
      // round 1.
      t->topic.m_pTopicKey = keys[round % 4];
    }
  stop = true;
  for (auto& r : readers) r.join();
  for (ScopedTopic* t : topics) delete t;
}

}  // namespace
