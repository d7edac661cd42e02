// Partition information as the python3 writer lays it out (result_parts.py),
// in both byte orders: the readers, the conversion of each range record,
// and data cut short anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/Communication/Protocol/PartitionParts.hpp"
#include "api/Communication/Protocol/packet_builder.h"
#include "api/Communication/Protocol/protocol_support.h"

namespace {

using namespace Communication::Protocol;
using protocol_test::goldenPart;
using protocol_test::PartBuffer;

// A part holding data, with room for nothing more.
struct Loaded {
  explicit Loaded(const std::vector<uint8_t>& data, uint32_t length = 0xFFFFFFFF)
      : b(uint32_t(data.size()), PartKind_PartitionInformation), part(b.part) {
    part.AddData(data.data(), uint32_t(data.size()));
    part.SetArgumentCount(1);
    if (length != 0xFFFFFFFF) part.setLength(length);
  }
  std::vector<uint8_t> data() const { return protocol_test::dataOf(part); }
  PartBuffer b;
  PartitionInformationPart part;
};

TEST(PartitionInformationPart, ReadsParametersAndAssignments) {
  const protocol_test::GoldenPart golden = goldenPart("partition_hash_le");
  Loaded l(golden.data);
  PartitionInformationData info;
  ASSERT_EQ(l.part.getPartitionInformation(info), PI_OK);
  EXPECT_EQ(info.partitionMethod, PartitionMethod_Hash);
  EXPECT_EQ(info.numParameters, uint32_t(golden.fact("parameters")));
  EXPECT_EQ(info.numPartitions, uint32_t(golden.fact("partitions")));
  EXPECT_EQ(info.numRanges, 0u);
  PartitionParameterInfo p;
  ASSERT_EQ(l.part.getParameterInfo(1, p), PI_OK);
  EXPECT_EQ(p.parameterIndex, 2);
  EXPECT_EQ(p.parameterFunction, PartitionParameterFunction_Year);
  EXPECT_EQ(p.attributeType, 61);
  EXPECT_EQ(p.comparisonFunction, RangeComparisonFunction_None);
  EXPECT_EQ(l.part.getParameterInfo(2, p), PI_NO_DATA_FOUND);
  const PartitionAssignmentInfo want[] = {{0, 11}, {1, 12}, {-1, 13}};
  for (uint32_t i = 0; i < 3; ++i) {
    PartitionAssignmentInfo a;
    ASSERT_EQ(l.part.getAssignmentInfo(i, a), PI_OK);
    EXPECT_EQ(a.partitionNumber, want[i].partitionNumber);
    EXPECT_EQ(a.volumeid, want[i].volumeid);
  }
  PartitionAssignmentInfo a;
  EXPECT_EQ(l.part.getAssignmentInfo(3, a), PI_NO_DATA_FOUND);
  EXPECT_FALSE(l.part.getRangeInfo(0).isValid());
}

TEST(PartitionInformationPart, ReadsRangeRecordsPaddedToEight) {
  const protocol_test::GoldenPart golden = goldenPart("partition_range_le");
  Loaded l(golden.data);
  const struct {
    int32_t volume;
    bool multi;
    std::string from, to;  // "<null>" for a null value
  } want[] = {{5, false, "2024", "<null>"},
              {6, true, std::string(reinterpret_cast<const char*>(golden.data.data()) + 40 + 8, 300), "z"},
              {-7, false, "<null>", "<null>"}};
  auto text = [](const unsigned char* p, uint32_t length) {
    return p == nullptr ? std::string(length == 0xFFFFFFFF ? "<null>" : "<bad>")
                        : std::string(reinterpret_cast<const char*>(p), length);
  };
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    PartitionRangeInfo r = l.part.getRangeInfo(i);
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ(r.getOffset(), uint32_t(golden.fact("range_offsets", i)));
    EXPECT_EQ(r.getVolumeID(), want[i].volume);
    EXPECT_EQ(r.isMultiValueRange(), want[i].multi);
    uint32_t length;
    const unsigned char* from = r.getFromValue(length);
    EXPECT_EQ(text(from, length), want[i].from);
    const unsigned char* to = r.getToValue(length);
    EXPECT_EQ(text(to, length), want[i].to);
    EXPECT_EQ(r.getSize() % 8, 0u);
  }
  EXPECT_FALSE(l.part.getRangeInfo(3).isValid());
}

