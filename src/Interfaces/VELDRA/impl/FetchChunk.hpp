// VELDRA::FetchChunk: the rows of one fetch reply, copied out of the reply
// packet into a heap copy of the client library (row-wise, column-wise or
// row-slot image, by the part's kind), with the absolute rows they cover,
// first/last/closed flags and a current row.
//
// Row numbers are the application's: 1 is the first row of the result
// set, -1 the last; a chunk's range is counted from the front or from the
// end as it was fetched, and setRow converts once between the two when
// the row count is known.
//
// The chunk is built complete by its constructor and then only
// repositioned. Moving inside row-wise data walks the rows column by
// column from where the iterator stands; any move starts from the nearest
// row of an index of row offsets (one every rowIndexStride() rows, filled
// as the walk passes them) when that is nearer than where the iterator
// stands. By default every row's offset is remembered (4 bytes a row), so
// a row is walked once and later moves to it are a lookup. The walk never reads past the copied data: a value that
// would end beyond it makes the reply invalid (hasInvalidData), and a move
// that needs a row behind it fails.
//
// Tracing, through the runtime's trace controller: with the call trace on,
// the constructor, initialize, move, setRow and containsRow write their
// frames (">FetchChunk::move", "relativepos=", "row=", "<=true"/"<=false",
// "<"); with the SQL trace on, initialize writes the chunk's rows as
// computed from the start row ("FETCH BUFFER START: ", "FETCH BUFFER
// END  : "), before the row limit applies. With every trace off a call
// pays one relaxed load of AnyTraceEnabled.
//
// One thread uses a chunk at a time. Nothing here raises but the heap
// copies, which raise duz::bad_alloc when the copy cannot be allocated.
#ifndef INTERFACES_VELDRA_IMPL_FETCHCHUNK_HPP
#define INTERFACES_VELDRA_IMPL_FETCHCHUNK_HPP

#include <cstdint>

#include "Interfaces/VELDRA/FetchInfo.hpp"
#include "Interfaces/VELDRA/HeapParts.hpp"
#include "Interfaces/VELDRA/RuntimeItem.hpp"
#include "Interfaces/VELDRA/TraceSwitches.hpp"
#include "api/Communication/Protocol/Part.hpp"

namespace VELDRA {

class FetchChunk {
 public:
  enum Type {
    TYPE_FIRST = 1,
    TYPE_LAST = 2,
    TYPE_ABSOLUTE_UP = 3,
    TYPE_ABSOLUTE_DOWN = 4,
    TYPE_RELATIVE_UP = 5,
    TYPE_RELATIVE_DOWN = 6
  };

  // Copies the part (kind 5 row-wise, taking the previous chunk's buffer
  // over when it is large enough; kind 9 column-wise; any other kind as a
  // row-slot image), adds the row count and the data length to the
  // counters (either may be null) and works out the covered rows.
  FetchChunk(const RuntimeItem& runtimeitem, Type type, int64_t absolutestartrow,
             const Communication::Protocol::ResultSetPart& resultsetpart, int clientconnectionid, int64_t maxrows,
             int64_t rowsinresultset, FetchChunk* previouschunk, unsigned int* fetchrowscounter,
             uint64_t* datareadsizecounter, FetchInfo* fetchinfo, VELDRA_Statement::ResultSetType resultsettype);
  ~FetchChunk();
  FetchChunk(const FetchChunk&) = delete;
  FetchChunk& operator=(const FetchChunk&) = delete;

  // Covered rows and flags from the part.
  void initialize(const Communication::Protocol::Part& part);

  // Moves the current row by relativepos inside the chunk: false, nothing
  // changed, when the target lies outside; false too when the walk to it
  // meets data that end short (hasInvalidData). A step of one row onto a
  // row the index already holds is done here; anything else walks.
  bool move(int64_t relativepos) {
    if (__builtin_expect(AnyTraceEnabled.load(std::memory_order_relaxed), false)) return moveTraced(relativepos);
    return step(relativepos);
  }
  // Moves without the range test.
  void unsafeMove(int64_t relativepos);
  // Makes an absolute row current: false when the chunk does not hold it
  // or the walk to it meets data that end short.
  bool setRow(int64_t row);
  // Whether setRow of the row can succeed by the chunk's range.
  bool containsRow(int64_t row) const;

