/*
 * Builds one fetched chunk of a result set from a reply part and keeps a current row inside it.
 * The constructor updates the caller's counters. copyRows then copies the part into one of three
 * heap images by its kind, and initialize works out the chunk's absolute start and end rows and
 * its first, last and closed flags. Moves (step, moveWalking, setRow) change m_currentoffset and
 * bring the row-wise iterator there through walkTo. walkTo steps column by column using per-column
 * size rules, and fills a sparse row-offset index as it passes rows; g_rowIndexStride, read at
 * copy time, sets how dense that index is.
 */
#include "Interfaces/VELDRA/impl/FetchChunk.hpp"

#include <atomic>

#include "Interfaces/VELDRA/CallStackInfo.hpp"
#include "Interfaces/VELDRA/TraceController.hpp"

namespace VELDRA {

namespace Layout = Communication::Protocol::Layout;
using Communication::Protocol::DataFormatVersion_Level1;
using Communication::Protocol::DataFormatVersionEnum;
using Communication::Protocol::DataTypeCodeEnum;
using Communication::Protocol::Part;
using Communication::Protocol::PartKind_ColumnResultSet;
using Communication::Protocol::PartKind_ResultSet;
using Communication::Protocol::ResultSetPart;
typedef ResultDataIterator::ColumnRule ColumnRule;

namespace {

// Shared by all chunks. copyRows reads it once per row-wise copy, so a new value only affects
// chunks copied afterwards; the initial 1 indexes every row.
std::atomic<uint32_t> g_rowIndexStride(1);

// These are the types for which initialize applies the maxrows limit, and for which a last chunk
// also accepts negative rows in setRowInRange and containsRow; for the other types a first chunk
// accepts positive rows instead.
bool isForward(FetchChunk::Type type) {
  return type == FetchChunk::TYPE_FIRST || type == FetchChunk::TYPE_ABSOLUTE_UP || type == FetchChunk::TYPE_RELATIVE_UP;
}

// Bounds are inclusive, and the range is empty when low > high, e.g. inRange(x, 5, 4) is false for
// every x.
bool inRange(int64_t value, int64_t low, int64_t high) { return low <= value && value <= high; }

// Row arithmetic on counts a server sends: wraps instead of overflowing.
int64_t add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }

// The row in the other numbering for a chunk starting at start of a result
// set of count rows (known): a row from the end on a chunk counted from
// the front, or the reverse. False when there is no such conversion or its
// row does not exist in int64.
bool convertRow(int64_t row, int64_t start, int64_t count, int64_t& converted) {
  // A count of -1 marks an unknown total, and without the total neither numbering can be derived
  // from the other.
  if (count == -1) return false;
  int64_t x;
  // For a chunk counted from the front, a negative row maps to count + row + 1: with 100 rows, row
  // -1 becomes 100 and row -3 becomes 98.
  if (start > 0 && row < 0) {
    return !__builtin_add_overflow(count, row, &x) && !__builtin_add_overflow(x, 1, &converted);
  }
  // For a chunk counted from the end, a positive row maps to row - count - 1: with 100 rows, row
  // 100 becomes -1 and row 1 becomes -100.
  if (start < 0 && row > 0) {
    return !__builtin_sub_overflow(row, count, &x) && !__builtin_sub_overflow(x, 1, &converted);
  }
  // A start of 0, a row of 0, or a row already in the chunk's own numbering has nothing to
  // convert.
  return false;
}

}  // namespace

// Relaxed ordering is used because only the value itself is read, with no other memory tied to it.
void FetchChunk::setRowIndexStride(uint32_t stride) { g_rowIndexStride.store(stride, std::memory_order_relaxed); }
uint32_t FetchChunk::rowIndexStride() { return g_rowIndexStride.load(std::memory_order_relaxed); }

