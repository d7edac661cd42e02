/*
 * Builds and reads the two metadata part layouts: fixed-size entries, then a name area of
 * length-prefixed names. A writer fills the entry at m_currentIndex and appends names through
 * setIdentifier, which moves the end of the name area and returns the name's offset. It then sets
 * the part length to all entry slots plus the used name area and moves the index. A reader builds
 * an iterator over a Part, and MetadataIteratorBase caps the entry count at the data length and
 * places the name area after the counted entries. nameAt checks every length byte and name against
 * the data before yielding it.
 */
#include "api/Communication/Protocol/MetadataParts.hpp"

#include <cstring>

namespace Communication {
namespace Protocol {

using namespace Layout;

namespace {

uint8_t optionBit(ParameterOptionEnum option) {
  // Options 0 to 7 give one bit each, so Readonly (4) gives 0x10. Any other value gives 0, which
  // keeps the shift inside the byte.
  return int(option) >= 0 && int(option) < 8 ? uint8_t(1u << option) : 0;
}

// Lengths 0 and kNoName both mean no name, so nothing is stored and the entry gets kNoName.
bool named(uint32_t length) { return length != 0 && length != kNoName; }

// Free bytes of a name area that starts at areaStart of the data and is
// used up to areaEnd (relative to its start).
uint64_t areaFree(uint32_t bufferSize, uint64_t areaStart, uint64_t areaEnd) {
  // Example: buffer 100, area at 48, area used to 40 leaves 12 bytes, too few for an 12-byte name,
  // which needs 13. When used reaches bufferSize this returns 0 instead of wrapping.
  uint64_t used = areaStart + areaEnd;
  return used < bufferSize ? bufferSize - used : 0;
}

// Appends length byte and name at area + end; the caller checked the room.
uint32_t appendName(unsigned char* area, uint32_t& end, const char* name, uint32_t length) {
  // The offset of the length byte is what an entry stores, and end then points past the name
  // bytes.
  uint32_t at = end;
  area[at] = uint8_t(length);
  std::memcpy(area + at + 1, name, length);
  end = at + 1 + length;
  return at;
}

}  // namespace

MetadataIteratorBase::MetadataIteratorBase(const Part& part, uint32_t entrysize)
    : m_current(nullptr),
      m_data(nullptr),
      m_namedata(nullptr),
      m_position(0),
      m_count(0),
      m_length(0),
      m_entrysize(entrysize) {
  // With no valid part m_current stays null, so begin() equals end().
  if (!part.isValid()) return;
  m_data = part.getReadData();
  m_length = part.getLength();
  const int32_t counted = part.getArgumentCount();
  if (counted <= 0) return;
  const uint64_t whole = m_length / entrysize;
  // The count is capped at whole entries: counted 5, entrysize 24, length 100 gives whole 4, so
  // only 4 entries are yielded.
  m_count = int32_t(uint64_t(counted) < whole ? uint64_t(counted) : whole);
  const uint64_t area = uint64_t(counted) * entrysize;
  // The name area follows all counted entries, not only the whole ones. If that lies past the
  // data, m_namedata stays null and every name reads as none.
  if (area <= m_length) m_namedata = m_data + area;
  if (m_count > 0) m_current = m_data;
}

void MetadataIteratorBase::advance() {
  if (m_current == nullptr) return;
  // Past the last entry m_current becomes null and equals end(). A further advance returns at the
  // null check.
  if (++m_position >= m_count) {
    m_current = nullptr;
    return;
  }
  m_current = m_data + uint64_t(m_position) * m_entrysize;
}

MetadataName MetadataIteratorBase::nameAt(uint32_t offset) const {
  MetadataName none = {nullptr, 0};
  if (offset == kNoName || m_namedata == nullptr) return none;
  // at is relative to m_data so it can be checked against m_length. Area at 48 and offset 10 put
  // the length byte at 58; a length of 5 needs m_length of at least 64.
  const uint64_t at = uint64_t(m_namedata - m_data) + offset;
  if (at >= m_length) return none;
  const uint32_t length = m_data[at];
  if (at + 1 + length > m_length) return none;
  MetadataName name = {m_data + at + 1, length};
  return name;
}

// Reads m_current unchecked, so it must not be called on end().
ParameterMetaData ParameterMetadataPart::ConstIterator::operator*() const {
  const unsigned char* e = m_current;
  ParameterMetaData m;
  m.parameterOptions = e[kParamMetaOptions];
  m.datatype = DataTypeCodeEnum(e[kParamMetaDataType]);
  m.parameterMode = ParameterModeEnum(e[kParamMetaMode]);
  m.length = load<int16_t>(e + kParamMetaLength);
  m.frac = load<uint16_t>(e + kParamMetaFraction);
  m.fieldOffset = load<uint16_t>(e + kParamMetaFieldOffset);
  m.idxInGroup = load<uint16_t>(e + kParamMetaIndexInGroup);
  m.name = nameAt(load<uint32_t>(e + kParamMetaNameOffset));
  return m;
}

ParameterMetadataPart::ConstIterator ParameterMetadataPart::begin() const { return ConstIterator(*this); }
ParameterMetadataPart::ConstIterator ParameterMetadataPart::end() const { return ConstIterator(); }

uint32_t ParameterMetadataPart::setIdentifier(unsigned char* varpart, const char* identifier, uint32_t identifierLength,
                                              PI_Retcode& retCode) {
  // A missing name returns kNoName and leaves retCode as it is.
  if (!named(identifierLength)) return kNoName;
  if (identifierLength > kNameMaxLength || identifier == nullptr) {
    retCode = PI_NOT_OK;
    return kNoName;
  }
  // The area's offset in the data is counted, so the entries before it reduce the free space.
  const uint64_t areaStart = uint64_t(varpart - data());
  if (areaFree(getBufferSize(), areaStart, m_nextParameterOffset) < uint64_t(identifierLength) + 1) {
    retCode = PI_BUFFER_FULL;
    return kNoName;
  }
  return appendName(varpart, m_nextParameterOffset, identifier, identifierLength);
}

PI_Retcode ParameterMetadataPart::addParameterMetaData(ParameterOptionEnum parameterOptions, DataTypeCodeEnum dataType,
                                                       ParameterModeEnum parameterMode, uint16_t frac, int16_t length,
                                                       const char* parameterName, uint32_t parameterNameLength,
                                                       uint16_t fieldOffset, uint16_t idxInGroup) {
  if (!isValid()) return PI_NOT_OK;
  const int32_t n = getArgumentCount();
  // An index at n means every counted entry is already written.
  if (m_currentIndex < 0 || m_currentIndex >= n) return PI_NOT_OK;
  const uint64_t entries = uint64_t(n) * kParameterMetaDataSize;
  // Only the entry slots are checked here; the name's room is checked in setIdentifier.
  if (entries > getBufferSize()) return PI_BUFFER_FULL;
  unsigned char* e = data() + uint64_t(m_currentIndex) * kParameterMetaDataSize;
  e[kParamMetaOptions] = optionBit(parameterOptions);
  e[kParamMetaDataType] = uint8_t(dataType);
  e[kParamMetaMode] = uint8_t(parameterMode);
  e[kParamMetaFiller] = 0;
  store<int16_t>(e + kParamMetaLength, length);
  store<uint16_t>(e + kParamMetaFraction, frac);
  store<uint16_t>(e + kParamMetaFieldOffset, fieldOffset);
  store<uint16_t>(e + kParamMetaIndexInGroup, idxInGroup);
  PI_Retcode rc = PI_OK;
  // The name area always begins after n entries, so the argument count must not change between
  // adds.
  store<uint32_t>(e + kParamMetaNameOffset, setIdentifier(data() + entries, parameterName, parameterNameLength, rc));
  // On failure the entry bytes stay written, but the length and index do not move, so the next add
  // reuses the slot.
  if (rc != PI_OK) return rc;
  // The length covers all n slots, written or not, plus the used name area.
  setLength(uint32_t(entries + m_nextParameterOffset));
  ++m_currentIndex;
  return PI_OK;
}

ResultSetMetaData ResultSetMetaDataPart::ConstIterator::operator*() const {
  const unsigned char* e = m_current;
  ResultSetMetaData m;
  m.parameterOptions = e[kColumnMetaOptions];
  m.datatype = DataTypeCodeEnum(e[kColumnMetaDataType]);
  m.frac = load<uint16_t>(e + kColumnMetaFraction);
  m.length = load<int16_t>(e + kColumnMetaLength);
  m.fieldOffset = load<uint16_t>(e + kColumnMetaFieldOffset);
  m.tableName = nameAt(load<uint32_t>(e + kColumnMetaTableName));
  m.schemaName = nameAt(load<uint32_t>(e + kColumnMetaSchemaName));
  m.columnName = nameAt(load<uint32_t>(e + kColumnMetaColumnName));
  m.columnDisplayName = nameAt(load<uint32_t>(e + kColumnMetaDisplayName));
  return m;
}

ResultSetMetaDataPart::ConstIterator ResultSetMetaDataPart::begin() const { return ConstIterator(*this); }
ResultSetMetaDataPart::ConstIterator ResultSetMetaDataPart::end() const { return ConstIterator(); }

uint32_t ResultSetMetaDataPart::setIdentifier(unsigned char* varpart, const char* identifier, uint32_t identifierLength,
                                              uint32_t& offset, PI_Retcode& retCode) {
  if (!named(identifierLength)) return kNoName;
  if (identifierLength > kNameMaxLength || identifier == nullptr) {
    retCode = PI_NOT_OK;
    return kNoName;
  }
  // The name stored last for this attribute; offset 0 is never reused.
  if (offset != 0 && offset < m_nextIdentiferOffset && varpart[offset] == identifierLength &&
      uint64_t(offset) + 1 + identifierLength <= m_nextIdentiferOffset &&
      std::memcmp(varpart + offset + 1, identifier, identifierLength) == 0)
    return offset;
  // The name differs from the last one stored for this attribute, or none was stored yet, so it is
  // appended.
  const uint64_t areaStart = uint64_t(varpart - data());
  if (areaFree(getBufferSize(), areaStart, m_nextIdentiferOffset) < uint64_t(identifierLength) + 1) {
    retCode = PI_BUFFER_FULL;
    return kNoName;
  }
  offset = appendName(varpart, m_nextIdentiferOffset, identifier, identifierLength);
  return offset;
}

PI_Retcode ResultSetMetaDataPart::addOutputColumnMetaData(ParameterOptionEnum parameterOptions,
                                                          DataTypeCodeEnum dataType, uint16_t frac, int16_t length,
                                                          const char* tableName, uint32_t tableNameLength,
                                                          const char* schemaName, uint32_t schemaNameLength,
                                                          const char* columnName, uint32_t columnNameLength,
                                                          const char* columnDisplayName,
                                                          uint32_t columnDisplayNameLength, uint16_t fieldOffset) {
  if (!isValid()) return PI_NOT_OK;
  const int32_t n = getArgumentCount();
  if (m_currentIndex < 0 || m_currentIndex >= n) return PI_NOT_OK;
  const uint32_t lengths[] = {tableNameLength, schemaNameLength, columnNameLength, columnDisplayNameLength};
  const uint64_t entries = uint64_t(n) * kResultSetMetaDataSize;
  // All names are counted, even ones setIdentifier would reuse, so every write is refused unless
  // all could be appended. Example: n 2 (48 bytes), area used 30, names 5, 6, 0, 5 need 48 + 30 +
  // 6 + 7 + 6 = 97.
  uint64_t need = entries + m_nextIdentiferOffset;
  for (uint32_t l : lengths) {
    if (!named(l)) continue;
    // A name that is too long is refused before any byte is written.
    if (l > kNameMaxLength) return PI_NOT_OK;
    need += uint64_t(l) + 1;
  }
  if (need > getBufferSize()) return PI_BUFFER_FULL;
  unsigned char* e = data() + uint64_t(m_currentIndex) * kResultSetMetaDataSize;
  e[kColumnMetaOptions] = optionBit(parameterOptions);
  e[kColumnMetaDataType] = uint8_t(dataType);
  store<uint16_t>(e + kColumnMetaFraction, frac);
  store<int16_t>(e + kColumnMetaLength, length);
  store<uint16_t>(e + kColumnMetaFieldOffset, fieldOffset);
  unsigned char* area = data() + entries;
  // One rc gathers a failure from any of the four names.
  PI_Retcode rc = PI_OK;
  store<uint32_t>(e + kColumnMetaTableName, setIdentifier(area, tableName, tableNameLength, m_currentTableOffset, rc));
  store<uint32_t>(e + kColumnMetaSchemaName,
                  setIdentifier(area, schemaName, schemaNameLength, m_currentSchemaOffset, rc));
  store<uint32_t>(e + kColumnMetaColumnName,
                  setIdentifier(area, columnName, columnNameLength, m_currentColumnOffset, rc));
  // A display name equal to the column name is stored once.
  uint32_t displayOffset = m_currentColumnOffset;
  // A copy is passed so that appending a distinct display name leaves m_currentColumnOffset on the
  // column name for the next column.
  store<uint32_t>(e + kColumnMetaDisplayName,
                  setIdentifier(area, columnDisplayName, columnDisplayNameLength, displayOffset, rc));
  if (rc != PI_OK) return rc;
  // As for parameters, the length covers all slots plus the used name area, and the index moves
  // only on success.
  setLength(uint32_t(entries + m_nextIdentiferOffset));
  ++m_currentIndex;
  return PI_OK;
}

}  // namespace Protocol
}  // namespace Communication
