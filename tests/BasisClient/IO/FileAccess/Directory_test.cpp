// FileAccess directories: creation of paths, recursive removal that never
// follows a link, iteration, and the path string functions.
#include "BasisClient/IO/FileAccess/Directory.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>

#include "BasisClient/support/basis_test_support.h"
#include "support/environment.h"

namespace {

using namespace FileAccess;

// lstat does not follow links, so a symlink counts as existing whatever it points to. The tests
// use this to check that links themselves survive.
bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Creates the file or opens an existing one without truncating it. A failed ASSERT only returns
// from this helper, not from the calling test.
void touch(const std::string& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0) << p;
  ::close(fd);
}

// Builds a duz::string with the global allocator so the duz::string overloads can be exercised
// next to the char* ones.
duz::string str(const char* text) { return duz::string(text, duz::allocator::global_allocator()); }

// Each test gets a fresh temporary directory; path(name) names an entry inside it.
class DirectoryTest : public ::testing::Test {
 protected:
  veldra_test::TempDir dir_{"directory"};
  std::string path(const std::string& name) const { return dir_.file(name); }
};

// Results are SysRC values: SYSRC_OK, or the errno value itself. directoryExists is false for a
// regular file. Removal fails with ENOTEMPTY while a file is inside and with ENOENT once the
// directory is gone.
TEST_F(DirectoryTest, CreateExistsRemove) {
  const std::string d = path("d");
  EXPECT_FALSE(directoryExists(d.c_str()));
  EXPECT_EQ(directoryCreate(d.c_str()), Diagnose::SYSRC_OK);
  EXPECT_TRUE(directoryExists(d.c_str()));
  struct stat st;
  ASSERT_EQ(::stat(d.c_str(), &st), 0);
  // The directory gets 0771 with UMASK bits cleared; for example, a UMASK of 022 would give 0751.
  EXPECT_EQ(st.st_mode & 0777, mode_t(0771 & ~UMASK));
  EXPECT_EQ(directoryCreate(d.c_str()), EEXIST);
  touch(d + "/f");
  EXPECT_FALSE(directoryExists((d + "/f").c_str()));
  EXPECT_EQ(directoryRemove(d.c_str()), ENOTEMPTY);
  ::unlink((d + "/f").c_str());
  EXPECT_EQ(directoryRemove(d.c_str()), Diagnose::SYSRC_OK);
  EXPECT_EQ(directoryRemove(d.c_str()), ENOENT);
}

// Every missing component is created. A path that already exists, with or without trailing
// slashes, gives SYSRC_ALREADY_EXISTS rather than an error, as do "" and "/". A regular file in
// the middle gives EEXIST.
TEST_F(DirectoryTest, PathCreate) {
  const std::string abc = path("a/b/c");
  EXPECT_EQ(pathCreate(abc.c_str()), Diagnose::SYSRC_OK);
  EXPECT_TRUE(directoryExists(path("a").c_str()));
  EXPECT_TRUE(directoryExists(path("a/b").c_str()));
  EXPECT_TRUE(directoryExists(abc.c_str()));
  EXPECT_EQ(pathCreate(abc.c_str()), Diagnose::SYSRC_ALREADY_EXISTS);
  EXPECT_EQ(pathCreate((abc + "/").c_str()), Diagnose::SYSRC_ALREADY_EXISTS);
  EXPECT_EQ(pathCreate((abc + "/d/").c_str()), Diagnose::SYSRC_OK);
  EXPECT_EQ(pathCreate(dir_.path().c_str()), Diagnose::SYSRC_ALREADY_EXISTS);
  EXPECT_EQ(pathCreate(""), Diagnose::SYSRC_ALREADY_EXISTS);
  EXPECT_EQ(pathCreate("/"), Diagnose::SYSRC_ALREADY_EXISTS);
  // A component that is a file.
  touch(path("file"));
  EXPECT_EQ(pathCreate(path("file/x").c_str()), EEXIST);

  // Relative to the current directory.
  char cwd[512];
  // The working directory is process-wide, so it is saved here and restored before any check that
  // could fail and leave it changed.
  ASSERT_TRUE(getCurrentDirectory(cwd, sizeof cwd));
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  EXPECT_EQ(pathCreate("rel/x"), Diagnose::SYSRC_OK);
  duz::string here(duz::allocator::global_allocator());
  EXPECT_TRUE(getCurrentDirectory(here));
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(std::string(here.c_str()), dir_.path());
  EXPECT_TRUE(directoryExists(path("rel/x").c_str()));

  // Longer than the layer's limit: refused, nothing created.
  std::string longPath = path(std::string(200, 'x') + "/" + std::string(200, 'y') + "/" +
                              std::string(200, 'z'));
  EXPECT_EQ(pathCreate(longPath.c_str()), ENAMETOOLONG);
  // The length check comes before any mkdir: not even the first 200-character component exists.
  EXPECT_FALSE(exists(path(std::string(200, 'x'))));
}

