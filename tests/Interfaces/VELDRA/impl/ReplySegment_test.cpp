// The reply segment reader: server errors from error parts laid out byte by
// byte here from the record layout (code 4, position 4, text length 4,
// level 1, SQL state 5, text; records 8-aligned), transaction actions, and
// the statement context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Communication/Protocol/Packet.hpp"
#include "Interfaces/VELDRA/Connection.hpp"
#include "Interfaces/VELDRA/ConnectionItem.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/ReplySegment.hpp"
#include "api/Communication/Protocol/OptionsPart.hpp"

namespace {

using namespace VELDRA;
using namespace Communication::Protocol;
using VELDRA::ReplySegment;

// Every helper here reaches the client runtime through GetClientRuntime with a null argument and
// 0, so all tests share that one runtime.
ClientRuntime& runtime() { return *GetClientRuntime(nullptr, 0); }
// The runtime's global allocator; the connection, the connection item and the statement context
// buffers below all draw from it.
duz::allocator& alloc() { return runtime().global_allocator(); }

// Little-endian, low byte first: 1234 (0x04D2) gives the bytes D2 04 00 00.
std::string le32(int32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// One error record at its place: head, state, text, zero bytes to size.
std::string record(int32_t code, int32_t position, int8_t level, const std::string& state, const std::string& text,
                   size_t size) {
  // The head takes 4+4+4+1 = 13 bytes, then 5 bytes of state and the text: "careful" makes 13+5+7
  // = 25 bytes.
  std::string r = le32(code) + le32(position) + le32(int32_t(text.size())) + std::string(1, char(level)) + state + text;
  // resize pads with zeros up to size and cuts anything past it, so 25 bytes at size 32 gain 7
  // zeros, while "long text" (27 bytes) at size 24 loses its last 3.
  r.resize(size, '\0');
  return r;
}

// A reply of one segment of kind with one part of kind and data.
class Reply {
 public:
  // Builds a reply packet in a zeroed 4096-byte buffer that the object keeps, so the segment it
  // hands out reads from memory that lives as long as the Reply.
  Reply(SegmentKindEnum segmentKind, PartKindEnum partKind, const std::string& data, int arguments,
        int16_t functionCode = 0)
      : buffer_(4096, '\0') {
    Communication::Protocol::ReplyPacket packet(&buffer_[0], buffer_.size());
    // The packet is reset to the whole buffer before any segment is added.
    packet.reset(buffer_.size());
    Communication::Protocol::ReplySegment s = packet.addSegment(false);
    s.setFunctionCode(FunctionCodeEnum(functionCode));
    // With sp1pk_nil no part is added, giving a segment with no parts; the error and transaction
    // tables use this for their part-less cases.
    if (partKind != sp1pk_nil) {
      Part p = s.AddPart(partKind);
      p.AddData(data.data(), uint32_t(data.size()));
      p.SetArgumentCount(arguments);
      s.ClosePart(p);
    }
    // The segment kind is set after the part is closed, so an error kind can sit on any part, or
    // on none.
    s.setSegmentKind(segmentKind);
    // The protocol segment is wrapped in the VELDRA ReplySegment, whose readers the tests call.
    segment_ = ReplySegment(packet.GetFirstSegment());
  }
  ReplySegment& segment() { return segment_; }

 private:
  std::string buffer_;
  ReplySegment segment_;
};

// conn is declared before citem, so it is built first and its address is ready when ConnectionItem
// takes it.
struct Item {
  Item() : conn(runtime(), alloc()), citem(&conn, runtime(), alloc()) {}
  Connection conn;
  ConnectionItem citem;
};

TEST(ReplySegment, OneWarningGoesInAsOneEntry) {
  Item item;
  // 25 bytes padded to 32, one argument, level 0; the expectations below read level 0 as warning
  // severity.
  Reply reply(SegmentKind_Error, PartKind_Error, record(1234, 5, 0, "01000", "careful", 32), 1);
  // getSQLError returns true for a warning as well, filling the item's error in place.
  EXPECT_TRUE(reply.segment().getSQLError(item.citem.error(), item.citem));
  Error& e = item.citem.error();
  EXPECT_EQ(e.getErrorCode(), 1234);
  EXPECT_EQ(e.getSeverity(), VELDRA_ERROR_SEVERITY_WARNING);
  EXPECT_STREQ(e.getErrorText(), "careful");
  EXPECT_STREQ(e.getSQLState(), "01000");
  EXPECT_FALSE(bool(e)) << "a warning is no error";
}

TEST(ReplySegment, ThreeRecordsAtOffsetsZero24And56) {
  Item item;
  // The records take 13+5+0 = 18 bytes padded to 24, 25 padded to 32 and 30 padded to 32, so they
  // start at 0, 24 and 56 and fill 88 bytes.
  const std::string data = record(1, 0, 1, "HY000", "", 24) + record(2, 7, 2, std::string(5, '\0'), "seven!!", 32) +
                           record(3, 9, 1, "42000", "twelve chars", 32);
  Reply reply(SegmentKind_Error, PartKind_Error, data, 3);
  EXPECT_TRUE(reply.segment().getSQLError(item.citem.error(), item.citem));
  const duz::smart_ptr<Error::ErrorDetailsList>& details = item.citem.error().getErrorDetails();
  ASSERT_TRUE(details.is_valid());
  ASSERT_EQ(details->size(), 3u);
  struct Expected {
    int32_t code;
    int32_t position;
    const char* state;
    const char* text;
  } expected[] = {{1, 0, "HY000", ""}, {2, 7, "", "seven!!"}, {3, 9, "42000", "twelve chars"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ErrorDetails& d = (*details)[i];
    EXPECT_EQ(d.errorcode, expected[i].code);
    EXPECT_EQ(d.position, expected[i].position);
    EXPECT_STREQ(d.sqlstate, expected[i].state);
    EXPECT_STREQ(d.message.c_str(), expected[i].text);
  }
  // Level 2 of the second record is expected as fatal severity.
  EXPECT_EQ(details->at(1).severity, VELDRA_ERROR_SEVERITY_FATAL);
}

// Only a segment that is not of error kind gives false and leaves no current error; an error
// segment whose records are missing or cut is still expected to return true, with 118 as the
// current error code.
TEST(ReplySegment, ErrorsThatAreNotThereOrCutShort) {
  struct Case {
    const char* name;
    SegmentKindEnum kind;
    PartKindEnum part;
    std::string data;
    int arguments;
    bool result;
    // The 27-byte record cut to 20 keeps the 13-byte head, the 5-byte state and 2 bytes of the 9
    // its length field counts.
    int32_t code;  // of the current entry, 0: none
  } cases[] = {
      {"not an error segment", sp1sk_return, PartKind_Error, record(1, 0, 1, "HY000", "x", 24), 1, false, 0},
      {"error segment without error part", SegmentKind_Error, sp1pk_nil, "", 0, true, 118},
      {"counted record not whole", SegmentKind_Error, PartKind_Error,
       record(5, 0, 1, "HY000", "long text", 24).substr(0, 20), 1, true, 118},
      {"text length past the part", SegmentKind_Error, PartKind_Error,
       le32(7) + le32(0) + le32(1000) +
           std::string("\x01"
                       "HY000"
                       "ab",
                       8),
       1, true, 118},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Item item;
    Reply reply(c.kind, c.part, c.data, c.arguments);
    EXPECT_EQ(reply.segment().getSQLError(item.citem.error(), item.citem), c.result);
    EXPECT_EQ(item.citem.error().getErrorCode(), c.code);
  }
}

// Each flag becomes a three-byte triple of flag id, byte 28 and value 1, so {1, 4} gives 6 bytes
// and two arguments.
std::string flags(std::initializer_list<int> set) {
  std::string d;
  for (int f : set) d += std::string{char(f), char(28), char(1)};
  return d;
}

TEST(ReplySegment, TransactionActions) {
  struct Case {
    const char* name;
    std::string flagPart;  // empty: none
    bool autocommit;
    Connection::ExecutionFlags flags;
    MessageTypeEnum request;
    int16_t functionCode;
    TransactionAction expected;
  } cases[] = {
      {"committed, write started", flags({1, 4}), false, Connection::EXECUTE_NONE, MessageType_Execute, 0,
       TA_COMMIT_WITH_WRITETRANS},
      {"committed, write started, autocommit", flags({1, 4}), true, Connection::EXECUTE_NONE, MessageType_Execute, 0,
       TA_COMMIT},
      {"rolled back, no write", flags({0, 5}), false, Connection::EXECUTE_NONE, MessageType_Execute, 0,
       TA_ROLLBACK_WITH_READTRANS},
      {"rolled back, session closing", flags({0, 6}), false, Connection::EXECUTE_NONE, MessageType_Execute, 0,
       TA_CLOSE_SESSION},
      {"rolled back, session closing, autocommit", flags({0, 6}), true, Connection::EXECUTE_NONE, MessageType_Execute,
       0, TA_COMMIT},
      {"write started only", flags({4}), false, Connection::EXECUTE_NONE, MessageType_Execute, 0, TA_WRITETRANS},
      {"prepare without flags, autocommit", "", true, Connection::EXECUTE_PREPARE, MessageType_Prepare, 0,
       TA_READTRANS},
      {"insert without flags", "", false, Connection::EXECUTE_NONE, MessageType_Execute, 2, TA_NONE},
      {"insert without flags, autocommit", "", true, Connection::EXECUTE_NONE, MessageType_Execute, 2, TA_COMMIT},
      {"select without flags", "", false, Connection::EXECUTE_NONE, MessageType_Execute, 5, TA_READTRANS},
      {"rollback without flags", "", true, Connection::EXECUTE_NONE, MessageType_Execute, 12, TA_ROLLBACK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Item item;
    // Without flag bytes no part is added; otherwise the argument count is one per triple, size
    // divided by 3.
    Reply reply(sp1sk_return, c.flagPart.empty() ? sp1pk_nil : PartKind_TransactionFlags, c.flagPart,
                int(c.flagPart.size() / 3), c.functionCode);
    // ddl is passed by reference and starts false in each case.
    bool ddl = false;
    EXPECT_EQ(reply.segment().getTransactionAction(c.autocommit, false, ddl, c.flags, c.request, item.citem.error()),
              c.expected);
  }
  // The autocommit mapping keeps close-session and rollback as they are and turns a read
  // transaction into a commit.
  EXPECT_EQ(ReplySegment::getAutoCommitTransactionAction(TA_CLOSE_SESSION), TA_CLOSE_SESSION);
  EXPECT_EQ(ReplySegment::getAutoCommitTransactionAction(TA_ROLLBACK), TA_ROLLBACK);
  EXPECT_EQ(ReplySegment::getAutoCommitTransactionAction(TA_READTRANS), TA_COMMIT);
}

TEST(ReplySegment, WarningAsCurrentErrorUnderAutocommitCommits) {
  Item item;
  // The item's current error is only a warning; under autocommit, a flagless reply with function
  // code 2 still gives TA_COMMIT, as in the table.
  item.citem.error().addSQLError(100, 0, 0, "01000", "warn", 4, VELDRA_StringEncodingType::Ascii);
  // The one reply serves both calls; only the autocommit argument and the error differ.
  Reply reply(sp1sk_return, sp1pk_nil, "", 0, 2);
  bool ddl = false;
  EXPECT_EQ(reply.segment().getTransactionAction(true, false, ddl, Connection::EXECUTE_NONE, MessageType_Execute,
                                                 item.citem.error()),
            TA_COMMIT);
  Item failed;
  // Without autocommit, a current error of code 259 gives TA_NONE for the same reply.
  failed.citem.error().addSQLError(259, 1, 0, "42000", "bad", 3, VELDRA_StringEncodingType::Ascii);
  EXPECT_EQ(reply.segment().getTransactionAction(false, false, ddl, Connection::EXECUTE_NONE, MessageType_Execute,
                                                 failed.citem.error()),
            TA_NONE);
}

TEST(ReplySegment, StatementContextIsCopiedUnlessEmptyOrCut) {
  struct Case {
    const char* name;
    std::string data;
    // Each item is an option byte, a type byte, a two-byte little-endian length and the bytes;
    // only a type 0x21 item with a length from 1 up to what is left of the part replaces the
    // buffer.
    std::string expected;  // what contextinfo holds afterwards
  } cases[] = {
      {"sequence info",
       std::string("\x01\x21\x04\x00"
                   "ABCD",
                   8),
       "ABCD"},
      {"behind another item",
       std::string("\x02\x03"
                   "\x07\x00\x00\x00"
                   "\x01\x21\x02\x00"
                   "XY",
                   12),
       "XY"},
      {"length 0", std::string("\x01\x21\x00\x00", 4), "old"},
      {"length past the part",
       std::string("\x01\x21\x40\x00"
                   "AB",
                   6),
       "old"},
      {"negative length",
       std::string("\x01\x21\xff\xff"
                   "AB",
                   6),
       "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatementContextInfo info(alloc());
    // The buffer is preloaded with "old" (size and space both 3), so an untouched buffer shows as
    // "old".
    info.m_data = static_cast<unsigned char*>(alloc().allocate(3));
    std::memcpy(info.m_data, "old", 3);
    info.m_size = info.m_space = 3;
    // The argument count is 2 for every case, even those with a single item.
    Reply reply(sp1sk_return, PartKind_StatementContext, c.data, 2);
    reply.segment().getStatementContext(info);
    // Only the first m_size bytes are compared, as the buffer is not NUL-terminated.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.m_data), info.m_size), c.expected);
  }
}

}  // namespace
