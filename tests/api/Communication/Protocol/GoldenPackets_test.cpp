// The writers against the packets of an independent python3 writer
// (golden_packets.py): the same calls give the same bytes, the readers read
// python's bytes back, and whole packets convert between the byte orders
// as python writes them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Communication/Protocol/Packet.hpp"
#include "api/Communication/Protocol/ErrorPart.hpp"
#include "api/Communication/Protocol/IdentifierParts.hpp"
#include "api/Communication/Protocol/LOBParts.hpp"
#include "api/Communication/Protocol/OptionsPart.hpp"
#include "api/Communication/Protocol/Segment.hpp"
#include "api/Communication/Protocol/protocol_support.h"

namespace {

using namespace Communication::Protocol;
using protocol_test::firstDifference;
using protocol_test::readGolden;
using protocol_test::wireBytes;

// Fixed leading bytes of the authentication argument; scramToken appends to them.
const unsigned char kScramToken[] = {0x03, 0x00, 0x05, 'a', 'l', 'i', 'c', 'e', 0x0b, 'S', 'C',
                                     'R',  'A',  'M',  'S', 'H', 'A', '2', '5', '6',  0x40};

// Returns the fixed prefix followed by 64 bytes counting 0 to 63, so the argument is 85 bytes
// long.
std::vector<uint8_t> scramToken() {
  std::vector<uint8_t> token(kScramToken, kScramToken + sizeof kScramToken);
  for (int i = 0; i < 64; ++i) token.push_back(uint8_t(i));
  return token;
}

// Cycles through 'a' to 'z', so longValue(300) is 300 characters. That length is above 255 and
// cannot be held in one byte. The writers and the readers call it with the same n and get the same
// text.
std::string longValue(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('a' + i % 26);
  return s;
}

// The 21 data type codes announced as row-slot image parameter support. The read-back test
// compares the set it decodes against a fresh call, so writer and reader must share this one list.
DataTypeCodeSet rowSlotTypes() {
  DataTypeCodeSet set;
  for (int c : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 28, 29, 30, 33, 61, 62, 63, 64, 128, 155, 255})
    set.insert(DataTypeCodeEnum(c));
  return set;
}

// Packet buffers start out full of stale bytes: nothing of them may reach
// the wire.
std::vector<uint8_t> staleBuffer(size_t n) { return std::vector<uint8_t>(n, 0xAA); }

// Loads the golden file "<name>.bin" and compares it with the packet's wire bytes. On a mismatch,
// the message names the golden file and the first byte where the two differ.
void expectWire(const Packet& packet, const std::string& golden) {
  std::vector<uint8_t> want = readGolden(golden + ".bin");
  std::vector<uint8_t> got = wireBytes(packet);
  EXPECT_TRUE(got == want) << golden << ": " << firstDifference(got, want);
}

// Asserts that adding an option succeeded, then counts it as one argument of the part. This
// pairing of option and argument is what the connect options, transaction flags and statement
// context parts rely on.
template <class P>
void addOption(P& part, PI_Retcode rc) {
  ASSERT_EQ(rc, PI_OK);
  part.AddArgument();
}

