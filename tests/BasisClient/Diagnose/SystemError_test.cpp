// System error texts, the sysrc/sysmsg arguments and the runtime's error
// definitions.
#include "BasisClient/Diagnose/SystemError.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "duz/ostream"
#include "BasisClient/support/basis_test_support.h"

namespace {

// The reference text comes from the GNU strerror_r, whose return value points at the message.
std::string glibcText(int rc) {
  char buf[256];
  return strerror_r(rc, buf, sizeof buf);
}

TEST(SystemErrorMessage, OwnTextsAndGlibcs) {
  char buf[64];
  // Zero and numbers glibc does not know, including negative ones, get the runtime's bracketed
  // texts instead of glibc's.
  Diagnose::getSystemErrorMessage(0, buf, sizeof buf);
  EXPECT_STREQ(buf, "[no error]");
  Diagnose::getSystemErrorMessage(99999, buf, sizeof buf);
  EXPECT_STREQ(buf, "[unknown error code 99999]");
  Diagnose::getSystemErrorMessage(-5, buf, sizeof buf);
  EXPECT_STREQ(buf, "[unknown error code -5]");
  Diagnose::getSystemErrorMessage(ENOENT, buf, sizeof buf);
  EXPECT_EQ(std::string(buf), glibcText(ENOENT));
}

// buf is filled with '#' first, so a missing terminator would show up as trailing '#' characters
// in the string.
TEST(SystemErrorMessage, ShortBuffersAreCutAndTerminated) {
  char buf[8];
  memset(buf, '#', sizeof buf);
  Diagnose::getSystemErrorMessage(ENOENT, buf, sizeof buf);
  // Eight bytes hold 7 characters of text plus the terminator, so only the first 7 characters of
  // ENOENT's text remain.
  EXPECT_EQ(std::string(buf), glibcText(ENOENT).substr(0, 7));
  // The size passed is 4, not the buffer's 8, so the cut follows the size argument: "[no" plus the
  // terminator.
  Diagnose::getSystemErrorMessage(0, buf, 4);
  EXPECT_STREQ(buf, "[no");
  Diagnose::getSystemErrorMessage(99999, buf, sizeof buf);
  EXPECT_STREQ(buf, "[unknow");
  buf[0] = '#';
  // With size 0 nothing may be written, not even a terminator, so buf[0] keeps its '#'.
  Diagnose::getSystemErrorMessage(ENOENT, buf, 0);
  EXPECT_EQ(buf[0], '#');
}

TEST(SystemErrorMessage, GetSystemErrorIsErrno) {
  errno = EMFILE;
  EXPECT_EQ(Diagnose::getSystemError(), EMFILE);
}

TEST(MsgargSysrc, FillsTheErrorsTextAndPrints) {
  duz::exception e(__FILE__, __LINE__, Synchronization::ERR_SYS_MTX_LOCK);
  // msgarg_sysrc supplies two arguments: sysrc, the number in decimal (22 for EINVAL), and sysmsg,
  // glibc's text. These fill the error's message.
  e << duz::msgarg_sysrc(EINVAL);
  EXPECT_EQ(basis_test::messageOf(e),
            "Error in SystemMutex lock: rc=22: " + glibcText(EINVAL));
  EXPECT_STREQ(e.get_msgarg_by_name("sysrc"), "22");
  EXPECT_EQ(std::string(e.get_msgarg_by_name("sysmsg")), glibcText(EINVAL));
  // Streamed on its own, the argument prints the number followed by the text in parentheses.
  EXPECT_EQ(basis_test::written([](duz::ostream& os) { os << duz::msgarg_sysrc(ENOENT); }),
            "2 (" + glibcText(ENOENT) + ")");
}

TEST(RuntimeErrors, NumbersNamesAndTexts) {
  const struct {
    const duz::error_code& code;
    int number;
    const char* name;
  } cases[] = {
      {FileAccess__ERR_FILE_GENERIC_ERROR(), 2000001, "ERR_FILE_GENERIC_ERROR"},
      {Synchronization__ERR_SYS_MTX_LOCKED_BY_OTHER(), 2010005, "ERR_SYS_MTX_LOCKED_BY_OTHER"},
      {Synchronization__ERR_SYS_EVENT_LOCK(), 2010090, "ERR_SYS_EVENT_LOCK"},
      {Execution__ERR_EXEC_THREAD_JOIN_ERR(), 2040002, "ERR_EXEC_THREAD_JOIN_ERR"},
      {System__ERR_SYS_MEMORYMAP_OPEN_ERR(), 2050030, "ERR_SYS_MEMORYMAP_OPEN_ERR"},
      {Basis__ERR_BASE_TIMESTAMP(), 2100004, "ERR_BASE_TIMESTAMP"},
      {Diagnose__ERR_DIAGNOSE_UNKNOWN_TRACE_TOPIC_ERROR(), 2120006,
       "ERR_DIAGNOSE_UNKNOWN_TRACE_TOPIC_ERROR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.code.error_no(), c.number);
    // name() belongs to the implementation type, so the code is downcast to reach it.
    EXPECT_STREQ(static_cast<const duz::impl::ErrorCodeImpl&>(c.code).name(), c.name);
    EXPECT_EQ(&c.code.category(), &duz::generic_category());
  }
  // Read straight from the code, the message keeps its $timestamp$ placeholder unfilled.
  EXPECT_STREQ(Basis__ERR_BASE_TIMESTAMP().message(),
               "Invaild or unknown timestamp format: $timestamp$");
  duz::exception e(__FILE__, __LINE__, Synchronization::ERR_SYS_MTX_LOCKED_BY_OTHER);
  // The arguments fill the placeholders by name, giving "T" for m_pOwner and 2 for m_lockCount in
  // the expected text.
  e << duz::message_argument<int>("m_lockCount", 2) << duz::msgarg_text("m_pOwner", "T", false);
  EXPECT_EQ(basis_test::messageOf(e), "Error in SystemMutex locked by other thread/task T 2");
}

// A count above 1 would mean the error's record was built and registered more than once.
int registrations(int number) {
  int n = 0;
  for (const auto& r : duz::error_registry::instance())
    if (r.error_no() == number) ++n;
  return n;
}

TEST(RuntimeErrors, ConcurrentFirstCallsBuildOneRecord) {
  std::atomic<bool> go(false);
  std::vector<const duz::error_code*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      // All eight threads spin here so their first calls to the accessor happen as close together
      // as possible.
      while (!go.load()) {
      }
      seen[i] = &Diagnose__ERR_DIAGNOSE_DUP_TOPIC_ERROR();
    });
  go = true;
  for (auto& t : threads) t.join();
  // Every thread got the same record, and the registry holds exactly one entry for number 2120003.
  for (const duz::error_code* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(registrations(2120003), 1);
}

}  // namespace
