// ODBCUtil_convertString: the client library's conversion of a text into an
// ODBC application's output buffer.
//
// Lengths count code units of their encoding (bytes for Ascii, UTF-8 and
// CESU-8, 16-bit units for UCS-2, 32-bit units for UCS-4), as ODBC counts
// the characters of its narrow and wide calls. sourceLength -3 (SQL_NTS):
// up to the terminator. The whole text is converted; as much of it as fits
// in targetLength units with a terminator (never a cut character) goes into
// target, and *outputLength (when not null) receives the whole text's length
// without terminator. A null target takes nothing and is not a truncation.
//
// Results: VELDRA_OK; VELDRA_DATA_TRUNC (2) when the text did not fit;
// VELDRA_NOT_OK for a negative targetLength, a negative source length other
// than -3 or a text the conversion cannot read (target untouched).
#ifndef PLATFORM_INTERFACES_ODBC_ODBCUTIL_HPP
#define PLATFORM_INTERFACES_ODBC_ODBCUTIL_HPP

#include <cstdint>

#include "Interfaces/VELDRA/impl/EncodedString.hpp"
#include "Interfaces/VELDRA/impl/Retcode.hpp"

VELDRA_Retcode ODBCUtil_convertString(VELDRA_StringEncoding targetEncoding, void* target, int32_t targetLength,
                                      int32_t* outputLength, VELDRA_StringEncoding sourceEncoding, const void* source,
                                      int32_t sourceLength);

#endif
