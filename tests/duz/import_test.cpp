/*
 * Checks the import layer that links the library to an optional host: trimming recorded source
 * paths below a two-directory root, the replaceable standard-prefix callback, the cached auxiliary
 * vector, the fault-protected C string and the crash hooks with no host installed. Path trimming
 * is tested at three levels: cutFileName with explicit names, deriveMakeSubdirs finding the names
 * in a recorded path, and stdFileName using this build's own names. Death tests at the end pin the
 * text that abort, halt and unhandled_exception print before SIGABRT.
 */
#include "duz/import"

#include <gtest/gtest.h>

#include <elf.h>
#include <string>
#include <sys/auxv.h>

#include "duz/exception"
#include "support/emulation.h"
#include "support/environment.h"

namespace {

using duz_extern::impl::cutFileName;
using duz_extern::impl::DirParts;
using duz_extern::impl::deriveMakeSubdirs;

// Passes the fixed pair "sys" and "src" with their lengths, and turns a null result into "(null)"
// so every row compares as a string.
std::string cut(const char* f) {
  const char* r = cutFileName(f, "sys", 3, "src", 3);
  return r ? r : "(null)";
}

// The rows show the cut with examples: "x/sys/src/f" gives "f" and "x/sys/y/f" gives "y/f".
// Backslashes count as separators too, and a path without the pair comes back whole.
TEST(StdFileName, CutsBelowTheSourceRoot) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"x/sys/src/f", "f"},
      {"x/sys/y/f", "y/f"},
      {"plain/name.cpp", "plain/name.cpp"},
      {"/b/sys/src/duz/impl/memory.cpp", "duz/impl/memory.cpp"},
      {"a\\sys\\src\\f.cpp", "f.cpp"},
      {"sysx/sys/src/g", "g"},                 // d1 not followed by a separator is skipped
      {"x/sys/a/sys/b/f", "b/f"},              // from after the last candidate
      {"x/sys/sr", "x/sys/sr"},                // what follows is shorter than d2
      {"x/sys/src", ""},                       // d2 at the very end
      {"x/sys/srcx/sys/src/h", "h"},           // d2 not followed by a separator
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cut(c.in), c.out) << c.in;
  // A null path comes back as null from cutFileName and from stdFileName alike.
  EXPECT_EQ(cutFileName(nullptr, "sys", 3, "src", 3), nullptr);
  EXPECT_EQ(duz_extern::import::stdFileName(nullptr), nullptr);
}

// deriveMakeSubdirs takes the two directories just before the duz/base/impl/ part of a recorded
// path and stores them as offsets into p.text; when that part is missing, has no separator before
// it or has nothing before d2, the rows expect the fallback "sys" and "src".
TEST(StdFileName, DirectoryNamesFromTheRecordedPath) {
  struct Case {
    const char* path;
    const char* d1;
    const char* d2;
  } cases[] = {
      {"/home/b/proj/src/duz/base/impl/import.cpp", "proj", "src"},
      {"../../src/duz/base/impl/import.cpp", "..", "src"},
      {"src/duz/base/impl/import.cpp", "sys", "src"},          // nothing before d2
      {"/x/y/duz/impl/import.cpp", "sys", "src"},              // marker missing
      {"/x/yduz/base/impl/import.cpp", "sys", "src"},          // no separator before it
      {"C:\\w\\root\\src\\duz/base/impl/a.cpp", "root", "src"},
  };
  for (const Case& c : cases) {
    DirParts p;
    deriveMakeSubdirs(c.path, p);
    // Each name is the half-open range [b, e) of p.text.
    EXPECT_EQ(std::string(p.text + p.b1, p.e1 - p.b1), c.d1) << c.path;
    EXPECT_EQ(std::string(p.text + p.b2, p.e2 - p.b2), c.d2) << c.path;
  }
  // Only the last 89 characters count.
  std::string longpath = "/" + std::string(100, 'a') + "/top/src/duz/base/impl/import.cpp";
  // The hundred 'a' characters fall outside the kept window, but "top/src/" lies inside it, so d2
  // is still found.
  DirParts p;
  deriveMakeSubdirs(longpath.c_str(), p);
  EXPECT_EQ(std::string(p.text + p.b2, p.e2 - p.b2), "src");
}

