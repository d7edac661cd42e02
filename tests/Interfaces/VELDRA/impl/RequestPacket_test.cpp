// The request packet: the parts addSegment adds as the connection's state
// asks, each checked against the bytes the wire layout gives (written out
// by hand from the layout tables), and moveTo.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces/VELDRA/Connection.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "Interfaces/VELDRA/impl/RequestPacket.hpp"

namespace {

using namespace VELDRA;
using namespace Communication::Protocol;
using VELDRA::RequestPacket;

// All tests share the client runtime from GetClientRuntime with a null argument and 0.
ClientRuntime& runtime() { return *GetClientRuntime(nullptr, 0); }
duz::allocator& alloc() { return runtime().global_allocator(); }

struct Fixture {
  // The connection and the runtime item both use the runtime's global allocator.
  Fixture() : conn(runtime(), alloc()), item(runtime(), alloc()) {}
  // A physical connection added to the connection; its client id.
  int32_t add(int32_t serverId, const char* host, int32_t port, bool abandoned = false) {
    duz::smart_ptr<PhysicalConnection> p;
    // The PhysicalConnection is placement-built into the smart pointer's memory on the global
    // allocator before its fields are set.
    new (p.mem_ref(), alloc()) PhysicalConnection(alloc());
    p->m_server_connection_id = serverId;
    p->m_location.m_primaryHostPort.m_host.assign(host);
    p->m_location.m_primaryHostPort.m_port = port;
    p->m_abandoned = abandoned;
    // The id that addConnection returns is what addSegment and physical take.
    return conn.addConnection(p);
  }
  // It dereferences the lookup without a check, so id must come from add.
  PhysicalConnection& physical(int32_t id) { return *conn.getPhysicalConnectionSet().getConnection(id); }
  // A packet of size bytes on the item's allocator.
  RequestPacket* packet(size_t size = 4096) { return new RequestPacket(alloc().allocate(size), size, item); }
  Connection conn;
  RuntimeItem item;
};

struct PartBytes {
  int kind;
  int arguments;
  std::string data;
};

std::vector<PartBytes> parts(const RequestSegment& segment) {
  std::vector<PartBytes> v;
  // Walks from the first part to the first invalid one, copying getLength bytes of each part's
  // read data along with its kind and argument count.
  for (Part p = segment.getFirstPart(false); p.isValid(); p = segment.GetNextPart(p, false))
    v.push_back({int(p.getPartKind()), p.getArgumentCount(),
                 std::string(reinterpret_cast<const char*>(p.getReadData()), p.getLength())});
  return v;
}

std::vector<int> kinds(const RequestSegment& segment) {
  std::vector<int> v;
  for (const PartBytes& p : parts(segment)) v.push_back(p.kind);
  return v;
}

// The n low bytes of v, low first: le(30041, 4) is 59 75 00 00.
std::string le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char(v >> (8 * i));
  return s;
}

