// Error records, identifiers, counts and LOB descriptors: their sizes, the
// room their writers need, and readers that stay inside what was received.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/Communication/Protocol/ErrorPart.hpp"
#include "api/Communication/Protocol/IdentifierParts.hpp"
#include "api/Communication/Protocol/LOBParts.hpp"
#include "api/Communication/Protocol/packet_builder.h"

namespace {

using namespace Communication::Protocol;
using protocol_test::PartBuffer;
using protocol_test::ReceivedPart;

// Writes the value in host byte order. The tests use it to overwrite a length field in records
// they have already written.
void putU32(unsigned char* p, uint32_t v) { memcpy(p, &v, 4); }

// Record size is the 18-byte head, plus the text, plus one more byte, rounded up to a multiple of
// 8. For example, text 5 gives 24 and text 6 gives 25, which rounds to 32. Text 13 gives 32
// exactly, and 14 gives 40. For the largest 32-bit text length the expected result is above 2^32,
// so the sum must not wrap.
TEST(ErrorPart, RecordSizesRoundTheTextAndOneByteUpToEight) {
  const struct {
    uint64_t text, size;
  } cases[] = {{0, 24}, {5, 24}, {6, 32}, {12, 32}, {13, 32}, {14, 40}, {0xFFFFFFFFull, 0x100000018ull}};
  for (const auto& c : cases) EXPECT_EQ(ErrorPart::getErrorSize(c.text), c.size) << c.text;
}

// The texts are 12 bytes (size 32) and empty (size 24), so the two records fill 56 of the 64
// bytes.
TEST(ErrorPart, RecordsFollowEachOtherAtTheirSize) {
  PartBuffer b(64, PartKind_Error);
  ErrorPart errors(b.part);
  ASSERT_EQ(errors.addError(-1, 3, 12, ErrorLevel_Error, "HY000", "twelve bytes"), PI_OK);
  ASSERT_EQ(errors.addError(2, 0, 0, ErrorLevel_Warning, "01000", ""), PI_OK);
  EXPECT_EQ(errors.getLength(), 56u);
  EXPECT_EQ(errors.getErrorCount(), 2);
  // The gap after the text is written as zero bytes.
  const unsigned char* data = errors.getReadData();
  // The head of 18 bytes plus 12 bytes of text ends at byte 30, so bytes 30 and 31 are the padding
  // up to 32.
  EXPECT_EQ(std::vector<uint8_t>(data + 30, data + 32), std::vector<uint8_t>(2, 0));
  ErrorPart::ConstIterator it = errors.begin();
  EXPECT_EQ(it.getOffset(), 0u);
  ++it;
  EXPECT_EQ(it.getOffset(), 32u);
  EXPECT_EQ(it.getErrorCode(), 2);
  // The second record is the last one, so one step past it must equal end().
  EXPECT_EQ(++it, errors.end());
  // 8 bytes left: a record needs 24.
  EXPECT_EQ(errors.addError(3, 0, 0, ErrorLevel_Error, "HY000", ""), PI_BUFFER_FULL);
  EXPECT_EQ(errors.getLength(), 56u);
  EXPECT_EQ(errors.getErrorCount(), 2);
}

// A record is read only when its head and its whole text were received.
TEST(ErrorPart, ReaderStopsAtTheFirstRecordThatIsNotWhole) {
  // Both written records take 24 bytes, 48 in all, so the second head starts at 24. A record is
  // whole when its 18-byte head and its text fit. For example, text 7 needs 24+18+7 = 49 > 48. A
  // data length of 46 fits text 4 exactly, and 42 fits an empty text. Cuts at 40 and 32 leave the
  // head, or its text-length field, incomplete.
  const struct {
    const char* name;
    uint32_t secondTextLength;  // as the second record claims it
    uint32_t dataLength;        // as the part claims it
    int32_t count;
    size_t records;
  } cases[] = {
      {"as written", 4, 48, 2, 2},
      {"count above the records", 4, 48, 5, 2},
      {"second text one byte past the data", 7, 48, 2, 1},
      {"second text length near 2^32", 0xFFFFFFF0u, 48, 2, 1},
      {"second text ending the data", 4, 46, 2, 2},
      {"second record's empty text ending the data", 0, 42, 2, 2},
      {"second head cut off", 4, 40, 2, 1},
      {"second head cut before its text length", 4, 32, 2, 1},
      {"first head cut off", 4, 17, 2, 0},
      {"count 0", 4, 48, 0, 0},
      {"negative count", 4, 48, -3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PartBuffer b(64, PartKind_Error);
    ErrorPart written(b.part);
    ASSERT_EQ(written.addError(1, 0, 3, ErrorLevel_Error, "HY000", "one"), PI_OK);
    ASSERT_EQ(written.addError(2, 0, 4, ErrorLevel_Error, "HY000", "four"), PI_OK);
    ASSERT_EQ(written.getLength(), 48u);
    // Overwrites the second record's text-length field, which sits 8 bytes into its head.
    putU32(written.getReadData() + 24 + 8, c.secondTextLength);
    // The same bytes are given to the reader with the case's own data length and count, as if
    // received. The written part itself is left unchanged.
    ReceivedPart received(written.getReadData(), c.dataLength, c.count, PartKind_Error);
    ErrorPart errors(received.part);
    size_t records = 0;
    for (ErrorPart::ConstIterator it = errors.begin(); it != errors.end(); ++it) ++records;
    EXPECT_EQ(records, c.records);
  }
  // A default-constructed ErrorPart has no data, so its iteration is empty.
  EXPECT_EQ(ErrorPart().begin(), ErrorPart().end());
}

TEST(IdentifierParts, IdsLieOneAfterTheOther) {
  // Ids are 8 bytes each. In 23 bytes two fit (16), and a third would need 8 with only 7 left.
  PartBuffer b(23, PartKind_StatementID);
  StatementIDPart ids(b.part);
  ASSERT_EQ(ids.addStatementID("STMT-ONE"), PI_OK);
  ASSERT_EQ(ids.addStatementID("STMT-TWO"), PI_OK);
  EXPECT_EQ(ids.addStatementID("STMT-333"), PI_BUFFER_FULL);  // 7 bytes left
  EXPECT_EQ(ids.getArgumentCount(), 2);
  EXPECT_EQ(memcmp(ids.getReadData() + 8, "STMT-TWO", 8), 0);
  // A second view over the same part reads by index. Indexes past the count, and negative indexes,
  // report no data and leave the id buffer untouched.
  StatementIDPart reader(b.part);
  char id[8];
  const struct {
    int32_t index;
    PI_Retcode rc;
    const char* id;
  } cases[] = {
      {0, PI_OK, "STMT-ONE"}, {1, PI_OK, "STMT-TWO"}, {2, PI_NO_DATA_FOUND, nullptr}, {-1, PI_NO_DATA_FOUND, nullptr}};
  for (const auto& c : cases) {
    reader.setIndex(c.index);
    EXPECT_EQ(reader.getStatementID(id), c.rc) << c.index;
    if (c.id != nullptr) {
      EXPECT_EQ(std::string(id, 8), c.id);
    }
  }
  // A count above the data.
  reader.SetArgumentCount(3);
  reader.setIndex(2);
  EXPECT_EQ(reader.getStatementID(id), PI_NO_DATA_FOUND);
  // A default-constructed part has nothing to read, which is reported as PI_NOT_OK rather than
  // PI_NO_DATA_FOUND. Adding to a default part reports a full buffer.
  EXPECT_EQ(StatementIDPart().getStatementID(id), PI_NOT_OK);
  EXPECT_EQ(ResultSetIDPart().addResultSetID(id), PI_BUFFER_FULL);

  // Received ids: only within the count and whole inside the data.
  const struct {
    const char* name;
    int32_t count;
    uint32_t length;
    PI_Retcode rc;  // of the second id
  } received[] = {
      {"as written", 2, 16, PI_OK},
      {"beyond the count", 1, 16, PI_NO_DATA_FOUND},
      {"one byte short", 2, 15, PI_NO_DATA_FOUND},
  };
  for (const auto& c : received) {
    SCOPED_TRACE(c.name);
    // The 16 characters hold two 8-byte ids. The case's length and count decide whether the second
    // one can be read.
    ReceivedPart part("STMT-ONESTMT-TWO", c.length, c.count, PartKind_StatementID);
    StatementIDPart ids2(part.part);
    ids2.setIndex(1);
    EXPECT_EQ(ids2.getStatementID(id), c.rc);
  }
}

TEST(IdentifierParts, CountsAndFetchSize) {
  // Volume ids take 4 bytes each. In 11 bytes two fit, and the third finds only 3 bytes left.
  PartBuffer b(11, PartKind_TableLocation);
  TableLocationPart location(b.part);
  ASSERT_EQ(location.addVolumeID(4), PI_OK);
  ASSERT_EQ(location.addVolumeID(5), PI_OK);
  EXPECT_EQ(location.addVolumeID(6), PI_BUFFER_FULL);  // 3 bytes left
  int32_t volume = 0;
  location.setIndex(1);
  ASSERT_EQ(location.getVolumeID(volume), PI_OK);
  EXPECT_EQ(volume, 5);

  PartBuffer size(8, PartKind_FetchSize);
  int32_t fetchSize = 0;
  // An empty fetch-size part has no value to read, so getting it fails.
  EXPECT_EQ(FetchSizePart(size.part).getFetchSize(fetchSize), PI_NOT_OK);  // nothing written
  size.part.AddArgument(nullptr, 0);
  ASSERT_EQ(size.part.AddInt4(250), PI_OK);
  // Once the 4-byte value has been added, a new view over the same part reads it back.
  EXPECT_EQ(FetchSizePart(size.part).getFetchSize(fetchSize), PI_OK);
  EXPECT_EQ(fetchSize, 250);
}

TEST(LOBParts, ReadRequestsAreTwentyFourBytesEach) {
  // Each request record is 24 bytes: the locator at 0, the 64-bit offset at 8, the 32-bit length
  // at 16, and a 4-byte filler at 20. Two records use 48 of the 71 bytes, leaving 23, so a third
  // is refused.
  PartBuffer b(71, PartKind_ReadLOBRequest);
  ReadLOBRequestPart request(b.part);
  ASSERT_EQ(request.addLOBRequest("LOCATOR1", -5, 7), PI_OK);
  ASSERT_EQ(request.addLOBRequest("LOCATOR2", 1LL << 40, 0xFFFFFFFF), PI_OK);
  EXPECT_EQ(request.addLOBRequest("LOCATOR3", 0, 0), PI_BUFFER_FULL);  // 23 bytes left
  EXPECT_EQ(request.getLength(), 48u);
  EXPECT_EQ(ReadLOBRequestPart().addLOBRequest("x", 0, 0), PI_NOT_OK);
  const unsigned char* second = request.getReadData() + 24;
  int64_t offset;
  uint32_t length, filler;
  // The second record's fields are read straight from its bytes at its offsets. This shows the
  // full 64-bit offset and 32-bit length are stored without truncation and the filler is zero.
  memcpy(&offset, second + 8, 8);
  memcpy(&length, second + 16, 4);
  memcpy(&filler, second + 20, 4);
  EXPECT_EQ(offset, 1LL << 40);
  EXPECT_EQ(length, 0xFFFFFFFFu);
  EXPECT_EQ(filler, 0u);

  // Received descriptors: only within the count and whole inside the data.
  const struct {
    const char* name;
    int32_t count;
    uint32_t length;
    int32_t index;
    PI_Retcode rc;
  } reads[] = {
      {"the second", 2, 48, 1, PI_OK},
      {"beyond the count", 1, 48, 1, PI_NO_DATA_FOUND},
      {"past the records", 2, 48, 2, PI_NO_DATA_FOUND},
      {"one byte short", 2, 47, 1, PI_NO_DATA_FOUND},
  };
  // All three getters must agree on each case. The record must lie within the count, and all 24
  // bytes must fit in the data, so 47 bytes leaves the second record one byte short.
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name);
    ReceivedPart received(request.getReadData(), r.length, r.count, PartKind_ReadLOBRequest);
    ReadLOBRequestPart reader(received.part);
    reader.setIndex(r.index);
    char locator[8] = {};
    int64_t readOffset = 0;
    uint32_t readLength = 0;
    EXPECT_EQ(reader.getLocatorID(locator), r.rc);
    EXPECT_EQ(reader.getReadOffset(readOffset), r.rc);
    EXPECT_EQ(reader.getChunkReadLength(readLength), r.rc);
    if (r.rc == PI_OK) {
      EXPECT_EQ(std::string(locator, 8), "LOCATOR2");
      EXPECT_EQ(readOffset, 1LL << 40);
      EXPECT_EQ(readLength, 0xFFFFFFFFu);
    }
  }

