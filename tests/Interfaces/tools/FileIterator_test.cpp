/*
 * Tests the sectioned file reader by draining next() into key/value pairs. One test reads the
 * [PROFILE] section, then jumps to a later section with nextSection. The other covers a missing
 * file and a file without that section.
 */
#include "Interfaces/tools/FileIterator.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/environment.h"

namespace {

// Collects entries until next() returns false. A null key or value becomes "<null>", so lines
// without a split still show up as pairs instead of building a std::string from null.
std::vector<std::pair<std::string, std::string>> entries(VELDRA::FileIterator& it) {
  std::vector<std::pair<std::string, std::string>> all;
  while (it.next()) {
    const char* key = it.currentKey();
    const char* value = it.currentValue();
    all.emplace_back(key ? key : "<null>", value ? value : "<null>");
  }
  return all;
}

TEST(FileIterator, EntriesOfTheProfileSectionThenOfTheNext) {
  veldra_test::TempDir tmp;
  const std::string path = tmp.file("profile.ini");
  // Lines before [PROFILE] and inside [OTHER] are skipped. In the profile section, the comment
  // line gives nothing, "url=a=b" splits at its last '=', and the blank line and "noequals" each
  // give a null pair. The 300 k's become a 255-character piece with no '=' (a third null pair),
  // then 45 k's with "=v".
  std::ofstream(path) << "a=1\n[OTHER]\nb=2\n[PROFILE] x\n# comment\nkey=value\nurl=a=b\n\nnoequals\n"
                      << std::string(300, 'k') << "=v\n[NEXT]\nn=9\n[LAST]\nz=1\n";
  VELDRA::FileIterator it(path.c_str());
  using E = std::vector<std::pair<std::string, std::string>>;
  // The long line comes in pieces of 255 characters; its last piece splits.
  EXPECT_EQ(entries(it), (E{{"key", "value"}, {"url=a", "b"}, {"<null>", "<null>"}, {"<null>", "<null>"},
                            {"<null>", "<null>"}, {std::string(45, 'k'), "v"}}));
  EXPECT_FALSE(it.next()) << "the section stays finished";
  // The line that ended the section is consumed: the search goes on after it.
  EXPECT_TRUE(it.nextSection("[LAST]"));
  EXPECT_EQ(entries(it), (E{{"z", "1"}}));
  EXPECT_FALSE(it.readline());
  EXPECT_EQ(it.currentKey(), nullptr);
}

// Without a file or without the section, next() fails at once and both accessors stay null.
TEST(FileIterator, MissingFileOrSection) {
  veldra_test::TempDir tmp;
  VELDRA::FileIterator missing(tmp.file("none").c_str());
  EXPECT_FALSE(missing.next());
  EXPECT_EQ(missing.currentKey(), nullptr);
  EXPECT_EQ(missing.currentValue(), nullptr);
  const std::string path = tmp.file("plain.ini");
  std::ofstream(path) << "a=1\n";
  VELDRA::FileIterator noSection(path.c_str());
  EXPECT_FALSE(noSection.next());
  EXPECT_EQ(noSection.currentKey(), nullptr);
}

}  // namespace
