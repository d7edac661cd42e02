// The random generator's lines in the developer trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krn/dptrc/dptrc_fixture.h"
#include "sec/rng/rngxx.h"
#include "sec/rng/rngxxi.h"

namespace {

// Each sample gives the counter 1000 + n and the timer 0x7000 + n, where n counts every sample
// taken since the process began, so later tests see larger values.
unsigned samples;
void fake_sample(QOR_UINT* counter, QOR_UINT* timer) {
  *counter = 1000 + samples;
  *timer = 0x7000 + samples++;
}
// Every step timer read returns the same value.
QOR_UINT fake_timer() { return 0xA5000000u; }

class RngTrace : public dptrc_test::DevTrace {
 protected:
  void SetUp() override {
    DevTrace::SetUp();
    iRngReset();
    iRngSample = fake_sample;
    iRngStepTimer = fake_timer;
  }
  // The trace file is unset before the hooks are restored and the generator is reset, so no later
  // test writes into this test's closed file.
  void TearDown() override {
    Rng_SetTracefile(nullptr);
    iRngSample = saved_sample_;
    iRngStepTimer = saved_timer_;
    iRngReset();
    DevTrace::TearDown();
  }
  bool has(const std::string& text) { return main_text().find(text) != std::string::npos; }
  void (*saved_sample_)(QOR_UINT*, QOR_UINT*) = iRngSample;
  QOR_UINT (*saved_timer_)(void) = iRngStepTimer;
};

TEST_F(RngTrace, UseBeforeInitialisationIsAnErrorLine) {
  // The generator gets a file of its own here; the test flushes it and then reads it back by path.
  FILE* own = fopen(dir_.file("rng_trace").c_str(), "w+");
  ASSERT_NE(own, nullptr);
  open_main(1);
  Rng_SetTracefile(own);
  QOR_RAW buf[4];
  EXPECT_EQ(Rng_PseudoRandom(buf, sizeof buf), 1);
  fflush(own);
  const std::string text = dptrc_test::slurp(dir_.file("rng_trace"));
  // The location tag is the source file name padded with spaces, so the test matches only up to
  // that padding.
  EXPECT_NE(text.find("*** ERROR => Rng_PseudoRandom() The Pseudo-RNG was not initialized. [rngxx.cpp    "),
            std::string::npos)
      << text;
  fclose(own);
  // Without a file of its own the generator writes to the program's handle.
  Rng_SetTracefile(nullptr);
  EXPECT_EQ(Rng_PseudoRandom(buf, sizeof buf), 1);
  EXPECT_TRUE(has("The Pseudo-RNG was not initialized."));
}

TEST_F(RngTrace, InitialisationAndTimerLinesFromLevelTwo) {
  open_main(1);
  Rng_PseudoRandomInit(128, 0);
  EXPECT_FALSE(has("Initialization"));
  // A second initialisation at a strength already reached takes no new samples, so the generator
  // is reset to make this one run fresh.
  iRngReset();
  ct_level = 2;
  Rng_PseudoRandomInit(100, 0);
  const std::string sep(59, '-');
  EXPECT_TRUE(has(sep + "\n")) << main_text();
  EXPECT_TRUE(has("] Rng_PseudoRandomInit() : Initialization of the Pseudo-RNG  (100/100/256)\n"));
  EXPECT_TRUE(has("] iRng_InitHighResTimer() :          Resolution of pfnanoclock-timer: "));
  EXPECT_TRUE(has("] iRng_InitHighResTimer() : Use pfnanoclock timer = "));
}

// With 16-byte steps, 257 steps reach the fold after step 256, which empties the entropy pool and
// so prints a count of 0.
TEST_F(RngTrace, PoolFoldLineFromLevelThree) {
  open_main(3);
  Rng_PseudoRandomInit(40, 0);
  std::vector<QOR_RAW> out(257 * 16);
  ASSERT_EQ(Rng_PseudoRandom(out.data(), static_cast<QOR_UINT>(out.size())), 0);
  EXPECT_TRUE(has("] RANDOM: Did CompleteUpdate after 257 calls, size: 256, values in entropy-pool = 0\n"))
      << main_text().substr(0, 2000);
}

}  // namespace