// Fills the request with three segments in a fixed order: Connect, Execute, then ReadLOB. Inside
// each segment every part is filled and then closed before the next part is added. The golden
// bytes encode this exact order of segments, parts and options, so reordering any call changes the
// wire image.
void writeConnectRequest(RequestPacket& packet) {
  packet.setSessionID(0x1122334455667788ULL);
  packet.setPacketCount(3);

  RequestSegment connect = packet.addSegment(MessageType_Connect);
  ASSERT_TRUE(connect.isValid());
  ClientContextPart context(connect.addClientContextInfoPart());
  // Client context is added and closed before authentication and connect options, which fixes the
  // order of those three parts in the segment.
  ASSERT_EQ(context.addClientContext("2.24.0", "VELDRA", "golden client"), PI_OK);
  ASSERT_EQ(connect.ClosePart(context), PI_OK);
  Part auth = connect.AddPart(PartKind_Authentication);
  std::vector<uint8_t> token = scramToken();
  // The whole token goes in as one argument of the authentication part.
  ASSERT_EQ(auth.AddArgument(token.data(), uint32_t(token.size())), PI_OK);
  ASSERT_EQ(connect.ClosePart(auth), PI_OK);
  ConnectOptionsPart options(connect.AddPart(PartKind_ConnectOptions));
  addOption(options, options.addStringOption(ConnectOption_ClientLocale, "en_US", 5));
  addOption(options, options.addBoolOption(ConnectOption_CompleteArrayExecution, true));
  // Both data format options are written, 7 for version 2 and 4 for the plain one. The reader's
  // getDataFormat later returns 7.
  addOption(options, options.addIntOption(ConnectOption_DataFormatVersion2, 7));
  addOption(options, options.addIntOption(ConnectOption_DataFormatVersion, 4));
  addOption(options, options.addIntOption(ConnectOption_ClientDistributionMode, 3));
  addOption(options, options.addBoolOption(ConnectOption_SelectForUpdateSupported, true));
  // This call adds its own argument, so it is not wrapped in addOption.
  ASSERT_EQ(options.addRowSlotImageParameterSupport(rowSlotTypes()), PI_OK);
  addOption(options, options.addIntOption(ConnectOption_Endianness, Endianness_LittleEndian));
  addOption(options, options.addStringOption(ConnectOption_OSUser, "golden", 6));
  addOption(options, options.addBoolOption(ConnectOption_ImplicitLobStreaming, true));
  addOption(options, options.addBoolOption(ConnectOption_ClientInfoNullValueSupported, false));
  ASSERT_EQ(connect.ClosePart(options), PI_OK);

  RequestSegment execute = packet.addSegment(MessageType_Execute);
  ASSERT_TRUE(execute.isValid());
  execute.setCommitImmediately(true);
  execute.setCommandOption(CommandOption_SCROLL_INSENSITIVE);
  const uint8_t statementID[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(execute.AddStatementIDPart(statementID), PI_OK);
  ASSERT_EQ(execute.addFetchSize(32), PI_OK);
  ASSERT_EQ(execute.addFetchOffset(1000000000000LL), PI_OK);
  ClientInfoPart info(execute.AddPart(PartKind_ClientInfo));
  const std::string longText = longValue(300);
  // Four key/value pairs. A null value is sent as the null field, and "" as an empty but present
  // field.
  const struct {
    const char* key;
    const char* value;  // null: the null value
  } pairs[] = {{"APPLICATION", "golden"}, {"APPLICATIONUSER", nullptr}, {"EMPTY", ""}, {"LONG", longText.c_str()}};
  // Each pair becomes two variable fields: the key as field data, then the value. AddVariableField
  // reserves the value's bytes and returns where to copy them, and AddArgument counts the pair.
  // With four pairs the part's argument count is 4, as the reader checks.
  for (const auto& pair : pairs) {
    ASSERT_EQ(info.AddVariableFieldData(pair.key, uint32_t(strlen(pair.key))), PI_OK);
    // A null value has length 0 and is flagged null. The reader then gets a null pointer and
    // length 0xFFFFFFFF. The empty string also has length 0 but is not null, so nothing is copied
    // for either.
    uint32_t length = pair.value != nullptr ? uint32_t(strlen(pair.value)) : 0;
    unsigned char* at = info.AddVariableField(length, pair.value == nullptr);
    ASSERT_NE(at, nullptr);
    if (length != 0) memcpy(at, pair.value, length);
    info.AddArgument();
  }
  ASSERT_EQ(execute.ClosePart(info), PI_OK);
  ProfilePart profile(execute.AddPart(PartKind_Profile));
  // Both times are written as unknown. storeProfile later overwrites them, and the reader finds
  // 7654321 as the receive time.
  ASSERT_EQ(profile.addBigIntOption(ProfileElement_SendTime, PROFILE_SEND_TIME_UNKNOWN), PI_OK);
  ASSERT_EQ(profile.addBigIntOption(ProfileElement_ReceiveTime, PROFILE_RECEIVE_TIME_UNKNOWN), PI_OK);
  // The two profile options are counted with one explicit SetArgumentCount instead of AddArgument
  // per option.
  profile.SetArgumentCount(2);
  ASSERT_EQ(execute.ClosePart(profile), PI_OK);

  RequestSegment readLOB = packet.addSegment(MessageType_ReadLOB);
  ASSERT_TRUE(readLOB.isValid());
  ReadLOBRequestPart request(readLOB.addReadLOBPart());
  // Two requests in one part. The reader selects the second, LOCATOR2, with setIndex(1).
  ASSERT_EQ(request.addLOBRequest("LOCATOR1", 1, 1024), PI_OK);
  ASSERT_EQ(request.addLOBRequest("LOCATOR2", 4097, 65536), PI_OK);
  ASSERT_EQ(readLOB.ClosePart(request), PI_OK);
  FindLOBRequestPart find(readLOB.AddPart(PartKind_FindLOBRequest));
  ASSERT_EQ(find.addRequest("LOCATOR3", 12, 6, "needle"), PI_OK);
  // One find request, counted explicitly as the part's single argument.
  find.SetArgumentCount(1);
  ASSERT_EQ(readLOB.ClosePart(find), PI_OK);

  // The profile of the previous exchange, filled in before sending.
  ASSERT_EQ(packet.storeProfile(1234567, 7654321), PI_OK);
}

// The packet is built over 2048 stale bytes. Only what the writer puts there may match the golden
// image, so any unwritten byte that reaches the wire would show up as 0xAA in the diff.
TEST(GoldenPackets, ConnectRequestIsWrittenAsPythonWritesIt) {
  std::vector<uint8_t> buffer = staleBuffer(2048);
  RequestPacket packet(buffer.data(), buffer.size());
  writeConnectRequest(packet);
  expectWire(packet, "connect_request_le");
}

// Attaches to python's bytes without copying and walks the three segments in order. It checks that
// each written value reads back, and that options never written read as false or as
// PI_NO_DATA_FOUND.
TEST(GoldenPackets, ConnectRequestIsReadBackFromPythonsBytes) {
  std::vector<uint8_t> bytes = readGolden("connect_request_le.bin");
  RequestPacket packet = RequestPacket::attach(bytes.data(), bytes.size());
  ASSERT_EQ(packet.getNumberOfSegments(), 3);
  RequestSegment connect = packet.GetFirstSegment();
  ASSERT_TRUE(connect.isValid());
  EXPECT_EQ(connect.getMessageType().raw(), MessageType_Connect);

  ConnectOptionsPart options(connect.FindPart(PartKind_ConnectOptions));
  ASSERT_TRUE(options.isValid());
  int16_t length = 0;
  const char* locale = options.getClientLocale(length);
  EXPECT_EQ(std::string(locale, size_t(length)), "en_US");
  EXPECT_TRUE(options.getCompleteArrayExecution());
  EXPECT_TRUE(options.getSelectForUpdateSupported());
  EXPECT_TRUE(options.getImplicitLobStreamingSupport());
  EXPECT_FALSE(options.getClientInfoNullValueSupport());
  // Split batch commands was never written, so it reads as false.
  EXPECT_FALSE(options.getSplitBatchCommands());
  EXPECT_EQ(options.getDataFormat(), 7);
  EXPECT_EQ(options.getClientDistributionMode(), 3);
  EXPECT_EQ(options.getEndiannes(), Endianness_LittleEndian);
  const char* user = options.getOSUser(length);
  EXPECT_EQ(std::string(user, size_t(length)), "golden");
  DataTypeCodeSet types;
  EXPECT_TRUE(options.getRowSlotImageParameterSupport(types));
  EXPECT_TRUE(types == rowSlotTypes());
  // Column-wise result sets were not announced, so the lookup fails.
  EXPECT_FALSE(options.getColumnWiseResultSetSupport(types));
  // -5 is a sentinel. The lookup fails with PI_NO_DATA_FOUND and must leave the output unchanged.
  int32_t connectionID = -5;
  EXPECT_EQ(options.getConnectionID(connectionID), PI_NO_DATA_FOUND);
  EXPECT_EQ(connectionID, -5);

  ClientContextPart context(connect.FindPart(PartKind_ClientContext));
  ASSERT_EQ(context.findOption(ClientContextOption_ClientApplicationProgramm), PI_OK);
  const char* program = context.getOptionStringValue(length);
  EXPECT_EQ(std::string(program, size_t(length)), "golden client");

  RequestSegment execute = packet.GetNextSegment(connect);
  ASSERT_TRUE(execute.isValid());
  EXPECT_TRUE(execute.isCommitImmediately());
  EXPECT_EQ(execute.getCommandOptions(), 0x20);
  StatementIDPart statement(execute.FindPart(PartKind_StatementID));
  uint8_t id[8];
  ASSERT_EQ(statement.getStatementID(id), PI_OK);
  EXPECT_EQ(id[0], 1);
  EXPECT_EQ(id[7], 8);
  int32_t fetchSize = 0;
  EXPECT_EQ(FetchSizePart(execute.FindPart(PartKind_FetchSize)).getFetchSize(fetchSize), PI_OK);
  EXPECT_EQ(fetchSize, 32);
  int64_t position = 0;
  EXPECT_EQ(FetchOptionsPart(execute.FindPart(PartKind_FetchOptions)).getFetchPosition(position), PI_OK);
  EXPECT_EQ(position, 1000000000000LL);
  // The receive time written as unknown reads as 7654321, the value passed to storeProfile after
  // the segments were written.
  ProfilePart profile(execute.FindPart(PartKind_Profile));
  ASSERT_EQ(profile.findOption(ProfileElement_ReceiveTime), PI_OK);
  EXPECT_EQ(profile.getOptionLongValue(), 7654321);

  Part info = execute.FindPart(PartKind_ClientInfo);
  ASSERT_TRUE(info.isValid());
  EXPECT_EQ(info.getArgumentCount(), 4);
  uint32_t offset = 0, fieldLength = 0;
  // The seven fields before the long value, alternating key and value. The null entry is
  // APPLICATIONUSER's null value.
  const struct {
    const char* text;  // null: the null field
  } fields[] = {{"APPLICATION"}, {"golden"}, {"APPLICATIONUSER"}, {nullptr}, {"EMPTY"}, {""}, {"LONG"}};
  // offset advances past each field, so the fields must be read in the order they were written.
  for (const auto& f : fields) {
    const unsigned char* data = info.getNextVariableLengthString(offset, fieldLength);
    if (f.text == nullptr) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(fieldLength, 0xFFFFFFFFu);
    } else {
      ASSERT_NE(data, nullptr) << f.text;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), fieldLength), f.text);
    }
  }
  const unsigned char* data = info.getNextVariableLengthString(offset, fieldLength);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), fieldLength), longValue(300));
  // After the last field the offset equals the part length, so every byte of the part was
  // consumed.
  EXPECT_EQ(offset, info.getLength());

  RequestSegment readLOB = packet.GetNextSegment(execute);
  ASSERT_TRUE(readLOB.isValid());
  ReadLOBRequestPart request(readLOB.FindPart(PartKind_ReadLOBRequest));
  // Request indices start at 0, so index 1 is the second request, LOCATOR2. Index 2 is past the
  // two requests and reports PI_NO_DATA_FOUND.
  request.setIndex(1);
  char locator[8];
  int64_t readOffset = 0;
  uint32_t readLength = 0;
  ASSERT_EQ(request.getLocatorID(locator), PI_OK);
  EXPECT_EQ(std::string(locator, 8), "LOCATOR2");
  ASSERT_EQ(request.getReadOffset(readOffset), PI_OK);
  EXPECT_EQ(readOffset, 4097);
  ASSERT_EQ(request.getChunkReadLength(readLength), PI_OK);
  EXPECT_EQ(readLength, 65536u);
  request.setIndex(2);
  EXPECT_EQ(request.getLocatorID(locator), PI_NO_DATA_FOUND);
  FindLOBRequestPart find(readLOB.FindPart(PartKind_FindLOBRequest));
  uint32_t patternLength = 0;
  char pattern[256];
  ASSERT_EQ(find.getPatternLength(patternLength), PI_OK);
  ASSERT_EQ(find.getPattern(pattern), PI_OK);
  EXPECT_EQ(std::string(pattern, patternLength), "needle");
  // The packet has exactly three segments, so there is no segment after ReadLOB.
  EXPECT_FALSE(packet.GetNextSegment(readLOB).isValid());
}

