// The packet trace against the text of an independent python3 formatter
// (trace_format.py) for every golden packet, byte for byte; the hex columns
// against xxd; the name tables and the dump's columns.
#include "api/Communication/Protocol/TracePacket.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/Communication/Protocol/protocol_support.h"
#include "support/environment.h"
#include "support/run_program.h"

namespace {

using namespace Communication::Protocol;
using protocol_test::readGolden;
using protocol_test::readGoldenText;
using protocol_test::TraceText;

// The process-wide size limit, put back after each test.
class PacketTrace : public ::testing::Test {
 protected:
  // Every test here assigns the process-wide MaxPacketTraceSize, so SetUp saves it and TearDown
  // puts it back. Without this, a limit set in one test would change the trace of every later
  // test.
  void SetUp() override { saved_ = MaxPacketTraceSize; }
  void TearDown() override { MaxPacketTraceSize = saved_; }

 private:
  // Holds the limit saved in SetUp; the initial -1 is always overwritten before TearDown reads it.
  int saved_ = -1;
};

// Traces one golden packet as the manifest describes it. Any order other than "big" is taken as
// little-endian, and any direction other than "request" is traced as a reply. The entry's limit is
// stored in the global before streaming, because the packet's stream operator reads it while
// writing the trace.
std::string traceOf(const protocol_test::GoldenEntry& e, std::vector<uint8_t>& bytes) {
  EndiannessEnum order = e.order == "big" ? Endianness_BigEndian : Endianness_LittleEndian;
  MaxPacketTraceSize = e.limit;
  TraceText out;
  if (e.direction == "request")
    out.stream() << RequestPacket::attach(bytes.data(), bytes.size(), order);
  else
    out.stream() << ReplyPacket(bytes.data(), bytes.size(), order);
  return out.text();
}

// Each golden .bin is traced and compared to its .trace text, byte for byte. The buffer is then
// compared with a copy taken before tracing, to show that tracing only reads the packet.
TEST_F(PacketTrace, EveryGoldenPacketTracesAsThePythonFormatterWritesIt) {
  std::vector<protocol_test::GoldenEntry> entries = protocol_test::goldenManifest();
  // At least 14 entries are required, so an empty or truncated manifest cannot pass by looping
  // over nothing.
  ASSERT_GE(entries.size(), 14u);
  for (const protocol_test::GoldenEntry& e : entries) {
    SCOPED_TRACE(e.name);
    std::vector<uint8_t> bytes = readGolden(e.name + ".bin");
    std::vector<uint8_t> before = bytes;
    EXPECT_EQ(traceOf(e, bytes), readGoldenText(e.name + ".trace"));
    EXPECT_TRUE(bytes == before) << "the trace wrote into the packet";
  }
}

TEST_F(PacketTrace, APacketWithoutBufferTracesAsInvalid) {
  TraceText out;
  // Default-constructed packets have no buffer. Both are streamed one after the other into the
  // same text, so each must produce its own complete INVALID block.
  out.stream() << RequestPacket() << ReplyPacket();
  EXPECT_EQ(out.text(),
            "<REQUEST>\n  ***INVALID***\n</REQUEST>\n"
            "<REPLY>\n  ***INVALID***\n</REPLY>\n");
}

// Salts, proofs and tickets of the logon never reach the trace.
TEST_F(PacketTrace, AuthenticationDataIsNeverDumped) {
  const std::string secret = "proof:SECRETSECRETSECRET";
  // -1 and 0 leave the dump unlimited, 4 is smaller than the 24-byte argument, and 1000 is larger
  // than the whole packet. The suppression must hold whatever the limit is.
  for (int limit : {-1, 0, 4, 1000}) {
    SCOPED_TRACE(limit);
    MaxPacketTraceSize = limit;
    std::vector<uint8_t> buffer(512);
    RequestPacket packet(buffer.data(), buffer.size());
    RequestSegment segment = packet.addSegment(MessageType_Authenticate);
    Part auth = segment.AddPart(PartKind_Authentication);
    // The argument is the whole 24-byte string: 6 bytes of prefix plus 18 of repeated text. That
    // is where the "length = 24" in the expected suppression line comes from.
    ASSERT_EQ(auth.AddArgument(secret.data(), uint32_t(secret.size())), PI_OK);
    ASSERT_EQ(segment.ClosePart(auth), PI_OK);
    TraceText out;
    out.stream() << packet;
    EXPECT_NE(out.text().find("        DATA:\n      <Authentication part data suppressed, length = 24>\n"),
              std::string::npos)
        << out.text();
    // Neither the readable text column nor the hex column may carry the secret. The second check
    // searches for its leading bytes spelled as they would appear in the hex dump.
    EXPECT_EQ(out.text().find("SECRET"), std::string::npos);
    EXPECT_EQ(out.text().find("53 45 43"), std::string::npos);
  }
}

// Renders one raw hex dump through the same stream type used by the packet trace. The padding
// defaults to none.
std::string dump(const void* data, size_t size, int padding = 0) {
  TraceText out;
  out.stream() << _tracebuffer(data, size, padding);
  return out.text();
}

// The bytes 0x70 to 0x80 fill one full line of 16 and leave one byte for a second line. That
// second line checks how a short line pads its columns.
TEST_F(PacketTrace, DumpLinesKeepTheirColumns) {
  // 17 bytes: a full line and a line of one byte.
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 17; ++i) bytes.push_back(uint8_t(0x70 + i));
  std::string text = dump(bytes.data(), bytes.size());
  std::istringstream lines(text);
  std::string first, second, rest;
  ASSERT_TRUE(std::getline(lines, first));
  ASSERT_TRUE(std::getline(lines, second));
  EXPECT_FALSE(std::getline(lines, rest));
  EXPECT_EQ(first, "      0|70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F|pqrstuvwxyz{|}~\x7f|       ");
  ASSERT_EQ(second.size(), 80u);
  // The second line's offset is 16, written in hex as "10".
  EXPECT_EQ(second.substr(0, 8), "     10|");
  EXPECT_EQ(second.substr(8, 3), "80 ");
  // The single byte 0x80 shows as "80 ". The rest of the 47-character hex column is blank up to
  // the '|' at index 55.
  EXPECT_EQ(second.substr(11, 44), std::string(44, ' '));
  EXPECT_EQ(second[55], '|');
  // 0x80 appears as '.' in the text column, and the other 15 text positions are spaces.
  EXPECT_EQ(second[56], '.');
  EXPECT_EQ(second.substr(57, 15), std::string(15, ' '));
  EXPECT_EQ(second.substr(72), "|       ");

