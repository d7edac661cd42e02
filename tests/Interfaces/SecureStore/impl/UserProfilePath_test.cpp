/*
 * Tests how the user profile directory is chosen and created: home/.kro/<name>, where the name is
 * the virtual host, the node name when the host is empty, or KRO_USE_IDENT when allowed and valid.
 * The fixture points home at a temporary folder through the test seam and saves and restores
 * KRO_USE_IDENT around each test. Its get helper turns a raised exception into a number and first
 * message while still returning the path left behind. A child process run under nss_wrapper shows
 * that home comes from the password entry.
 */
#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Interfaces/SecureStore/impl/ErrorRegistry.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "duz/exception"
#include "support/child.h"
#include "support/nss_wrapper.h"
#include "support/skip.h"

namespace {

namespace UP = SecureStore::UserProfile;
using veldra_test::TempDir;

// Only the first message of the exception is expanded, into a 512-byte buffer.
std::string firstMessage(const duz::exception& e) {
  char text[512];
  e.begin().expand(text, sizeof(text));
  return text;
}

// umask can only be read by setting it, so it is set to 0 and immediately put back.
mode_t currentUmask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

// The home directory is a temporary folder through the code's test seam; the
// real home directory is never looked at.
class UserProfilePath : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    // Home sits two levels into the temporary folder, so tests can make files at home/.kro and
    // point home at siblings.
    home_ = tmp_.path() + "/home/u";
    ASSERT_EQ(mkdir((tmp_.path() + "/home").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    UP::testing::overrideHomeDirectory(home_.c_str());
    // Keeps the caller's ident for TearDown, since tests set and unset it freely.
    const char* ident = getenv("KRO_USE_IDENT");
    if (ident != nullptr) savedIdent_ = ident, hadIdent_ = true;
    unsetenv("KRO_USE_IDENT");
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    // The node name is the last level of the default path when neither a host nor an ident
    // applies.
    node_ = u.nodename;
  }
  void TearDown() override {
    // Clears the seam so later tests do not keep the temporary home.
    UP::testing::overrideHomeDirectory(nullptr);
    if (hadIdent_)
      setenv("KRO_USE_IDENT", savedIdent_.c_str(), 1);
    else
      unsetenv("KRO_USE_IDENT");
  }

  // The profile path, or the number and first message of the error raised.
  std::string get(const char* vhost, bool allowEnv, bool option, int* error = nullptr,
                  std::string* message = nullptr) {
    // The path starts non-empty so a test can see what the call leaves there. On error it holds
    // the path built so far, as SystemCallFailuresNameTheCall checks.
    duz::string path("previous content", VELDRA::clientlib_allocator());
    duz::string host(vhost, VELDRA::clientlib_allocator());
    // 0 means nothing was raised.
    if (error != nullptr) *error = 0;
    try {
      UP::getUserProfilePath(path, host, allowEnv, option);
    } catch (const duz::exception& e) {
      if (error != nullptr) *error = e.error_no();
      if (message != nullptr) *message = firstMessage(e);
    }
    return path.c_str();
  }

  TempDir tmp_;
  std::string home_, node_, savedIdent_;
  bool hadIdent_ = false;
};

TEST_F(UserProfilePath, NodeNameOrVirtualHostAndBothLevelsCreated) {
  int error = -1;
  EXPECT_EQ(get("", false, false, &error), home_ + "/.kro/" + node_);
  EXPECT_EQ(error, 0);
  for (const std::string& dir : {home_ + "/.kro", home_ + "/.kro/" + node_}) {
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Both levels are made 0700 masked by the process umask; with umask 022 that still gives 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700 & ~currentUmask()) << dir;
  }
  EXPECT_EQ(get("vh", false, false, &error), home_ + "/.kro/vh");
  EXPECT_EQ(error, 0);
  // Found again without change.
  EXPECT_EQ(get("vh", false, false, &error), home_ + "/.kro/vh");
  EXPECT_EQ(error, 0);
}