FetchChunk::FetchChunk(const RuntimeItem& runtimeitem, Type type, int64_t absolutestartrow,
                       const ResultSetPart& resultsetpart, int clientconnectionid, int64_t maxrows,
                       int64_t rowsinresultset, FetchChunk* previouschunk, unsigned int* fetchrowscounter,
                       uint64_t* datareadsizecounter, FetchInfo* fetchinfo,
                       VELDRA_Statement::ResultSetType resultsettype)
    : m_runtimeitem(runtimeitem),
      m_type(type),
      m_rowsinresultset(rowsinresultset),
      m_chunksize(0),
      m_startindex(0),
      m_endindex(0),
      m_currentoffset(0),
      m_absolutestartrow(absolutestartrow),
      m_maxrows(maxrows),
      m_last(false),
      m_first(false),
      m_cursorclosed(false),
      m_closeiflast(false),
      m_columnardata(*runtimeitem.allocator),
      m_rowslotdata(*runtimeitem.allocator),
      m_fetchinfo(fetchinfo),
      m_rowindex(nullptr),
      m_indexsize(0),
      m_indexed(0),
      m_indexstride(0),
      m_nextindexrow(-1),
      m_columnrules(nullptr) {
  const TraceController controller(*m_runtimeitem.runtime);
  CallTraceScope trace(&controller, "FetchChunk::FetchChunk");
  // Only a forward-only cursor without LOB columns counts as closed once its last part arrives;
  // initialize reads this flag.
  if (resultsettype == VELDRA_Statement::FORWARD_ONLY && fetchinfo != nullptr && !fetchinfo->hasLOBColumn()) {
    m_closeiflast = true;
  }
  // The counters grow only for a valid part that carries data. An invalid or empty part still
  // reaches initialize below, which then makes a chunk of zero rows.
  if (resultsetpart.isValid() && resultsetpart.getLength() > 0) {
    if (fetchrowscounter != nullptr && resultsetpart.getArgumentCount() > 0) {
      *fetchrowscounter += unsigned(resultsetpart.getArgumentCount());
    }
    if (datareadsizecounter != nullptr) *datareadsizecounter += resultsetpart.getLength();
  }
  if (resultsetpart.isValid()) copyRows(resultsetpart, clientconnectionid, previouschunk);
  initialize(resultsetpart);
}

// Both arrays come from the runtime allocator in copyRows and makeColumnRules, and they stay null
// when those methods allocate nothing.
FetchChunk::~FetchChunk() {
  if (m_rowindex != nullptr) m_runtimeitem.allocator->deallocate(m_rowindex);
  if (m_columnrules != nullptr) m_runtimeitem.allocator->deallocate(m_columnrules);
}

// Builds one rule per column from the iterator's type codes, and walkTo reads m_columnrules[m_col]
// for each value. With no columns the array stays null, and walkTo does not walk.
void FetchChunk::makeColumnRules() {
  const ResultDataIterator& it = m_classicpart.iterator();
  const int32_t columns = it.columns();
  if (columns <= 0) return;
  m_columnrules = static_cast<ColumnRule*>(m_runtimeitem.allocator->allocate(sizeof(ColumnRule) * size_t(columns)));
  for (int32_t c = 0; c < columns; ++c) m_columnrules[c] = it.columnRule(it.m_tbegin[c]);
}

