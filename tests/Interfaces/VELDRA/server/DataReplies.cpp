/*
 * Builds the test server's replies to data requests using the protocol's reply writers.
 * answerDataRequest fills the reply vector with 1 MiB of zeros and dispatches on the first
 * segment's message type. Each answer starts a little-endian reply packet with one segment over
 * that vector, adds its parts, then trims the vector to the bytes written. What the replies
 * contain (failed rows, warning, processing time, LOB data, chunk limit) comes from the DataScript
 * passed in.
 */
#include "Interfaces/VELDRA/server/DataReplies.h"

#include <algorithm>
#include <cstring>

#include "api/Communication/Protocol/ErrorPart.hpp"
#include "api/Communication/Protocol/IdentifierParts.hpp"
#include "api/Communication/Protocol/LOBParts.hpp"
#include "api/Communication/Protocol/OptionsPart.hpp"

namespace veldra_test {

using namespace Communication::Protocol;

namespace {

const uint64_t kSessionID = 0x1122334455667788ull;

// The packet is reset over the whole buffer so the reply can use all of it; the buffer must not be
// resized until finishReply.
ReplySegment startReply(std::vector<unsigned char>& buffer, ReplyPacket& reply) {
  reply = ReplyPacket(buffer.data(), buffer.size(), Endianness_LittleEndian);
  reply.reset(buffer.size());
  reply.setSessionID(kSessionID);
  return reply.addSegment(false);
}

void finishReply(std::vector<unsigned char>& buffer, const ReplyPacket& reply) {
  // Trims the buffer to the packet header plus the variable part length the packet counted, so the
  // vector can be sent as it stands.
  buffer.resize(Layout::kPacketHeaderSize + size_t(reply.getVarpartLength()));
}

void addError(ReplySegment& segment, int32_t code, ErrorLevelEnum level, const std::string& text) {
  // The SQL state follows the level: "01000" for a warning, "23000" for anything else. The text
  // length is passed explicitly.
  segment.addErrorPart(code, 0, uint32_t(text.size()), level, level == ErrorLevel_Warning ? "01000" : "23000",
                       text.c_str());
}

void answerExecute(const DataScript& script, const RequestSegment& request, std::vector<unsigned char>& buffer) {
  const Part parameters = request.FindPart(PartKind_Parameters);
  // With no parameters part the row count is zero, and the reply then holds an empty rows-affected
  // part.
  const int32_t rows = parameters.isValid() ? parameters.getArgumentCount() : 0;
  ReplyPacket reply;
  ReplySegment segment = startReply(buffer, reply);
  segment.setFunctionCode(FunctionCode_Insert);
  std::vector<int> failed;
  // Failed rows outside 1..rows are dropped. For example, failedRows {2, 5} against a 3-row
  // request keeps only row 2.
  for (int row : script.failedRows)
    if (row >= 1 && row <= rows) failed.push_back(row);
  // All records in one error part, in row order.
  if (!failed.empty() || script.warning) {
    ErrorPart part(segment.addErrorPart());
    for (int row : failed) {
      const std::string text = "row " + std::to_string(row) + " failed";
      part.addError(DataScript::ROW_ERROR_BASE + row, 0, uint32_t(text.size()), ErrorLevel_Error, "23000",
                    text.c_str());
    }
    if (script.warning) {
      static const char kText[] = "value truncated";
      part.addError(DataScript::WARNING_CODE, 0, uint32_t(sizeof kText - 1), ErrorLevel_Warning, "01004", kText);
    }
    segment.ClosePart(part);
  }
  if (script.serverProcessingTime >= 0) {
    StatementContextPart context(segment.AddPart(PartKind_StatementContext));
    context.addBigIntOption(StatementContext_ServerProcessingTime, script.serverProcessingTime);
    context.AddArgument();
    segment.ClosePart(context);
  }
  RowsAffectedPart affected(segment.AddPart(PartKind_RowsAffected));
  // rowsAffectedShortBy removes rows from the end. With 4 rows and a shortfall of 1, rows 1 to 3
  // get values; a failed row among them gets UPDATE_COUNT_EXECUTION_FAILED instead of
  // script.rowsAffected.
  for (int32_t row = 1; row <= rows - script.rowsAffectedShortBy; ++row) {
    const bool bad = std::find(failed.begin(), failed.end(), row) != failed.end();
    affected.addRowsAffected(bad ? UPDATE_COUNT_EXECUTION_FAILED : script.rowsAffected);
  }
  segment.ClosePart(affected);
  finishReply(buffer, reply);
}

void answerReadLOB(const DataScript& script, const RequestSegment& request, std::vector<unsigned char>& buffer) {
  ReadLOBRequestPart asked(request.FindPart(PartKind_ReadLOBRequest));
  const int32_t count = asked.isValid() ? asked.getArgumentCount() : 0;
  ReplyPacket reply;
  ReplySegment segment = startReply(buffer, reply);
  segment.setFunctionCode(FunctionCode_ReadLOB);
  // Every locator must be known before anything is written.
  for (int32_t i = 0; i < count; ++i) {
    asked.setIndex(i);
    char locator[8];
    // The 8 raw locator bytes are the key into script.lobs. A failed read or an unknown key turns
    // the whole reply into a single error part, with no LOB part.
    if (asked.getLocatorID(locator) != PI_OK || script.lobs.count(std::string(locator, 8)) == 0) {
      addError(segment, DataScript::UNKNOWN_LOCATOR, ErrorLevel_Error, "unknown LOB locator");
      finishReply(buffer, reply);
      return;
    }
  }
  ReadLOBReplyPart part(segment.AddPart(PartKind_ReadLOBReply));
  for (int32_t i = 0; i < count; ++i) {
    asked.setIndex(i);
    char locator[8];
    int64_t offset = 0;
    uint32_t length = 0;
    asked.getLocatorID(locator);
    asked.getReadOffset(offset);
    asked.getChunkReadLength(length);
    const std::string& data = script.lobs.at(std::string(locator, 8));
    // Offsets count from 1.
    const size_t from = offset >= 1 ? std::min(size_t(offset - 1), data.size()) : data.size();
    // n is the smallest of the requested length, maxChunk and the bytes remaining. From index 2 of
    // 10 bytes, with length 100 and maxChunk 4, n is 4 and the chunk is not marked last.
    const size_t n = std::min({size_t(length), size_t(script.maxChunk), data.size() - from});
    uint8_t options = uint8_t(1u << LOBOptions_DataIncluded);
    if (from + n == data.size()) options = uint8_t(options | 1u << LOBOptions_Last_Data);
    // When a descriptor does not fit, the loop stops; the descriptors already added are still
    // closed and sent.
    if (part.addLOBDescriptor(locator, options, uint32_t(n)) != PI_OK) break;
    std::memcpy(part.GetLOBDataPointer(), data.data() + from, n);
  }
  segment.ClosePart(part);
  finishReply(buffer, reply);
}

// The stream's rows come back as they went: count, bytes and the last
// mark of the request's stream data part.
void answerMERUStream(const RequestSegment& request, std::vector<unsigned char>& buffer) {
  const Part in = request.FindPart(PartKind_StreamData);
  ReplyPacket reply;
  ReplySegment segment = startReply(buffer, reply);
  StreamDataPart out(segment.AddPart(PartKind_StreamData));
  if (in.isValid()) {
    // The incoming stream data is echoed unchanged: its bytes, its argument count and its
    // last-part mark.
    out.AddData(in.getReadData(), in.getLength());
    out.SetArgumentCount(in.getArgumentCount());
    if (in.isLastPart()) out.setLastPart();
  }
  segment.ClosePart(out);
  finishReply(buffer, reply);
}

}  // namespace

bool answerDataRequest(const DataScript& script, const RequestSegment& request, std::vector<unsigned char>& reply) {
  if (!request.isValid()) return false;
  const MessageTypeEnum type = request.getMessageType().get();
  // Every answer writes into this zeroed 1 MiB buffer and trims it afterwards.
  reply.assign(1u << 20, 0);
  switch (type) {
    case MessageType_Execute: answerExecute(script, request, reply); return true;
    case MessageType_ReadLOB: answerReadLOB(script, request, reply); return true;
    case MessageType_MERUStream: answerMERUStream(request, reply); return true;
    default: return false;
  }
}

}  // namespace veldra_test
