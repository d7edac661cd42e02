// The crash report, the end of the process and the debug-break setting.
#include "BasisClient/Crash.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "BasisClient/DebugBreak.hpp"
#include "BasisClient/Diagnose/PendingException.hpp"
#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "duz/ostream"
#include "duz/stdexcept"
#include "BasisClient/support/basis_test_support.h"
#include "support/emulation.h"

namespace {

using Basis::DebugConfiguration;
using basis_test::ScopedEnv;

// Keeps the process-wide option as it was.
class DebugOption : public ::testing::Test {
 protected:
  // Every test here changes the process-wide debug-break option, so it is saved before and put
  // back after, and the order of the tests does not matter.
  void SetUp() override { saved_ = DebugConfiguration::debugBreakOption(); }
  void TearDown() override { DebugConfiguration::setDebugBreakOption(saved_); }
  DebugConfiguration::DebugBreakOption saved_;
};

TEST_F(DebugOption, TheFirstVariableThatIsSetDecides) {
  // The variables are read in the order KRO, ZARB, VUND, and the first one that is set decides.
  // "no" gives DBR_ON_NOSTOP rather than DBR_OFF, and single letters such as "t" and "A" are
  // accepted. With none set, the option set beforehand stays.
  const struct {
    const char* kro;
    const char* zarb;
    const char* vund;
    DebugConfiguration::DebugBreakOption before, expected;
  } cases[] = {
      {"yes", nullptr, nullptr, DebugConfiguration::DBR_OFF, DebugConfiguration::DBR_ON},
      {"no", nullptr, nullptr, DebugConfiguration::DBR_OFF, DebugConfiguration::DBR_ON_NOSTOP},
      {"abort", nullptr, nullptr, DebugConfiguration::DBR_OFF, DebugConfiguration::DBR_ABORT},
      {"0", nullptr, nullptr, DebugConfiguration::DBR_ON, DebugConfiguration::DBR_OFF},
      {"False", nullptr, nullptr, DebugConfiguration::DBR_ON, DebugConfiguration::DBR_OFF},
      {"Enable", nullptr, nullptr, DebugConfiguration::DBR_OFF, DebugConfiguration::DBR_ON},
      // An unknown word keeps the option, and the next variable is not read.
      {"xyz", "1", nullptr, DebugConfiguration::DBR_ABORT, DebugConfiguration::DBR_ABORT},
      {"", "1", nullptr, DebugConfiguration::DBR_OFF, DebugConfiguration::DBR_OFF},
      {nullptr, "t", "0", DebugConfiguration::DBR_OFF, DebugConfiguration::DBR_ON},
      {nullptr, nullptr, "A", DebugConfiguration::DBR_OFF, DebugConfiguration::DBR_ABORT},
      {nullptr, nullptr, nullptr, DebugConfiguration::DBR_ON, DebugConfiguration::DBR_ON},
  };
  for (const auto& c : cases) {
    // A null value unsets the variable, so each row sees exactly its own three. The scopes end
    // with the iteration and restore the old environment.
    ScopedEnv k("KRO_DEBUG_BREAK", c.kro), z("ZARB_DEBUG_BREAK", c.zarb),
        v("VUND_DEBUG_BREAK", c.vund);
    // Set first, so that the rows that keep the option show init leaves it as it was.
    DebugConfiguration::setDebugBreakOption(c.before);
    DebugConfiguration::init();
    EXPECT_EQ(DebugConfiguration::debugBreakOption(), c.expected)
        << (c.kro ? c.kro : "-") << " " << (c.zarb ? c.zarb : "-");
    EXPECT_TRUE(DebugConfiguration::isInitialized());
  }
}

TEST_F(DebugOption, SetDebugBreakActiveKeepsAbort) {
  // Turning the break on leaves DBR_ABORT in place, turning it off gives DBR_OFF, and turning it
  // on again from there gives DBR_ON. DBR_ON_NOSTOP counts as active but not as aborting.
  DebugConfiguration::setDebugBreakOption(DebugConfiguration::DBR_ABORT);
  Basis::setDebugBreakActive(true);
  EXPECT_EQ(DebugConfiguration::debugBreakOption(), DebugConfiguration::DBR_ABORT);
  EXPECT_TRUE(Basis::getDebugBreakAborts());
  Basis::setDebugBreakActive(false);
  EXPECT_EQ(DebugConfiguration::debugBreakOption(), DebugConfiguration::DBR_OFF);
  EXPECT_FALSE(Basis::getDebugBreakActive());
  Basis::setDebugBreakActive(true);
  EXPECT_EQ(DebugConfiguration::debugBreakOption(), DebugConfiguration::DBR_ON);
  DebugConfiguration::setDebugBreakOption(DebugConfiguration::DBR_ON_NOSTOP);
  EXPECT_TRUE(Basis::getDebugBreakActive());
  EXPECT_FALSE(Basis::getDebugBreakAborts());
}

TEST_F(DebugOption, DbgBreakWhenOffReturnsSilently) {
  // When the option is off, dbgBreak returns 0 without writing anything to stderr.
  DebugConfiguration::setDebugBreakOption(DebugConfiguration::DBR_OFF);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(dbgBreak(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(DebugBreakDeathTest, DbgBreakWithAbortReportsAndAborts) {
  // The break runs in a child process. noCoreFiles keeps its abort from leaving a core file, and
  // the expected text names KRO_DEBUG_BREAK as the setting that chose the abort.
  EXPECT_EXIT(
      {
        basis_test::noCoreFiles();
        DebugConfiguration::setDebugBreakOption(DebugConfiguration::DBR_ABORT);
        dbgBreak();
      },
      ::testing::KilledBySignal(SIGABRT),
      "^DEBUGBREAK: Process [^\n]*basis_tests with PID [0-9]+ stopped on breakpoint\\. "
      "Aborting \\(KRO_DEBUG_BREAK set to abort\\)\\.\n" VELDRA_DEATH_END);
}

// The report, written into a string.
std::string report(const char* file, int line, const char* detail, const duz::exception& reason) {
  // Writes the crash report for the given place into a string, so it can be compared whole.
  return basis_test::written(
      [&](duz::ostream& os) { Basis::impl::writeCrashReport(os, file, line, detail, reason); });
}

std::string printed(const duz::exception& e) {
  // The exception's own printed form, which the report ends with after the reason line.
  return basis_test::written([&](duz::ostream& os) { os << e; });
}

// Without a host hook nothing is registered on a thread, so the report holds
// the place and the reason only.
TEST(CrashReport, PlaceAndReason) {
  duz::exception reason("r.cpp", 7, Basis::ERR_BASE_CRASH);
  reason << duz::msgarg_text("reason", "cannot go on", false);
  // The detail follows "Reason:" on the same line; with a null detail the line holds "Reason:"
  // alone.
  EXPECT_EQ(report("here.cpp", 42, "step 2", reason),
            "Crash at here.cpp:42\nReason: step 2\n" + printed(reason));
  EXPECT_EQ(report("here.cpp", 42, nullptr, reason),
            "Crash at here.cpp:42\nReason:\n" + printed(reason));
}

TEST(CrashReport, UnhandledExceptionHasNoPosition) {
  // For an unhandled-exception reason, the file and line are dropped, the detail is labelled
  // "Detail:", and the exception itself is not printed.
  duz::exception reason("r.cpp", 7, duz::ERR_DUZ_UNHANDLED_EXC);
  EXPECT_EQ(report("here.cpp", 42, "in thread main", reason),
            "Crash at unknown position\nDetail: in thread main\n");
  EXPECT_EQ(report("here.cpp", 42, nullptr, reason), "Crash at unknown position\n");
}

TEST(CrashReport, ANullFileDropsTheRest) {
  duz::exception reason("r.cpp", 7, Basis::ERR_BASE_CRASH);
  // A null file ends the report right after "Crash at ", with no line, reason or exception.
  EXPECT_EQ(report(nullptr, 42, nullptr, reason), "Crash at ");
}

TEST(PendingException, NothingPendingWritesNothing) {
  std::string out = basis_test::written([](duz::ostream& os) {
    // With no exception in flight, false is returned and nothing is written, not even the header.
    EXPECT_FALSE(Diagnose::PendingException::dumpPendingException(os, "header"));
  });
  EXPECT_EQ(out, "");
}

// Looks at the pending exceptions from a destructor that runs while an
// exception unwinds the stack.
struct DumpWhileUnwinding {
  std::string* out;
  // Runs while the throw in the test unwinds the stack, so an exception is pending here. out
  // points at the test's string, which this destructor fills.
  ~DumpWhileUnwinding() {
    *out = basis_test::written([](duz::ostream& os) {
      EXPECT_TRUE(Diagnose::PendingException::dumpPendingException(os, "Pending:"));
    });
  }
};

TEST(PendingException, AnExceptionInFlightIsReported) {
  std::string out;
  try {
    // Must be built inside the try and before the throw, so that its destructor runs during the
    // unwinding.
    DumpWhileUnwinding dump{&out};
    throw std::runtime_error("in flight");
  } catch (const std::exception&) {
  }
  // A std::runtime_error is reported as unknown, with an unknown throw location.
  EXPECT_EQ(out, "Pending:\nUnknown pending exception\nThrow location of the exception unknown\n");
}

class CrashDeathTest : public ::testing::Test {};

TEST_F(CrashDeathTest, EndsBySigabrtAndReportsOnlyWithDebugBreak) {
  // With DBR_OFF the crash writes nothing before the abort. DBR_ON and DBR_ON_NOSTOP both print
  // the report, which starts with a newline, and a detail given with an exception follows the
  // exception's message in parentheses.
  EXPECT_EXIT(
      {
        basis_test::noCoreFiles();
        DebugConfiguration::setDebugBreakOption(DebugConfiguration::DBR_OFF);
        Basis::crashImpl("quiet.cpp", 1, "nothing to see");
      },
      ::testing::KilledBySignal(SIGABRT), "^" VELDRA_DEATH_END);
  EXPECT_EXIT(
      {
        basis_test::noCoreFiles();
        DebugConfiguration::setDebugBreakOption(DebugConfiguration::DBR_ON);
        Basis::crashImpl("loud.cpp", 77, std::runtime_error("out of luck"));
      },
      ::testing::KilledBySignal(SIGABRT),
      "^\nCrash at loud\\.cpp:77\nReason:\n.*out of luck");
  EXPECT_EXIT(
      {
        basis_test::noCoreFiles();
        DebugConfiguration::setDebugBreakOption(DebugConfiguration::DBR_ON_NOSTOP);
        Basis::crashImpl("loud.cpp", 78, "detail", std::runtime_error("worse"));
      },
      ::testing::KilledBySignal(SIGABRT), "Crash at loud\\.cpp:78\nReason:\n.*worse \\(detail\\)");
}

TEST_F(CrashDeathTest, AnAssertionEndsInTheCrashReport) {
  // A failed BASIS_ASSERT goes through the same crash report, which names this file and the failed
  // expression.
  EXPECT_EXIT(
      {
        basis_test::noCoreFiles();
        DebugConfiguration::setDebugBreakOption(DebugConfiguration::DBR_ON);
        BASIS_ASSERT(2 < 1);
      },
      ::testing::KilledBySignal(SIGABRT), "Crash at [^\n]*Crash_test\\.cpp:[0-9]+\nReason:\n.*2 < 1");
}

TEST_F(CrashDeathTest, IgnoredSignalsDoNotKeepTheProcessAlive) {
  // Even with SIGABRT and SIGSEGV ignored by the host, the process is still killed by SIGABRT.
  EXPECT_EXIT(
      {
        basis_test::noCoreFiles();
        DebugConfiguration::setDebugBreakOption(DebugConfiguration::DBR_OFF);
        ::signal(SIGABRT, SIG_IGN);
        ::signal(SIGSEGV, SIG_IGN);
        Basis::crashImpl("ignored.cpp", 1, "host ignores signals");
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

// A handler that returns, so a caught signal would not end the process by itself.
void swallow(int) {}

TEST_F(CrashDeathTest, CaughtAndBlockedSignalsDoNotKeepTheProcessAlive) {
  // With SIGABRT both caught by swallow and blocked on this thread, the crash still ends the
  // process by SIGABRT.
  EXPECT_EXIT(
      {
        basis_test::noCoreFiles();
        DebugConfiguration::setDebugBreakOption(DebugConfiguration::DBR_OFF);
        ::signal(SIGABRT, swallow);
        ::signal(SIGSEGV, swallow);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGABRT);
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        Basis::crashImpl("caught.cpp", 1, "host catches signals");
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
