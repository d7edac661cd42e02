/*
 * Tests the U16 trace, error and dump helpers by capturing their output. Each test builds a
 * TraceCapture at a chosen level, calls the helpers and checks the captured lines or message
 * texts. Framed messages carry a header with file, line, pid and time, then the text and the kEnd
 * trailer. Messages above the capture's level are dropped, while errno side effects happen at any
 * level.
 */
#include "i18n/qoru16/u16_aux.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "flat/nlsui1.h"
#include "i18n/qoru16/u16_trace_capture.h"
#include "support/environment.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StartsWith;
using u16_test::TraceCapture;
using U16 = std::basic_string<QOR_UTF16>;

// sizeof kEnd - 1 is the trailer's length without the NUL, and kEnd + 1 skips its leading newline.
const char kEnd[] = "\n--- Unicode interface ------ End of message ------";

TEST(U16Trace, MessageFrameAndTheCommandLineOnce) {
  TraceCapture t(NLSUI_TRACE_MEDIUM);
  // Clears the flag so a command line already printed by an earlier test does not suppress it
  // here.
  u16_cmdline_traced = 0;
  u16_set_cmdline("prog --flag");
  u16_traceMsg("first", "file.c", 12, 1);
  u16_traceMsg("second", "file.c", 13, 0);
  ASSERT_EQ(t.lines().size(), 2u);
  // Brackets are escaped for the regex; the time is checked only as digits.
  const std::string head = "--- Unicode interface \\[file.c line 12\\] pid = " + std::to_string(getpid()) +
                           " time = [0-9]+:\n";
  EXPECT_THAT(t.lines()[0], MatchesRegex(head + "Cmdline : prog --flag\n\nfirst" + "\n--- Unicode interface -* End of message -*"));
  EXPECT_THAT(t.lines()[0], EndsWith(kEnd));
  EXPECT_EQ(t.text(1), "second");
  EXPECT_THAT(t.lines()[1], Not(HasSubstr("Cmdline")));
}

TEST(U16Trace, LongTextsAreCutToTheBuffer) {
  TraceCapture t(NLSUI_TRACE_MEDIUM);
  const std::string big(3000, 'x');
  // Both 3000-character texts are cut, to 1021 characters without the command-line flag and to 969
  // plus the trailer with it.
  u16_traceMsg(big.c_str(), "f", 1, 0);
  u16_traceMsg(big.c_str(), "f", 1, 1);
  EXPECT_EQ(t.lines()[0].size(), 1021u);
  EXPECT_EQ(t.lines()[1].size(), 969u + sizeof kEnd - 1);
  EXPECT_THAT(t.lines()[1], EndsWith(kEnd));
  std::string cmd(400, 'c');
  u16_set_cmdline(cmd.c_str());
  // u16_set_cmdline keeps only the first 256 characters.
  EXPECT_EQ(std::string(u16_cmdline), cmd.substr(0, 256));
}

TEST(U16Trace, SetTraceAnnouncesLevelChanges) {
  TraceCapture t(NLSUI_TRACE_MEDIUM);
  // Going from medium to none prints nothing, yet going from high to none is announced, and the
  // unknown level 7 is announced with an empty name.
  u16_set_trace(nullptr, NLSUI_TRACE_NONE);
  EXPECT_TRUE(t.lines().empty());
  EXPECT_EQ(u16_trace_level, NLSUI_TRACE_NONE);
  u16_set_trace(nullptr, NLSUI_TRACE_HIGH);
  u16_set_trace(nullptr, NLSUI_TRACE_NONE);  // from high: still announced
  u16_set_trace(nullptr, 7);
  ASSERT_EQ(t.lines().size(), 3u);
  EXPECT_THAT(t.text(0), StartsWith("U16 trace level set to high\n"));
  EXPECT_THAT(t.text(1), StartsWith("U16 trace level set to none\n"));
  EXPECT_THAT(t.text(2), StartsWith("U16 trace level set to \n"));
  // The nlsui entry point also sets u16_trace_level.
  nlsui_set_trace(u16_test::capture, NLSUI_TRACE_LOW);  // the forwarder
  EXPECT_EQ(u16_trace_level, NLSUI_TRACE_LOW);
}

