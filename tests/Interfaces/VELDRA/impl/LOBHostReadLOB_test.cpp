// Reading a LOB chunk by chunk from the test server: READLOB requests
// through the runtime's session, the replies' chunks applied to the
// read-LOB object, and the failures a read can meet.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Interfaces/VELDRA/ReplyPacket.hpp"
#include "Interfaces/VELDRA/impl/LOBHost.hpp"
#include "Interfaces/VELDRA/impl/ReplySegment.hpp"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "Interfaces/VELDRA/server/TestServer.h"
#include "api/Communication/Protocol/LOBParts.hpp"
#include "support/environment.h"
#include "support/read_lob_host.h"
#include "support/run_program.h"

namespace {

using namespace Communication::Protocol;
using runtime_test::runtime;
using VELDRA::ConnectionItem;
using VELDRA::LocatorID;
using VELDRA::Conversion::ReadLOB;
using veldra_test::DataScript;
using veldra_test::TestServer;

// Reads a LOB through a read-LOB host double against a local test server. The server's script
// holds one 250-byte LOB under "LOCATOR1" and sends at most 100 bytes per reply. The fixture
// connects before each test and registers read-LOB objects with the host. Each read is a readLOB
// call that sends a request, followed by an update call that applies the reply segment to the LOB.
// Tests check the assembled data, the requests the server received, the call trace, and how errors
// are reported.
duz::allocator& alloc() { return runtime().global_allocator(); }

using Host = veldra_test::ReadLOBHostDouble;

// 250 letters cycling A to Z; with the 100-byte cap this arrives as 100, 100 and 50 bytes, which
// is why three requests are expected.
std::string lobData() {
  std::string data(250, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char('A' + i % 26);
  return data;
}

class ReadLOBFromServer : public ::testing::Test {
 protected:
  // connection_ is declared before item_, so it is built first and the item holds a pointer to a
  // finished object.
  ReadLOBFromServer() : connection_(runtime(), alloc()), item_(&connection_, runtime(), alloc()), host_(alloc()) {}
  void SetUp() override {
    DataScript script;
    script.lobs["LOCATOR1"] = lobData();
    // The cap of 100 is below the 120 bytes each request asks for, so the server decides the chunk
    // sizes.
    script.maxChunk = 100;
    server_.setDataScript(script);
    server_.start();
    // A connection id of 0 means the connect failed; the error text explains why.
    ccid_ = connection_.connect(server_.uri().c_str(), 5000);
    ASSERT_NE(ccid_, 0) << connection_.error().getErrorText();
  }
  ReadLOB* add(const char* locator, VELDRA::ClientConnectionID ccid) {
    // Built with placement new in the runtime allocator, so whoever removes it must call the
    // destructor and deallocate by hand, as the failure test does. The 120 is the chunk read
    // length that each request must carry.
    ReadLOB* lob = new (alloc().allocate(sizeof(ReadLOB))) ReadLOB(3, 1, LocatorID(locator, ccid), 120u, alloc());
    host_.addReadLOB(lob);
    return lob;
  }

  TestServer server_;
  VELDRA::Connection connection_;
  ConnectionItem item_;
  Host host_;
  int32_t ccid_ = 0;
};

TEST_F(ReadLOBFromServer, ChunksArriveUntilTheLastOne) {
  ReadLOB* lob = add("LOCATOR1", ccid_);
  // An error an earlier call left in the item is not this read's.
  item_.error().setRuntimeError(item_, VELDRA::VELDRA_ERR_INVALID_REQUESTPACKET);
  int requests = 0;
  // The request cap ends the loop if isLast is never set.
  while (!lob->isLast() && requests < 10) {
    VELDRA::ReplyPacket reply;
    ASSERT_EQ(host_.readLOB(lob, reply, item_), VELDRA_OK) << item_.error().getErrorText();
    ++requests;
    int updates = -1;
    // Seeded with 7, the counter must come back unchanged.
    uint64_t counter = 7;
    ASSERT_EQ(
        host_.updateSingleReadLOB(lob, ccid_, VELDRA::ReplySegment(reply.GetFirstSegment()), item_, updates, counter),
        VELDRA_OK);
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(counter, 7u);
  }
  EXPECT_EQ(requests, 3) << "100 + 100 + 50 bytes";
  const std::string got(lob->data().begin(), lob->data().end());
  EXPECT_EQ(got, lobData());

  // What the client asked for: one descriptor each, from where the last
  // chunk ended.
  const std::vector<std::string> sent = server_.requests();
  ASSERT_EQ(sent.size(), 3u);
  // Offsets are 1-based and each one starts where the previous 100-byte chunk ended: 1, 101, 201.
  const int64_t offsets[] = {1, 101, 201};
  for (size_t i = 0; i < 3; ++i) {
    std::string copy = sent[i];
    RequestPacket in = RequestPacket::attach(&copy[0], copy.size(), Endianness_LittleEndian);
    RequestSegment segment = in.GetFirstSegment();
    EXPECT_EQ(int(segment.getMessageType().get()), 16);
    ReadLOBRequestPart part(segment.FindPart(PartKind_ReadLOBRequest));
    ASSERT_EQ(part.getArgumentCount(), 1);
    char locator[8];
    int64_t offset = 0;
    uint32_t length = 0;
    ASSERT_EQ(part.getLocatorID(locator), PI_OK);
    ASSERT_EQ(part.getReadOffset(offset), PI_OK);
    ASSERT_EQ(part.getChunkReadLength(length), PI_OK);
    EXPECT_EQ(std::string(locator, 8), "LOCATOR1");
    EXPECT_EQ(offset, offsets[i]);
    EXPECT_EQ(length, 120u);
  }
}

// With the call trace on, the read and both updates write their frames
// with the result code; the chunk's bytes stay out of that trace.
TEST_F(ReadLOBFromServer, CallTraceGivesFramesAndResultsButNoData) {
  runtime_test::TraceState state;
  veldra_test::TempDir tmp;
  const std::string file = tmp.path() + "/readlob.prt";
  ASSERT_TRUE(runtime().getTraceWriter().setFileName(file.c_str()));
  runtime().setTraceOptions("d");
  ReadLOB* lob = add("LOCATOR1", ccid_);
  VELDRA::ReplyPacket reply;
  ASSERT_EQ(host_.readLOB(lob, reply, item_), VELDRA_OK) << item_.error().getErrorText();
  const VELDRA::ReplySegment segment(reply.GetFirstSegment());
  int updates = -1;
  uint64_t counter = 0;
  EXPECT_EQ(host_.updateSingleReadLOB(lob, ccid_, segment, item_, updates, counter), VELDRA_OK);
  Host stranger(alloc());
  // This host has no LOBs registered, so the reply's locator matches nothing and the update fails.
  EXPECT_EQ(stranger.updateReadLOBs(ccid_, segment, item_, updates, counter), VELDRA_NOT_OK) << "unknown locator";
  runtime().setTraceOptions("");
  const std::string trace = veldra_test::readFile(file);
  const std::vector<const char*> expected = {
      ">ReadLOBHost::readLOB\n",
      "<=VELDRA_OK\n>ReadLOBHost::updateSingleReadLOB\n<=VELDRA_OK\n",
      ">ReadLOBHost::updateReadLOBs\n<=VELDRA_NOT_OK\n",
  };
  EXPECT_TRUE(runtime_test::containsInOrder(trace, expected));
  // The first 26 bytes, one full alphabet, must not appear anywhere in the trace.
  EXPECT_EQ(trace.find(lobData().substr(0, 26)), std::string::npos) << trace;
  // Switched off, nothing more is written.
  EXPECT_EQ(host_.updateSingleReadLOB(lob, ccid_, segment, item_, updates, counter), VELDRA_OK);
  EXPECT_EQ(veldra_test::readFile(file), trace);
}

TEST_F(ReadLOBFromServer, FailuresAreRecordedInTheItemsError) {
  struct Case {
    const char* name;
    const char* locator;
    bool otherConnection;
    bool serverCloses;
    int32_t code;  // 0: any
  };
  const Case cases[] = {
      {"unknown locator", "LOCATOR9", false, false, DataScript::UNKNOWN_LOCATOR},
      {"no physical connection", "LOCATOR1", true, false, VELDRA::VELDRA_ERR_INVALID_CONNECTIONID_I},
      {"the server closes", "LOCATOR1", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    item_.error().clear();
    // The fault is armed for the next request number, the count so far plus one, so this case's
    // readLOB meets the closed connection.
    if (c.serverCloses) server_.setFault(TestServer::FaultClose, int(server_.requests().size()) + 1);
    // Adding 5 to the connected id gives an id with no physical connection behind it.
    ReadLOB* lob = add(c.locator, c.otherConnection ? ccid_ + 5 : ccid_);
    VELDRA::ReplyPacket reply;
    EXPECT_EQ(host_.readLOB(lob, reply, item_), VELDRA_NOT_OK);
    EXPECT_TRUE(bool(item_.error()));
    if (c.code != 0) {
      EXPECT_EQ(item_.error().getErrorCode(), c.code);
    }
    EXPECT_TRUE(lob->data().empty());
    // The LOB is unregistered before it is destroyed, so the host keeps no pointer to freed memory
    // into the next case.
    host_.removeReadLOB(lob);
    lob->~ReadLOB();
    alloc().deallocate(lob);
  }
}

}  // namespace
