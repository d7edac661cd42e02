// The part header, argument counts, field writers and readers, and the
// variable-length fields.
#include "api/Communication/Protocol/Part.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/Communication/Protocol/packet_builder.h"

namespace {

using namespace Communication::Protocol;
using protocol_test::headerI16;
using protocol_test::headerI32;
using protocol_test::PartBuffer;

// The header keeps a 16-bit count at offset 2 and a 32-bit count at offset 4. Up to 32767
// arguments the small field holds the count and the big one stays 0. The 32768th argument sets the
// small field to -1 and moves the count, 0x8000, into the big field, which then keeps counting.
TEST(Part, ArgumentCountMovesToTheBigCountAfter32767) {
  PartBuffer b(8);
  for (int i = 0; i < 32767; ++i) b.part.AddArgument();
  EXPECT_EQ(headerI16(b.part, 2), 0x7FFF);
  EXPECT_EQ(headerI32(b.part, 4), 0);
  EXPECT_EQ(b.part.getArgumentCount(), 32767);
  b.part.AddArgument();  // the 32768th
  EXPECT_EQ(headerI16(b.part, 2), -1);
  EXPECT_EQ(headerI32(b.part, 4), 0x8000);
  b.part.AddArgument();
  EXPECT_EQ(headerI32(b.part, 4), 0x8001);
  EXPECT_EQ(b.part.getArgumentCount(), 0x8001);
  // A default-constructed Part refuses to count an argument.
  EXPECT_EQ(Part().AddArgument(), PI_NOT_OK);
}

// Unlike AddArgument, which keeps 0x7FFF in the small field, SetArgumentCount already writes
// 0x7FFF to the big field with -1 in the small one. In every case getArgumentCount reads back
// exactly the count that was set.
TEST(Part, SetArgumentCountUsesTheBigCountFrom0x7FFF) {
  const struct {
    int32_t count;
    int16_t small;
    int32_t big;
  } cases[] = {{0, 0, 0},
               {0x7FFE, 0x7FFE, 0},
               {0x7FFF, -1, 0x7FFF},
               {100000, -1, 100000},
               // Negative counts read back as written: -1 is the indicator
               // itself, and below -32768 the 16-bit field cannot hold them.
               {-5, -5, 0},
               {-32768, -32768, 0},
               {-1, -1, -1},
               {-32769, -1, -32769},
               {INT32_MIN, -1, INT32_MIN}};
  // Each case gets a fresh 8-byte part, so no count is left over from the case before.
  for (const auto& c : cases) {
    PartBuffer b(8);
    b.part.SetArgumentCount(c.count);
    EXPECT_EQ(headerI16(b.part, 2), c.small) << c.count;
    EXPECT_EQ(headerI32(b.part, 4), c.big) << c.count;
    EXPECT_EQ(b.part.getArgumentCount(), c.count);
  }
}

// The writers add 1, 2, 4 and 8 bytes at offsets 0, 1, 3 and 7, which leaves 1 byte of the 16
// free.
TEST(Part, WritersAppendUntilTheBufferSizeAndNoFurther) {
  PartBuffer b(16);
  Part& p = b.part;
  EXPECT_EQ(p.getBufferSize(), 16u);
  EXPECT_EQ(p.AddInt1(-1), PI_OK);
  EXPECT_EQ(p.AddInt2(0x0102), PI_OK);
  EXPECT_EQ(p.AddInt4(-2), PI_OK);
  EXPECT_EQ(p.AddInt8(0x0102030405060708LL), PI_OK);  // 15 bytes now
  // Two bytes do not fit in the one byte left, and the refused writes add nothing, so the length
  // stays at 15.
  EXPECT_EQ(p.AddInt2(7), PI_BUFFER_FULL);
  EXPECT_EQ(p.AddData("xy", 2), PI_BUFFER_FULL);
  EXPECT_EQ(p.getLength(), 15u);
  EXPECT_EQ(p.AddData("z", 1), PI_OK);
  EXPECT_EQ(p.getRemainingBytes(), 0u);
  EXPECT_EQ(p.getInt1(0), -1);
  EXPECT_EQ(p.getInt2(1), 0x0102);
  EXPECT_EQ(p.getInt4(3), -2);
  EXPECT_EQ(p.getInt8(7), 0x0102030405060708LL);
  // Without a buffer the integer and double writers report PI_BUFFER_FULL, where AddArgument
  // reports PI_NOT_OK.
  EXPECT_EQ(Part().AddInt4(1), PI_BUFFER_FULL);
  EXPECT_EQ(Part().AddDouble(1.0), PI_BUFFER_FULL);

  // A double needs all 8 bytes of this buffer.
  PartBuffer d(8);
  EXPECT_EQ(d.part.AddDouble(-2.5), PI_OK);
  EXPECT_EQ(d.part.getDouble(0), -2.5);
}

// The argument count goes up on every call, whatever the write returned: three calls give a count
// of 3 but only the 4 bytes of "abcd".
TEST(Part, AddArgumentCountsWhateverTheWriteGave) {
  PartBuffer b(4);
  EXPECT_EQ(b.part.AddArgument("abcd", 4), PI_OK);
  EXPECT_EQ(b.part.AddArgument("e", 1), PI_BUFFER_FULL);
  // A null pointer with length 9 returns PI_OK and writes nothing, so the length stays at 4.
  EXPECT_EQ(b.part.AddArgument(nullptr, 9), PI_OK);
  EXPECT_EQ(b.part.getArgumentCount(), 3);
  EXPECT_EQ(b.part.getLength(), 4u);
}

// The optional second argument is extra room past the buffer size: with size 10, a length of 12 is
// allowed when 2 extra bytes are granted.
TEST(Part, ExtendLengthAllowsTheCallersExtraBytes) {
  PartBuffer b(10);
  EXPECT_EQ(b.part.ExtendLength(11), PI_BUFFER_FULL);
  EXPECT_EQ(b.part.ExtendLength(12, 2), PI_OK);
  EXPECT_EQ(b.part.getLength(), 12u);
  // The remaining bytes stop at 0 even though the length is 2 past the size.
  EXPECT_EQ(b.part.getRemainingBytes(), 0u);
  EXPECT_EQ(b.part.ExtendLength(1), PI_BUFFER_FULL);
  // Even a length of 0 is refused once the part is already past its size without extra room.
  EXPECT_EQ(b.part.ExtendLength(0), PI_BUFFER_FULL);  // already 2 past the size
  // 12 + 1 = 13 fits in 10 + 3, so this one is accepted.
  EXPECT_EQ(b.part.ExtendLength(1, 3), PI_OK);
}

// Lengths up to 245 take one byte. Lengths from 246 to 65535 take 246 followed by a 2-byte
// little-endian length. Longer ones take 247 followed by 4 bytes, so 65536 becomes 247, 0, 0, 1,
// 0.
TEST(Part, VariableFieldHeadersTakeTheShortestForm) {
  const struct {
    uint32_t length;
    std::vector<uint8_t> head;
  } cases[] = {
      {0, {0}}, {245, {245}}, {246, {246, 246, 0}}, {65535, {246, 0xFF, 0xFF}}, {65536, {247, 0, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // 70000 bytes hold the largest case: 5 header bytes plus 65536 bytes of data.
    PartBuffer b(70000);
    unsigned char* data = b.part.AddVariableField(c.length);
    ASSERT_NE(data, nullptr);
    const unsigned char* start = b.part.getReadData();
    EXPECT_EQ(std::vector<uint8_t>(start, start + c.head.size()), c.head);
    EXPECT_EQ(data, start + c.head.size());
    EXPECT_EQ(b.part.getLength(), c.head.size() + c.length);
    // The reader takes it back.
    uint32_t offset = 0, length = 1;
    EXPECT_EQ(b.part.getNextVariableLengthString(offset, length), data);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(offset, b.part.getLength());
  }
}

// A part that is already full takes neither a null field nor an empty one.
TEST(Part, VariableFieldsThatDoNotFitAreNotWritten) {
  PartBuffer full(4);
  ASSERT_EQ(full.part.AddData("abcd", 4), PI_OK);
  EXPECT_EQ(full.part.AddVariableField(0, true), nullptr);
  EXPECT_EQ(full.part.AddVariableField(0), nullptr);

  PartBuffer one(1);
  // A null field is the single byte 255, and the returned pointer is just past it.
  unsigned char* after = one.part.AddVariableField(0, true);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(one.part.getReadData()[0], 255);
  EXPECT_EQ(after, one.part.getReadData() + 1);

  PartBuffer small(248);
  // The 3-byte header plus 246 bytes makes 249, one more than the buffer holds, and nothing is
  // written.
  EXPECT_EQ(small.part.AddVariableField(246), nullptr);  // needs 249
  EXPECT_EQ(small.part.getLength(), 0u);
  EXPECT_EQ(small.part.AddVariableFieldData("x", 1), PI_OK);
  PartBuffer none(2);
  // "xy" with its 1-byte header needs 3 bytes. Here the refusal is PI_NOT_OK, not PI_BUFFER_FULL.
  EXPECT_EQ(none.part.AddVariableFieldData("xy", 2), PI_NOT_OK);
  EXPECT_EQ(Part().AddVariableField(1), nullptr);
}

// The offset moves only when a field is found, or past a 255 null, which reports length
// 0xFFFFFFFF. Indicators such as 254 and 250, and fields that run past the data, leave the offset
// alone and set the length to 0.
TEST(Part, VariableFieldReaderStaysInsideTheData) {
  const struct {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t offset;
    bool found;
    uint32_t length;
    uint32_t offsetAfter;
  } cases[] = {
      {"one-byte length", {3, 'a', 'b', 'c'}, 0, true, 3, 4},
      {"at a later offset", {9, 2, 'x', 'y'}, 1, true, 2, 4},
      {"one byte past the data", {4, 'a', 'b', 'c'}, 0, false, 0, 0},
      {"two-byte length", {246, 3, 0, 'a', 'b', 'c'}, 0, true, 3, 6},
      {"two-byte length past the data", {246, 4, 0, 'a', 'b', 'c'}, 0, false, 0, 0},
      {"two-byte length cut off", {246, 3}, 0, false, 0, 0},
      {"two-byte length ending the data", {246, 0, 0}, 0, true, 0, 3},
      {"four-byte length", {247, 2, 0, 0, 0, 'a', 'b'}, 0, true, 2, 7},
      {"four-byte length cut off", {247, 2, 0, 0}, 0, false, 0, 0},
      {"four-byte length ending the data", {247, 0, 0, 0, 0}, 0, true, 0, 5},
      {"four-byte length above the limit", {247, 0xFB, 0xFF, 0xFF, 0x7F, 0}, 0, false, 0, 0},
      {"null", {255}, 0, false, 0xFFFFFFFF, 1},
      {"default value", {254, 0}, 0, false, 0, 0},
      {"unused indicator", {250, 0}, 0, false, 0, 0},
      {"offset at the end", {1, 'a'}, 2, false, 0, 2},
      {"offset past the end", {1, 'a'}, 3, false, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each buffer is exactly as big as its data, so no read can find spare bytes after it.
    PartBuffer b(uint32_t(c.data.size()));
    ASSERT_EQ(b.part.AddData(c.data.data(), uint32_t(c.data.size())), PI_OK);
    // 12345 is a marker that shows the reader overwrote the length in every case.
    uint32_t offset = c.offset, length = 12345;
    unsigned char* data = b.part.getNextVariableLengthString(offset, length);
    EXPECT_EQ(data != nullptr, c.found);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(offset, c.found || c.length == 0xFFFFFFFF ? c.offsetAfter : c.offset);
  }
  uint32_t offset = 0, length = 1;
  // With no data the reader still sets the length to 0.
  EXPECT_EQ(Part().getNextVariableLengthString(offset, length), nullptr);
  EXPECT_EQ(length, 0u);
}

// getData copies only a range that starts before the end and ends within the data: offset 2 with 4
// bytes ends at 6 and is allowed, but 5 bytes is refused.
TEST(Part, CheckedReadersRefuseWhatIsNotInsideTheData) {
  PartBuffer b(8);
  ASSERT_EQ(b.part.AddData("abcdef", 6), PI_OK);
  char out[8] = {};
  EXPECT_EQ(b.part.getData(out, 2, 4), PI_OK);
  EXPECT_EQ(std::string(out, 4), "cdef");
  EXPECT_EQ(b.part.getData(out, 2, 5), PI_NOT_OK);
  // An offset at the end is refused even for 0 bytes, while getReadData(6) below allows the end
  // pointer.
  EXPECT_EQ(b.part.getData(out, 6, 0), PI_NOT_OK);  // at the end, even for 0 bytes
  // An offset of 0xFFFFFFFF plus 2 does not wrap around into range.
  EXPECT_EQ(b.part.getData(out, 0xFFFFFFFF, 2), PI_NOT_OK);
  EXPECT_EQ(Part().getData(out, 0, 0), PI_NOT_OK);
  EXPECT_EQ(b.part.getReadData(6), b.part.getReadData() + 6);
  EXPECT_EQ(b.part.getReadData(7), nullptr);
  EXPECT_EQ(Part().getReadData(), nullptr);
}

// GetParameterData looks at the byte just before the offset: when that byte is 255 it returns
// null, otherwise it returns a pointer to the offset.
TEST(Part, ParameterDataAfterANullIndicatorIsNull) {
  PartBuffer b(8);
  const uint8_t data[] = {2, 'a', 'b', 255, 1, 'c'};
  ASSERT_EQ(b.part.AddData(data, sizeof data), PI_OK);
  EXPECT_EQ(b.part.GetParameterData(1), b.part.getReadData() + 1);
  // Offset 4 comes after the 255 at offset 3.
  EXPECT_EQ(b.part.GetParameterData(4), nullptr);
  EXPECT_EQ(b.part.GetParameterData(5), b.part.getReadData() + 5);
}

// ResultSetPart and OutputParametersPart here are both built over the same part and buffer.
TEST(Part, InitAndAttributes) {
  PartBuffer b(32, PartKind_ResultSet);
  ResultSetPart rows(b.part);
  EXPECT_EQ(rows.getPartKind(), PartKind_ResultSet);
  EXPECT_EQ(rows.getAttributes(), 0);
  rows.SetAllRowsFetched();
  rows.SetRowNotFound();
  rows.SetResultSetClosed();
  // The three setters together give 0x19, and setNextPart and setFirstPart below add the remaining
  // 0x06.
  EXPECT_EQ(rows.getAttributes(), 0x19);
  EXPECT_TRUE(rows.isLastPart() && rows.IsLastPart() && rows.isRowNotFound() && rows.isResultSetClosed());
  EXPECT_FALSE(rows.isNextPart() || rows.isFirstPart());
  rows.setNextPart();
  rows.setFirstPart();
  EXPECT_EQ(rows.getAttributes(), 0x1F);
  // 40000 is above 32767, so the small count is -1 and the big count holds the rows.
  rows.SetNumberOfRows(40000);
  EXPECT_EQ(headerI16(rows, 2), -1);
  EXPECT_EQ(rows.getArgumentCount(), 40000);

  uint32_t room = 0;
  OutputParametersPart out(b.part);
  // With nothing written, the pointer is the start of the data and the room is the whole size of
  // 32.
  unsigned char* at = out.GetBufferPointer(room);
  EXPECT_EQ(at, out.getReadData());
  EXPECT_EQ(room, 32u);
  // Writing 33 bytes is accepted with 1 extra byte allowed, and the remaining bytes then stop at
  // 0.
  EXPECT_EQ(out.SetBytesWritten(33, 1), PI_OK);
  EXPECT_EQ(out.getLength(), 33u);
  EXPECT_EQ(out.getRemainingBytes(), 0u);
  out.ShrinkLength(3);
  EXPECT_EQ(out.getLength(), 30u);
}

TEST(Part, VariableDataRowsAreWalkedFieldByField) {
  PartBuffer b(64);
  // Each row starts with a 2-byte little-endian column count. A field byte of 254 marks null, and
  // 255 is followed by a 2-byte length. Variable fields use other bytes: there 255 is null and 246
  // or 247 start the longer lengths.
  const uint8_t rows[] = {2, 0, 3,   'a', 'b', 'c', 254,                  // row 1: "abc", null
                          1, 0, 255, 5,   0,   'h', 'e', 'l', 'l', 'o'};  // row 2: "hello"
  ASSERT_EQ(b.part.AddData(rows, sizeof rows), PI_OK);
  VarDataPart part(b.part);
  unsigned char* data = nullptr;
  int32_t length = 0;
  ASSERT_EQ(part.nextRow(), PI_OK);
  EXPECT_EQ(part.getRowColumns(), 2);
  ASSERT_EQ(part.nextField(data, length), PI_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size_t(length)), "abc");
  ASSERT_EQ(part.nextField(data, length), PI_OK);
  EXPECT_EQ(length, -1);
  ASSERT_EQ(part.nextRow(), PI_OK);
  ASSERT_EQ(part.nextField(data, length), PI_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size_t(length)), "hello");
  // After the last row nextRow reports PI_NO_DATA_FOUND rather than an error.
  EXPECT_EQ(part.nextRow(), PI_NO_DATA_FOUND);

  // A second row read without its fields: nextRow skips them.
  VarDataPart skipping(b.part);
  // The second nextRow skips the unread fields of row 1 and lands on row 2.
  ASSERT_EQ(skipping.nextRow(), PI_OK);
  ASSERT_EQ(skipping.nextRow(), PI_OK);
  EXPECT_EQ(skipping.getRowColumns(), 1);

  // A field that runs past the data.
  PartBuffer cut(8);
  // The field claims 9 bytes but only 1 follows.
  const uint8_t truncated[] = {1, 0, 9, 'x'};
  ASSERT_EQ(cut.part.AddData(truncated, sizeof truncated), PI_OK);
  VarDataPart broken(cut.part);
  ASSERT_EQ(broken.nextRow(), PI_OK);
  EXPECT_EQ(broken.nextField(data, length), PI_NOT_OK);
  // After a bad field nextRow cannot skip past it either.
  EXPECT_EQ(broken.nextRow(), PI_NOT_OK);
  EXPECT_EQ(VarDataPart().nextRow(), PI_NOT_OK);
}

// Every row and field header is read only when it lies whole inside the
// data, and one that ends exactly there is read: the rows below sit at the
// end of a heap block of their size. The walk's log names each row's field
// count and each field's length ("-" for null); "bad" is PI_NOT_OK.
TEST(Part, VariableDataRowsAndFieldsEndAtTheData) {
  // Each case walks the rows the same way and compares its log with the expected text.
  const struct {
    const char* name;
    std::vector<uint8_t> data;
    const char* walk;
  } cases[] = {
      {"row header cut to one byte", {1, 0, 1, 'a', 7}, "row 1: 1; bad"},
      {"row header ending the data", {1, 0, 1, 'a', 0, 0}, "row 1: 1; row 0:; end"},
      {"no field indicator", {1, 0}, "row 1: bad"},
      {"empty field ending the data", {1, 0, 0}, "row 1: 0; end"},
      {"null field ending the data", {1, 0, 254}, "row 1: -; end"},
      {"field one byte past the data", {1, 0, 2, 'x'}, "row 1: bad"},
      {"two-byte length: indicator only", {1, 0, 255}, "row 1: bad"},
      {"two-byte length cut to one byte", {1, 0, 255, 0}, "row 1: bad"},
      {"two-byte length ending the data", {1, 0, 255, 0, 0}, "row 1: 0; end"},
      {"two-byte length one byte past the data", {1, 0, 255, 2, 0, 'x'}, "row 1: bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PartBuffer b(uint32_t(c.data.size()));
    ASSERT_EQ(b.part.AddData(c.data.data(), uint32_t(c.data.size())), PI_OK);
    VarDataPart part(b.part);
    std::string walk;
    // At most 8 rows are read, so a walk that never ends still stops.
    for (int rows = 0; rows < 8; ++rows) {
      PI_Retcode rc = part.nextRow();
      if (rc != PI_OK) {
        // Any result other than PI_OK or PI_NO_DATA_FOUND is logged as "bad".
        walk += rc == PI_NO_DATA_FOUND ? "end" : "bad";
        break;
      }
      walk += "row " + std::to_string(part.getRowColumns()) + ":";
      unsigned char* data = nullptr;
      int32_t length = 0;
      for (int i = 0; i < part.getRowColumns(); ++i) {
        if (part.nextField(data, length) != PI_OK) {
          walk += " bad";
          break;
        }
        walk += " " + (length < 0 ? std::string("-") : std::to_string(length));
      }
      // A field that failed ends the walk. Otherwise "; " separates this row from the next.
      if (walk.compare(walk.size() - 3, 3, "bad") == 0) break;
      walk += "; ";
    }
    EXPECT_EQ(walk, c.walk);
  }
}

}  // namespace
