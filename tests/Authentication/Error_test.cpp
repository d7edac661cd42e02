// The authentication error base and the method result record of the frame:
// how an error renders and traces, and what a result record keeps.
#include <gtest/gtest.h>

#include <string>

#include "Authentication/Error.hpp"
#include "Authentication/MethodInfo.hpp"
#include "Authentication/support/auth_trace.h"
#include "duz/error_code"
#include "duz/test_allocator.h"

namespace {

// An error with texts for its two statuses, as the GSS layer's has.
class TextError : public Authentication::Error {
 public:
  // The base gets the "Kerberos error. " prefix. Major is set to a non-zero 0xD0000 so that
  // toString has an error to render.
  TextError(duz::allocator& a, const char* major, const char* minor)
      : Authentication::Error(a, "Kerberos error. "), major_(major), minor_(minor) {
    m_Major = 0xD0000;
    m_Minor = 7;
  }
  // The renderings take their status texts from these overrides.
  void getMajorString(duz::string& out) const override { out.assign(major_); }
  void getMinorString(duz::string& out) const override { out.assign(minor_); }

 private:
  const char* major_;
  const char* minor_;
};

TEST(AuthenticationError, RendersPrefixAndTexts) {
  // The allocator counts what is outstanding. The inner scope frees every object before the check
  // at the end.
  test::TestAllocator a;
  {
    Authentication::Error plain(a);
    duz::string text(a);
    plain.toString(text);
    EXPECT_STREQ(text.c_str(), "");  // major 0: no error to render
    EXPECT_EQ(plain.getMajor(), 0u);
    EXPECT_EQ(plain.getMinor(), 0u);

    struct Case {
      const char* major;
      const char* minor;
      const char* rendered;
    };
    // Rendering is the prefix, then the major text, then ": " and the minor text only when both
    // are non-empty. An empty major leaves the prefix followed by the minor.
    const Case cases[] = {
        {"Miscellaneous failure", "No credentials cache found",
         "Kerberos error. Miscellaneous failure: No credentials cache found"},
        {"Miscellaneous failure", "", "Kerberos error. Miscellaneous failure"},
        {"", "only the minor", "Kerberos error. only the minor"},
    };
    for (const Case& c : cases) {
      TextError e(a, c.major, c.minor);
      // The same string is reused, so each expected value shows that toString replaces its
      // contents rather than appending.
      e.toString(text);
      EXPECT_STREQ(text.c_str(), c.rendered);
      EXPECT_EQ(e.getMajor(), 0xD0000u);
    }

    TextError e(a, "Miscellaneous failure", "gone");
    {
      // Only lines at warning level or above are captured. The trace writes the caller's text
      // followed by the rendered error, under "auth" at level 2, and the debug line below it is
      // dropped.
      auth_test::TraceCapture capture(Diagnose::Trace_Warning, Diagnose::Trace_None);
      e.trace(Diagnose::Trace_Warning, "Kerberos error during ClientName retrieval: ", __FILE__, __LINE__);
      e.trace(Diagnose::Trace_Debug, "not written: ", __FILE__, __LINE__);
      EXPECT_EQ(
          capture.lines(),
          (std::vector<auth_test::TraceLine>{
              {"auth", 2, "Kerberos error during ClientName retrieval: Kerberos error. Miscellaneous failure: gone"}}));
    }
  }
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(MethodInfo, KeepsTheResultAndThePendingException) {
  Authentication::MethodInfo info;
  // A fresh record reports Failure and holds no exception.
  EXPECT_EQ(info.getResult(), Authentication::MethodInfo::Failure);
  EXPECT_EQ(info.getPendingException(), nullptr);
  info.setResult(Authentication::MethodInfo::Success);
  EXPECT_EQ(info.getResult(), Authentication::MethodInfo::Success);
  {
    // The exception ends before it is read back, so the record must not rely on e outliving the
    // call.
    duz::exception e(__FILE__, __LINE__, duz::ERR_DUZ_RUNTIME);
    info.setPendingException(e);
  }
  ASSERT_NE(info.getPendingException(), nullptr);
  EXPECT_EQ(info.getPendingException()->error_no(), duz::ERR_DUZ_RUNTIME.error_no());
  // Clearing brings the record back to having no pending exception.
  info.clearPendingException();
  EXPECT_EQ(info.getPendingException(), nullptr);
}

}  // namespace
