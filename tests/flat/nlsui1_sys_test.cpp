/*
 * Tests the UTF-16 wrappers of system calls: paths, environment, working directory, strftime,
 * dynamic loading, system, and the arrays built from envp and argv. Names pass through w(), which
 * converts UTF-8 to 16-bit units, and results come back through n8(); TraceCapture collects what
 * the library writes to its trace at a given level. The last tests check that the lock shared by
 * getenvU16 and putenvU16 survives a fork made by its holder, and that trace output is written
 * only after that lock is let go.
 */
#include "flat/nlsui1_sys.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "flat/nlsui1.h"
#include "i18n/qoru16/u16_str.h"
#include "i18n/qoru16/u16_trace_capture.h"
#include "support/emulation.h"
#include "support/environment.h"
#include "support/forked_child.h"
#include "support/signal_fork.h"
#include "flat/forkhold.h"
#include "i18n/qoru16/u16_aux.h"

namespace {

using testing::HasSubstr;
using u16_test::TraceCapture;
using U16 = std::basic_string<QOR_UTF16>;

// UTF-8 to a 16-bit string (the converters are tested on their own).
U16 w(const std::string& s) {
  // Each UTF-8 byte gives at most one unit, and a four-byte sequence gives two, so s.size() + 1
  // units always hold the text and its terminator; the count returned leaves out the terminator.
  // The input must be valid UTF-8.
  U16 r(s.size() + 1, 0);
  r.resize(Utf8sToU2s(&r[0], s.c_str(), r.size()));
  return r;
}

std::string n8(const QOR_UTF16* s) {
  // The first call only counts bytes (null destination, size 0); one more byte is added for the
  // terminator the second call writes, and the string is cut back to the returned count.
  std::string out(U2sToUtf8s(nullptr, s, 0) + 1, '\0');
  out.resize(U2sToUtf8s(&out[0], s, out.size()));
  return out;
}

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Each test gets its own temporary directory; at() names a file inside it.
class U16Files : public testing::Test {
 protected:
  veldra_test::TempDir dir_;
  std::string at(const std::string& name) const { return dir_.path() + "/" + name; }
};

TEST_F(U16Files, PathCallsWorkOnUtf8Names) {
  ASSERT_FALSE(dir_.path().empty());
  const std::string sub = at("d\xC3\xA9j\xC3\xA0");  // déjà
  EXPECT_EQ(mkdirU16(w(sub).c_str(), 0700), 0);
  EXPECT_TRUE(exists(sub));
  EXPECT_EQ(accessU16(w(sub).c_str(), W_OK), 0);
  EXPECT_EQ(chmodU16(w(sub).c_str(), 0500), 0);
  struct stat st;
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0500u);

