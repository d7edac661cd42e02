// The random generator stand-in: every type fills whole ranges, the test
// seams fail a type or replace the kernel's bytes, and generators run on
// several threads at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/Primitive/RNG.hpp"
#include "duz/test_allocator.h"
#include "support/forked_child.h"

namespace {

using Crypto::Primitive::RNG;

// Owns one generator for a scope: it is made by RNG::create with the given allocator and handed
// back by RNG::destroy when the scope ends, so the allocator has nothing outstanding once every
// Generator is gone.
struct Generator {
  explicit Generator(RNG::Type type, duz::allocator& a) : rng(RNG::create(type, a)) {}
  ~Generator() { RNG::destroy(rng); }
  // Reads n bytes into a zero-filled string; a failed read is recorded as a test failure, but the
  // string is still returned.
  std::string read(unsigned n) {
    std::string s(n, '\0');
    EXPECT_TRUE(rng->read(&s[0], n));
    return s;
  }
  RNG* rng;
};

// The three types every test loops over; the thread test picks kTypes[t % 3], so threads 0 and 3,
// 1 and 4, and 2 and 5 share a type.
const RNG::Type kTypes[] = {RNG::TypeSysRNG, RNG::TypeSHA1PRNG, RNG::TypeSimplePRNG};

TEST(RNGStandIn, EveryTypeFillsWholeRangesWithFreshBytes) {
  test::TestAllocator a;
  for (RNG::Type type : kTypes) {
    SCOPED_TRACE(type);
    Generator g(type, a), other(type, a);
    ASSERT_NE(g.rng, nullptr);
    EXPECT_EQ(g.rng->getType(), type);
    EXPECT_TRUE(g.rng->read(nullptr, 0));
    std::set<std::string> seen;
    // Sizes of 19, 20 and 21 sit around one length, and 1, 47 and 4096 add a single byte, an odd
    // size and a large range.
    for (unsigned n : {1u, 19u, 20u, 21u, 47u, 4096u}) {
      const std::string bytes = g.read(n);
      // Only reads of 16 bytes or more are checked. Their first 16 bytes must not repeat within
      // this type, and more than 8 distinct byte values must appear: for n = 19, at least 9
      // different values among the 19 bytes.
      if (n >= 16) {
        EXPECT_TRUE(seen.insert(bytes.substr(0, 16)).second) << "a repeated block";
        EXPECT_GT(std::set<char>(bytes.begin(), bytes.end()).size(), 8u);
      }
    }
    EXPECT_NE(g.read(32), other.read(32)) << "two generators of one type";
  }
  // Type values outside the three listed ones make create return null instead of a generator.
  EXPECT_EQ(RNG::create(RNG::Type(0), a), nullptr);
  EXPECT_EQ(RNG::create(RNG::Type(4), a), nullptr);
  RNG* none = nullptr;
  // destroy accepts a null pointer; the outstanding count that follows then shows that both
  // generators of each type were released.
  RNG::destroy(none);
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(RNGStandIn, FailingSwitchFailsOnlyItsType) {
  test::TestAllocator a;
  for (RNG::Type failing : kTypes) {
    // The switch is global, so it is turned off again before the next type is failed; otherwise
    // later rounds would see two failing types.
    RNG::setFailing(failing, true);
    for (RNG::Type type : kTypes) {
      Generator g(type, a);
      unsigned char b[8];
      // read returns true exactly for the types other than the failing one.
      EXPECT_EQ(g.rng->read(b, sizeof b), type != failing) << failing << " " << type;
    }
    RNG::setFailing(failing, false);
  }
  Generator g(RNG::TypeSysRNG, a);
  unsigned char b[8];
  EXPECT_TRUE(g.rng->read(b, sizeof b));
}

// Writes 1, 2, 3 and so on into the buffer, so a four-byte read through this source gives the
// bytes 1 to 4.
void countingSource(void* data, unsigned int length) {
  for (unsigned i = 0; i < length; ++i) static_cast<unsigned char*>(data)[i] = static_cast<unsigned char>(i + 1);
}

TEST(RNGStandIn, SysSourceReplacesTheKernelsBytesOfTheSystemGeneratorOnly) {
  test::TestAllocator a;
  // setSysSource returns the source it replaces; the test keeps it so it can put it back and check
  // what that second call hands back.
  RNG::Source previous = RNG::setSysSource(&countingSource);
  Generator sys(RNG::TypeSysRNG, a), sha1(RNG::TypeSHA1PRNG, a);
  EXPECT_EQ(sys.read(4), std::string("\x01\x02\x03\x04"));
  EXPECT_NE(sha1.read(4), std::string("\x01\x02\x03\x04"));
  EXPECT_EQ(RNG::setSysSource(previous), &countingSource);
  // The system generator made while the counting source was installed reads from the restored
  // source at once, so it looks up the source on each read rather than keeping the one from its
  // creation.
  EXPECT_NE(sys.read(4), std::string("\x01\x02\x03\x04"));
}

TEST(RNGStandIn, GeneratorsRunOnSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> firsts(6);
  // Each thread owns its allocator and generator, and it writes only its own slot of firsts, so
  // the threads share no writable state.
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([t, &firsts] {
      test::TestAllocator a;
      Generator g(kTypes[t % 3], a);
      firsts[t] = g.read(32);
      for (int i = 0; i < 50; ++i) g.read(64);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(firsts.begin(), firsts.end()).size(), firsts.size());
}

// A generator made before a fork, read by the parent and the child after
// it, several rounds: every 16-byte block differs. The child sends its
// bytes on a pipe.
TEST(RNGStandIn, ParentAndChildOfAForkReadDifferentBytes) {
  test::TestAllocator a;
  for (RNG::Type type : kTypes) {
    SCOPED_TRACE(type);
    Generator g(type, a);
    ASSERT_NE(g.rng, nullptr);
    // One read before the fork gives the generator state that both processes then inherit.
    g.read(32);
    std::set<std::string> blocks;
    for (int round = 0; round < 5; ++round) {
      int link[2];
      ASSERT_EQ(pipe(link), 0);
      // Flushes stdio buffers so that output still buffered is not written twice, once by the
      // parent and once by the child.
      std::fflush(nullptr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      char bytes[32];
      // Parent and child both run this read from the same generator state copied by fork.
      const bool read = g.rng->read(bytes, sizeof bytes);
      if (pid == 0) {
        const bool sent = read && write(link[1], bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
        // The child ends here with status 0 only if it read and wrote all 32 bytes.
        veldra_test::endChild(sent ? 0 : 1);
      }
      close(link[1]);
      char child[32];
      struct pollfd ready = {link[0], POLLIN, 0};
      // poll takes milliseconds, so the wait is kHangLimit seconds; a timeout or a short read
      // counts as not received.
      const bool got = poll(&ready, 1, veldra_test::kHangLimit * 1000) == 1 &&
                       ::read(link[0], child, sizeof child) == static_cast<ssize_t>(sizeof child);
      close(link[0]);
      // A child that sent nothing is killed so that waitpid cannot block.
      if (!got) kill(pid, SIGKILL);
      int status = -1;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(read && got && status == 0);
      for (const char* b : {bytes, bytes + 16, child, child + 16}) blocks.insert(std::string(b, 16));
    }
    // Five rounds of four 16-byte blocks each (two from the parent, two from the child) give 20,
    // so this holds only if no block of any round repeats.
    EXPECT_EQ(blocks.size(), 20u);
  }
}

}  // namespace
