// The client library's allocation and release of environment handles, as
// far as the ODBC environment relies on them: an environment is made on the
// runtime's global allocator and handed out as its address with the two
// 4-bit halves of the lowest byte exchanged; release destroys it with its
// destructor and gives the storage back.
//
// This stand-in answers the ODBC return codes: sql_success, sql_error when
// no runtime or no memory could be had or the environment could not be made
// valid (the handle is then null), sql_invalid_handle for a handle that
// names no live environment (and for a null output pointer).
#ifndef PLATFORM_INTERFACES_ODBC_ODBC_HANDLES_HPP
#define PLATFORM_INTERFACES_ODBC_ODBC_HANDLES_HPP

#include "Interfaces/ODBC/impl/ODBC_Environment.hpp"

extern "C" {
SQLRETURN SQLAllocEnv(SQLHENV* environmentHandle);
SQLRETURN SQLFreeEnv(SQLHENV environmentHandle);
}

#endif
