// VELDRA::Error: the error object of a client object of the client library
// (each connection item has one). It holds a list of entries: server
// errors and warnings as a reply brings them, or one client error that the
// library raises itself (setRuntimeError). The current entry is the one the
// caller reads; operator bool says whether it is an error.
//
// Texts are kept in UTF-8. Not thread-safe: an error object belongs to the
// thread that uses its connection item.
#ifndef PLATFORM_INTERFACES_VELDRA_ERROR_HPP
#define PLATFORM_INTERFACES_VELDRA_ERROR_HPP

#include <cstddef>
#include <cstdint>

#include "Interfaces/VELDRA/impl/EncodedString.hpp"
#include "duz/iosfwd"
#include "duz/smart_ptr"
#include "duz/string"
#include "duz/vector"

namespace VELDRA {

class ConnectionItem;

enum Severity : int32_t {
  VELDRA_ERROR_SEVERITY_WARNING = 0,
  VELDRA_ERROR_SEVERITY_ERROR = 1,
  VELDRA_ERROR_SEVERITY_FATAL = 2,
  VELDRA_ERROR_SEVERITY_NONE = 3
};

// X(name, code, format of the arguments: %d for each I, %s for each S of
// the name's suffix)
#define VELDRA_CLIENT_ERROR_LIST(X)                                                                 \
  X(VELDRA_ERR_UNKNOWN_SERVER_ERROR_MISSING, 118, "Unknown server error: the reply holds no error") \
  X(VELDRA_ERR_MEMORY_ALLOCATION_FAILED_I, -10760, "Memory allocation failed (%d objects)")         \
  X(VELDRA_ERR_INVALID_REQUESTPACKET, 49, "Invalid request packet")                                 \
  X(VELDRA_ERR_INVALID_REPLYPACKET, 51, "Invalid reply packet")                                     \
  X(VELDRA_ERR_INVALID_ROWCOUNT_RETURNED_II, 114, "Invalid row count %d returned, expected %d")     \
  X(VELDRA_ERR_NOT_IMPLEMENTED_SSI, 2, "%s not implemented for %s (%d)")                            \
  X(VELDRA_ERR_SQLCMD_NOTPREPARED, 38, "SQL command not prepared")                                  \
  X(VELDRA_ERR_EXECUTION_ABORTED_PREVIOUS_ERROR, 119, "Execution aborted after a previous error")   \
  X(VELDRA_ERR_CONVERSION_FAILED_ISS, 18, "Conversion of parameter %d from %s to %s failed")        \
  X(VELDRA_ERR_NULL_STREAMHANDLE_I, 74, "Stream handle of parameter %d is null")                    \
  X(VELDRA_ERR_NULL_STREAMPARAM_I, 81, "Stream parameter %d is null")                               \
  X(VELDRA_ERR_STREAMHANDLE_NOTINPUT_I, 76, "Stream handle of parameter %d is not for input")       \
  X(VELDRA_ERR_STREAMHANDLE_NOTOUTPUT_I, 77, "Stream handle of parameter %d is not for output")     \
  X(VELDRA_ERR_STREAM_NO_FUNCTION_I, 84, "Stream of parameter %d has no function")                  \
  X(VELDRA_ERR_STREAM_OVERFLOW_III, 83, "Stream of parameter %d: row %d overflows %d bytes")        \
  X(VELDRA_ERR_STREAM_ERROR_INPUT_II, 78, "Stream of parameter %d: input error %d")                 \
  X(VELDRA_ERR_STREAM_ERROR_OUTPUT_I, 79, "Stream of parameter %d: output error")                   \
  X(VELDRA_ERR_INVALID_CONNECTIONID_I, -10840, "No physical connection with the id %d")             \
  X(VELDRA_ERR_BATCH_DATA_AT_EXECUTE_II, -10841,                                                    \
    "Parameter %d of row %d asks for data at execution, which a batch cannot take")                 \
  X(VELDRA_ERR_BATCH_ROW_TOO_LARGE_II, -10842, "Row %d does not fit into a request of %d bytes")

#define VELDRA_CLIENT_ERROR_ENUM(NAME, CODE, FORMAT) NAME = CODE,
enum ErrorCode : int32_t { VELDRA_CLIENT_ERROR_LIST(VELDRA_CLIENT_ERROR_ENUM) };
#undef VELDRA_CLIENT_ERROR_ENUM

// One entry.
struct ErrorDetails {
  explicit ErrorDetails(duz::allocator& allocator);
  // The copy a container makes, in its own allocator.
  ErrorDetails(const ErrorDetails& other, duz::allocator& allocator);
  ErrorDetails& operator=(const ErrorDetails& other);

  int32_t errorcode;
  Severity severity;
  int32_t position;
  char sqlstate[6];  // empty, or five characters
  duz::string message;
};

class Error {
 public:
  typedef duz::vector<ErrorDetails> ErrorDetailsList;

  explicit Error(duz::allocator& allocator);
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;

  // Replaces the entries by the client error code, its text formatted from
  // the arguments its name announces; SQL state "HY000".
  void setRuntimeError(ConnectionItem& item, ErrorCode code, ...);
  // Appends one server error: level 0 warning, 1 error, 2 fatal; sqlstate
  // five characters (null or a zero first byte: none); text of length bytes
  // in encoding, kept in UTF-8 (a text that does not convert is kept as
  // far as it does).
  void addSQLError(int32_t code, int32_t level, int32_t position, const char* sqlstate, const char* text,
                   unsigned int length, VELDRA_StringEncoding encoding);
  void addErrorCollection(const ErrorDetailsList& entries);
  // Replaces the entries by VELDRA_ERR_MEMORY_ALLOCATION_FAILED_I without
  // allocating anything.
  void addMemoryAllocationFailed(unsigned int count);
  void clear();

  // The current entry is not a warning and its code is not 0.
  explicit operator bool() const;
  int32_t getErrorCode() const;
  Severity getSeverity() const;
  // The current entry's text ("" when none).
  const char* getErrorText() const;
  const char* getSQLState() const;
  // The entries, an empty pointer when they cannot be had.
  const duz::smart_ptr<ErrorDetailsList>& getErrorDetails() const { return m_details; }
  // "error " code ": " text per entry, one line each.
  void sqltrace(duz::ostream& stream) const;

  size_t m_total_errors;
  size_t m_it_position;

 private:
  const ErrorDetails* current() const;
  bool ensureList();

  duz::allocator& m_allocator;
  duz::smart_ptr<ErrorDetailsList> m_details;
  // The out-of-memory entry, kept beside the list: it needs no memory.
  bool m_outOfMemory;
  char m_outOfMemoryText[64];
};

}  // namespace VELDRA

#endif