// Two error segments. The first holds three records in one part, closed explicitly. The second
// adds a single record through the addErrorPart overload and sets the Update function code.
void writeErrorReply(ReplyPacket& packet) {
  packet.setSessionID(0x0102030405060708ULL);
  packet.setPacketCount(4);
  ReplySegment first = packet.addSegment(false);
  ErrorPart errors(first.addErrorPart());
  ASSERT_EQ(errors.addError(259, 0, 0, ErrorLevel_Warning, "01000", ""), PI_OK);
  ASSERT_EQ(errors.addError(-10709, 17, 7, ErrorLevel_Error, "HY000", "timeout"), PI_OK);
  ASSERT_EQ(errors.addError(1, 42, 12, ErrorLevel_FatalError, "42000", "syntax error"), PI_OK);
  ASSERT_EQ(first.ClosePart(errors), PI_OK);
  ReplySegment second = packet.addSegment(false);
  second.setFunctionCode(FunctionCode_Update);
  ASSERT_EQ(second.addErrorPart(301, 5, 17, ErrorLevel_Error, "23000", "unique constraint"), PI_OK);
}

// One segment whose parts appear in the order the reader's kinds array lists them, minus the Error
// part. Together they cover result set ID, rows affected, table location, flags, statement
// context, topology and transaction ID.
void writeResultReply(ReplyPacket& packet) {
  packet.setSessionID(0x0102030405060708ULL);
  packet.setPacketCount(5);
  ReplySegment segment = packet.addSegment(true);
  segment.setFunctionCode(FunctionCode_Select);
  ASSERT_EQ(segment.AddResultSetIDPart("RSID0001"), PI_OK);
  RowsAffectedPart rows(segment.addRowsAffectedPart());
  // The special no-info count and a plain 5 are two arguments of the same part. The reader steps
  // through them with next.
  ASSERT_EQ(rows.addRowsAffected(UPDATE_COUNT_SUCCESS_NO_INFO), PI_OK);
  ASSERT_EQ(rows.addRowsAffected(5), PI_OK);
  ASSERT_EQ(segment.ClosePart(rows), PI_OK);
  TableLocationPart location(segment.addTableLocationPart());
  ASSERT_EQ(location.addVolumeID(3), PI_OK);
  ASSERT_EQ(location.addVolumeID(7), PI_OK);
  ASSERT_EQ(segment.ClosePart(location), PI_OK);
  TransactionFlagPart flags(segment.addTransactionFlagPart());
  addOption(flags, flags.addBoolOption(TransactionFlag_Committed, true));
  addOption(flags, flags.addBoolOption(TransactionFlag_WriteTransactionStarted, true));
  addOption(flags, flags.addBoolOption(TransactionFlag_DDLCommitModeChanged, false));
  ASSERT_EQ(segment.ClosePart(flags), PI_OK);
  StatementContextPart context(segment.AddPart(PartKind_StatementContext));
  const unsigned char sequence[10] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9};
  addOption(context, context.addBinaryOption(StatementContext_StatementSequenceInfo, sequence, 10));
  addOption(context, context.addBigIntOption(StatementContext_ServerProcessingTime, 12345));
  ASSERT_EQ(segment.ClosePart(context), PI_OK);
  TopologyInformationPart topology(segment.addTopologyInformationPart());
  // newLine(4) opens a topology line of four options. The two lines differ, so LoadFactor exists
  // only in the second and IsMaster only in the first.
  ASSERT_EQ(topology.newLine(4), PI_OK);
  ASSERT_EQ(topology.addIntOption(TopologyInformation_VolumeID, 2), PI_OK);
  ASSERT_EQ(topology.addStringOption(TopologyInformation_HostName, "host-a", 6), PI_OK);
  ASSERT_EQ(topology.addIntOption(TopologyInformation_HostPortNumber, 30015), PI_OK);
  ASSERT_EQ(topology.addBoolOption(TopologyInformation_IsMaster, true), PI_OK);
  ASSERT_EQ(topology.newLine(4), PI_OK);
  ASSERT_EQ(topology.addIntOption(TopologyInformation_VolumeID, 3), PI_OK);
  ASSERT_EQ(topology.addStringOption(TopologyInformation_HostName, "host-b", 6), PI_OK);
  ASSERT_EQ(topology.addIntOption(TopologyInformation_HostPortNumber, 30041), PI_OK);
  ASSERT_EQ(topology.addDoubleOption(TopologyInformation_LoadFactor, 0.5), PI_OK);
  ASSERT_EQ(segment.ClosePart(topology), PI_OK);
  Part transaction = segment.addTransactionIDPart();
  const std::string id = longValue(300);
  // The 300-character transaction ID is one variable field and one argument.
  ASSERT_EQ(transaction.AddVariableFieldData(id.data(), uint32_t(id.size())), PI_OK);
  transaction.AddArgument();
  ASSERT_EQ(segment.ClosePart(transaction), PI_OK);
}