TEST_F(UserProfilePath, IdentFromTheEnvironmentOnlyWhenAllowedAndValid) {
  // Letters, digits, underscore and hyphen together form a valid ident.
  setenv("KRO_USE_IDENT", "team_a-1", 1);
  EXPECT_EQ(get("vh", false, false), home_ + "/.kro/vh");
  // The ident replaces the host only when allowEnv is true and the option flag is false. With the
  // option set, the host wins, as the next line shows.
  EXPECT_EQ(get("vh", true, false), home_ + "/.kro/team_a-1");
  EXPECT_EQ(get("vh", true, true), home_ + "/.kro/vh");
  EXPECT_EQ(get("", true, false), home_ + "/.kro/team_a-1");
  // Invalid idents are ignored rather than raised. The path falls back to the host, or to the node
  // name when the host is empty.
  for (const char* invalid : {"a.b", "a/b", "", "..", "a b"}) {
    setenv("KRO_USE_IDENT", invalid, 1);
    EXPECT_EQ(get("vh", true, false), home_ + "/.kro/vh") << invalid;
    EXPECT_EQ(get("", true, false), home_ + "/.kro/" + node_) << invalid;
  }
}

TEST_F(UserProfilePath, LevelThatIsAFileIsNamedOnStandardOutputAndRaised) {
  FILE* f = fopen((home_ + "/.kro").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // Standard output goes to a file for the call.
  const std::string outPath = tmp_.path() + "/stdout";
  // Flushes pending output before fd 1 is swapped, so earlier output does not end up in the file.
  fflush(stdout);
  int saved = dup(1);
  FILE* out = fopen(outPath.c_str(), "w");
  ASSERT_NE(out, nullptr);
  // fd 1 now writes to the file, where the code under test prints the offending path.
  dup2(fileno(out), 1);
  int error = 0;
  std::string message;
  get("", false, false, &error, &message);
  dup2(saved, 1);
  close(saved);
  fclose(out);
  EXPECT_EQ(error, 91002);
  EXPECT_EQ(message, "File " + home_ + "/.kro exists and is not a directory, cannot read or store profile data");
  // Only the path of the file and a newline are printed.
  EXPECT_EQ(veldra_test::readFile(outPath), home_ + "/.kro\n");
}

TEST_F(UserProfilePath, SystemCallFailuresNameTheCall) {
  int error = 0;
  std::string message;
  const std::string missing = tmp_.path() + "/missing";
  UP::testing::overrideHomeDirectory(missing.c_str());
  // Home does not exist, so making home/.kro fails with rc=2.
  std::string path = get("", false, false, &error, &message);
  EXPECT_EQ(error, 91001);
  EXPECT_EQ(message, "System call 'mkdir' failed, rc=2:No such file or directory");
  EXPECT_EQ(path, tmp_.path() + "/missing/.kro");  // the path built so far

  const std::string file = tmp_.path() + "/plain";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // Home is a plain file, so stat on the path below it fails with rc=20.
  UP::testing::overrideHomeDirectory(file.c_str());
  get("", false, false, &error, &message);
  EXPECT_EQ(error, 91001);
  EXPECT_EQ(message, "System call 'stat' failed, rc=20:Not a directory");
}

// A host name is one directory level: anything that would leave home/.kro or
// reach below it is refused before a directory is made.
TEST_F(UserProfilePath, VirtualHostMustBeOneLevel) {
  for (const char* host : {"x/y", ".", "..", "../../etc", "/abs"}) {
    int error = 0;
    std::string message;
    get(host, false, false, &error, &message);
    EXPECT_EQ(error, 91001) << host;
    EXPECT_EQ(message, "System call 'mkdir' failed, rc=22:Invalid argument") << host;
  }
  struct stat st;
  // Neither .kro nor anything outside it was created for the refused hosts.
  EXPECT_NE(stat((home_ + "/.kro").c_str(), &st), 0) << "nothing is made for a refused host";
  EXPECT_NE(stat((home_ + "/x").c_str(), &st), 0);
}

TEST_F(UserProfilePath, AnotherUserIsRefused) {
  // "kept" shows that a refused open leaves the path unchanged.
  duz::string path("kept", VELDRA::clientlib_allocator());
  duz::string user("other", VELDRA::clientlib_allocator());
  duz::string host("", VELDRA::clientlib_allocator());
  const struct {
    const char* name;
    void (*call)(duz::string&, const duz::string&, const duz::string&);
  } calls[] = {
      {"open", [](duz::string& p, const duz::string& u, const duz::string& h) {
         UP::openUserProfilePath(p, u, h, false);
       }},
      {"close", [](duz::string&, const duz::string& u, const duz::string& h) {
         UP::closeUserProfilePath(u, h, true);
       }},
      {"setOwner", [](duz::string& p, const duz::string& u, const duz::string&) { UP::setOwner(p, u); }},
  };
  for (const auto& c : calls) {
    int error = 0;
    std::string message;
    try {
      c.call(path, user, host);
    } catch (const duz::exception& e) {
      error = e.error_no();
      message = firstMessage(e);
    }
    // All three calls refuse another user with the same error and message.
    EXPECT_EQ(error, 91007) << c.name;
    EXPECT_EQ(message, "Impersonation not supported, use sudo on this platform") << c.name;
  }
  EXPECT_STREQ(path.c_str(), "kept");
}

}  // namespace

