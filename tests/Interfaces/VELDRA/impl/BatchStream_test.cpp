// The batch stream: parameter rows written into EXECUTE requests (bytes
// against the python3 writer batch_parameters.py), rows carried into the
// next request at a full buffer or the row limit, rows that fail before
// the server sees them, and replies of the test server (rows affected, row
// errors, a short count, warnings) through the runtime's sessions.
#include "Interfaces/VELDRA/impl/BatchStream.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces/VELDRA/ParameterTranslators.hpp"
#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "Interfaces/VELDRA/server/TestServer.h"
#include "api/Communication/Protocol/protocol_support.h"
#include "support/environment.h"
#include "support/run_program.h"

namespace {

using namespace Communication::Protocol;
using protocol_test::GoldenPart;
using protocol_test::goldenPart;
using runtime_test::runtime;
using VELDRA::BatchStream;
using VELDRA::Parameter;
using VELDRA::RowStatusCollection;
using VELDRA::StatementExecutionContext;
using VELDRA::StatementID;
using veldra_test::DataScript;
using veldra_test::TestServer;

// Every fixture object, WriteLOB and Error below is allocated from this allocator, so those the
// test frees are destroyed and deallocated by hand.
duz::allocator& alloc() { return runtime().global_allocator(); }

// Placed in the parse info by bind and translators; the first test reads it back from the
// request's StatementID part.
const unsigned char kStatementID[8] = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58};
// Per-row stride of the VARCHAR column buffer; the "length beyond the buffer" case uses 401.
const size_t kStringBuffer = 400;

// Counts the conversions of each row it passes on.
class Counting : public VELDRA::Conversion::Translator {
 public:
  // Takes the inner translator's index so it stands in the same parameter position.
  explicit Counting(VELDRA::Conversion::Translator& inner) : Translator(inner.getIndex(), "COUNTING"), inner_(inner) {}
  VELDRA_Retcode translateInput(ParametersPart& part, Parameter& parameter, VELDRA::ConnectionItem& citem, int row,
                                int bindingtype, unsigned int flags) override {
    // The translator's row is 0-based; the map is keyed 1-based to match putRow, so putRow(3, 1)
    // counts under calls[3].
    ++calls[row + 1];
    return inner_.translateInput(part, parameter, citem, row, bindingtype, flags);
  }
  std::map<int, int> calls;  // by 1-based row

 private:
  VELDRA::Conversion::Translator& inner_;
};

// A LOB column: hands out a write LOB for every row.
class LOBColumn : public VELDRA::Conversion::Translator {
 public:
  LOBColumn() : Translator(2, "BLOB") {}
  bool isLOBType() const override { return true; }
  // Sets bufferfull false, so the row fails on LOB handling rather than being reported as a full
  // buffer.
  VELDRA::Conversion::WriteLOB* translateLOBInput(ParametersPart&, Parameter&, VELDRA::PreparedStatement&,
                                                  VELDRA::Error&, int row, int, bool& bufferfull) override {
    bufferfull = false;
    // Placement new in allocator memory; the WriteLOB carries parameter 2 and the 1-based row.
    return new (alloc().allocate(sizeof(VELDRA::Conversion::WriteLOB))) VELDRA::Conversion::WriteLOB(2, row + 1);
  }
};

// The rows of batch_parameters.py, bound column-wise: INT, VARCHAR, INT.
struct Row {
  bool aNull;
  // Read only when aNull is false; c likewise with cNull.
  int32_t a;
  const char* b;  // null: NULL
  // Bytes copied from b, with no terminator.
  size_t bLength;
  bool cNull;
  int32_t c;
};

std::vector<Row> goldenRows() {
  // Static so the c_str pointers stay valid after return; by the tests below row 3 takes 257 bytes
  // and row 4 256.
  static const std::string x(245, 'x'), y(246, 'y'), z(300, 'z');
  return {
      {false, 1, "abc", 3, false, -7},
      {true, 0, "", 0, false, 2147483647},
      {false, -2147483647 - 1, x.c_str(), 245, false, 0},
      {false, 42, y.c_str(), 246, true, 0},
      {false, 5, nullptr, 0, false, 6},
      {false, 7, z.c_str(), 300, false, -1},
  };
}