  // Three descriptors converted to the other byte order: all three.
  PartBuffer three(72, PartKind_ReadLOBRequest);
  ReadLOBRequestPart r3(three.part);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(r3.addLOBRequest("LOCATOR0", 0x0102030405060708LL, 0x0A0B0C0D), PI_OK);
  Part::swapFromNative(r3.getRawPart());
  for (int i = 0; i < 3; ++i) {
    const unsigned char* d = r3.getReadData() + 24 * i;
    EXPECT_EQ(d[8], 0x01) << i;
    EXPECT_EQ(d[16], 0x0A) << i;
    EXPECT_EQ(memcmp(d, "LOCATOR0", 8), 0);
  }
}

TEST(LOBParts, ReadReplyChunksFollowTheirDescriptors) {
  // A reply descriptor is 16 bytes and its chunk follows it. The first descriptor reserves 5 chunk
  // bytes, written through GetLOBDataPointer, so the second descriptor starts at 16 + 5 = 21. The
  // length already includes the first chunk once the second descriptor is added.
  PartBuffer b(64, PartKind_ReadLOBReply);
  ReadLOBReplyPart reply(b.part);
  ASSERT_EQ(reply.addLOBDescriptor("LOB-0001", 0x02, 5), PI_OK);
  memcpy(reply.GetLOBDataPointer(), "hello", 5);
  ASSERT_EQ(reply.addLOBDescriptor("LOB-0002", 0x04, 0), PI_OK);
  EXPECT_EQ(reply.getLength(), 21u + 16u);
  EXPECT_EQ(memcmp(reply.getReadData() + 21, "LOB-0002", 8), 0);  // the second at 21
  // Closing adds nothing when the last descriptor's chunk is empty, so the length stays 37.
  ASSERT_EQ(b.segment.ClosePart(reply), PI_OK);
  EXPECT_EQ(reply.getLength(), 37u);
  EXPECT_EQ(reply.getArgumentCount(), 2);

  ReadLOBReplyPart reader(b.part);
  uint32_t length = 0;
  // GetLOBData returns the start of the data and sets the length to the whole part, 37 bytes.
  EXPECT_EQ(reader.GetLOBData(length), reader.getReadData());
  EXPECT_EQ(length, 37u);
  // Stepping skips the first descriptor and its 5-byte chunk, landing at 21, where the second
  // descriptor's options and zero chunk length are read.
  ASSERT_EQ(reader.nextLOB(), PI_OK);
  EXPECT_EQ(reader.getOffset(), 21u);
  uint8_t options = 0;
  ASSERT_EQ(reader.getOptions(options), PI_OK);
  EXPECT_EQ(options, 0x04);
  ASSERT_EQ(reader.getChunkReadLength(length), PI_OK);
  EXPECT_EQ(length, 0u);
}

