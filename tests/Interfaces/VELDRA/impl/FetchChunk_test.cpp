// The fetch chunk: covered rows and flags, moves and absolute rows, the
// row walk over the python3 writer's rows (result_parts.py) and over data
// that end short.
#include "Interfaces/VELDRA/impl/FetchChunk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "Interfaces/VELDRA/impl/runtime_trace.h"
#include "api/Communication/Protocol/protocol_support.h"

namespace {

using namespace Communication::Protocol;
using protocol_test::GoldenPart;
using protocol_test::goldenPart;
using runtime_test::runtime;
using VELDRA::FetchChunk;
using VELDRA::FetchInfo;
using VELDRA::VELDRA_Statement;

// A part of kind in a buffer of its own: header and data.
struct PartBuffer {
  PartBuffer(PartKindEnum kind, const std::vector<uint8_t>& data, int32_t rows, uint8_t attributes = 0)
      : bytes(Layout::kPartHeaderSize + data.size() + 8) {
    part = ResultSetPart(Part(reinterpret_cast<RawPart*>(bytes.data())));
    part.Init(kind, 0, uint32_t(bytes.size()));
    part.AddData(data.data(), uint32_t(data.size()));
    part.SetArgumentCount(rows);
    bytes[Layout::kPartAttributes] = attributes;
  }
  std::vector<uint8_t> bytes;
  ResultSetPart part;
};

constexpr uint8_t kLast = 1 << PartAttr_LastPacket;
constexpr uint8_t kClosed = 1 << PartAttr_ResultSetClosed;

std::vector<DataTypeCodeEnum> codes(const GoldenPart& golden) {
  std::vector<DataTypeCodeEnum> types;
  for (int64_t t : golden.list("types")) types.push_back(DataTypeCodeEnum(t));
  return types;
}

std::unique_ptr<FetchInfo> info(const std::vector<DataTypeCodeEnum>& types,
                                DataFormatVersionEnum format = DataFormatVersion_Level1) {
  return std::unique_ptr<FetchInfo>(
      new FetchInfo(runtime().global_allocator(), types.data(), types.data() + types.size(), format, false));
}

VELDRA::RuntimeItem item() { return VELDRA::RuntimeItem(runtime(), runtime().global_allocator()); }

std::unique_ptr<FetchChunk> chunk(FetchChunk::Type type, int64_t start, const ResultSetPart& part, int64_t maxrows,
                                  int64_t rowsinresultset, FetchInfo* fetchinfo = nullptr,
                                  VELDRA_Statement::ResultSetType rstype = VELDRA_Statement::SCROLL_INSENSITIVE,
                                  FetchChunk* previous = nullptr) {
  return std::unique_ptr<FetchChunk>(new FetchChunk(item(), type, start, part, 1, maxrows, rowsinresultset, previous,
                                                    nullptr, nullptr, fetchinfo, rstype));
}

// Ten one-byte rows of no walkable type: range and flags only.
PartBuffer tenRows(uint8_t attributes = 0) {
  return PartBuffer(PartKind_ResultSet, std::vector<uint8_t>(10), 10, attributes);
}

TEST(FetchChunk, CoveredRowsAndFlags) {
  struct Case {
    FetchChunk::Type type;
    int64_t start, rows, maxrows;
    uint8_t attributes;
    int64_t first, last, size;
    bool isfirst, islast;
  } cases[] = {
      {FetchChunk::TYPE_FIRST, 21, -1, 0, 0, 21, 30, 10, false, false},
      {FetchChunk::TYPE_FIRST, 21, -1, 25, 0, 21, 25, 5, false, true},
      // The last row at the row limit is the last row; one below it is not.
      {FetchChunk::TYPE_FIRST, 21, -1, 30, 0, 21, 30, 10, false, true},
      {FetchChunk::TYPE_ABSOLUTE_UP, 21, -1, 31, 0, 21, 30, 10, false, false},
      {FetchChunk::TYPE_RELATIVE_UP, 21, -1, 25, 0, 21, 25, 5, false, true},
      // Only the forward types stop at the row limit.
      {FetchChunk::TYPE_ABSOLUTE_DOWN, 21, -1, 25, 0, 21, 30, 10, false, false},
      {FetchChunk::TYPE_ABSOLUTE_UP, -10, 100, 0, 0, 91, 100, 10, false, false},
      {FetchChunk::TYPE_ABSOLUTE_UP, -10, -1, 0, 0, -10, -1, 10, false, true},
      {FetchChunk::TYPE_FIRST, 1, -1, 0, kLast, 1, 10, 10, true, true},
      {FetchChunk::TYPE_ABSOLUTE_UP, 91, 100, 0, kLast, 91, 100, 10, false, true},
      {FetchChunk::TYPE_LAST, -10, -1, 0, kLast, -10, -1, 10, true, true},
      {FetchChunk::TYPE_RELATIVE_DOWN, 5, -1, 0, kLast, 5, 14, 10, true, true},
      // Start 0 with a known count: the count plus the chunk size.
      {FetchChunk::TYPE_LAST, 0, 100, 0, 0, 110, 119, 10, false, false},
      {FetchChunk::TYPE_LAST, 0, -1, 0, 0, 0, 9, 10, false, false},
      // Starting behind the row limit holds no row (not a negative count).
      {FetchChunk::TYPE_FIRST, 30, -1, 25, 0, 30, 25, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " start " << c.start << " rows " << c.rows << " maxrows "
                                      << c.maxrows << " attributes " << int(c.attributes));
    PartBuffer part = tenRows(c.attributes);
    auto fc = chunk(c.type, c.start, part.part, c.maxrows, c.rows);
    EXPECT_EQ(fc->getStartIndex(), c.first);
    EXPECT_EQ(fc->getEndIndex(), c.last);
    EXPECT_EQ(fc->getChunkSize(), c.size);
    EXPECT_EQ(fc->isFirst(), c.isfirst);
    EXPECT_EQ(fc->isLast(), c.islast);
    EXPECT_EQ(fc->getCurrentOffset(), 0);
  }
}

TEST(FetchChunk, CursorClosedByAttributesAndStatement) {
  std::vector<DataTypeCodeEnum> plain = {TypeCode_INT}, lob = {TypeCode_INT, TypeCode_BLOB};
  auto noLOB = info(plain), withLOB = info(lob);
  struct Case {
    uint8_t attributes;
    FetchInfo* fetchinfo;
    VELDRA_Statement::ResultSetType type;
    bool closed;
  } cases[] = {
      {kLast, noLOB.get(), VELDRA_Statement::FORWARD_ONLY, true},
      {kLast, withLOB.get(), VELDRA_Statement::FORWARD_ONLY, false},
      {kLast, nullptr, VELDRA_Statement::FORWARD_ONLY, false},
      {kLast, noLOB.get(), VELDRA_Statement::SCROLL_INSENSITIVE, false},
      {0, noLOB.get(), VELDRA_Statement::FORWARD_ONLY, false},
      {kClosed, withLOB.get(), VELDRA_Statement::SCROLL_SENSITIVE, true},
      {kClosed | kLast, withLOB.get(), VELDRA_Statement::FORWARD_ONLY, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "attributes " << int(c.attributes) << " type " << c.type);
    PartBuffer part = tenRows(c.attributes);
    auto fc = chunk(FetchChunk::TYPE_FIRST, 1, part.part, 0, -1, c.fetchinfo, c.type);
    EXPECT_EQ(fc->isCursorClosed(), c.closed);
  }
}

TEST(FetchChunk, SetRowAndContainsRow) {
  struct Case {
    FetchChunk::Type type;
    int64_t start, rows;
    uint8_t attributes;
    int64_t row;
    bool held;
    int64_t offset;        // current offset after setRow
    bool containsDiffers;  // containsRow answers otherwise
  } cases[] = {
      {FetchChunk::TYPE_FIRST, 91, 100, kLast, -1, true, 9, false},
      {FetchChunk::TYPE_FIRST, 91, 100, kLast, -10, true, 0, false},
      {FetchChunk::TYPE_FIRST, 91, 100, kLast, 95, true, 4, false},
      {FetchChunk::TYPE_LAST, -10, -1, kLast, 1, true, 0, false},
      {FetchChunk::TYPE_LAST, -10, -1, kLast, 10, true, 9, false},
      {FetchChunk::TYPE_LAST, -10, -1, kLast, 11, false, 0, false},
      // Not last, count known: converted once to row 98.
      {FetchChunk::TYPE_ABSOLUTE_UP, -10, 100, 0, -3, true, 7, false},
      {FetchChunk::TYPE_ABSOLUTE_UP, -10, 100, 0, 90, false, 0, false},
      {FetchChunk::TYPE_ABSOLUTE_DOWN, -10, -1, 0, 5, false, 0, false},
      {FetchChunk::TYPE_ABSOLUTE_DOWN, 1, 20, 0, -15, true, 5, false},
      // Last and counted from the front: -11 is outside the end range;
      // setRow converts it (row 90, not held), containsRow decides at once.
      {FetchChunk::TYPE_FIRST, 91, 100, kLast, -11, false, 0, false},
      // With a count that disagrees, the conversion of setRow finds row 96
      // where containsRow has already answered.
      {FetchChunk::TYPE_FIRST, 91, 200, kLast, -105, true, 5, true},
      // Rows at the ends of the int64 range are not held and do not wrap.
      {FetchChunk::TYPE_ABSOLUTE_UP, 91, 0, 0, std::numeric_limits<int64_t>::min(), false, 0, false},
      {FetchChunk::TYPE_ABSOLUTE_UP, -10, std::numeric_limits<int64_t>::max(), 0, std::numeric_limits<int64_t>::min(),
       false, 0, false},
      {FetchChunk::TYPE_ABSOLUTE_DOWN, -10, std::numeric_limits<int64_t>::max(), 0,
       std::numeric_limits<int64_t>::max() - 12, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " start " << c.start << " rows " << c.rows << " row "
                                      << c.row);
    PartBuffer part = tenRows(c.attributes);
    auto fc = chunk(c.type, c.start, part.part, 0, c.rows);
    EXPECT_EQ(fc->containsRow(c.row), c.held != c.containsDiffers);
    EXPECT_EQ(fc->setRow(c.row), c.held);
    EXPECT_EQ(fc->getCurrentOffset(), c.offset);
  }
}

TEST(FetchChunk, MovesStayInsideTheChunk) {
  GoldenPart golden = goldenPart("rows_int");
  auto types = codes(golden);
  auto fi = info(types);
  PartBuffer part(PartKind_ResultSet, golden.data, int32_t(golden.fact("count")));
  auto fc = chunk(FetchChunk::TYPE_FIRST, 21, part.part, 0, -1, fi.get());
  const unsigned char* data = fc->getResultSetPart().getPart().getReadData();
  for (int64_t i = 1; i < 10; ++i) {
    ASSERT_TRUE(fc->move(1));
    EXPECT_EQ(fc->getResultSetPart().iterator().currentRow(), data + golden.fact("offsets", size_t(i)));
  }
  EXPECT_FALSE(fc->move(1));
  EXPECT_EQ(fc->getCurrentOffset(), 9);
  EXPECT_FALSE(fc->move(std::numeric_limits<int64_t>::max()));
  EXPECT_FALSE(fc->move(-10));
  EXPECT_TRUE(fc->move(-9));
  EXPECT_EQ(fc->getResultSetPart().iterator().currentRow(), data);
}

// Steps of one row, forwards, back and forwards again (the later passes over
// rows already walked), with and without the index and under a row limit
// that ends the chunk before the part's last row: every step lands on the
// writer's offset, and no step leaves the chunk.
TEST(FetchChunk, StepsByOneLandOnTheWritersOffsets) {
  const uint32_t saved = FetchChunk::rowIndexStride();
  GoldenPart golden = goldenPart("rows_level1");
  auto types = codes(golden);
  auto fi = info(types);
  const int64_t rows = golden.fact("count");
  ASSERT_GE(rows, 4);
  for (uint32_t stride : {0u, 1u, 3u}) {
    for (int64_t maxrows : {int64_t(0), rows - 2}) {
      SCOPED_TRACE(::testing::Message() << "stride " << stride << " maxrows " << maxrows);
      FetchChunk::setRowIndexStride(stride);
      PartBuffer part(PartKind_ResultSet, golden.data, int32_t(rows));
      auto fc = chunk(FetchChunk::TYPE_FIRST, 1, part.part, maxrows, -1, fi.get());
      const int64_t last = (maxrows != 0 ? maxrows : rows) - 1;
      const unsigned char* data = fc->getResultSetPart().getPart().getReadData();
      auto at = [&](int64_t offset) {
        EXPECT_EQ(fc->getCurrentOffset(), offset);
        EXPECT_EQ(fc->getResultSetPart().iterator().currentRow(), data + golden.fact("offsets", size_t(offset)));
      };
      for (int pass = 0; pass < 2; ++pass) {
        for (int64_t o = 1; o <= last; ++o) {
          ASSERT_TRUE(fc->move(1)) << "offset " << o;
          at(o);
        }
        EXPECT_FALSE(fc->move(1));
        at(last);
        for (int64_t o = last - 1; o >= 0; --o) {
          ASSERT_TRUE(fc->move(-1)) << "offset " << o;
          at(o);
        }
        EXPECT_FALSE(fc->move(-1));
        at(0);
      }
      EXPECT_FALSE(fc->hasInvalidData());
    }
  }
  FetchChunk::setRowIndexStride(saved);
}

// Every row of the writer's parts by absolute row, forwards and backwards,
// with and without the sparse index: the iterator stands on the row's
// offset.
TEST(FetchChunk, WalkFindsEveryRowOfTheWritersParts) {
  struct Case {
    const char* name;
    DataFormatVersionEnum format;
  } cases[] = {{"rows_level1", DataFormatVersion_Level1},
               {"rows_boolean_level4", DataFormatVersion_Level4},
               {"rows_int", DataFormatVersion_Level1}};
  const uint32_t saved = FetchChunk::rowIndexStride();
  for (const Case& c : cases) {
    for (uint32_t stride : {0u, 1u, 2u, 64u}) {
      SCOPED_TRACE(::testing::Message() << c.name << " stride " << stride);
      FetchChunk::setRowIndexStride(stride);
      GoldenPart golden = goldenPart(c.name);
      auto types = codes(golden);
      auto fi = info(types, c.format);
      const int64_t rows = golden.fact("count");
      PartBuffer part(PartKind_ResultSet, golden.data, int32_t(rows));
      auto fc = chunk(FetchChunk::TYPE_FIRST, 1, part.part, 0, -1, fi.get());
      const unsigned char* data = fc->getResultSetPart().getPart().getReadData();
      std::vector<int64_t> order;
      for (int64_t r = rows; r >= 1; --r) order.push_back(r);
      for (int64_t r = 1; r <= rows; ++r) order.push_back(r);
      for (int64_t r : {int64_t(3), int64_t(1), rows, int64_t(2)}) order.push_back(r);
      for (int64_t r : order) {
        ASSERT_TRUE(fc->setRow(r)) << "row " << r;
        EXPECT_EQ(fc->getResultSetPart().iterator().currentRow(), data + golden.fact("offsets", size_t(r - 1)))
            << "row " << r;
      }
      EXPECT_FALSE(fc->hasInvalidData());
    }
  }
  FetchChunk::setRowIndexStride(saved);
}

TEST(FetchChunk, ColumnSizesOfTheFirstRowFormat) {
  struct Case {
    int code;
    std::vector<uint8_t> value;
    uint64_t size;
  } cases[] = {
      {1, {0}, 1},
      {1, {1, 5}, 2},
      {3, {0}, 1},
      {3, {1, 0, 0, 0, 0}, 5},
      {4, {1}, 9},
      {5, {}, 16},
      {15, {}, 4},
      {64, {}, 4},
      {45, {}, 8},
      {62, {}, 8},
      {9, {0}, 1},
      {9, {245}, 246},
      {9, {246, 0x10, 0x01}, 275},
      {11, {247, 0, 0, 1, 0}, 5 + 65536},
      {75, {255}, 1},
      {35, {250}, 1},
      {27, {1, 1}, 2},
      {27, {1, 0}, 32},
      {28, {1}, 0},
      {0, {0}, 0},
      {76, {0}, 0},
      {17, {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code);
    std::vector<uint8_t> value = c.value;
    value.resize(40);
    EXPECT_EQ(VELDRA::ResultDataIterator::getColumnSizeLevel1(DataTypeCodeEnum(c.code), value.data(), value.size()),
              c.size);
  }
  // A descriptor with data included: 32 and the chunk length at 28.
  std::vector<uint8_t> lob(32);
  lob[1] = 0x02;
  lob[28] = 7;
  EXPECT_EQ(VELDRA::ResultDataIterator::getColumnSizeLevel1(TypeCode_BLOB, lob.data(), 32), 39u);
  // Prefix bytes that are not there give a size beyond what is.
  const uint8_t cut[] = {246, 0x10};
  EXPECT_GT(VELDRA::ResultDataIterator::getColumnSizeLevel1(TypeCode_VARCHAR1, cut, 2), 2u);
  EXPECT_GT(VELDRA::ResultDataIterator::getColumnSizeLevel1(TypeCode_BLOB, lob.data(), 20), 20u);

  // Values whose data end with the bytes given (a heap block of exactly
  // that size): a prefix, indicator or descriptor head that is all there
  // gives its size, one byte less a size beyond the data.
  const uint64_t kBeyond = 0;
  std::vector<uint8_t> head(32), headLess(31);
  head[1] = headLess[1] = 0x02;
  head[28] = 7;
  struct Edge {
    const char* what;
    int code;
    std::vector<uint8_t> value;
    uint64_t size;  // kBeyond: more than the value's bytes
  } edges[] = {
      {"indicator and value", 1, {1, 5}, 2},
      {"indicator, value cut", 1, {1}, kBeyond},
      {"null indicator", 4, {0}, 1},
      {"no indicator", 4, {}, kBeyond},
      {"no prefix", 9, {}, kBeyond},
      {"2-byte length there", 9, {246, 0x10, 0x01}, 275},
      {"2-byte length cut", 9, {246, 0x10}, kBeyond},
      {"4-byte length there", 9, {247, 1, 0, 0, 0}, 6},
      {"4-byte length cut", 9, {247, 1, 0, 0}, kBeyond},
      {"LOB options there, null", 27, {1, 1}, 2},
      {"LOB options cut", 27, {1}, kBeyond},
      {"LOB descriptor cut", 27, {1, 0}, kBeyond},
      {"LOB chunk length there", 27, head, 39},
      {"LOB chunk length cut", 27, headLess, kBeyond},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.what);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[e.value.size()]);
    std::copy(e.value.begin(), e.value.end(), exact.get());
    const uint64_t size =
        VELDRA::ResultDataIterator::getColumnSizeLevel1(DataTypeCodeEnum(e.code), exact.get(), e.value.size());
    if (e.size == kBeyond) {
      EXPECT_GT(size, e.value.size());
    } else {
      EXPECT_EQ(size, e.size);
    }
  }
}

