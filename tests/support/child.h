// Checks that need a process of their own.
//
// A child test runs only in a new process of the same test program:
//
//   VELDRA_CHILD_TEST(UmaskChild, RightsOfThisProcess) {
//     EXPECT_EQ(...);                       // a test body, gtest macros work
//   }
//   TEST(FileAccessUmask, TakenAtLoadTime) {
//     const ProgramResult r = veldra_test::runChild("UmaskChild.RightsOfThisProcess", {"VAR=value"});
//     VELDRA_EXPECT_CHILD_PASSED(r);
//   }
//
// runChild starts the program again with --gtest_filter naming the child
// test and the environment switch VELDRA_TEST_CHILD set to its name; the
// child test is registered only in a process whose switch names it, so it is
// never listed, run or shown as skipped or disabled in a normal run. The
// child gets the caller's environment without the GTEST_ variables, with the
// given NAME=value entries in place of the caller's and the names given
// without '=' removed.
//
// VELDRA_EXPECT_IN_CHILD(statement) runs a statement in a forked copy of the
// test process instead, for a check that must see the process as it is now
// but keep what it changes to itself.
#pragma once

#include <limits.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/forked_child.h"
#include "support/run_program.h"

namespace veldra_test {

const char kChildSwitch[] = "VELDRA_TEST_CHILD";

// Registers a child test when this process was started to run it.
inline bool registerChildTest(const char* suite, const char* name, const char* file, int line, void (*body)()) {
  const char* wanted = std::getenv(kChildSwitch);
  if (wanted == nullptr || std::string(wanted) != std::string(suite) + "." + name) return false;
  class Child : public ::testing::Test {
   public:
    explicit Child(void (*body)()) : body_(body) {}
    void TestBody() override { body_(); }

   private:
    void (*body_)();
  };
  ::testing::RegisterTest(suite, name, nullptr, nullptr, file, line, [body]() -> ::testing::Test* {
    return new Child(body);
  });
  return true;
}

// This test program's own path.
inline std::string ownProgram() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, size_t(n)) : std::string();
}

// The environment entries of the child test "Suite.Name" (see runChild).
inline std::vector<std::string> childEnvironment(const std::string& test, const std::vector<std::string>& env) {
  std::vector<std::string> childEnv = {std::string(kChildSwitch) + "=" + test};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "GTEST_", 6) == 0) childEnv.push_back(std::string(*e, std::strcspn(*e, "=")));
  childEnv.insert(childEnv.end(), env.begin(), env.end());
  return childEnv;
}

// Runs the child test "Suite.Name" of this program (or of program, when
// given: the other build's program, say) and waits for it.
inline ProgramResult runChild(const std::string& test, const std::vector<std::string>& env = {},
                              const std::string& program = std::string()) {
  TempDir scratch("child");
  return runProgram(program.empty() ? ownProgram() : program, {"--gtest_filter=" + test}, scratch.path(),
                    std::string(), childEnvironment(test, env));
}

// How long a child test that forks or waits may run: within the 300 s that
// ctest gives a test, beyond any working run (its own children have
// forked_child.h's deadlines inside it).
constexpr int kChildTestLimit = 280;

// As runChild, for a child test that may hang: one that has not ended
// after seconds, or that waits for good before (forked_child.h's
// awaitChild), is killed; the result then has status -1, what it wrote
// until then and, at the end of err, where it waited. How it ended goes to
// ended when given.
inline ProgramResult runChildWithDeadline(const std::string& test, const std::vector<std::string>& env = {},
                                          int seconds = kChildTestLimit, ForkedChild* ended = nullptr) {
  TempDir scratch("child");
  const StartedProgram started = startProgram(ownProgram(), {"--gtest_filter=" + test}, scratch.path(),
                                              std::string(), childEnvironment(test, env));
  ProgramResult r;
  if (started.pid < 0) {
    r.err = started.failure;
    return r;
  }
  ForkedChild child;
  awaitChild(started.pid, std::chrono::steady_clock::now() + std::chrono::seconds(seconds), child);
  r.status = child.signal == 0 && !child.hung() ? child.status : -1;
  r.out = readFile(started.outPath);
  r.err = readFile(started.errPath);
  if (child.hung()) r.err += "\nthe child test hung, " + describeWait(child) + "\n";
  if (ended != nullptr) *ended = child;
  return r;
}

// A setting the parent gave the child test through runChild's NAME=value
// entries; "" when it gave none.
inline std::string childSetting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : std::string();
}

// The child ran its one test and passed.
inline bool childPassed(const ProgramResult& r) {
  return r.status == 0 && r.out.find("[  PASSED  ] 1 test.") != std::string::npos;
}

}  // namespace veldra_test

#define VELDRA_CHILD_TEST(suite, name)                                                              \
  static void veldra_child_##suite##_##name();                                                      \
  [[maybe_unused]] static const bool veldra_child_registered_##suite##_##name =                     \
      ::veldra_test::registerChildTest(#suite, #name, __FILE__, __LINE__, &veldra_child_##suite##_##name); \
  static void veldra_child_##suite##_##name()

#define VELDRA_EXPECT_CHILD_PASSED(result)                                                          \
  EXPECT_TRUE(::veldra_test::childPassed(result)) << "child status " << (result).status << "\n"    \
                                                  << (result).out << (result).err

// Runs `statement` in a forked child: it sees the process as it is now, and
// whatever it registers, counts or keeps for the process stays in the child,
// so the test passes alike when it runs first, after others or repeated.
// A failed expectation in the child fails the test (the child prints it). The
// child has forked_child.h's deadline: one that hangs fails the test; one
// that hung where the code under test is not to blame (a sanitizer's
// runtime, an emulator: hangExcuse) is run once more, and fails the test
// when it hangs again. Where the test set
// gtest's death test style "threadsafe", the child is a fresh run of the
// program instead (a death test: the program started again up to here), for
// a check that needs a process in which nothing was made yet.
#define VELDRA_EXPECT_IN_CHILD(...)                                                                      \
  do {                                                                                                   \
    if (GTEST_FLAG_GET(death_test_style) == "threadsafe") {                                              \
      EXPECT_EXIT(                                                                                       \
          {                                                                                              \
            __VA_ARGS__;                                                                                 \
            std::fflush(nullptr);                                                                        \
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);                                           \
          },                                                                                             \
          ::testing::ExitedWithCode(0), "");                                                             \
    } else {                                                                                             \
      ::veldra_test::expectInChild([&] { __VA_ARGS__; }, __FILE__, __LINE__);                             \
    }                                                                                                    \
  } while (0)

namespace veldra_test {

inline void expectInChild(const std::function<void()>& body, const char* file, int line) {
  const ForkedChild child = runForkedChild([&] {
    body();
    return true;
  });
  ::testing::ScopedTrace trace(file, line, "the child of VELDRA_EXPECT_IN_CHILD");
  expectFinished(child);
}

}  // namespace veldra_test