// Three read-LOB descriptors, two write-LOB locators and two find offsets in one segment. The find
// offsets include -1, which must survive as a signed value.
void writeLOBReply(ReplyPacket& packet) {
  packet.setSessionID(0x0102030405060708ULL);
  packet.setPacketCount(6);
  ReplySegment segment = packet.addSegment(false);
  segment.setFunctionCode(FunctionCode_ReadLOB);
  ReadLOBReplyPart reply(segment.addReadLOBPart());
  const struct {
    const char* locator;
    uint8_t options;
    const char* chunk;
  } chunks[] = {{"LOB00001", 0x02, "hello"}, {"LOB00002", 0x06, ""}, {"LOB00003", 0x06, "abcdefghijklmnopqrst"}};
  for (const auto& c : chunks) {
    uint32_t length = uint32_t(strlen(c.chunk));
    // addLOBDescriptor reserves length bytes for the chunk. GetLOBDataPointer then points at them,
    // so the copy must follow the descriptor it belongs to. The empty chunk copies nothing.
    ASSERT_EQ(reply.addLOBDescriptor(c.locator, c.options, length), PI_OK);
    memcpy(reply.GetLOBDataPointer(), c.chunk, length);
  }
  ASSERT_EQ(segment.ClosePart(reply), PI_OK);
  WriteLOBReplyPart written(segment.addWriteLOBPart());
  ASSERT_EQ(written.addLOBDescriptor("WLOB0001"), PI_OK);
  ASSERT_EQ(written.addLOBDescriptor("WLOB0002"), PI_OK);
  ASSERT_EQ(segment.ClosePart(written), PI_OK);
  FindLOBReplyPart found(segment.addFindLOBPart());
  ASSERT_EQ(found.addOffset(17), PI_OK);
  ASSERT_EQ(found.addOffset(-1), PI_OK);
  ASSERT_EQ(segment.ClosePart(found), PI_OK);
}

