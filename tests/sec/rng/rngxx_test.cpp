#include "sec/rng/rngxx.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sec/rng/rngxxi.h"
#include "support/environment.h"
#include "support/forked_child.h"
#include "support/signal_fork.h"
#include "support/skip.h"

namespace {

// Deterministic stand-ins for the samples, the step timer and the system's
// entropy; the reference below computes the same sequence with hashlib.
unsigned sample_calls, timer_calls, entropy_draws;

void fake_sample(QOR_UINT* counter, QOR_UINT* timer) {
  *counter = 1000 + sample_calls;
  *timer = 0x7000 + 3 * sample_calls;
  ++sample_calls;
}
QOR_UINT fake_timer() { return 0xA5000000u + timer_calls++; }
void fake_entropy(QOR_RAW* buf, size_t n) {
  for (size_t i = 0; i < n; ++i) buf[i] = static_cast<QOR_RAW>(entropy_draws * 31 + i * 7 + 1);
  ++entropy_draws;
}

class Rng : public ::testing::Test {
 protected:
  void SetUp() override {
    iRngReset();
    sample_calls = timer_calls = entropy_draws = 0;
    iRngSample = fake_sample;
    iRngStepTimer = fake_timer;
    iRngSystemEntropy = fake_entropy;
  }
  void TearDown() override {
    iRngSample = saved_sample_;
    iRngStepTimer = saved_timer_;
    iRngSystemEntropy = saved_entropy_;
    iRngReset();
  }
  void (*saved_sample_)(QOR_UINT*, QOR_UINT*) = iRngSample;
  QOR_UINT (*saved_timer_)(void) = iRngStepTimer;
  void (*saved_entropy_)(QOR_RAW*, size_t) = iRngSystemEntropy;
};

TEST_F(Rng, OutputBeforeInitialisationIsRefused) {
  QOR_RAW buf[8];
  memset(buf, 0x5A, sizeof buf);
  EXPECT_EQ(Rng_PseudoRandom(buf, sizeof buf), 1);
  for (QOR_RAW b : buf) EXPECT_EQ(b, 0x5A);
  EXPECT_EQ(iRng_GetPrngStrength(), 0u);
  EXPECT_EQ(iRng_SetPrngStrength(99), 1);
}

TEST_F(Rng, InitialisationTakesTheClampedNumberOfSamplesOnce) {
  struct Case {
    QOR_UINT bits, strength, sample_calls;
  } const cases[] = {{10, 40, 20}, {1000, 256, 128}, {128, 128, 64}, {41, 41, 21}};
  for (const Case& c : cases) {
    iRngReset();
    sample_calls = 0;
    Rng_PseudoRandomInit(c.bits, 0);
    EXPECT_EQ(iRng_GetPrngStrength(), c.strength) << c.bits;
    EXPECT_EQ(sample_calls, c.sample_calls) << c.bits;
    EXPECT_EQ(iRngCounted(), 0u);  // folded into the state
    Rng_PseudoRandomInit(c.strength, 0);
    Rng_PseudoRandomInit(40, 0);
    EXPECT_EQ(sample_calls, c.sample_calls) << "no new samples at a reached strength";
  }
  Rng_PseudoRandomInit(40, 1);  // force refills
  EXPECT_EQ(sample_calls, 21u + 20u);
  EXPECT_EQ(iRng_GetPrngStrength(), 40u);
}

TEST_F(Rng, ConvenienceInitialisesAndRunsOneStepPerSixteenBytes) {
  QOR_RAW buf[17];
  EXPECT_EQ(Rng_PseudoRandomConvenience(buf, 0), 0);
  EXPECT_EQ(iRng_GetPrngStrength(), 128u);
  EXPECT_EQ(timer_calls, 0u);
  EXPECT_EQ(Rng_PseudoRandomConvenience(buf, 17), 0);
  EXPECT_EQ(timer_calls, 2u);
  EXPECT_EQ(sample_calls, 64u);  // seeded once only
  QOR_RAW again[17];
  EXPECT_EQ(Rng_PseudoRandomConvenience(again, 17), 0);
  EXPECT_NE(memcmp(buf, again, sizeof buf), 0);
}

TEST_F(Rng, EveryOtherStepPoolsItsTimerAndThe257thFoldsThePool) {
  Rng_PseudoRandomInit(40, 0);
  QOR_RAW buf[16];
  ASSERT_EQ(Rng_PseudoRandom(buf, 16), 0);
  EXPECT_EQ(iRngCounted(), 0u);  // the first step shifts the timer into the state
  ASSERT_EQ(Rng_PseudoRandom(buf, 16), 0);
  EXPECT_EQ(iRngCounted(), 1u);
  for (int i = 2; i < 256; ++i) ASSERT_EQ(Rng_PseudoRandom(buf, 16), 0);
  EXPECT_EQ(iRngCounted(), 128u);
  ASSERT_EQ(Rng_PseudoRandom(buf, 16), 0);
  EXPECT_EQ(iRngCounted(), 0u);
  EXPECT_EQ(iRng_GetPrngStrength(), 128u);  // raised by the fold
}

// The generator's steps recomputed independently with python3's hashlib:
// seeding, the system's entropy, 264 steps with the shifts, the pooled timer
// values and the fold after step 256.
const char kReference[] = R"PY(
import hashlib, struct, sys
bits, steps = int(sys.argv[1]), int(sys.argv[2])
draws = 0
def entropy(n):
    global draws
    b = bytes(((draws * 31 + i * 7 + 1) & 0xFF) for i in range(n))
    draws += 1
    return b
pool, j = [], 0
while len(pool) < bits:
    pool.append(1000 + j)
    pool.append(0x7000 + 3 * j)
    j += 1
pool = pool[:bits]
entropy(4)  # seed of the uncounted filler
def fold(state, samples):
    d = hashlib.sha256(b''.join(struct.pack('<I', x) for x in samples)).digest()
    for i in range(32):
        state[i] ^= d[i]
state = bytearray(36)
fold(state, pool)
for i, b in enumerate(entropy(32)):
    state[i] ^= b
counted, out, shift = [], b'', True
for k in range(steps):
    if len(counted) >= 128:
        fold(state, counted)
        counted = []
    out += hashlib.md5(bytes(state[:32])).digest()
    t = struct.pack('<I', 0xA5000000 + k)
    if shift:
        state[4:36] = state[0:32]
        state[0:4] = t
    else:
        counted.append(0xA5000000 + k)
    shift = not shift
    state[:32] = hashlib.sha256(bytes(state) + entropy(32)).digest()
print(out.hex())
)PY";

