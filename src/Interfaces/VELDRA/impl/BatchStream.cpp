/*
 * Runs the row loop of a batch execution. putRow converts each parameter with its translator
 * straight into the parameters part of the current request, building that request lazily.
 * continueRow restarts a row cut off by a full request from the saved overflow bytes. send and
 * receive exchange the packet and fold the reply's row counts or errors into m_currentstatus.
 * failRow and handleRowError record a failed row in the execution context and reset the part's row
 * cursors. After every receive and every failed send, mergeRowStatus moves m_currentstatus into
 * m_totalstatus and resetPackets frees the request, so the next putRow builds a new one.
 */
#include "Interfaces/VELDRA/impl/BatchStream.hpp"

#include <cstring>

#include "Interfaces/VELDRA/CallStackInfo.hpp"
#include "Interfaces/VELDRA/TraceController.hpp"
#include "api/Communication/Protocol/OptionsPart.hpp"

namespace VELDRA {

namespace Layout = Communication::Protocol::Layout;
using Communication::Protocol::CommandOption_EXECUTE_LOCALLY;
using Communication::Protocol::Endianness_LittleEndian;
using Communication::Protocol::MessageType_Execute;
using Communication::Protocol::MessageType_Nil;
using Communication::Protocol::ParametersPart;
using Communication::Protocol::Part;
using Communication::Protocol::PartKind_RowsAffected;
using Communication::Protocol::PartKind_StatementContext;
using Communication::Protocol::PI_OK;
using Communication::Protocol::RequestSegment;
using Communication::Protocol::RowsAffectedPart;
using Communication::Protocol::Segment;
using Communication::Protocol::StatementContext_ServerProcessingTime;
using Communication::Protocol::StatementContextPart;

namespace {

// Every sqlasend and sqlareceive of the stream uses both flags.
const Connection::ExecutionFlags kBatchFlags =
    Connection::ExecutionFlags(Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_PREPARED);

// The row's length indicator: row-wise bindings step by the row size,
// column-wise ones by one 32-bit entry. False when the binding has none.
bool indicatorOf(const Parameter& parameter, int row, int bindingtype, VELDRA_Length& indicator) {
  if (parameter.m_lengthindicator == nullptr) return false;
  const unsigned char* at = reinterpret_cast<const unsigned char*>(parameter.m_lengthindicator);
  // Rows are 1-based. For row 3, a row-wise binding of 40 bytes steps 80 bytes, while a
  // column-wise binding steps 2 * sizeof(VELDRA_Length). memcpy reads the value whatever the
  // alignment of the computed address.
  at += bindingtype != 0 ? size_t(bindingtype) * size_t(row - 1) : sizeof(VELDRA_Length) * size_t(row - 1);
  std::memcpy(&indicator, at, sizeof indicator);
  return true;
}

bool isDataAtExecute(const Parameter& parameter, int row, int bindingtype) {
  VELDRA_Length indicator;
  if (!indicatorOf(parameter, row, bindingtype, indicator)) return false;
  // Besides VELDRA_DATA_AT_EXEC itself, every indicator at or below VELDRA_LEN_DATA_AT_EXEC_OFFSET
  // also means data at execute.
  return indicator == VELDRA_DATA_AT_EXEC || indicator <= VELDRA_LEN_DATA_AT_EXEC_OFFSET;
}

// The SQL trace line of a converted parameter: where it came from and how
// it went, not its value.
void traceParameter(duz::ostream& out, unsigned int index, int row, VELDRA_Retcode result, const Parameter& parameter,
                    int bindingtype) {
  out << "BATCH PARAMETER " << index << " ROW " << row << ": result " << int(result) << ", binding ";
  if (bindingtype != 0)
    out << "row-wise " << bindingtype;
  else
    out << "column-wise";
  out << ", buffer length " << parameter.m_bufferlength;
  VELDRA_Length indicator;
  if (indicatorOf(parameter, row, bindingtype, indicator)) out << ", indicator " << indicator;
  out << "\n";
  out.flush();
}

// An error object that holds nothing has nothing to clear: the common row
// skips the call.
void clearIfSet(Error& error) {
  if (error.m_total_errors != 0) error.clear();
}

}  // namespace

BatchStream::BatchStream(StatementExecutionContext& context, int clientConnectionID, bool autocommit)
    : ConnectionItem(&context.getConnection(), context.getConnection().runtime(), context.getConnection().allocator()),
      m_context(context),
      m_clientconnectionid(clientConnectionID),
      m_volumeid(0xFFFFFFFFu),
      m_requestpacket(context.getConnection().runtimeItem()),
      m_autocommit(autocommit),
      m_receivepending(false),
      m_requestmessagetype(MessageType_Nil),
      m_overflowindex(0),
      m_overflowdata(nullptr),
      m_overflowsize(0),
      m_overflowspace(0),
      m_columnkinds(nullptr),
      m_columnkindcount(0),
      m_partrows(0),
      m_totalstatus(runtime(), allocator()),
      m_currentstatus(runtime(), allocator()),
      m_rowerror(allocator()),
      m_processed_rows(0),
      m_serverProcessingTime(-1) {
  // When the client connection id is not in the map, m_volumeid keeps 0xFFFFFFFF.
  const duz::smart_ptr<PhysicalConnectionSet::Map> map = m_connection->getPhysicalConnectionSet().getMap();
  PhysicalConnectionSet::Map::const_iterator found = map->find(m_clientconnectionid);
  if (found != map->end()) m_volumeid = found->second->m_location.m_volumeid;
}

BatchStream::~BatchStream() {
  // resetPackets then frees any request packet still held and releases the reply.
  if (m_overflowdata != nullptr) allocator().deallocate(m_overflowdata);
  if (m_columnkinds != nullptr) allocator().deallocate(m_columnkinds);
  resetPackets();
}

VELDRA_Retcode BatchStream::initializeRequest(Error& error) {
  CallTraceScope trace(traceController(), "BatchStream::initializeRequest");
  return trace.result([&]() -> VELDRA_Retcode {
    Connection& connection = *m_connection;
    // When no packet can be had, nothing has been allocated yet, so there is nothing to reset.
    VELDRA_Retcode rc = connection.getRequestPacket(m_requestpacket, error, 0);
    if (rc != VELDRA_OK) return rc;
    PreparedStatement& statement = m_context.getPreparedStatement();
    // When the statement has no valid id on this client connection, it is re-prepared once. If the
    // id is still invalid, the request fails with VELDRA_ERR_SQLCMD_NOTPREPARED.
    if (!statement.getParseInfo().getStatementID(m_clientconnectionid).isValid()) {
      rc = statement.reprepare(m_clientconnectionid, error);
      if (rc != VELDRA_OK) return rc;
      if (!statement.getParseInfo().getStatementID(m_clientconnectionid).isValid()) {
        error.setRuntimeError(*this, VELDRA_ERR_SQLCMD_NOTPREPARED);
        return VELDRA_NOT_OK;
      }
    }
    const StatementID id = statement.getParseInfo().getStatementID(m_clientconnectionid);
    m_segment = m_requestpacket.addSegment(MessageType_Execute, connection.getAutoCommit(), false, connection,
                                           m_clientconnectionid, true);
    if (!m_segment.isValid()) {
      resetPackets();
      error.setRuntimeError(*this, VELDRA_ERR_INVALID_REQUESTPACKET);
      return VELDRA_NOT_OK;
    }
    // The command options byte is changed in place in the raw segment. The EXECUTE_LOCALLY bit is
    // set for the round-robin strategy and cleared otherwise, and the other bits keep their
    // values.
    unsigned char* options =
        reinterpret_cast<unsigned char*>(m_segment.getRawSegment()) + Layout::kSegmentCommandOptions;
    const uint8_t locally = uint8_t(1u << CommandOption_EXECUTE_LOCALLY);
    *options = m_context.getBatchStrategy() == StatementExecutionContext::ROUND_ROBIN ? uint8_t(*options | locally)
                                                                                      : uint8_t(*options & ~locally);
    if (m_segment.AddStatementIDPart(id.m_id) != PI_OK) {
      error.setRuntimeError(*this, VELDRA_ERR_INVALID_REQUESTPACKET);
      return VELDRA_NOT_OK;
    }
    m_segment.setCommitImmediately(m_autocommit);
    m_parameterdata = ParametersPart(m_segment.addParametersPart());
    if (!m_parameterdata.isValid()) {
      resetPackets();
      error.setRuntimeError(*this, VELDRA_ERR_INVALID_REQUESTPACKET);
      return VELDRA_NOT_OK;
    }
    // Rows fill the part only up to a multiple of 8, so that its padding
    // still fits into the segment when it is closed.
    m_parameterdata.setBufferSize(m_parameterdata.getBufferSize() & ~7u);
    m_partrows = 0;
    // A re-prepare may have given the statement new translators.
    for (unsigned int i = 0; i < m_columnkindcount; ++i) m_columnkinds[i] = ColumnKind();
    return VELDRA_OK;
  }());
}

bool BatchStream::learnColumnKind(unsigned int p, const Conversion::Translator& translator) {
  // The cache grows to exactly p entries. Old entries are copied and new ones start blank, so they
  // are learned when first met. For example, with 2 entries and p = 5, entries 3 to 5 are blank.
  if (p > m_columnkindcount) {
    ColumnKind* kinds = static_cast<ColumnKind*>(allocator().allocateNoThrow(sizeof(ColumnKind) * p));
    // Without room for the cache the translator answers every time.
    if (kinds == nullptr) return translator.isLOBType();
    for (unsigned int i = 0; i < p; ++i) kinds[i] = i < m_columnkindcount ? m_columnkinds[i] : ColumnKind();
    if (m_columnkinds != nullptr) allocator().deallocate(m_columnkinds);
    m_columnkinds = kinds;
    m_columnkindcount = p;
  }
  // p is 1-based.
  ColumnKind& kind = m_columnkinds[p - 1];
  kind.translator = &translator;
  kind.lob = translator.isLOBType();
  return kind.lob;
}

VELDRA_Retcode BatchStream::putRow(int row, unsigned int startindex) {
  CallTraceScope trace(traceController(), "BatchStream::putRow");
  trace.argument("row", row);
  trace.argument("startindex", startindex);
  return trace.result([&]() -> VELDRA_Retcode {
    clearIfSet(m_rowerror);
    if (!hasRequest()) {
      const VELDRA_Retcode rc = initializeRequest(m_rowerror);
      if (rc != VELDRA_OK) return handleRowError(row, m_rowerror, rc);
    }
    // A part that already holds the connection's row limit counts as full. Index 1 makes
    // handleBufferFull keep no overflow, so the whole row is converted again in the next request.
    if (m_partrows >= m_connection->getBatchRowLimit()) return handleBufferFull(row, 1);

    PreparedStatement& statement = m_context.getPreparedStatement();
    const ParseInfo& parseinfo = statement.getParseInfo();
    const unsigned int count = parseinfo.getParameterCount();
    const int bindingtype = statement.getBindingType();
    bool hasLOB = false;
    // The translators leave their errors here; one that fails ends the row,
    // so clearing it once a row is enough.
    clearIfSet(m_error);
    // Looked up once per row, and only when the call trace is on.
    duz::ostream* sqltrace =
        trace.tracing() ? m_connection->getTraceController().getTraceStream(TRACELEVEL_SQL) : nullptr;
    for (unsigned int p = startindex; p <= count; ++p) {
      Parameter& parameter = statement.getParameter(p);
      // The row fails as a whole. No later parameter of it is converted.
      if (isDataAtExecute(parameter, row, bindingtype)) return initializeDataAtExecute(row, p);
      Conversion::Translator* translator = parseinfo.getTranslator(p);
      if (isLOBColumn(p, *translator)) {
        bool bufferfull = false;
        Conversion::WriteLOB* writelob = translator->translateLOBInput(m_parameterdata, parameter, statement,
                                                                       m_rowerror, row - 1, bindingtype, bufferfull);
        if (sqltrace != nullptr)
          traceParameter(*sqltrace, p, row,
                         writelob != nullptr ? VELDRA_OK
                         : bufferfull        ? VELDRA_BUFFER_FULL
                                             : VELDRA_NOT_OK,
                         parameter, bindingtype);
        if (writelob != nullptr) {
          statement.addWriteLOB(writelob);
          hasLOB = true;
          continue;
        }
        if (bufferfull) return handleBufferFull(row, p);
        // A translator that failed without leaving an error still gets a generic one, so the error
        // row carries a reason.
        if (!m_rowerror) m_rowerror.setRuntimeError(*this, VELDRA_ERR_INVALID_REQUESTPACKET);
        return handleRowError(row, m_rowerror, VELDRA_NOT_OK);
      }
      // Translators take a 0-based row, hence row - 1.
      const VELDRA_Retcode rc = translator->translateInput(m_parameterdata, parameter, *this, row - 1, bindingtype, 64);
      if (sqltrace != nullptr) traceParameter(*sqltrace, p, row, rc, parameter, bindingtype);
      if (rc == VELDRA_OK) continue;
      if (rc == VELDRA_BUFFER_FULL) return handleBufferFull(row, p);
      // Translators leave their errors in m_error, because *this is handed to them as the item.
      // Those details become the row's error. When there are none,
      // VELDRA_ERR_CONVERSION_FAILED_ISS names the parameter index and its SQL type.
      if (rc == VELDRA_NOT_OK || rc == VELDRA_OVERFLOW) {
        m_rowerror.clear();
        if (m_error.getErrorDetails().is_valid()) m_rowerror.addErrorCollection(*m_error.getErrorDetails());
        if (!m_rowerror)
          m_rowerror.setRuntimeError(*this, VELDRA_ERR_CONVERSION_FAILED_ISS, int(p), "", translator->getSQLTypeName());
        return handleRowError(row, m_rowerror, rc);
      }
    }
    // Reached only after every parameter converted, so a row with any LOB parameter is recorded as
    // an error row. Its bytes are never committed to the part.
    if (hasLOB) {
      m_rowerror.setRuntimeError(*this, VELDRA_ERR_NOT_IMPLEMENTED_SSI, "\"LOB handling\"", __FILE__, int(__LINE__));
      return handleRowError(row, m_rowerror, VELDRA_NOT_OK);
    }
    // The row is complete: only now does it enter the part.
    if (m_parameterdata.ExtendLength(m_parameterdata.m_rowOffset) != PI_OK)
      return failRow(row, VELDRA_ERR_INVALID_REQUESTPACKET, 0, 0);
    // Resetting the offset makes the next row write behind the newly committed length.
    m_parameterdata.m_rowOffset = 0;
    // The part's argument count is the number of rows it holds. The status records the row as
    // belonging to this request.
    m_parameterdata.SetArgumentCount(int32_t(++m_partrows));
    m_currentstatus.addRow(row);
    ++m_processed_rows;
    return VELDRA_OK;
  }());
}

VELDRA_Retcode BatchStream::continueRow(int row) {
  CallTraceScope trace(traceController(), "BatchStream::continueRow");
  trace.argument("row", row);
  return trace.result([&]() -> VELDRA_Retcode {
    // Without a carried-over row, the row is converted in full from parameter 1.
    if (m_overflowindex == 0) return putRow(row, 1);
    m_rowerror.clear();
    // The request that met the full part was freed after its receive, so a new one is built first.
    VELDRA_Retcode rc = initializeRequest(m_rowerror);
    if (rc != VELDRA_OK) {
      m_overflowindex = 0;
      return handleRowError(row, m_rowerror, rc);
    }
    // The index is read and cleared before anything can fail, so a failure leaves no stale
    // carry-over for the next row.
    const unsigned int index = m_overflowindex;
    m_overflowindex = 0;
    // The saved bytes must fit into the room of the fresh, empty part. If they do not, the row is
    // too large ever to fit.
    if (m_overflowsize > m_parameterdata.getRemainingBytes())
      return failRow(row, VELDRA_ERR_BATCH_ROW_TOO_LARGE_II, row, int(m_parameterdata.getBufferSize()));
    // The saved bytes become the start of the row. The field cursors are cleared so the next
    // translator begins a new field, and putRow resumes at the saved index.
    std::memcpy(m_parameterdata.getWriteData(), m_overflowdata, m_overflowsize);
    m_parameterdata.m_rowOffset += m_overflowsize;
    m_parameterdata.m_fieldsize = 0;
    m_parameterdata.m_fielddataoffset = 0;
    return putRow(row, index);
  }());
}

VELDRA_Retcode BatchStream::handleBufferFull(int row, unsigned int parameterindex) {
  CallTraceScope trace(traceController(), "BatchStream::handleBufferFull");
  trace.argument("row", row);
  trace.argument("parameterindex", parameterindex);
  return trace.result([&]() -> VELDRA_Retcode {
    // A request without rows had all its room for this one: no later request
    // has more, so offering the row again would never end.
    if (m_parameterdata.getArgumentCount() == 0)
      return failRow(row, VELDRA_ERR_BATCH_ROW_TOO_LARGE_II, row, int(m_parameterdata.getBufferSize()));
    // Nothing of the row has been converted before parameter 1, so there is nothing to save, and
    // continueRow will convert it from the start.
    if (parameterindex < 2) {
      m_overflowindex = 0;
      m_overflowsize = 0;
      return VELDRA_BUFFER_FULL;
    }
    // The bytes written so far hold the parameters before parameterindex. For example, a part full
    // at parameter 3 after 24 bytes of parameters 1 and 2 saves those 24 bytes, and continueRow
    // copies them and resumes at 3.
    const unsigned int size = m_parameterdata.m_rowOffset;
    // The buffer only grows. A buffer large enough is reused for later rows.
    if (m_overflowspace < size) {
      if (m_overflowdata != nullptr) allocator().deallocate(m_overflowdata);
      m_overflowspace = 0;
      m_overflowdata = static_cast<unsigned char*>(allocator().allocateNoThrow(size));
      if (m_overflowdata == nullptr) {
        m_overflowindex = 0;
        m_overflowsize = 0;
        // The row becomes an error row, and m_overflowindex stays 0 so nothing is carried over.
        m_rowerror.addMemoryAllocationFailed(1);
        return handleRowError(row, m_rowerror, VELDRA_NOT_OK);
      }
      m_overflowspace = size;
    }
    m_overflowindex = parameterindex;
    m_overflowsize = size;
    if (size != 0) std::memcpy(m_overflowdata, m_parameterdata.getWriteData(), size);
    return VELDRA_BUFFER_FULL;
  }());
}

VELDRA_Retcode BatchStream::initializeDataAtExecute(int row, unsigned int parameterindex) {
  CallTraceScope trace(traceController(), "BatchStream::initializeDataAtExecute");
  trace.argument("row", row);
  trace.argument("parameterindex", parameterindex);
  return trace.result([&]() -> VELDRA_Retcode {
    // A batch cannot ask the application for data in the middle of a
    // request: the row fails, and says why.
    return failRow(row, VELDRA_ERR_BATCH_DATA_AT_EXECUTE_II, int(parameterindex), row);
  }());
}

VELDRA_Retcode BatchStream::failRow(int row, ErrorCode code, int argument1, int argument2) {
  m_rowerror.setRuntimeError(*this, code, argument1, argument2);
  return handleRowError(row, m_rowerror, VELDRA_NOT_OK);
}

VELDRA_Retcode BatchStream::handleRowError(int row, const Error& error, VELDRA_Retcode result) {
  // Only the row cursors are cleared. The committed length is untouched, so the failed row's bytes
  // are overwritten by the next row and the rows before stay intact.
  m_context.addErrorRow(row, error);
  m_parameterdata.m_fielddataoffset = 0;
  m_parameterdata.m_fieldsize = 0;
  m_parameterdata.m_rowOffset = 0;
  m_parameterdata.m_previousrowoffset = 0;
  m_parameterdata.m_previouslength = 0;
  return result;
}

VELDRA_Retcode BatchStream::send() {
  CallTraceScope trace(traceController(), "BatchStream::send");
  return trace.result([&]() -> VELDRA_Retcode {
    // The chunk length is the number of rows in this request, or 0 when there is no part.
    m_context.updateChunkLength(m_parameterdata.isValid() ? unsigned(m_parameterdata.getArgumentCount()) : 0u);
    bool closed = false;
    // The request is sent only when the part could be closed. Otherwise the send fails with
    // VELDRA_ERR_INVALID_REQUESTPACKET.
    if (m_segment.isValid() && m_parameterdata.isValid()) closed = m_segment.ClosePart(m_parameterdata) == PI_OK;
    // Kept here for receive, which needs it after the segment has been reset.
    m_requestmessagetype = m_segment.isValid() ? m_segment.getMessageType().get() : MessageType_Nil;
    Error error(allocator());
    VELDRA_Retcode rc = VELDRA_NOT_OK;
    if (hasRequest() && closed) {
      rc = m_connection->sqlasend(m_clientconnectionid, m_requestpacket, kBatchFlags, error, nullptr);
    } else {
      error.setRuntimeError(*this, VELDRA_ERR_INVALID_REQUESTPACKET);
    }
    // On success the packet stays for receive, which frees it. On failure the request's rows get
    // the error, their status is merged and the packets are freed.
    if (rc == VELDRA_OK || rc == VELDRA_SUCCESS_WITH_INFO) {
      m_receivepending = true;
      return rc;
    }
    rc = handlePacketError(rc, error);
    mergeRowStatus();
    resetPackets();
    return rc;
  }());
}

void BatchStream::readServerProcessingTime(const Segment& segment) {
  Part found = segment.FindPart(PartKind_StatementContext);
  if (!found.isValid()) return;
  StatementContextPart part(found);
  // A part without the option gives 0. Without the part, the value keeps the -1 that receive sets
  // first.
  m_serverProcessingTime =
      part.findOption(StatementContext_ServerProcessingTime) == PI_OK ? part.getOptionLongValue() : 0;
}

VELDRA_Retcode BatchStream::receive(bool& abort) {
  CallTraceScope trace(traceController(), "BatchStream::receive");
  return trace.result([&]() -> VELDRA_Retcode {
    Error error(allocator());
    VELDRA_Retcode result = VELDRA_NOT_OK;
    abort = false;
    // -1 means that this reply reported no processing time.
    m_serverProcessingTime = -1;
    if (!m_receivepending) {
      error.setRuntimeError(*this, VELDRA_ERR_INVALID_REQUESTPACKET);
      handlePacketError(VELDRA_NOT_OK, error);
      abort = true;
    } else {
      const VELDRA_Retcode rc = m_connection->sqlareceive(m_clientconnectionid, m_requestpacket, m_replypacket,
                                                          kBatchFlags, m_requestmessagetype, m_autocommit, error);
      // Cleared whatever the outcome, so a second receive without a send counts as having nothing
      // pending.
      m_receivepending = false;
      // The protocol view of the reply, not VELDRA::ReplySegment.
      Communication::Protocol::ReplySegment segment =
          rc == VELDRA_OK ? m_replypacket.GetFirstSegment() : Communication::Protocol::ReplySegment();
      if (rc != VELDRA_OK) {
        handlePacketError(rc, error);
        abort = true;
      } else if (!segment.isValid()) {
        error.setRuntimeError(*this, VELDRA_ERR_INVALID_REPLYPACKET);
        handlePacketError(VELDRA_NOT_OK, error);
        abort = true;
      } else {
        readServerProcessingTime(segment);
        Part found = segment.FindPart(PartKind_RowsAffected);
        RowsAffectedPart rowsaffected(found);
        // A warning does not fail the request.
        const bool failed = bool(error);
        if (failed) {
          // With a rows-affected part, the error is spread over the rows by updateRowsAffected and
          // abort stays false. Without the part, every row of the request gets the error.
          if (found.isValid()) {
            m_currentstatus.updateRowsAffected(rowsaffected, error, *this);
            result = VELDRA_NOT_OK;
          } else {
            result = handlePacketError(VELDRA_NOT_OK, error);
          }
        } else if (!found.isValid()) {
          result = VELDRA_OK;
        } else if (rowsaffected.getArgumentCount() != int32_t(m_currentstatus.m_sent_rows)) {
          error.setRuntimeError(*this, VELDRA_ERR_INVALID_ROWCOUNT_RETURNED_II, int(rowsaffected.getArgumentCount()),
                                int(m_currentstatus.m_sent_rows));
          result = handlePacketError(VELDRA_NOT_OK, error);
          abort = true;
        } else {
          m_currentstatus.updateRowsAffected(rowsaffected);
          result = VELDRA_OK;
        }
      }
    }
    // Every path merges the status and frees the packets, so the next putRow starts a new request.
    mergeRowStatus();
    resetPackets();
    return result;
  }());
}

void BatchStream::finish() {
  CallTraceScope trace(traceController(), "BatchStream::finish");
  // Only marks the part. The request still has to be sent and received.
  if (m_parameterdata.isValid()) m_parameterdata.setLastPart();
}

VELDRA_Retcode BatchStream::handlePacketError(VELDRA_Retcode, const Error& error) {
  CallTraceScope trace(traceController(), "BatchStream::handlePacketError");
  return trace.result([&]() -> VELDRA_Retcode {
    // The error is applied to every row of the current status. The result is VELDRA_NOT_OK
    // whatever code was passed in.
    m_currentstatus.expand(error, *this);
    return VELDRA_NOT_OK;
  }());
}

void BatchStream::mergeRowStatus() {
  CallTraceScope trace(traceController(), "BatchStream::mergeRowStatus");
  m_totalstatus.merge(m_currentstatus);
  m_currentstatus.clear();
}

void BatchStream::abort() {
  CallTraceScope trace(traceController(), "BatchStream::abort");
  // Without rows in the current status there is nothing to mark. Otherwise those rows get
  // VELDRA_ERR_EXECUTION_ABORTED_PREVIOUS_ERROR.
  if (m_currentstatus.getRowCount() == 0) return;
  Error error(allocator());
  error.setRuntimeError(*this, VELDRA_ERR_EXECUTION_ABORTED_PREVIOUS_ERROR);
  handlePacketError(VELDRA_NOT_OK, error);
  mergeRowStatus();
  resetPackets();
}

void BatchStream::resetPackets() {
  if (m_requestpacket.rawPacket != nullptr) {
    m_requestpacket.allocator->deallocate(m_requestpacket.rawPacket);
    // The protocol part is reset to its default, and the byte order is set back to little endian
    // for the next request.
    static_cast<Communication::Protocol::RequestPacket&>(m_requestpacket) = Communication::Protocol::RequestPacket();
    m_requestpacket.packetEndianness = Endianness_LittleEndian;
  }
  m_segment = RequestSegment();
  m_parameterdata = ParametersPart();
  m_partrows = 0;
  m_replypacket.release();
}

void BatchStream::collectStatus(RowStatusCollection::ResultMap& results, RowStatusCollection::ErrorMap& errors,
                                bool& oomDetected) {
  CallTraceScope trace(traceController(), "BatchStream::collectStatus");
  // Hands over the merged status only. Rows still in m_currentstatus are included once
  // mergeRowStatus has run.
  m_totalstatus.collect(results, errors, oomDetected);
}

}  // namespace VELDRA