// One reply golden: its file name, the buffer size to write it into and the function that fills
// it.
struct ReplyCase {
  const char* golden;
  size_t capacity;
  void (*write)(ReplyPacket&);
};
const ReplyCase kReplies[] = {
    {"error_reply_le", 512, writeErrorReply},
    {"result_reply_le", 1024, writeResultReply},
    {"lob_reply_le", 512, writeLOBReply},
};

// Each reply is written into its own stale buffer of the listed capacity, reset to that size,
// filled, and compared with the golden bytes.
TEST(GoldenPackets, RepliesAreWrittenAsPythonWritesThem) {
  for (const ReplyCase& c : kReplies) {
    SCOPED_TRACE(c.golden);
    std::vector<uint8_t> buffer = staleBuffer(c.capacity);
    ReplyPacket packet(buffer.data(), buffer.size());
    packet.reset(buffer.size());
    c.write(packet);
    expectWire(packet, c.golden);
  }
}

// A received reply: validated over exactly the bytes that came.
ReplyPacket received(std::vector<uint8_t>& bytes, EndiannessEnum order = Endianness_LittleEndian) {
  // The byte order passed here is the one the bytes are in. It defaults to little-endian, the
  // order the "_le" goldens use.
  ReplyPacket packet(bytes.data(), bytes.size(), order);
  EXPECT_TRUE(packet.validate(bytes.size()));
  return packet;
}

