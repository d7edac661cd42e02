// VELDRA::ReplySegment: the client library's view of one segment of a
// received reply: the reply segment of the protocol layer with the readers
// that turn a reply into client state: the server's errors and warnings of
// an error reply, the transaction action the reply implies, and the
// statement context the server returns.
//
// A view holds nothing beyond the segment; the statement, result-set and
// connection code makes one per reply segment and calls these readers
// after each receive. Every reader stays inside what the segment and part
// walks yield: an error record is read only when its head and its whole
// text lie inside the part's m_BufferLength, an option item only when its
// value does; a malformed item ends the walk (a flag then reads false).
//
// The calling thread owns the reply; no lock is taken here.
#ifndef INTERFACES_VELDRA_IMPL_REPLYSEGMENT_HPP
#define INTERFACES_VELDRA_IMPL_REPLYSEGMENT_HPP

#include <cstdint>

#include "Interfaces/VELDRA/Connection.hpp"
#include "Interfaces/VELDRA/ConnectionItem.hpp"
#include "Interfaces/VELDRA/Error.hpp"
#include "Interfaces/VELDRA/StatementContextInfo.hpp"
#include "api/Communication/Protocol/Segment.hpp"

namespace VELDRA {

// What a reply means for the connection's transaction.
enum TransactionAction : int32_t {
  TA_NONE = 0,
  TA_WRITETRANS = 1,
  TA_READTRANS = 2,
  TA_COMMIT = 3,
  TA_ROLLBACK = 4,
  TA_CLOSE_SESSION = 5,
  TA_COMMIT_WITH_READTRANS = 6,
  TA_COMMIT_WITH_WRITETRANS = 7,
  TA_ROLLBACK_WITH_READTRANS = 8,
  TA_ROLLBACK_WITH_WRITETRANS = 9
};

class ReplySegment : public Communication::Protocol::ReplySegment {
 public:
  ReplySegment() {}
  explicit ReplySegment(const Communication::Protocol::ReplySegment& segment)
      : Communication::Protocol::ReplySegment(segment) {}

  // False, error untouched, when this is not an error segment. Otherwise
  // the records of its error part are added to error (one record through
  // addSQLError, any other number as one collection), each code is counted
  // by the runtime's stop-on-error rule, and the result is true. An error
  // segment without an error part, or whose part holds no whole record
  // although it counts some, records VELDRA_ERR_UNKNOWN_SERVER_ERROR_MISSING.
  bool getSQLError(Error& error, ConnectionItem& citem);

  // The transaction action of this reply to a request of
  // requestMessageType: from its transaction flags part when it has one,
  // else from the request's error, the execution flags and the function
  // code. With autocommit every result but TA_ROLLBACK becomes TA_COMMIT
  // (not for a prepare without flags part). ddlcommit receives the part's
  // DDLCommitModeChanged value when the part holds it.
  TransactionAction getTransactionAction(bool autocommit, bool prepareIsNotTransactional, bool& ddlcommit,
                                         Connection::ExecutionFlags flags,
                                         Communication::Protocol::MessageTypeEnum requestMessageType, Error& error);
  // TA_ROLLBACK and TA_CLOSE_SESSION stay, everything else becomes TA_COMMIT.
  static TransactionAction getAutoCommitTransactionAction(TransactionAction action);
  static TransactionAction getTransactionActionByRequestAndFunctionCode(
      Communication::Protocol::MessageTypeEnum requestMessageType, int16_t functionCode);

  // Copies the statement sequence information of the statement context
  // part into contextinfo (its buffer reused when large enough); nothing
  // when there is none or it is empty. Raises what the allocator raises.
  void getStatementContext(StatementContextInfo& contextinfo);

 private:
  // The error part's records into error; the stop-on-error answer.
  bool addErrors(const Communication::Protocol::Part& part, Error& error, ConnectionItem& citem);
};

}  // namespace VELDRA

#endif
