// The ODBC environment: where an ODBC application enters the client library.
// ODBC_Environment is the object behind an environment handle: it owns the
// client library's environment object (VELDRA_Environment), the diagnostic
// records of the handle and the list of connections opened on it, which it
// can commit or roll back at once. ODBC_Runtime gives the whole ODBC layer
// its client runtime. The exported entry points SQLSetEnvAttr,
// SQLGetEnvAttr, SQLDrivers(W) and SQLDataSources(W) work on an environment
// handle.
//
// Handles. An SQLHENV is the object's address with the two 4-bit halves of
// its lowest byte exchanged (0x...5A <-> 0x...A5, 0x...77 stays); the
// exchange is its own inverse. Every entry point checks the handle against
// the environments alive in the process before it reads anything through it:
// an address that is no live environment, or one being destroyed or whose
// construction failed, gives sql_invalid_handle (-2) and nothing else.
//
// Threads. Entry points may be called from any thread. m_lock serialises add
// and remove on one environment; commit, rollback, the attribute calls and
// the destructor take no lock, and the caller keeps them apart from add and
// remove on the same environment (and never destroys an environment while
// another thread uses its handle). The set of live environments has a lock
// of its own. These locks, and the one that guards the making of the trace
// object, are held only briefly and inside the fork gate: a fork waits until
// they are given back (Execution::GatedScope). SQLDrivers' "first" flag is one per process and atomic: of two
// first calls at once exactly one reports the driver.
#ifndef INTERFACES_ODBC_IMPL_ODBC_ENVIRONMENT_HPP
#define INTERFACES_ODBC_IMPL_ODBC_ENVIRONMENT_HPP

#include <cstddef>
#include <cstdint>

#include "BasisClient/Synchronization/SystemMutex.hpp"
#include "Interfaces/VELDRA/VELDRA_ClientTrace.hpp"
#include "Interfaces/VELDRA/impl/EncodedString.hpp"
#include "Interfaces/VELDRA/impl/Retcode.hpp"
#include "Interfaces/VELDRA/impl/Runtime.hpp"
#include "duz/vector"

class ODBC_Connection;
class ODBC_DiagRec;
class VELDRA_Connection;
class VELDRA_Environment;

// The ODBC types of the entry points.
typedef void* SQLHENV;
typedef void* SQLHANDLE;
typedef void* SQLPOINTER;
typedef int32_t SQLINTEGER;
typedef uint32_t SQLUINTEGER;
typedef int16_t SQLSMALLINT;
typedef uint16_t SQLUSMALLINT;
typedef unsigned char SQLCHAR;
typedef uint16_t SQLWCHAR;
typedef int16_t SQLRETURN;
typedef uint32_t VELDRA_UInt4;

enum ODBC_EnvValidator : int32_t { VALID_ENV = 111, INVALID_ENV = 999 };

enum EnvAttr : int32_t {
  sql_attr_odbc_version = 200,
  sql_attr_connection_pooling = 201,
  sql_attr_cp_match = 202,
  sql_attr_output_nts = 10001
};

enum ReturnCodes : int16_t {
  sql_success = 0,
  sql_success_with_info = 1,
  sql_still_executing = 2,
  sql_need_data = 99,
  sql_no_data = 100,
  sql_error = -1,
  sql_invalid_handle = -2
};

enum FetchOrientations : uint16_t {
  sql_fetch_next = 1,
  sql_fetch_first = 2,
  sql_fetch_last = 3,
  sql_fetch_prior = 4,
  sql_fetch_absolute = 5,
  sql_fetch_relative = 6,
  sql_fetch_bookmark = 8
};

// Special buffer lengths (named by the trace).
enum BufferLength : int32_t {
  sql_setparam_value_max = -1,
  sql_nts = -3,
  sql_is_pointer = -4,
  sql_is_uinteger = -5,
  sql_is_integer = -6,
  sql_is_usmallint = -7,
  sql_is_smallint = -8
};

class ODBC_Environment {
 public:
  typedef Synchronization::SystemMutex RuntimeMutex;

  // Valid when the runtime, the environment object and the diagnostic
  // records could be had; otherwise invalid, and still to be destroyed by
  // its owner.
  ODBC_Environment();
  // Marks the environment invalid (its handle is refused from here on), then
  // destroys the connections, the diagnostic records and the environment
  // object and gives their storage back to m_allocator. Takes no lock of
  // the environment.
  ~ODBC_Environment();
  ODBC_Environment(const ODBC_Environment&) = delete;
  ODBC_Environment& operator=(const ODBC_Environment&) = delete;

  bool isValid() const { return m_valid == VALID_ENV; }
  // What m_env's createConnection gives, unchanged.
  VELDRA_Connection* createConnection();
  // Appends (growing the list by 20 entries when it is full): VELDRA_OK, or
  // VELDRA_NOT_OK when memory runs out (the list as before).
  VELDRA_Retcode add(ODBC_Connection* connection);
  // Removes the first entry equal to connection: VELDRA_OK, or VELDRA_NOT_OK
  // when there is none. Nothing is released.
  VELDRA_Retcode remove(ODBC_Connection* connection);
  // Ends the transaction of every listed connection, each attempted even
  // after a failure: VELDRA_NOT_OK when any failed, else VELDRA_OK.
  VELDRA_Retcode commit();
  VELDRA_Retcode rollback();