TEST(FetchChunk, BooleanStopsAFirstLevelWalk) {
  GoldenPart golden = goldenPart("rows_boolean_level4");
  auto types = codes(golden);
  auto fi = info(types, DataFormatVersion_Level1);
  PartBuffer part(PartKind_ResultSet, golden.data, int32_t(golden.fact("count")));
  auto fc = chunk(FetchChunk::TYPE_FIRST, 1, part.part, 0, -1, fi.get());
  EXPECT_TRUE(fc->move(2));
  const VELDRA::ResultDataIterator& it = fc->getResultSetPart().iterator();
  EXPECT_EQ(it.m_row, 0);
  EXPECT_EQ(it.m_col, 1);
  EXPECT_EQ(it.m_colpos, 5u);
  EXPECT_FALSE(fc->hasInvalidData());
}

// Data that end before the rows the count announces: the walk stops at the
// end, the reply is invalid and the move fails; nothing beyond is read
// (the copy is exactly as long as the data, so ASan sees any overread).
TEST(FetchChunk, DataEndingShortMakeAnInvalidReply) {
  GoldenPart golden = goldenPart("rows_level1");
  auto types = codes(golden);
  auto fi = info(types);
  const int64_t rows = golden.fact("count");
  const std::vector<int64_t>& offsets = golden.list("offsets");
  // Cuts inside a long text's length prefix (row 2 starts with a null INT,
  // then 246 and two length bytes), inside a LOB descriptor and at a row
  // end minus one; a cut inside the last row shows only past it.
  for (size_t cut : {size_t(offsets[1] + 2), size_t(offsets[1] + 3), size_t(offsets[1] + 200), size_t(offsets[2] + 20),
                     size_t(offsets[5] - 1), size_t(1)}) {
    SCOPED_TRACE(::testing::Message() << "cut at " << cut);
    std::vector<uint8_t> data(golden.data.begin(), golden.data.begin() + cut);
    PartBuffer part(PartKind_ResultSet, data, int32_t(rows));
    auto fc = chunk(FetchChunk::TYPE_FIRST, 1, part.part, 0, -1, fi.get());
    int64_t reachable = 0;
    while (reachable + 1 < rows && size_t(offsets[size_t(reachable + 2)]) <= cut) ++reachable;
    EXPECT_TRUE(fc->setRow(reachable + 1));
    EXPECT_FALSE(fc->setRow(rows));
    EXPECT_TRUE(fc->hasInvalidData());
    EXPECT_EQ(fc->getResultSetPart().iterator().currentRow(), nullptr);
    // Back to a row inside the data: valid again.
    EXPECT_TRUE(fc->setRow(1));
    EXPECT_FALSE(fc->hasInvalidData());
  }
  // At the edge: data that end exactly where a row ends let the walk reach
  // the next row; one byte less does not.
  ASSERT_GE(rows, 6);
  for (size_t row : {size_t(2), size_t(5)}) {
    for (size_t shortBy : {size_t(0), size_t(1)}) {
      SCOPED_TRACE(::testing::Message() << "data end at row " << row << " less " << shortBy);
      std::vector<uint8_t> data(golden.data.begin(), golden.data.begin() + offsets[row] - long(shortBy));
      PartBuffer part(PartKind_ResultSet, data, int32_t(rows));
      auto fc = chunk(FetchChunk::TYPE_FIRST, 1, part.part, 0, -1, fi.get());
      EXPECT_EQ(fc->setRow(int64_t(row) + 1), shortBy == 0);
      EXPECT_EQ(fc->hasInvalidData(), shortBy != 0);
    }
  }
}