void FetchChunk::copyRows(const Part& part, int clientconnectionid, FetchChunk* previouschunk) {
  // Without fetch info, the type range is null and the format falls back to level 1.
  const DataTypeCodeEnum* tbegin = m_fetchinfo != nullptr ? m_fetchinfo->getDataTypesBegin() : nullptr;
  const DataTypeCodeEnum* tend = m_fetchinfo != nullptr ? m_fetchinfo->getDataTypesEnd() : nullptr;
  const DataFormatVersionEnum format =
      m_fetchinfo != nullptr ? m_fetchinfo->getDataFormatVersion() : DataFormatVersion_Level1;
  duz::allocator& allocator = *m_runtimeitem.allocator;
  switch (part.getPartKind()) {
    case PartKind_ResultSet: {
      bool copied = false;
      HeapResultSetPart* previous = previouschunk != nullptr ? &previouschunk->m_classicpart : nullptr;
      // The previous chunk's buffer is taken over only when the new part plus a part header fits
      // its capacity; the buffer is taken out of that part with release.
      if (previous != nullptr && previous->hasData() &&
          uint64_t(part.getLength()) + Layout::kPartHeaderSize <= previous->getCapacity()) {
        duz::allocator* owner = previous->getAllocator();
        size_t capacity = 0;
        unsigned char* buffer = previous->release(capacity);
        copied = m_classicpart.set(clientconnectionid, part, buffer, capacity, format, *owner, tbegin, tend);
        // If set rejects the buffer, it is freed through the allocator it came from, and a fresh
        // copy is made below.
        if (!copied) owner->deallocate(buffer);
      }
      if (!copied) m_classicpart.set(clientconnectionid, part, format, allocator, tbegin, tend);
      makeColumnRules();
      const int32_t rows = m_classicpart.iterator().m_rows;
      const uint32_t stride = rowIndexStride();
      // The index is built only when there is at least one full stride of rows. For example, 10
      // rows with stride 4 give 2 entries, for rows 4 and 8, while 3 rows give none. The first
      // entry is at row stride.
      if (stride != 0 && uint32_t(rows) / stride > 0) {
        m_indexsize = uint32_t(rows) / stride;
        m_rowindex = static_cast<uint32_t*>(allocator.allocate(sizeof(uint32_t) * m_indexsize));
        m_indexstride = stride;
        m_nextindexrow = stride;
      }
      break;
    }
    case PartKind_ColumnResultSet:
      m_columnardata.set(clientconnectionid, part, format, m_fetchinfo != nullptr && m_fetchinfo->getConnectionFlag());
      break;
    // Every other part kind is kept as a row-slot image, which unsafeMove positions by offset
    // instead of walking.
    default: m_rowslotdata.set(clientconnectionid, part, format, tbegin, tend); break;
  }
}

void FetchChunk::initialize(const Part& part) {
  const TraceController controller(*m_runtimeitem.runtime);
  CallTraceScope trace(&controller, "FetchChunk::initialize");
  m_currentoffset = 0;
  // The argument count is taken as the row count only for a valid, non-empty part; a negative
  // count is clamped to 0.
  m_chunksize = part.isValid() && part.getLength() > 0 ? part.getArgumentCount() : 0;
  if (m_chunksize < 0) m_chunksize = 0;
  const int64_t a = m_absolutestartrow, r = m_rowsinresultset;
  int64_t start;
  // A positive start row, or any start when the total is unknown, is used as it stands. A negative
  // start counts from the end: with 100 rows, start -10 gives 100 - 10 + 1 = 91. A start of 0
  // gives r + chunksize, e.g. 100 + 5 = 105.
  if (a > 0 || r == -1) {
    start = a;
  } else if (a < 0) {
    start = add(add(a, r), 1);
  } else {
    start = add(r, m_chunksize);
  }
  m_startindex = start;
  // The end row is inclusive: start 91 with 10 rows gives end 100, and an empty chunk ends one row
  // before it starts.
  m_endindex = sub(add(start, m_chunksize), 1);
  // The rows as fetched, before the row limit below.
  if (duz::ostream* sql = trace.tracing() ? controller.getTraceStream(TRACELEVEL_SQL) : nullptr) {
    *sql << "FETCH BUFFER START: " << m_startindex << "\n"
         << "FETCH BUFFER END  : " << m_endindex << "\n";
    sql->flush();
  }

  const bool last = part.isValid() && part.isLastPart();
  const bool closed = part.isValid() && part.isResultSetClosed();
  // The cursor counts as closed when the server says so, or when the last part arrives and the
  // constructor set m_closeiflast.
  m_cursorclosed = closed || (last && m_closeiflast);
  if (last) {
    if (m_type == TYPE_FIRST || m_type == TYPE_LAST || m_type == TYPE_RELATIVE_DOWN) m_first = true;
    m_last = true;
  }
  // A start of 1 touches the front of the result set, and an end of -1 touches the back, in the
  // two numberings.
  if (m_startindex == 1) m_first = true;
  if (m_endindex == -1) m_last = true;
  // Worked example: maxrows 50 and rows 41..60 give end 50 and size 50 + 1 - 41 = 10, and the
  // chunk becomes last.
  if (m_maxrows > 0 && isForward(m_type) && m_endindex >= m_maxrows) {
    m_endindex = m_maxrows;
    m_last = true;
    m_chunksize = sub(add(m_maxrows, 1), m_startindex);
    // A chunk that starts behind the row limit holds no row.
    if (m_chunksize < 0) m_chunksize = 0;
  }
}