  // The handle of an environment, and the live environment of a handle
  // (null when the handle names none).
  static SQLHENV toHandle(const ODBC_Environment* environment);
  static ODBC_Environment* fromHandle(SQLHENV handle);
  // The exchange of the lowest byte's halves.
  static uintptr_t exchangeNibbles(uintptr_t value) {
    return (value & ~uintptr_t(0xFF)) | ((value & 0x0F) << 4) | ((value >> 4) & 0x0F);
  }

  // The state, read by the entry points.
  ODBC_EnvValidator m_valid;
  SQLUINTEGER m_connection_pooling;
  SQLUINTEGER m_cp_match;
  SQLINTEGER m_odbc_version;
  SQLINTEGER m_output_nts;
  ODBC_DiagRec* m_diagRec;
  VELDRA_Environment* m_env;
  duz::allocator* m_allocator;
  duz::vector<ODBC_Connection*> m_connection;
  RuntimeMutex m_lock;

  // Declared for the handle allocation of the client library.
  static VELDRA_UInt4 m_envcnt;

 private:
  VELDRA_Retcode endTransactions(bool commit, const char* scope);
  void unlinkFromLive();

  // The set of live environments (a list under a process-wide lock).
  ODBC_Environment* m_liveNext;
  ODBC_Environment* m_livePrev;
};

// The client runtime of the ODBC layer, fetched on first use.
class ODBC_Runtime {
 public:
  // The process's client runtime, with the trace object made once; null
  // when no runtime can be had.
  static VELDRA::Runtime* getRuntime();
  // Releases the trace object and destroys the runtime in place.
  static void deleteRuntime();

  static VELDRA::Runtime* m_runtime;
  static VELDRA_ClientTrace* m_clienttrace;
};

// The entry points, exported under their plain names.
extern "C" {
SQLRETURN SQLSetEnvAttr(SQLHENV environmentHandle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
SQLRETURN SQLGetEnvAttr(SQLHENV environmentHandle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                        SQLINTEGER* stringLength);
SQLRETURN SQLDrivers(SQLHENV henv, SQLUSMALLINT fDirection, SQLCHAR* szDriverDesc, SQLSMALLINT cbDriverDescMax,
                     SQLSMALLINT* pcbDriverDesc, SQLCHAR* szDriverAttributes, SQLSMALLINT cbDrvrAttrMax,
                     SQLSMALLINT* pcbDrvrAttr);
SQLRETURN SQLDriversW(SQLHENV henv, SQLUSMALLINT fDirection, SQLWCHAR* szDriverDesc, SQLSMALLINT cbDriverDescMax,
                      SQLSMALLINT* pcbDriverDesc, SQLWCHAR* szDriverAttributes, SQLSMALLINT cbDrvrAttrMax,
                      SQLSMALLINT* pcbDrvrAttr);
SQLRETURN SQLDataSources(SQLHENV henv, SQLUSMALLINT fDirection, SQLCHAR* szDSN, SQLSMALLINT cbDSNMax,
                         SQLSMALLINT* pcbDSN, SQLCHAR* szDescription, SQLSMALLINT cbDescriptionMax,
                         SQLSMALLINT* pcbDescription);
SQLRETURN SQLDataSourcesW(SQLHENV henv, SQLUSMALLINT fDirection, SQLWCHAR* szDSN, SQLSMALLINT cbDSNMax,
                          SQLSMALLINT* pcbDSN, SQLWCHAR* szDescription, SQLSMALLINT cbDescriptionMax,
                          SQLSMALLINT* pcbDescription);
}

// The encoding-neutral workers. SQLDrivers_Enc reports the one driver of
// this library ("ZIDEZUZ32", "ZIDEZUZ32 (Unicode)" for UCS2Swapped) on
// sql_fetch_first, and on sql_fetch_next only as the process's first report;
// otherwise sql_no_data. A negative buffer length is refused with sql_error
// and the diagnostic of an invalid buffer length. SQLDataSources_Enc always
// answers sql_no_data and writes nothing.
SQLRETURN SQLDrivers_Enc(SQLHENV henv, SQLUSMALLINT fDirection, void* szDriverDesc, SQLSMALLINT cbDriverDescMax,
                         SQLSMALLINT* pcbDriverDesc, void* szDriverAttributes, SQLSMALLINT cbDrvrAttrMax,
                         SQLSMALLINT* pcbDrvrAttr, VELDRA_StringEncodingType::Encoding enc);
SQLRETURN SQLDataSources_Enc(SQLHENV henv, SQLUSMALLINT fDirection, void* szDSN, SQLSMALLINT cbDSNMax,
                             SQLSMALLINT* pcbDSN, void* szDescription, SQLSMALLINT cbDescriptionMax,
                             SQLSMALLINT* pcbDescription, VELDRA_StringEncodingType::Encoding enc);

// Test seam, not for production use: SQLDrivers' flag as a new process has it.
struct ODBC_DriversTesting {
  static void resetFirst();
};

#endif