// Reads the three records of the first segment through the part's iterator, checking each record's
// offset within the part and all its fields. The loop must stop after exactly three.
TEST(GoldenPackets, ErrorRecordsAreReadFromPythonsReply) {
  std::vector<uint8_t> bytes = readGolden("error_reply_le.bin");
  ReplyPacket packet = received(bytes);
  ReplySegment first = packet.GetFirstSegment();
  ASSERT_TRUE(first.isValid());
  EXPECT_EQ(first.getSegmentKind().raw(), SegmentKind_Error);
  ErrorPart errors(first.FindPart(PartKind_Error));
  // Per-record expectations. The first record has an empty text and the second a negative code.
  const struct {
    uint32_t offset;
    int32_t code;
    uint32_t position;
    ErrorLevelEnum level;
    const char* state;
    const char* text;
  } want[] = {{0, 259, 0, ErrorLevel_Warning, "01000", ""},
              {24, -10709, 17, ErrorLevel_Error, "HY000", "timeout"},
              {56, 1, 42, ErrorLevel_FatalError, "42000", "syntax error"}};
  size_t n = 0;
  for (ErrorPart::ConstIterator it = errors.begin(); it != errors.end(); ++it, ++n) {
    ASSERT_LT(n, 3u);
    EXPECT_EQ(it.getOffset(), want[n].offset);
    EXPECT_EQ(it.getErrorCode(), want[n].code);
    EXPECT_EQ(it.getErrorPosition(), want[n].position);
    EXPECT_EQ(it.getErrorLevel(), want[n].level);
    EXPECT_EQ(std::string(it.getSQLState(), 5), want[n].state);
    EXPECT_EQ(std::string(it.getErrorText(), it.getErrorTextLength()), want[n].text);
  }
  EXPECT_EQ(n, 3u);

  ReplySegment second = packet.GetNextSegment(first);
  EXPECT_EQ(second.getFunctionCode(), FunctionCode_Update);
  ErrorPart single(second.FindPart(PartKind_Error));
  ErrorPart::ConstIterator it = single.begin();
  ASSERT_NE(it, single.end());
  EXPECT_EQ(it.getErrorCode(), 301);
  EXPECT_EQ(std::string(it.getErrorText(), it.getErrorTextLength()), "unique constraint");
  // The second segment's part holds one record, so a single increment reaches end.
  EXPECT_EQ(++it, single.end());
}

