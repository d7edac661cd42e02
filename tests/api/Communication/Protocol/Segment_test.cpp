// Segments: space accounting, adding and closing parts, the part walk
// (also byte-swapped and over malformed segments), the typed shortcuts, and
// the packet layer's segment walk.
#include "api/Communication/Protocol/Segment.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "Communication/Protocol/Packet.hpp"
#include "api/Communication/Protocol/ErrorPart.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "api/Communication/Protocol/OptionsPart.hpp"
#include "api/Communication/Protocol/packet_builder.h"

namespace {

using namespace Communication::Protocol;
using protocol_test::headerI16;
using protocol_test::headerI32;
using protocol_test::PacketBuffer;

// Reads four bytes in host order through memcpy, so a field at any offset can be read without an
// aligned load; putU32 and putU16 below write the same way, which the walk tests use to corrupt
// headers in place.
uint32_t u32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
void putU32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
void putU16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }

TEST(Segment, InitWritesTheRequestHeaderAndLeavesFlagsClear) {
  // The segment starts 32 bytes in, after the packet header; a fresh segment is its 24-byte header
  // alone, so both its length and the packet's variable part are 24.
  PacketBuffer b(256, MessageType_FetchNext);
  const uint8_t* s = b.bytes.data() + 32;
  EXPECT_EQ(u32(s), 24u);     // length
  // Offset 0 because this is the first segment of the packet; bytes 16 to 24 of the header stay
  // zero.
  EXPECT_EQ(u32(s + 4), 0u);  // offset
  EXPECT_EQ(s[12], sp1sk_cmd);
  EXPECT_EQ(s[13], MessageType_FetchNext);
  EXPECT_EQ(s[14], 0);  // commit immediately
  EXPECT_EQ(s[15], 0);  // command options
  EXPECT_EQ(std::vector<uint8_t>(s + 16, s + 24), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(b.segment.getSegmentNumber(), 1);
  EXPECT_EQ(b.packet.getVarpartLength(), 24u);

  // The first segment has no parts, so the second starts right after its 24 bytes and takes number
  // 2.
  RequestSegment second = b.packet.addSegment(MessageType_Commit);
  ASSERT_TRUE(second.isValid());
  EXPECT_EQ(second.getSegmentOffset(), 24u);
  EXPECT_EQ(second.getSegmentNumber(), 2);
  EXPECT_EQ(b.packet.getNumberOfSegments(), 2);
  // MassInit rewrites the header of an existing segment, and the new message type is read back
  // from it.
  EXPECT_EQ(second.MassInit(MessageType_Rollback, sp1sm_internal, true, 24, 2), PI_OK);
  EXPECT_EQ(second.getMessageType().raw(), MessageType_Rollback);
}

TEST(Segment, ReplyInitSetsTheReadTransactionOption) {
  for (bool read : {false, true}) {
    // The buffer starts out as 0xAA, so option, function code and part count reading as zero shows
    // they were written, not left over.
    std::vector<uint8_t> bytes(128, 0xAA);
    ReplyPacket packet(bytes.data(), bytes.size());
    packet.reset(bytes.size());
    ReplySegment segment = packet.addSegment(read);
    ASSERT_TRUE(segment.isValid());
    EXPECT_EQ(segment.getSegmentKind().raw(), sp1sk_return);
    EXPECT_EQ(segment.getReplySegmentOptions(), read ? 1 : 0);
    EXPECT_EQ(segment.getFunctionCode(), 0);
    EXPECT_EQ(segment.getNumberOfParts(), 0);
  }
}

TEST(Segment, AddPartNeedsSixteenFreeBytes) {
  for (uint32_t free : {15u, 16u, 17u}) {
    SCOPED_TRACE(free);
    // The buffer leaves exactly `free` bytes after the 24-byte segment header, so 15, 16 and 17
    // straddle the 16-byte part header.
    PacketBuffer b(32 + 24 + free);
    ASSERT_EQ(b.freeBytes(), free);
    Part part = b.segment.AddPart(PartKind_Command);
    EXPECT_EQ(part.isValid(), free >= 16);
    // A refused part leaves the segment untouched: still no parts and still 24 bytes long.
    if (!part.isValid()) {
      EXPECT_EQ(b.segment.getNumberOfParts(), 0);
      EXPECT_EQ(b.segment.getSegmentLength(), 24u);
      continue;
    }
    // The part's buffer is what follows its header: 16 free bytes give a buffer of 0, and 17 give
    // a buffer of 1.
    EXPECT_EQ(part.getBufferSize(), free - 16);
    EXPECT_EQ(part.getPartKind(), PartKind_Command);
    EXPECT_EQ(b.segment.getNumberOfParts(), 1);
    // 24 + 16: the part header is counted in the segment length at once, and the packet's variable
    // part follows it.
    EXPECT_EQ(b.segment.getSegmentLength(), 40u);
    EXPECT_EQ(b.packet.getVarpartLength(), 40u);
  }
  // A default Segment has no buffer, so it has nowhere to put a part.
  EXPECT_FALSE(Segment().AddPart(PartKind_Command).isValid());
}

TEST(Segment, ExtendLengthEndsExactlyAtTheSize) {
  PacketBuffer b(32 + 100);
  // The size is the 100 bytes after the packet header; 76 remain once the 24-byte header is taken.
  EXPECT_EQ(b.segment.getSize(), 100u);
  EXPECT_EQ(b.segment.getRemainingBytes(), 76u);
  // One byte over the remaining room fails and leaves both lengths as they were; the exact 76 then
  // fills the segment to its size.
  EXPECT_EQ(b.segment.ExtendLength(77), PI_BUFFER_FULL);
  EXPECT_EQ(b.segment.getSegmentLength(), 24u);
  EXPECT_EQ(b.packet.getVarpartLength(), 24u);
  EXPECT_EQ(b.segment.ExtendLength(76), PI_OK);
  EXPECT_EQ(b.segment.getSegmentLength(), 100u);
  EXPECT_EQ(b.packet.getVarpartLength(), 100u);
  // With the segment at 100 bytes, adding 0xFFFFFFFF would wrap a 32-bit sum, and the call still
  // reports full.
  EXPECT_EQ(b.segment.ExtendLength(0xFFFFFFFF), PI_BUFFER_FULL);
  EXPECT_EQ(Segment().ExtendLength(1), PI_NOT_OK);
  EXPECT_EQ(Segment().getSize(), 0u);
}

TEST(Segment, SetLengthRoundsUpAndMovesThePacket) {
  PacketBuffer b(256);
  // 41 rounds up to the next multiple of 8, 48; 32 is already aligned, so the length can also
  // shrink, and the packet's variable part moves with it each time.
  EXPECT_EQ(b.segment.SetLength(41), 48u);
  EXPECT_EQ(b.segment.getSegmentLength(), 48u);
  EXPECT_EQ(b.packet.getVarpartLength(), 48u);
  EXPECT_EQ(b.segment.SetLength(32), 32u);
  EXPECT_EQ(b.packet.getVarpartLength(), 32u);
}

TEST(Segment, ClosePartPadsTheDataToEightWithZeroBytes) {
  // Data length against segment growth on close: 0 adds 0, 1 adds 8, 8 adds 8, and 13 adds 16, so
  // ClosePart adds the data rounded up to 8.
  const struct { uint32_t length, growth; } cases[] = {{0, 0}, {1, 8}, {8, 8}, {13, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    PacketBuffer b(256);
    Part part = b.segment.AddPart(PartKind_Command);
    std::vector<uint8_t> data(c.length, 'x');
    ASSERT_EQ(part.AddData(data.data(), c.length), PI_OK);
    uint32_t before = b.segment.getSegmentLength();
    ASSERT_EQ(b.segment.ClosePart(part), PI_OK);
    EXPECT_EQ(b.segment.getSegmentLength() - before, c.growth);
    const uint8_t* end = part.getReadData() + c.length;
    // The bytes between the end of the data and the rounded end must be zero, not whatever the
    // buffer held.
    EXPECT_EQ(std::vector<uint8_t>(end, end + (c.growth - c.length)), std::vector<uint8_t>(c.growth - c.length, 0));
  }
  PacketBuffer b(256);
  Part none;
  // Closing an invalid part is accepted and changes nothing.
  EXPECT_EQ(b.segment.ClosePart(none), PI_OK);
  EXPECT_EQ(b.segment.getSegmentLength(), 24u);
}

// A segment of parts of the given data lengths.
struct Built : PacketBuffer {
  // Each part is filled with its own kind byte and closed, so parts lie back to back, each a
  // 16-byte header plus its data padded to 8.
  explicit Built(std::vector<std::pair<PartKindEnum, uint32_t>> parts) : PacketBuffer(1024) {
    for (const auto& p : parts) {
      Part part = segment.AddPart(p.first);
      std::vector<uint8_t> data(p.second, uint8_t(p.first));
      part.AddData(data.data(), p.second);
      segment.ClosePart(part);
    }
  }
  // The segment header starts 32 bytes into the buffer; the part count is the 16-bit field at its
  // offset 8.
  uint8_t* raw() { return bytes.data() + 32; }
};

TEST(Segment, WalkFindsEveryPartInOrder) {
  // Data of 5, 0 and 16 bytes put the part headers at segment offsets 24, 48 and 64.
  Built b({{PartKind_Command, 5}, {PartKind_Parameters, 0}, {PartKind_FetchSize, 16}});
  std::vector<int> kinds;
  for (const Part& p : b.segment) kinds.push_back(p.getPartKind());
  EXPECT_EQ(kinds, (std::vector<int>{PartKind_Command, PartKind_Parameters, PartKind_FetchSize}));
  EXPECT_EQ(b.segment.FindPart(PartKind_FetchSize).getLength(), 16u);
  EXPECT_FALSE(b.segment.FindPart(PartKind_Error).isValid());
  // Asking for the part after an invalid one yields the first part.
  EXPECT_EQ(b.segment.GetNextPart(Part()).getRawPart(), b.segment.getFirstPart().getRawPart());
  // The searches stop at the counted parts, even where more follow.
  putU16(b.raw() + 8, 2);
  EXPECT_FALSE(b.segment.FindPart(PartKind_FetchSize).isValid());
  const PartKindEnum third[] = {PartKind_FetchSize};
  Part found[1];
  EXPECT_EQ(ReplySegment(b.segment.getRawSegment()).FindParts(1, third, found), 0);
}

TEST(Segment, WalkYieldsNoPartForShortOrSinglePartSegments) {
  Built one({{PartKind_Command, 0}});
  EXPECT_TRUE(one.segment.getFirstPart().isValid());
  // A single counted part has no successor.
  EXPECT_FALSE(one.segment.GetNextPart(one.segment.getFirstPart()).isValid());
  // A longer segment with one part counted still has no next part.
  Built two({{PartKind_Command, 0}, {PartKind_Command, 0}});
  putU16(two.raw() + 8, 1);
  EXPECT_FALSE(two.segment.GetNextPart(two.segment.getFirstPart()).isValid());
  // 39 bytes: no first part whatever the count says.
  putU16(two.raw() + 8, 2);
  // 39 is one byte short of the 24-byte segment header plus a 16-byte part header.
  putU32(two.raw(), 39);
  EXPECT_FALSE(two.segment.getFirstPart().isValid());
  putU32(two.raw(), 40);
  EXPECT_TRUE(two.segment.getFirstPart().isValid());
  putU16(two.raw() + 8, 0);
  // Room for a part is not enough when the count is zero.
  EXPECT_FALSE(two.segment.getFirstPart().isValid());
}

// A part whose data, rounded to 8, runs past the segment is not yielded:
// its m_BufferLength would let readers read past what was received.
TEST(Segment, WalkYieldsNoPartThatRunsPastTheSegment) {
  Built b({{PartKind_Command, 8}, {PartKind_Parameters, 8}});
  // The second header follows the first part's 16-byte header and its 8 data bytes; its buffer
  // length is the 32-bit field at offset 8.
  uint8_t* second = b.raw() + 24 + 16 + 8;
  // The second part's data starts at 64, and 9 bytes padded to 16 would end at 80, past the
  // segment's 72 bytes.
  putU32(second + 8, 9);  // rounds to 16: one word past the segment
  EXPECT_TRUE(b.segment.getFirstPart().isValid());
  EXPECT_FALSE(b.segment.GetNextPart(b.segment.getFirstPart()).isValid());
  EXPECT_FALSE(b.segment.FindPart(PartKind_Parameters).isValid());
  putU32(second + 8, 8);
  EXPECT_TRUE(b.segment.FindPart(PartKind_Parameters).isValid());
  uint8_t* first = b.raw() + 24;
  putU32(first + 8, 0xFFFFFFF9);  // would wrap a 32-bit sum
  EXPECT_FALSE(b.segment.getFirstPart().isValid());
  putU32(first + 8, 8);
  // 71 bytes: the second part's 8 data bytes would end at 72, one byte past the segment.
  putU32(b.raw(), 24 + 16 + 8 + 16 + 7);  // segment cuts the last header's data
  EXPECT_FALSE(b.segment.FindPart(PartKind_Parameters).isValid());
  putU32(second + 8, 7);  // the data fits, its padding to 8 does not
  EXPECT_FALSE(b.segment.FindPart(PartKind_Parameters).isValid());
}

TEST(Segment, FindPartsKeepsTheLaterPartOfAKind) {
  // Two RowsAffected parts of 4 and 8 bytes with a Command part between them.
  Built b({{PartKind_RowsAffected, 4}, {PartKind_Command, 1}, {PartKind_RowsAffected, 8}});
  ReplySegment reply(b.segment.getRawSegment());
  const PartKindEnum kinds[] = {PartKind_RowsAffected, PartKind_Error, PartKind_Command};
  // The slots are preset, the third to a valid part, to show that each is overwritten or cleared.
  Part parts[3] = {Part(), Part(), b.segment.getFirstPart()};
  // The result counts each matching part the walk meets, so the repeated kind counts twice and 3
  // comes back; the later RowsAffected part takes the slot.
  EXPECT_EQ(reply.FindParts(3, kinds, parts), 3);
  EXPECT_EQ(parts[0].getLength(), 8u);
  EXPECT_FALSE(parts[1].isValid());
  EXPECT_EQ(parts[2].getLength(), 1u);
  Built empty({});
  Part left[1] = {b.segment.getFirstPart()};
  // In a segment with no parts nothing matches, and the slot preset to a valid part comes back
  // invalid.
  EXPECT_EQ(ReplySegment(empty.segment.getRawSegment()).FindParts(1, kinds, left), 0);
  EXPECT_FALSE(left[0].isValid());
}

TEST(Segment, ByteSwappedWalkReadsCountsAndLengthsSwapped) {
  Built b({{PartKind_Command, 3}, {PartKind_Parameters, 9}});
  // The same segment in the other byte order: length, count and each part's
  // buffer length swapped.
  using Communication::Protocol::Layout::reverse;
  reverse(b.raw(), 4);
  reverse(b.raw() + 8, 2);
  uint8_t* first = b.raw() + 24;
  // The first part has 3 data bytes padded to 8, so the second header is 16 + 8 bytes after the
  // first.
  uint8_t* second = first + 16 + 8;
  reverse(first + 8, 4);
  reverse(second + 8, 4);
  // Passing true makes the walk read the segment length, the count and the buffer lengths in the
  // swapped order.
  Part p1 = b.segment.getFirstPart(true);
  ASSERT_TRUE(p1.isValid());
  Part p2 = b.segment.GetNextPart(p1, true);
  ASSERT_TRUE(p2.isValid());
  EXPECT_EQ(p2.getPartKind(), PartKind_Parameters);
  EXPECT_FALSE(b.segment.GetNextPart(p2, true).isValid());
  // A count of 1, stored as 256 in the reader's order: no next part.
  putU16(b.raw() + 8, 256);
  EXPECT_FALSE(b.segment.GetNextPart(p1, true).isValid());
}

TEST(Segment, StatementAndResultSetIDShortcuts) {
  // Room for one 8-byte id part (16 + 8 bytes), then 23 bytes: the next part header fits, but only
  // 7 bytes of data.
  PacketBuffer b(32 + 24 + 16 + 8 + 16 + 7);
  const uint8_t id[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  EXPECT_EQ(b.segment.AddStatementIDPart(id), PI_OK);
  Part part = b.segment.FindPart(PartKind_StatementID);
  // The id part holds one argument, the 8 bytes as given.
  EXPECT_EQ(part.getArgumentCount(), 1);
  EXPECT_EQ(memcmp(part.getReadData(), id, 8), 0);
  EXPECT_EQ(b.segment.AddResultSetIDPart(id), PI_BUFFER_FULL);  // 7 bytes of room
  // 15 bytes after the segment header hold not even a part header.
  PacketBuffer full(32 + 24 + 15);
  EXPECT_EQ(full.segment.AddResultSetIDPart(id), PI_BUFFER_FULL);
  EXPECT_EQ(full.segment.AddStatementIDPart(id), PI_BUFFER_FULL);
}

TEST(Segment, FilledShortcutsWriteOneArgumentAndClose) {
  PacketBuffer b(512);
  // Each shortcut adds one part, writes one argument and closes the part, so the segment length
  // stays a multiple of 8.
  EXPECT_EQ(b.segment.addFetchSize(77), PI_OK);
  EXPECT_EQ(b.segment.addStreamResult(-5), PI_OK);
  // The fetch offset needs more than 32 bits; it goes into a FetchOptions part and is read back
  // through FetchOptionsPart.
  EXPECT_EQ(b.segment.addFetchOffset(-9000000000LL), PI_OK);
  Part size = b.segment.FindPart(PartKind_FetchSize);
  EXPECT_EQ(size.getArgumentCount(), 1);
  EXPECT_EQ(size.getInt4(0), 77);
  EXPECT_EQ(b.segment.FindPart(PartKind_OStream_Result).getInt4(0), -5);
  FetchOptionsPart options(b.segment.FindPart(PartKind_FetchOptions));
  EXPECT_EQ(options.getArgumentCount(), 1);
  int64_t offset = 0;
  EXPECT_EQ(options.getFetchPosition(offset), PI_OK);
  EXPECT_EQ(offset, -9000000000LL);
  EXPECT_EQ(b.segment.getSegmentLength() % 8, 0u);

  PacketBuffer full(32 + 24 + 15);
  // When not even the part header fits, the result is PI_NOT_OK, not PI_BUFFER_FULL; a segment
  // with no buffer gives the same.
  EXPECT_EQ(full.segment.addFetchSize(1), PI_NOT_OK);
  EXPECT_EQ(RequestSegment().addFetchOffset(1), PI_NOT_OK);
  // A part that holds the header but not the value: the failed write.
  PacketBuffer small(32 + 24 + 16 + 8);
  // 8 data bytes behind the header are still too few for the fetch offset.
  EXPECT_EQ(small.segment.addFetchOffset(1), PI_BUFFER_FULL);
  PacketBuffer noValue(32 + 24 + 16 + 3);
  // 3 bytes cannot hold the 4-byte fetch size, and no bytes at all cannot hold the stream result.
  EXPECT_EQ(noValue.segment.addFetchSize(1), PI_BUFFER_FULL);
  PacketBuffer noResult(32 + 24 + 16);
  EXPECT_EQ(noResult.segment.addStreamResult(1), PI_BUFFER_FULL);
}

// Resets a reply packet over the caller's vector and adds one segment without the read-transaction
// option; the vector supplies the bytes, so each caller keeps it alive while it uses the segment.
ReplySegment replySegment(std::vector<uint8_t>& bytes) {
  ReplyPacket packet(bytes.data(), bytes.size());
  packet.reset(bytes.size());
  return packet.addSegment(false);
}

TEST(Segment, ReplyShortcutsAndTheirArgumentCounts) {
  std::vector<uint8_t> bytes(2048, 0xAA);
  ReplySegment segment = replySegment(bytes);
  EXPECT_EQ(segment.addRowsAffectedPart(42), PI_OK);
  EXPECT_EQ(segment.FindPart(PartKind_RowsAffected).getInt4(0), 42);
  const uint8_t mask[3] = {1, 2, 3};
  // The output stream part is a 4-byte id followed by the 3 mask bytes, hence length 7, with the
  // id as the first int.
  EXPECT_EQ(segment.addMERUOStreamPart(17, mask, 3), PI_OK);
  Part out = segment.FindPart(PartKind_MERU_OStream);
  EXPECT_EQ(out.getArgumentCount(), 1);
  EXPECT_EQ(out.getLength(), 7u);
  EXPECT_EQ(out.getInt4(0), 17);
  const struct {
    int32_t rows;
    int16_t small;
    int32_t big;
  } counts[] = {{32767, 32767, 0}, {32768, -1, 32768}};
  for (const auto& c : counts) {
    std::vector<uint8_t> more(256, 0xAA);
    ReplySegment s = replySegment(more);
    EXPECT_EQ(s.addMERUIStreamPart(3, mask, 1, c.rows), PI_OK);
    Part in = s.FindPart(PartKind_MERU_IStream);
    EXPECT_EQ(headerI16(in, 2), c.small);
    EXPECT_EQ(headerI32(in, 4), c.big);
  }
  // Room for the part header, not for all of its data: the failed write.
  const struct {
    const char* name;
    // Each buffer holds the segment header and a 16-byte part header plus `room` bytes: 3 is short
    // of a 4-byte int, and 6 is short of a 4-byte id plus 3 mask bytes.
    size_t room;  // data bytes behind the part header
    std::function<PI_Retcode(ReplySegment&)> add;
  } tight[] = {
      {"rows affected", 3, [](ReplySegment& s) { return s.addRowsAffectedPart(1); }},
      {"output stream id", 3, [&](ReplySegment& s) { return s.addMERUOStreamPart(1, mask, 3); }},
      {"output stream mask", 6, [&](ReplySegment& s) { return s.addMERUOStreamPart(1, mask, 3); }},
      {"input stream mask", 6, [&](ReplySegment& s) { return s.addMERUIStreamPart(1, mask, 3, 2); }},
  };
  for (const auto& t : tight) {
    SCOPED_TRACE(t.name);
    std::vector<uint8_t> room(32 + 24 + 16 + t.room, 0xAA);
    ReplySegment s = replySegment(room);
    EXPECT_EQ(t.add(s), PI_BUFFER_FULL);
  }
  // Adding an error part also turns the segment kind to Error.
  Part error = segment.addErrorPart();
  EXPECT_EQ(segment.getSegmentKind().raw(), SegmentKind_Error);
  EXPECT_EQ(error.getPartKind(), PartKind_Error);
}

TEST(Segment, ResultSetMetadataPartNeedsRoomForItsColumns) {
  for (int32_t columns : {2, 3}) {
    // 48 data bytes hold two columns of 24 bytes but not three.
    std::vector<uint8_t> bytes(32 + 24 + 16 + 48, 0);
    ReplySegment segment = replySegment(bytes);
    Part part = segment.addResultSetMetaDataPart(columns);
    EXPECT_EQ(part.isValid(), columns == 2);
    if (part.isValid()) {
      EXPECT_EQ(part.getArgumentCount(), 2);
    }
  }
  // 40000 columns exceed the 16-bit count, so it reads -1 and the 32-bit field holds 40000.
  std::vector<uint8_t> big(32 + 24 + 16 + 24 * 40000, 0);
  Part part = replySegment(big).addResultSetMetaDataPart(40000);
  ASSERT_TRUE(part.isValid());
  EXPECT_EQ(headerI16(part, 2), -1);
  EXPECT_EQ(headerI32(part, 4), 40000);
}

// The one-record error writer needs room for the record as closing pads it,
// else it would report success for a part left outside the segment.
TEST(Segment, OneRecordErrorPartNeedsRoomForThePaddedRecord) {
  const struct {
    uint32_t textLength, free;
    PI_Retcode rc;
  } cases[] = {
      {0, 39, PI_BUFFER_FULL},                            // 16 + 24 are needed
      {0, 40, PI_OK},          {5, 40, PI_BUFFER_FULL},   // text + 36 = 41
      {5, 41, PI_OK},          {12, 47, PI_BUFFER_FULL},  // 16 + 32 = 48
      {12, 48, PI_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.textLength << " bytes of text, " << c.free << " free");
    std::vector<uint8_t> bytes(32 + 24 + c.free, 0xAA);
    ReplySegment segment = replySegment(bytes);
    std::string text(c.textLength, 't');
    EXPECT_EQ(segment.addErrorPart(7, 1, c.textLength, ErrorLevel_Error, "HY000", text.c_str()), c.rc);
    if (c.rc != PI_OK) {
      // On each failing case no part is counted.
      EXPECT_EQ(segment.getNumberOfParts(), 0);
      continue;
    }
    ErrorPart part(segment.FindPart(PartKind_Error));
    ASSERT_TRUE(part.isValid());
    // The record is 19 bytes plus the text, with a zero byte at offset 18 + text right after it.
    EXPECT_EQ(part.getLength(), c.textLength + 19);
    EXPECT_EQ(part.getReadData()[18 + c.textLength], 0);
    EXPECT_EQ(segment.getSegmentKind().raw(), SegmentKind_Error);
    ASSERT_NE(part.begin(), part.end());
    EXPECT_EQ(part.begin().getErrorTextLength(), c.textLength);
  }
}

TEST(Segment, AddPartStopsAtTheLargestPartCount) {
  // The room is enough for one more part header than the maximum, so the refusal comes from the
  // count limit, not from a lack of space.
  PacketBuffer b(32 + 24 + 16 * (NUMBEROFPARTS_MAX + 1));
  for (int i = 0; i < NUMBEROFPARTS_MAX; ++i) {
    Part part = b.segment.AddPart(PartKind_Command);
    ASSERT_TRUE(part.isValid()) << i;
    b.segment.ClosePart(part);
  }
  EXPECT_FALSE(b.segment.AddPart(PartKind_Command).isValid());
  EXPECT_EQ(b.segment.getNumberOfParts(), NUMBEROFPARTS_MAX);
}

// The packet layer yields a segment only where it truly lies.
TEST(Segment, PacketWalkChecksEachSegmentAgainstThePacket) {
  // Each segment is a 24-byte header plus a RowsAffected part of 16 + 8 bytes, so the second
  // starts at packet offset 32 + 48.
  const struct {
    const char* name;
    void (*spoil)(uint8_t* packet);
    bool valid;
    int segments;
  } cases[] = {
      {"as built", [](uint8_t*) {}, true, 2},
      {"second offset not its place", [](uint8_t* p) { putU32(p + 32 + 48 + 4, 40); }, false, 1},
      {"first length beyond the variable part", [](uint8_t* p) { putU32(p + 32, 4096); }, false, 0},
      {"first length below a header", [](uint8_t* p) { putU32(p + 32, 23); }, false, 0},
      {"variable part beyond the bytes received", [](uint8_t* p) { putU32(p + 12, 4096); }, false, 2},
      {"no segment counted", [](uint8_t* p) { putU16(p + 20, 0); }, false, 0},
      {"three segments counted", [](uint8_t* p) { putU16(p + 20, 3); }, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> built(256, 0);
    ReplyPacket writer(built.data(), built.size());
    writer.reset(built.size());
    ReplySegment s1 = writer.addSegment(false);
    s1.addRowsAffectedPart(1);
    writer.addSegment(false).addRowsAffectedPart(2);
    size_t length = 32 + writer.getVarpartLength();
    // The copy is cut to exactly the built length, so nothing follows the last segment.
    std::vector<uint8_t> bytes(built.begin(), built.begin() + length);
    c.spoil(bytes.data());
    ReplyPacket packet(bytes.data(), bytes.size());
    EXPECT_EQ(packet.validate(bytes.size()), c.valid);
    int found = 0;
    for (ReplySegment s = packet.GetFirstSegment(); s.isValid(); s = packet.GetNextSegment(s)) ++found;
    EXPECT_EQ(found, c.segments);
  }
  // 31 bytes are short of the 32-byte packet header; 32 bytes checked as if 64 were received also
  // fail.
  std::vector<uint8_t> tiny(31);
  EXPECT_FALSE(ReplyPacket(tiny.data(), tiny.size()).validate(tiny.size()));
  std::vector<uint8_t> header(32);
  EXPECT_FALSE(ReplyPacket(header.data(), header.size()).validate(64));
}

TEST(Segment, RequestPacketRefusesSegmentsWhenFull) {
  // 47 bytes after the header fit one 24-byte segment, and the 23 left do not fit a second.
  std::vector<uint8_t> bytes(32 + 47);
  RequestPacket packet(bytes.data(), bytes.size());
  EXPECT_TRUE(packet.addSegment(MessageType_Ping).isValid());
  EXPECT_FALSE(packet.addSegment(MessageType_Ping).isValid());
  EXPECT_EQ(packet.getNumberOfSegments(), 1);
  // 31 bytes cannot hold the packet header, and a default packet has no buffer to add to.
  EXPECT_FALSE(RequestPacket(bytes.data(), 31).isValid());
  EXPECT_FALSE(RequestPacket().addSegment(MessageType_Ping).isValid());
  EXPECT_EQ(RequestPacket(bytes.data(), bytes.size()).storeProfile(1, 2), PI_NO_DATA_FOUND);
}

}  // namespace
