// VELDRA::Conversion::MERUStreamTranslator: the translator of a MERU table
// stream parameter. At translation it writes the table description into
// the parameters part as one field of type code 48; when the server asks
// for input rows the application's read callback fills a stream data
// part; output rows of a stream data part go to its write callback.
//
// The table description is written field by field in the layout of a
// build with 4-byte pointers (the low 4 bytes of nilPointer, then rowSize,
// colCount, rowCount, MERUTabId and 8 bytes per column, host byte order),
// so both word sizes send the same bytes. More than 256 columns, a null
// stream descriptor, a callback that writes more than it was offered and
// output rows that the part's data cannot hold are refused.
//
// Failures are recorded in the connection item's error and reported as
// VELDRA_NOT_OK; a parameters part without room is VELDRA_BUFFER_FULL
// without an error. Nothing here raises.
//
// Tracing, through the trace controller of the item's connection (none
// without a connection): with the call trace on, the four operations write
// their frames (">MERUStreamTranslator::putMERUStream", "reserved_size=",
// "<=" and the result code's name, "<"); with the SQL trace on, the stream
// calls write the lengths and row counts around the callbacks and what the
// callbacks returned, never the rows, and traceReadData writes the field
// of read data as a hex dump ("SOURCE DATA: "): the SQL trace is the
// user's choice to see the data.
#ifndef INTERFACES_VELDRA_IMPL_MERUSTREAMTRANSLATOR_HPP
#define INTERFACES_VELDRA_IMPL_MERUSTREAMTRANSLATOR_HPP

#include <cstddef>
#include <cstdint>

#include "Interfaces/VELDRA/Translator.hpp"
#include "duz/iosfwd"

namespace VELDRA {
namespace Conversion {

class MERUStreamTranslator : public Translator {
 public:
  MERUStreamTranslator(int index, const char* sqltypename) : Translator(index, sqltypename), m_streamrowsize(0) {}
  ~MERUStreamTranslator() override {}

  // data: the application's SQLStreamDesc; lengthindicator and datalength
  // are not used.
  VELDRA_Retcode translateMERUStreamInput(Communication::Protocol::ParametersPart& datapart, ConnectionItem& citem,
                                          const void* data, VELDRA_Length* lengthindicator,
                                          VELDRA_Length datalength) override;
  // The row size plus one, rounded up to a multiple of 8.
  unsigned int getAlignedStreamRowSize() const override { return (m_streamrowsize + 8u) & ~7u; }
  // Lets the read callback fill datapart, keeping reserved_size bytes at
  // its end free.
  VELDRA_Retcode putMERUStream(Communication::Protocol::StreamDataPart& datapart, Parameter& parameter,
                               ConnectionItem& citem, MERUStreamHandle& streamhandle, size_t reserved_size) override;
  // Hands the rows of datapart to the write callback; meru_rc its result
  // (100 when it was not called).
  VELDRA_Retcode getMERUStream(Communication::Protocol::StreamDataPart& datapart, Parameter& parameter,
                               ConnectionItem& citem, MERUStreamHandle& streamhandle, int& meru_rc) override;

  // Traces the field of read data that starts at data, its first byte b
  // the length prefix: b + 1 bytes up to 245; 246: 3 + the 2-byte
  // little-endian length behind it; 247: 5 + the 4-byte length, in 32-bit
  // arithmetic; 248 and above: 1. The field is taken to be all there.
  void traceReadData(const unsigned char* data, ConnectionItem& citem) override;
  // The same for a field with available bytes from data to the end of the
  // part it lies in: nothing beyond them is read, and a field that runs
  // past them is dumped as far as they go, the line saying so.
  void traceReadData(const unsigned char* data, size_t available, ConnectionItem& citem);
  // The data trace's text of that field: "SOURCE DATA: " and a line end,
  // then the dump; "SOURCE DATA: ***EMPTY***" for a length of 0; a field
  // cut to the part says "(CUT TO THE PART: n OF m BYTES)", or "(CUT TO THE
  // PART: n BYTES, LENGTH NOT IN THE PART)" when its length bytes are not
  // all there.
  static void writeSourceData(duz::ostream& out, const unsigned char* data, size_t available);

  uint32_t getStreamRowSize() const { return m_streamrowsize; }

  // Bytes of the description field of colcount columns: header and data.
  static uint32_t descriptionFieldSize(uint32_t colcount);

 private:
  // translateMERUStreamInput without its trace frame.
  VELDRA_Retcode translate(Communication::Protocol::ParametersPart& datapart, ConnectionItem& citem, const void* data,
                           VELDRA_Length* lengthindicator, VELDRA_Length datalength);
  // The stream descriptor of parameter; null records
  // VELDRA_ERR_NULL_STREAMHANDLE_I.
  const SQLStreamDesc* streamDescriptor(const Parameter& parameter, ConnectionItem& citem) const;

  uint32_t m_streamrowsize;
};

}  // namespace Conversion
}  // namespace VELDRA

#endif