bool FetchChunk::moveTraced(int64_t relativepos) {
  const TraceController controller(*m_runtimeitem.runtime);
  CallTraceScope trace(&controller, "FetchChunk::move");
  trace.argument("relativepos", relativepos);
  return trace.result(step(relativepos));
}

// The range is checked before any state changes. The target offset must lie in 0..m_chunksize-1,
// and an overflowing sum counts as outside.
bool FetchChunk::moveWalking(int64_t relativepos) {
  int64_t target;
  if (__builtin_add_overflow(m_currentoffset, relativepos, &target)) return false;
  if (target < 0 || target >= m_chunksize) return false;
  unsafeMove(relativepos);
  // The offset is updated before the walk, so a false return here still leaves m_currentoffset at
  // the target.
  return !hasInvalidData();
}

// Row-slot data is positioned directly by the offset; otherwise the row-wise iterator is walked to
// it.
void FetchChunk::unsafeMove(int64_t relativepos) {
  m_currentoffset += relativepos;
  if (m_rowslotdata.start != nullptr) {
    m_rowslotdata.setRowOffset(unsigned(m_currentoffset));
    return;
  }
  walkTo(m_currentoffset);
}

void FetchChunk::indexRow() {
  // Called when the walk reaches row m_nextindexrow: the next entry.
  m_rowindex[m_indexed++] = m_classicpart.iterator().m_rowpos;
  // Entry i holds row (i+1)*stride: with stride 4, after entry 0 (row 4) comes row 8. Once
  // m_indexsize entries exist, -1 is a row the walk never reaches, so indexing stops.
  m_nextindexrow = m_indexed < m_indexsize ? int64_t(m_indexed + 1) * m_indexstride : -1;
}

void FetchChunk::walkTo(int64_t t) {
  ResultDataIterator& it = m_classicpart.iterator();
  // With no row-wise data, or a target outside 0..m_rows, the iterator is left as it is. A target
  // equal to m_rows means the position just past the last row.
  if (it.m_start == nullptr || t < 0 || t > it.m_rows) return;
  // Every row remembered: a row the walk has passed is a lookup (no
  // division on the way of a move by one).
  if (m_indexstride == 1 && t >= 1 && uint64_t(t) <= m_indexed) {
    toIndexedRow(t);
    return;
  }
  // The walk only goes forward, so a target behind the iterator, or an iterator stopped by an
  // overrun, starts again from row 0.
  if (t < it.m_row || it.m_overrun) it.rewind();
  // Start from the nearest indexed row at or before t when that is at
  // least a stride ahead.
  if (m_indexed != 0 && t - it.m_row >= int64_t(m_indexstride)) {
    // Worked example: stride 4, t 10 and 2 filled entries give entry 2, so the walk resumes at row
    // 8 from m_rowindex[1]. A target beyond the filled entries is capped at the last one.
    uint64_t entry = uint64_t(t) / m_indexstride;
    if (entry > m_indexed) entry = m_indexed;
    if (entry != 0) {
      const int64_t row = int64_t(entry) * m_indexstride;
      if (row > it.m_row) {
        it.m_row = row;
        it.m_rowpos = m_rowindex[entry - 1];
        it.m_col = 0;
        it.m_colpos = 0;
      }
    }
  }
  const int32_t columns = it.columns();
  // Without columns or rules no value can be measured, so the iterator stays where it is.
  if (columns <= 0 || m_columnrules == nullptr) return;
  const unsigned char* const start = it.m_start;
  const uint32_t length = it.m_length;
  while (it.m_row < t) {
    const uint32_t at = it.m_rowpos + it.m_colpos;
    // available is the number of bytes left from the current value, and 0 at or past the end, so
    // each size below can be tested against the data.
    const uint32_t available = at < length ? length - at : 0;
    const unsigned char* p = start + at;
    const ColumnRule rule = m_columnrules[it.m_col];
    uint64_t size;
    // The common kinds inline; the rest by the iterator's rule.
    switch (rule.kind) {
      case ColumnRule::FIXED: size = rule.size; break;
      // The value takes one byte when its first byte is zero or no byte is left; in the latter
      // case the overrun test below catches it.
      case ColumnRule::NULLABLE: size = available == 0 || p[0] == 0 ? 1 : rule.size; break;
      case ColumnRule::PREFIXED:
        // A lead byte up to 245 counts the value plus its prefix, so 10 gives 11 bytes; larger
        // lead bytes go to lengthPrefixedSize.
        size =
            available != 0 && p[0] <= 245 ? uint64_t(p[0]) + 1 : ResultDataIterator::lengthPrefixedSize(p, available);
        break;
      case ColumnRule::LOB: size = ResultDataIterator::sizeByRule(rule, p, available); break;
      // An unknown rule kind stops the walk without marking an overrun.
      default: return;
    }
    // A value that would end past the data sets m_overrun; hasInvalidData reports it, and the next
    // walkTo rewinds.
    if (size > available) {
      it.m_overrun = true;
      return;
    }
    it.m_colpos += uint32_t(size);
    // After the last column, the row's length moves into m_rowpos and the next row begins.
    // Reaching the row of the next index entry records that entry.
    if (++it.m_col == columns) {
      it.m_rowpos += it.m_colpos;
      ++it.m_row;
      it.m_col = 0;
      it.m_colpos = 0;
      if (it.m_row == m_nextindexrow) indexRow();
    }
  }
}

