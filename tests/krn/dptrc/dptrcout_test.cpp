// Lines of the developer trace: time stamps, headers, error tails, patterns,
// the size check and the output method.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include <string>

#include "krn/dptrc/dptrace.h"
#include "krn/dptrc/dptrc_fixture.h"
#include "krn/thr/thrxx.h"

namespace {

using dptrc_test::DevTrace;
using dptrc_test::fake_now;

// The prefix the trace puts before lines written by calls without "NoThr": the thread id padded to
// two columns inside "[Thr ...] ".
std::string thread_text() {
  char id[THR_ID_STR_SIZE];
  char buf[64];
  snprintf(buf, sizeof buf, "[Thr %2s] ", ThrId2Str(id, ThrGetCurrentId()));
  return buf;
}

// glibc's own texts for the fake clock's second (TZ is UTC).
std::string asctime_of(time_t t) {
  struct tm tm;
  char buf[32];
  gmtime_r(&t, &tm);
  // asctime_r ends its text with a newline; the first 24 characters are kept and "\n" is added
  // back.
  asctime_r(&tm, buf);
  return std::string(buf, 24) + "\n";
}
// The same date text as asctime, with milliseconds in three digits placed before the year.
std::string fine_stamp_of(time_t t, long ms) {
  struct tm tm;
  char day[40], buf[64];
  gmtime_r(&t, &tm);
  strftime(day, sizeof day, "%a %b %e %H:%M:%S", &tm);
  snprintf(buf, sizeof buf, "%s:%03ld %d\n", day, ms, tm.tm_year + 1900);
  return buf;
}

TEST_F(DevTrace, OneStampPerSecond) {
  open_main(2, 1);
  FILE* x = comp('X', 2);
  DpTrcNoThr(x, "one\n");
  DpTrcNoThr(x, "two\n");
  fake_now.tv_sec += 1;
  // In a new second the next line gets a new stamp, while "two" shared the first one.
  DpTrcNoThr(x, "three\n");
  const time_t t0 = 1700000000;
  EXPECT_EQ(main_text(), "X " + asctime_of(t0) + "X  one\nX  two\nX " + asctime_of(t0 + 1) + "X  three\n");
  // Comparing against a fixed text keeps a wrong helper from matching a wrong trace.
  EXPECT_EQ(asctime_of(t0), "Tue Nov 14 22:13:20 2023\n");
}

TEST_F(DevTrace, FineStampsAtMostEveryTenthOfASecond) {
  open_main(2, 1000);
  const time_t t0 = 1700000000;
  fake_now = {t0, 0};
  DpTrcNoThr(main_, "a\n");
  fake_now = {t0, 99999};
  // 99999 µs is still under a tenth of a second after the last stamp, so "b" gets none; 100000 µs
  // reaches it and "c" gets one showing 100.
  DpTrcNoThr(main_, "b\n");
  fake_now = {t0, 100000};
  DpTrcNoThr(main_, "c\n");
  fake_now = {t0 + 1, 50000};  // a new second always stamps
  DpTrcNoThr(main_, "d\n");
  EXPECT_EQ(main_text(), fine_stamp_of(t0, 0) + "a\nb\n" + fine_stamp_of(t0, 100) + "c\n" +
                             fine_stamp_of(t0 + 1, 50) + "d\n");
}

TEST_F(DevTrace, ComponentAtLevelOneWritesErrorsOnly) {
  open_main(2);
  FILE* x = comp('X', 1);
  CTrcSaveLocation("/src/dir/dptrc_demo.cpp", 42);
  // The saved location keeps the base name cut to 12 characters, with the line number right behind
  // it. In the output, the name is padded to 12 columns and followed by a space.
  EXPECT_STREQ(savloc, "dptrc_demo.c42");
  DpTrcNoTiNoThr(x, "trace\n");
  // The newline in the format moves after the location, and a warning without a newline still ends
  // its line.
  DpTrcErrNoThr(x, "bad %d\n", 7);
  DpTrcWarnNoThr(x, "odd");
  EXPECT_EQ(main_text(), "X  *** ERROR => bad 7 [dptrc_demo.c 42]\nX  *** WARNING => odd [dptrc_demo.c 42]\n");
}

TEST_F(DevTrace, ErrorStampAtLevelOneStartsOnALineOfItsOwn) {
  open_main(1, 1);
  FILE* x = comp('X', 1);
  CTrcSaveLocation("f.c", 9);
  // At level 1 the stamp is preceded by an empty header line, so the stamp starts a line of its
  // own.
  DpTrcErrNoThr(x, "e");
  EXPECT_EQ(main_text(), "X  \nX " + asctime_of(1700000000) + "X  *** ERROR => e [f.c          9]\n");
}

TEST_F(DevTrace, HeadersFollowTheComponentAndTheNewlines) {
  open_main(2);
  FILE* x = comp('X', 2);
  FILE* y = comp('Y', 2);
  DpTrcNoTiNoThr(x, "a");
  DpTrcNoTiNoThr(x, "b\n");
  DpTrcNoTiNoThr(y, "c");
  DpTrcNoTiNoThr(x, "d\n");
  // Each newline inside one call starts a new header, and "\r\n" is kept. Switching from Y back to
  // X ended Y's open line before X's header.
  DpTrcNoTiNoThr(x, "one\ntwo\r\n");
  const std::string t = thread_text();
  // With the thread form, the thread prefix follows the component header on every line.
  DpTrcNoTi(x, "three\nfour\n");
  EXPECT_EQ(main_text(), "X  ab\nY  c\nX  d\nX  one\nX  two\r\nX  " + t + "three\nX  " + t + "four\n");
}

TEST_F(DevTrace, LineThatFillsTheRoomIsTruncated) {
  open_main(2);
  const std::string fits(8190, 'f');
  const std::string fills(8191, 'g');
  DpTrcNoTiNoThr(main_, "%s", fits.c_str());
  DpTrcNoTiNoThr(main_, "%s", fills.c_str());
  // A single call has room for 8190 characters. Longer text is cut there and followed by a warning
  // on its own line.
  EXPECT_EQ(main_text(), fits + std::string(8190, 'g') + "\n*** WARNING => data was truncated\n");
}

TEST_F(DevTrace, SystemErrorTailAndErrnoKept) {
  open_main(2);
  FILE* x = comp('X', 2);
  CTrcSaveLocation("dptrc_demo.cpp", 42);
  errno = ENOENT;
  // The error tail adds the errno number and its text in parentheses before the location, and the
  // call leaves errno as it was.
  DpSysErrNoThr(x, "open %s", "f");
  EXPECT_EQ(errno, ENOENT);
  errno = EACCES;
  // perrno writes only the errno tail, with no header, location or newline.
  perrno(main_);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(main_text(), std::string("X  *** ERROR => open f (2: ") + strerror(ENOENT) + ") [dptrc_demo.c 42]\n (13: " +
                             strerror(EACCES) + ")");
}

QOR_INT context_rc;
// Asserts that the trace asks for kind 1 with 511 bytes of room, writes an 8-character text and
// returns whatever the test set in context_rc.
QOR_INT context_hook(QOR_INT kind, QOR_UC* text, QOR_INT* length) {
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(*length, 511);
  strcpy(text, "ctx-info");
  *length = 8;
  return context_rc;
}

TEST_F(DevTrace, ContextTextUnderErrorLines) {
  open_main(2);
  FILE* x = comp('X', 2);
  CTrcSaveLocation("f.c", 1);
  ASSERT_EQ(CTrcSetContextInfoHook(context_hook, nullptr, 0), 0);
  context_rc = 0;
  DpTrcErrNoThr(x, "bad");
  context_rc = 5;
  // A nonzero result shows up as a warning naming it, ahead of the error line, and the hook's text
  // is not written.
  DpTrcErrNoThr(x, "worse");
  EXPECT_EQ(main_text(),
            "X  *** ERROR => bad [f.c          1]\nX  ctx-info\n"
            "\n*** WARNING =>  contextinfo_hook_func failed 5\nX  *** ERROR => worse [f.c          1]\n");
}

TEST(DevTraceMatch, Patterns) {
  struct Case {
    const char* line;
    const char* pattern;
    bool want;
  } cases[] = {
      {"an error here", "err*or", true}, {"error", "err*or", true},      {"errr", "err*or", false},
      {"xrror and more", "?rror", true}, {"an error", "?rror", false},   {"a *x b", "\\*x", true},
      {"a yx b", "\\*x", false},         {"", "a", false},               {"abc", "abcd", false},
      {"abc", "*", true},                {"ABC", "abc", false},          {"aXbXc", "a*b*c", true},
      {"ab\\", "ab\\", false},           {"x?y", "x\\?y", true},         {"xzy", "x\\?y", false},
  };
  for (const Case& c : cases) EXPECT_EQ(DpTrcStringMatch(c.line, c.pattern), c.want) << c.line << " / " << c.pattern;
  // With the fourth argument 1, case is ignored. With the third argument 0, the whole line must
  // match ("abcd" fails against "abc"); with 1, the line may run on past the pattern.
  EXPECT_TRUE(DpTrcPatternMatch("ABC", "abc", 0, 1));
  EXPECT_FALSE(DpTrcPatternMatch("abcd", "abc", 0, 0));
  EXPECT_TRUE(DpTrcPatternMatch("abcd", "abc", 1, 0));
  EXPECT_TRUE(DpTrcPatternMatch("abc", "a*", 0, 0));
  EXPECT_FALSE(DpTrcPatternMatch("ab", "a?c", 1, 0));
  EXPECT_TRUE(DpTrcPatternMatch("abc", "a*c", 0, 0));
  // Many stars against a long line that never matches finish at once.
  const std::string many(8000, 'a');
  EXPECT_FALSE(DpTrcStringMatch(many.c_str(), "a*a*a*a*a*a*a*a*a*a*a*a*b"));
}

FILE* matched_hdl;
std::string matched_pattern;
// Keeps the handle and the pattern of the last match for the checks.
void on_match(FILE* hdl, const QOR_UC* pattern) {
  matched_hdl = hdl;
  matched_pattern = pattern;
}

TEST_F(DevTrace, PatternsWatchTheOutput) {
  open_main(2);
  FILE* x = comp('X', 2);
  ASSERT_EQ(DpTrcAddPattern("err*or", on_match), 0);
  // A pattern without a callback is accepted.
  ASSERT_EQ(DpTrcAddPattern("never", nullptr), 0);
  CTrcSaveLocation("f.c", 1);
  DpTrcNoTiNoThr(x, "an error\n");
  EXPECT_EQ(matched_hdl, x);
  EXPECT_EQ(matched_pattern, "err*or");
  matched_hdl = nullptr;
  // Warning lines are watched too, and each match adds a notice line after the output.
  DpTrcWarnNoThr(x, "error again");
  EXPECT_EQ(matched_hdl, x);
  EXPECT_EQ(main_text(),
            "X  an error\n\nDpTrc: found match for pattern >err*or< in output\n"
            "X  *** WARNING => error again [f.c          1]\n\nDpTrc: found match for pattern >err*or< in output\n");
}

TEST_F(DevTrace, LogLines) {
  open_main(2);
  CTrcSaveLocation("f.c", 77);
  const std::string t = thread_text();
  // Runs of spaces collapse to one, the formatted argument included. The line starts with the
  // thread prefix and "***LOG Q01=> ".
  DpELog("Q01", "a   b  %s", "c");
  DpELogFun("Q02", "fn", "why", "x  y");
  FILE* x = comp('X', 2);
  // With a component, the thread prefix comes before the component header.
  DpELogErr(x, "Q03", "t=%d", 5);
  EXPECT_EQ(main_text(), t + "***LOG Q01=> a b c [f.c          77]\n" + t + "***LOG Q02=> fn, why (x y) [f.c          77]\n" +
                             t + "X  ***LOG Q03=> t=5 [f.c          77]\n");
}

ctrc_file_size_t sized;
void on_size(FILE*, ctrc_file_size_t size) { sized = size; }

TEST_F(DevTrace, SizeCheckAtMostOnceInElevenSeconds) {
  open_main(2);
  FILE* x = comp('X', 2);
  sized = 0;
  const long header = static_cast<long>(main_text().size());
  ASSERT_EQ(DpTrcSetFileSizeHook(header + 11, on_size), 0);
  // "X  1234567\n" is 11 bytes, which brings the file exactly to the limit; being equal to the
  // limit does not trigger the hook.
  DpTrcNoTiNoThr(x, "1234567\n");  // exactly the limit: checked, nothing
  EXPECT_EQ(sized, 0);
  fake_now.tv_sec += 10;
  DpTrcNoTiNoThr(x, "more\n");  // over the limit, but checked 10 s ago
  EXPECT_EQ(sized, 0);
  fake_now.tv_sec += 1;
  // 11 seconds after the last check, the file holds header + 11 + 8 + 8 = header + 27 bytes. The
  // hook gets that size, and a notice is written.
  DpTrcNoTiNoThr(x, "last\n");
  EXPECT_EQ(sized, header + 27);
  EXPECT_NE(main_text().find("\nDpTrc: maximum file size reached: " + std::to_string(header + 27) + "\n"),
            std::string::npos);
}

std::string collected;
int collect(const QOR_UC* text, size_t length, void*) {
  collected.append(text, length);
  return 0;
}

TEST_F(DevTrace, OutputMethodTakesEveryPiece) {
  open_main(2);
  FILE* x = comp('X', 2);
  const std::string before = main_text();
  collected.clear();
  ASSERT_EQ(CTrcSetOutputMethod(collect, nullptr), 0);
  EXPECT_EQ(CTrcGetOutputFunc(), collect);
  // Every piece, the headers included, goes to the output function, and the main file gets
  // nothing.
  DpTrcNoTiNoThr(x, "hi\nthere\n");
  EXPECT_EQ(collected, "X  hi\nX  there\n");
  EXPECT_EQ(main_text(), before);
}

TEST_F(DevTrace, FormattingFailureIsReported) {
  open_main(2);
  const wchar_t bad[] = {0x100, 0};  // no byte form in the C locale
  DpTrcNoTiNoThr(main_, "%ls", bad);
  DpTrcNoTiNoThrA7(main_, "%ls", bad);
  const std::string text = main_text();
  // Both calls report the failed conversion, the first at the very start of the file and the
  // second on a new line, each naming dptrcout.cpp instead of the caller's saved location.
  EXPECT_EQ(text.rfind("*** ERROR => vsnprintfU err, errno=84 [dptrcout.cpp ", 0), 0u) << text;
  EXPECT_NE(text.find("\n*** ERROR => vsnprintf err, errno=84 [dptrcout.cpp "), std::string::npos) << text;
}

}  // namespace