TEST(FetchChunk, NextChunkTakesThePreviousBufferWhenItFits) {
  GoldenPart big = goldenPart("rows_level1"), small = goldenPart("rows_int");
  auto bigTypes = codes(big), smallTypes = codes(small);
  auto bigInfo = info(bigTypes), smallInfo = info(smallTypes);
  PartBuffer bigPart(PartKind_ResultSet, big.data, int32_t(big.fact("count")));
  PartBuffer smallPart(PartKind_ResultSet, small.data, int32_t(small.fact("count")));

  auto first = chunk(FetchChunk::TYPE_FIRST, 1, bigPart.part, 0, -1, bigInfo.get());
  const size_t capacity = first->getResultSetPart().getCapacity();
  auto second = chunk(FetchChunk::TYPE_RELATIVE_UP, 7, smallPart.part, 0, -1, smallInfo.get(),
                      VELDRA_Statement::SCROLL_INSENSITIVE, first.get());
  EXPECT_FALSE(first->getResultSetPart().hasData());
  EXPECT_EQ(first->getStartIndex(), 1);
  EXPECT_EQ(second->getResultSetPart().getCapacity(), capacity);
  ASSERT_TRUE(second->setRow(16));
  EXPECT_EQ(second->getResultSetPart().iterator().currentRow(),
            second->getResultSetPart().getPart().getReadData() + small.fact("offsets", 9));

  // A larger part gets a buffer of its own; the previous chunk keeps its rows.
  auto fourth = chunk(FetchChunk::TYPE_FIRST, 1, smallPart.part, 0, -1, smallInfo.get());
  auto fifth = chunk(FetchChunk::TYPE_RELATIVE_UP, 11, bigPart.part, 0, -1, bigInfo.get(),
                     VELDRA_Statement::SCROLL_INSENSITIVE, fourth.get());
  EXPECT_TRUE(fourth->getResultSetPart().hasData());
  EXPECT_TRUE(fourth->setRow(10));
  EXPECT_TRUE(fifth->setRow(16));
  EXPECT_FALSE(fifth->hasInvalidData());
}