TEST_F(DirectoryTest, GetCurrentDirectoryFailures) {
  // Two bytes cannot hold the current directory plus its terminating NUL, so the call fails with
  // ERANGE.
  char small[2];
  EXPECT_FALSE(getCurrentDirectory(small, sizeof small));
  EXPECT_EQ(errno, ERANGE);
}

TEST_F(DirectoryTest, RemoveRecursively) {
  // A missing name gives SYSRC_PATH_NOT_FOUND. Nested directories, regular files and a FIFO are
  // all removed.
  EXPECT_EQ(directoryRemoveRecursively(path("missing").c_str()), Diagnose::SYSRC_PATH_NOT_FOUND);
  const std::string top = path("top");
  ASSERT_EQ(pathCreate((top + "/a/b/c").c_str()), Diagnose::SYSRC_OK);
  ASSERT_EQ(pathCreate((top + "/e").c_str()), Diagnose::SYSRC_OK);
  touch(top + "/f1");
  touch(top + "/a/f2");
  touch(top + "/a/b/c/f3");
  ASSERT_EQ(::mkfifo((top + "/a/fifo").c_str(), 0600), 0);
  ::chmod((top + "/a/b").c_str(), 0500);  // root removes anyway; others see EACCES
  EXPECT_EQ(directoryRemoveRecursively(top.c_str()), Diagnose::SYSRC_OK);
  EXPECT_FALSE(exists(top));
  // A file is not a directory.
  touch(path("plain"));
  // A regular file is refused with the same code as a missing name and is left in place.
  EXPECT_EQ(directoryRemoveRecursively(path("plain").c_str()), Diagnose::SYSRC_PATH_NOT_FOUND);
  EXPECT_TRUE(exists(path("plain")));
}

// Links inside the tree are unlinked as entries: the directory and file they point to keep their
// contents. A link given as the top name is refused with ENOTDIR and itself left in place.
TEST_F(DirectoryTest, RemoveRecursivelyNeverFollowsALink) {
  // Outside the tree: a directory with a file that must survive.
  const std::string keep = path("keep"), top = path("top");
  ASSERT_EQ(pathCreate((keep + "/inner").c_str()), Diagnose::SYSRC_OK);
  touch(keep + "/precious");
  touch(keep + "/inner/precious");
  ASSERT_EQ(pathCreate((top + "/sub").c_str()), Diagnose::SYSRC_OK);
  ASSERT_EQ(::symlink(keep.c_str(), (top + "/linkdir").c_str()), 0);
  ASSERT_EQ(::symlink(keep.c_str(), (top + "/sub/linkdir2").c_str()), 0);
  ASSERT_EQ(::symlink((keep + "/precious").c_str(), (top + "/linkfile").c_str()), 0);

  EXPECT_EQ(directoryRemoveRecursively(top.c_str()), Diagnose::SYSRC_OK);
  EXPECT_FALSE(exists(top));
  EXPECT_TRUE(exists(keep + "/precious"));
  EXPECT_TRUE(exists(keep + "/inner/precious"));

  // The name given is itself a link to a directory: not walked.
  const std::string link = path("link");
  ASSERT_EQ(::symlink(keep.c_str(), link.c_str()), 0);
  EXPECT_EQ(directoryRemoveRecursively(link.c_str()), ENOTDIR);
  EXPECT_TRUE(exists(keep + "/precious"));
  EXPECT_TRUE(exists(link));
}