// FindParts looks up eight kinds at once and returns how many it found. The Error part was never
// written, so the count is 7 and the eighth slot stays invalid.
TEST(GoldenPackets, ResultPartsAreReadFromPythonsReply) {
  std::vector<uint8_t> bytes = readGolden("result_reply_le.bin");
  ReplyPacket packet = received(bytes);
  ReplySegment segment = packet.GetFirstSegment();
  // The true passed to addSegment in writeResultReply reads back as segment options 1.
  EXPECT_EQ(segment.getReplySegmentOptions(), 1);
  const PartKindEnum kinds[] = {
      PartKind_ResultSetID,      PartKind_RowsAffected,        PartKind_TableLocation, PartKind_TransactionFlags,
      PartKind_StatementContext, PartKind_TopologyInformation, PartKind_TransactionID, PartKind_Error};
  Part parts[8];
  EXPECT_EQ(segment.FindParts(8, kinds, parts), 7);
  EXPECT_FALSE(parts[7].isValid());

  char rsid[8];
  ASSERT_EQ(ResultSetIDPart(parts[0]).getResultSetID(rsid), PI_OK);
  EXPECT_EQ(std::string(rsid, 8), "RSID0001");
  RowsAffectedPart rows(parts[1]);
  int32_t count = 0;
  ASSERT_EQ(rows.getRowsAffected(count), PI_OK);
  EXPECT_EQ(count, UPDATE_COUNT_SUCCESS_NO_INFO);
  // next moves to the following count, and after the second one the getter reports
  // PI_NO_DATA_FOUND.
  rows.next();
  ASSERT_EQ(rows.getRowsAffected(count), PI_OK);
  EXPECT_EQ(count, 5);
  rows.next();
  EXPECT_EQ(rows.getRowsAffected(count), PI_NO_DATA_FOUND);
  TableLocationPart location(parts[2]);
  // Index 1 picks the second volume ID, 7.
  location.setIndex(1);
  int32_t volume = 0;
  ASSERT_EQ(location.getVolumeID(volume), PI_OK);
  EXPECT_EQ(volume, 7);

  TransactionFlagPart flags(parts[3]);
  EXPECT_TRUE(flags.isCommitted());
  EXPECT_TRUE(flags.isWriteTransactionStarted());
  EXPECT_FALSE(flags.isRolledBack());
  EXPECT_FALSE(flags.isNoWriteTransactionStarted());
  EXPECT_FALSE(flags.isSessionClosingTransactionErrror());
  // The DDL flag was written as false. The getter returns true because the flag is present, and
  // overwrites the preset true with false.
  bool ddl = true;
  EXPECT_TRUE(flags.getDDLAutoCommit(ddl));
  EXPECT_FALSE(ddl);

  StatementContextPart context(parts[4]);
  ASSERT_EQ(context.findOption(StatementContext_StatementSequenceInfo), PI_OK);
  int16_t length = 0;
  const unsigned char* sequence = context.getOptionBinaryValue(length);
  ASSERT_EQ(length, 10);
  EXPECT_EQ(sequence[9], 0xA9);

  TopologyInformationPart topology(parts[5]);
  // rewind puts the cursor on the first line. findOption searches only the current line, so
  // LoadFactor is missing there and found only after nextLine. A third nextLine has no line to go
  // to.
  ASSERT_EQ(topology.rewind(), PI_OK);
  EXPECT_EQ(topology.getOptionsInLine(), 4);
  ASSERT_EQ(topology.findOption(TopologyInformation_HostName), PI_OK);
  const char* host = topology.getOptionStringValue(length);
  EXPECT_EQ(std::string(host, size_t(length)), "host-a");
  ASSERT_EQ(topology.findOption(TopologyInformation_IsMaster), PI_OK);
  EXPECT_TRUE(topology.getOptionBoolValue());
  EXPECT_EQ(topology.findOption(TopologyInformation_LoadFactor), PI_NO_DATA_FOUND);
  ASSERT_EQ(topology.nextLine(), PI_OK);
  ASSERT_EQ(topology.findOption(TopologyInformation_HostPortNumber), PI_OK);
  EXPECT_EQ(topology.getOptionIntValue(), 30041);
  ASSERT_EQ(topology.findOption(TopologyInformation_LoadFactor), PI_OK);
  EXPECT_EQ(topology.getOptionDoubleValue(), 0.5);
  EXPECT_EQ(topology.nextLine(), PI_NO_DATA_FOUND);

  uint32_t offset = 0, idLength = 0;
  // The transaction ID part holds one variable field, read from offset 0.
  const unsigned char* id = parts[6].getNextVariableLengthString(offset, idLength);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id), idLength), longValue(300));
}

// Steps through the three read-LOB descriptors, checking each one's offset within the part.
// nextLOB still returns PI_OK after the third descriptor, and only the call after that reports
// PI_NO_DATA_FOUND.
TEST(GoldenPackets, LOBDescriptorsAreReadFromPythonsReply) {
  std::vector<uint8_t> bytes = readGolden("lob_reply_le.bin");
  ReplyPacket packet = received(bytes);
  ReplySegment segment = packet.GetFirstSegment();
  ReadLOBReplyPart reply(segment.FindPart(PartKind_ReadLOBReply));
  const struct {
    const char* locator;
    uint8_t options;
    const char* chunk;
    uint32_t offset;
  } want[] = {
      {"LOB00001", 0x02, "hello", 0}, {"LOB00002", 0x06, "", 21}, {"LOB00003", 0x06, "abcdefghijklmnopqrst", 37}};
  for (const auto& w : want) {
    EXPECT_EQ(reply.getOffset(), w.offset);
    char locator[8];
    uint8_t options = 0;
    const unsigned char* chunk = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(reply.getLocatorID(locator), PI_OK);
    EXPECT_EQ(std::string(locator, 8), w.locator);
    ASSERT_EQ(reply.getOptions(options), PI_OK);
    EXPECT_EQ(options, w.options);
    ASSERT_EQ(reply.getLOBChunk(chunk, length), PI_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk), length), w.chunk);
    ASSERT_EQ(reply.nextLOB(), PI_OK);
  }
  EXPECT_EQ(reply.nextLOB(), PI_NO_DATA_FOUND);

  WriteLOBReplyPart written(segment.FindPart(PartKind_WriteLOBReply));
  char locator[8];
  // The cursor starts on the first locator, so one nextLOB reaches WLOB0002, and a second finds
  // nothing.
  ASSERT_EQ(written.nextLOB(), PI_OK);
  ASSERT_EQ(written.getLocatorID(locator), PI_OK);
  EXPECT_EQ(std::string(locator, 8), "WLOB0002");
  EXPECT_EQ(written.nextLOB(), PI_NO_DATA_FOUND);

  FindLOBReplyPart found(segment.FindPart(PartKind_FindLOBReply));
  int64_t offset = 0;
  // Offsets come back in written order, -1 included, then PI_NO_DATA_FOUND.
  ASSERT_EQ(found.getNextOffset(offset), PI_OK);
  EXPECT_EQ(offset, 17);
  ASSERT_EQ(found.getNextOffset(offset), PI_OK);
  EXPECT_EQ(offset, -1);
  EXPECT_EQ(found.getNextOffset(offset), PI_NO_DATA_FOUND);
}

