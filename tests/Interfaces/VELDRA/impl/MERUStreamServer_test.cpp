// A MERU table stream through the runtime's session: the read callback's
// rows go to the test server in a stream data part, come back in the
// reply's and reach the write callback, with the last-packet mark.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Interfaces/VELDRA/Connection.hpp"
#include "Interfaces/VELDRA/ReplyPacket.hpp"
#include "Interfaces/VELDRA/impl/MERUStreamTranslator.hpp"
#include "Interfaces/VELDRA/impl/RequestPacket.hpp"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "Interfaces/VELDRA/server/TestServer.h"

namespace {

using namespace Communication::Protocol;
using runtime_test::runtime;
using veldra_test::TestServer;

duz::allocator& alloc() { return runtime().global_allocator(); }

// State shared by the two callbacks and the test. It is kept global because the callbacks are
// plain function pointers, and each round resets it.
struct Rows {
  std::vector<uint8_t> sent, received;
  VELDRA_Length receivedRows = 0;
  int readResult = 0;
};
Rows g_rows;

int readRows(SQLStreamParam*, void* buffer, VELDRA_Length length, VELDRA_Length* streamlength, VELDRA_Length* rows,
             void*) {
  // Refuses with 1 when the rows do not fit the offered buffer. Otherwise it copies them and
  // reports 72 bytes as 72 / 24 = 3 rows, matching the table's 24-byte rows.
  if (VELDRA_Length(g_rows.sent.size()) > length) return 1;
  std::memcpy(buffer, g_rows.sent.data(), g_rows.sent.size());
  *streamlength = VELDRA_Length(g_rows.sent.size());
  *rows = VELDRA_Length(g_rows.sent.size() / 24);
  // 0 leaves more rows to come and 100 marks the last packet, as the reply check below expects.
  return g_rows.readResult;
}

int writeRows(SQLStreamParam*, void* buffer, VELDRA_Length rows, VELDRA_Length length, void*) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  g_rows.received.assign(p, p + length);
  g_rows.receivedRows = rows;
  return 0;
}

TEST(MERUStreamServer, RowsTravelToTheServerAndBack) {
  TestServer server;
  server.start();
  VELDRA::Connection connection(runtime(), alloc());
  const int32_t ccid = connection.connect(server.uri().c_str(), 5000);
  ASSERT_NE(ccid, 0) << connection.error().getErrorText();
  VELDRA::ConnectionItem item(&connection, runtime(), alloc());

  SQLStreamParam param;
  std::memset(&param, 0, sizeof param);
  // The table has one column of 24-byte rows under id 5, the id the handle repeats below.
  param.MERUTab.hMERUTab.rowSize = 24;
  param.MERUTab.hMERUTab.colCount = 1;
  param.MERUTab.hMERUTab.MERUTabId = 5;
  param.MERUTab.hMERUTab.colDesc[0] = SQLColumnDesc{1, 0, 0, 24, 0};
  SQLStreamDesc desc = {readRows, writeRows, &param};
  VELDRA::Parameter parameter;
  parameter.m_data = &desc;
  VELDRA::Conversion::MERUStreamTranslator translator(1, "TABLE");
  {
    // Translating the description first records the table in the translator before any rows are
    // put or got.
    std::vector<uint8_t> bytes(Layout::kPartHeaderSize + 4096);
    ParametersPart description(Part(reinterpret_cast<RawPart*>(bytes.data())));
    description.Init(PartKind_Parameters, 0, uint32_t(bytes.size()));
    ASSERT_EQ(translator.translateMERUStreamInput(description, item, &desc, nullptr, 0), VELDRA_OK);
  }

  for (int readResult : {0, 100}) {
    SCOPED_TRACE(readResult);
    g_rows = Rows();
    g_rows.readResult = readResult;
    // Three rows of 24 bytes, byte i holding i * 7 modulo 256, so any shift or cut shows in the
    // comparison.
    for (int i = 0; i < 3 * 24; ++i) g_rows.sent.push_back(uint8_t(i * 7));

    VELDRA::RequestPacket request(connection.runtimeItem());
    ASSERT_EQ(connection.getRequestPacket(request, item.error(), 0), VELDRA_OK);
    RequestSegment segment = request.addSegment(MessageType_MERUStream, false, false, connection, ccid, true);
    ASSERT_TRUE(segment.isValid());
    StreamDataPart rows(segment.AddPart(PartKind_StreamData));
    VELDRA::MERUStreamHandle handle;
    handle.m_merutabid = 5;
    handle.m_requestedrows = 3;
    ASSERT_EQ(translator.putMERUStream(rows, parameter, item, handle, 0), VELDRA_OK);
    ASSERT_EQ(segment.ClosePart(rows), PI_OK);

    VELDRA::ReplyPacket reply;
    bool receiveFailed = true;
    // The physical connection the request is sent on.
    VELDRA::PhysicalConnection* physical = connection.joinToCurrentTransaction(ccid, false, item.error());
    ASSERT_EQ(connection.sqlaexecute(physical, request, reply, VELDRA::Connection::EXECUTE_COMMAND, item.error(),
                                     receiveFailed, nullptr, false),
              VELDRA_OK);
    EXPECT_FALSE(receiveFailed);
    StreamDataPart back(reply.GetFirstSegment().FindPart(PartKind_StreamData));
    ASSERT_TRUE(back.isValid());
    EXPECT_EQ(back.isLastPart(), readResult == 100) << "a read result of 100 marks the last packet";
    int meru_rc = -1;
    // The echoed rows go through getMERUStream to writeRows, which must see 3 rows and exactly the
    // bytes that were sent.
    ASSERT_EQ(translator.getMERUStream(back, parameter, item, handle, meru_rc), VELDRA_OK);
    EXPECT_EQ(meru_rc, 0);
    EXPECT_EQ(g_rows.receivedRows, 3);
    EXPECT_EQ(g_rows.received, g_rows.sent);
  }
}

}  // namespace
