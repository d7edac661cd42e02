/*
 * Keeps a fixed-capacity list of diagnostic records whose SQLSTATE and default text come from a
 * static table looked up by key. setSize replaces the storage and empties the list, and add
 * appends until capacity is reached. A process-wide flag, set by failNextSetSize, makes exactly
 * one later setSize call fail.
 */
#include "Interfaces/ODBC/ODBC_DiagRec.hpp"

#include <cstdint>

#include "Interfaces/tools/Configuration.hpp"

namespace {

bool s_failNextSetSize = false;

struct Entry {
  int16_t key;
  const char* sqlstate;
  const char* message;
};

const Entry kTable[] = {
    {ODBC_DiagRec::KEY_STRING_TRUNCATED, "01004", "String data, right truncated"},
    {ODBC_DiagRec::KEY_INVALID_ATTRIBUTE_VALUE, "HY024", "Invalid attribute value"},
    {ODBC_DiagRec::KEY_INVALID_BUFFER_LENGTH, "HY090", "Invalid string or buffer length"},
};
const Entry kGeneral = {0, "HY000", "General error"};

// Linear search; any key not in kTable gets the general HY000 entry.
const Entry& entryOf(int16_t key) {
  for (const Entry& e : kTable)
    if (e.key == key) return e;
  return kGeneral;
}

}  // namespace

ODBC_DiagRec::ODBC_DiagRec() : m_records(nullptr), m_size(0), m_count(0) {}

ODBC_DiagRec::~ODBC_DiagRec() {
  if (m_records != nullptr) VELDRA::clientlib_allocator().deallocate(m_records);
}

VELDRA_Retcode ODBC_DiagRec::setSize(unsigned size) {
  // The exchange reads and clears the flag in one step, so each request fails only one setSize
  // call, even across threads.
  if (__atomic_exchange_n(&s_failNextSetSize, false, __ATOMIC_ACQ_REL)) return VELDRA_NOT_OK;
  Record* records = nullptr;
  // Rejects sizes whose byte count would overflow size_t before the multiplication below.
  if (size > SIZE_MAX / sizeof(Record)) return VELDRA_NOT_OK;
  // Size 0 leaves the storage null, so every later add is dropped because m_count >= m_size.
  if (size > 0) {
    try {
      records = static_cast<Record*>(VELDRA::clientlib_allocator().allocate(size * sizeof(Record)));
    } catch (...) {
      return VELDRA_NOT_OK;
    }
  }
  // The old storage is freed only after the new one is obtained, so a failed allocation leaves the
  // previous list intact.
  if (m_records != nullptr) VELDRA::clientlib_allocator().deallocate(m_records);
  m_records = records;
  m_size = size;
  m_count = 0;
  return VELDRA_OK;
}

void ODBC_DiagRec::reset() { m_count = 0; }

void ODBC_DiagRec::add(int16_t key, const char* text, int32_t row) {
  if (m_count >= m_size) return;
  const Entry& e = entryOf(key);
  // Only the message pointer is stored, so a caller's text must outlive the record.
  m_records[m_count++] = Record{key, row, e.sqlstate, text != nullptr ? text : e.message};
}

void ODBC_DiagRec::failNextSetSize() { __atomic_store_n(&s_failNextSetSize, true, __ATOMIC_RELEASE); }