// However the name of a link is spelt, the removal neither walks nor
// empties the directory it points to: the kernel follows a last name that
// a "/" or "/." comes after. A last name "." or ".." is refused before
// anything goes, whatever it names.
TEST_F(DirectoryTest, RemoveRecursivelyThroughALinkInEverySpelling) {
  // Each case names the link or the real directory in another spelling and gives the code expected
  // for it. In no case may anything under keep or real, or the link itself, be lost.
  const std::string keep = path("keep"), link = path("link"), real = path("real");
  const struct {
    std::string name;
    SysRC rc;
  } cases[] = {
      {link, ENOTDIR},          {link + "/", ENOTDIR},      {link + "//", ENOTDIR},
      {link + "/.", EINVAL},    {link + "/./", EINVAL},     {link + "/..", EINVAL},
      {real + "/.", EINVAL},    {real + "/sub/..", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree is rebuilt before every case. The pathCreate results are ignored because after the
    // first pass the directories already exist.
    pathCreate((keep + "/inner").c_str());
    pathCreate((real + "/sub").c_str());
    touch(keep + "/precious");
    touch(keep + "/inner/precious");
    touch(real + "/mine");
    // The link is made only when missing, so a case that wrongly removed it is caught by the check
    // below and then repaired for the next case.
    if (!exists(link)) {
      ASSERT_EQ(::symlink(keep.c_str(), link.c_str()), 0);
    }
    EXPECT_EQ(directoryRemoveRecursively(c.name.c_str()), c.rc);
    EXPECT_TRUE(exists(keep + "/precious"));
    EXPECT_TRUE(exists(keep + "/inner/precious"));
    EXPECT_TRUE(exists(real + "/mine"));
    EXPECT_TRUE(exists(link));
  }
  // A real directory named with a trailing "/" goes as it would without.
  EXPECT_EQ(directoryRemoveRecursively((real + "/").c_str()), Diagnose::SYSRC_OK);
  // Only real goes; keep, reached solely through the link, is untouched.
  EXPECT_FALSE(exists(real));
  EXPECT_TRUE(exists(keep + "/precious"));
}

TEST_F(DirectoryTest, RemoveRecursivelyBeyondThePathLimit) {
  // A tree deeper than 512 characters of path is removed whole: the walk
  // goes by directory descriptors and builds no paths.
  const std::string top = path("deep");
  // Each of the 12 levels adds 61 characters ("/" plus 60 letters), 732 in all. The deepest path
  // is therefore well past 512, and only a descriptor-based walk can reach the leaf.
  std::string p = top;
  ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
  for (int i = 0; i < 12; ++i) {
    p += "/" + std::string(60, char('a' + i));
    ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
  }
  touch(p + "/leaf");
  EXPECT_EQ(directoryRemoveRecursively(top.c_str()), Diagnose::SYSRC_OK);
  EXPECT_FALSE(exists(top));
  // A single 600-character name is itself too long and is refused with ENAMETOOLONG.
  const std::string tooLong(600, 'q');
  EXPECT_EQ(directoryRemoveRecursively(tooLong.c_str()), ENAMETOOLONG);
}

// Iterates until the iterator compares equal to end(), collecting each entry name; the order of
// the listing does not matter in a set.
std::set<std::string> listNames(const char* dir) {
  std::set<std::string> names;
  for (DirectoryIterator it(dir); it != DirectoryIterator::end(); ++it) names.insert(it->getName());
  return names;
}

TEST_F(DirectoryTest, IterationSkipsDotsAndReportsTypes) {
  // An empty directory yields end() at once. Its entry reports isValid() false rather than
  // asserting, unlike the other queries tested further down.
  EXPECT_TRUE(listNames(dir_.path().c_str()).empty());
  DirectoryIterator empty(dir_.path().c_str());
  EXPECT_TRUE(empty == DirectoryIterator::end());
  EXPECT_FALSE(empty->isValid());

  touch(path("file"));
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0700), 0);
  // The link's target "file" is relative and exists, yet the entry reports only isLink. Its type
  // is that of the link, not of the file it points to.
  ASSERT_EQ(::symlink("file", path("link").c_str()), 0);
  EXPECT_EQ(listNames(dir_.path().c_str()), (std::set<std::string>{"file", "sub", "link"}));

  // With or without a trailing '/' on the base, full names come out with exactly one '/' before
  // the entry name.
  for (const std::string& base : {dir_.path(), dir_.path() + "/"}) {
    int seen = 0;
    for (DirectoryIterator it(base.c_str()); it != DirectoryIterator::end(); ++it) {
      ++seen;
      const std::string name = it->getName();
      EXPECT_EQ(std::string(it->getFullName()), dir_.path() + "/" + name);
      EXPECT_EQ(it->isDirectory(), name == "sub") << name;
      EXPECT_EQ(it->isRegularFile(), name == "file") << name;
      EXPECT_EQ(it->isLink(), name == "link") << name;
      duz::string full(duz::allocator::global_allocator());
      it->getFullName(full);
      EXPECT_EQ(std::string(full.c_str()), dir_.path() + "/" + name);
    }
    EXPECT_EQ(seen, 3);
  }
  duz::string s = str(dir_.path().c_str());
  EXPECT_EQ(listNames(s.c_str()).size(), 3u);
  DirectoryIterator fromString(s);
  EXPECT_TRUE(fromString != DirectoryIterator::end());

  // A missing name, a regular file and a null pointer all give an iterator already at end().
  EXPECT_TRUE(DirectoryIterator(path("missing").c_str()) == DirectoryIterator::end());
  EXPECT_TRUE(DirectoryIterator(path("file").c_str()) == DirectoryIterator::end());
  EXPECT_TRUE(DirectoryIterator(static_cast<const char*>(nullptr)) == DirectoryIterator::end());
  // The root written in 511 characters fits, but not with the '/' behind
  // it: nothing is opened rather than a cut path.
  const std::string longDir = std::string(510, '/') + ".";
  EXPECT_TRUE(DirectoryIterator(longDir.c_str()) == DirectoryIterator::end());
  EXPECT_EQ(errno, ENAMETOOLONG);
  // 509 slashes plus "." are 510 characters; with the added '/' that makes 511, which still fits.
  EXPECT_TRUE(DirectoryIterator((std::string(509, '/') + ".").c_str()) !=
              DirectoryIterator::end());
}

