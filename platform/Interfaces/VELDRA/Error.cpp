/*
 * Keeps an item's error entries in a list created on first use, with a separate out-of-memory
 * state that needs no allocation. setRuntimeError replaces the entries with one formatted client
 * error, addSQLError and addErrorCollection append, and any allocation failure switches to the
 * out-of-memory state. Every getter checks that state before reading the current entry at
 * m_it_position. Client error texts come from the same list of names, codes and formats that
 * defines ErrorCode.
 */
#include "Interfaces/VELDRA/Error.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "Interfaces/VELDRA/impl/support/stringconversion.hpp"
#include "duz/exception"
#include "duz/ostream"

namespace VELDRA {

namespace {

// One row of the format table, which is built from VELDRA_CLIENT_ERROR_LIST so that each ErrorCode
// has its format beside it.
struct ClientError {
  ErrorCode code;
  const char* format;
};

#define VELDRA_CLIENT_ERROR_ROW(NAME, CODE, FORMAT) {NAME, FORMAT},
// Expands each list row to {name, format}; the name already carries the numeric code.
const ClientError kClientErrors[] = {VELDRA_CLIENT_ERROR_LIST(VELDRA_CLIENT_ERROR_ROW)};
#undef VELDRA_CLIENT_ERROR_ROW

// A linear search over the table; a code that is not in it gets the plain text "Client error".
const char* formatOf(ErrorCode code) {
  for (const ClientError& e : kClientErrors)
    if (e.code == code) return e.format;
  return "Client error";
}

// Writes a zero-padded six-byte SQL state. At most five characters are copied, so the sixth byte
// stays a terminator: "HY000" fills five bytes, and a null or empty state leaves all six bytes
// zero.
void setState(char* target, const char* state) {
  memset(target, 0, 6);
  if (state != nullptr && state[0] != '\0') memcpy(target, state, strnlen(state, 5));
}

}  // namespace

ErrorDetails::ErrorDetails(duz::allocator& allocator)
    : errorcode(0), severity(VELDRA_ERROR_SEVERITY_NONE), position(0), message(allocator) {
  // Only the first byte needs setting for an empty state.
  sqlstate[0] = '\0';
}

ErrorDetails::ErrorDetails(const ErrorDetails& other, duz::allocator& allocator)
    : errorcode(other.errorcode),
      severity(other.severity),
      position(other.position),
      message(other.message, allocator) {
  // Copies all six bytes, the terminator included.
  memcpy(sqlstate, other.sqlstate, sizeof sqlstate);
}

ErrorDetails& ErrorDetails::operator=(const ErrorDetails& other) {
  errorcode = other.errorcode;
  severity = other.severity;
  position = other.position;
  memcpy(sqlstate, other.sqlstate, sizeof sqlstate);
  message = other.message;
  return *this;
}

Error::Error(duz::allocator& allocator)
    : m_total_errors(0), m_it_position(0), m_allocator(allocator), m_outOfMemory(false) {
  m_outOfMemoryText[0] = '\0';
}

// Creates the list in the smart pointer's storage with the error's allocator. An allocation
// exception is marked processed and returned as false, so the callers can switch to the
// out-of-memory state.
bool Error::ensureList() {
  if (m_details.is_valid()) return true;
  try {
    new (m_details.mem_ref(), m_allocator) ErrorDetailsList(m_allocator);
  } catch (const duz::exception& e) {
    e.mark_processed();
    return false;
  }
  return true;
}

void Error::clear() {
  if (m_details.is_valid()) m_details->clear();
  m_outOfMemory = false;
  m_total_errors = 0;
  m_it_position = 0;
}

void Error::setRuntimeError(ConnectionItem&, ErrorCode code, ...) {
  // The text is formatted into a fixed stack buffer before the entries are touched; vsnprintf cuts
  // a text longer than 1023 bytes.
  char text[1024];
  va_list args;
  va_start(args, code);
  vsnprintf(text, sizeof text, formatOf(code), args);
  va_end(args);
  // Cleared after formatting, so the new client error is the only entry and becomes the current
  // one.
  clear();
  try {
    if (!ensureList()) return addMemoryAllocationFailed(1);
    ErrorDetails entry(m_allocator);
    entry.errorcode = code;
    entry.severity = VELDRA_ERROR_SEVERITY_ERROR;
    setState(entry.sqlstate, "HY000");
    entry.message.assign(text);
    m_details->push_back(entry);
    // Set rather than incremented, because clear has just emptied the list.
    m_total_errors = 1;
  } catch (const duz::exception& e) {
    e.mark_processed();
    addMemoryAllocationFailed(1);
  }
}

void Error::addSQLError(int32_t code, int32_t level, int32_t position, const char* sqlstate, const char* text,
                        unsigned int length, VELDRA_StringEncoding encoding) {
  try {
    // Unlike setRuntimeError, this appends without clearing, so the current position is unchanged.
    if (!ensureList()) return addMemoryAllocationFailed(1);
    ErrorDetails entry(m_allocator);
    entry.errorcode = code;
    entry.severity = Severity(level);
    entry.position = position;
    setState(entry.sqlstate, sqlstate);
    // A null text or a zero length leaves the message empty.
    if (text != nullptr && length != 0) {
      if (encoding == VELDRA_StringEncodingType::UTF8 || encoding == VELDRA_StringEncodingType::Ascii) {
        entry.message.assign(text, length);
      } else {
        // At most 3 bytes of UTF-8 for every 2 bytes of the wider encodings,
        // 4 for every 3 of CESU-8.
        const size_t room = size_t(length) * 2 + 4;
        // With the room computed above, a 10-byte text gets a 24-byte buffer.
        char* converted = static_cast<char*>(m_allocator.allocate(room));
        size_t written = 0;
        support::UC::convertString(support::UC::char_encoding(VELDRA_StringEncodingType::UTF8), converted, room,
                                   &written, false, make_char_encoding(encoding), text, length, nullptr);
        // Only the bytes the conversion wrote are kept, so a text that stops converting is cut at
        // that point.
        entry.message.assign(converted, written);
        m_allocator.deallocate(converted);
      }
    }
    m_details->push_back(entry);
    ++m_total_errors;
  } catch (const duz::exception& e) {
    e.mark_processed();
    addMemoryAllocationFailed(1);
  }
}

void Error::addErrorCollection(const ErrorDetailsList& entries) {
  try {
    // Each entry is copied and counted; a copy that fails ends in the out-of-memory state, which
    // drops the entries already copied.
    if (!ensureList()) return addMemoryAllocationFailed(1);
    for (const ErrorDetails& entry : entries) {
      m_details->push_back(entry);
      ++m_total_errors;
    }
  } catch (const duz::exception& e) {
    e.mark_processed();
    addMemoryAllocationFailed(1);
  }
}

void Error::addMemoryAllocationFailed(unsigned int count) {
  // Drops the entries, so the fixed text is the only error left; snprintf into the member array
  // allocates nothing.
  if (m_details.is_valid()) m_details->clear();
  m_total_errors = 1;
  m_it_position = 0;
  m_outOfMemory = true;
  snprintf(m_outOfMemoryText, sizeof m_outOfMemoryText, formatOf(VELDRA_ERR_MEMORY_ALLOCATION_FAILED_I), int(count));
}

const ErrorDetails* Error::current() const {
  // There is no current entry when out of memory, before any list exists, or once the position has
  // passed the last entry.
  if (m_outOfMemory || !m_details.is_valid() || m_it_position >= m_details->size()) return nullptr;
  return &(*m_details)[m_it_position];
}

Error::operator bool() const {
  if (m_outOfMemory) return true;
  const ErrorDetails* e = current();
  // Warnings and entries with code 0 do not count: an object holding only a server warning is
  // false.
  return e != nullptr && e->severity != VELDRA_ERROR_SEVERITY_WARNING && e->errorcode != 0;
}

int32_t Error::getErrorCode() const {
  if (m_outOfMemory) return VELDRA_ERR_MEMORY_ALLOCATION_FAILED_I;
  const ErrorDetails* e = current();
  return e != nullptr ? e->errorcode : 0;
}

Severity Error::getSeverity() const {
  if (m_outOfMemory) return VELDRA_ERROR_SEVERITY_ERROR;
  const ErrorDetails* e = current();
  return e != nullptr ? e->severity : VELDRA_ERROR_SEVERITY_NONE;
}

const char* Error::getErrorText() const {
  // In the out-of-memory state every getter answers from the fixed fields and never from the list.
  if (m_outOfMemory) return m_outOfMemoryText;
  const ErrorDetails* e = current();
  return e != nullptr ? e->message.c_str() : "";
}

const char* Error::getSQLState() const {
  if (m_outOfMemory) return "HY001";
  const ErrorDetails* e = current();
  return e != nullptr ? e->sqlstate : "";
}

void Error::sqltrace(duz::ostream& stream) const {
  if (m_outOfMemory) {
    stream << "error " << int(VELDRA_ERR_MEMORY_ALLOCATION_FAILED_I) << ": " << m_outOfMemoryText << '\n';
    return;
  }
  if (!m_details.is_valid()) return;
  // Lists every entry, not only the current one; the out-of-memory state prints its single line
  // instead.
  for (const ErrorDetails& e : *m_details)
    stream << (e.severity == VELDRA_ERROR_SEVERITY_WARNING ? "warning " : "error ") << e.errorcode << ": "
           << e.message.c_str() << '\n';
}

}  // namespace VELDRA