TEST(FetchChunk, CountersAndTheOtherCopies) {
  GoldenPart golden = goldenPart("rows_int");
  unsigned int rows = 5;
  uint64_t bytes = 100;
  PartBuffer rowwise(PartKind_ResultSet, golden.data, 10);
  FetchChunk a(item(), FetchChunk::TYPE_FIRST, 1, rowwise.part, 1, 0, -1, nullptr, &rows, &bytes, nullptr,
               VELDRA_Statement::FORWARD_ONLY);
  EXPECT_EQ(rows, 15u);
  EXPECT_EQ(bytes, 100u + golden.data.size());

  PartBuffer columnwise(PartKind_ColumnResultSet, golden.data, 10);
  FetchChunk b(item(), FetchChunk::TYPE_FIRST, 1, columnwise.part, 3, 0, -1, nullptr, nullptr, nullptr, nullptr,
               VELDRA_Statement::FORWARD_ONLY);
  ASSERT_NE(b.getColumnarData().data, nullptr);
  EXPECT_EQ(b.getColumnarData().clientConnectionId, 3);
  EXPECT_EQ(std::vector<uint8_t>(b.getColumnarData().data + Layout::kPartHeaderSize,
                                 b.getColumnarData().data + Layout::kPartHeaderSize + golden.data.size()),
            golden.data);
  EXPECT_FALSE(b.getResultSetPart().hasData());

  PartBuffer slots(PartKind_RowSlotImageResultSet, golden.data, 10);
  FetchChunk c(item(), FetchChunk::TYPE_FIRST, 1, slots.part, 1, 0, -1, nullptr, nullptr, nullptr, nullptr,
               VELDRA_Statement::FORWARD_ONLY);
  ASSERT_NE(c.getRowSlotData().start, nullptr);
  EXPECT_TRUE(c.setRow(4));
  EXPECT_EQ(c.getRowSlotData().getRowOffset(), 3u);
  EXPECT_TRUE(c.move(-2));
  EXPECT_EQ(c.getRowSlotData().getRowOffset(), 1u);
}

