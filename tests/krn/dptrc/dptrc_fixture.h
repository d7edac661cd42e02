// A fresh developer trace per test: a main trace file in a temporary folder,
// an injected clock, and capture of what goes to standard error.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "krn/dptrc/dptrace.h"
#include "krn/dptrc/dptrcint.h"
#include "support/environment.h"

namespace dptrc_test {

inline struct timeval fake_now = {1700000000, 0};  // Tue Nov 14 22:13:20 2023 UTC
inline int fake_clock(struct timeval* tv) {
  *tv = fake_now;
  return 0;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Everything written to file descriptor 2 while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : path_(path) {
    fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    return slurp(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

class DevTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    tz_.set("TZ", "UTC0");
    tzset();
    dptrc_reset();
    saved_clock_ = dptrc_gettimeofday;
    dptrc_gettimeofday = fake_clock;
    fake_now = {1700000000, 0};
    main_path_ = dir_.file("dev_main");
    main_ = fopen(main_path_.c_str(), "w+");
    ASSERT_NE(main_, nullptr);
  }
  void TearDown() override {
    dptrc_reset();
    dptrc_gettimeofday = saved_clock_;
    if (main_) fclose(main_);
    tz_.restore();
    tzset();
  }
  // Main trace file at the level, without time stamps unless asked.
  void open_main(int level, int time_res = 0) {
    ASSERT_EQ(CTrcSetFp(main_, level), main_);
    ct_time_res = time_res;
    tf = main_;
  }
  std::string main_text() {
    fflush(main_);
    return slurp(main_path_);
  }
  FILE* comp(char letter, int level) {
    FILE* h = nullptr;
    EXPECT_EQ(CTrcNewComp(letter, &h, nullptr), 0);
    const int saved = ct_level;  // no "SWITCH TRC-LEVEL" lines
    ct_level = 0;
    EXPECT_EQ(CTrcSetParam(h, CTP_LEVEL, level), 0);
    ct_level = saved;
    return h;
  }

  veldra_test::EnvScope tz_;
  veldra_test::TempDir dir_{"dptrc"};
  std::string main_path_;
  FILE* main_ = nullptr;
  int (*saved_clock_)(struct timeval*) = nullptr;
};

}  // namespace dptrc_test
