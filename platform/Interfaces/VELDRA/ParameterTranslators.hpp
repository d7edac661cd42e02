// Two parameter translators of the client library, enough to fill a
// parameters part: 32-bit integers and character strings. Each field is
// the type code, then the value in the packet's byte order:
//
//   INT       3, 4-byte value                         INT_NULL      131
//   VARCHAR1  9, variable-length field (1, 3 or 5 byte header, then the
//             bytes)                                  VARCHAR1_NULL 137
//
// A value is written behind the part's committed data at m_rowOffset,
// whole or not at all (VELDRA_BUFFER_FULL).
#ifndef PLATFORM_INTERFACES_VELDRA_PARAMETERTRANSLATORS_HPP
#define PLATFORM_INTERFACES_VELDRA_PARAMETERTRANSLATORS_HPP

#include "Interfaces/VELDRA/Translator.hpp"

namespace VELDRA {
namespace Conversion {

class IntegerTranslator : public Translator {
 public:
  explicit IntegerTranslator(int index) : Translator(index, "INTEGER") {}
  // Host data: int32_t values, 4 bytes apart or bindingtype apart.
  VELDRA_Retcode translateInput(Communication::Protocol::ParametersPart& part, Parameter& parameter,
                                ConnectionItem& citem, int row, int bindingtype, unsigned int) override;
};

class StringTranslator : public Translator {
 public:
  explicit StringTranslator(int index) : Translator(index, "VARCHAR") {}
  // Host data: m_bufferlength bytes per row (or bindingtype apart); the
  // length indicator gives the length, VELDRA_NTS up to the terminator
  // within the buffer. A length beyond the buffer is refused.
  VELDRA_Retcode translateInput(Communication::Protocol::ParametersPart& part, Parameter& parameter,
                                ConnectionItem& citem, int row, int bindingtype, unsigned int) override;
};

// The row's length indicator of a binding, null when it has none.
const VELDRA_Length* lengthIndicatorOf(const Parameter& parameter, int row, int bindingtype);
// The row's value of a binding of elementsize bytes per row.
const unsigned char* valueOf(const Parameter& parameter, int row, int bindingtype, size_t elementsize);

}  // namespace Conversion
}  // namespace VELDRA

#endif
