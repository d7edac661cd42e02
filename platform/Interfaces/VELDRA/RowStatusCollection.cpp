/*
 * Records the outcome of each row of a batch. addRow appends rows with no-info counts;
 * updateRowsAffected overwrites the counts in order from the server's part and hands error entries
 * to the failed rows; expand marks every row failed. Errors are copies built in m_allocator and
 * owned by m_errors. Replacing an entry destroys and frees the old one, collect moves them into
 * the caller's map, and clearErrorMap or the destructor frees the rest. A failed allocation of a
 * copy only sets m_oom, which merge and collect pass on.
 */
#include "Interfaces/VELDRA/RowStatusCollection.hpp"

#include <cstring>
#include <new>

namespace VELDRA {

using Communication::Protocol::PI_OK;
using Communication::Protocol::RowsAffectedPart;
using Communication::Protocol::UPDATE_COUNT_EXECUTION_FAILED;

RowStatusCollection::RowStatusCollection(Runtime& runtime, duz::allocator& allocator)
    : m_runtime(runtime),
      m_rowinfo(allocator),
      m_sent_rows(0),
      m_errors(allocator),
      m_oom(false),
      m_allocator(allocator) {}

RowStatusCollection::~RowStatusCollection() { clearErrorMap(); }

void RowStatusCollection::merge(const RowStatusCollection& other) {
  // Rows are appended in other's order; a row number already present is not merged but appears
  // twice.
  for (size_t i = 0; i < other.m_rowinfo.size(); ++i) m_rowinfo.push_back(other.m_rowinfo[i]);
  for (ErrorMap::const_iterator i = other.m_errors.begin(); i != other.m_errors.end(); ++i)
    setError(i->first, *i->second, -1);
  // m_oom only ever becomes true, never false, here.
  m_oom = m_oom || other.m_oom;
}

void RowStatusCollection::expand(const Error& error, ConnectionItem&) { expandAll(error); }

void RowStatusCollection::expandAll(const Error& error) {
  for (size_t i = 0; i < m_rowinfo.size(); ++i) {
    m_rowinfo[i].m_rowsaffected = UPDATE_COUNT_EXECUTION_FAILED;
    setError(m_rowinfo[i].m_row, error, -1);
  }
}

void RowStatusCollection::updateRowsAffected(const RowsAffectedPart& part) {
  // A local reader is used because setIndex moves its position, while part stays const.
  RowsAffectedPart reader(part);
  const int32_t count = part.getArgumentCount();
  // Stops at whichever runs out first, values or rows; surplus values are ignored.
  for (int32_t i = 0; i < count && size_t(i) < m_rowinfo.size(); ++i) {
    int32_t value = 0;
    reader.setIndex(i);
    // The first unreadable value ends the update, and later rows keep their earlier counts.
    if (reader.getRowsAffected(value) != PI_OK) break;
    m_rowinfo[size_t(i)].m_rowsaffected = value;
  }
}

void RowStatusCollection::updateRowsAffected(const RowsAffectedPart& part, Error& error, ConnectionItem&) {
  updateRowsAffected(part);
  const duz::smart_ptr<Error::ErrorDetailsList>& details = error.getErrorDetails();
  // Without valid details, entries is 0 and every failed row gets the whole error (-1).
  const long entries = details.is_valid() ? long(details->size()) : 0;
  long next = 0;
  bool anyFailed = false;
  for (size_t i = 0; i < m_rowinfo.size(); ++i) {
    if (m_rowinfo[i].m_rowsaffected != UPDATE_COUNT_EXECUTION_FAILED) continue;
    anyFailed = true;
    // E.g. rows 2 and 5 failed with one entry: row 2 gets entry 0, and row 5, finding the entries
    // used up, gets all of them.
    setError(m_rowinfo[i].m_row, error, next < entries ? next : -1);
    if (next < entries) ++next;
  }
  // When no row is marked failed, every row is marked failed and gets the whole error.
  if (!anyFailed) expandAll(error);
}

void RowStatusCollection::collect(ResultMap& results, ErrorMap& errors, bool& oomDetected) {
  // A row number that occurs twice keeps the later count.
  for (size_t i = 0; i < m_rowinfo.size(); ++i) results[m_rowinfo[i].m_row] = m_rowinfo[i].m_rowsaffected;
  for (ErrorMap::iterator i = m_errors.begin(); i != m_errors.end(); ++i) {
    ErrorMap::iterator old = errors.find(i->first);
    // An error the caller already holds for this row is destroyed and freed with this collection's
    // allocator, then replaced.
    if (old != errors.end()) {
      old->second->~Error();
      m_allocator.deallocate(old->second);
      old->second = i->second;
    } else {
      errors[i->first] = i->second;
    }
  }
  // The map is emptied without freeing, because the errors now belong to the caller.
  m_errors.clear();
  // oomDetected is assigned, not combined, and m_oom itself stays set.
  oomDetected = m_oom;
}

void RowStatusCollection::clearErrorMap() {
  for (ErrorMap::iterator i = m_errors.begin(); i != m_errors.end(); ++i) {
    i->second->~Error();
    m_allocator.deallocate(i->second);
  }
  m_errors.clear();
}

void RowStatusCollection::clear() {
  clearErrorMap();
  m_rowinfo.clear();
  // m_oom is not reset by clear.
  m_sent_rows = 0;
}

const Error* RowStatusCollection::getError(int row) const {
  ErrorMap::const_iterator found = m_errors.find(row);
  return found != m_errors.end() ? found->second : nullptr;
}

void RowStatusCollection::setError(int row, const Error& error, long index) {
  // On failure this row's new error is dropped and any earlier error of the row stays in place.
  void* memory = m_allocator.allocateNoThrow(sizeof(Error));
  if (memory == nullptr) {
    m_oom = true;
    return;
  }
  Error* copy = new (memory) Error(m_allocator);
  const duz::smart_ptr<Error::ErrorDetailsList>& details = error.getErrorDetails();
  if (details.is_valid() && !details->empty()) {
    if (index >= 0) {
      // The index is used unchecked; updateRowsAffected passes only indices below the list's size.
      const ErrorDetails& e = (*details)[size_t(index)];
      copy->addSQLError(e.errorcode, e.severity, e.position, e.sqlstate, e.message.c_str(), unsigned(e.message.size()),
                        VELDRA_StringEncodingType::UTF8);
    } else {
      copy->addErrorCollection(*details);
    }
  } else if (error.getErrorCode() != 0) {
    const char* text = error.getErrorText();
    copy->addSQLError(error.getErrorCode(), error.getSeverity(), 0, error.getSQLState(), text,
                      unsigned(std::strlen(text)), VELDRA_StringEncodingType::UTF8);
  }
  ErrorMap::iterator old = m_errors.find(row);
  if (old != m_errors.end()) {
    old->second->~Error();
    m_allocator.deallocate(old->second);
    old->second = copy;
  } else {
    m_errors[row] = copy;
  }
}

}  // namespace VELDRA