std::string run_reference(int bits, int steps) {
  const veldra_test::TempDir dir("rngref");
  if (dir.path().empty()) return "";
  const std::string script = dir.file("ref.py");
  FILE* f = fopen(script.c_str(), "w");
  fputs(kReference, f);
  fclose(f);
  const std::string cmd = "python3 " + script + " " + std::to_string(bits) + " " + std::to_string(steps);
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(Rng, StepsMatchAReferenceComputedWithHashlib) {
  VELDRA_REQUIRE(system("python3 -c 'import hashlib' >/dev/null 2>&1") == 0, "python3 with hashlib");
  for (int bits : {40, 256}) {
    iRngReset();
    sample_calls = timer_calls = entropy_draws = 0;
    Rng_PseudoRandomInit(bits, 0);
    std::vector<QOR_RAW> out(264 * 16);
    ASSERT_EQ(Rng_PseudoRandom(out.data(), static_cast<QOR_UINT>(out.size())), 0);
    std::string hex;
    char two[3];
    for (QOR_RAW b : out) {
      snprintf(two, sizeof two, "%02x", b);
      hex += two;
    }
    EXPECT_EQ(hex, run_reference(bits, 264)) << bits;
    EXPECT_EQ(iRngCounted(), 4u);  // steps 258, 260, 262, 264 pooled their timer
  }
}

// Two threads drawing at once from a fresh generator: it is seeded once, and
// each step goes to one thread only, so that together they hold the steps of
// the single sequence the reference computes, none twice.
TEST_F(Rng, TwoThreadsDrawingAtOnceShareOneSequence) {
  VELDRA_REQUIRE(system("python3 -c 'import hashlib' >/dev/null 2>&1") == 0, "python3 with hashlib");
  const int calls = 100, blocks = 3;  // each call three steps
  std::vector<std::string> drawn[2];
  std::atomic<bool> go(false);
  std::atomic<int> failures(0);
  auto draw = [&](std::vector<std::string>* out) {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < calls; ++i) {
      QOR_RAW buf[16 * blocks];
      if (Rng_PseudoRandomConvenience(buf, sizeof buf) != 0) ++failures;
      for (int b = 0; b < blocks; ++b) out->emplace_back(reinterpret_cast<char*>(buf) + 16 * b, 16);
    }
  };
  std::thread first(draw, &drawn[0]), second(draw, &drawn[1]);
  go = true;
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(sample_calls, 64u) << "seeded once";
  std::vector<std::string> all = drawn[0];
  all.insert(all.end(), drawn[1].begin(), drawn[1].end());
  std::sort(all.begin(), all.end());
  const std::string hex = run_reference(128, 2 * calls * blocks);
  ASSERT_EQ(hex.size(), 2u * 2 * calls * blocks * 16);
  std::vector<std::string> want;
  for (size_t at = 0; at < hex.size(); at += 32) {
    std::string block;
    for (size_t i = at; i < at + 32; i += 2) block += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    want.push_back(block);
  }
  std::sort(want.begin(), want.end());
  EXPECT_TRUE(all == want) << "the two threads' steps are not the reference's";
}

