// The file layer in the table of cancelled calls
// (Interfaces/CancelPaths_test.cpp): a copy and a recursive removal, each
// cancelled at every cancellation point it reaches.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "BasisClient/IO/FileAccess/Directory.hpp"
#include "BasisClient/IO/FileAccess/SimpleFile.hpp"
#include "support/cancel_calls.h"
#include "support/environment.h"
#include "support/run_program.h"

namespace file_cancel_rows {
namespace {

// Each row's setup rebuilds its inputs in this one temporary directory, so a row can run again
// after an earlier cancelled run has left files behind.
const veldra_test::TempDir s_dir("file-cancel");

std::string at(const char* name) { return s_dir.file(name); }

// A few of the copy's blocks and a rest.
std::string content() {
  // 3 * 4096 + 17 = 12305 bytes. The letter pattern repeats every 23 bytes, and 4096 leaves a
  // remainder of 2 when divided by 23, so a block written twice or at a shifted offset would not
  // compare equal.
  std::string s(3 * 4096 + 17, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = char('a' + i % 23);
  return s;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link that is left behind still counts as existing
  // even if its target is gone.
  return ::lstat(path.c_str(), &st) == 0;
}

// -1 means the call has not run yet. Setup resets it, so a result from an earlier run cannot
// satisfy the check.
FileAccess::SysRC s_copied = -1;

const veldra_test::CancelPathRow s_copy{{
    "FileCopy",
    [] {
      writeFile(at("source"), content());
      // Removes any earlier copy, so the content check cannot pass on a file that an earlier run
      // produced.
      std::remove(at("copy").c_str());
      s_copied = -1;
    },
    [] { s_copied = FileAccess::fileCopy(at("source").c_str(), at("copy").c_str(), true, false, true); },
    [] {
      EXPECT_EQ(s_copied, Diagnose::SYSRC_OK);
      EXPECT_TRUE(veldra_test::readFile(at("copy")) == content());
    },
}};

FileAccess::SysRC s_removed = -1;

const veldra_test::CancelPathRow s_removeTree{{
    "DirectoryRemoveRecursively",
    [] {
      const std::string top = at("tree");
      const FileAccess::SysRC made = FileAccess::pathCreate((top + "/a/b").c_str());
      // A tree left by an earlier run of this row makes pathCreate report SYSRC_ALREADY_EXISTS,
      // and setup carries on from there.
      ASSERT_TRUE(made == Diagnose::SYSRC_OK || made == Diagnose::SYSRC_ALREADY_EXISTS) << made;
      writeFile(top + "/a/b/leaf", "x");
      writeFile(top + "/file", "y");
      s_removed = -1;
    },
    [] { s_removed = FileAccess::directoryRemoveRecursively(at("tree").c_str()); },
    [] {
      EXPECT_EQ(s_removed, Diagnose::SYSRC_OK);
      EXPECT_FALSE(exists(at("tree")));
    },
}};

}  // namespace
}  // namespace file_cancel_rows