TEST(RequestPacket, StatementContextExceptForStreams) {
  Fixture f;
  const int32_t id = f.add(7, "h", 1);
  StatementContextInfo& info = f.conn.getStatementSequenceInfo();
  const char seq[] = "SEQINFO";
  // sizeof seq counts the closing NUL (8), but only 7 bytes are copied and recorded as the size.
  info.m_data = static_cast<unsigned char*>(alloc().allocate(sizeof seq));
  std::memcpy(info.m_data, seq, sizeof seq - 1);
  info.m_size = info.m_space = sizeof seq - 1;
  struct Case {
    MessageTypeEnum type;
    bool add;
    std::vector<int> kinds;
  } cases[] = {{MessageType_ExecuteDirect, true, {39}},
               {MessageType_ExecuteDirect, false, {}},
               {MessageType_MERUStream, true, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    std::unique_ptr<RequestPacket> p(f.packet());
    RequestSegment s = p->addSegment(c.type, false, false, f.conn, id, c.add);
    ASSERT_TRUE(s.isValid());
    EXPECT_EQ(kinds(s), c.kinds);
    if (!c.kinds.empty()) {
      // Option 1, BSTRING (33), 2-byte length, the bytes.
      EXPECT_EQ(parts(s)[0].data, std::string("\x01\x21\x07\x00", 4) + "SEQINFO");
      EXPECT_EQ(parts(s)[0].arguments, 1);
    }
  }
}

TEST(RequestPacket, SessionContextNeedsAnAnchorAndAPrimary) {
  Fixture f;
  f.conn.setSessionContextHandling(true);
  // Both connections start abandoned, so the first addSegment finds no anchor.
  const int32_t a = f.add(11, "anchor", 30015, true);
  const int32_t b = f.add(12, "primary", 30041, true);
  f.conn.setPrimaryConnection(b);
  f.physical(b).m_sendPrimaryChangedMessage = true;
  {
    std::unique_ptr<RequestPacket> p(f.packet());
    RequestSegment s = p->addSegment(MessageType_ExecuteDirect, true, false, f.conn, b, false);
    // With no anchor, no session context part is written and the flag to send the primary change
    // stays set, so the next segment tries again.
    EXPECT_EQ(kinds(s), std::vector<int>{}) << "every connection abandoned: no anchor";
    EXPECT_EQ(f.conn.getAnchorConnectionId(), 0);
    // The first call passes true in the first flag argument, and the segment reports
    // commit-immediately.
    EXPECT_TRUE(s.isCommitImmediately());
    EXPECT_TRUE(f.physical(b).m_sendPrimaryChangedMessage);
  }
  // Once a is no longer abandoned it becomes the anchor, and part kind 34 carries six options.
  f.physical(a).m_abandoned = false;
  std::unique_ptr<RequestPacket> p(f.packet());
  RequestSegment s = p->addSegment(MessageType_ExecuteDirect, false, true, f.conn, b, false);
  EXPECT_EQ(f.conn.getAnchorConnectionId(), a);
  ASSERT_EQ(kinds(s), std::vector<int>{34});
  EXPECT_EQ(parts(s)[0].arguments, 6);
  // Options 1 to 3 hold the primary's server id (type 3, four bytes), host (type 0x1d, two-byte
  // length, "primary" is 7) and port; options 4 to 6 hold the same for the anchor.
  const std::string expected = std::string("\x01\x03", 2) + le(12, 4) + std::string("\x02\x1d\x07\x00", 4) + "primary" +
                               std::string("\x03\x03", 2) + le(30041, 4) + std::string("\x04\x03", 2) + le(11, 4) +
                               std::string("\x05\x1d\x06\x00", 4) + "anchor" + std::string("\x06\x03", 2) +
                               le(30015, 4);
  EXPECT_EQ(parts(s)[0].data, expected);
  EXPECT_FALSE(f.physical(b).m_sendPrimaryChangedMessage) << "sent once";
  // The second call passes true in the next flag argument, and the scroll-insensitive bit is set
  // in the command options.
  EXPECT_NE(s.getCommandOptions() & (1u << CommandOption_SCROLL_INSENSITIVE), 0u);
}

TEST(RequestPacket, ClientInfoPairsWithNullValuesAsTheServerTakesThem) {
  struct Case {
    bool nulls;
    std::string valueField;  // of the value marked empty (null)
  } cases[] = {{true, "\xff"}, {false, std::string("\x00", 1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nulls);
    Fixture f;
    f.conn.setClientInfoNullValueSupported(c.nulls);
    // Set in the order APPLICATION, EMPTY, BLANK, but written in key order, with each field a
    // length byte and its bytes (0x0b = 11 for "APPLICATION").
    f.conn.setClientInfo("APPLICATION", "app");
    f.conn.setClientInfo("EMPTY", nullptr);
    f.conn.setClientInfo("BLANK", "");
    const int32_t id = f.add(1, "h", 1);
    // A connection added after the client info is set starts with m_sendClientInfo on.
    ASSERT_TRUE(f.physical(id).m_sendClientInfo);
    std::unique_ptr<RequestPacket> p(f.packet());
    RequestSegment s = p->addSegment(MessageType_ExecuteDirect, false, false, f.conn, id, false);
    ASSERT_EQ(kinds(s), std::vector<int>{57});
    EXPECT_EQ(parts(s)[0].arguments, 3) << "one per pair";
    // In the order of the keys; an empty text that is not null is a field
    // of length 0 either way.
    EXPECT_EQ(parts(s)[0].data,
              "\x0b"
              "APPLICATION"
              "\x03"
              "app"
              "\x05"
              "BLANK" +
                  std::string("\x00", 1) +
                  "\x05"
                  "EMPTY" +
                  c.valueField);
    // Writing the part clears the flag, so the next segment for this connection carries no client
    // info.
    EXPECT_FALSE(f.physical(id).m_sendClientInfo);
    std::unique_ptr<RequestPacket> again(f.packet());
    EXPECT_EQ(kinds(again->addSegment(MessageType_ExecuteDirect, false, false, f.conn, id, false)), std::vector<int>{});
  }
}

TEST(RequestPacket, ClientInfoThatDoesNotFitGivesAnEmptySegment) {
  Fixture f;
  f.conn.setClientInfo("KEY", std::string(300, 'v').c_str());
  const int32_t id = f.add(1, "h", 1);
  // 32+24+16+64 = 136 bytes in all, less than the 300-byte value alone.
  std::unique_ptr<RequestPacket> p(f.packet(32 + 24 + 16 + 64));
  // When the part does not fit, addSegment gives an invalid segment instead of a segment without
  // the part.
  EXPECT_FALSE(p->addSegment(MessageType_ExecuteDirect, false, false, f.conn, id, false).isValid());
  EXPECT_TRUE(f.physical(id).m_sendClientInfo) << "still to be sent";
}

TEST(RequestPacket, ProfileTimesAreUnknownAndStoredLater) {
  Fixture f;
  f.conn.setProfiling(true);
  const int32_t id = f.add(1, "h", 1);
  std::unique_ptr<RequestPacket> p(f.packet());
  RequestSegment s = p->addSegment(MessageType_ExecuteDirect, false, false, f.conn, id, false);
  ASSERT_EQ(kinds(s), std::vector<int>{38});
  EXPECT_EQ(parts(s)[0].arguments, 2);
  // Two options of type 4 with 8-byte values, all ones until real times are known.
  const std::string unknown = std::string("\x00\x04", 2) + le(~0ull, 8) + std::string("\x01\x04", 2) + le(~0ull, 8);
  EXPECT_EQ(parts(s)[0].data, unknown);
  // storeProfile writes both times into the part already in the first segment, so no new segment
  // is added.
  EXPECT_EQ(p->storeProfile(1234, 5678), PI_OK);
  EXPECT_EQ(parts(p->GetFirstSegment())[0].data,
            std::string("\x00\x04", 2) + le(1234, 8) + std::string("\x01\x04", 2) + le(5678, 8));
}

TEST(RequestPacket, MoveToCopiesHeaderAndSegmentsOnly) {
  Fixture f;
  const int32_t id = f.add(1, "h", 1);
  std::unique_ptr<RequestPacket> p(f.packet());
  // Commit with true as the first flag argument marks the packet autocommit.
  RequestSegment s = p->addSegment(MessageType_Commit, true, false, f.conn, id, false);
  ASSERT_TRUE(s.isValid());
  EXPECT_TRUE(p->isAutoCommit());
  EXPECT_TRUE(p->moveTo(*p)) << "its own buffer: nothing to copy";

  std::unique_ptr<RequestPacket> big(f.packet(8192));
  ASSERT_TRUE(p->moveTo(*big));
  // Header of 32 bytes plus the varpart: exactly the bytes moveTo copies and compares.
  const size_t used = 32 + p->getVarpartLength();
  EXPECT_EQ(std::memcmp(big->getBuffer(), p->getBuffer(), used), 0);
  EXPECT_TRUE(big->isAutoCommit());

  // A 40-byte buffer is too small for the used bytes, so moveTo returns false.
  std::unique_ptr<RequestPacket> tiny(f.packet(40));
  EXPECT_FALSE(p->moveTo(*tiny)) << "the bytes do not fit";
  // Built with no buffer; moveTo into it fails and its autocommit stays false.
  RequestPacket empty(f.item);
  EXPECT_FALSE(p->moveTo(empty));
  EXPECT_FALSE(empty.isAutoCommit());
}

}  // namespace