  const std::string file = sub + "/\xE2\x82\xAC.txt";
  // Write permission is given back so the file can be created in the directory that was set to
  // 0500.
  chmod(sub.c_str(), 0700);
  FILE* f = fopenU16(w(file).c_str(), w("w").c_str());
  ASSERT_NE(f, nullptr);
  fputs("x", f);
  fclose(f);
  EXPECT_TRUE(exists(file));
  EXPECT_EQ(renameU16(w(file).c_str(), w(file + "2").c_str()), 0);
  EXPECT_TRUE(exists(file + "2"));
  const int fd = openU16(w(file + "2").c_str(), O_RDONLY);  // no mode argument read
  EXPECT_GE(fd, 0);
  close(fd);
  const int created = openU16(w(file + "3").c_str(), O_CREAT | O_WRONLY, 0640);
  ASSERT_GE(created, 0);
  close(created);
  ASSERT_EQ(stat((file + "3").c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and at once put back.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
  EXPECT_EQ(removeU16(w(file + "2").c_str()), 0);
  EXPECT_FALSE(exists(file + "2"));
  errno = 0;
  EXPECT_EQ(accessU16(w(at("none")).c_str(), F_OK), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The test expects errno EFAULT for a null path in renameU16, chdirU16 and openU16, while fopenU16
// only returns null.
TEST_F(U16Files, NullArguments) {
  errno = 0;
  EXPECT_EQ(renameU16(w(at("a")).c_str(), nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  EXPECT_EQ(renameU16(nullptr, w(at("a")).c_str()), -1);
  EXPECT_EQ(fopenU16(nullptr, w("r").c_str()), nullptr);
  EXPECT_EQ(fopenU16(w(at("a")).c_str(), nullptr), nullptr);
  errno = 0;
  EXPECT_EQ(chdirU16(nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  errno = 0;
  EXPECT_EQ(openU16(nullptr, O_RDONLY), -1);
  EXPECT_EQ(errno, EFAULT);
}

// A name whose UTF-8 form does not fit its buffer is refused; the cut
// prefix, which names another file here, is never touched.
TEST_F(U16Files, TooLongPathsFailWithoutACall) {
  TraceCapture t(NLSUI_TRACE_LOW);
  ASSERT_FALSE(dir_.path().empty());
  // A directory chain under which a file of the longest path the kernel
  // takes (4095 bytes) exists; with 3 more bytes its name passes the 4097
  // bytes of the buffer at a character boundary.
  std::string p = dir_.path();
  // Directories of 180 characters are chained until the path is at least 3895 bytes long, which
  // keeps every component far below the usual 255-byte name limit.
  while (p.size() < 4095 - 200) {
    p += "/" + std::string(180, 'a');
    ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
  }
  // The leading '/' plus 4095 - p.size() - 1 letters brings victim to exactly 4095 bytes.
  const std::string victim = p + "/" + std::string(4095 - p.size() - 1, 'v');
  ASSERT_EQ(victim.size(), 4095u);
  FILE* f = fopen(victim.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  const U16 cut = w(victim + "\xE2\x82\xAC");  // 4098 bytes: the euro sign does not fit
  const U16 exact = w(victim + "xy");            // 4097 bytes: no room for the NUL
  // Both names are checked against every call: each must fail before the cut path reaches the
  // system, so victim survives and "moved" never appears.
  for (const U16* name : {&cut, &exact}) {
    errno = 0;
    EXPECT_EQ(removeU16(name->c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(accessU16(name->c_str(), F_OK), -1);
    EXPECT_EQ(fopenU16(name->c_str(), w("r").c_str()), nullptr);
    EXPECT_EQ(openU16(name->c_str(), O_RDONLY), -1);
    EXPECT_EQ(renameU16(name->c_str(), w(at("moved")).c_str()), -1);
    EXPECT_EQ(chmodU16(name->c_str(), 0), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
  }
  EXPECT_TRUE(exists(victim));
  EXPECT_FALSE(exists(at("moved")));
  // The first trace line at level LOW reports the too-small buffer.
  ASSERT_FALSE(t.lines().empty());
  EXPECT_THAT(t.text(0), HasSubstr("Array cpath length MAX_PATH_LN is too small."));
  // The variable name, the symbol name and the command are each too long for the wrapper to pass
  // on.
  const U16 longname(300, 'N');
  EXPECT_EQ(getenvU16(longname.c_str()), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(dlsymU16(RTLD_DEFAULT, longname.c_str()), nullptr);
  EXPECT_EQ(systemU16(U16(2048, ' ').c_str()), -1);
}

TEST_F(U16Files, OpenedFilesAreTracedAtLevelHigh) {
  // At level HIGH, fopenU16 writes exactly one line holding the UTF-8 path and the file number in
  // hex.
  TraceCapture t(NLSUI_TRACE_HIGH);
  FILE* f = fopenU16(w(at("traced")).c_str(), w("w").c_str());
  ASSERT_NE(f, nullptr);
  const int fd = fileno(f);
  fclose(f);
  ASSERT_EQ(t.lines().size(), 1u);
  char expected[64];
  snprintf(expected, sizeof expected, "\" (fileno 0x%x)", static_cast<unsigned>(fd));
  EXPECT_THAT(t.text(0), HasSubstr("fopenU16 \"" + at("traced") + expected));
  t.clear();
  // At level MEDIUM the same open writes nothing.
  u16_trace_level = NLSUI_TRACE_MEDIUM;
  f = fopenU16(w(at("traced")).c_str(), w("r").c_str());
  fclose(f);
  EXPECT_TRUE(t.lines().empty());
}

TEST(U16Env, ValuesEmptyAndUnset) {
  veldra_test::EnvScope env;
  env.set("U16_TEST_VALUE", "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");
  env.set("U16_TEST_EMPTY", "");
  env.unset("U16_TEST_UNSET");
  const QOR_UTF16* v = getenvU16(w("U16_TEST_VALUE").c_str());
  ASSERT_NE(v, nullptr);
  // The two two-byte sequences become single units, and the four-byte sequence becomes a surrogate
  // pair.
  EXPECT_EQ(U16(v), (U16{'g', 'r', 0xFC, 0xDF, ' ', 0xD83D, 0xDE00}));
  const QOR_UTF16* e = getenvU16(w("U16_TEST_EMPTY").c_str());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e[0], 0);
  // Every empty value yields the same pointer.
  EXPECT_EQ(getenvU16(w("U16_TEST_EMPTY").c_str()), e);  // the one static empty string
  EXPECT_EQ(getenvU16(w("U16_TEST_UNSET").c_str()), nullptr);
  EXPECT_EQ(getenvU16(nullptr), nullptr);
}

// Results stay readable however many further results are handed out, and
// after their variable changed.
TEST(U16Env, ResultsStayValid) {
  veldra_test::EnvScope env;
  env.set("U16_TEST_KEEP", "first");
  const QOR_UTF16* kept = getenvU16(w("U16_TEST_KEEP").c_str());
  ASSERT_NE(kept, nullptr);
  // 300 calls over 150 names hand out many further results between the two reads of U16_TEST_KEEP.
  for (int i = 0; i < 300; ++i) {
    const std::string name = "U16_TEST_MANY_" + std::to_string(i % 150);
    env.set(name.c_str(), std::to_string(i).c_str());
    ASSERT_NE(getenvU16(w(name).c_str()), nullptr);
  }
  // An unchanged value yields the pointer returned before, not a new copy.
  EXPECT_EQ(getenvU16(w("U16_TEST_KEEP").c_str()), kept);  // unchanged: the same result
  env.set("U16_TEST_KEEP", "second");
  const QOR_UTF16* changed = getenvU16(w("U16_TEST_KEEP").c_str());
  ASSERT_NE(changed, nullptr);
  EXPECT_NE(changed, kept);
  EXPECT_EQ(n8(changed), "second");
  EXPECT_EQ(n8(kept), "first");  // still readable (the address sanitizer watches)
}

// A variable that takes a value again gets the result of that value back:
// switching between two values costs two results, not one per switch.
TEST(U16Env, AValueSeenBeforeGetsItsEarlierResult) {
  veldra_test::EnvScope env;
  env.set("U16_TEST_TOGGLE", "one");
  const QOR_UTF16* one = getenvU16(w("U16_TEST_TOGGLE").c_str());
  env.set("U16_TEST_TOGGLE", "two");
  const QOR_UTF16* two = getenvU16(w("U16_TEST_TOGGLE").c_str());
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one, two);
  // Across 50 switches the pointers alternate between the two first results, so no new result is
  // made.
  for (int i = 0; i < 50; ++i) {
    env.set("U16_TEST_TOGGLE", i % 2 ? "two" : "one");
    EXPECT_EQ(getenvU16(w("U16_TEST_TOGGLE").c_str()), i % 2 ? two : one) << i;
  }
  EXPECT_EQ(n8(one), "one");
  EXPECT_EQ(n8(two), "two");
}

TEST(U16Env, InvalidUtf8ValueGivesNull) {
  TraceCapture t(NLSUI_TRACE_LOW);
  veldra_test::EnvScope env;
  env.set("U16_TEST_BAD", "ab\xFF");
  errno = 0;
  EXPECT_EQ(getenvU16(w("U16_TEST_BAD").c_str()), nullptr);
  EXPECT_EQ(errno, EILSEQ);
  ASSERT_FALSE(t.lines().empty());
  EXPECT_EQ(t.text(0), "getenvU16 encountered invalid UTF-8");
}

TEST(U16Env, PutenvKeepsTheEnvironmentSound) {
  veldra_test::EnvScope env;
  env.set("U16_TEST_PUT", nullptr);  // restored when the test ends
  TraceCapture t(NLSUI_TRACE_HIGH);
  for (int i = 0; i < 300; ++i) {
    const std::string s = "U16_TEST_PUT=v\xC3\xA9" + std::to_string(i);
    ASSERT_EQ(putenvU16(w(s).c_str()), 0);
    ASSERT_STREQ(getenv("U16_TEST_PUT"), ("v\xC3\xA9" + std::to_string(i)).c_str());
  }
  // The table filled (128) and the strings that left were freed.
  bool cleaned = false;
  // The line must start with the cleanup message; a match on any captured line is enough.
  for (size_t i = 0; i < t.lines().size(); ++i)
    cleaned |= t.text(i).rfind("Entering cleanup_putenv_table(). \nAllocated table lines = 128\n", 0) == 0;
  EXPECT_TRUE(cleaned);
  errno = 0;
  // A null string fails with EINVAL rather than EFAULT.
  EXPECT_EQ(putenvU16(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(U16Cwd, CallerBufferAndAllocated) {
  char here[4097];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  const U16 expected = w(here);
  // 0xAAAA fills the buffer so a missing terminator would show.
  std::vector<QOR_UTF16> buf(expected.size() + 1, 0xAAAA);
  EXPECT_EQ(getcwdU16(buf.data(), buf.size()), buf.data());
  EXPECT_EQ(U16(buf.data()), expected);
  errno = 0;
  // A buffer exactly as long as the path has no unit left for the terminator.
  EXPECT_EQ(getcwdU16(buf.data(), expected.size()), nullptr);  // no room for the terminator
  EXPECT_EQ(errno, ERANGE);
  // With a null buffer, getcwdU16 allocates the given number of units, and the caller frees the
  // result with free().
  QOR_UTF16* mine = getcwdU16(nullptr, expected.size() + 1);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(U16(mine), expected);
  free(mine);
  errno = 0;
  EXPECT_EQ(getcwdU16(nullptr, expected.size()), nullptr);
  EXPECT_EQ(errno, ERANGE);
  std::vector<QOR_UTF16> big(9000);
  // A 9000-unit buffer must also work, so the size passed down is bounded by the buffer rather
  // than taken from it.
  EXPECT_EQ(getcwdU16(big.data(), big.size()), big.data());  // asks no more than its buffer
}

TEST(U16Time, StrftimeNeedsRoomForTheTerminator) {
  struct tm tm = {};
  tm.tm_year = 126;
  tm.tm_mon = 11;
  tm.tm_mday = 12;
  std::vector<QOR_UTF16> buf(32, 0xAAAA);
  // The ten date characters, the space and the one unit of the euro sign make 12 units; the
  // terminator is not counted.
  EXPECT_EQ(strftimeU16(buf.data(), buf.size(), w("%Y-%m-%d \xE2\x82\xAC").c_str(), &tm), 12u);
  EXPECT_EQ(n8(buf.data()), "2026-12-12 \xE2\x82\xAC");
  buf.assign(32, 0xAAAA);
  // A size of 12 leaves no room for the terminator, so the result is 0 and the buffer keeps its
  // fill.
  EXPECT_EQ(strftimeU16(buf.data(), 12, w("%Y-%m-%d \xE2\x82\xAC").c_str(), &tm), 0u);
  EXPECT_EQ(buf[0], 0xAAAA);
  EXPECT_EQ(strftimeU16(nullptr, 12, w("%Y").c_str(), &tm), 0u);
  EXPECT_EQ(strftimeU16(buf.data(), 12, w("").c_str(), &tm), 0u);
}

TEST(U16Dl, LoadLookUpAndErrors) {
  void* self = dlopenU16(nullptr, RTLD_NOW);
  EXPECT_NE(self, nullptr);
  void* libc = dlopenU16(w("libc.so.6").c_str(), RTLD_NOW);
  ASSERT_NE(libc, nullptr);
  EXPECT_EQ(dlsymU16(libc, w("strlen").c_str()), dlsym(libc, "strlen"));
  dlclose(libc);
  // dlerror clears any pending error so the next dlerrorU16 reports only the failed open.
  dlerror();
  EXPECT_EQ(dlopenU16(w("/nonexistent/libnone.so").c_str(), RTLD_NOW), nullptr);
  const QOR_UTF16* err = dlerrorU16();
  ASSERT_NE(err, nullptr);
  EXPECT_THAT(n8(err), HasSubstr("/nonexistent/libnone.so"));
  // Reading the error clears it, as dlerror does.
  EXPECT_EQ(dlerrorU16(), nullptr);
  if (self) dlclose(self);
}

TEST(U16System, RunsTheCommand) {
  const int status = systemU16(w("exit 3").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  // A null command asks whether a shell is available; nonzero means it is.
  EXPECT_NE(systemU16(nullptr), 0);
}

TEST(U16CastCheck, EvenPassesOddReportsThenAbortsUnlessSwitchedOff) {
  alignas(4) unsigned char raw[8] = {};
  // An even address comes back unchanged as a QOR_UTF16 pointer.
  EXPECT_EQ(nlsui_cast_raw2uc(raw, w("f.c").c_str(), 7), reinterpret_cast<QOR_UTF16*>(raw));
  veldra_test::EnvScope env;
  // With QORCASTRAW2UCCHK set to 0, an odd address is reported on standard error and the call
  // returns, so the child exits with 0.
  env.set("QORCASTRAW2UCCHK", "0");
  EXPECT_EXIT(
      {
        nlsui_cast_raw2uc(raw + 1, w("f.c").c_str(), 7);
        exit(0);
      },
      testing::ExitedWithCode(0), "ERROR: Casting an odd adress to QOR_UTF16\\* in file f.c, line 7\n");
  env.set("QORCASTRAW2UCCHK", "1");
  // With the variable at 1 or unset, an odd address ends the process after the report.
  EXPECT_DEATH(nlsui_cast_raw2uc(raw + 1, w("f.c").c_str(), 7), "in file f.c, line 7\n" VELDRA_DEATH_END);
  env.set("QORCASTRAW2UCCHK", nullptr);
  EXPECT_DEATH(nlsui_cast_raw2uc(raw + 1, w("f.c").c_str(), 7), "line 7\n" VELDRA_DEATH_END);
}

TEST(U16Arrays, EnvironmentDropsInvalidEntriesCommandLineExits) {
  TraceCapture t(NLSUI_TRACE_NONE);
  char a[] = "A=1", bad[] = "B=\xFF", c[] = "C=\xC3\xA9";
  char* envp[] = {a, bad, c, nullptr};
  // An entry that is not valid UTF-8 is dropped, and the rest stay in order before the null end.
  QOR_UTF16** e = nlsui_alloc_env(envp);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(n8(e[0]), "A=1");
  EXPECT_EQ(n8(e[1]), "C=\xC3\xA9");
  EXPECT_EQ(e[2], nullptr);
  // nlsui_freeenvironU returns 1 both for an array and for null.
  EXPECT_EQ(nlsui_freeenvironU(e), 1);
  EXPECT_EQ(nlsui_alloc_env(nullptr), nullptr);
  EXPECT_EQ(nlsui_freeenvironU(nullptr), 1);

  char* argv[] = {a, c};
  QOR_UTF16** args = nlsui_alloc_wcsar(2, argv);
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(n8(args[1]), "C=\xC3\xA9");
  EXPECT_EQ(args[2], nullptr);
  nlsui_freeenvironU(args);
  char* badargv[] = {a, bad};
  // Invalid UTF-8 on the command line ends the process with exit code 255 instead of dropping the
  // argument.
  EXPECT_EXIT(nlsui_alloc_wcsar(2, badargv), testing::ExitedWithCode(255), "");

  // Converts the current environment; the result is freed with the same function.
  QOR_UTF16** mine = nlsui_getenvironU();
  ASSERT_NE(mine, nullptr);
  nlsui_freeenvironU(mine);
}

// ---- the lock of getenvU16 and putenvU16 across a fork ---------------------

// A signal handler forks while its thread holds the lock: the fork
// returns, and in both processes the section ends and the environment
// calls work on.
TEST(U16Env, ForkByTheHolderOfTheLockReturns) {
  veldra_test::EnvScope env;
  env.set("U16_TEST_FORK", "value");
  veldra_test::expectFinished(veldra_test::runWithDeadline([] {
    veldra_test::SignalFork fork;
    // The lock is held while the signal handler forks, so the child starts with the parent's
    // holder already inside the section.
    nlsui_env_lock()->lock();
    fork.raiseHere();
    nlsui_env_lock()->unlock();
    // Both processes read a value and put one through the wrappers; either call would hang if the
    // lock stayed held after the fork.
    const auto useIt = [] {
      const QOR_UTF16* v = getenvU16(w("U16_TEST_FORK").c_str());
      return v != nullptr && n8(v) == "value" && putenvU16(w("U16_TEST_FORK_PUT=1").c_str()) == 0;
    };
    if (fork.inChild()) fork.endChild(useIt() ? 0 : 1);
    return useIt() && fork.childStatus() == 0 ? 0 : 1;
  }));
}

// Counts calls of the trace function, to show that the library reached it.
int g_traceCalls = 0;

// A host's trace function that reads the environment through the library.
int traceThatReadsTheEnvironment(const char*, int) {
  ++g_traceCalls;
  // If the library wrote its trace while holding the environment lock, this call would wait on
  // that lock, and runWithDeadline would report the hang.
  getenvU16(w("U16_TEST_FROM_TRACE").c_str());
  return 0;
}

// What getenvU16 and putenvU16 report goes to the trace once they have let
// go of their lock: a host's trace function (or a full pipe on standard
// error) never holds up a fork or another thread's call, and the trace
// function may use them itself.
TEST(U16Env, TraceOutputIsWrittenOutsideTheLock) {
  struct Case {
    const char* name;
    int level;
    void (*call)();
  };
  // LOW traces the invalid value from getenvU16; HIGH traces putenvU16's table cleanup, which 300
  // distinct names trigger.
  const Case cases[] = {
      {"a value that is not UTF-8", NLSUI_TRACE_LOW,
       [] {
         setenv("U16_TEST_NOT_UTF8", "\xFF\xFE", 1);
         getenvU16(w("U16_TEST_NOT_UTF8").c_str());
       }},
      {"the table of putenv strings cleaned up and grown", NLSUI_TRACE_HIGH,
       [] {
         for (int i = 0; i < 300; ++i) putenvU16(w("U16_TEST_PUT_" + std::to_string(i) + "=1").c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    veldra_test::expectFinished(veldra_test::runWithDeadline([&c] {
      // The trace function and its level are installed inside the child run, so the process
      // running the tests keeps its own.
      u16_set_trace(traceThatReadsTheEnvironment, c.level);
      g_traceCalls = 0;
      c.call();
      return g_traceCalls > 0 ? 0 : 1;
    }));
  }
}

}  // namespace
