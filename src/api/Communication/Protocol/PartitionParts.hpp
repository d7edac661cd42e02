// Partition information (part kind 40), which the server sends for
// statement routing: a 16-byte header, numParameters parameter records,
// then numPartitions assignment records or numRanges range records, both
// lists placed right after the parameter records (Layout.hpp).
//
// Every reader stays inside m_BufferLength: a record that does not lie
// inside the data is PI_NOT_OK, an index past the header's count
// PI_NO_DATA_FOUND.
#ifndef API_COMMUNICATION_PROTOCOL_PARTITIONPARTS_HPP
#define API_COMMUNICATION_PROTOCOL_PARTITIONPARTS_HPP

#include <cstdint>

#include "api/Communication/Protocol/Part.hpp"

namespace Communication {
namespace Protocol {

enum PartitionParameterFunctionEnum : int {
  PartitionParameterFunction_None = 0,
  PartitionParameterFunction_Year = 1,
  PartitionParameterFunction_Month = 2
};

enum RangeComparisonFunctionEnum : int {
  RangeComparisonFunction_GT = 0,
  RangeComparisonFunction_GE = 1,
  RangeComparisonFunction_EQ = 2,
  RangeComparisonFunction_NE = 3,
  RangeComparisonFunction_LE = 4,
  RangeComparisonFunction_LT = 5,
  RangeComparisonFunction_None = 6
};

struct PartitionInformationData {
  PartitionMethodEnum partitionMethod;
  uint32_t numRanges;
  uint32_t numParameters;
  uint32_t numPartitions;
};

struct PartitionParameterInfo {
  int32_t parameterIndex;
  PartitionParameterFunctionEnum parameterFunction;
  uint8_t attributeType;
  RangeComparisonFunctionEnum comparisonFunction;
};

struct PartitionAssignmentInfo {
  int32_t partitionNumber;
  int32_t volumeid;
};

// The range record at an offset of a part's data: volume id, multi-value
// byte and two variable-length values, padded to 8.
class PartitionRangeInfo {
 public:
  PartitionRangeInfo() : m_offset(0), m_size(0) {}
  PartitionRangeInfo(const Part& part, uint32_t offset);

  // The whole record (head and both values) lies inside the data.
  bool isValid() const { return m_size != 0; }
  int32_t getVolumeID() const;
  bool isMultiValueRange() const;
  // The values: their bytes and length; null with length 0xFFFFFFFF for a
  // null value.
  const unsigned char* getFromValue(uint32_t& length) const {
    return value(m_offset + Layout::kPartitionRangeFromPart, length);
  }
  const unsigned char* getToValue(uint32_t& length) const;
  // The record's size rounded up to 8; 0 when it is not whole.
  uint32_t getSize() const { return m_size; }
  uint32_t getOffset() const { return m_offset; }

  // Convert the volume id and the 2- or 4-byte lengths of both values
  // between the byte orders; the record's size (the native lengths
  // decide it), 0 when the record does not lie inside the data (then the
  // walk ends; what lay inside may be converted).
  uint32_t swapToNative() { return swap(true); }
  uint32_t swapFromNative() { return swap(false); }

 private:
  const unsigned char* value(uint32_t offset, uint32_t& length) const;
  uint32_t swap(bool toNative);

  Part m_part;
  uint32_t m_offset;
  uint32_t m_size;
};

class PartitionInformationPart : public Part {
 public:
  PartitionInformationPart() {}
  explicit PartitionInformationPart(const Part& part) : Part(part) {}

  PI_Retcode getPartitionInformation(PartitionInformationData& info) const;
  // Record index (0-based) of each list.
  PI_Retcode getParameterInfo(uint32_t index, PartitionParameterInfo& info) const;
  PI_Retcode getAssignmentInfo(uint32_t index, PartitionAssignmentInfo& info) const;
  // The range record index, found by walking the records before it; an
  // invalid record when it or one before it is not whole or the index is
  // past the count.
  PartitionRangeInfo getRangeInfo(uint32_t index) const;

 private:
  // Offset of the first record after the parameter records.
  bool listStart(uint64_t& offset, PartitionInformationData& info) const;
};

}  // namespace Protocol
}  // namespace Communication

#endif
