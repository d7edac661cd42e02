/*
 * Holds the column type codes of a result together with a data format version and a connection
 * flag, and reports whether any column has one of the LOB, locator or text type codes.
 */
#include "Interfaces/VELDRA/FetchInfo.hpp"

namespace VELDRA {

using Communication::Protocol::DataFormatVersionEnum;
using Communication::Protocol::DataTypeCodeEnum;
using Communication::Protocol::TypeCode_BINTEXT;
using Communication::Protocol::TypeCode_BLOB;
using Communication::Protocol::TypeCode_CLOB;
using Communication::Protocol::TypeCode_LOCATOR;
using Communication::Protocol::TypeCode_NCLOB;
using Communication::Protocol::TypeCode_NLOCATOR;
using Communication::Protocol::TypeCode_TEXT;

FetchInfo::FetchInfo(duz::allocator& allocator, const DataTypeCodeEnum* begin, const DataTypeCodeEnum* end,
                     DataFormatVersionEnum dataformat, bool connectionflag)
    : m_types(allocator), m_dataformat(dataformat), m_connectionflag(connectionflag) {
  m_types.assign(begin, end);
}

bool FetchInfo::hasLOBColumn() const {
  for (DataTypeCodeEnum code : m_types) {
    // Only the low seven bits are compared, so a type code with bit 0x80 set counts as its base
    // code: TypeCode_BLOB | 0x80 is reported as a LOB column.
    switch (int(code) & 0x7F) {
      case TypeCode_CLOB:
      case TypeCode_NCLOB:
      case TypeCode_BLOB:
      case TypeCode_LOCATOR:
      case TypeCode_NLOCATOR:
      case TypeCode_TEXT:
      case TypeCode_BINTEXT: return true;
      default: break;
    }
  }
  return false;
}

}  // namespace VELDRA
