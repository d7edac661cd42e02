/*
 * Translates a MERU table stream parameter in three stages. translate writes the table description
 * as one field into the parameters part, putMERUStream lets the application's read callback fill a
 * stream data part with input rows, and getMERUStream hands a stream data part's rows to the write
 * callback. translate records the table's row size in m_streamrowsize, and getMERUStream later
 * uses it to check that the announced rows fit the data, so translation is expected to come first.
 * Each operation resolves the application's SQLStreamDesc and refuses a missing descriptor or
 * callback through the connection item's error. writeSourceData dumps a length-prefixed field
 * without reading past the bytes it is told are available.
 */
#include "Interfaces/VELDRA/impl/MERUStreamTranslator.hpp"

#include <cstdint>
#include <limits>

#include "Interfaces/VELDRA/CallStackInfo.hpp"
#include "Interfaces/VELDRA/TraceController.hpp"
#include "Interfaces/VELDRA/impl/ResultDataIterator.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "api/Communication/Protocol/TracePacket.hpp"
#include "duz/ostream"

namespace VELDRA {
namespace Conversion {

namespace Layout = Communication::Protocol::Layout;
using Communication::Protocol::_tracebuffer;
using Communication::Protocol::ParametersPart;
using Communication::Protocol::StreamDataPart;
using Communication::Protocol::TypeCode_MERUSTREAM;

namespace {

const char kStreamHostTypeName[] = "STREAM";

// The data trace's stream while the frame's traces may be on.
duz::ostream* dataTrace(const CallTraceScope& trace, const TraceController* controller) {
  // Callers test the result for null before writing anything, so SQL-level output needs the call
  // frame's tracing as well as the SQL trace level.
  return trace.tracing() ? controller->getTraceStream(TRACELEVEL_SQL) : nullptr;
}

// "CALLBACK RETURNED: " and the callback's result by name; another result
// as unknown "(" result ")".
void traceCallbackResult(duz::ostream& out, int result, const char* unknown) {
  out << "CALLBACK RETURNED: ";
  switch (result) {
    case 0: out << "OK"; break;
    case 100: out << "NO MORE DATA"; break;
    case -2: out << "ERROR"; break;
    default: out << unknown << "(" << result << ")"; break;
  }
  out << "\n";
  out.flush();
}

// Header bytes for a field of length data bytes. Up to 245 it is 2 (type code and a one-byte
// length), up to 0xFFFF it is 4 (type code, the marker 246 and a 2-byte length), otherwise 6. E.g.
// length 200 gives a 202-byte field and length 300 gives 304.
uint32_t headerSize(uint32_t length) { return length <= 245 ? 2 : length <= 0xFFFF ? 4 : 6; }

// The callbacks get the handle's mask only when its length is non-zero; otherwise they get null.
void* maskOf(MERUStreamHandle& handle) { return handle.m_masklength != 0 ? handle.m_mask : nullptr; }

}  // namespace

// Uses the same computation as translate, so a caller can know the field's full size before
// translating.
uint32_t MERUStreamTranslator::descriptionFieldSize(uint32_t colcount) {
  const uint32_t length = uint32_t(Layout::kMeruColumns + Layout::kMeruColumnSize * colcount);
  return headerSize(length) + length;
}

VELDRA_Retcode MERUStreamTranslator::translateMERUStreamInput(ParametersPart& datapart, ConnectionItem& citem,
                                                              const void* data, VELDRA_Length* lengthindicator,
                                                              VELDRA_Length datalength) {
  // The scope writes the entry frame now; result writes the exit frame with the code that
  // translate returned.
  CallTraceScope trace(traceControllerOf(citem), "MERUStreamTranslator::translateMERUStreamInput");
  return trace.result(translate(datapart, citem, data, lengthindicator, datalength));
}

VELDRA_Retcode MERUStreamTranslator::translate(ParametersPart& datapart, ConnectionItem& citem, const void* data,
                                               VELDRA_Length*, VELDRA_Length) {
  Error& error = citem.error();
  if (data == nullptr) {
    // A null descriptor also resets the row size, so a later getMERUStream counts each row as one
    // byte. The other refusals below keep the previous row size.
    error.setRuntimeError(citem, VELDRA_ERR_NULL_STREAMHANDLE_I, getIndex());
    m_streamrowsize = 0;
    return VELDRA_NOT_OK;
  }
  const SQLStreamDesc* desc = static_cast<const SQLStreamDesc*>(data);
  if (desc->StreamParam == nullptr) {
    error.setRuntimeError(citem, VELDRA_ERR_NULL_STREAMPARAM_I, getIndex());
    return VELDRA_NOT_OK;
  }
  // Only one callback is required here; putMERUStream and getMERUStream each check for the one
  // they need.
  if (desc->ReadProc == nullptr && desc->WriteProc == nullptr) {
    error.setRuntimeError(citem, VELDRA_ERR_STREAM_NO_FUNCTION_I, getIndex());
    return VELDRA_NOT_OK;
  }
  const SQLMERUTabHandle& table = desc->StreamParam->MERUTab.hMERUTab;
  // The row size is recorded before the checks below, so even a refused table sets what
  // getAlignedStreamRowSize and getMERUStream use.
  m_streamrowsize = table.rowSize;
  // A field already being written, or more columns than a table holds.
  if (datapart.m_fieldsize != 0 || table.colCount > Layout::kMeruMaxColumns) {
    error.setRuntimeError(citem, VELDRA_ERR_CONVERSION_FAILED_ISS, getIndex(), kStreamHostTypeName, getSQLTypeName());
    return VELDRA_NOT_OK;
  }
  const uint32_t length = uint32_t(Layout::kMeruColumns + Layout::kMeruColumnSize * table.colCount);
  const uint32_t header = headerSize(length);
  // The field is opened while room is checked and closed again on every exit below. A non-zero
  // m_fieldsize at entry therefore means another field was left open.
  datapart.m_fielddataoffset = header;
  datapart.m_fieldsize = length;
  // The sum is computed in 64 bits so it cannot wrap. Without room, the part is left as it was and
  // VELDRA_BUFFER_FULL is returned without recording an error.
  if (!datapart.isValid() ||
      uint64_t(datapart.getRemainingBytes()) < uint64_t(datapart.m_rowOffset) + header + length) {
    datapart.m_fielddataoffset = 0;
    datapart.m_fieldsize = 0;
    return VELDRA_BUFFER_FULL;
  }
  unsigned char* p = datapart.getWriteData() + datapart.m_rowOffset;
  p[0] = uint8_t(TypeCode_MERUSTREAM);
  // In the short form the length sits in the second byte; in the long form the second byte is 246
  // and the length follows in two bytes.
  if (header == 2) {
    p[1] = uint8_t(length);
  } else {
    p[1] = 246;
    Layout::store<uint16_t>(p + 2, uint16_t(length));
  }
  unsigned char* d = p + header;
  // Only the low 32 bits of the nil pointer are sent, so builds of either word size write the same
  // layout.
  const uint32_t nilpointer = uint32_t(reinterpret_cast<uintptr_t>(desc->StreamParam->MERUTab.nilPointer));
  Layout::store<uint32_t>(d + Layout::kMeruNilPointer, nilpointer);
  Layout::store<uint16_t>(d + Layout::kMeruRowSize, table.rowSize);
  Layout::store<uint16_t>(d + Layout::kMeruColCount, table.colCount);
  Layout::store<int32_t>(d + Layout::kMeruRowCount, table.rowCount);
  Layout::store<int32_t>(d + Layout::kMeruTabId, table.MERUTabId);
  // Each column entry holds inout, the type, then dec, length and offset as 16-bit values at
  // offsets 2, 4 and 6.
  for (uint32_t i = 0; i < table.colCount; ++i) {
    unsigned char* c = d + Layout::kMeruColumns + Layout::kMeruColumnSize * i;
    const SQLColumnDesc& col = table.colDesc[i];
    c[0] = col.inout;
    c[1] = col.meru_type;
    Layout::store<int16_t>(c + 2, col.dec);
    Layout::store<uint16_t>(c + 4, col.length);
    Layout::store<uint16_t>(c + 6, col.offset);
  }
  // The row offset moves past the field and the field is closed, so the next parameter is written
  // behind it and passes the m_fieldsize check.
  datapart.m_rowOffset += header + length;
  datapart.m_fielddataoffset = 0;
  datapart.m_fieldsize = 0;
  return VELDRA_OK;
}

// An address-bound parameter holds a pointer to the descriptor pointer, so a null outer pointer
// and a null descriptor both count as missing. Otherwise m_data is the descriptor itself.
const SQLStreamDesc* MERUStreamTranslator::streamDescriptor(const Parameter& parameter, ConnectionItem& citem) const {
  const SQLStreamDesc* desc = nullptr;
  if (parameter.m_addrbound) {
    if (parameter.m_data != nullptr) desc = *static_cast<SQLStreamDesc* const*>(parameter.m_data);
  } else {
    desc = static_cast<const SQLStreamDesc*>(parameter.m_data);
  }
  if (desc == nullptr) citem.error().setRuntimeError(citem, VELDRA_ERR_NULL_STREAMHANDLE_I, getIndex());
  return desc;
}

VELDRA_Retcode MERUStreamTranslator::putMERUStream(StreamDataPart& datapart, Parameter& parameter,
                                                   ConnectionItem& citem, MERUStreamHandle& streamhandle,
                                                   size_t reserved_size) {
  const TraceController* controller = traceControllerOf(citem);
  CallTraceScope trace(controller, "MERUStreamTranslator::putMERUStream");
  trace.argument("reserved_size", int64_t(reserved_size));
  const SQLStreamDesc* desc = streamDescriptor(parameter, citem);
  if (desc == nullptr) return trace.result(VELDRA_NOT_OK);
  // Input rows need the read callback; a descriptor with only a write callback is refused here.
  if (desc->ReadProc == nullptr) {
    citem.error().setRuntimeError(citem, VELDRA_ERR_STREAMHANDLE_NOTINPUT_I, getIndex());
    return trace.result(VELDRA_NOT_OK);
  }
  // Never more than the part has free, whatever is reserved.
  const uint64_t free = datapart.isValid() ? datapart.getRemainingBytes() : 0;
  // E.g. 1000 bytes free with 16 reserved offers 984, and 10 free with 16 reserved offers 0. The
  // offer is then clamped to fit VELDRA_Length.
  uint64_t remaining = free > reserved_size ? free - reserved_size : 0;
  if (remaining > uint64_t(std::numeric_limits<VELDRA_Length>::max())) {
    remaining = uint64_t(std::numeric_limits<VELDRA_Length>::max());
  }
  // An invalid part still calls the callback, with a null buffer and nothing offered.
  unsigned char* dataptr = datapart.isValid() ? datapart.getReadData() : nullptr;
  VELDRA_Length streamlength = 0;
  // rowsread goes in as the rows asked for and comes back as the rows the callback wrote.
  VELDRA_Length rowsread = streamhandle.m_requestedrows;
  const int result = desc->ReadProc(desc->StreamParam, dataptr, VELDRA_Length(remaining), &streamlength, &rowsread,
                                    maskOf(streamhandle));
  if (duz::ostream* out = dataTrace(trace, controller)) {
    *out << "STREAM LENGTH: " << streamlength << "\n"
         << "STREAM ROWS: " << rowsread << "\n";
    traceCallbackResult(*out, result, "UNKNOWN ERROR");
  }
  // A negative length counts as one beyond what was offered.
  if (uint64_t(uint32_t(streamlength)) > remaining) {
    // The error reports the table id, the bytes offered and the length the callback claimed.
    citem.error().setRuntimeError(citem, VELDRA_ERR_STREAM_OVERFLOW_III, streamhandle.m_merutabid, int(remaining),
                                  int(streamlength));
    return trace.result(VELDRA_NOT_OK);
  }
  // 0 and 100 are the callback's OK and NO MORE DATA results. Any other result fails, but only
  // after the length check above.
  if (result != 0 && result != 100) {
    citem.error().setRuntimeError(citem, VELDRA_ERR_STREAM_ERROR_INPUT_II, getIndex(), result);
    return trace.result(VELDRA_NOT_OK);
  }
  if (!datapart.isValid()) return trace.result(VELDRA_OK);
  // NO MORE DATA marks this part as the stream's last; the row count and length are set in either
  // case.
  if (result == 100) datapart.setLastPart();
  datapart.SetArgumentCount(rowsread);
  datapart.setLength(uint32_t(streamlength));
  return trace.result(VELDRA_OK);
}

VELDRA_Retcode MERUStreamTranslator::getMERUStream(StreamDataPart& datapart, Parameter& parameter,
                                                   ConnectionItem& citem, MERUStreamHandle& streamhandle,
                                                   int& meru_rc) {
  const TraceController* controller = traceControllerOf(citem);
  CallTraceScope trace(controller, "MERUStreamTranslator::getMERUStream");
  const SQLStreamDesc* desc = streamDescriptor(parameter, citem);
  if (desc == nullptr) return trace.result(VELDRA_NOT_OK);
  if (desc->WriteProc == nullptr) {
    citem.error().setRuntimeError(citem, VELDRA_ERR_STREAMHANDLE_NOTOUTPUT_I, getIndex());
    return trace.result(VELDRA_NOT_OK);
  }
  // An invalid part reads as zero rows, which the next check answers with 100 without calling the
  // callback.
  unsigned char* data = datapart.isValid() ? datapart.getReadData() : nullptr;
  const int32_t numberofrows = datapart.isValid() ? datapart.getArgumentCount() : 0;
  const uint32_t bufferlength = datapart.isValid() ? datapart.getLength() : 0;
  duz::ostream* out = dataTrace(trace, controller);
  if (out != nullptr) {
    *out << "STREAM ROWS   : " << numberofrows << "\n"
         << "STREAM LENGTH : " << bufferlength << "\n";
    out->flush();
  }
  // A count of zero or less means no more data, except RESET, which still goes to the write
  // callback.
  if (numberofrows <= 0 && numberofrows != MERUStreamHandle::RESET) {
    if (out != nullptr) {
      *out << "NO CALL TO WRITE PROC: (NO MORE DATA)\n";
      out->flush();
    }
    // 100 is the NO MORE DATA code; the caller gets it even though the callback was not called.
    meru_rc = 100;
    return trace.result(VELDRA_OK);
  }
  // Rows the data cannot hold (each at least one byte, or a whole row of
  // the table once its row size is known) make an invalid reply.
  if (numberofrows > 0) {
    // E.g. 10 rows with a row size of 40 need 400 bytes, so a 300-byte part is refused.
    const uint64_t rowbytes = m_streamrowsize != 0 ? m_streamrowsize : 1;
    if (uint64_t(numberofrows) * rowbytes > bufferlength) {
      citem.error().setRuntimeError(citem, VELDRA_ERR_INVALID_REPLYPACKET);
      return trace.result(VELDRA_NOT_OK);
    }
  }
  meru_rc = desc->WriteProc(desc->StreamParam, data, numberofrows, VELDRA_Length(bufferlength), maskOf(streamhandle));
  if (out != nullptr) traceCallbackResult(*out, meru_rc, "UNKNOWN RESULT");
  // Unlike the read side, any non-zero result fails here, 100 included.
  if (meru_rc != 0) {
    citem.error().setRuntimeError(citem, VELDRA_ERR_STREAM_ERROR_OUTPUT_I, getIndex());
    return trace.result(VELDRA_NOT_OK);
  }
  return trace.result(VELDRA_OK);
}

void MERUStreamTranslator::traceReadData(const unsigned char* data, ConnectionItem& citem) {
  // With SIZE_MAX, writeSourceData goes by the field's own length prefix alone.
  traceReadData(data, SIZE_MAX, citem);
}

void MERUStreamTranslator::traceReadData(const unsigned char* data, size_t available, ConnectionItem& citem) {
  const TraceController* controller = traceControllerOf(citem);
  CallTraceScope trace(controller, "MERUStreamTranslator::traceReadData");
  duz::ostream* out = dataTrace(trace, controller);
  if (out == nullptr) return;
  // A null data is traced as zero available bytes, so nothing behind it is read.
  writeSourceData(*out, data, data != nullptr ? available : 0);
  out->flush();
}

void MERUStreamTranslator::writeSourceData(duz::ostream& out, const unsigned char* data, size_t available) {
  out << "SOURCE DATA: ";
  // The bytes of the prefix that tell the length: 1, or 3 and 5 for the
  // 2- and 4-byte lengths.
  const unsigned b = available != 0 ? data[0] : 0;
  // 246 and 247 announce a 2- or 4-byte length after the first byte; any other first byte is the
  // whole prefix.
  const size_t prefix = b == 246 ? 3 : b == 247 ? 5 : 1;
  // There are too few bytes for the prefix itself, so only what is there is dumped and no length
  // is read.
  if (available < prefix) {
    out << "(CUT TO THE PART: " << uint64_t(available) << " BYTES, LENGTH NOT IN THE PART)\n"
        << _tracebuffer(data, available);
    return;
  }
  // 32-bit arithmetic: a 4-byte length near 4 GiB wraps (-5 gives 0).
  const uint32_t length = uint32_t(ResultDataIterator::lengthPrefixedSize(data, available));
  if (length == 0) {
    out << "***EMPTY***\n";
    return;
  }
  // E.g. a field that claims 300 bytes with 120 available dumps the 120 and says "120 OF 300".
  if (length > available) {
    out << "(CUT TO THE PART: " << uint64_t(available) << " OF " << length << " BYTES)\n"
        << _tracebuffer(data, available);
    return;
  }
  // A field that fits is dumped exactly to its length, taking no bytes behind it.
  out << "\n" << _tracebuffer(data, length);
}

}  // namespace Conversion
}  // namespace VELDRA
