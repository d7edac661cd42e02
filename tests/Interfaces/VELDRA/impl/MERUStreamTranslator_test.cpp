// The table stream translator: description fields against the python3
// writer (result_parts.py), refusals, input rows from the read callback
// and output rows to the write callback.
#include "Interfaces/VELDRA/impl/MERUStreamTranslator.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces/VELDRA/Connection.hpp"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "Interfaces/VELDRA/impl/runtime_trace.h"
#include "api/Communication/Protocol/TracePacket.hpp"
#include "api/Communication/Protocol/protocol_support.h"

namespace {

using namespace Communication::Protocol;
using protocol_test::GoldenPart;
using protocol_test::goldenPart;
using protocol_test::TraceText;
using runtime_test::runtime;
using VELDRA::ConnectionItem;
using VELDRA::MERUStreamHandle;
using VELDRA::Parameter;
using VELDRA::Conversion::MERUStreamTranslator;

// A part of kind with size bytes of room.
template <class P>
struct PartBuffer {
  // The part's header plus size bytes of room, filled with 0xEE so bytes a call did not write can
  // be recognised. The part is laid over bytes and takes its whole length as its size, so bytes
  // must not be resized.
  PartBuffer(PartKindEnum kind, uint32_t size) : bytes(Layout::kPartHeaderSize + size, 0xEE) {
    part = P(Part(reinterpret_cast<RawPart*>(bytes.data())));
    part.Init(kind, 0, uint32_t(bytes.size()));
  }
  std::vector<uint8_t> bytes;
  P part;
};

// The table of result_parts.py's meru_description.
SQLStreamParam table(uint16_t columns) {
  // A table of the given column count with 24-byte rows, 1000 rows and id 77; the goldens named by
  // column count hold the writer's description of the same table.
  SQLStreamParam param;
  std::memset(&param, 0, sizeof param);
  param.MERUTab.nilPointer = reinterpret_cast<void*>(uintptr_t(0x12345678));
  SQLMERUTabHandle& t = param.MERUTab.hMERUTab;
  t.rowSize = 24;
  t.colCount = columns;
  t.rowCount = 1000;
  t.MERUTabId = 77;
  // colDesc holds at most 256 entries, so for 257 columns only 256 are filled while colCount still
  // says 257. Each column's values vary with i, so a misplaced column shows in the bytes.
  for (uint16_t i = 0; i < columns && i < 256; ++i) {
    t.colDesc[i] = SQLColumnDesc{uint8_t(1 + i % 2), uint8_t(i % 8), int16_t(i), uint16_t(4 + i), uint16_t(4 * i)};
  }
  return param;
}

// What the callbacks saw and answer.
struct Callback {
  // result is what either callback returns; length and rows are what the read callback reports
  // back, whatever bytes it copied.
  int result = 0;
  VELDRA_Length length = 0, rows = 0;
  std::vector<uint8_t> bytes;  // written by the read callback
  int calls = 0;
  // offered and requested start at -1, so a call that never reached the callback can be told apart
  // from one offered 0 bytes.
  VELDRA_Length offered = -1, requested = -1, gotrows = 0, gotlength = 0;
  void* mask = nullptr;
  std::vector<uint8_t> received;
};
Callback g_callback;

int readRows(SQLStreamParam*, void* buffer, VELDRA_Length length, VELDRA_Length* streamlength, VELDRA_Length* rows,
             void* mask) {
  Callback& c = g_callback;
  ++c.calls;
  c.offered = length;
  // *rows arrives holding the handle's requested row count and is then overwritten with the
  // callback's answer.
  c.requested = *rows;
  c.mask = mask;
  // Copies at most the offered bytes but reports c.length regardless, so a test can claim a length
  // beyond the room, such as 1025 of 1024.
  size_t n = c.bytes.size() < size_t(length) ? c.bytes.size() : size_t(length);
  if (n != 0) std::memcpy(buffer, c.bytes.data(), n);
  *streamlength = c.length;
  *rows = c.rows;
  return c.result;
}

int writeRows(SQLStreamParam*, void* buffer, VELDRA_Length rows, VELDRA_Length length, void* mask) {
  Callback& c = g_callback;
  ++c.calls;
  c.gotrows = rows;
  c.gotlength = length;
  c.mask = mask;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  // Copies only for a positive row count; the RESET call passes no rows and no data.
  if (rows > 0) c.received.assign(p, p + length);
  return c.result;
}

class MERUStream : public ::testing::Test {
 protected:
  // The callbacks read a global, so each test starts from a clean one.
  void SetUp() override { g_callback = Callback(); }
  // citem has no connection; the trace tests use a separate connected item.
  ConnectionItem citem{nullptr, runtime(), runtime().global_allocator()};
  MERUStreamTranslator translator{3, "TABLE"};
};

// 0, 1 and 256 columns are the ends of the accepted range, and 28 and 29 sit on either side of the
// header size change noted below.
TEST_F(MERUStream, DescriptionFieldsAreTheWritersBytes) {
  for (uint16_t columns : {0, 1, 28, 29, 256}) {
    SCOPED_TRACE(::testing::Message() << columns << " columns");
    GoldenPart golden = goldenPart("meru_description_" + std::to_string(columns));
    SQLStreamParam param = table(columns);
    SQLStreamDesc desc = {readRows, nullptr, &param};
    PartBuffer<ParametersPart> part(PartKind_Parameters, 4096);
    part.part.m_rowOffset = 5;  // earlier fields of the row
    ASSERT_EQ(translator.translateMERUStreamInput(part.part, citem, &desc, nullptr, 0), VELDRA_OK);
    // The field goes into the current row: m_rowOffset moves on from 5 by the field size, e.g. 5 +
    // 242 = 247 for 28 columns, while the part's length stays 0.
    EXPECT_EQ(part.part.m_rowOffset, 5 + golden.data.size());
    EXPECT_EQ(part.part.m_fieldsize, 0u);
    EXPECT_EQ(part.part.m_fielddataoffset, 0u);
    EXPECT_EQ(part.part.getLength(), 0u);
    const uint8_t* at = part.part.getReadData() + 5;
    EXPECT_EQ(std::vector<uint8_t>(at, at + golden.data.size()), golden.data);
    // descriptionFieldSize gives the size without writing, so it must agree with the bytes
    // actually written.
    EXPECT_EQ(MERUStreamTranslator::descriptionFieldSize(columns), golden.data.size());
    EXPECT_EQ(translator.getStreamRowSize(), 24u);
  }
  // 28 columns: L = 240 behind a 2-byte header; 29: 248 behind 4 bytes.
  EXPECT_EQ(MERUStreamTranslator::descriptionFieldSize(28), 2u + 240u);
  EXPECT_EQ(MERUStreamTranslator::descriptionFieldSize(29), 4u + 248u);
}

// A refused translation must leave the part's bytes as they were and set the listed error; a table
// with only a write callback is accepted.
TEST_F(MERUStream, TranslationRefusals) {
  SQLStreamParam param = table(2);
  SQLStreamParam wide = table(257);
  SQLStreamDesc neither = {nullptr, nullptr, &param}, noparam = {readRows, writeRows, nullptr},
                writeonly = {nullptr, writeRows, &param}, toowide = {readRows, nullptr, &wide};
  struct Case {
    const char* what;
    const void* data;
    uint32_t fieldsize;
    VELDRA_Retcode rc;
    int32_t error;
  } cases[] = {
      {"no descriptor", nullptr, 0, VELDRA_NOT_OK, VELDRA::VELDRA_ERR_NULL_STREAMHANDLE_I},
      {"no stream parameter", &noparam, 0, VELDRA_NOT_OK, VELDRA::VELDRA_ERR_NULL_STREAMPARAM_I},
      {"no callback", &neither, 0, VELDRA_NOT_OK, VELDRA::VELDRA_ERR_STREAM_NO_FUNCTION_I},
      {"a field being written", &writeonly, 7, VELDRA_NOT_OK, VELDRA::VELDRA_ERR_CONVERSION_FAILED_ISS},
      {"257 columns", &toowide, 0, VELDRA_NOT_OK, VELDRA::VELDRA_ERR_CONVERSION_FAILED_ISS},
      {"write callback only", &writeonly, 0, VELDRA_OK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    citem.error().clear();
    PartBuffer<ParametersPart> part(PartKind_Parameters, 256);
    // A non-zero m_fieldsize marks a field already being written, which the translator refuses.
    part.part.m_fieldsize = c.fieldsize;
    std::vector<uint8_t> before = part.bytes;
    EXPECT_EQ(translator.translateMERUStreamInput(part.part, citem, c.data, nullptr, 0), c.rc);
    EXPECT_EQ(citem.error().getErrorCode(), c.error);
    if (c.rc != VELDRA_OK) {
      EXPECT_EQ(part.bytes, before);
    }
  }
  // The row size stays at 24 from the last accepted case.
  EXPECT_EQ(translator.getStreamRowSize(), 24u);
  ParametersPart nopart;
  // A call with no descriptor sets the row size to 0 even though it is refused; its result is not
  // checked here.
  translator.translateMERUStreamInput(nopart, citem, nullptr, nullptr, 0);
  EXPECT_EQ(translator.getStreamRowSize(), 0u);
}

TEST_F(MERUStream, FullParametersPartWritesNothing) {
  SQLStreamParam param = table(28);
  SQLStreamDesc desc = {readRows, nullptr, &param};
  // 242 bytes of field: 10 in the row already leave 241 short by one.
  PartBuffer<ParametersPart> part(PartKind_Parameters, 251);
  // 10 + 242 = 252 bytes exceed the 251 of room by one.
  part.part.m_rowOffset = 10;
  std::vector<uint8_t> before = part.bytes;
  // A full part is not an error: nothing is written, the offsets stay where they were and citem
  // holds no error.
  EXPECT_EQ(translator.translateMERUStreamInput(part.part, citem, &desc, nullptr, 0), VELDRA_BUFFER_FULL);
  EXPECT_EQ(part.bytes, before);
  EXPECT_EQ(part.part.m_fieldsize, 0u);
  EXPECT_EQ(part.part.m_fielddataoffset, 0u);
  EXPECT_EQ(part.part.m_rowOffset, 10u);
  EXPECT_FALSE(bool(citem.error()));
  // 9 + 242 = 251 fits exactly, and the row offset ends at the part's end.
  part.part.m_rowOffset = 9;
  EXPECT_EQ(translator.translateMERUStreamInput(part.part, citem, &desc, nullptr, 0), VELDRA_OK);
  EXPECT_EQ(part.part.m_rowOffset, 251u);
}

// The aligned size is the next multiple of 8 strictly above the row size: 8 gives 16, 17 gives 24,
// and 65535 gives 65536, which a 16-bit row size could not hold.
TEST_F(MERUStream, AlignedRowSize) {
  SQLStreamParam param = table(1);
  SQLStreamDesc desc = {readRows, nullptr, &param};
  for (auto c : {std::make_pair(0u, 8u), std::make_pair(7u, 8u), std::make_pair(8u, 16u), std::make_pair(16u, 24u),
                 std::make_pair(17u, 24u), std::make_pair(24u, 32u), std::make_pair(65535u, 65536u)}) {
    param.MERUTab.hMERUTab.rowSize = uint16_t(c.first);
    PartBuffer<ParametersPart> part(PartKind_Parameters, 256);
    ASSERT_EQ(translator.translateMERUStreamInput(part.part, citem, &desc, nullptr, 0), VELDRA_OK);
    EXPECT_EQ(translator.getAlignedStreamRowSize(), c.second) << "row size " << c.first;
  }
}

// The raw 16-bit argument count in the part header.
int16_t count16(const std::vector<uint8_t>& bytes) { return Layout::load<int16_t>(&bytes[Layout::kPartArgumentCount]); }
// The raw 32-bit count, which carries the rows once the 16-bit field cannot.
int32_t count32(const std::vector<uint8_t>& bytes) {
  return Layout::load<int32_t>(&bytes[Layout::kPartBigArgumentCount]);
}

// The read callback is offered the part's 1024 bytes less the reserve, or 0 when the reserve is
// larger. A reported length above that offer, or a negative one, is an overflow, and any failure
// leaves the header as it was.
TEST_F(MERUStream, InputRowsFromTheReadCallback) {
  GoldenPart golden = goldenPart("meru_stream");
  const VELDRA_Length size = VELDRA_Length(golden.data.size());
  struct Case {
    const char* what;
    int result;
    VELDRA_Length length, rows;
    size_t reserved;
    VELDRA_Retcode rc;
    int32_t error;
    int16_t count16;
    int32_t count32;
    bool last;
  } cases[] = {
      {"rows", 0, size, 6, 0, VELDRA_OK, 0, 6, 0, false},
      {"no more data", 100, size, 6, 0, VELDRA_OK, 0, 6, 0, true},
      {"32766 rows", 0, size, 32766, 0, VELDRA_OK, 0, 32766, 0, false},
      {"32767 rows", 0, size, 32767, 0, VELDRA_OK, 0, -1, 32767, false},
      {"all the room", 0, 1024, 1, 0, VELDRA_OK, 0, 1, 0, false},
      {"beyond the room", 0, 1025, 1, 0, VELDRA_NOT_OK, VELDRA::VELDRA_ERR_STREAM_OVERFLOW_III, 0, 0, false},
      {"beyond what is left after the reserve", 100, 1000, 1, 100, VELDRA_NOT_OK,
       VELDRA::VELDRA_ERR_STREAM_OVERFLOW_III, 0, 0, false},
      {"reserve above the room", 0, 1, 1, 5000, VELDRA_NOT_OK, VELDRA::VELDRA_ERR_STREAM_OVERFLOW_III, 0, 0, false},
      {"negative length", 0, -1, 1, 0, VELDRA_NOT_OK, VELDRA::VELDRA_ERR_STREAM_OVERFLOW_III, 0, 0, false},
      {"callback error", -2, size, 6, 0, VELDRA_NOT_OK, VELDRA::VELDRA_ERR_STREAM_ERROR_INPUT_II, 0, 0, false},
  };
  SQLStreamParam param = table(2);
  SQLStreamDesc desc = {readRows, nullptr, &param};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_callback = Callback();
    g_callback.result = c.result;
    g_callback.length = c.length;
    g_callback.rows = c.rows;
    g_callback.bytes = golden.data;
    citem.error().clear();
    PartBuffer<StreamDataPart> part(PartKind_StreamData, 1024);
    MERUStreamHandle handle;
    handle.m_requestedrows = 40;
    handle.m_merutabid = 77;
    Parameter parameter;
    parameter.m_data = &desc;
    const std::vector<uint8_t> header(part.bytes.begin(), part.bytes.begin() + Layout::kPartHeaderSize);
    EXPECT_EQ(translator.putMERUStream(part.part, parameter, citem, handle, c.reserved), c.rc);
    EXPECT_EQ(g_callback.calls, 1);
    // The handle's 40 requested rows reach the callback through *rows.
    EXPECT_EQ(g_callback.requested, 40);
    // With a reserve of 100 the offer is 1024 - 100 = 924, so a claimed 1000 bytes overflows. A
    // reserve of 5000 offers 0 bytes, yet the callback is still called once.
    EXPECT_EQ(g_callback.offered, VELDRA_Length(c.reserved < 1024 ? 1024 - c.reserved : 0));
    EXPECT_EQ(g_callback.mask, nullptr);
    EXPECT_EQ(citem.error().getErrorCode(), c.error);
    if (c.rc != VELDRA_OK) {
      EXPECT_EQ(std::vector<uint8_t>(part.bytes.begin(), part.bytes.begin() + Layout::kPartHeaderSize), header);
      continue;
    }
    // Up to 32766 rows the 16-bit count holds them and the 32-bit one stays 0. With 32767 rows the
    // 16-bit count becomes -1 and the 32-bit field holds 32767, while getArgumentCount returns the
    // row count either way.
    EXPECT_EQ(count16(part.bytes), c.count16);
    EXPECT_EQ(count32(part.bytes), c.count32);
    EXPECT_EQ(part.part.getArgumentCount(), c.rows);
    EXPECT_EQ(part.part.getLength(), uint32_t(c.length));
    // A read result of 100 sets the last-part mark.
    EXPECT_EQ(part.part.isLastPart(), c.last);
    // Only cases that report the golden's full length are compared byte for byte.
    if (c.length == size) {
      EXPECT_EQ(std::vector<uint8_t>(part.part.getReadData(), part.part.getReadData() + size), golden.data);
    }
  }
}

// A parameter's data is the stream descriptor itself, or, with m_addrbound set, the address of a
// pointer to it. Null at either level is a null stream handle, and a descriptor lacking the
// callback its direction needs is refused before any call.
TEST_F(MERUStream, StreamDescriptorsOfTheParameter) {
  SQLStreamParam param = table(2);
  SQLStreamDesc readonly = {readRows, nullptr, &param}, writeonly = {nullptr, writeRows, &param};
  SQLStreamDesc* bound = &readonly;
  SQLStreamDesc* none = nullptr;
  PartBuffer<StreamDataPart> part(PartKind_StreamData, 64);
  MERUStreamHandle handle;
  handle.m_masklength = 3;
  int rc = -1;
  struct Case {
    const char* what;
    void* data;
    bool addrbound;
    bool input;
    int32_t error;
  } cases[] = {
      {"null", nullptr, false, true, VELDRA::VELDRA_ERR_NULL_STREAMHANDLE_I},
      {"null output", nullptr, false, false, VELDRA::VELDRA_ERR_NULL_STREAMHANDLE_I},
      {"bound to null", &none, true, true, VELDRA::VELDRA_ERR_NULL_STREAMHANDLE_I},
      {"bound address null", nullptr, true, false, VELDRA::VELDRA_ERR_NULL_STREAMHANDLE_I},
      {"input without read callback", &writeonly, false, true, VELDRA::VELDRA_ERR_STREAMHANDLE_NOTINPUT_I},
      {"output without write callback", &readonly, false, false, VELDRA::VELDRA_ERR_STREAMHANDLE_NOTOUTPUT_I},
      {"bound input", &bound, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_callback = Callback();
    citem.error().clear();
    Parameter parameter;
    parameter.m_data = c.data;
    parameter.m_addrbound = c.addrbound;
    const VELDRA_Retcode got = c.input ? translator.putMERUStream(part.part, parameter, citem, handle, 0)
                                       : translator.getMERUStream(part.part, parameter, citem, handle, rc);
    EXPECT_EQ(got, c.error == 0 ? VELDRA_OK : VELDRA_NOT_OK);
    EXPECT_EQ(citem.error().getErrorCode(), c.error);
    // A refused call never reaches a callback.
    EXPECT_EQ(g_callback.calls, c.error == 0 ? 1 : 0);
    if (c.error == 0) {
      // The callback's mask argument is the handle's m_mask.
      EXPECT_EQ(g_callback.mask, static_cast<void*>(handle.m_mask));
    }
  }
}

// The part's argument count and data decide whether the write callback runs. 6 rows of 12 bytes
// need the golden's 72, while 7 rows need 84 and 6 rows in 71 bytes fall short, so those are
// invalid replies refused before any call.
TEST_F(MERUStream, OutputRowsToTheWriteCallback) {
  GoldenPart golden = goldenPart("meru_stream");
  SQLStreamParam param = table(2);
  param.MERUTab.hMERUTab.rowSize = 12;  // the writer's rows: int32, int64
  SQLStreamDesc desc = {nullptr, writeRows, &param};
  PartBuffer<ParametersPart> description(PartKind_Parameters, 256);
  // Translating first gives the translator the 12-byte row size that the rows are checked against.
  ASSERT_EQ(translator.translateMERUStreamInput(description.part, citem, &desc, nullptr, 0), VELDRA_OK);
  struct Case {
    const char* what;
    int32_t rows;
    size_t bytes;
    int result;
    VELDRA_Retcode rc;
    int meru_rc;
    int calls;
    int32_t error;
  } cases[] = {
      {"rows", 6, golden.data.size(), 0, VELDRA_OK, 0, 1, 0},
      {"no rows", 0, 0, 0, VELDRA_OK, 100, 0, 0},
      {"negative rows", -5, 0, 0, VELDRA_OK, 100, 0, 0},
      {"reset", MERUStreamHandle::RESET, 0, 0, VELDRA_OK, 0, 1, 0},
      {"callback says no more data", 6, golden.data.size(), 100, VELDRA_NOT_OK, 100, 1,
       VELDRA::VELDRA_ERR_STREAM_ERROR_OUTPUT_I},
      {"more rows than the data holds", 7, golden.data.size(), 0, VELDRA_NOT_OK, -1, 0,
       VELDRA::VELDRA_ERR_INVALID_REPLYPACKET},
      {"rows one byte short", 6, golden.data.size() - 1, 0, VELDRA_NOT_OK, -1, 0,
       VELDRA::VELDRA_ERR_INVALID_REPLYPACKET},
      {"32767 rows in 72 bytes", 32767, golden.data.size(), 0, VELDRA_NOT_OK, -1, 0,
       VELDRA::VELDRA_ERR_INVALID_REPLYPACKET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_callback = Callback();
    g_callback.result = c.result;
    citem.error().clear();
    PartBuffer<StreamDataPart> part(PartKind_StreamData, 1024);
    part.part.AddData(golden.data.data(), uint32_t(c.bytes));
    part.part.SetArgumentCount(c.rows);
    MERUStreamHandle handle;
    Parameter parameter;
    parameter.m_data = &desc;
    // meru_rc starts at -1. It ends as 0 after a normal call, 100 when there are no rows or the
    // callback answers 100, and stays -1 when the reply is refused.
    int meru_rc = -1;
    EXPECT_EQ(translator.getMERUStream(part.part, parameter, citem, handle, meru_rc), c.rc);
    EXPECT_EQ(meru_rc, c.meru_rc);
    EXPECT_EQ(g_callback.calls, c.calls);
    EXPECT_EQ(citem.error().getErrorCode(), c.error);
    // RESET reaches the callback as -2 rows with length 0, so data is compared only for positive
    // row counts.
    if (c.calls == 1) {
      EXPECT_EQ(g_callback.gotrows, c.rows);
      EXPECT_EQ(g_callback.gotlength, VELDRA_Length(c.bytes));
      if (c.rows > 0) {
        EXPECT_EQ(g_callback.received, golden.data);
      }
    }
  }
}

// The stream calls' trace lines in order, by the traces that are on: the
// call trace ("d") writes the frames with their result codes, the SQL
// trace ("a") the lengths and row counts around the callbacks and what
// they returned; the packet and debug traces ("p:c"), no trace and an item
// without a connection write nothing.
class MERUStreamTrace : public MERUStream {
 protected:
  // traced belongs to connection_, so calls through it can be traced; citem, without a connection,
  // cannot.
  MERUStreamTrace() : connection_(runtime(), runtime().global_allocator()) {}
  // The writer's rows are 12 bytes (int32, int64): the output calls hand
  // them on.
  void SetUp() override {
    // Translates a table of 12-byte rows so that get()'s 6 rows fit the golden's 72 bytes.
    MERUStream::SetUp();
    SQLStreamParam param = table(2);
    param.MERUTab.hMERUTab.rowSize = 12;
    SQLStreamDesc desc = {readRows, writeRows, &param};
    PartBuffer<ParametersPart> part(PartKind_Parameters, 256);
    ASSERT_EQ(translator.translateMERUStreamInput(part.part, citem, &desc, nullptr, 0), VELDRA_OK);
  }

  // putMERUStream into a part of 1024 bytes, the read callback answering
  // result with length bytes and rows rows.
  VELDRA_Retcode put(ConnectionItem& item, int result, VELDRA_Length length, VELDRA_Length rows, size_t reserved,
                     bool readable = true) {
    g_callback = Callback();
    g_callback.result = result;
    g_callback.length = length;
    g_callback.rows = rows;
    g_callback.bytes = goldenPart("meru_stream").data;
    param_ = table(2);
    // With readable false there is no read callback, for the not-input path; param_ and desc_ are
    // rebuilt for each call.
    desc_ = {readable ? readRows : nullptr, writeRows, &param_};
    PartBuffer<StreamDataPart> part(PartKind_StreamData, 1024);
    MERUStreamHandle handle;
    handle.m_requestedrows = 40;
    Parameter parameter;
    parameter.m_data = &desc_;
    return translator.putMERUStream(part.part, parameter, item, handle, reserved);
  }
  // getMERUStream of rows rows in bytes bytes of the writer's stream, the
  // write callback answering result.
  VELDRA_Retcode get(ConnectionItem& item, int32_t rows, size_t bytes, int result) {
    g_callback = Callback();
    g_callback.result = result;
    param_ = table(2);
    desc_ = {nullptr, writeRows, &param_};
    const std::vector<uint8_t> data = goldenPart("meru_stream").data;
    PartBuffer<StreamDataPart> part(PartKind_StreamData, 1024);
    part.part.AddData(data.data(), uint32_t(bytes));
    // rows may be MERUStreamHandle::RESET or zero, for the paths without data.
    part.part.SetArgumentCount(rows);
    MERUStreamHandle handle;
    Parameter parameter;
    parameter.m_data = &desc_;
    int meru_rc = -1;
    return translator.getMERUStream(part.part, parameter, item, handle, meru_rc);
  }

  VELDRA::Connection connection_;
  ConnectionItem traced{&connection_, runtime(), runtime().global_allocator()};
  SQLStreamParam param_;
  SQLStreamDesc desc_;
};

// 72 is asserted because the expected texts below print it as the stream length.
TEST_F(MERUStreamTrace, LinesInOrder) {
  const size_t size = goldenPart("meru_stream").data.size();
  ASSERT_EQ(size, 72u);
  SQLStreamParam param = table(2);
  param.MERUTab.hMERUTab.rowSize = 12;
  SQLStreamDesc desc = {readRows, nullptr, &param};
  // translate returns a closure so the trace runner can invoke it under each setting; a room of 8
  // cannot hold the field and yields VELDRA_BUFFER_FULL.
  auto translate = [&](const void* data, uint32_t room) {
    return [this, data, room] {
      PartBuffer<ParametersPart> part(PartKind_Parameters, room);
      translator.translateMERUStreamInput(part.part, traced, data, nullptr, 0);
    };
  };
  // every makes each kind of stream call, so the "p:c" and empty settings show that none of them
  // writes anything.
  auto every = [&] {
    translate(&desc, 256)();
    put(traced, 0, VELDRA_Length(size), 6, 0);
    get(traced, 6, size, 0);
    get(traced, 0, 0, 0);
    translator.traceReadData(goldenPart("meru_stream").data.data(), traced);
  };
  // Each entry gives a name, the traces switched on, the action and the exact text it must
  // produce. "d" alone shows only the frames and "a" alone only the SQL lines; a refused input
  // still logs the callback's OK before the failing frame.
  runtime_test::expectTraces({
      {"translation", "d:a", translate(&desc, 256), ">MERUStreamTranslator::translateMERUStreamInput\n<=VELDRA_OK\n"},
      {"translation without descriptor", "d", translate(nullptr, 256),
       ">MERUStreamTranslator::translateMERUStreamInput\n<=VELDRA_NOT_OK\n"},
      {"translation into a full part", "d", translate(&desc, 8),
       ">MERUStreamTranslator::translateMERUStreamInput\n<=VELDRA_BUFFER_FULL\n"},
      {"input rows", "d:a", [&] { put(traced, 0, VELDRA_Length(size), 6, 16); },
       ">MERUStreamTranslator::putMERUStream\nreserved_size=16\n"
       "STREAM LENGTH: 72\nSTREAM ROWS: 6\nCALLBACK RETURNED: OK\n<=VELDRA_OK\n"},
      {"last input rows", "d:a", [&] { put(traced, 100, 24, 2, 0); },
       ">MERUStreamTranslator::putMERUStream\nreserved_size=0\n"
       "STREAM LENGTH: 24\nSTREAM ROWS: 2\nCALLBACK RETURNED: NO MORE DATA\n<=VELDRA_OK\n"},
      {"read callback error", "d:a", [&] { put(traced, -2, 0, 0, 0); },
       ">MERUStreamTranslator::putMERUStream\nreserved_size=0\n"
       "STREAM LENGTH: 0\nSTREAM ROWS: 0\nCALLBACK RETURNED: ERROR\n<=VELDRA_NOT_OK\n"},
      {"read callback unknown result", "d:a", [&] { put(traced, 7, 0, 0, 0); },
       ">MERUStreamTranslator::putMERUStream\nreserved_size=0\n"
       "STREAM LENGTH: 0\nSTREAM ROWS: 0\nCALLBACK RETURNED: UNKNOWN ERROR(7)\n<=VELDRA_NOT_OK\n"},
      {"input beyond the room", "d:a", [&] { put(traced, 0, 1025, 1, 0); },
       ">MERUStreamTranslator::putMERUStream\nreserved_size=0\n"
       "STREAM LENGTH: 1025\nSTREAM ROWS: 1\nCALLBACK RETURNED: OK\n<=VELDRA_NOT_OK\n"},
      {"input without read callback", "d:a", [&] { put(traced, 0, 0, 0, 0, false); },
       ">MERUStreamTranslator::putMERUStream\nreserved_size=0\n<=VELDRA_NOT_OK\n"},
      {"input rows, SQL trace", "a", [&] { put(traced, 0, VELDRA_Length(size), 6, 16); },
       "STREAM LENGTH: 72\nSTREAM ROWS: 6\nCALLBACK RETURNED: OK\n"},
      {"output rows", "d:a", [&] { get(traced, 6, size, 0); },
       ">MERUStreamTranslator::getMERUStream\n"
       "STREAM ROWS   : 6\nSTREAM LENGTH : 72\nCALLBACK RETURNED: OK\n<=VELDRA_OK\n"},
      {"no output rows", "d:a", [&] { get(traced, 0, 0, 0); },
       ">MERUStreamTranslator::getMERUStream\n"
       "STREAM ROWS   : 0\nSTREAM LENGTH : 0\nNO CALL TO WRITE PROC: (NO MORE DATA)\n<=VELDRA_OK\n"},
      {"reset", "d:a", [&] { get(traced, MERUStreamHandle::RESET, 0, 0); },
       ">MERUStreamTranslator::getMERUStream\n"
       "STREAM ROWS   : -2\nSTREAM LENGTH : 0\nCALLBACK RETURNED: OK\n<=VELDRA_OK\n"},
      {"write callback says no more data", "d:a", [&] { get(traced, 6, size, 100); },
       ">MERUStreamTranslator::getMERUStream\n"
       "STREAM ROWS   : 6\nSTREAM LENGTH : 72\nCALLBACK RETURNED: NO MORE DATA\n<=VELDRA_NOT_OK\n"},
      {"write callback error", "a", [&] { get(traced, 6, size, -2); },
       "STREAM ROWS   : 6\nSTREAM LENGTH : 72\nCALLBACK RETURNED: ERROR\n"},
      {"write callback unknown result", "a", [&] { get(traced, 6, size, -77); },
       "STREAM ROWS   : 6\nSTREAM LENGTH : 72\nCALLBACK RETURNED: UNKNOWN RESULT(-77)\n"},
      {"read data, call trace", "d", [&] { translator.traceReadData(goldenPart("meru_stream").data.data(), traced); },
       ">MERUStreamTranslator::traceReadData\n<\n"},
      {"packet and debug traces", "p:c", every, ""},
      {"no trace", "", every, ""},
  });
  // An item without a connection has no trace controller.
  EXPECT_EQ(runtime_test::traceWhile("d:a", [&] { put(citem, 0, VELDRA_Length(size), 6, 0); }), "");
}

// The rows handed to and from the application never reach the stream
// calls' traces, whatever traces are on; only traceReadData dumps data.
TEST_F(MERUStreamTrace, StreamCallsTraceNoRowData) {
  // Row text that must not appear in any trace.
  const std::string secret = "PASSWORD=hunter2;PASSWORD=hunter2;";
  // Every trace is on at once, so no setting may let the rows through.
  const std::string text = runtime_test::traceWhile("d:a:p:c", [&] {
    g_callback = Callback();
    g_callback.bytes.assign(secret.begin(), secret.end());
    g_callback.length = VELDRA_Length(secret.size());
    g_callback.rows = 2;
    param_ = table(2);
    // 34 bytes go out as 2 rows through putMERUStream and are read back from the same part by
    // getMERUStream, so the text crosses both calls.
    param_.MERUTab.hMERUTab.rowSize = 17;
    desc_ = {readRows, writeRows, &param_};
    PartBuffer<StreamDataPart> part(PartKind_StreamData, 1024);
    MERUStreamHandle handle;
    Parameter parameter;
    parameter.m_data = &desc_;
    int meru_rc = -1;
    EXPECT_EQ(translator.putMERUStream(part.part, parameter, traced, handle, 0), VELDRA_OK);
    EXPECT_EQ(translator.getMERUStream(part.part, parameter, traced, handle, meru_rc), VELDRA_OK);
    EXPECT_EQ(g_callback.received, std::vector<uint8_t>(secret.begin(), secret.end()));
  });
  // The row-count line shows the calls were traced, so the absence checks below cannot pass on an
  // empty text.
  EXPECT_NE(text.find("STREAM ROWS   : 2\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find("68 75 6E 74"), std::string::npos) << text;
}

// The length of a field of read data by its first byte at each boundary,
// and fields that run past the part they lie in: the trace dumps the
// field's bytes, as far as the part goes. Each field lies in a heap block
// of exactly the available bytes, so nothing beyond is read.
TEST_F(MERUStreamTrace, ReadDataLengthRule) {
  // head followed by 0x5A filler up to total bytes.
  auto bytes = [](std::vector<uint8_t> head, size_t total) {
    head.resize(total, 0x5A);
    return head;
  };
  // The reference dump of the first count bytes, in the trace's own format.
  auto dump = [](const std::vector<uint8_t>& data, size_t count) {
    TraceText out;
    out.stream() << _tracebuffer(data.data(), count);
    return out.text();
  };
  // A field's length comes from its first byte b. Up to 245 it is b + 1 bytes, 246 means a 2-byte
  // low-first length L and 3 + L bytes, and 247 a 4-byte one and 5 + L bytes wrapping at 32 bits,
  // so -5 gives 0 and -1 gives 4; 248 and 255 are one byte.
  struct Case {
    const char* what;
    std::vector<uint8_t> data;  // all the bytes available
    const char* line;           // the SOURCE DATA line
    size_t dumped;              // bytes dumped
  } cases[] = {
      {"b = 0", {0x00, 0x11}, "SOURCE DATA: \n", 1},
      {"b = 3", {0x03, 'a', 'b', 'c', 'd'}, "SOURCE DATA: \n", 4},
      {"b = 245", bytes({245}, 246), "SOURCE DATA: \n", 246},
      {"b = 246, length 0x0100 low byte first", bytes({246, 0x00, 0x01}, 300), "SOURCE DATA: \n", 259},
      {"b = 246, length 0", {246, 0, 0, 9}, "SOURCE DATA: \n", 3},
      {"b = 247, length 2", bytes({247, 2, 0, 0, 0}, 9), "SOURCE DATA: \n", 7},
      {"b = 247, length 0x0100 low byte first", bytes({247, 0x00, 0x01, 0, 0}, 261), "SOURCE DATA: \n", 261},
      {"b = 247, length -5 wraps to 0", {247, 0xFB, 0xFF, 0xFF, 0xFF, 1}, "SOURCE DATA: ***EMPTY***\n", 0},
      {"b = 247, length -4 wraps to 1", {247, 0xFC, 0xFF, 0xFF, 0xFF}, "SOURCE DATA: \n", 1},
      {"b = 247, length -1 wraps to 4", {247, 0xFF, 0xFF, 0xFF, 0xFF}, "SOURCE DATA: \n", 4},
      {"b = 248", {248, 1, 2}, "SOURCE DATA: \n", 1},
      {"b = 255 (null)", {255, 1, 2}, "SOURCE DATA: \n", 1},
      {"b = 245, one byte short", bytes({245}, 245), "SOURCE DATA: (CUT TO THE PART: 245 OF 246 BYTES)\n", 245},
      {"b = 246, length past the part",
       {246, 0x10, 0x00, 'a', 'b'},
       "SOURCE DATA: (CUT TO THE PART: 5 OF 19 BYTES)\n",
       5},
      {"b = 247, length near 2 GiB", bytes({247, 0xFF, 0xFF, 0xFF, 0x7F}, 10),
       "SOURCE DATA: (CUT TO THE PART: 10 OF 2147483652 BYTES)\n", 10},
      {"b = 246, length bytes cut",
       {246, 0x10},
       "SOURCE DATA: (CUT TO THE PART: 2 BYTES, LENGTH NOT IN THE PART)\n",
       2},
      {"b = 247, length bytes cut",
       {247, 1, 0, 0},
       "SOURCE DATA: (CUT TO THE PART: 4 BYTES, LENGTH NOT IN THE PART)\n",
       4},
      {"nothing left in the part", {}, "SOURCE DATA: (CUT TO THE PART: 0 BYTES, LENGTH NOT IN THE PART)\n", 0},
  };
  // When a field runs past the available bytes, the dump stops at the part's end and the line
  // gives both counts: b = 246 with L = 16 needs 19 bytes but only 5 are there. When even the
  // length bytes are missing, only the available count is given.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.data.size()]);
    std::copy(c.data.begin(), c.data.end(), exact.get());
    // The expected text is the SOURCE DATA line followed by the reference dump of dumped bytes.
    const std::string expected = c.line + dump(c.data, c.dumped);
    const std::string text =
        runtime_test::traceWhile("a", [&] { translator.traceReadData(exact.get(), c.data.size(), traced); });
    EXPECT_EQ(text, expected);
    TraceText direct;
    // writeSourceData produces the same text directly, without any trace setting.
    MERUStreamTranslator::writeSourceData(direct.stream(), exact.get(), c.data.size());
    EXPECT_EQ(direct.text(), expected);
  }
  // The entry point without a bound takes the field as whole.
  const std::vector<uint8_t> field = bytes({246, 0x04, 0x00}, 7);
  EXPECT_EQ(runtime_test::traceWhile("d:a", [&] { translator.traceReadData(field.data(), traced); }),
            ">MERUStreamTranslator::traceReadData\nSOURCE DATA: \n" + dump(field, 7) + "<\n");
}

}  // namespace
