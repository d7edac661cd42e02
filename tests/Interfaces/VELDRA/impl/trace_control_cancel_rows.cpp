// The trace control file in the table of cancelled calls
// (Interfaces/CancelPaths_test.cpp): a handle attached where no file is
// yet, so that the call makes the file, cancelled at every cancellation
// point it reaches. The profile directory's test seam points into a
// temporary folder, never the real home.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/VELDRA/impl/TraceSharedMemory.hpp"
#include "support/cancel_calls.h"
#include "support/environment.h"

namespace trace_control_cancel_rows {
namespace {

const veldra_test::TempDir s_dir("trace-control-cancel");

// Kept for the seam, which holds on to the text.
const std::string& home() {
  static const std::string s_home = s_dir.file("home");
  return s_home;
}
std::string controlFile() { return home() + "/.kro/vh/ODBC.shm"; }

int32_t s_version = 0;

const veldra_test::CancelPathRow s_attach{{
    "TraceControlFileAttach",
    [] {
      ::mkdir(home().c_str(), 0700);
      SecureStore::UserProfile::testing::overrideHomeDirectory(home().c_str());
      std::remove(controlFile().c_str());
      s_version = 0;
    },
    [] {
      VELDRA::TraceSharedMemory control;
      control.attach("ODBC", "vh");
      s_version = control.getVersion();
    },
    [] {
      EXPECT_EQ(s_version, int32_t(VELDRA::TraceSharedMemory::VERSION));
      struct stat st;
      ASSERT_EQ(::stat(controlFile().c_str(), &st), 0);
      EXPECT_EQ(size_t(st.st_size), VELDRA::TraceSharedMemory::getTotalSize());
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      // No temporary file of a make left beside it.
      size_t names = 0;
      if (DIR* d = ::opendir((home() + "/.kro/vh").c_str())) {
        while (const dirent* e = ::readdir(d)) names += e->d_name[0] != '.';
        ::closedir(d);
      }
      EXPECT_EQ(names, 1u);
    },
}};

}  // namespace
}  // namespace trace_control_cancel_rows
