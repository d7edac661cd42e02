/*
 * Reads the partition information part: a fixed header with three counts, then fixed-size
 * parameter records, then a list that starts right after them and holds either fixed-size
 * assignment records or variable-length range records. PartitionInformationPart reads the header
 * again on every call and derives each record's offset from its counts, so nothing is cached
 * between calls. Range records have no fixed size, so getRangeInfo builds a PartitionRangeInfo at
 * each offset in turn and steps by its padded size. A PartitionRangeInfo keeps a copy of the Part
 * view and its offset, and reads fields only while its size is non-zero.
 */
#include "api/Communication/Protocol/PartitionParts.hpp"

namespace Communication {
namespace Protocol {

using namespace Layout;

PartitionRangeInfo::PartitionRangeInfo(const Part& part, uint32_t offset) : m_part(part), m_offset(offset), m_size(0) {
  // The 64-bit sum stops an offset near 2^32 from wrapping past the check; a head that does not
  // fit leaves m_size at 0, so the record stays invalid.
  if (!part.isValid() || uint64_t(offset) + kPartitionRangeFromPart > part.getLength()) return;
  uint32_t at = offset + uint32_t(kPartitionRangeFromPart), length;
  // The from and to values lie back to back after the head, and each of them must move the cursor.
  for (int i = 0; i < 2; ++i) {
    const uint32_t before = at;
    // A null value (255) moves by one, a field by its size; anything that
    // does not lie inside the data leaves the offset where it was.
    part.getNextVariableLengthString(at, length);
    // m_size is still 0 here, so isValid() reports the record as not whole.
    if (at == before) return;
  }
  // The size runs from the record's offset to the end of the second value, rounded up to 8 so the
  // next record starts aligned; e.g. offset 40 and end 61 give 21, then 24.
  const uint64_t size = round8(uint64_t(at) - offset);
  // A size past 32 bits keeps the record invalid rather than storing a truncated size.
  if (size > 0xFFFFFFFFu) return;
  m_size = uint32_t(size);
}

int32_t PartitionRangeInfo::getVolumeID() const {
  // 0 is returned both for an invalid record and for a stored volume id of 0.
  return isValid() ? load<int32_t>(m_part.getReadData() + m_offset + kPartitionRangeVolume) : 0;
}

bool PartitionRangeInfo::isMultiValueRange() const {
  return isValid() && m_part.getReadData()[m_offset + kPartitionRangeMultiValue] != 0;
}

// Only reached for records whose constructor saw both values move the cursor.
const unsigned char* PartitionRangeInfo::value(uint32_t offset, uint32_t& length) const {
  length = 0;
  if (!isValid()) return nullptr;
  return m_part.getNextVariableLengthString(offset, length);
}

const unsigned char* PartitionRangeInfo::getToValue(uint32_t& length) const {
  length = 0;
  if (!isValid()) return nullptr;
  // The to value has no fixed offset, so the from value is skipped first; length ends up as the
  // second value's length.
  uint32_t at = m_offset + uint32_t(kPartitionRangeFromPart);
  m_part.getNextVariableLengthString(at, length);
  return m_part.getNextVariableLengthString(at, length);
}

bool PartitionInformationPart::listStart(uint64_t& offset, PartitionInformationData& info) const {
  if (getPartitionInformation(info) != PI_OK) return false;
  // Parameter records have a fixed size, so 3 parameters put the list at kPartitionHeaderSize + 3
  // * kPartitionParameterSize; the 64-bit product cannot wrap.
  offset = kPartitionHeaderSize + uint64_t(info.numParameters) * kPartitionParameterSize;
  return true;
}

PI_Retcode PartitionInformationPart::getPartitionInformation(PartitionInformationData& info) const {
  // Every reader calls this first, so a part shorter than the header is PI_NOT_OK everywhere.
  if (!isValid() || getLength() < kPartitionHeaderSize) return PI_NOT_OK;
  const unsigned char* d = getReadData();
  info.partitionMethod = PartitionMethodEnum(d[kPartitionMethod]);
  info.numRanges = load<uint32_t>(d + kPartitionNumRanges);
  info.numParameters = load<uint32_t>(d + kPartitionNumParameters);
  info.numPartitions = load<uint32_t>(d + kPartitionNumPartitions);
  return PI_OK;
}

PI_Retcode PartitionInformationPart::getParameterInfo(uint32_t index, PartitionParameterInfo& info) const {
  PartitionInformationData header;
  if (getPartitionInformation(header) != PI_OK) return PI_NOT_OK;
  // The count is checked before the bounds, so an index past it is PI_NO_DATA_FOUND even in a
  // short part.
  if (index >= header.numParameters) return PI_NO_DATA_FOUND;
  const uint64_t at = kPartitionHeaderSize + uint64_t(index) * kPartitionParameterSize;
  // The counts come from the data itself, so each record is checked against getLength() as well.
  if (at + kPartitionParameterSize > getLength()) return PI_NOT_OK;
  const unsigned char* r = getReadData() + at;
  info.parameterIndex = load<int32_t>(r + kPartitionParameterIndex);
  info.parameterFunction = PartitionParameterFunctionEnum(r[kPartitionParameterFunction]);
  info.attributeType = r[kPartitionAttributeType];
  info.comparisonFunction = RangeComparisonFunctionEnum(r[kPartitionComparisonFunction]);
  return PI_OK;
}

PI_Retcode PartitionInformationPart::getAssignmentInfo(uint32_t index, PartitionAssignmentInfo& info) const {
  PartitionInformationData header;
  uint64_t start;
  if (!listStart(start, header)) return PI_NOT_OK;
  if (index >= header.numPartitions) return PI_NO_DATA_FOUND;
  const uint64_t at = start + uint64_t(index) * kPartitionAssignmentSize;
  if (at + kPartitionAssignmentSize > getLength()) return PI_NOT_OK;
  const unsigned char* r = getReadData() + at;
  info.partitionNumber = load<int32_t>(r + kPartitionAssignmentNumber);
  info.volumeid = load<int32_t>(r + kPartitionAssignmentVolume);
  return PI_OK;
}

PartitionRangeInfo PartitionInformationPart::getRangeInfo(uint32_t index) const {
  PartitionInformationData header;
  uint64_t at;
  if (!listStart(at, header) || index >= header.numRanges) return PartitionRangeInfo();
  for (uint32_t i = 0;; ++i) {
    // Stopping once past the length keeps the uint32_t cast below from wrapping.
    if (at > getLength()) return PartitionRangeInfo();
    PartitionRangeInfo range(*this, uint32_t(at));
    // An invalid record is handed back as is, so the walk never steps by a size of 0.
    if (!range.isValid() || i == index) return range;
    // getSize() is at least 8 here, so every step moves forward.
    at += range.getSize();
  }
}

}  // namespace Protocol
}  // namespace Communication
