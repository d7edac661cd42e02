// VELDRA::FetchInfo: the result description of a statement of the client
// library, as far as a fetch chunk reads it: the column type codes, whether
// a column is a LOB, the data format version of the connection and one
// connection flag that the column-wise copy takes.
#ifndef PLATFORM_INTERFACES_VELDRA_FETCHINFO_HPP
#define PLATFORM_INTERFACES_VELDRA_FETCHINFO_HPP

#include <cstddef>

#include "api/Communication/Protocol/Enumerations.hpp"
#include "api/Communication/Protocol/OptionEnumerations.hpp"
#include "duz/vector"

namespace VELDRA {

class FetchInfo {
 public:
  FetchInfo(duz::allocator& allocator, const Communication::Protocol::DataTypeCodeEnum* begin,
            const Communication::Protocol::DataTypeCodeEnum* end,
            Communication::Protocol::DataFormatVersionEnum dataformat, bool connectionflag);

  // A column of a LOB or locator type.
  bool hasLOBColumn() const;
  const Communication::Protocol::DataTypeCodeEnum* getDataTypesBegin() const { return m_types.begin(); }
  const Communication::Protocol::DataTypeCodeEnum* getDataTypesEnd() const { return m_types.end(); }
  Communication::Protocol::DataFormatVersionEnum getDataFormatVersion() const { return m_dataformat; }
  bool getConnectionFlag() const { return m_connectionflag; }

 private:
  duz::vector<Communication::Protocol::DataTypeCodeEnum> m_types;
  Communication::Protocol::DataFormatVersionEnum m_dataformat;
  bool m_connectionflag;
};

// The statement of the client library: the kinds of result set.
class VELDRA_Statement {
 public:
  enum ResultSetType { FORWARD_ONLY = 1, SCROLL_SENSITIVE = 2, SCROLL_INSENSITIVE = 3 };
};

}  // namespace VELDRA

#endif