TEST(StdFileName, ThisBuildCutsItsOwnSources) {
  const char *b1, *e1, *b2, *e2;
  // The path built from this build's own pair must be cut just below that pair.
  duz_extern::getMakeSubdirs(b1, e1, b2, e2);
  std::string root = std::string(b1, e1) + "/" + std::string(b2, e2) + "/";
  std::string inside = "/any/" + root + "duz/impl/memory.cpp";
  EXPECT_EQ(std::string(duz_extern::import::stdFileName(inside.c_str())), "duz/impl/memory.cpp");
}

const char* prefix_a(char*, unsigned) { return "A"; }
// Writes into the caller's buffer and includes the size it was given, so the test sees sizeof(buf)
// passed through: 16 gives "B16".
const char* prefix_b(char* buf, unsigned size) {
  snprintf(buf, size, "B%u", size);
  return buf;
}

// set_standard_prefix returns the callback it replaced, and with none installed getStandardPrefix
// answers null; the test ends by installing null again.
TEST(StandardPrefix, InstalledCallbackIsAskedAndReplaced) {
  char buf[16];
  EXPECT_EQ(duz::getStandardPrefix(buf, sizeof(buf)), nullptr);
  EXPECT_EQ(duz_extern::set_standard_prefix(prefix_a), nullptr);
  EXPECT_STREQ(duz::getStandardPrefix(buf, sizeof(buf)), "A");
  EXPECT_EQ(duz_extern::set_standard_prefix(prefix_b), &prefix_a);
  EXPECT_STREQ(duz::getStandardPrefix(buf, sizeof(buf)), "B16");
  EXPECT_EQ(duz_extern::set_standard_prefix(nullptr), &prefix_b);
  EXPECT_EQ(duz::getStandardPrefix(buf, sizeof(buf)), nullptr);
}

// The vector is built on first use; here that use comes after setenv has
// moved the environment to the heap (where walking past the environment block
// would read garbage), at least when the test runs in a process of its own.
TEST(AuxVector, WithoutHostMatchesTheKernelsAnswersAfterTheEnvironmentMoved) {
  veldra_test::EnvScope env;
  env.set("DUZ_AUX_TEST_VARIABLE", std::string(4096, 'x').c_str());
  // The vector is (type, value) word pairs closed by an AT_NULL type; a second call must return
  // the same pointer.
  const uintptr_t* v = static_cast<const uintptr_t*>(duz_extern::import::aux_vector());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v, duz_extern::import::aux_vector());  // cached
  bool saw_pagesz = false;
  size_t n = 0;
  for (; v[0] != AT_NULL; v += 2, ++n) {
    // The bound of 64 entries stops the walk if the AT_NULL end never comes.
    ASSERT_LT(n, 64u);
    // Each value must equal getauxval's answer for its type; AT_PAGESZ and more than five entries
    // show the real vector was found.
    EXPECT_EQ(v[1], getauxval(v[0])) << v[0];
    if (v[0] == AT_PAGESZ) saw_pagesz = true;
  }
  EXPECT_TRUE(saw_pagesz);
  EXPECT_GT(n, 5u);
}

TEST(FaultprotCstring, WithoutHostUsesTheCLibrary) {
  // ncpy(dst, 3) copies "hel" and writes no terminator, as strncpy does with a longer source, so
  // "zzzz" remains.
  duz::faultprot_cstring s("hello");
  EXPECT_EQ(s.len(), 5u);
  char dst[8] = "zzzzzzz";
  EXPECT_EQ(s.ncpy(dst, 3), dst);
  EXPECT_EQ(std::string(dst, 7), "helzzzz");
  EXPECT_TRUE(s.is_valid());
  EXPECT_FALSE(duz::faultprot_cstring().is_valid());
}

