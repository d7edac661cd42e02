// Shared helpers of the thread layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "krn/thr/thrxx.h"

namespace thr_test {

// Puts the layer at a known level before each test: the level is process-wide
// and tests run in any order.
class ThreadedLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    ThrProcExit();
    ASSERT_EQ(ThrProcInit(), THR_ERR_OK);
  }
};

class UnthreadedLayer : public ::testing::Test {
 protected:
  void SetUp() override { ThrProcExit(); }
};

// Polls cond every millisecond for at most two seconds; true once it holds.
template <typename Cond> bool eventually(Cond cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

}  // namespace thr_test