TEST_F(DirectoryTest, FullNameBeyondTheBufferIsAnError) {
  std::string deep = dir_.path();
  // Each pass adds 31 characters until the length reaches at least 470, so the directory ends 470
  // to 500 long. The extra '/' and the 60-character name then push the full name past 512.
  while (deep.size() < 470) {
    deep += "/" + std::string(30, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  const std::string name(60, 'n');
  touch(deep + "/" + name);
  DirectoryIterator it(deep.c_str());
  ASSERT_TRUE(it != DirectoryIterator::end());
  EXPECT_EQ(std::string(it->getName()), name);
  errno = 0;
  // Only the full name fails, coming back empty with ENAMETOOLONG. The plain name and the type
  // queries still work.
  EXPECT_STREQ(it->getFullName(), "");
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_TRUE(it->isRegularFile());
}

TEST_F(DirectoryTest, TransferAndComparison) {
  touch(path("a"));
  touch(path("b"));
  DirectoryIterator first(dir_.path().c_str());
  ASSERT_TRUE(first != DirectoryIterator::end());
  const std::string name = first->getName();
  // Copying transfers the open listing: the source becomes equal to end(), and the copy continues
  // at the same entry.
  DirectoryIterator second(first);  // takes the listing over
  EXPECT_TRUE(first == DirectoryIterator::end());
  EXPECT_EQ(std::string(second->getName()), name);
  EXPECT_TRUE(second == second);
  DirectoryIterator third(dir_.path().c_str());
  // Two iterators over the same directory compare unequal, because each holds its own stream.
  EXPECT_TRUE(second != third);  // other streams
  third = second;
  EXPECT_TRUE(second == DirectoryIterator::end());
  EXPECT_EQ(std::string(third->getName()), name);
  // Self-assignment must not give the listing away, so the entry is unchanged.
  third = third;  // nothing happens
  EXPECT_EQ(std::string(third->getName()), name);
  ++third;
  EXPECT_NE(std::string(third->getName()), name);
  // With only "a" and "b" present, two increments step past the second entry to end().
  ++third;
  EXPECT_TRUE(third == DirectoryIterator::end());
}

// Every query on an iterator at end() asserts with error 2000001 and the invalid-handle condition.
// Incrementing asserts too, with a different message.
TEST_F(DirectoryTest, EndPositionQueriesAreFatal) {
  basis_test::ScopedThrowingAssertHandler handler;
  DirectoryIterator it(path("missing").c_str());
  ASSERT_TRUE(it == DirectoryIterator::end());
  auto expectAssert = [](const std::function<void()>& f, const char* message) {
    try {
      f();
      ADD_FAILURE() << "no assertion";
    } catch (const Diagnose::AssertError& e) {
      EXPECT_EQ(e.error_no(), 2000001);
      EXPECT_STREQ(e.get_msgarg_by_name("condition"), "INVALID_DIR_HANDLE != m_DirHandle");
      EXPECT_STREQ(e.get_msgarg_by_name("message"), message);
    }
  };
  expectAssert([&] { it->getName(); }, "Invalid directory handle!");
  expectAssert([&] { it->getFullName(); }, "Invalid directory handle!");
  expectAssert([&] { it->isDirectory(); }, "Invalid directory handle!");
  expectAssert([&] { it->isRegularFile(); }, "Invalid directory handle!");
  expectAssert([&] { it->isLink(); }, "Invalid directory handle!");
  expectAssert([&] { ++it; }, "Invalid file descriptor");
}

TEST(PathText, AbsoluteRelativeSeparators) {
  EXPECT_FALSE(isAbsolute(""));
  EXPECT_TRUE(isRelative(""));
  EXPECT_TRUE(isAbsolute("/x"));
  EXPECT_FALSE(isAbsolute("x/"));
  // With a length of 0 nothing is examined, so even "/x" is not absolute.
  EXPECT_FALSE(isAbsolute("/x", 0));
  EXPECT_TRUE(isAbsolute(str("/")));
  EXPECT_TRUE(isRelative(str("a/b")));
  EXPECT_FALSE(hasPathSeparators("a"));
  EXPECT_TRUE(hasPathSeparators("a/b"));
  // A null pointer has no separators rather than asserting.
  EXPECT_FALSE(hasPathSeparators(nullptr));
}

TEST(PathText, EqualPath) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // A single trailing '/' is ignored on either side, and "" equals "/". A doubled "//" is not
  // stripped, so "a//" differs from "a". Leading '/' matters.
  const Case cases[] = {{"a/", "a", true},   {"a", "a/", true},    {"a/", "a/", true},
                        {"", "/", true},     {"a//", "a", false},  {"a", "b", false},
                        {"/x/y", "/x/y/", true}, {"x", "/x", false}};
  for (const Case& c : cases)
    EXPECT_EQ(equalPath(str(c.a), str(c.b)), c.equal) << c.a << " " << c.b;
}

// Captures what the stream form of joinPath writes, so it can be compared as a std::string.
std::string joined(const char* parent, const char* sub) {
  return basis_test::written([&](duz::ostream& os) { joinPath(parent, sub, os); });
}

TEST(PathText, JoinPath) {
  struct Case {
    const char* parent;
    const char* sub;
    const char* result;
  };
  // Exactly one '/' separates the parts. An empty parent leaves the sub-path as it is, and an
  // empty sub-path leaves the parent without a trailing '/'.
  const Case cases[] = {{"dir", "file", "dir/file"}, {"dir/", "file", "dir/file"},
                        {"", "/abs", "/abs"},         {"dir", "", "dir"},
                        {"", "", ""},                 {"/", "x", "/x"},
                        {"a/b", "c/d", "a/b/c/d"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parent) + " + " + c.sub);
    EXPECT_EQ(joined(c.parent, c.sub), c.result);
    duz::string r(duz::allocator::global_allocator());
    joinPath(c.parent, c.sub, r);
    EXPECT_STREQ(r.c_str(), c.result);
    joinPath(str(c.parent), str(c.sub), r);
    EXPECT_STREQ(r.c_str(), c.result);
    joinPath(str(c.parent), c.sub, r);
    EXPECT_STREQ(r.c_str(), c.result);
    joinPath(c.parent, str(c.sub), r);
    EXPECT_STREQ(r.c_str(), c.result);
    EXPECT_EQ(basis_test::written([&](duz::ostream& os) { joinPath(str(c.parent), str(c.sub), os); }),
              c.result);
  }
  duz::string r(duz::allocator::global_allocator());
  // The length argument 4 takes only "file" from "filexyz".
  joinPath("dir", "filexyz", 4, r);
  EXPECT_STREQ(r.c_str(), "dir/file");
  // A null parent or sub-path that is written turns the stream bad.
  duz::ostringstream os(duz::allocator::global_allocator());
  // A null parent with a non-zero length cannot be written, so the stream is marked bad.
  joinPath(nullptr, 3, "x", 1, os);
  EXPECT_TRUE(os.bad());
}

