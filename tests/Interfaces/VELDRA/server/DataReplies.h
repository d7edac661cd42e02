// The test server's answers to data requests, written with the protocol's
// own reply writers: a batch EXECUTE (one rows-affected value per row of
// its parameters part, failed rows with an error each), READLOB (the next
// chunk of each requested LOB) and a MERU stream (its stream data rows
// sent back). What the answers hold is scripted.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Communication/Protocol/Packet.hpp"

namespace veldra_test {

struct DataScript {
  // The EXECUTE reply counts this many rows less than the request holds.
  int rowsAffectedShortBy = 0;
  // Rows (1-based within one request) that fail: rows affected -3 and an
  // error record each, code ROW_ERROR_BASE + row, text "row <n> failed".
  std::vector<int> failedRows;
  // The EXECUTE reply carries a warning (code WARNING_CODE).
  bool warning = false;
  // The server processing time item of a statement context part; none
  // when negative.
  int64_t serverProcessingTime = -1;
  // Rows affected of a row that did not fail.
  int32_t rowsAffected = 1;
  // LOB data by its 8 locator bytes; a READLOB of another locator gets an
  // error reply.
  std::map<std::string, std::string> lobs;
  // Largest chunk a READLOB reply holds, whatever the client asked.
  uint32_t maxChunk = 0xFFFFFFFFu;

  enum { ROW_ERROR_BASE = 300, WARNING_CODE = 77, UNKNOWN_LOCATOR = 301 };
};

// The reply to request's first segment when it is an EXECUTE, READLOB or
// MERU stream (true), written into reply; false for any other message
// type.
bool answerDataRequest(const DataScript& script, const Communication::Protocol::RequestSegment& request,
                       std::vector<unsigned char>& reply);

}  // namespace veldra_test