  // A size of zero produces no line at all, not even an empty one.
  EXPECT_EQ(dump(bytes.data(), 0), "");
  // Padding comes before every line, however wide.
  for (int padding : {1, 8, 40, 41, 100}) {
    std::string padded = dump(bytes.data(), 17, padding);
    EXPECT_EQ(padded, std::string(padding, ' ') + first + "\n" + std::string(padding, ' ') + second + "\n");
  }
}

// One result-set part holding 40 bytes of 0x41 would dump as 3 lines (16 + 16 + 8). Each case
// gives the number of dump lines and whether the suppression note appears.
TEST_F(PacketTrace, TheSizeLimitCutsEachPartsDump) {
  std::vector<uint8_t> buffer(512);
  ReplyPacket packet(buffer.data(), buffer.size());
  packet.reset(buffer.size());
  ReplySegment segment = packet.addSegment(false);
  Part part = segment.addResultSetPart();
  std::vector<uint8_t> data(40, 0x41);
  ASSERT_EQ(part.AddData(data.data(), 40), PI_OK);
  ASSERT_EQ(segment.ClosePart(part), PI_OK);
  const struct {
    int limit;
    int dumpLines;
    bool suppressed;
  } cases[] = {{-1, 3, false}, {0, 3, false}, {16, 1, true}, {17, 2, true}, {39, 3, true}, {40, 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    MaxPacketTraceSize = c.limit;
    TraceText out;
    out.stream() << packet;
    size_t lines = 0;
    // Each dump line of this part starts its hex column with "|41 ". Each search resumes one
    // character past the previous hit, so every line is counted once.
    for (size_t at = out.text().find("|41 "); at != std::string::npos; at = out.text().find("|41 ", at + 1)) ++lines;
    EXPECT_EQ(int(lines), c.dumpLines);
    std::string line =
        "      <Remaining part data suppressed due to trace packet size limit of = " + std::to_string(c.limit) + ">\n";
    EXPECT_EQ(out.text().find(line) != std::string::npos, c.suppressed) << out.text();
  }
}

// The hex columns of every line match xxd's bytes and offsets.
TEST_F(PacketTrace, HexColumnsMatchXxd) {
  veldra_test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<uint8_t> data;
  // 1000 bytes make 62 full lines plus a last line of 8 bytes, so the comparison also covers a
  // short line.
  for (int i = 0; i < 1000; ++i) data.push_back(uint8_t((i * 37 + 11) & 0xFF));
  std::string file = dir.file("data.bin");
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
  // -g1 groups one byte per column and -u writes upper-case hex, so xxd's byte text matches the
  // dump's spelling.
  veldra_test::ProgramResult xxd = veldra_test::runProgram("/usr/bin/xxd", {"-g1", "-u", file}, dir.path());
  ASSERT_EQ(xxd.status, 0) << "xxd must be installed (scripts/setup.sh): " << xxd.err;

  std::istringstream ours(dump(data.data(), data.size()));
  std::istringstream theirs(xxd.out);
  std::string mine, peer;
  size_t lines = 0;
  while (std::getline(ours, mine)) {
    ASSERT_TRUE(std::getline(theirs, peer)) << "xxd has fewer lines";
    // xxd: "00000010: 0B 30 ...  text"; the bytes end at the double space.
    size_t colon = peer.find(": ");
    ASSERT_NE(colon, std::string::npos) << peer;
    unsigned long offset = std::stoul(peer.substr(0, colon), nullptr, 16);
    // xxd prints its offset in hex before ": ". The dump's offset fills the first 7 characters,
    // right-aligned in hex.
    EXPECT_EQ(std::stoul(mine.substr(0, 7), nullptr, 16), offset);
    // The bytes run from just after ": " to the double space that starts xxd's text column.
    std::string hex = peer.substr(colon + 2, peer.find("  ", colon + 2) - colon - 2);
    std::string column = mine.substr(8, 47);
    // Trailing spaces are cut from the 47-character hex column, so the padded last line compares
    // equal to xxd's shorter one.
    column.erase(column.find_last_not_of(' ') + 1);
    EXPECT_EQ(column, hex) << "line " << lines;
    ++lines;
  }
  EXPECT_FALSE(std::getline(theirs, peer)) << "xxd has more lines";
  // (1000 + 15) / 16 = 63 lines, including the partial last one.
  EXPECT_EQ(lines, (data.size() + 15) / 16);
}

// Runs one printer into a fresh TraceText and returns what it wrote, so each case is checked on
// its own.
std::string print(void (*p)(duz::ostream&, int), int value) {
  TraceText out;
  p(out.stream(), value);
  return out.text();
}

// Each case streams one value through one name table. Unknown segment kinds print INVALID with no
// number. Unknown message types, part kinds and function codes print INVALID with the number.
// Unknown service types print only the number. Unknown partition methods print UNKNOWN with the
// number.
TEST_F(PacketTrace, NamesAsTheProtocolSpellsThem) {
  const struct {
    void (*printer)(duz::ostream&, int);
    int value;
    const char* text;
  } cases[] = {
      {[](duz::ostream& os, int v) { os << SegmentKind::fromStorage(uint8_t(v)); }, 0, "NIL"},
      {[](duz::ostream& os, int v) { os << SegmentKind::fromStorage(uint8_t(v)); }, 4, "PROCREPLY"},
      {[](duz::ostream& os, int v) { os << SegmentKind::fromStorage(uint8_t(v)); }, 5, "ERROR"},
      {[](duz::ostream& os, int v) { os << SegmentKind::fromStorage(uint8_t(v)); }, 6, "INVALID"},
      {[](duz::ostream& os, int v) { os << SegmentKind::fromStorage(uint8_t(v)); }, 255, "INVALID"},
      {[](duz::ostream& os, int v) { os << MessageTypeEnum(v); }, 0, "NIL"},
      {[](duz::ostream& os, int v) { os << MessageTypeEnum(v); }, 1, "INVALID(1)"},
      {[](duz::ostream& os, int v) { os << MessageTypeEnum(v); }, 18, "INVALID(18)"},
      {[](duz::ostream& os, int v) { os << MessageTypeEnum(v); }, 65, "AUTHENTICATE"},
      {[](duz::ostream& os, int v) { os << MessageTypeEnum(v); }, 79, "FETCH NEXT ITAB"},
      {[](duz::ostream& os, int v) { os << MessageTypeEnum(v); }, 80, "INVALID(80)"},
      {[](duz::ostream& os, int v) { os << MessageType::fromStorage(uint8_t(v)); }, 89, "XOPEN XA FORGET"},
      {[](duz::ostream& os, int v) { os << MessageType::fromStorage(uint8_t(v)); }, 90, "INVALID(90)"},
      {[](duz::ostream& os, int v) { os << PartKind::fromStorage(uint8_t(v)); }, 9, "COLUMN RESULT"},
      {[](duz::ostream& os, int v) { os << PartKind::fromStorage(uint8_t(v)); }, 33, "AUTHENTICATION"},
      {[](duz::ostream& os, int v) { os << PartKind::fromStorage(uint8_t(v)); }, 46, "INVALID(46)"},
      {[](duz::ostream& os, int v) { os << PartKind::fromStorage(uint8_t(v)); }, 54, "INVALID(54)"},
      {[](duz::ostream& os, int v) { os << PartKind::fromStorage(uint8_t(v)); }, 65, "INVALID(65)"},
      {[](duz::ostream& os, int v) { os << PartKind::fromStorage(uint8_t(v)); }, 70, "XA TRANSACTION INFO"},
      {[](duz::ostream& os, int v) { os << PartKind::fromStorage(uint8_t(v)); }, 71, "INVALID(71)"},
      {[](duz::ostream& os, int v) { os << FunctionCodeEnum(v); }, 9, "PROCEDURE CALL WITH RESULTSET"},
      {[](duz::ostream& os, int v) { os << FunctionCodeEnum(v); }, 27, "XOPEN XA RECOVER"},
      {[](duz::ostream& os, int v) { os << FunctionCodeEnum(v); }, 28, "INVALID(28)"},
      {[](duz::ostream& os, int v) { os << FunctionCodeEnum(v); }, -1, "INVALID(-1)"},
      {[](duz::ostream& os, int v) { os << ServiceType(v); }, 0, "OTHER"},
      {[](duz::ostream& os, int v) { os << ServiceType(v); }, 5, "OVN"},
      {[](duz::ostream& os, int v) { os << ServiceType(v); }, 6, "6"},
      {[](duz::ostream& os, int v) { os << ServiceType(v); }, 9, "DI"},
      {[](duz::ostream& os, int v) { os << ServiceType(v); }, 10, "10"},
      {[](duz::ostream& os, int v) { os << PartitionMethodEnum(v); }, 2, "HASH"},
      {[](duz::ostream& os, int v) { os << PartitionMethodEnum(v); }, 3, "UNKNOWN(3)"},
      {[](duz::ostream& os, int v) { os << PartAttributeSet{uint8_t(v)}; }, 0x00, "()"},
      {[](duz::ostream& os, int v) { os << PartAttributeSet{uint8_t(v)}; }, 0x09, "(LAST_PACKET|ROW_NOT_FOUND)"},
      {[](duz::ostream& os, int v) { os << PartAttributeSet{uint8_t(v)}; }, 0x80, ")"},
      {[](duz::ostream& os, int v) { os << CommandOptionSet{uint8_t(v)}; }, 0x24,
       "(SCROLLABLE_CURSOR|NO_RESULTSET_CLOSE)"},
      {[](duz::ostream& os, int v) { os << CommandOptionSet{uint8_t(v)}; }, 0x02, ")"},
  };
  // The value is added to any failure message, so a mismatch shows which case failed.
  for (const auto& c : cases) EXPECT_EQ(print(c.printer, c.value), c.text) << c.value;
}

}  // namespace
