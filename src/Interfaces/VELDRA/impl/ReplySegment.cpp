/*
 * Reads a server reply segment for the client. getSQLError turns an error segment's error part
 * into the Error object and traces it. getTransactionAction decides what the reply means for the
 * transaction state, and getStatementContext copies the statement sequence info into the caller's
 * buffer. The transaction decision prefers the reply's transaction flags part, then the error at
 * the current position, then the execution flags, and last the request's message type and function
 * code. Counting errors through the runtime can ask to stop trace writing; getSQLError does so
 * only after tracing the errors.
 */
#include "Interfaces/VELDRA/impl/ReplySegment.hpp"

#include <cstring>

#include "Interfaces/VELDRA/TraceController.hpp"
#include "api/Communication/Protocol/ErrorPart.hpp"
#include "api/Communication/Protocol/OptionsPart.hpp"
#include "duz/bad_alloc"
#include "duz/ostream"
#include "duz/vector"

namespace VELDRA {

// The wire protocol's classes by their full names: ReplySegment is also a
// class of this namespace.
namespace Protocol = Communication::Protocol;

namespace {

// Null when the item has no connection, which turns off the error trace in getSQLError.
const TraceController* traceOf(ConnectionItem& citem) {
  Connection* connection = citem.getConnection();
  return connection != nullptr ? &connection->getTraceController() : nullptr;
}

// sqlstate is zeroed first, so a record whose state starts with a zero byte leaves it all zero;
// otherwise the fixed number of state bytes is copied.
void fillDetails(ErrorDetails& entry, const Protocol::ErrorPart::ConstIterator& record) {
  entry.errorcode = record.getErrorCode();
  entry.severity = Severity(record.getErrorLevel());
  entry.position = int32_t(record.getErrorPosition());
  std::memset(entry.sqlstate, 0, sizeof entry.sqlstate);
  if (record.getSQLState()[0] != '\0')
    std::memcpy(entry.sqlstate, record.getSQLState(), Protocol::Layout::kErrorSQLStateSize);
  entry.message.assign(record.getErrorText(), record.getErrorTextLength());
}

}  // namespace

// Returns whether any record's error counter asked to stop trace writing.
bool ReplySegment::addErrors(const Protocol::Part& found, Error& error, ConnectionItem& citem) {
  const Protocol::ErrorPart part(found);
  const int32_t count = part.getErrorCount();
  Runtime& runtime = citem.runtime();
  Protocol::ErrorPart::ConstIterator record = part.begin();
  if (count > 0 && record == part.end()) {
    // It counts records but holds no whole one.
    error.setRuntimeError(citem, VELDRA_ERR_UNKNOWN_SERVER_ERROR_MISSING);
    return false;
  }
  // A single record goes straight into the error, without building a list.
  if (count == 1) {
    error.addSQLError(record.getErrorCode(), record.getErrorLevel(), int32_t(record.getErrorPosition()),
                      record.getSQLState(), record.getErrorText(), record.getErrorTextLength(),
                      VELDRA_StringEncodingType::UTF8);
    return runtime.incrementErrorCounter(record.getErrorCode());
  }
  // Other counts gather every record into one list that is added at once, and each record is
  // counted even after one has asked to stop. A count of zero with no records adds an empty list.
  bool stop = false;
  try {
    duz::allocator& allocator = citem.allocator();
    Error::ErrorDetailsList entries(allocator);
    for (; record != part.end(); ++record) {
      ErrorDetails entry(allocator);
      fillDetails(entry, record);
      if (runtime.incrementErrorCounter(entry.errorcode)) stop = true;
      entries.push_back(entry);
    }
    error.addErrorCollection(entries);
  } catch (const duz::bad_alloc& e) {
    e.mark_processed();
    error.addMemoryAllocationFailed(1);
  }
  return stop;
}

bool ReplySegment::getSQLError(Error& error, ConnectionItem& citem) {
  const TraceController* trace = traceOf(citem);
  CallStackInfo frame(trace, "ReplySegment::getSQLError");

  // False means this is not an error segment. True means the error was filled, even when it only
  // says the part is missing.
  if (!isValid() || getSegmentKind().raw() != uint8_t(Protocol::SegmentKind_Error)) {
    frame.setResult(false);
    return false;
  }
  bool stop = false;
  const Protocol::Part part = FindPart(Protocol::PartKind_Error);
  if (!part.isValid())
    error.setRuntimeError(citem, VELDRA_ERR_UNKNOWN_SERVER_ERROR_MISSING);
  else
    stop = addErrors(part, error, citem);

  if (trace != nullptr) {
    // The SQL trace is used when it is on, and the debug trace otherwise.
    duz::ostream* stream = trace->getTraceStream(TRACELEVEL_SQL);
    if (stream == nullptr) stream = trace->getTraceStream(TRACELEVEL_DEBUG);
    if (stream != nullptr) {
      error.sqltrace(*stream);
      stream->flush();
    }
  }
  // Trace writing stops only after this reply's errors have been traced.
  if (stop) citem.runtime().stopTraceWriting();
  frame.setResult(true);
  return true;
}

// ---- transactions ---------------------------------------------------------------

namespace {

// With autocommit, every result except a plain rollback becomes a commit; e.g. TA_WRITETRANS and
// TA_NONE both give TA_COMMIT, while TA_ROLLBACK stays.
TransactionAction autocommitRule(bool autocommit, TransactionAction action) {
  return autocommit && action != TA_ROLLBACK ? TA_COMMIT : action;
}

}  // namespace

// Rollback and session close are kept; every other action becomes a commit.
TransactionAction ReplySegment::getAutoCommitTransactionAction(TransactionAction action) {
  return action == TA_ROLLBACK || action == TA_CLOSE_SESSION ? action : TA_COMMIT;
}

TransactionAction ReplySegment::getTransactionActionByRequestAndFunctionCode(
    Protocol::MessageTypeEnum requestMessageType, int16_t functionCode) {
  // Requests that never touch a transaction give TA_NONE, whatever the function code.
  switch (requestMessageType) {
    case Protocol::MessageType_Nil:
    case Protocol::MessageType_Prepare:
    case Protocol::MessageType_CloseResultSet:
    case Protocol::MessageType_DropStatementID: return TA_NONE;
    default: break;
  }
  switch (functionCode) {
    case Protocol::FunctionCode_Select:
    case Protocol::FunctionCode_Explain:
    case Protocol::FunctionCode_DBProcedureCall:
    case Protocol::FunctionCode_DBProcedureCallWithResultSet:
    case Protocol::FunctionCode_Fetch:
    case Protocol::FunctionCode_ReadLOB:
    // Reading function codes open a read transaction.
    case Protocol::FunctionCode_FindLOB: return TA_READTRANS;
    case Protocol::FunctionCode_Rollback: return TA_ROLLBACK;
    case Protocol::FunctionCode_Commit: return TA_COMMIT;
    default: return TA_NONE;
  }
}

TransactionAction ReplySegment::getTransactionAction(bool autocommit, bool prepareIsNotTransactional, bool& ddlcommit,
                                                     Connection::ExecutionFlags flags,
                                                     Protocol::MessageTypeEnum requestMessageType, Error& error) {
  // An invalid segment has no flags part and falls through to the error and request rules.
  const Protocol::Part found = isValid() ? FindPart(Protocol::PartKind_TransactionFlags) : Protocol::Part();
  if (found.isValid()) {
    Protocol::TransactionFlagPart part(found);
    const bool write = part.isWriteTransactionStarted();
    const bool noWrite = part.isNoWriteTransactionStarted();
    TransactionAction result = TA_NONE;
    // The checks rise in precedence: a commit flag overrides a rollback flag, a started
    // transaction counts only when neither was set, and a session-closing error overrides all.
    // E.g. rolled back with a write transaction started gives TA_ROLLBACK_WITH_WRITETRANS.
    if (part.isRolledBack())
      result = write ? TA_ROLLBACK_WITH_WRITETRANS : noWrite ? TA_ROLLBACK_WITH_READTRANS : TA_ROLLBACK;
    if (part.isCommitted()) result = write ? TA_COMMIT_WITH_WRITETRANS : noWrite ? TA_COMMIT_WITH_READTRANS : TA_COMMIT;
    if (result == TA_NONE) result = write ? TA_WRITETRANS : noWrite ? TA_READTRANS : TA_NONE;
    if (part.isSessionClosingTransactionErrror()) result = TA_CLOSE_SESSION;
    // ddlcommit is set only on this path.
    part.getDDLAutoCommit(ddlcommit);
    return autocommitRule(autocommit, result);
  }

  // The error at the current position decides next. An error that is not a warning gives TA_NONE,
  // or a commit under autocommit. A warning commits under autocommit, and otherwise the later
  // rules apply.
  if (error.m_total_errors != 0) {
    const duz::smart_ptr<Error::ErrorDetailsList>& details = error.getErrorDetails();
    const size_t position = error.m_it_position;
    const ErrorDetails* current = details.is_valid() && position < details->size() ? &(*details)[position] : nullptr;
    // Without a detail entry at the position, a position below the total counts as non-zero and is
    // then treated as an error rather than a warning.
    const bool nonZero = current != nullptr ? current->errorcode != 0 : position < error.m_total_errors;
    if (nonZero) {
      if (current == nullptr || current->severity != VELDRA_ERROR_SEVERITY_WARNING)
        return autocommitRule(autocommit, TA_NONE);
      if (autocommit) return TA_COMMIT;
    }
  }
  // A prepare is a read transaction unless prepare is marked non-transactional, and autocommit is
  // not applied.
  if ((flags & Connection::EXECUTE_PREPARE) != 0) return prepareIsNotTransactional ? TA_NONE : TA_READTRANS;
  // An invalid segment reads as the nil function code, which gives TA_NONE, or a commit under
  // autocommit.
  const int16_t functionCode = isValid() ? getFunctionCode() : int16_t(Protocol::FunctionCode_Nil);
  return autocommitRule(autocommit, getTransactionActionByRequestAndFunctionCode(requestMessageType, functionCode));
}

// ---- statement context -----------------------------------------------------------

void ReplySegment::getStatementContext(StatementContextInfo& contextinfo) {
  if (!isValid()) return;
  Protocol::StatementContextPart part(FindPart(Protocol::PartKind_StatementContext));
  // A missing or empty part leaves contextinfo as it was.
  if (!part.isValid() || part.getArgumentCount() <= 0) return;
  const unsigned char* data = part.getReadData();
  const uint64_t length = part.getLength();
  part.rewind();
  // Each continue moves on to the next option through the loop condition. The first well-formed
  // statement sequence info is copied and ends the walk.
  do {
    const uint64_t at = part.getCurrentOffset();
    // An offset at or past the part's length ends the walk.
    if (at >= length) return;
    if (data[at + Protocol::Layout::kOptionId] != Protocol::StatementContext_StatementSequenceInfo) continue;
    // The length field, whatever the item's type says.
    if (at + Protocol::Layout::kOptionStringHead > length) continue;
    const int16_t size = Protocol::Layout::load<int16_t>(data + at + Protocol::Layout::kOptionValue);
    // An item with a non-positive length, or a value running past the part, is skipped.
    if (size <= 0 || at + Protocol::Layout::kOptionStringHead + uint64_t(size) > length) continue;
    const uint32_t bytes = uint32_t(size);
    // The buffer grows only when too small and is never shrunk. The fields are cleared before
    // allocating, so if allocate throws, contextinfo is left empty rather than pointing at freed
    // memory.
    if (contextinfo.m_space < bytes) {
      contextinfo.m_size = 0;
      contextinfo.m_space = 0;
      if (contextinfo.m_data != nullptr) contextinfo.m_allocator.deallocate(contextinfo.m_data);
      contextinfo.m_data = nullptr;
      contextinfo.m_data = static_cast<unsigned char*>(contextinfo.m_allocator.allocate(bytes));
      contextinfo.m_space = bytes;
    }
    std::memcpy(contextinfo.m_data, data + at + Protocol::Layout::kOptionStringHead, bytes);
    // m_size holds the bytes copied this time; m_space may be larger from an earlier reply.
    contextinfo.m_size = bytes;
    return;
  } while (part.nextOption() == Protocol::PI_OK);
}

}  // namespace VELDRA