// The same with the real samples, the real timers and the slow generator at
// once, from a fresh process state.
TEST(RngReal, ThreadsDrawingAtOnceFromAFreshGenerator) {
  iRngReset();
  std::atomic<bool> go(false);
  std::atomic<int> failures(0);
  std::vector<std::string> drawn[3];
  auto pseudo = [&](std::vector<std::string>* out) {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 50; ++i) {
      QOR_RAW buf[16];
      if (Rng_PseudoRandomConvenience(buf, sizeof buf) != 0) ++failures;
      out->emplace_back(reinterpret_cast<char*>(buf), sizeof buf);
    }
  };
  auto real = [&](std::vector<std::string>* out) {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 5; ++i) {
      QOR_RAW buf[16];
      if (Rng_RealRandom(buf, sizeof buf) != 0) ++failures;
      out->emplace_back(reinterpret_cast<char*>(buf), sizeof buf);
    }
  };
  std::thread a(pseudo, &drawn[0]), b(pseudo, &drawn[1]), c(real, &drawn[2]);
  go = true;
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<std::string> all;
  for (const auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a block came out twice";
}

TEST(RngReal, DrawsFromTheSystemAndDiffersEveryTime) {
  QOR_RAW a[32], b[32];
  EXPECT_EQ(Rng_PseudoRandomConvenience(a, sizeof a), 0);
  EXPECT_EQ(Rng_PseudoRandomConvenience(b, sizeof b), 0);
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  QOR_RAW c[20], d[20];
  memset(c, 0, sizeof c);
  EXPECT_EQ(Rng_RealRandom(c, sizeof c), 0);
  EXPECT_EQ(Rng_RealRandom(d, sizeof d), 0);
  EXPECT_NE(memcmp(c, d, sizeof c), 0);
  EXPECT_EQ(Rng_RealRandom(c, 0), 0);
}

// A fork while another thread seeds (and holds the generator's lock) waits
// until it is done, so the child can seed too. The seeding thread stays
// inside long enough for the fork to begin while it holds the lock; the
// outcome does not depend on it.

std::atomic<bool> g_seeding{false};
void slow_entropy(QOR_RAW* buf, size_t n) {
  g_seeding = true;
  usleep(200 * 1000);
  fake_entropy(buf, n);
}

TEST_F(Rng, ForkWhileAnotherThreadSeedsLeavesTheLockFree) {
  g_seeding = false;
  iRngSystemEntropy = slow_entropy;
  veldra_test::expectFinished(veldra_test::forkWhileAnotherThreadHolds(
      [] { Rng_PseudoRandomInit(128, 1); }, [] { return g_seeding.load(); },
      [] {
        iRngSystemEntropy = fake_entropy;
        QOR_RAW buf[8];
        Rng_PseudoRandomInit(128, 1);
        return Rng_PseudoRandom(buf, sizeof buf);
      },
      [] { g_seeding = false; }));
}

// ---- forks ---------------------------------------------------------------------

// A signal handler forks while its thread holds the generator's lock
// (inside a seeding, where the system's entropy is read): the fork
// returns, and both processes finish the seeding and draw bytes.
std::atomic<bool> g_forkInSeeding{false};
void entropy_then_fork(QOR_RAW* buf, size_t n) {
  fake_entropy(buf, n);
  if (g_forkInSeeding.exchange(false)) veldra_test::SignalFork::raiseHere();
}