// The first write request carries an 11-byte chunk. After nextLOB the second request sits at
// offset 32 within the part, and its write offset of 2^33 needs all 64 bits. A failed nextLOB
// leaves the offset at 32.
TEST(GoldenPackets, WriteLOBRequestsAreReadFromPythonsReply) {
  std::vector<uint8_t> bytes = readGolden("more_kinds_reply_le.bin");
  ReplyPacket packet = received(bytes);
  WriteLOBRequestPart request(packet.GetFirstSegment().FindPart(PartKind_WriteLOBRequest));
  int64_t offset = 0;
  uint32_t length = 0;
  ASSERT_EQ(request.getChunkLength(length), PI_OK);
  EXPECT_EQ(length, 11u);
  ASSERT_NE(request.GetLOBDataPointer(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.GetLOBDataPointer()), length), "first chunk");
  ASSERT_EQ(request.nextLOB(), PI_OK);
  EXPECT_EQ(request.getOffset(), 32u);
  ASSERT_EQ(request.getWriteOffset(offset), PI_OK);
  EXPECT_EQ(offset, int64_t(1) << 33);
  EXPECT_EQ(request.nextLOB(), PI_NO_DATA_FOUND);
  EXPECT_EQ(request.getOffset(), 32u);
}

// Whole packets between the byte orders: python's big-endian packet in
// native order is python's little-endian one, and the other way round.
TEST(GoldenPackets, PacketsConvertBetweenTheByteOrdersAsPythonWritesThem) {
  const struct {
    const char* name;
    bool reply;
  } cases[] = {{"connect_request", false},
               {"error_reply", true},
               {"result_reply", true},
               {"lob_reply", true},
               {"more_kinds_reply", true}};
  // Works on copies, so the golden vectors stay unchanged for the final comparison. The big-endian
  // copy is converted to native and the little-endian copy to big-endian, and each must equal the
  // other golden file byte for byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> big = readGolden(std::string(c.name) + "_be.bin");
    std::vector<uint8_t> little = readGolden(std::string(c.name) + "_le.bin");
    std::vector<uint8_t> toNative = big, fromNative = little;
    if (c.reply) {
      // A reply is validated over its full size in big-endian order before it is converted.
      ReplyPacket packet(toNative.data(), toNative.size(), Endianness_BigEndian);
      ASSERT_TRUE(packet.validate(toNative.size()));
      packet.convertToNative();
      EXPECT_EQ(packet.getEndianness(), Endianness_LittleEndian);
      ReplyPacket back(fromNative.data(), fromNative.size());
      back.convertFromNative(Endianness_BigEndian);
    } else {
      // Requests are attached and converted without a validate step.
      RequestPacket packet = RequestPacket::attach(toNative.data(), toNative.size(), Endianness_BigEndian);
      packet.convertToNative();
      RequestPacket back = RequestPacket::attach(fromNative.data(), fromNative.size());
      back.convertFromNative(Endianness_BigEndian);
    }
    EXPECT_TRUE(toNative == little) << firstDifference(toNative, little);
    EXPECT_TRUE(fromNative == big) << firstDifference(fromNative, big);
  }
}

// Header fields such as the session ID and segment count read correctly while the packet is still
// big-endian. The error part is read only after convertToNative, and its second record must carry
// the negative code and "timeout".
TEST(GoldenPackets, BigEndianRepliesAreReadAfterConversion) {
  std::vector<uint8_t> bytes = readGolden("error_reply_be.bin");
  ReplyPacket packet = received(bytes, Endianness_BigEndian);
  EXPECT_EQ(packet.getSessionID(), 0x0102030405060708ULL);
  EXPECT_EQ(packet.getNumberOfSegments(), 2);
  packet.convertToNative();
  ErrorPart errors(packet.GetFirstSegment().FindPart(PartKind_Error));
  ErrorPart::ConstIterator it = errors.begin();
  ++it;
  ASSERT_NE(it, errors.end());
  EXPECT_EQ(it.getErrorCode(), -10709);
  EXPECT_EQ(std::string(it.getErrorText(), it.getErrorTextLength()), "timeout");
}

}  // namespace
