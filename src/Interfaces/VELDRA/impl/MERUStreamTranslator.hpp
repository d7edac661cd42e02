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
#ifndef INTERFACES_VELDRA_IMPL_MERUSTREAMTRANSLATOR_HPP
#define INTERFACES_VELDRA_IMPL_MERUSTREAMTRANSLATOR_HPP

#include <cstddef>
#include <cstdint>

#include "Interfaces/VELDRA/Translator.hpp"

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

  uint32_t getStreamRowSize() const { return m_streamrowsize; }

  // Bytes of the description field of colcount columns: header and data.
  static uint32_t descriptionFieldSize(uint32_t colcount);

 private:
  // The stream descriptor of parameter; null records
  // VELDRA_ERR_NULL_STREAMHANDLE_I.
  const SQLStreamDesc* streamDescriptor(const Parameter& parameter, ConnectionItem& citem) const;

  uint32_t m_streamrowsize;
};

}  // namespace Conversion
}  // namespace VELDRA

#endif