  // The walk met a value that would end beyond the data: an invalid reply.
  bool hasInvalidData() const { return m_classicpart.iterator().m_overrun; }

  Type getType() const { return m_type; }
  int64_t getRowsInResultSet() const { return m_rowsinresultset; }
  int64_t getChunkSize() const { return m_chunksize; }
  int64_t getStartIndex() const { return m_startindex; }
  int64_t getEndIndex() const { return m_endindex; }
  int64_t getCurrentOffset() const { return m_currentoffset; }
  bool isLast() const { return m_last; }
  bool isFirst() const { return m_first; }
  bool isCursorClosed() const { return m_cursorclosed; }
  const HeapResultSetPart& getResultSetPart() const { return m_classicpart; }
  const HeapColumnarData& getColumnarData() const { return m_columnardata; }
  const HeapRowSlotData& getRowSlotData() const { return m_rowslotdata; }

  // Rows between two entries of the row-offset index (1 by default); 0
  // turns the index off for chunks made afterwards (moves backwards then
  // start from the first row). Process-wide.
  static void setRowIndexStride(uint32_t stride);
  static uint32_t rowIndexStride();

 private:
  // move without its trace frame.
  bool step(int64_t relativepos) {
    if (relativepos == 1 || relativepos == -1) {
      const int64_t target = m_currentoffset + relativepos;
      // Row 0 has no entry; rows 1..m_indexed have, when the stride is 1.
      if (m_indexstride == 1 && target >= 1 && target < m_chunksize && uint64_t(target) <= m_indexed) {
        m_currentoffset = target;
        toIndexedRow(target);
        return true;
      }
    }
    return moveWalking(relativepos);
  }
  bool moveTraced(int64_t relativepos);
  bool moveWalking(int64_t relativepos);
  // The iterator onto row t (1..m_indexed) from the index of stride 1.
  void toIndexedRow(int64_t t) {
    ResultDataIterator& it = m_classicpart.iterator();
    it.m_row = t;
    it.m_rowpos = m_rowindex[t - 1];
    it.m_col = 0;
    it.m_colpos = 0;
    it.m_overrun = false;
  }
  void copyRows(const Communication::Protocol::Part& part, int clientconnectionid, FetchChunk* previouschunk);
  // The iterator of the row-wise copy walked to row t.
  void walkTo(int64_t t);
  // setRow's range steps 1 to 3 for row; true when one applied (moved).
  bool setRowInRange(int64_t row);
  // setRow, trying the row in the other numbering when convert is set.
  bool setRow(int64_t row, bool convert);
  // The index entry for the row the walk has just reached.
  void indexRow();
  // The size rule of each column, from its type code and the data format.
  void makeColumnRules();

  RuntimeItem m_runtimeitem;
  Type m_type;
  int64_t m_rowsinresultset;
  int64_t m_chunksize;
  int64_t m_startindex;
  int64_t m_endindex;
  int64_t m_currentoffset;
  int64_t m_absolutestartrow;
  int64_t m_maxrows;
  bool m_last;
  bool m_first;
  bool m_cursorclosed;
  bool m_closeiflast;
  HeapResultSetPart m_classicpart;
  HeapColumnarData m_columnardata;
  HeapRowSlotData m_rowslotdata;
  FetchInfo* m_fetchinfo;
  // Sparse row-offset index: entry i is the byte offset of row
  // (i + 1) * m_indexstride; m_indexed entries are filled.
  uint32_t* m_rowindex;
  uint32_t m_indexsize;
  uint32_t m_indexed;
  uint32_t m_indexstride;
  int64_t m_nextindexrow;  // the row of the next entry; -1 when none
  // Per column: its size rule, by its type code and the data format.
  ResultDataIterator::ColumnRule* m_columnrules;
};

}  // namespace VELDRA

#endif
