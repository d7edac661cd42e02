#include "Interfaces/VELDRA/FetchInfo.hpp"

namespace VELDRA {

using namespace Communication::Protocol;

FetchInfo::FetchInfo(duz::allocator& allocator, const DataTypeCodeEnum* begin, const DataTypeCodeEnum* end,
                     DataFormatVersionEnum dataformat, bool connectionflag)
    : m_types(allocator), m_dataformat(dataformat), m_connectionflag(connectionflag) {
  m_types.assign(begin, end);
}

bool FetchInfo::hasLOBColumn() const {
  for (DataTypeCodeEnum code : m_types) {
    switch (int(code) & 0x7F) {
      case TypeCode_CLOB:
      case TypeCode_NCLOB:
      case TypeCode_BLOB:
      case TypeCode_LOCATOR:
      case TypeCode_NLOCATOR:
      case TypeCode_TEXT:
      case TypeCode_BINTEXT:
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace VELDRA