// The trace lines of each operation, in order, by the traces that are on:
// the call trace ("d") writes the frames, the SQL trace ("a") the rows as
// fetched (before the row limit cuts them); the packet and debug traces
// ("p:c") and no trace write nothing.
TEST(FetchChunk, TraceLinesInOrder) {
  PartBuffer part = tenRows();
  // Rows 21 to 30 as fetched, 21 to 25 under the row limit 25.
  auto limited = [&] { chunk(FetchChunk::TYPE_FIRST, 21, part.part, 25, -1); };
  // Rows 91 to 100 of 100, not the last chunk.
  auto fc = chunk(FetchChunk::TYPE_ABSOLUTE_UP, -10, part.part, 0, 100);
  auto every = [&] {
    limited();
    fc->move(1);
    fc->move(-1);
    fc->setRow(-3);
    fc->containsRow(95);
  };
  runtime_test::expectTraces({
      {"construction, call and SQL traces", "d:a", limited,
       ">FetchChunk::FetchChunk\n>FetchChunk::initialize\n"
       "FETCH BUFFER START: 21\nFETCH BUFFER END  : 30\n<\n<\n"},
      {"construction, SQL trace", "a", limited, "FETCH BUFFER START: 21\nFETCH BUFFER END  : 30\n"},
      {"construction, call trace", "d", limited, ">FetchChunk::FetchChunk\n>FetchChunk::initialize\n<\n<\n"},
      {"counted from the end", "a", [&] { chunk(FetchChunk::TYPE_ABSOLUTE_UP, -10, part.part, 0, -1); },
       "FETCH BUFFER START: -10\nFETCH BUFFER END  : -1\n"},
      {"move inside", "d:a", [&] { fc->move(1); }, ">FetchChunk::move\nrelativepos=1\n<=true\n"},
      {"move outside", "d", [&] { fc->move(-2); }, ">FetchChunk::move\nrelativepos=-2\n<=false\n"},
      {"setRow in range", "d", [&] { fc->setRow(95); }, ">FetchChunk::setRow\nrow=95\n<=true\n"},
      {"setRow converted", "d", [&] { fc->setRow(-3); },
       ">FetchChunk::setRow\nrow=-3\n>FetchChunk::setRow\nrow=98\n<=true\n<=true\n"},
      {"setRow not held", "d", [&] { fc->setRow(90); }, ">FetchChunk::setRow\nrow=90\n<=false\n"},
      {"setRow converted, not held", "d", [&] { fc->setRow(-11); },
       ">FetchChunk::setRow\nrow=-11\n>FetchChunk::setRow\nrow=90\n<=false\n<=false\n"},
      {"containsRow", "d", [&] { fc->containsRow(100); }, ">FetchChunk::containsRow\nrow=100\n<=true\n"},
      {"containsRow converted", "d", [&] { fc->containsRow(-1); }, ">FetchChunk::containsRow\nrow=-1\n<=true\n"},
      {"containsRow outside", "d", [&] { fc->containsRow(101); }, ">FetchChunk::containsRow\nrow=101\n<=false\n"},
      {"SQL trace: no frames", "a",
       [&] {
         fc->move(1);
         fc->setRow(95);
         fc->containsRow(95);
       },
       ""},
      {"packet and debug traces", "p:c", every, ""},
      {"no trace", "", every, ""},
  });
}