class Batch : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so first_, second_ and third_ exist before the
  // Counting wrappers read their indexes.
  Batch()
      : connection_(runtime(), alloc()),
        statement_(connection_, alloc()),
        first_(1),
        second_(2),
        third_(3),
        countFirst_(first_),
        countSecond_(second_),
        countThird_(third_) {}

  // Binds rows; the translators count their calls.
  void bind(const std::vector<Row>& rows) {
    const size_t n = rows.size();
    a_.assign(n, 0);
    c_.assign(n, 0);
    // 4 is the INT byte length; a null flag replaces it below.
    aInd_.assign(n, 4);
    bInd_.assign(n, 0);
    cInd_.assign(n, 4);
    // Row i's string starts at i * kStringBuffer.
    b_.assign(n * kStringBuffer, '\0');
    for (size_t i = 0; i < n; ++i) {
      a_[i] = rows[i].a;
      c_[i] = rows[i].c;
      if (rows[i].aNull) aInd_[i] = VELDRA::VELDRA_NULL_DATA;
      if (rows[i].cNull) cInd_[i] = VELDRA::VELDRA_NULL_DATA;
      if (rows[i].b == nullptr) {
        bInd_[i] = VELDRA::VELDRA_NULL_DATA;
      } else {
        std::memcpy(&b_[i * kStringBuffer], rows[i].b, rows[i].bLength);
        // The indicator is the byte length, e.g. 3 for "abc", as the trace test's "indicator 3"
        // line shows.
        bInd_[i] = VELDRA_Length(rows[i].bLength);
      }
    }
    // Binding stores pointers into a_, b_, c_ and the indicator vectors, so bind must run again
    // after they are reassigned and before a stream reads rows.
    Parameter p;
    p.m_data = a_.data();
    p.m_lengthindicator = aInd_.data();
    statement_.bindParameter(1, p);
    p.m_data = &b_[0];
    p.m_lengthindicator = bInd_.data();
    // Only parameter 2 gets a buffer length: the trace shows 400 for it and 0 for the INTs.
    p.m_bufferlength = VELDRA_Length(kStringBuffer);
    statement_.bindParameter(2, p);
    // Reset so parameter 3 does not inherit parameter 2's buffer length.
    p = Parameter();
    p.m_data = c_.data();
    p.m_lengthindicator = cInd_.data();
    statement_.bindParameter(3, p);
    VELDRA::ParseInfo& info = statement_.getParseInfo();
    // Cleared first because bind runs once per case, and translators would otherwise pile up.
    info.clear();
    info.addTranslator(&countFirst_);
    info.addTranslator(&countSecond_);
    info.addTranslator(&countThird_);
    info.setStatementID(kCCID, StatementID(kStatementID));
  }

  // The statement's translators become these two, its id kept.
  void translators(VELDRA::Conversion::Translator* one, VELDRA::Conversion::Translator* two) {
    VELDRA::ParseInfo& info = statement_.getParseInfo();
    // Replaces bind's three counting translators with two, so parameter 3 gets none and the
    // counters see nothing.
    info.clear();
    info.addTranslator(one);
    info.addTranslator(two);
    info.setStatementID(kCCID, StatementID(kStatementID));
  }

  // The request capacity that leaves dataBytes for the parameters part.
  uint32_t packetSizeFor(uint32_t dataBytes) {
    const uint32_t probe = 4096;
    connection_.setRequestPacketSize(probe);
    StatementExecutionContext context(statement_, StatementExecutionContext::NONE, alloc());
    BatchStream stream(context, kCCID, false);
    VELDRA::Error error(alloc());
    EXPECT_EQ(stream.initializeRequest(error), VELDRA_OK);
    const uint32_t overhead = probe - stream.getParametersPart().getBufferSize();
    return overhead + dataBytes;
  }

  // Copies only the written length, not the whole buffer.
  static std::vector<uint8_t> partBytes(const ParametersPart& part) {
    const unsigned char* data = part.getReadData();
    return std::vector<uint8_t>(data, data + part.getLength());
  }

  // BatchOnServer's SetUp expects connect to return this id.
  enum { kCCID = 1 };
  VELDRA::Connection connection_;
  VELDRA::PreparedStatement statement_;
  VELDRA::Conversion::IntegerTranslator first_;
  VELDRA::Conversion::StringTranslator second_;
  VELDRA::Conversion::IntegerTranslator third_;
  Counting countFirst_, countSecond_, countThird_;
  std::vector<int32_t> a_, c_;
  std::vector<VELDRA_Length> aInd_, bInd_, cInd_;
  std::string b_;
};

// Half-open byte range [from, to) of the golden part; fact("row_end", i) is the end of 1-based row
// i + 1.
std::vector<uint8_t> slice(const GoldenPart& golden, size_t from, size_t to) {
  return std::vector<uint8_t>(golden.data.begin() + long(from), golden.data.begin() + long(to));
}