namespace {

// The real password lookup, run in a child of this test program under
// nss_wrapper, whose password file names a home in a temporary folder. The
// child prints the profile path or the error's number and message.
VELDRA_CHILD_TEST(UserProfilePasswordEntryChild, PrintPath) {
  duz::string path("", VELDRA::clientlib_allocator());
  duz::string host("vh", VELDRA::clientlib_allocator());
  try {
    // The child prints either the path or the error, and the parent matches that output.
    UP::getUserProfilePath(path, host, false, false);
    printf("path=%s\n", path.c_str());
  } catch (const duz::exception& e) {
    printf("error=%d %s\n", e.error_no(), firstMessage(e).c_str());
  }
}

TEST(UserProfilePasswordEntry, HomeComesFromThePasswordEntryNotFromHOME) {
#if defined(__SANITIZE_THREAD__)
  VELDRA_SKIP_BY_DESIGN("nss_wrapper's own locks are not seen by ThreadSanitizer in the child");
#endif
  VELDRA_REQUIRE(!veldra_test::nssWrapperLibrary().empty(), "libnss-wrapper of this build");
  TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  const std::string home = tmp.path() + "/pwhome";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  const std::string group = tmp.path() + "/group";
  {
    FILE* f = fopen(group.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The group file holds one group with the effective gid, so the child's group lookup finds an
    // entry.
    fprintf(f, "grp:x:%u:\n", unsigned(getegid()));
    fclose(f);
  }
  // The first passwd file lists the current uid with a home in the temporary folder, so the path
  // ends .kro/vh. The second lists only another uid, so the lookup of the current uid fails.
  const struct {
    std::string passwd;
    std::string expected;
  } cases[] = {
      {"me:x:" + std::to_string(geteuid()) + ":" + std::to_string(getegid()) + ":me:" + home + ":/bin/sh\n",
       "path=" + home + "/.kro/vh\n"},
      {"nobody2:x:" + std::to_string(geteuid() + 4242) + ":1:x:/nonexistent:/bin/sh\n",
       // The number is whatever the lookup left in errno (glibc may leave ENOENT).
       "error=91001 System call 'getpwuid' failed, rc="},
  };
  for (const auto& c : cases) {
    const std::string passwd = tmp.path() + "/passwd";
    FILE* f = fopen(passwd.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(c.passwd.c_str(), f);
    fclose(f);
    std::vector<std::string> env = veldra_test::nssWrapperEnvironment(passwd, group, ":detect_leaks=0");
    // HOME points elsewhere, so a path under pwhome proves the password entry was used.
    env.push_back("HOME=" + tmp.path() + "/not-the-home");
    veldra_test::ProgramResult r = veldra_test::runChild("UserProfilePasswordEntryChild.PrintPath", env);
    VELDRA_EXPECT_CHILD_PASSED(r);
    // A substring match, because the rc after getpwuid varies.
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out << r.err;
  }
  struct stat st;
  // The child created this directory in the first case.
  EXPECT_EQ(stat((home + "/.kro/vh").c_str(), &st), 0);
}

}  // namespace
