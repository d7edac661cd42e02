// Trace files, the program header, the logging parameter and system-log
// records of the developer trace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "flat/qorstr.h"
#include "krn/dptrc/dptrace.h"
#include "krn/dptrc/dptrc_fixture.h"

namespace {

using dptrc_test::DevTrace;
using dptrc_test::slurp;
using dptrc_test::StderrCapture;

// The block each trace file open writes: a blank line, a rule of 51 dashes, a line with the file's
// base name, level and the fixed release "720", then another rule. For example, banner("dev_x", 2)
// gives "\n", the dashes, "\ntrc file: \"dev_x\", trc level: 2, release: \"720\"\n", the dashes
// and "\n".
std::string banner(const char* base, int level) {
  const std::string dashes(51, '-');
  return "\n" + dashes + "\ntrc file: \"" + base + "\", trc level: " + std::to_string(level) +
         ", release: \"720\"\n" + dashes + "\n";
}

TEST_F(DevTrace, InitOpensTheMainFileOnce) {
  const std::string first = dir_.file("dev_first");
  const std::string second = dir_.file("dev_second");
  FILE* a = CTrcInit(first.c_str(), 1, 2);
  ASSERT_NE(a, nullptr);
  // This second open still gets its own file, but its banner shows level 2 and not 3, because the
  // level stays as the first open set it.
  FILE* b = CTrcInit(second.c_str(), 1, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(ct_level, 2);  // set only while there was no main file
  FILE* fp = nullptr;
  // A null handle asks for the main file, which stays the first file opened.
  ASSERT_EQ(CTrcGetParam(nullptr, CTP_FILEP, &fp), 0);
  EXPECT_EQ(fp, a);
  fflush(a);
  fflush(b);
  EXPECT_EQ(slurp(first), banner("dev_first", 2));
  EXPECT_EQ(slurp(second), banner("dev_second", 2));
  CTrcFileClose(b);
  CTrcFileClose(a);
}

TEST_F(DevTrace, FilesAreCreatedPrivateWithoutTouchingTheUmask) {
  // The mask is set to 0 so that mode 0600 can only come from the trace's own open. Reading the
  // mask back with umask(old) shows the call left it at 0.
  const mode_t old = umask(0);
  const std::string path = dir_.file("dev_private");
  FILE* fp = CTrcInit(path.c_str(), 1, 1);
  const mode_t now = umask(old);
  EXPECT_EQ(now, 0u);
  ASSERT_NE(fp, nullptr);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  CTrcFileClose(fp);
}

TEST_F(DevTrace, ModeOneWritesFromTheStartOthersAppend) {
  const std::string path = dir_.file("dev_mode");
  {
    FILE* f = fopen(path.c_str(), "w");
    fputs("old\n", f);
    fclose(f);
  }
  // With mode 2 the banner goes after the old content; the next open, with mode 1, starts the file
  // anew.
  FILE* fp = CTrcInit(path.c_str(), 2, 1);
  CTrcFileClose(fp);
  EXPECT_EQ(slurp(path), "old\n" + banner("dev_mode", 1));
  fp = CTrcInit(path.c_str(), 1, 1);
  CTrcFileClose(fp);
  EXPECT_EQ(slurp(path), banner("dev_mode", 1));
}

TEST_F(DevTrace, UnopenableFileFallsBackToStandardError) {
  // The folders do not exist, so opening fails and the trace falls back to standard error.
  const std::string path = dir_.file("missing/dir/dev_x");
  StderrCapture err(dir_.file("stderr"));
  FILE* fp = CTrcInit(path.c_str(), 1, 2);
  EXPECT_EQ(fp, stderr);
  EXPECT_EQ(err.text(), "*** ERROR => CTrcOpen: fopen " + path + "\n" + banner("dev_x", 2));
  EXPECT_EQ(CTrcFileClose(fp), 0);  // standard error stays open
}

TEST_F(DevTrace, ClosingTheMainFileEmptiesTheComponentTable) {
  FILE* fp = CTrcInit(dir_.file("dev_close").c_str(), 1, 2);
  FILE* a = nullptr;
  // The handle of component 'A' is kept so that the entry handed out after the main file is
  // reopened can be compared with it.
  ASSERT_EQ(CTrcLastComp('A', &a, nullptr), 0);
  EXPECT_EQ(CTrcFileClose(fp), 0);
  FILE* again = CTrcInit(dir_.file("dev_close2").c_str(), 1, 2);
  FILE* b = nullptr;
  ASSERT_EQ(CTrcNewComp('B', &b, nullptr), 0);  // CTrcLastComp no longer holds
  EXPECT_EQ(b, a);                               // entry 1 again
  CTrcFileClose(again);
}

TEST_F(DevTrace, ThreadFileTakesTheThreadsComponentLines) {
  open_main(2);
  FILE* x = comp('X', 2);
  const std::string path = dir_.file("dev_thread");
  // While the thread file is open, lines of components written from this thread go to it, with its
  // own banner first.
  FILE* th = CTrcThrOpen(path.c_str(), 1, 2);
  ASSERT_NE(th, nullptr);
  DpTrcNoTiNoThr(x, "to the thread file\n");
  EXPECT_EQ(CTrcThrClose(th), 0);
  DpTrcNoTiNoThr(x, "to the main file\n");
  EXPECT_EQ(slurp(path), banner("dev_thread", 2) + "X  to the thread file\n");
  EXPECT_EQ(main_text(), "X  to the main file\n");
  EXPECT_EQ(CTrcThrClose(th), -1);  // no own file any more
  EXPECT_EQ(CTrcThrClose(main_), -1);
  // Both failed closes leave a message in the main file, in call order.
  EXPECT_NE(main_text().find("CTrcThrClose: illegal handle\nCTrcThrClose: wrong handle\n"), std::string::npos);
}

TEST_F(DevTrace, TruncateEmptiesTheFile) {
  const std::string path = dir_.file("dev_trunc");
  FILE* fp = CTrcInit(path.c_str(), 1, 2);
  DpTrcNoTiNoThr(fp, "text\n");
  EXPECT_EQ(CTrcFileTrunc(fp), 0);
  DpTrcNoTiNoThr(fp, "after\n");
  // The banner goes with the truncation too; only text written afterwards remains.
  EXPECT_EQ(slurp(path), "after\n");
  EXPECT_EQ(CTrcFileTrunc(nullptr), 0);  // standard error: nothing
  CTrcFileClose(fp);
}

TEST_F(DevTrace, ProgramHeader) {
  open_main(2);
  FILE* x = comp('X', 2);
  // Each header line gets the component's "X " prefix, and a line holding only the prefix closes
  // the header.
  ASSERT_EQ(CTrcPrintPgmHeaderExt2(x, 720, 3, 14, 9, "00", "ABC", "/p/f"), 0);
  const std::string pid = std::to_string(getpid());
  EXPECT_EQ(main_text(),
            "X sysno      00\nX sid        ABC\nX systemid   387 (Intel x86 with Linux)\nX relno      720\n"
            "X patchlevel 3\nX patchno    14\nX intno      9\nX make       multithreaded, ASCII, optimized\n"
            "X profile    /p/f\nX pid        " + pid + "\nX \n");
  FILE* low = comp('L', 1);
  // A component at level 1 is refused with -1.
  EXPECT_EQ(CTrcPrintPgmHeader(low, 1, 2, 3, 4), -1);
  const size_t before = main_text().size();
  EXPECT_EQ(CTrcPrintPgmHeader(main_, 1, 2, 3, 4), 0);
  // The short form begins at the systemid line, and on the main handle there is no letter prefix.
  EXPECT_EQ(main_text().substr(before, 19), "systemid   387 (Int");
}

TEST(DevTraceLogging, ParameterValues) {
  // The starting values {9, -1, 9} are never a parsed result, so a case expecting 9 or -1 shows
  // that a field was left untouched. A failed parse changes nothing, and "off" sets only active.
  struct Case {
    const char* value;
    int rc;
    QOR_BOOL active;
    long size;
    QOR_BOOL global;
  } cases[] = {
      {"on, 10 m", 0, 1, 10485760, 0},
      {"ON,10K,GLOBAL=ON", 0, 1, 10240, 1},
      {"on 3k global=on", 0, 1, 3072, 1},
      {"ON, 10 MB, other", 0, 1, 10485760, 0},
      {"ON, 2047 M", 0, 1, 2146435072, 0},
      {"ON, 2097151K", 0, 1, 2147482624, 0},
      {"off", 0, 0, -1, 9},
      {"ON, 10", -1, 9, -1, 9},
      {"ON, 10 G", -1, 9, -1, 9},
      {"ON", -1, 9, -1, 9},
      {"ON, K", -1, 9, -1, 9},
      {"ONE, 10 K", -1, 9, -1, 9},
      {"", -1, 9, -1, 9},
      {"ON, 2048 M", -1, 9, -1, 9},           // 2^31 bytes do not fit
      {"ON, 2097152 K", -1, 9, -1, 9},
      {"ON, 99999999999999999999 K", -1, 9, -1, 9},
  };
  for (const Case& c : cases) {
    ctrc_logging_info info = {9, -1, 9};
    // Sizes are given in K or M: "ON, 2047 M" gives 2047 × 1048576 = 2146435072, and "ON,
    // 2097151K" gives 2097151 × 1024 = 2147482624. One unit more reaches 2^31 and fails.
    EXPECT_EQ(CTrcGetLoggingInfo(c.value, &info), c.rc) << c.value;
    EXPECT_EQ(info.active, c.active) << c.value;
    EXPECT_EQ(info.max_filesize, c.size) << c.value;
    EXPECT_EQ(info.global_reset, c.global) << c.value;
    // Without an info block the same text gives the same return code.
    EXPECT_EQ(CTrcGetLoggingInfo(c.value, nullptr), c.rc) << c.value;
  }
  EXPECT_EQ(CTrcGetLoggingInfo(nullptr, nullptr), -1);
  const std::string longer = "ON, 10 K" + std::string(300, ' ') + "GLOBAL=ON";  // cut at 128 characters
  ctrc_logging_info info = {};
  EXPECT_EQ(CTrcGetLoggingInfo(longer.c_str(), &info), 0);
  EXPECT_EQ(info.global_reset, 0);
}

struct SlogRecord {
  char type;
  std::string msgid;
  std::string bytes;
};
std::vector<SlogRecord> slog_records;
// For type ' ', text shorter than 64 bytes is kept up to its NUL; every other record is taken as
// its full 64 bytes.
void slog_write(RSLGTYPE type, const QOR_UC* msgid, RSLG_DATA* data) {
  const size_t n = type == ' ' && strnlen(data->raw, sizeof data->raw) < 64 ? strlen(data->raw) : 64;
  slog_records.push_back({type, msgid, std::string(data->raw, n)});
}
// Hands the copying of fields to strfcpy, with the length as given.
void slog_copy(QOR_CHAR* field, const QOR_UC* text, int length) { strfcpy(field, text, length); }

TEST_F(DevTrace, SystemLogRecords) {
  slog_records.clear();
  // No hooks are set yet, so nothing is recorded.
  DpSLog("S01", "no hooks");
  EXPECT_TRUE(slog_records.empty());
  CTrcHookRslg(nullptr, slog_write, slog_copy);
  // The saved location supplies the "dptrcfil" and "1234" that end several records below.
  CTrcSaveLocation("/x/dptrcfil_demo.cpp", 1234);
  const std::string t52(52, 'a'), t53(53, 'b');
  // A 52-character text fills the 'l' layout exactly: 52 + 8 for the file name + 4 for the line
  // number = 64 bytes.
  DpSLog("S02", "%s", t52.c_str());
  // At 53 characters the text no longer fits beside the location, so the record becomes type ' ':
  // the text padded with 11 spaces to 64, with no location.
  DpSLog("S03", "%s", t53.c_str());
  // An 'm' record pads the text to 38, the function and the reason to 7 each, then adds the file
  // and line: 38 + 7 + 7 + 8 + 4 = 64.
  DpSLogFun("S04", "func", "why", "short");
  // A 39-character text exceeds the 38 columns of 'm', so it is padded to 52 and sent as 'l' under
  // the same message id.
  DpSLogFun("S05", "func", "why", "%s", std::string(39, 'c').c_str());
  open_main(2);
  FILE* off = comp('O', 0);
  // A component at level 0 yields no record, which is why five records are expected and not six.
  DpSLogErr(off, "S06", "nothing");
  DpSLogErr(main_, "S07", "err %d ", 5);
  ASSERT_EQ(slog_records.size(), 5u);
  EXPECT_EQ(slog_records[0].type, 'l');
  EXPECT_EQ(slog_records[0].bytes, t52 + "dptrcfil" + "1234");
  EXPECT_EQ(slog_records[1].type, ' ');
  EXPECT_EQ(slog_records[1].bytes, t53 + std::string(11, ' '));
  EXPECT_EQ(slog_records[2].type, 'm');
  EXPECT_EQ(slog_records[2].bytes, "short" + std::string(33, ' ') + "func   why    dptrcfil1234");
  EXPECT_EQ(slog_records[3].type, 'l');  // too long for 'm': passed on as plain text
  EXPECT_EQ(slog_records[3].msgid, "S05");
  EXPECT_EQ(slog_records[3].bytes, std::string(39, 'c') + std::string(13, ' ') + "dptrcfil1234");
  EXPECT_EQ(slog_records[4].type, ' ');
  // The error record holds the text followed by a longer cut of the file name than the other
  // records use.
  EXPECT_EQ(slog_records[4].bytes, "err 5 dptrcfil_dem1234");
}

}  // namespace
