// Internal-table parts: the shared-memory record, chunk metadata, result
// chunks and the fast-data-access metadata, whose descriptors are written
// in one 32-bit layout by both builds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/Communication/Protocol/TableStreamParts.hpp"
#include "api/Communication/Protocol/packet_builder.h"
#include "api/Communication/Protocol/protocol_support.h"
#include "support/hex.h"

namespace {

using namespace Communication::Protocol;
using protocol_test::dataOf;
using protocol_test::PartBuffer;

// Builds a byte vector from small integers, for comparing against a part's data.
std::vector<uint8_t> bytes(std::initializer_list<int> list) { return std::vector<uint8_t>(list.begin(), list.end()); }

TEST(ItabShmPart, RecordAtTheStartOfTheData) {
  PartBuffer b(16, PartKind_Itab_SHM);
  ItabShmPart part(b.part);
  // The record is four 4-byte fields at the start of the data, in the order given; the id -2 is
  // stored as FE FF FF FF.
  ASSERT_EQ(part.setShmData({TRANSPORT_SOCK, -2, 0x01020304, 5}), PI_OK);
  EXPECT_EQ(dataOf(part), bytes({1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1, 5, 0, 0, 0}));
  ItabShmData back;
  ASSERT_EQ(part.getShmData(back), PI_OK);
  EXPECT_EQ(back.shmId, -2);
  EXPECT_EQ(back.shmLength, 0x01020304u);
  // Cutting the length to 15 leaves the record incomplete, so reading it fails; a 15-byte buffer
  // makes writing it report full.
  part.setLength(15);
  EXPECT_EQ(part.getShmData(back), PI_NOT_OK);
  PartBuffer small(15, PartKind_Itab_SHM);
  EXPECT_EQ(ItabShmPart(small.part).setShmData({TRANSPORT_SHM, 1, 2, 3}), PI_BUFFER_FULL);
}

TEST(ChunkMetadataPartItab, ReservesOnlyWhenMoreThan67BytesAreFree) {
  for (uint32_t room : {67u, 68u}) {
    SCOPED_TRACE(room);
    PartBuffer b(room, PartKind_Itab_ChunkMetadata);
    ChunkMetadataPartItab part(b.part);
    // The data pointer comes back either way, but the 68-byte record is only reserved when 68
    // bytes are free; with 67 the length stays 0.
    EXPECT_EQ(part.reserveSpaceForResultData(), part.getReadData());
    EXPECT_EQ(part.getLength(), room == 68 ? 68u : 0u);
  }
  PartBuffer b(72, PartKind_Itab_ChunkMetadata);
  ChunkMetadataPartItab part(b.part);
  ChunkMetadata m = {7, 1, 0, 8, 16, 24, 32, 40, 48, 0x0102030405060708ull, 1};
  ASSERT_EQ(part.setResultData(m), PI_OK);
  const std::vector<uint8_t> d = dataOf(part);
  ASSERT_EQ(d.size(), 68u);
  EXPECT_EQ(d[0], 7);
  EXPECT_EQ(d[4], 1);
  // The 8-byte value lies at offset 56 and the last 4-byte field at 64, closing the 68-byte
  // record.
  EXPECT_EQ(std::vector<uint8_t>(d.begin() + 56, d.end()), bytes({8, 7, 6, 5, 4, 3, 2, 1, 1, 0, 0, 0}));
  ChunkMetadata back;
  ASSERT_EQ(part.getResultData(back), PI_OK);
  EXPECT_EQ(back.boxDataLength, m.boxDataLength);
  EXPECT_EQ(back.completeStringDataLength, 40u);
  // After the first record only 4 of the 72 bytes are left, so a second write reports full.
  EXPECT_EQ(part.setResultData(m), PI_BUFFER_FULL);
}

TEST(ChunkPartItab, LengthThenReservedChunk) {
  const struct {
    uint32_t room, reserve, returned, length;
  } cases[] = {{64, 20, 60, 24}, {64, 60, 60, 64}, {64, 61, 60, 4}, {3, 1, 3, 1}, {4, 1, 0, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.room << " " << c.reserve);
    PartBuffer b(c.room, PartKind_Itab_ResultChunk);
    ChunkPartItab part(b.part);
    unsigned char *lengthAt, *dataAt;
    EXPECT_EQ(part.initializeChunkDataBuffer(c.reserve, lengthAt, dataAt), c.returned);
    EXPECT_EQ(lengthAt, part.getReadData());
    EXPECT_EQ(dataAt, part.getReadData() + (c.room > 3 ? 4 : 0));
    EXPECT_EQ(part.getLength(), c.length);
  }
  PartBuffer b(32, PartKind_Itab_ResultChunk);
  ChunkPartItab part(b.part);
  EXPECT_EQ(part.getChunkLength(), 0u);
  // The data length is stored in the length word and the part grows to 4 + 20 = 24; the result is
  // the room after the length word, 28 of 32.
  EXPECT_EQ(part.setChunkDataLength(20), 28u);
  EXPECT_EQ(part.getChunkLength(), 20u);
  EXPECT_EQ(part.getLength(), 24u);
  // A chunk that takes exactly the room left is reserved.
  PartBuffer exact(24, PartKind_Itab_ResultChunk);
  // With 24 bytes the 4-byte word plus 20 data bytes fill the part exactly, and 20 is returned.
  EXPECT_EQ(ChunkPartItab(exact.part).setChunkDataLength(20), 20u);
  EXPECT_EQ(exact.part.getLength(), 24u);
}

TEST(FdaRequestMetadata, PreambleAndBoundedReaders) {
  PartBuffer b(40, PartKind_Fda_Request_Metadata);
  FdaRequestMetadata part(b.part);
  // The preamble is 12 bytes: a 4-byte transport type, the 16-bit major and minor version, and the
  // 4-byte metadata length, with the metadata after it.
  ASSERT_EQ(part.setPreamble(TRANSPORT_SHM, {2, -1}, 6), PI_OK);
  ASSERT_EQ(part.appendSerializedMetadata("abcdef", 6), PI_OK);
  EXPECT_EQ(dataOf(part), bytes({0, 0, 0, 0, 2, 0, 0xFF, 0xFF, 6, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f'}));
  TransportTypeEnum t;
  VersionId v;
  uint32_t n;
  ASSERT_EQ(part.getTransportType(t), PI_OK);
  ASSERT_EQ(part.getProtocolVersionId(v), PI_OK);
  ASSERT_EQ(part.getSerializedMetadataLength(n), PI_OK);
  EXPECT_EQ(t, TRANSPORT_SHM);
  EXPECT_EQ(v.major, 2);
  EXPECT_EQ(v.minor, -1);
  EXPECT_EQ(n, 6u);
  // Only what lies inside the data: 6 bytes after the preamble.
  const struct {
    uint32_t offset, length;
    bool inside;
  } reads[] = {{0, 6, true}, {2, 4, true}, {6, 0, true}, {2, 5, false}, {7, 0, false}, {0xFFFFFFFF, 1, false}};
  for (const auto& r : reads) {
    SCOPED_TRACE(testing::Message() << r.offset << " " << r.length);
    EXPECT_EQ(part.getSerializedMetadataPtr(r.offset, r.length) != nullptr, r.inside);
    char out[8];
    EXPECT_EQ(part.readSerializedMetadata(out, r.length, r.offset), r.inside ? PI_OK : PI_NOT_OK);
  }
  // 11 bytes cut the preamble, so every preamble reader fails; at 12 they work again.
  part.setLength(11);
  EXPECT_EQ(part.getSerializedMetadataLength(n), PI_NOT_OK);
  EXPECT_EQ(part.getTransportType(t), PI_NOT_OK);
  EXPECT_EQ(part.getProtocolVersionId(v), PI_NOT_OK);
  part.setLength(12);  // the preamble alone
  EXPECT_EQ(part.getTransportType(t), PI_OK);
  EXPECT_EQ(part.getSerializedMetadataLength(n), PI_OK);
}

// The descriptors in the 32-bit layout: the same bytes from both builds
// (addresses take their low 4 bytes).
TEST(FdaRequestMetadata, ItabDescriptionIsOneLayoutOnBothBuilds) {
  const VELDRA_FieldDescriptor fields[] = {{1, 2, -3, 0x11, 0x22, 0x33}, {0, 9, 4, 5, 6, 7}};
  VELDRA_ItabDescriptor itab = {24, 48, 1, -1, 0x0102030405060708ll, fields, 2};
  VELDRA_ShmDescriptor shm = {7, nullptr, 0x100, 0x2000, -9};
  // The field list's address as 4 bytes.
  const uint32_t flist = uint32_t(reinterpret_cast<uintptr_t>(fields));
  // The preamble's length 0x5c is 92: a 20-byte memory descriptor, a 40-byte table descriptor and
  // two 16-byte field descriptors, so the fields start at data offset 72.
  const std::string want = std::string(
                               "01000000"
                               "00000000"
                               "5c000000")  // SOCK, 0.0, 20 + 40 + 32
                           +
                           "07000000"
                           "00000000"
                           "00010000"
                           "00200000"
                           "f7ffffff"  // memory descriptor
                           +
                           "18000000"
                           "30000000"
                           "0100000000000000"
                           "ffffffffffffffff"  // table descriptor
                           + "0807060504030201" + veldra_test::hex(&flist, 4) +
                           "0200"
                           "0000" +
                           "0102fdff110000002200000033000000"  // fields
                           + "00090400050000000600000007000000";
  // Exactly 72 + 2 × 16 bytes; one fewer makes the write fail and leave the length 0.
  PartBuffer exact(72 + 32, PartKind_Fda_Request_Metadata);
  FdaRequestMetadata part(exact.part);
  ASSERT_EQ(part.writeItabDescription(itab, shm), PI_OK);
  EXPECT_EQ(veldra_test::hex(dataOf(part)), want);

  PartBuffer short1(72 + 31, PartKind_Fda_Request_Metadata);
  EXPECT_EQ(FdaRequestMetadata(short1.part).writeItabDescription(itab, shm), PI_BUFFER_FULL);
  EXPECT_EQ(short1.part.getLength(), 0u);
  VELDRA_ItabDescriptor noList = itab;
  noList.flist = nullptr;
  EXPECT_EQ(FdaRequestMetadata(exact.part).writeItabDescription(noList, shm), PI_BUFFER_FULL) << "full by now";
  PartBuffer again(200, PartKind_Fda_Request_Metadata);
  // With room to spare, a null field list is refused.
  EXPECT_EQ(FdaRequestMetadata(again.part).writeItabDescription(noList, shm), PI_NOT_OK);
  if (sizeof(size_t) == 8) {
    VELDRA_ShmDescriptor big = shm;
    // On 64-bit builds a size that needs more than 4 bytes is refused, since the descriptor stores
    // sizes in 4 bytes.
    big.shmSize = static_cast<size_t>(uint64_t(0x100000001));  // more than 4 bytes hold
    EXPECT_EQ(FdaRequestMetadata(again.part).writeItabDescription(itab, big), PI_NOT_OK);
  }
  // Neither failed write leaves any data behind.
  EXPECT_EQ(again.part.getLength(), 0u);
}

TEST(FdaRequestMetadata, ByteSwapConvertsTheSameLayout) {
  const VELDRA_FieldDescriptor fields[] = {{1, 2, -3, 0x11, 0x22, 0x33}, {0, 9, 4, 5, 6, 7}};
  VELDRA_ItabDescriptor itab = {24, 48, 1, -1, 0x0102030405060708ll, fields, 2};
  VELDRA_ShmDescriptor shm = {7, nullptr, 0x100, 0x2000, -9};
  PartBuffer b(104, PartKind_Fda_Request_Metadata);
  FdaRequestMetadata part(b.part);
  ASSERT_EQ(part.writeItabDescription(itab, shm), PI_OK);
  const std::vector<uint8_t> native = dataOf(part);
  ASSERT_EQ(part.byteswap(false), PI_OK);
  const std::vector<uint8_t> other = dataOf(part);
  // Spot checks: fields of each stage in the other order.
  EXPECT_EQ(std::vector<uint8_t>(other.begin(), other.begin() + 4), bytes({0, 0, 0, 1}));
  EXPECT_EQ(std::vector<uint8_t>(other.begin() + 20, other.begin() + 24), bytes({0, 0, 1, 0}));
  EXPECT_EQ(std::vector<uint8_t>(other.begin() + 68, other.begin() + 70), bytes({0, 2}));
  EXPECT_EQ(std::vector<uint8_t>(other.begin() + 76, other.begin() + 80), bytes({0, 0, 0, 0x11}));
  // Swapping back with true restores the native bytes exactly.
  ASSERT_EQ(part.byteswap(true), PI_OK);
  EXPECT_EQ(dataOf(part), native);
  // A field count that announces more than the data holds.
  part.setLength(72 + 16);
  EXPECT_EQ(part.byteswap(true), PI_NOT_OK);
  part.setLength(11);
  EXPECT_EQ(part.byteswap(true), PI_NOT_OK);
}

// Each stage (preamble, memory descriptor, table descriptor) is converted
// only when the data holds it whole, and every field descriptor that the
// count announces must be there.
TEST(FdaRequestMetadata, ByteSwapConvertsOnlyWholeStages) {
  const VELDRA_FieldDescriptor fields[] = {{1, 2, -3, 0x11, 0x22, 0x33}, {0, 9, 4, 5, 6, 7}};
  VELDRA_ItabDescriptor itab = {24, 48, 1, -1, 0x0102030405060708ll, fields, 2};
  VELDRA_ShmDescriptor shm = {7, nullptr, 0x100, 0x2000, -9};
  PartBuffer b(104, PartKind_Fda_Request_Metadata);
  ASSERT_EQ(FdaRequestMetadata(b.part).writeItabDescription(itab, shm), PI_OK);
  const std::vector<uint8_t> native = dataOf(b.part);
  const struct {
    uint32_t length;
    PI_Retcode rc;
    bool memory, table;
  } cases[] = {{11, PI_NOT_OK, false, false}, {12, PI_OK, false, false}, {31, PI_OK, false, false},
               {32, PI_OK, true, false},      {71, PI_OK, true, false},  {72, PI_NOT_OK, true, true},
               {103, PI_NOT_OK, true, true},  {104, PI_OK, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Each case reads the native bytes as if only `length` of them had arrived.
    protocol_test::ReceivedPart received(native.data(), c.length, 1, PartKind_Fda_Request_Metadata);
    FdaRequestMetadata part(received.part);
    EXPECT_EQ(part.byteswap(false), c.rc);
    const std::vector<uint8_t> d = dataOf(part);
    if (c.length < 12) {
      // A cut preamble fails and leaves the bytes as they were.
      EXPECT_EQ(d, std::vector<uint8_t>(native.begin(), native.begin() + c.length));
      continue;
    }
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 4), bytes({0, 0, 0, 1}));  // transport type
    // The memory descriptor's id 7 and the table descriptor's row size 24.
    if (c.length >= 16) {
      EXPECT_EQ(std::vector<uint8_t>(d.begin() + 12, d.begin() + 16),
                c.memory ? bytes({0, 0, 0, 7}) : bytes({7, 0, 0, 0}));
    }
    if (c.length >= 36) {
      EXPECT_EQ(std::vector<uint8_t>(d.begin() + 32, d.begin() + 36),
                c.table ? bytes({0, 0, 0, 24}) : bytes({24, 0, 0, 0}));
    }
  }
}

TEST(FdaReplyMetadata, PreambleReadersAndByteSwap) {
  PartBuffer b(16, PartKind_Fda_Reply_Metadata);
  FdaReplyMetadata part(b.part);
  // The reply preamble is 8 bytes: the 16-bit major and minor version and the 4-byte metadata
  // length.
  ASSERT_EQ(part.setPreamble({1, 2}, 3), PI_OK);
  ASSERT_EQ(part.appendSerializedMetadata("xyz", 3), PI_OK);
  EXPECT_EQ(dataOf(part), bytes({1, 0, 2, 0, 3, 0, 0, 0, 'x', 'y', 'z'}));
  char out[3];
  EXPECT_EQ(part.readSerializedMetadata(out, 2, 1), PI_OK);
  EXPECT_EQ(std::string(out, 2), "yz");
  // From offset 1, only 2 of the 3 metadata bytes remain, so a read of 3 is refused.
  EXPECT_EQ(part.readSerializedMetadata(out, 3, 1), PI_NOT_OK);
  // The preamble alone converts; one byte short it does not.
  for (uint32_t length : {7u, 8u}) {
    protocol_test::ReceivedPart received(part.getReadData(), length, 1, PartKind_Fda_Reply_Metadata);
    FdaReplyMetadata preamble(received.part);
    // At 7 bytes the preamble is incomplete: the call fails and the bytes stay as they were.
    EXPECT_EQ(preamble.byteswap(), length == 8 ? PI_OK : PI_NOT_OK);
    EXPECT_EQ(dataOf(preamble), length == 8 ? bytes({0, 1, 0, 2, 0, 0, 0, 3}) : bytes({1, 0, 2, 0, 3, 0, 0}));
  }
  ASSERT_EQ(part.byteswap(), PI_OK);
  // Only the preamble is swapped; the metadata bytes keep their order.
  EXPECT_EQ(dataOf(part), bytes({0, 1, 0, 2, 0, 0, 0, 3, 'x', 'y', 'z'}));
}

// Without a part the preamble readers say so instead of reading a header.
TEST(FdaMetadata, ReadersWithoutAPartAreNotOk) {
  TransportTypeEnum t;
  VersionId v;
  uint32_t n;
  char out[4];
  // Default-constructed parts have no buffer behind them.
  const FdaRequestMetadata request;
  EXPECT_EQ(request.getTransportType(t), PI_NOT_OK);
  EXPECT_EQ(request.getProtocolVersionId(v), PI_NOT_OK);
  EXPECT_EQ(request.getSerializedMetadataLength(n), PI_NOT_OK);
  EXPECT_EQ(request.readSerializedMetadata(out, 1, 0), PI_NOT_OK);
  EXPECT_EQ(request.getSerializedMetadataPtr(0, 1), nullptr);
  const FdaReplyMetadata reply;
  EXPECT_EQ(reply.getProtocolVersionId(v), PI_NOT_OK);
  EXPECT_EQ(reply.getSerializedMetadataLength(n), PI_NOT_OK);
  EXPECT_EQ(reply.readSerializedMetadata(out, 1, 0), PI_NOT_OK);
}

}  // namespace