TEST(PathText, JoinedPathsNeverCut) {
  const std::string parent(300, 'p'), sub(300, 's');
  duz::string r = str("old");
  errno = 0;
  // 300 + 1 + 300 = 601 characters is too long. The target is emptied, dropping "old", and errno
  // is ENAMETOOLONG, rather than a shortened path being returned.
  joinPath(parent.c_str(), sub.c_str(), r);
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(errno, ENAMETOOLONG);
  const std::string fits(255, 'p');
  // 255 + 1 + 255 = 511 characters fits exactly.
  joinPath(fits.c_str(), fits.c_str(), r);  // 511 characters
  EXPECT_EQ(r.size(), 511u);
  const std::string huge(600, 'h');
  duz::ostringstream os(duz::allocator::global_allocator());
  joinPath(huge.c_str(), "x", os);
  EXPECT_TRUE(os.bad());
  // The stream form writes nothing at all for a path that is too long.
  EXPECT_EQ(os.rdbuf()->size(), 0u);
}

// With a non-empty parent, an absolute sub-path fails the isRelative assertion; the empty-parent
// case in the table above is accepted.
TEST(PathText, AbsoluteSubPathIsFatal) {
  basis_test::ScopedThrowingAssertHandler handler;
  try {
    joined("dir", "/abs");
    ADD_FAILURE() << "no assertion";
  } catch (const Diagnose::AssertError& e) {
    EXPECT_EQ(e.error_no(), 2000001);
    EXPECT_STREQ(e.get_msgarg_by_name("condition"), "isRelative(subPath, subPathLen)");
    EXPECT_STREQ(e.get_msgarg_by_name("message"), "Invalid subpath");
  }
}