TEST_F(Rng, ForkFromASignalHandlerInsideTheGeneratorReturns) {
  veldra_test::expectFinished(veldra_test::runWithDeadline([] {
    veldra_test::SignalFork fork;
    g_forkInSeeding = true;
    iRngSystemEntropy = entropy_then_fork;
    Rng_PseudoRandomInit(128, 1);
    QOR_RAW buf[32];
    const int rc = Rng_PseudoRandom(buf, sizeof buf);
    if (fork.inChild()) fork.endChild(rc == 0 && Rng_PseudoRandom(buf, sizeof buf) == 0 ? 0 : 1);
    return rc == 0 && fork.childStatus() == 0 ? 0 : 1;
  }));
}

// The 16-byte blocks of 32 bytes that the parent and the child of a fork
// draw after it, `rounds` times: the child sends its bytes on a pipe.
// raiseInStep: the fork is made from a signal handler in the middle of the
// parent's first step after it (between the step's output and its new
// state). Empty when a child failed.
std::vector<std::string> blocksAfterForks(int rounds, bool raiseInStep) {
  std::vector<std::string> blocks;
  for (int round = 0; round < rounds; ++round) {
    int link[2];
    if (pipe(link) != 0) return {};
    QOR_RAW bytes[32];
    pid_t pid;
    int rc;
    {
      veldra_test::SignalFork fork;
      if (raiseInStep) {
        g_forkInSeeding = true;
        rc = Rng_PseudoRandom(bytes, sizeof bytes);
        pid = fork.childPid();
      } else {
        std::fflush(nullptr);
        pid = ::fork();
        rc = Rng_PseudoRandom(bytes, sizeof bytes);
      }
    }
    if (pid == 0) {
      const bool sent = rc == 0 && write(link[1], bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
      veldra_test::endChild(sent ? 0 : 1);
    }
    close(link[1]);
    QOR_RAW child[32];
    struct pollfd ready = {link[0], POLLIN, 0};
    const bool got = poll(&ready, 1, veldra_test::kHangLimit * 1000) == 1 &&
                     read(link[0], child, sizeof child) == static_cast<ssize_t>(sizeof child);
    close(link[0]);
    int status = -1;
    if (pid > 0 && !got) kill(pid, SIGKILL);
    if (pid > 0) waitpid(pid, &status, 0);
    if (pid < 0 || rc != 0 || !got || status != 0) return {};
    for (const QOR_RAW* b : {bytes, bytes + 16, child, child + 16})
      blocks.emplace_back(reinterpret_cast<const char*>(b), 16);
  }
  return blocks;
}

// After a fork, no block the parent draws is drawn by the child as well,
// with the system's own entropy and timers and with the fixed stand-ins,
// and also when the fork comes from a signal handler in the middle of a
// step.
TEST_F(Rng, ParentAndChildOfAForkDrawDifferentBytes) {
  struct Case {
    const char* name;
    bool systemSources;
    bool raiseInStep;
  };
  for (const Case& c : {Case{"system sources", true, false}, Case{"fixed stand-ins", false, false},
                        Case{"fork inside a step", false, true}}) {
    SCOPED_TRACE(c.name);
    // In a child of its own: a fork that waits on its own thread's lock
    // never returns.
    veldra_test::expectFinished(veldra_test::runWithDeadline([this, &c] {
      iRngReset();
      if (c.systemSources) {
        iRngSample = saved_sample_;
        iRngStepTimer = saved_timer_;
        iRngSystemEntropy = saved_entropy_;
      } else {
        iRngSample = fake_sample;
        iRngStepTimer = fake_timer;
        iRngSystemEntropy = c.raiseInStep ? entropy_then_fork : fake_entropy;
      }
      Rng_PseudoRandomInit(128, 0);
      std::vector<std::string> blocks = blocksAfterForks(5, c.raiseInStep);
      if (blocks.size() != 20u) return 2;
      std::sort(blocks.begin(), blocks.end());
      return std::adjacent_find(blocks.begin(), blocks.end()) == blocks.end() ? 0 : 1;
    }));
  }
}

}  // namespace