// Worked example: a forward last chunk covering rows 91..100 accepts -10..-1, and row -1 gives
// offset (100 - 91 + 1) + (-1) = 9, which is row 100.
bool FetchChunk::setRowInRange(int64_t row) {
  const int64_t s = m_startindex, e = m_endindex;
  if (inRange(row, s, e)) {
    unsafeMove(sub(sub(row, s), m_currentoffset));
    return true;
  }
  if (isForward(m_type)) {
    if (m_last && inRange(row, sub(sub(s, 1), e), -1)) {
      unsafeMove(sub(add(add(sub(e, s), 1), row), m_currentoffset));
      return true;
    }
  } else if (m_first && inRange(row, 1, add(sub(e, s), 1))) {
    // For a backward first chunk, row 1 is offset 0.
    unsafeMove(row - 1 - m_currentoffset);
    return true;
  }
  return false;
}

bool FetchChunk::setRow(int64_t row) { return setRow(row, true); }

// The recursive call passes convert as false, so a converted row is tried once and never converted
// back.
bool FetchChunk::setRow(int64_t row, bool convert) {
  const TraceController controller(*m_runtimeitem.runtime);
  CallTraceScope trace(&controller, "FetchChunk::setRow");
  trace.argument("row", row);
  if (setRowInRange(row)) return trace.result(!hasInvalidData());
  // Once into the other numbering, traced as a call of its own.
  int64_t converted;
  return trace.result(convert && convertRow(row, m_startindex, m_rowsinresultset, converted) &&
                      setRow(converted, false));
}

bool FetchChunk::containsRow(int64_t row) const {
  const TraceController controller(*m_runtimeitem.runtime);
  CallTraceScope trace(&controller, "FetchChunk::containsRow");
  trace.argument("row", row);
  const int64_t s = m_startindex, e = m_endindex;
  if (inRange(row, s, e)) return trace.result(true);
  if (isForward(m_type)) {
    // Unlike setRow, a negative row on a forward last chunk, or a positive row on a backward first
    // chunk, decides the answer here without trying a conversion.
    if (m_last && row < 0) return trace.result(inRange(row, sub(sub(s, 1), e), -1));
  } else if (m_first && row > 0) {
    return trace.result(inRange(row, 1, add(sub(e, s), 1)));
  }
  int64_t converted;
  return trace.result(convertRow(row, s, m_rowsinresultset, converted) && inRange(converted, s, e));
}

}  // namespace VELDRA