// Only ROUND_ROBIN expects command option 16, and the commit-immediately flag follows autocommit
// in each case.
TEST_F(Batch, RowsMatchThePythonWriterAndTheRequestCarriesStrategyAndCommit) {
  const GoldenPart golden = goldenPart("batch_params");
  bind(goldenRows());
  struct Case {
    StatementExecutionContext::BatchStrategy strategy;
    bool autocommit;
    uint8_t commandOptions;
  };
  for (const Case& c :
       {Case{StatementExecutionContext::NONE, false, 0}, Case{StatementExecutionContext::ROUND_ROBIN, true, 16},
        Case{StatementExecutionContext::HASH_OR_RANGE, true, 0}}) {
    SCOPED_TRACE(int(c.strategy));
    StatementExecutionContext context(statement_, c.strategy, alloc());
    BatchStream stream(context, kCCID, c.autocommit);
    EXPECT_TRUE(stream.isEmpty());
    // The second argument appears in the trace as startindex.
    for (int row = 1; row <= 6; ++row) ASSERT_EQ(stream.putRow(row, 1), VELDRA_OK) << row;
    EXPECT_EQ(partBytes(stream.getParametersPart()), golden.data);
    EXPECT_EQ(stream.getParametersPart().getArgumentCount(), golden.fact("count"));
    EXPECT_TRUE(stream.hasRows());
    EXPECT_FALSE(stream.isEmpty());
    EXPECT_EQ(stream.getProcessedRows(), 6u);
    EXPECT_EQ(stream.getVolumeID(), 0xFFFFFFFFu) << "no physical connection";

    const VELDRA::RequestPacket& packet = stream.getRequestPacket();
    RequestSegment segment = packet.GetFirstSegment();
    ASSERT_TRUE(segment.isValid());
    EXPECT_EQ(int(segment.getMessageType().get()), 13);
    EXPECT_EQ(segment.getCommandOptions(), c.commandOptions);
    EXPECT_EQ(segment.isCommitImmediately(), c.autocommit);
    StatementIDPart id(segment.FindPart(PartKind_StatementID));
    unsigned char got[8] = {};
    ASSERT_EQ(id.getStatementID(got), PI_OK);
    EXPECT_EQ(0, std::memcmp(got, kStatementID, 8));
  }
}