// Parameter and assignment records are read only whole: the hash part's
// second parameter record ends at 32, its third assignment record at 56.
TEST(PartitionInformationPart, RecordsAreReadUpToTheDataEnd) {
  const protocol_test::GoldenPart golden = goldenPart("partition_hash_le");
  ASSERT_EQ(golden.data.size(), 56u);
  const struct {
    uint32_t length;
    PI_Retcode parameter, assignment;
  } cases[] = {{31, PI_NOT_OK, PI_NOT_OK}, {32, PI_OK, PI_NOT_OK}, {55, PI_OK, PI_NOT_OK}, {56, PI_OK, PI_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Loaded l(std::vector<uint8_t>(golden.data.begin(), golden.data.begin() + c.length));
    PartitionParameterInfo p;
    EXPECT_EQ(l.part.getParameterInfo(1, p), c.parameter);
    PartitionAssignmentInfo a;
    EXPECT_EQ(l.part.getAssignmentInfo(2, a), c.assignment);
  }
}

// A range record whose last value ends the data, without its padding, is
// whole: converting it gives its padded size in both directions.
TEST(PartitionInformationPart, ALastRangeWithoutPaddingConverts) {
  const protocol_test::GoldenPart golden = goldenPart("partition_range_le");
  const uint32_t last = uint32_t(golden.fact("range_offsets", 2));
  // Volume id, multi-value byte and two null values: 7 bytes.
  Loaded l(std::vector<uint8_t>(golden.data.begin(), golden.data.begin() + last + 7));
  PartitionRangeInfo range = l.part.getRangeInfo(2);
  ASSERT_TRUE(range.isValid());
  EXPECT_EQ(range.getSize(), 8u);
  EXPECT_EQ(range.swapFromNative(), 8u);
  EXPECT_EQ(range.swapToNative(), 8u);
  EXPECT_TRUE(range.isValid());
  EXPECT_EQ(range.getVolumeID(), -7);
}

// Part::swapToNative and swapFromNative convert the python writer's
// big-endian data into its little-endian data and back.
TEST(PartitionInformationPart, ByteOrderMatchesThePythonWriter) {
  for (const char* name : {"partition_hash", "partition_range"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> le = goldenPart(std::string(name) + "_le").data;
    const std::vector<uint8_t> be = goldenPart(std::string(name) + "_be").data;
    Loaded l(be);
    Part::swapToNative(l.part.getRawPart());
    EXPECT_EQ(l.data(), le) << protocol_test::firstDifference(l.data(), le);
    Part::swapFromNative(l.part.getRawPart());
    EXPECT_EQ(l.data(), be) << protocol_test::firstDifference(l.data(), be);
  }
}

// Cut anywhere, nothing is read or converted past the data (ASan watches
// the heap block that ends with it).
TEST(PartitionInformationPart, DataCutShortAnywhere) {
  const protocol_test::GoldenPart golden = goldenPart("partition_range_be");
  for (uint32_t cut = 0; cut < golden.data.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> head(golden.data.begin(), golden.data.begin() + cut);
    Loaded l(head);
    Part::swapToNative(l.part.getRawPart());
    PartitionInformationData info;
    if (l.part.getPartitionInformation(info) != PI_OK) {
      EXPECT_LT(cut, 16u);
      continue;
    }
    for (uint32_t i = 0; i < info.numRanges; ++i) {
      PartitionRangeInfo r = l.part.getRangeInfo(i);
      if (!r.isValid()) break;
      EXPECT_LE(uint64_t(r.getOffset()) + 5, cut);
      uint32_t length;
      const unsigned char* to = r.getToValue(length);
      if (to != nullptr) {
        EXPECT_LE(to + length, l.part.getReadData() + cut);
      }
    }
  }
}

}  // namespace
