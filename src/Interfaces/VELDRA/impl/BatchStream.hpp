// VELDRA::BatchStream: a prepared statement executed for many rows of
// parameters over one physical connection. Rows are converted straight
// into the parameters part of an EXECUTE request until it is full (or holds
// the connection's limit of rows); the caller then sends it, reads the
// reply and offers the row that did not fit again with continueRow. The
// stream keeps every row's status (rows affected or an error) until
// collectStatus hands it over.
//
// Calling order: putRow/continueRow per row; on VELDRA_BUFFER_FULL send,
// receive, continueRow of the same row; after the last row finish, send,
// receive; then collectStatus. abort ends a stream whose rows will not be
// sent.
//
// A row's bytes are written behind the part's committed length and only a
// completed row extends it, so a failed or partial row never disturbs the
// rows before it. A row that meets a full request keeps the bytes of its
// converted parameters (from the second parameter on) in an overflow
// buffer, reused across rows, and they are copied into the next request
// rather than converted again. A row that does not fit even into an empty
// request is an error row, never offered back to the caller for ever.
//
// Rows that fail before they reach the server (conversion errors, LOB
// parameters, data at execute, a request that cannot be built) are
// recorded as error rows of the execution context with the reason.
//
// With the call trace on, the stream's operations write their frames (the
// row and parameter numbers as arguments, the result code); with the SQL
// trace on, each converted parameter a line of its index, row, result and
// binding (never the value).
//
// One thread at a time; the physical-connection map is read under the
// connection's lock at construction only.
#ifndef INTERFACES_VELDRA_IMPL_BATCHSTREAM_HPP
#define INTERFACES_VELDRA_IMPL_BATCHSTREAM_HPP

#include <cstdint>

#include "Interfaces/VELDRA/ConnectionItem.hpp"
#include "Interfaces/VELDRA/ReplyPacket.hpp"
#include "Interfaces/VELDRA/RowStatusCollection.hpp"
#include "Interfaces/VELDRA/Statement.hpp"
#include "Interfaces/VELDRA/impl/RequestPacket.hpp"
#include "api/Communication/Protocol/IdentifierParts.hpp"
#include "api/Communication/Protocol/Segment.hpp"

namespace VELDRA {

class BatchStream : public ConnectionItem {
 public:
  BatchStream(StatementExecutionContext& context, int clientConnectionID, bool autocommit);
  ~BatchStream() override;

  // Starts a new EXECUTE request (statement id, parameters part).
  VELDRA_Retcode initializeRequest(Error& error);
  // Converts parameters startindex.. of row (both 1-based) into the
  // request: VELDRA_OK (row added), VELDRA_BUFFER_FULL (send, receive,
  // then continueRow), or the failure of an error row.
  VELDRA_Retcode putRow(int row, unsigned int startindex);
  // putRow, continuing a row carried over from the previous request.
  VELDRA_Retcode continueRow(int row);

  VELDRA_Retcode handleBufferFull(int row, unsigned int parameterindex);
  VELDRA_Retcode initializeDataAtExecute(int row, unsigned int parameterindex);
  VELDRA_Retcode handleRowError(int row, const Error& error, VELDRA_Retcode result);

  VELDRA_Retcode send();
  // abort: true when the request failed as a whole (nothing pending, the
  // receive failed, no segment, wrong row count).
  VELDRA_Retcode receive(bool& abort);
  // The current parameters part becomes the batch's last.
  void finish();

  void mergeRowStatus();
  void abort();
  void resetPackets();
  VELDRA_Retcode handlePacketError(VELDRA_Retcode result, const Error& error);
  void collectStatus(RowStatusCollection::ResultMap& results, RowStatusCollection::ErrorMap& errors, bool& oomDetected);

  bool isReceivePending() const { return m_receivepending; }
  bool isEmpty() const { return m_currentstatus.m_sent_rows == 0; }
  bool hasRows() const { return m_parameterdata.isValid() && m_parameterdata.getArgumentCount() != 0; }

  uint32_t getVolumeID() const { return m_volumeid; }
  int64_t getServerProcessingTime() const { return m_serverProcessingTime; }
  unsigned int getProcessedRows() const { return m_processed_rows; }
  // The request being built (empty between requests).
  const RequestPacket& getRequestPacket() const { return m_requestpacket; }
  const Communication::Protocol::ParametersPart& getParametersPart() const { return m_parameterdata; }

 private:
  bool hasRequest() const { return m_requestpacket.rawPacket != nullptr; }
  const TraceController* traceController() const {
    return m_connection != nullptr ? &m_connection->getTraceController() : nullptr;
  }
  void readServerProcessingTime(const Communication::Protocol::Segment& segment);
  VELDRA_Retcode failRow(int row, ErrorCode code, int argument1, int argument2);
  // Whether parameter p's translator converts a LOB: asked once per
  // translator, not once per row.
  bool isLOBColumn(unsigned int p, const Conversion::Translator& translator) {
    if (p <= m_columnkindcount && m_columnkinds[p - 1].translator == &translator) return m_columnkinds[p - 1].lob;
    return learnColumnKind(p, translator);
  }
  bool learnColumnKind(unsigned int p, const Conversion::Translator& translator);

  struct ColumnKind {
    ColumnKind() : translator(nullptr), lob(false) {}
    const Conversion::Translator* translator;
    bool lob;
  };

  StatementExecutionContext& m_context;
  int m_clientconnectionid;
  uint32_t m_volumeid;
  RequestPacket m_requestpacket;
  bool m_autocommit;
  bool m_receivepending;
  ReplyPacket m_replypacket;
  Communication::Protocol::RequestSegment m_segment;
  Communication::Protocol::MessageTypeEnum m_requestmessagetype;
  Communication::Protocol::ParametersPart m_parameterdata;
  unsigned int m_overflowindex;
  unsigned char* m_overflowdata;
  unsigned int m_overflowsize;
  unsigned int m_overflowspace;
  ColumnKind* m_columnkinds;
  unsigned int m_columnkindcount;
  uint32_t m_partrows;  // rows committed to the parameters part
  RowStatusCollection m_totalstatus;
  RowStatusCollection m_currentstatus;
  Error m_rowerror;
  unsigned int m_processed_rows;
  int64_t m_serverProcessingTime;
};

}  // namespace VELDRA

#endif
