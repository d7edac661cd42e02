/*
 * Writes and reads LOB descriptors in the data of the read-LOB, write-LOB and find-LOB request and
 * reply parts. Every field goes through Layout offsets and store/load, not through structs.
 * Writers check fits() before writing at getWriteData(), then advance setLength and, for the
 * indexed parts, AddArgument. Readers keep a cursor in m_index and/or m_offset, and read a
 * descriptor only after checking its bounds against getLength(). Read-LOB reply chunks are
 * committed late: m_currLOBDataLen holds the pending chunk length until the next addLOBDescriptor
 * or close() passes it to ExtendLength.
 */
#include "api/Communication/Protocol/LOBParts.hpp"

#include <cstring>

namespace Communication {
namespace Protocol {

using namespace Layout;

PI_Retcode ReadLOBRequestPart::addLOBRequest(const void* locatorid, int64_t readoffset, uint32_t readlength) {
  if (!isValid()) return PI_NOT_OK;
  if (!fits(kReadLOBRequestSize)) return PI_BUFFER_FULL;
  unsigned char* p = getWriteData();
  std::memcpy(p + kReadLOBRequestLocator, locatorid, kIdentifierSize);
  store<int64_t>(p + kReadLOBRequestOffset, readoffset);
  store<uint32_t>(p + kReadLOBRequestLength, readlength);
  // The 4-byte filler is written as 0 so that the whole 24-byte descriptor is defined.
  store<uint32_t>(p + kReadLOBRequestFiller, 0);
  setLength(getLength() + kReadLOBRequestSize);
  AddArgument();
  return PI_OK;
}

PI_Retcode ReadLOBRequestPart::field(size_t at, void* value, uint32_t size) const {
  if (!isValid()) return PI_NOT_OK;
  if (m_index < 0 || m_index >= getArgumentCount()) return PI_NO_DATA_FOUND;
  // The record offset is computed in 64 bits. For example, m_index 2 gives 48, and the next check
  // needs 48 + 24 = 72 <= length. An argument count larger than the data then yields
  // PI_NO_DATA_FOUND instead of a read past the data.
  uint64_t record = uint64_t(m_index) * kReadLOBRequestSize;
  if (record + kReadLOBRequestSize > getLength()) return PI_NO_DATA_FOUND;
  return getData(value, uint32_t(record + at), size);
}

PI_Retcode ReadLOBRequestPart::getLocatorID(void* locatorID) const {
  return field(kReadLOBRequestLocator, locatorID, kIdentifierSize);
}
PI_Retcode ReadLOBRequestPart::getReadOffset(int64_t& offset) const { return field(kReadLOBRequestOffset, &offset, 8); }
PI_Retcode ReadLOBRequestPart::getChunkReadLength(uint32_t& readLength) const {
  return field(kReadLOBRequestLength, &readLength, 4);
}

PI_Retcode ReadLOBReplyPart::addLOBDescriptor(const void* locatorID, uint8_t options, uint32_t readLength) {
  if (!isValid()) return PI_BUFFER_FULL;
  // The chunk the caller wrote after the previous descriptor is committed first. If that fails,
  // the pending length stays as it was.
  if (ExtendLength(m_currLOBDataLen) != PI_OK) return PI_BUFFER_FULL;
  // The pending length is cleared before the fits check, so a PI_BUFFER_FULL below cannot make a
  // later close() commit the same chunk twice.
  m_currLOBDataLen = 0;
  if (!fits(kReadLOBReplySize)) return PI_BUFFER_FULL;
  unsigned char* p = getWriteData();
  std::memcpy(p, locatorID, kIdentifierSize);
  p[kLOBOptionsOffset] = options;
  store<uint32_t>(p + kLOBLengthOffset, readLength);
  std::memset(p + kReadLOBReplyFiller, 0, kReadLOBReplySize - kReadLOBReplyFiller);
  setLength(getLength() + kReadLOBReplySize);
  AddArgument();
  // The pending length is set only once the descriptor is counted. GetLOBDataPointer now points
  // just past these 16 bytes.
  m_currLOBDataLen = readLength;
  return PI_OK;
}

void ReadLOBReplyPart::close() {
  // The pending length is cleared only on success, so a failed commit can still be retried.
  if (isValid() && ExtendLength(m_currLOBDataLen) == PI_OK) m_currLOBDataLen = 0;
}

PI_Retcode ReadLOBReplyPart::getLocatorID(void* locatorID) const {
  return getData(locatorID, m_offset, kIdentifierSize);
}

PI_Retcode ReadLOBReplyPart::getOptions(uint8_t& options) const {
  return getData(&options, m_offset + kLOBOptionsOffset, 1);
}

PI_Retcode ReadLOBReplyPart::getLOBChunk(const unsigned char*& chunk, uint32_t& chunkLength) const {
  if (!isValid()) return PI_NOT_OK;
  uint64_t have = getLength();
  // The 16-byte head must lie inside the data before its length field is loaded.
  if (uint64_t(m_offset) + kReadLOBReplySize > have) return PI_NOT_OK;
  uint64_t length = load<uint32_t>(getReadData() + m_offset + kLOBLengthOffset);
  // The length is a uint64_t, so the sum cannot wrap. For example, with m_offset 0 and a chunk
  // length of 100, the data must hold at least 116 bytes.
  if (m_offset + kReadLOBReplySize + length > have) return PI_NOT_OK;
  chunk = getReadData() + m_offset + kReadLOBReplySize;
  chunkLength = uint32_t(length);
  return PI_OK;
}

PI_Retcode ReadLOBReplyPart::getChunkReadLength(uint32_t& readLength) const {
  const unsigned char* chunk;
  return getLOBChunk(chunk, readLength);
}

PI_Retcode ReadLOBReplyPart::nextLOB() {
  if (!isValid() || m_index >= getArgumentCount()) return PI_NO_DATA_FOUND;
  const unsigned char* chunk;
  uint32_t length;
  if (getLOBChunk(chunk, length) != PI_OK) return PI_NOT_OK;
  ++m_index;
  // For example, a chunk of 100 at offset 0 moves m_offset to 116, the next descriptor's head.
  m_offset = uint32_t(m_offset + kReadLOBReplySize + length);
  return PI_OK;
}

const unsigned char* ReadLOBReplyPart::GetLOBData(uint32_t& readLength) const {
  if (!isValid()) {
    readLength = 0;
    return nullptr;
  }
  // The length returned covers every descriptor and chunk written so far, not only the current
  // one.
  readLength = getLength();
  return getReadData();
}

PI_Retcode WriteLOBRequestPart::addLOBDescriptor(const void* locatorID, uint8_t options, int64_t writeOffset,
                                                 const void* chunk, uint32_t chunkLength) {
  // The sum is taken in 64 bits, so a chunkLength near 2^32 cannot wrap into a small request.
  if (!fits(uint64_t(kWriteLOBRequestSize) + chunkLength)) return PI_BUFFER_FULL;
  unsigned char* p = getWriteData();
  std::memcpy(p, locatorID, kIdentifierSize);
  p[kLOBOptionsOffset] = options;
  store<int64_t>(p + kWriteLOBOffset, writeOffset);
  store<uint32_t>(p + kWriteLOBLength, chunkLength);
  // The copy is skipped for an empty chunk, so a null chunk pointer with length 0 never reaches
  // memcpy.
  if (chunkLength != 0) std::memcpy(p + kWriteLOBRequestSize, chunk, chunkLength);
  setLength(uint32_t(getLength() + kWriteLOBRequestSize + chunkLength));
  AddArgument();
  return PI_OK;
}

PI_Retcode WriteLOBRequestPart::field(size_t at, void* value, uint32_t size) const {
  if (!isValid()) return PI_NOT_OK;
  // Only the 21-byte head is checked here. nextLOB checks the chunk.
  if (uint64_t(m_offset) + kWriteLOBRequestSize > getLength()) return PI_NOT_OK;
  return getData(value, uint32_t(m_offset + at), size);
}

PI_Retcode WriteLOBRequestPart::getLocatorID(void* locatorID) const { return field(0, locatorID, kIdentifierSize); }
PI_Retcode WriteLOBRequestPart::getOptions(uint8_t& options) const { return field(kLOBOptionsOffset, &options, 1); }
PI_Retcode WriteLOBRequestPart::getWriteOffset(int64_t& offset) const { return field(kWriteLOBOffset, &offset, 8); }
PI_Retcode WriteLOBRequestPart::getChunkLength(uint32_t& chunkLength) const {
  return field(kWriteLOBLength, &chunkLength, 4);
}

const unsigned char* WriteLOBRequestPart::GetLOBDataPointer() const {
  if (!isValid() || uint64_t(m_offset) + kWriteLOBRequestSize > getLength()) return nullptr;
  return getReadData() + m_offset + kWriteLOBRequestSize;
}

PI_Retcode WriteLOBRequestPart::nextLOB() {
  if (!isValid()) return PI_NO_DATA_FOUND;
  // At the last descriptor m_index still rises, so repeated calls keep returning PI_NO_DATA_FOUND
  // while m_offset stays.
  if (m_index + 1 >= getArgumentCount()) {
    ++m_index;
    return PI_NO_DATA_FOUND;
  }
  uint32_t length;
  if (getChunkLength(length) != PI_OK) return PI_NOT_OK;
  // For example, at offset 0 with a 10-byte chunk, the next descriptor starts at 31.
  uint64_t next = uint64_t(m_offset) + kWriteLOBRequestSize + length;
  if (next > getLength()) return PI_NOT_OK;
  ++m_index;
  m_offset = uint32_t(next);
  return PI_OK;
}

PI_Retcode WriteLOBReplyPart::addLOBDescriptor(const void* locatorID) {
  if (!isValid()) return PI_NOT_OK;
  return appendRecord(locatorID, kIdentifierSize, false);
}

PI_Retcode WriteLOBReplyPart::nextLOB() {
  if (!isValid() || int64_t(m_index) + 1 >= getArgumentCount()) return PI_NO_DATA_FOUND;
  ++m_index;
  // Records are fixed at 8 bytes, so the offset follows from the index: index 3 gives 24.
  m_offset = uint32_t(uint64_t(m_index) * kIdentifierSize);
  return PI_OK;
}

PI_Retcode FindLOBRequestPart::addRequest(const void* locatorID, int64_t offset, uint32_t patternLength,
                                          const void* pattern) {
  // Patterns are capped at 256 bytes, although the area holds 260.
  if (!isValid() || patternLength > kFindLOBPatternMax) return PI_NOT_OK;
  if (!fits(kFindLOBRequestSize)) return PI_BUFFER_FULL;
  unsigned char* p = getWriteData();
  std::memcpy(p, locatorID, kIdentifierSize);
  store<int64_t>(p + kFindLOBOffset, offset);
  store<uint32_t>(p + kFindLOBPatternLength, patternLength);
  // The whole 260-byte area is zeroed, so the bytes past patternLength are 0.
  std::memset(p + kFindLOBPattern, 0, kFindLOBPatternArea);
  if (patternLength != 0) std::memcpy(p + kFindLOBPattern, pattern, patternLength);
  setLength(getLength() + kFindLOBRequestSize);
  return PI_OK;
}

PI_Retcode FindLOBRequestPart::getFindOffset(int64_t& offset) const {
  // The getters read only the entry at the start of the data, at fixed offsets.
  return whole() ? getData(&offset, kFindLOBOffset, 8) : PI_NOT_OK;
}
PI_Retcode FindLOBRequestPart::getPatternLength(uint32_t& patternLength) const {
  return whole() ? getData(&patternLength, kFindLOBPatternLength, 4) : PI_NOT_OK;
}
PI_Retcode FindLOBRequestPart::getPattern(void* pattern) const {
  // The call always copies 256 bytes whatever the pattern length, so the caller's buffer must hold
  // 256.
  return whole() ? getData(pattern, kFindLOBPattern, kFindLOBPatternMax) : PI_NOT_OK;
}

PI_Retcode FindLOBReplyPart::addOffset(int64_t offset) {
  if (!fits(8)) return PI_BUFFER_FULL;
  AddArgument(&offset, 8);
  return PI_OK;
}

PI_Retcode FindLOBReplyPart::getNextOffset(int64_t& offset) {
  if (!isValid()) return PI_NOT_OK;
  // The argument index follows from the cursor. For example, m_offset 16 gives index 2, and both
  // the count and the data length must reach past it.
  uint64_t index = m_offset / 8;
  if (int64_t(index) >= getArgumentCount() || uint64_t(m_offset) + 8 > getLength()) return PI_NO_DATA_FOUND;
  getData(&offset, m_offset, 8);
  m_offset += 8;
  return PI_OK;
}

}  // namespace Protocol
}  // namespace Communication