TEST(CrashHandlers, WithoutHostHooksAreHarmless) {
  // Each hook returns without effect, no frames are saved, no test handler is set and no exception
  // is registered.
  duz::exception e(__FILE__, __LINE__, duz::ERR_DUZ_RUNTIME);
  duz_extern::import::out_of_memory_exception(e);
  duz_extern::import::forgotten_exception(e);
  duz_extern::import::caught_exception(e);
  void* frames[4];
  EXPECT_EQ(duz_extern::import::save_stack_trace(frames, 4, nullptr), 0u);
  duz_extern::import::print_stack_trace(nullptr, frames, 0);
  EXPECT_FALSE(duz_extern::import::get_unhandled_callback().is_test_handler());
  EXPECT_EQ(duz::exception::get_first_registered(), nullptr);
  e.mark_processed();
}

// ---- ending the process ------------------------------------------------------------

TEST(AbortDeathTest, LineFormat) {
  // Both print "ABORT[file:line]: message" and a newline, then die by SIGABRT; the line is printed
  // signed, so -3 stays -3.
  EXPECT_EXIT(duz_extern::import::abort("f.cpp", 12, "m"), testing::KilledBySignal(SIGABRT),
              "^ABORT\\[f.cpp:12\\]: m\n" VELDRA_DEATH_END);
  EXPECT_EXIT(duz_extern::import::halt("g.cpp", -3, "stop"), testing::KilledBySignal(SIGABRT),
              "^ABORT\\[g.cpp:-3\\]: stop\n" VELDRA_DEATH_END);
}

TEST(AbortDeathTest, NullTextLosesTheRestOfTheLine) {
  // A null file name ends the output right after "ABORT[", and a null message leaves nothing after
  // ": ".
  EXPECT_EXIT(duz_extern::import::abort(nullptr, 12, "m"), testing::KilledBySignal(SIGABRT),
              "^ABORT\\[" VELDRA_DEATH_END);
  EXPECT_EXIT(duz_extern::DuzCrashHandlers::instance().abort("f", 1, nullptr),
              testing::KilledBySignal(SIGABRT), "^ABORT\\[f:1\\]: " VELDRA_DEATH_END);
}

TEST(AbortDeathTest, CodeInHexAfterAtMost256Characters) {
  // A code is appended as ": 0x" and hex: a null message becomes "UNKNOWN ERROR", -1 shows as
  // 0xffffffff, and a 300-character message is cut to 256 before ": 0x0".
  EXPECT_EXIT(duz_extern::import::abort("f", 1, nullptr, 255), testing::KilledBySignal(SIGABRT),
              "^ABORT\\[f:1\\]: UNKNOWN ERROR: 0xff\n" VELDRA_DEATH_END);
  EXPECT_EXIT(duz_extern::import::abort("f", 1, "m", -1), testing::KilledBySignal(SIGABRT),
              "^ABORT\\[f:1\\]: m: 0xffffffff\n" VELDRA_DEATH_END);
  std::string m300(300, 'a');
  std::string expect = "^ABORT\\[f:1\\]: " + std::string(256, 'a') + ": 0x0\n" VELDRA_DEATH_END;
  EXPECT_EXIT(duz_extern::import::abort("f", 1, m300.c_str(), 0), testing::KilledBySignal(SIGABRT),
              expect);
}

TEST(AbortDeathTest, UnhandledExceptionEndsTheProcessWithTheStoredTemplate) {
  // The stored message template is printed with its $IDX$, $BEG$ and $END$ placeholders unfilled,
  // then the code in hex.
  EXPECT_EXIT(
      {
        duz::exception e("x/file.cpp", 77, duz::ERR_DUZ_OUTOFRANGE);
        duz_extern::import::unhandled_exception(e);
      },
      testing::KilledBySignal(SIGABRT),
      "^ABORT\\[x/file.cpp:77\\]: Index \\$IDX\\$ out of range \\[\\$BEG\\$, \\$END\\$\\): "
      "0xf4243\n" VELDRA_DEATH_END);
}

}  // namespace