TEST(LOBParts, ReadReplyWriterCommitsThePendingChunkFirst) {
  // The first descriptor plus its pending 10-byte chunk takes 26 of 40 bytes. A second descriptor
  // would need 16 more but only 14 remain. The pending chunk is still committed, while the new
  // descriptor and its count are not.
  PartBuffer b(40, PartKind_ReadLOBReply);
  ReadLOBReplyPart reply(b.part);
  ASSERT_EQ(reply.addLOBDescriptor("LOB-0001", 0, 10), PI_OK);
  // 26 bytes are needed: the pending chunk goes in, the descriptor does not.
  EXPECT_EQ(reply.addLOBDescriptor("LOB-0002", 0, 0), PI_BUFFER_FULL);
  EXPECT_EQ(reply.getLength(), 26u);
  EXPECT_EQ(reply.getArgumentCount(), 1);
  PartBuffer tight(20, PartKind_ReadLOBReply);
  ReadLOBReplyPart over(tight.part);
  // The add succeeds with room for the descriptor alone. The pending 5 bytes would exceed the 20,
  // so the next add leaves them out and the length stays 16.
  ASSERT_EQ(over.addLOBDescriptor("LOB-0001", 0, 5), PI_OK);  // 16 + 5 > 20
  EXPECT_EQ(over.addLOBDescriptor("LOB-0002", 0, 0), PI_BUFFER_FULL);
  EXPECT_EQ(over.getLength(), 16u);
}