// A next chunk takes the previous buffer over when its part fits exactly,
// not when it is one byte longer.
TEST(FetchChunk, PreviousBufferTakenOverUpToItsCapacity) {
  GoldenPart golden = goldenPart("rows_int");
  auto types = codes(golden);
  auto fi = info(types);
  for (size_t longer : {size_t(0), size_t(1)}) {
    SCOPED_TRACE(::testing::Message() << longer << " bytes longer");
    PartBuffer firstPart(PartKind_ResultSet, golden.data, int32_t(golden.fact("count")));
    std::vector<uint8_t> data = golden.data;
    data.resize(data.size() + longer);
    PartBuffer nextPart(PartKind_ResultSet, data, int32_t(golden.fact("count")));
    auto first = chunk(FetchChunk::TYPE_FIRST, 1, firstPart.part, 0, -1, fi.get());
    ASSERT_EQ(first->getResultSetPart().getCapacity(), Layout::kPartHeaderSize + golden.data.size());
    auto next = chunk(FetchChunk::TYPE_RELATIVE_UP, 11, nextPart.part, 0, -1, fi.get(),
                      VELDRA_Statement::SCROLL_INSENSITIVE, first.get());
    EXPECT_EQ(first->getResultSetPart().hasData(), longer != 0);
    EXPECT_EQ(next->getResultSetPart().getCapacity(), Layout::kPartHeaderSize + data.size());
    EXPECT_TRUE(next->setRow(20));
  }
}

}  // namespace
