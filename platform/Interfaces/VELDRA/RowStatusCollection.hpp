// VELDRA::RowStatusCollection: the status of the rows of a batch, as the
// client library keeps it: per row the rows-affected value the server
// returned (UPDATE_COUNT_SUCCESS_NO_INFO until it answers), and per failed
// row an error of its own. The batch stream keeps one for the request in
// flight and one for everything answered.
//
// The collection owns its error objects; collect() hands them over.
#ifndef PLATFORM_INTERFACES_VELDRA_ROWSTATUSCOLLECTION_HPP
#define PLATFORM_INTERFACES_VELDRA_ROWSTATUSCOLLECTION_HPP

#include <cstdint>

#include "Interfaces/VELDRA/ConnectionItem.hpp"
#include "Interfaces/VELDRA/Error.hpp"
#include "api/Communication/Protocol/IdentifierParts.hpp"
#include "duz/map"
#include "duz/vector"

namespace VELDRA {

class RowStatusCollection {
 public:
  struct RowInfo {
    int m_row;
    int32_t m_rowsaffected;
  };
  typedef duz::map<int, int> ResultMap;
  typedef duz::map<int, Error*> ErrorMap;

  RowStatusCollection(Runtime& runtime, duz::allocator& allocator);
  ~RowStatusCollection();
  RowStatusCollection(const RowStatusCollection&) = delete;
  RowStatusCollection& operator=(const RowStatusCollection&) = delete;

  // A row of the request being built.
  void addRow(int row) {
    const RowInfo info = {row, Communication::Protocol::UPDATE_COUNT_SUCCESS_NO_INFO};
    m_rowinfo.push_back(info);
    ++m_sent_rows;
  }
  // Appends other's rows and copies of its errors.
  void merge(const RowStatusCollection& other);
  // Every row gets a copy of error and UPDATE_COUNT_EXECUTION_FAILED.
  void expand(const Error& error, ConnectionItem& citem);
  // The part's values to the rows in order (a part with fewer values
  // leaves the rest as they are).
  void updateRowsAffected(const Communication::Protocol::RowsAffectedPart& part);
  // The same, and the entries of error to the rows that failed
  // (UPDATE_COUNT_EXECUTION_FAILED), one entry per row in order; when the
  // entries run out, or when no row is marked failed, the remaining
  // entries go to every failed row, or to all rows.
  void updateRowsAffected(const Communication::Protocol::RowsAffectedPart& part, Error& error, ConnectionItem& citem);
  // Row results into results, the errors (ownership passed) into errors;
  // oomDetected set when recording ran out of memory.
  void collect(ResultMap& results, ErrorMap& errors, bool& oomDetected);
  void clearErrorMap();
  // Drops rows and errors; m_sent_rows 0.
  void clear();

  size_t getRowCount() const { return m_rowinfo.size(); }
  const RowInfo& getRow(size_t index) const { return m_rowinfo[index]; }
  // The error of a row, null when it has none.
  const Error* getError(int row) const;

  Runtime& m_runtime;
  duz::vector<RowInfo> m_rowinfo;
  unsigned int m_sent_rows;
  ErrorMap m_errors;
  bool m_oom;

 private:
  // A copy of the current entries of error (all of them, or only the
  // entry at index when index is not -1) as row's error.
  void setError(int row, const Error& error, long index);
  void expandAll(const Error& error);
  duz::allocator& m_allocator;
};

}  // namespace VELDRA

#endif
