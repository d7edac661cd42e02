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

// How long a test lets a thread take to get somewhere before it calls the
// thread hung: only a hang takes that long, however busy the machine.
constexpr std::chrono::seconds kHangLimit{60};

// Polls cond every millisecond; true once it holds, false only after
// kHangLimit.
template <typename Cond> bool eventually(Cond cond) {
  const auto end = std::chrono::steady_clock::now() + kHangLimit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace thr_test