// A row that fails during conversion leaves no bytes in the part: rows 1, 2 and 4 are contiguous,
// and m_rowOffset is back to 0.
TEST_F(Batch, RowsThatFailBeforeTheServerAreErrorRowsAndLeaveTheOthers) {
  const GoldenPart golden = goldenPart("batch_params");
  std::vector<Row> rows = goldenRows();
  bind(rows);
  struct Case {
    const char* name;
    std::function<void(std::vector<VELDRA_Length>& b, std::vector<VELDRA_Length>& c)> arrange;
    int32_t code;
    const char* textHas;
  };
  const Case cases[] = {
      {"data at execute",
       [](std::vector<VELDRA_Length>& b, std::vector<VELDRA_Length>&) { b[2] = VELDRA::VELDRA_DATA_AT_EXEC; },
       VELDRA::VELDRA_ERR_BATCH_DATA_AT_EXECUTE_II, "Parameter 2 of row 3 asks for data at execution"},
      {"data at execute with length",
       [](std::vector<VELDRA_Length>&, std::vector<VELDRA_Length>& c) {
         // A value below the offset also asks for data at execute, here carrying a length of 5.
         c[2] = VELDRA::VELDRA_LEN_DATA_AT_EXEC_OFFSET - 5;
       },
       VELDRA::VELDRA_ERR_BATCH_DATA_AT_EXECUTE_II, "Parameter 3 of row 3"},
      // -100 itself: data at execute of length 0.
      {"data at execute of length 0",
       [](std::vector<VELDRA_Length>&, std::vector<VELDRA_Length>& c) {
         c[2] = VELDRA::VELDRA_LEN_DATA_AT_EXEC_OFFSET;
       },
       VELDRA::VELDRA_ERR_BATCH_DATA_AT_EXECUTE_II, "Parameter 3 of row 3"},
      {"length beyond the buffer",
       [](std::vector<VELDRA_Length>& b, std::vector<VELDRA_Length>&) { b[2] = VELDRA_Length(kStringBuffer + 1); },
       VELDRA::VELDRA_ERR_CONVERSION_FAILED_ISS, "parameter 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bound afresh each case, so the previous case's indicator change does not carry over.
    bind(rows);
    c.arrange(bInd_, cInd_);
    StatementExecutionContext context(statement_, StatementExecutionContext::NONE, alloc());
    BatchStream stream(context, kCCID, false);
    ASSERT_EQ(stream.putRow(1, 1), VELDRA_OK);
    ASSERT_EQ(stream.putRow(2, 1), VELDRA_OK);
    EXPECT_EQ(stream.putRow(3, 1), VELDRA_NOT_OK);
    EXPECT_EQ(stream.getParametersPart().m_rowOffset, 0u);
    // The stream keeps taking rows after an error row; only row 3 is recorded.
    ASSERT_EQ(stream.putRow(4, 1), VELDRA_OK);
    ASSERT_EQ(context.getErrorRowCount(), 1u);
    EXPECT_EQ(context.getErrorRow(0), 3);
    EXPECT_EQ(context.getErrorRowDetails(0).errorcode, c.code);
    EXPECT_NE(std::string(context.getErrorRowDetails(0).message.c_str()).find(c.textHas), std::string::npos)
        << context.getErrorRowDetails(0).message.c_str();
    // Rows 1, 2 and 4 as the writer wrote them.
    std::vector<uint8_t> expected = slice(golden, 0, size_t(golden.fact("row_end", 1)));
    const std::vector<uint8_t> row4 =
        slice(golden, size_t(golden.fact("row_end", 2)), size_t(golden.fact("row_end", 3)));
    expected.insert(expected.end(), row4.begin(), row4.end());
    EXPECT_EQ(partBytes(stream.getParametersPart()), expected);
    // Three rows in the part: 1, 2 and 4.
    EXPECT_EQ(stream.getParametersPart().getArgumentCount(), 3);
  }
}

// With the call and SQL traces on: the stream's frames with their
// arguments and results, and a line per converted parameter that says where
// it came from but not what it holds.
TEST_F(Batch, CallAndSQLTraceLines) {
  runtime_test::TraceState state;
  veldra_test::TempDir tmp;
  const std::string file = tmp.path() + "/batch.prt";
  ASSERT_TRUE(runtime().getTraceWriter().setFileName(file.c_str()));
  bind(goldenRows());
  // Row 3 converts parameter 1, then fails at parameter 2.
  bInd_[2] = VELDRA::VELDRA_DATA_AT_EXEC;
  runtime().setTraceOptions("d:a");
  {
    StatementExecutionContext context(statement_, StatementExecutionContext::NONE, alloc());
    BatchStream stream(context, kCCID, false);
    EXPECT_EQ(stream.putRow(1, 1), VELDRA_OK);
    EXPECT_EQ(stream.putRow(3, 1), VELDRA_NOT_OK);
    stream.finish();
    stream.abort();
    RowStatusCollection::ResultMap results(alloc());
    RowStatusCollection::ErrorMap errors(alloc());
    bool oom = false;
    // Errors are handed back in allocator memory; each is destroyed and deallocated here.
    stream.collectStatus(results, errors, oom);
    for (RowStatusCollection::ErrorMap::iterator i = errors.begin(); i != errors.end(); ++i) {
      i->second->~Error();
      alloc().deallocate(i->second);
    }
  }
  runtime().setTraceOptions("");
  const std::string trace = veldra_test::readFile(file);
  const std::vector<const char*> expected = {
      ">BatchStream::putRow\nrow=1\nstartindex=1\n>BatchStream::initializeRequest\n",
      "<=VELDRA_OK\n",
      "BATCH PARAMETER 1 ROW 1: result 0, binding column-wise, buffer length 0, indicator 4\n",
      "BATCH PARAMETER 2 ROW 1: result 0, binding column-wise, buffer length 400, indicator 3\n",
      "BATCH PARAMETER 3 ROW 1: result 0, binding column-wise, buffer length 0, indicator 4\n<=VELDRA_OK\n",
      ">BatchStream::putRow\nrow=3\nstartindex=1\n",
      "BATCH PARAMETER 1 ROW 3: result 0",
      ">BatchStream::initializeDataAtExecute\nrow=3\nparameterindex=2\n<=VELDRA_NOT_OK\n<=VELDRA_NOT_OK\n",
      ">BatchStream::finish\n<\n",
      ">BatchStream::abort\n>BatchStream::handlePacketError\n<=VELDRA_NOT_OK\n>BatchStream::mergeRowStatus\n<\n<\n",
      ">BatchStream::collectStatus\n<\n",
  };
  // Fragments must appear in this order.
  EXPECT_TRUE(runtime_test::containsInOrder(trace, expected));
  // "abc" is row 1's string value; the parameter lines must not show it.
  EXPECT_EQ(trace.find("abc"), std::string::npos) << "a value in the trace:\n" << trace;
}

TEST_F(Batch, LOBParameterFailsTheRowAndKeepsItsWriteLOB) {
  bind(goldenRows());
  LOBColumn lob;
  // The LOB translator has index 2, so the string column's slot answers isLOBType true.
  translators(&first_, &lob);
  StatementExecutionContext context(statement_, StatementExecutionContext::NONE, alloc());
  BatchStream stream(context, kCCID, false);
  EXPECT_EQ(stream.putRow(1, 1), VELDRA_NOT_OK);
  ASSERT_EQ(context.getErrorRowCount(), 1u);
  EXPECT_EQ(context.getErrorRowDetails(0).errorcode, VELDRA::VELDRA_ERR_NOT_IMPLEMENTED_SSI);
  EXPECT_NE(std::string(context.getErrorRowDetails(0).message.c_str()).find("\"LOB handling\""), std::string::npos);
  // The WriteLOB built for the failed row is still counted on the statement.
  EXPECT_EQ(statement_.getWriteLOBCount(), 1u);
  // Row 1 failed, so the stream holds no rows.
  EXPECT_FALSE(stream.hasRows());
}

// The stream remembers which parameters convert LOBs by their translator: a
// translator put in place between rows is asked again.
TEST_F(Batch, ATranslatorChangedBetweenRowsIsAskedAgain) {
  bind(goldenRows());
  StatementExecutionContext context(statement_, StatementExecutionContext::NONE, alloc());
  BatchStream stream(context, kCCID, false);
  ASSERT_EQ(stream.putRow(1, 1), VELDRA_OK);
  LOBColumn lob;
  translators(&first_, &lob);
  EXPECT_EQ(stream.putRow(2, 1), VELDRA_NOT_OK);
  ASSERT_EQ(context.getErrorRowCount(), 1u);
  EXPECT_EQ(context.getErrorRowDetails(0).errorcode, VELDRA::VELDRA_ERR_NOT_IMPLEMENTED_SSI);
  translators(&first_, &second_);
  // With the string translator back, row 3 converts; the part then holds rows 1 and 3.
  EXPECT_EQ(stream.putRow(3, 1), VELDRA_OK);
  EXPECT_EQ(stream.getParametersPart().getArgumentCount(), 2);
}

TEST_F(Batch, StatementIdComesFromARepreparedStatementOrTheRowFails) {
  bind(goldenRows());
  statement_.getParseInfo().forgetStatementID(kCCID);
  {
    StatementExecutionContext context(statement_, StatementExecutionContext::NONE, alloc());
    BatchStream stream(context, kCCID, false);
    // Without an id the stream tries a reprepare, counted once, and the row fails as not prepared.
    EXPECT_EQ(stream.putRow(1, 1), VELDRA_NOT_OK);
    ASSERT_EQ(context.getErrorRowCount(), 1u);
    EXPECT_EQ(context.getErrorRowDetails(0).errorcode, VELDRA::VELDRA_ERR_SQLCMD_NOTPREPARED);
    EXPECT_EQ(statement_.getReprepareCount(), 1);
  }
  statement_.setReprepareID(StatementID(kStatementID));
  StatementExecutionContext context(statement_, StatementExecutionContext::NONE, alloc());
  BatchStream stream(context, kCCID, false);
  EXPECT_EQ(stream.putRow(1, 1), VELDRA_OK);
  // The second stream's reprepare gets the id, so the count reaches 2 and no row fails.
  EXPECT_EQ(statement_.getReprepareCount(), 2);
  EXPECT_EQ(context.getErrorRowCount(), 0u);
}

TEST_F(Batch, TheRowThatNeverFitsIsAnErrorRowNotOfferedAgain) {
  bind(goldenRows());
  connection_.setRequestPacketSize(packetSizeFor(100));
  StatementExecutionContext context(statement_, StatementExecutionContext::NONE, alloc());
  BatchStream stream(context, kCCID, false);
  // A row bigger than an empty request can never fit, so it is an error row rather than
  // VELDRA_BUFFER_FULL, which would have the caller send and offer it again.
  EXPECT_EQ(stream.putRow(3, 1), VELDRA_NOT_OK) << "257 bytes into an empty request of 100";
  ASSERT_EQ(context.getErrorRowCount(), 1u);
  EXPECT_EQ(context.getErrorRowDetails(0).errorcode, VELDRA::VELDRA_ERR_BATCH_ROW_TOO_LARGE_II);
  EXPECT_EQ(stream.putRow(1, 1), VELDRA_OK) << "the next row still goes in";
}

// Rows of one INT parameter up to the 16-bit count's end.
TEST_F(Batch, The32767thRowMovesTheCountIntoTheBigField) {
  const int rows = 32767;
  a_.assign(rows, 9);
  Parameter p;
  p.m_data = a_.data();
  statement_.bindParameter(1, p);
  statement_.getParseInfo().clear();
  statement_.getParseInfo().addTranslator(&first_);
  statement_.getParseInfo().setStatementID(kCCID, StatementID(kStatementID));
  // 1 MiB holds all 32767 five-byte rows (163835 bytes) in one request.
  connection_.setRequestPacketSize(1u << 20);
  StatementExecutionContext context(statement_, StatementExecutionContext::NONE, alloc());
  BatchStream stream(context, kCCID, false);
  for (int row = 1; row < rows; ++row) ASSERT_EQ(stream.putRow(row, 1), VELDRA_OK) << row;
  const unsigned char* header = stream.getParametersPart().GetRawHeader();
  EXPECT_EQ(Layout::load<int16_t>(header + Layout::kPartArgumentCount), 32766);
  ASSERT_EQ(stream.putRow(rows, 1), VELDRA_OK);
  // At 32767 rows the 16-bit field reads -1 and the count moves to the 32-bit field.
  EXPECT_EQ(Layout::load<int16_t>(header + Layout::kPartArgumentCount), -1);
  EXPECT_EQ(Layout::load<int32_t>(header + Layout::kPartBigArgumentCount), 32767);
  EXPECT_EQ(stream.getParametersPart().getLength(), uint32_t(rows) * 5u);
}

// ---- against the test server -------------------------------------------------

class BatchOnServer : public Batch {
 protected:
  void SetUp() override {
    server_.start();
    // Each test gets a server and connection id kCCID before any stream is built.
    ASSERT_EQ(connection_.connect(server_.uri().c_str(), 5000), kCCID) << connection_.error().getErrorText();
  }

  // The parameters part data and attributes of the server's request n
  // (0-based).
  std::vector<uint8_t> requestRows(size_t n, uint8_t* attributes = nullptr, int32_t* count = nullptr) {
    const std::vector<std::string> requests = server_.requests();
    EXPECT_LT(n, requests.size());
    if (n >= requests.size()) return {};
    // attach is given a mutable buffer, so a copy is parsed and the server's list is left as it
    // was.
    std::string copy = requests[n];
    RequestPacket in = RequestPacket::attach(&copy[0], copy.size(), Endianness_LittleEndian);
    Part part = in.GetFirstSegment().FindPart(PartKind_Parameters);
    EXPECT_TRUE(part.isValid());
    if (!part.isValid()) return {};
    if (attributes != nullptr) *attributes = part.getAttributes();
    if (count != nullptr) *count = part.getArgumentCount();
    return std::vector<uint8_t>(part.getReadData(), part.getReadData() + part.getLength());
  }

  struct Status {
    std::map<int, int> results;
    std::map<int, int32_t> codes;
    bool oom = false;
  };
  // Copies the allocator maps into std::map and frees each Error, which collectStatus hands to the
  // caller.
  static Status collect(BatchStream& stream) {
    RowStatusCollection::ResultMap results(alloc());
    RowStatusCollection::ErrorMap errors(alloc());
    Status status;
    stream.collectStatus(results, errors, status.oom);
    for (RowStatusCollection::ResultMap::iterator i = results.begin(); i != results.end(); ++i)
      status.results[i->first] = i->second;
    for (RowStatusCollection::ErrorMap::iterator i = errors.begin(); i != errors.end(); ++i) {
      status.codes[i->first] = i->second->getErrorCode();
      i->second->~Error();
      alloc().deallocate(i->second);
    }
    return status;
  }

  TestServer server_;
};

// The part takes rows up to a multiple of 8 bytes (its padding must fit
// when it is closed): the room below is chosen as such.
TEST_F(BatchOnServer, FullBufferAtParameter3CarriesParameters1And2) {
  const GoldenPart golden = goldenPart("batch_params");
  bind(goldenRows());
  const size_t end1 = size_t(golden.fact("row_end", 0)), end2 = size_t(golden.fact("row_end", 1)),
               end3 = size_t(golden.fact("row_end", 2));
  // Row 2 (8 bytes), then parameters 1 and 2 of row 3 (252 bytes), 4 bytes short of its parameter 3.
  connection_.setRequestPacketSize(packetSizeFor(264));
  StatementExecutionContext context(statement_, StatementExecutionContext::NONE, alloc());
  BatchStream stream(context, kCCID, false);
  ASSERT_EQ(stream.putRow(2, 1), VELDRA_OK);
  // The full buffer comes partway through row 3, after its parameters 1 and 2 were written.
  ASSERT_EQ(stream.putRow(3, 1), VELDRA_BUFFER_FULL);
  ASSERT_EQ(stream.send(), VELDRA_OK);
  // Starts true so the test sees receive set it to false.
  bool abort = true;
  ASSERT_EQ(stream.receive(abort), VELDRA_OK);
  EXPECT_FALSE(abort);
  // Puts row 3 into the new request, starting from the parameter that did not fit.
  ASSERT_EQ(stream.continueRow(3), VELDRA_OK);
  stream.finish();
  ASSERT_EQ(stream.send(), VELDRA_OK);
  ASSERT_EQ(stream.receive(abort), VELDRA_OK);

  uint8_t attributes = 0;
  EXPECT_EQ(requestRows(0, &attributes), slice(golden, end1, end2));
  EXPECT_EQ(attributes & 1, 0);
  // The second request holds all of row 3, so the carried parameters 1 and 2 arrive unchanged.
  EXPECT_EQ(requestRows(1, &attributes), slice(golden, end2, end3));
  EXPECT_EQ(attributes & 1, 1) << "the last request is marked last";
  EXPECT_EQ(countFirst_.calls[3], 1) << "carried, not converted again";
  EXPECT_EQ(countSecond_.calls[3], 1);
  // Parameter 3 converts twice: once into the full request, then again into the next.
  EXPECT_EQ(countThird_.calls[3], 2);
  ASSERT_EQ(context.getChunkLengths().size(), 2u);
  // Each request carried one row.
  EXPECT_EQ(context.getChunkLengths()[0], 1u);
  EXPECT_EQ(context.getChunkLengths()[1], 1u);
  const Status status = collect(stream);
  EXPECT_EQ(status.results, (std::map<int, int>{{2, 1}, {3, 1}}));
  EXPECT_TRUE(status.codes.empty());
}

TEST_F(BatchOnServer, FullBufferAtParameter1AndTheRowLimitCarryNothing) {
  const GoldenPart golden = goldenPart("batch_params");
  const size_t end1 = size_t(golden.fact("row_end", 0)), end3 = size_t(golden.fact("row_end", 2)),
               end4 = size_t(golden.fact("row_end", 3));
  // Row 4 (256 bytes) goes first; row 1 then meets the full request or
  // the row limit.
  struct Case {
    const char* name;
    uint32_t dataBytes;
    uint32_t rowLimit;
  };
  // The first case leaves room for exactly row 4, so row 1 fails at parameter 1; the second allows
  // one row per request.
  for (const Case& c : {Case{"full at parameter 1", uint32_t(end4 - end3), 0x7FFFFFFF}, Case{"row limit 1", 4096, 1}}) {
    SCOPED_TRACE(c.name);
    // The counter and the server's request list persist across cases, so calls are cleared and
    // before marks this case's first request.
    countFirst_.calls.clear();
    bind(goldenRows());
    connection_.setRequestPacketSize(packetSizeFor(c.dataBytes));
    connection_.setBatchRowLimit(c.rowLimit);
    const size_t before = server_.requests().size();
    StatementExecutionContext context(statement_, StatementExecutionContext::NONE, alloc());
    BatchStream stream(context, kCCID, false);
    ASSERT_EQ(stream.putRow(4, 1), VELDRA_OK);
    const uint32_t length = stream.getParametersPart().getLength();
    ASSERT_EQ(stream.putRow(1, 1), VELDRA_BUFFER_FULL);
    // Neither case leaves any part of row 1 in the full request.
    EXPECT_EQ(stream.getParametersPart().getLength(), length);
    EXPECT_EQ(stream.getParametersPart().m_rowOffset, 0u);
    EXPECT_EQ(countFirst_.calls[1], c.rowLimit == 1 ? 0 : 1) << "the row limit converts nothing";
    bool abort = false;
    ASSERT_EQ(stream.send(), VELDRA_OK);
    ASSERT_EQ(stream.receive(abort), VELDRA_OK);
    ASSERT_EQ(stream.continueRow(1), VELDRA_OK);
    ASSERT_EQ(stream.send(), VELDRA_OK);
    ASSERT_EQ(stream.receive(abort), VELDRA_OK);
    EXPECT_EQ(requestRows(before), slice(golden, end3, end4));
    EXPECT_EQ(requestRows(before + 1), slice(golden, 0, end1));
    EXPECT_EQ(collect(stream).results, (std::map<int, int>{{1, 1}, {4, 1}}));
    // Resets the limit so the next case is not capped at one row.
    connection_.setBatchRowLimit(0x7FFFFFFF);
  }
}

TEST_F(BatchOnServer, RepliesGiveEachRowItsStatus) {
  std::vector<Row> rows;
  // Ten rows alternating golden rows 1 and 2.
  for (int i = 0; i < 10; ++i) rows.push_back(goldenRows()[size_t(i % 2)]);
  struct Case {
    const char* name;
    DataScript script;
    VELDRA_Retcode result;
    bool abort;
    std::map<int, int> results;
    std::map<int, int32_t> codes;
  };
  std::map<int, int> allOne, allFailed;
  std::map<int, int32_t> allRowcount;
  for (int r = 1; r <= 10; ++r) {
    allOne[r] = 1;
    allFailed[r] = UPDATE_COUNT_EXECUTION_FAILED;
    // With one row short, every row fails with an invalid rowcount error and the stream asks to
    // abort.
    allRowcount[r] = VELDRA::VELDRA_ERR_INVALID_ROWCOUNT_RETURNED_II;
  }
  DataScript shortBy1;
  shortBy1.rowsAffectedShortBy = 1;
  DataScript rowErrors;
  rowErrors.failedRows = {2, 7};
  std::map<int, int> someFailed = allOne;
  // Only rows 2 and 7 fail, each with ROW_ERROR_BASE plus its row number; the rest count 1.
  someFailed[2] = someFailed[7] = UPDATE_COUNT_EXECUTION_FAILED;
  DataScript warning;
  warning.warning = true;
  // With a warning the call still succeeds, and each row takes the scripted count of 3.
  warning.rowsAffected = 3;
  std::map<int, int> allThree;
  for (int r = 1; r <= 10; ++r) allThree[r] = 3;
  const Case cases[] = {
      {"plain", DataScript(), VELDRA_OK, false, allOne, {}},
      {"9 rows affected for 10 rows", shortBy1, VELDRA_NOT_OK, true, allFailed, allRowcount},
      {"row errors",
       rowErrors,
       VELDRA_NOT_OK,
       false,
       someFailed,
       {{2, DataScript::ROW_ERROR_BASE + 2}, {7, DataScript::ROW_ERROR_BASE + 7}}},
      {"a warning", warning, VELDRA_OK, false, allThree, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bind(rows);
    server_.setDataScript(c.script);
    StatementExecutionContext context(statement_, StatementExecutionContext::NONE, alloc());
    BatchStream stream(context, kCCID, true);
    for (int row = 1; row <= 10; ++row) ASSERT_EQ(stream.putRow(row, 1), VELDRA_OK);
    stream.finish();
    ASSERT_EQ(stream.send(), VELDRA_OK);
    EXPECT_TRUE(stream.isReceivePending());
    // Starts opposite to the expected value, so the test sees receive set it.
    bool abort = !c.abort;
    EXPECT_EQ(stream.receive(abort), c.result);
    EXPECT_EQ(abort, c.abort);
    EXPECT_FALSE(stream.isReceivePending());
    EXPECT_TRUE(stream.isEmpty());
    const Status status = collect(stream);
    EXPECT_EQ(status.results, c.results);
    EXPECT_EQ(status.codes, c.codes);
  }
}

TEST_F(BatchOnServer, ServerProcessingTimeComesFromTheStatementContext) {
  bind(goldenRows());
  // -1 and a value wider than 32 bits, which must come back unchanged.
  for (int64_t time : {int64_t(-1), int64_t(0x123456789)}) {
    DataScript script;
    script.serverProcessingTime = time;
    server_.setDataScript(script);
    StatementExecutionContext context(statement_, StatementExecutionContext::NONE, alloc());
    BatchStream stream(context, kCCID, false);
    ASSERT_EQ(stream.putRow(1, 1), VELDRA_OK);
    ASSERT_EQ(stream.send(), VELDRA_OK);
    bool abort = false;
    ASSERT_EQ(stream.receive(abort), VELDRA_OK);
    EXPECT_EQ(stream.getServerProcessingTime(), time);
  }
}

TEST_F(BatchOnServer, ReceiveWithoutARequestAndAbortGiveTheRowsAnError) {
  bind(goldenRows());
  StatementExecutionContext context(statement_, StatementExecutionContext::NONE, alloc());
  BatchStream stream(context, kCCID, false);
  // With no rows, abort records nothing.
  stream.abort();
  EXPECT_TRUE(collect(stream).results.empty()) << "abort without rows does nothing";

  ASSERT_EQ(stream.putRow(1, 1), VELDRA_OK);
  bool abort = false;
  // Receiving with nothing sent fails row 1 with an invalid request packet error and asks to
  // abort.
  EXPECT_EQ(stream.receive(abort), VELDRA_NOT_OK);
  EXPECT_TRUE(abort);
  Status status = collect(stream);
  EXPECT_EQ(status.codes, (std::map<int, int32_t>{{1, VELDRA::VELDRA_ERR_INVALID_REQUESTPACKET}}));

  ASSERT_EQ(stream.putRow(2, 1), VELDRA_OK);
  ASSERT_EQ(stream.putRow(3, 1), VELDRA_OK);
  // Rows put but never sent take the aborted-by-previous-error code.
  stream.abort();
  status = collect(stream);
  EXPECT_EQ(status.codes, (std::map<int, int32_t>{{2, VELDRA::VELDRA_ERR_EXECUTION_ABORTED_PREVIOUS_ERROR},
                                                  {3, VELDRA::VELDRA_ERR_EXECUTION_ABORTED_PREVIOUS_ERROR}}));
  EXPECT_EQ(server_.requests().size(), 0u) << "nothing was sent";
}

TEST_F(BatchOnServer, AClosedConnectionFailsTheRequestsRows) {
  bind(goldenRows());
  // The server closes the connection, so both sent rows get an error code and a failed count.
  server_.setFault(TestServer::FaultClose, 1);
  StatementExecutionContext context(statement_, StatementExecutionContext::NONE, alloc());
  BatchStream stream(context, kCCID, false);
  ASSERT_EQ(stream.putRow(1, 1), VELDRA_OK);
  ASSERT_EQ(stream.putRow(2, 1), VELDRA_OK);
  ASSERT_EQ(stream.send(), VELDRA_OK);
  bool abort = false;
  EXPECT_EQ(stream.receive(abort), VELDRA_NOT_OK);
  EXPECT_TRUE(abort);
  const Status status = collect(stream);
  EXPECT_EQ(status.codes.size(), 2u);
  EXPECT_EQ(status.results,
            (std::map<int, int>{{1, UPDATE_COUNT_EXECUTION_FAILED}, {2, UPDATE_COUNT_EXECUTION_FAILED}}));
}

}  // namespace