// Descriptors and chunks are read only inside what was received.
TEST(LOBParts, ReadReplyReaderStaysInsideTheData) {
  // Written as 16 + 5 + 16 + 3 = 40, with the second descriptor at 21 and its chunk length 9 bytes
  // into it. A chunk of 4 would end at 41, past the data. An empty chunk ends exactly at 37. Data
  // lengths of 36 and 30 cut the descriptor, and 30 cuts before its length field.
  const struct {
    const char* name;
    uint32_t secondChunk;  // as the second descriptor claims it
    uint32_t dataLength;
    PI_Retcode second;  // reading the second chunk
  } cases[] = {
      {"as written", 3, 40, PI_OK},
      {"chunk one byte past the data", 4, 40, PI_NOT_OK},
      {"chunk length near 2^32", 0xFFFFFFFFu, 40, PI_NOT_OK},
      {"empty chunk ending the data", 0, 37, PI_OK},
      {"descriptor cut off", 3, 36, PI_NOT_OK},
      {"descriptor cut before its length", 3, 30, PI_NOT_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PartBuffer b(64, PartKind_ReadLOBReply);
    ReadLOBReplyPart reply(b.part);
    ASSERT_EQ(reply.addLOBDescriptor("LOB-0001", 0, 5), PI_OK);
    ASSERT_EQ(reply.addLOBDescriptor("LOB-0002", 0, 3), PI_OK);
    // Closing commits the second chunk's 3 bytes, so the part is the full 40 before its bytes are
    // copied as received.
    reply.close();
    ASSERT_EQ(reply.getLength(), 40u);
    putU32(reply.getReadData() + 21 + 9, c.secondChunk);
    ReceivedPart received(reply.getReadData(), c.dataLength, 2, PartKind_ReadLOBReply);
    ReadLOBReplyPart reader(received.part);
    ASSERT_EQ(reader.nextLOB(), PI_OK);
    const unsigned char* chunk = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(reader.getLOBChunk(chunk, length), c.second);
    EXPECT_EQ(reader.getChunkReadLength(length), c.second);
    EXPECT_EQ(reader.nextLOB(), c.second);
    // A failed read or step leaves the position at the second descriptor (21). A successful step
    // moves past its chunk, to 37 + chunk.
    EXPECT_EQ(reader.getOffset(), c.second == PI_OK ? 37u + c.secondChunk : 21u);
  }
}

TEST(LOBParts, WriteRequestStepsByItsChunks) {
  // A write request head is 21 bytes: the locator, 1 options byte at 8, a 64-bit offset at 9, and
  // the chunk length at 17, followed by the chunk. The first record is 21 + 3 = 24, and the second
  // ends at 24 + 21 = 45.
  PartBuffer b(128, PartKind_WriteLOBRequest);
  WriteLOBRequestPart request(b.part);
  ASSERT_EQ(request.addLOBDescriptor("WLOB0001", 2, 100, "abc", 3), PI_OK);
  ASSERT_EQ(request.addLOBDescriptor("WLOB0002", 6, 200, "", 0), PI_OK);
  EXPECT_EQ(request.getLength(), 45u);
  WriteLOBRequestPart reader(b.part);
  ASSERT_EQ(reader.nextLOB(), PI_OK);
  EXPECT_EQ(reader.getOffset(), 24u);
  int64_t offset = 0;
  ASSERT_EQ(reader.getWriteOffset(offset), PI_OK);
  EXPECT_EQ(offset, 200);
  // Stepping from the last counted descriptor reports no data and keeps the position.
  EXPECT_EQ(reader.nextLOB(), PI_NO_DATA_FOUND);  // on the last one
  EXPECT_EQ(reader.getOffset(), 24u);
  // A chunk length that runs past the data.
  putU32(request.getReadData() + 17, 1000);
  WriteLOBRequestPart broken(b.part);
  EXPECT_EQ(broken.nextLOB(), PI_NOT_OK);
  EXPECT_EQ(broken.getOffset(), 0u);
  // 20 bytes cannot hold even the first 21-byte head, so neither the chunk length nor the chunk
  // pointer is available.
  request.setLength(20);
  uint32_t length = 0;
  EXPECT_EQ(WriteLOBRequestPart(b.part).getChunkLength(length), PI_NOT_OK);
  EXPECT_EQ(WriteLOBRequestPart(b.part).GetLOBDataPointer(), nullptr);
}

// The second descriptor of a received request, at offset 24: its head and
// chunk are read only inside the data; a step may end exactly there.
TEST(LOBParts, WriteRequestReaderStaysInsideTheData) {
  // The shared request is reused by every case. Each case rewrites the second chunk length 17
  // bytes into the second head, so no case depends on an earlier one; the first case writes back
  // 0.
  PartBuffer b(64, PartKind_WriteLOBRequest);
  WriteLOBRequestPart request(b.part);
  ASSERT_EQ(request.addLOBDescriptor("WLOB0001", 2, 100, "abc", 3), PI_OK);
  ASSERT_EQ(request.addLOBDescriptor("WLOB0002", 6, 200, "", 0), PI_OK);
  // The count only limits steps, while the data length limits the bytes read. A count of 3 with an
  // empty second chunk steps to exactly 45 and succeeds. A 1-byte chunk would end at 46. A length
  // of 44 leaves the second 21-byte head one byte short.
  const struct {
    const char* name;
    uint32_t secondChunk;  // as the second descriptor claims it
    int32_t count;
    uint32_t length;
    bool head;        // the second descriptor's head is read
    PI_Retcode next;  // stepping past the second descriptor
  } cases[] = {
      {"as written", 0, 2, 45, true, PI_NO_DATA_FOUND},
      {"a step that ends the data", 0, 3, 45, true, PI_OK},
      {"a chunk one byte past the data", 1, 3, 45, true, PI_NOT_OK},
      {"a head one byte short", 0, 3, 44, false, PI_NOT_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    putU32(request.getReadData() + 24 + 17, c.secondChunk);
    ReceivedPart received(request.getReadData(), c.length, c.count, PartKind_WriteLOBRequest);
    WriteLOBRequestPart reader(received.part);
    ASSERT_EQ(reader.nextLOB(), PI_OK);
    ASSERT_EQ(reader.getOffset(), 24u);
    uint8_t options = 0;
    EXPECT_EQ(reader.getOptions(options), c.head ? PI_OK : PI_NOT_OK);
    EXPECT_EQ(reader.GetLOBDataPointer(), c.head ? reader.getReadData() + 45 : nullptr);
    EXPECT_EQ(reader.nextLOB(), c.next);
    EXPECT_EQ(reader.getOffset(), c.next == PI_OK ? 45u : 24u);
  }
}

TEST(LOBParts, FindRequestsHoldPatternsUpTo256Bytes) {
  // Every entry takes 280 bytes whatever the pattern's length. A 10-byte pattern still fails in
  // 279 bytes of room. A pattern above 256 bytes is refused as PI_NOT_OK even when the room is
  // there.
  const struct {
    uint32_t pattern;
    uint32_t room;
    PI_Retcode rc;
  } cases[] = {{256, 280, PI_OK}, {257, 280, PI_NOT_OK}, {10, 279, PI_BUFFER_FULL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    PartBuffer b(c.room, PartKind_FindLOBRequest);
    FindLOBRequestPart find(b.part);
    std::string pattern(c.pattern, 'p');
    EXPECT_EQ(find.addRequest("LOCATOR1", 99, c.pattern, pattern.data()), c.rc);
    EXPECT_EQ(find.getLength(), c.rc == PI_OK ? 280u : 0u);
    EXPECT_EQ(find.getArgumentCount(), 0);
    uint32_t length = 0;
    EXPECT_EQ(find.getPatternLength(length), c.rc == PI_OK ? PI_OK : PI_NOT_OK);
    if (c.rc == PI_OK) {
      // Shrinking the length to 279 cuts the entry by one byte, so its fields are no longer read.
      find.setLength(279);  // an entry one byte short
      int64_t offset = 0;
      EXPECT_EQ(find.getPatternLength(length), PI_NOT_OK);
      EXPECT_EQ(find.getFindOffset(offset), PI_NOT_OK);
    }
  }
  // Each found offset is 8 bytes, so 16 bytes hold the two written here.
  PartBuffer b(16, PartKind_FindLOBReply);
  FindLOBReplyPart reply(b.part);
  ASSERT_EQ(reply.addOffset(5), PI_OK);
  ASSERT_EQ(reply.addOffset(-6), PI_OK);
  const struct {
    const char* name;
    int32_t count;
    uint32_t length;
    std::vector<int64_t> offsets;
  } replies[] = {
      {"as written", 2, 16, {5, -6}},
      {"fewer counted", 1, 16, {5}},
      {"more counted", 3, 16, {5, -6}},
      {"the second one byte short", 2, 15, {5}},
  };
  for (const auto& r : replies) {
    SCOPED_TRACE(r.name);
    ReceivedPart received(reply.getReadData(), r.length, r.count, PartKind_FindLOBReply);
    FindLOBReplyPart reader(received.part);
    std::vector<int64_t> offsets;
    int64_t offset = 0;
    PI_Retcode rc;
    while ((rc = reader.getNextOffset(offset)) == PI_OK && offsets.size() < 8) offsets.push_back(offset);
    EXPECT_EQ(rc, PI_NO_DATA_FOUND);
    EXPECT_EQ(offsets, r.offsets);
  }
}

// Each writer needs room for its whole record, and exactly that is enough;
// without it nothing is written.
TEST(TypedParts, WritersNeedRoomForTheWholeRecord) {
  const struct {
    const char* name;
    PartKindEnum kind;
    uint32_t record;
    std::function<PI_Retcode(const Part&)> add;
  } writers[] = {
      {"error record", PartKind_Error, 24,
       [](const Part& p) { return ErrorPart(p).addError(1, 0, 0, ErrorLevel_Error, "HY000", ""); }},
      {"read-LOB reply descriptor", PartKind_ReadLOBReply, 16,
       [](const Part& p) { return ReadLOBReplyPart(p).addLOBDescriptor("LOB-0001", 0, 0); }},
      {"write-LOB request with its chunk", PartKind_WriteLOBRequest, 24,
       [](const Part& p) { return WriteLOBRequestPart(p).addLOBDescriptor("WLOB0001", 0, 0, "abc", 3); }},
      {"find-LOB reply offset", PartKind_FindLOBReply, 8,
       [](const Part& p) { return FindLOBReplyPart(p).addOffset(1); }},
  };
  for (const auto& w : writers) {
    // For each writer, one byte less than a record must fail with the part left empty, and exactly
    // a record must succeed.
    for (uint32_t room : {w.record - 1, w.record}) {
      SCOPED_TRACE(testing::Message() << w.name << ", " << room << " bytes of room");
      PartBuffer b(room, w.kind);
      EXPECT_EQ(w.add(b.part), room == w.record ? PI_OK : PI_BUFFER_FULL);
      EXPECT_EQ(b.part.getLength(), room == w.record ? w.record : 0u);
    }
  }
}

TEST(LOBParts, WriteReplyIdsAreStepped) {
  // Write-reply entries are the 8-byte locators alone, so 16 bytes hold two and the third is
  // refused.
  PartBuffer b(16, PartKind_WriteLOBReply);
  WriteLOBReplyPart reply(b.part);
  ASSERT_EQ(reply.addLOBDescriptor("WLOB0001"), PI_OK);
  ASSERT_EQ(reply.addLOBDescriptor("WLOB0002"), PI_OK);
  EXPECT_EQ(reply.addLOBDescriptor("WLOB0003"), PI_BUFFER_FULL);
  EXPECT_EQ(WriteLOBReplyPart().addLOBDescriptor("x"), PI_NOT_OK);
  // The writer leaves the reading position where it was.
  char locator[8];
  // Adding leaves the reading position at the first entry. Reading starts there, and stepping past
  // the second, last entry reports no data.
  ASSERT_EQ(reply.getLocatorID(locator), PI_OK);
  EXPECT_EQ(std::string(locator, 8), "WLOB0001");
  ASSERT_EQ(reply.nextLOB(), PI_OK);
  ASSERT_EQ(reply.getLocatorID(locator), PI_OK);
  EXPECT_EQ(std::string(locator, 8), "WLOB0002");
  EXPECT_EQ(reply.nextLOB(), PI_NO_DATA_FOUND);
}

// A received count at the bottom of the 32-bit range: no record to step to.
TEST(LOBParts, WriteReplyWithTheLowestCountHasNoNext) {
  PartBuffer b(16, PartKind_WriteLOBReply);
  WriteLOBReplyPart reply(b.part);
  ASSERT_EQ(reply.addLOBDescriptor("WLOB0001"), PI_OK);
  // Writes -1 into the 16-bit count field and INT32_MIN into the 32-bit field. The assertion that
  // follows shows the count is then taken from the 32-bit field.
  unsigned char* header = reply.GetRawHeader();
  const int16_t big = -1;
  const int32_t lowest = INT32_MIN;
  memcpy(header + Layout::kPartArgumentCount, &big, 2);
  memcpy(header + Layout::kPartBigArgumentCount, &lowest, 4);
  ASSERT_EQ(reply.getArgumentCount(), INT32_MIN);
  // A negative count leaves no record in range, so even the current one is not read.
  EXPECT_EQ(reply.nextLOB(), PI_NO_DATA_FOUND);
  char locator[8];
  EXPECT_EQ(reply.getLocatorID(locator), PI_NO_DATA_FOUND);
}

// The kinds whose data are option items convert them; a kind of bytes
// leaves them as they are.
TEST(PartSwap, OptionKindsConvertTheirItems) {
  const PartKindEnum optionKinds[] = {PartKind_CommandInfo,
                                      PartKind_ClientContext,
                                      PartKind_SessionContext,
                                      PartKind_Profile,
                                      PartKind_StatementContext,
                                      PartKind_ConnectOptions,
                                      PartKind_CommitOptions,
                                      PartKind_FetchOptions,
                                      PartKind_TransactionFlags,
                                      PartKind_DBConnectInfo,
                                      PartKind_LOBFlags,
                                      PartKind_ResultSetOption,
                                      PartKind_XOpen_XATransactionInfo};
  // One option item: its leading two bytes stay as they are, and its four value bytes are reversed
  // by conversion.
  const std::vector<uint8_t> item = {1, TypeCode_INT, 1, 2, 3, 4};
  const std::vector<uint8_t> swapped = {1, TypeCode_INT, 4, 3, 2, 1};
  for (PartKindEnum kind : optionKinds) {
    SCOPED_TRACE(int(kind));
    ReceivedPart part(item.data(), uint32_t(item.size()), 1, kind);
    Part::swapFromNative(part.part.getRawPart());
    EXPECT_EQ(protocol_test::dataOf(part.part), swapped);
  }
  // For these kinds the data are plain bytes, and conversion leaves them exactly as given.
  for (PartKindEnum kind : {PartKind_Authentication, PartKind_Parameters, PartKind_Command}) {
    SCOPED_TRACE(int(kind));
    ReceivedPart part(item.data(), uint32_t(item.size()), 1, kind);
    Part::swapFromNative(part.part.getRawPart());
    EXPECT_EQ(protocol_test::dataOf(part.part), item);
  }
}

// Byte-order conversion of records stops at the part's end: counts that
// claim more than the data hold convert what is there and read no further
// (the address sanitizer watches the buffer's end).
TEST(PartSwap, ConversionStaysInsideTheData) {
  const struct {
    PartKindEnum kind;
    std::vector<uint8_t> data;
    std::vector<uint8_t> converted;
    // Records default to a count of 1000, far more than any case holds. A case that gives 0 leaves
    // its record unconverted.
    int32_t count = 1000;
  } cases[] = {
      {PartKind_Error,
       {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 'H', 'Y', '0', '0', '0', 'x'},
       {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 1, 'H', 'Y', '0', '0', '0', 'x'}},
      {PartKind_ReadLOBReply,
       {'L', 'O', 'B', '1', 'L', 'O', 'B', '1', 0, 200, 0, 0, 0, 0, 0, 0},
       {'L', 'O', 'B', '1', 'L', 'O', 'B', '1', 0, 0, 0, 0, 200, 0, 0, 0}},
      {PartKind_WriteLOBRequest,
       {'L', 'O', 'B', '1', 'L', 'O', 'B', '1', 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 'x'},
       {'L', 'O', 'B', '1', 'L', 'O', 'B', '1', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9, 'x'}},
      {PartKind_RowsAffected, {1, 0, 0, 0, 2, 0}, {0, 0, 0, 1, 2, 0}},
      {PartKind_FindLOBReply, {1, 0, 0, 0, 0, 0, 0, 0, 3}, {0, 0, 0, 0, 0, 0, 0, 1, 3}},
      {PartKind_TransactionID, {246, 2, 0, 'a'}, {246, 0, 2, 'a'}},
      {PartKind_ClientInfo, {246, 1, 0, 'k', 247, 9, 0}, {246, 0, 1, 'k', 247, 9, 0}},
      {PartKind_FetchSize, {7, 0, 0}, {7, 0, 0}},
      // Records that end the data are converted, one byte short they are not.
      {PartKind_Error,
       {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 'H', 'Y', '0', '0', '0'},
       {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 1, 'H', 'Y', '0', '0', '0'}},
      {PartKind_Error,
       {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 'H', 'Y', '0', '0'},
       {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 'H', 'Y', '0', '0'}},
      {PartKind_ReadLOBReply,
       {'L', 'O', 'B', '1', 'L', 'O', 'B', '1', 0, 200, 0, 0, 0, 0, 0},
       {'L', 'O', 'B', '1', 'L', 'O', 'B', '1', 0, 200, 0, 0, 0, 0, 0}},
      {PartKind_WriteLOBRequest,
       {'L', 'O', 'B', '1', 'L', 'O', 'B', '1', 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0},
       {'L', 'O', 'B', '1', 'L', 'O', 'B', '1', 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0}},
      {PartKind_RowsAffected, {1, 0, 0, 0, 2, 0, 0}, {0, 0, 0, 1, 2, 0, 0}},
      {PartKind_TransactionID, {246, 0, 1}, {246, 1, 0}},
      {PartKind_TransactionID, {247, 0, 0, 0, 1}, {247, 1, 0, 0, 0}},
      {PartKind_ClientInfo, {246, 1, 0, 'k', 247, 1, 0, 0}, {246, 0, 1, 'k', 247, 1, 0, 0}},
      {PartKind_FetchSize, {7, 0, 0, 0}, {0, 0, 0, 7}},
      {PartKind_FetchSize, {7, 0, 0, 0}, {7, 0, 0, 0}, 0},
      // Partition information: a header that ends the data; a range record
      // whose head ends the data (its volume id is converted) and one whose
      // head is one byte short (it is not).
      {PartKind_PartitionInformation,
       {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {PartKind_PartitionInformation,
       {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1},
       {2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 1}},
      {PartKind_PartitionInformation,
       {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0},
       {2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.kind));
    // The part sits at the very end of its buffer.
    std::vector<uint8_t> raw(16 + c.data.size());
    Part part(reinterpret_cast<RawPart*>(raw.data()));
    part.Init(c.kind, 0, uint32_t(raw.size()));
    ASSERT_EQ(part.AddData(c.data.data(), uint32_t(c.data.size())), PI_OK);
    part.SetArgumentCount(c.count);
    Part::swapFromNative(part.getRawPart());
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 16, raw.end()), c.converted);
    // Converting back to native must restore the original bytes in every case, including those
    // that were left unconverted.
    Part::swapToNative(part.getRawPart());
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 16, raw.end()), c.data);
  }
}

}  // namespace