TEST(PathText, SplitPath) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
  };
  // Trailing slashes are dropped before the split, so "a/b//" gives "a" and "b". A name with no
  // '/' has an empty directory, and the root stays "/".
  const Case cases[] = {{"/usr/lib/x", "/usr/lib", "x"}, {"/x", "/", "x"}, {"x", "", "x"},
                        {"a/b//", "a", "b"},             {"/", "/", ""},   {"", "", ""},
                        {"//", "/", ""},                 {"/a/", "/", "a"}, {"a/b/c", "a/b", "c"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    duz::string d = str("old"), n = str("old");
    splitPath(c.path, d, n);
    EXPECT_STREQ(d.c_str(), c.dir);
    EXPECT_STREQ(n.c_str(), c.name);
    duz::ostringstream ds(duz::allocator::global_allocator()), ns(duz::allocator::global_allocator());
    // The failbit set here must be cleared by splitPath before writing, or the stream would stay
    // not good.
    ds.setstate(duz::ios_base::failbit);  // cleared first
    splitPath(c.path, ds, ns);
    EXPECT_TRUE(ds.good());
    EXPECT_EQ(std::string(ds.c_str(), ds.rdbuf()->size()), c.dir);
    EXPECT_EQ(std::string(ns.c_str(), ns.rdbuf()->size()), c.name);
  }
  duz::string d = str("old"), n = str("old");
  const std::string huge = "/" + std::string(600, 'h');
  // A path longer than the limit gives empty results in both parts, discarding "old".
  splitPath(huge.c_str(), d, n);
  EXPECT_TRUE(d.empty());
  EXPECT_TRUE(n.empty());
}

}  // namespace