TEST(U16Trace, MessagesAndTheLevelsThatLetThemThrough) {
  {
    TraceCapture t(NLSUI_TRACE_LOW);
    u16_array_short("MAX_PATH_LN", "chdirU16", "cpath", "x.c", 5);
    u16_internalErrorMsg("x.c", 6);
    u16_unknownFormatStr(U16{'q', 0}.c_str(), 'q', "x.c", 7);  // needs medium
    ASSERT_EQ(t.lines().size(), 2u);
    EXPECT_EQ(t.text(0), std::string("Function chdirU16 :\nArray cpath length MAX_PATH_LN is too small.") + kEnd);
    EXPECT_EQ(t.text(1), std::string("Internal error") + kEnd);
  }
  {
    TraceCapture t(NLSUI_TRACE_NONE);
    errno = 0;
    // At level none nothing is written, but the malloc error still sets errno to ENOMEM.
    u16_malloc_error("getenvU16", "x.c", 1);
    EXPECT_EQ(errno, ENOMEM);
    u16_array_short("A", "B", "C", "x.c", 1);
    u16_internalErrorMsg("x.c", 1);
    EXPECT_TRUE(t.lines().empty());
  }
  {
    TraceCapture t(NLSUI_TRACE_LOW);
    errno = 0;
    nlsui_malloc_error("putenvU16", "x.c", 1);
    EXPECT_EQ(errno, ENOMEM);
    ASSERT_EQ(t.lines().size(), 1u);
    EXPECT_EQ(t.text(0), std::string("putenvU16 : malloc : Out of memory.") + kEnd);
  }
}

TEST(U16Trace, FormatErrorsAreCutTo127Characters) {
  TraceCapture t(NLSUI_TRACE_MEDIUM);
  // A 300-unit format is cut so the body before the trailer is exactly 127 characters.
  U16 format(300, 'y');
  format[0] = '%';
  format[1] = 'b';
  u16_unknownFormatStr(format.c_str(), 'b', "x.c", 1);
  ASSERT_EQ(t.lines().size(), 1u);
  const std::string text = t.text(0);
  ASSERT_THAT(text, EndsWith(kEnd));
  const std::string body = text.substr(0, text.size() - (sizeof kEnd - 1));
  EXPECT_EQ(body.size(), 127u);
  EXPECT_THAT(body, StartsWith("Error in format string at or near 'b':\n%byyy"));
  // A unit whose low byte is 0 ends the format text.
  t.clear();
  // Unit 0x100 has a low byte of 0, so the printed format stops after "%k"; the reported character
  // 'K' is the low byte of 0x14B.
  u16_unknownFormatStr(U16{'%', 'k', 0x100, 'z', 0}.c_str(), 0x14B, "x.c", 1);
  EXPECT_EQ(t.text(0), std::string("Error in format string at or near 'K':\n%k") + kEnd);
}

TEST(U16Trace, InvalidUtf8IsLocatedAndDumped) {
  TraceCapture t(NLSUI_TRACE_LOW);
  QOR_UTF16 dest[8];
  // Conversion stops at the lead byte 0xE2, which 0x41 does not continue; dest keeps 'a' and 0xE9
  // from the pair before it, and the trace dumps the bytes from the failing one, the characters
  // read so far and all input bytes.
  u16_utf8conv_error(dest, "a\xC3\xA9\xE2\x41", 8, "x.c", 3, "getenvU16");
  ASSERT_EQ(t.lines().size(), 7u);
  EXPECT_EQ(t.text(0), "getenvU16 encountered invalid UTF-8");
  EXPECT_THAT(t.lines()[1], StartsWith(" e2 41 00   "));
  EXPECT_EQ(t.lines()[1].substr(49), "|.A." + std::string(13, ' ') + "|");
  EXPECT_EQ(t.lines()[2], "Characters previously read:");
  EXPECT_EQ(t.lines()[3], " 0061 00e9" + std::string(32, ' ') + "|a.      |");
  EXPECT_EQ(t.lines()[4], "All bytes to process");
  EXPECT_THAT(t.lines()[5], StartsWith(" 61 c3 a9 e2 41 "));
  EXPECT_EQ(t.lines()[6], std::string(kEnd + 1));
  EXPECT_EQ(dest[0], 'a');
  EXPECT_EQ(dest[1], 0xE9);
  t.clear();
  // A null dest with length 0 gives the variant without a location.
  u16_utf8conv_error(nullptr, "fine", 0, "x.c", 3, "f");
  EXPECT_EQ(t.text(0), "f encountered invalid UTF-8 (but where?)");
}

TEST(U16Trace, DumpLayouts) {
  TraceCapture t(NLSUI_TRACE_LOW);
  unsigned char bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>(0x30 + i);
  // Raw dumps show 16 bytes a line in hex with a printable column, so 17 bytes take two lines, the
  // second padded.
  u16_rawDump(bytes, 17);
  ASSERT_EQ(t.lines().size(), 2u);
  EXPECT_EQ(t.lines()[0],
            " 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f |0123456789:;<=>?|");
  EXPECT_EQ(t.lines()[1], " 40" + std::string(46, ' ') + "|@" + std::string(15, ' ') + "|");
  t.clear();
  const U16 units{'A', 0x20, 0x7F, 0x80, 0xFFFF, 'b', 'c', 'd', 'e'};
  // Unit dumps show 8 units a line with unprintable units as '.'; a count of 0 adds no line.
  u16_charDump(units.data(), units.size());
  u16_charDump(units.data(), 0);
  ASSERT_EQ(t.lines().size(), 2u);
  EXPECT_EQ(t.lines()[0], " 0041 0020 007f 0080 ffff 0062 0063 0064  |A \x7F..bcd|");
  EXPECT_EQ(t.lines()[1], " 0065" + std::string(37, ' ') + "|e       |");
  t.clear();
  const unsigned char record[] = {2, 'h', 'i'};
  u16_rawAndCharDump(record, units.data(), units.data() + 1);
  ASSERT_EQ(t.lines().size(), 3u);
  EXPECT_EQ(t.lines()[1], "Characters previously read:");
}

TEST(U16Trace, UnalignedStringsAndOpenedFiles) {
  TraceCapture t(NLSUI_TRACE_LOW);
  alignas(4) unsigned char raw[16] = {0, 'o', 0, 'k', 0, 0, 0};
  const QOR_UTF16* odd = reinterpret_cast<const QOR_UTF16*>(raw + 1);
  // The check returns its argument either way and traces only the unaligned address.
  EXPECT_EQ(dbgAlignCheckStringU16(odd), odd);
  EXPECT_EQ(dbgAlignCheckStringU16(reinterpret_cast<const QOR_UTF16*>(raw)), reinterpret_cast<const QOR_UTF16*>(raw));
  ASSERT_EQ(t.lines().size(), 1u);
  EXPECT_THAT(t.lines()[0], HasSubstr("[<unknown> line 0]"));
  EXPECT_THAT(t.text(0), StartsWith("dbgAlignCheckStringU16(): ERROR: The following string is unaligned:\no.k.."));

  const std::string longpath = "/" + std::string(100, 'd') + "/file";
  // Paths longer than 80 characters are shown as "..." plus their last 80.
  u16_traceFopen(longpath.c_str(), 0x1f, "fopenU16--long", "x.c", 9);
  u16_traceFopen("/tmp/a", 3, "openU16", "x.c", 9);
  EXPECT_EQ(t.text(1), "fopenU16-- \"..." + longpath.substr(longpath.size() - 80) + "\" (fileno 0x1f)" + kEnd);
  EXPECT_EQ(t.text(2), std::string("openU16 \"/tmp/a\" (fileno 0x3)") + kEnd);
}

TEST(U16Trace, FileDumpOnlyWhenAsked) {
  veldra_test::EnvScope env;
  TraceCapture t(NLSUI_TRACE_LOW);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  fputs("content", f);
  // Among unset, empty, "0" and "1", only "1" produces a dump; rewind lets each attempt read from
  // the start.
  for (const char* v : {static_cast<const char*>(nullptr), "", "0", "1"}) {
    env.set("NLSUI_FILE_TRACE", v);
    rewind(f);
    u16_rawFileDumpOpt(f);
  }
  fclose(f);
  ASSERT_EQ(t.lines().size(), 1u);
  EXPECT_THAT(t.lines()[0], EndsWith("|content         |"));
}

}  // namespace
