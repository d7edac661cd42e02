// LOB descriptors (Layout.hpp): read-LOB requests and replies, write-LOB
// requests and replies, find-LOB requests and replies.
//
// A read-LOB reply is written descriptor by descriptor: addLOBDescriptor
// writes the 16-byte descriptor and the caller writes the chunk at
// GetLOBDataPointer(); the next addLOBDescriptor, or close() when the
// segment closes the part, commits that chunk.
//
// Readers of received descriptors stay inside m_BufferLength: a descriptor
// is read only when its head and its chunk lie inside the data, otherwise
// PI_NOT_OK.
#ifndef API_COMMUNICATION_PROTOCOL_LOBPARTS_HPP
#define API_COMMUNICATION_PROTOCOL_LOBPARTS_HPP

#include <cstdint>

#include "api/Communication/Protocol/IdentifierParts.hpp"
#include "api/Communication/Protocol/Part.hpp"

namespace Communication {
namespace Protocol {

// Part kind 17: 24-byte descriptors.
class ReadLOBRequestPart : public IndexedPart {
 public:
  ReadLOBRequestPart() {}
  explicit ReadLOBRequestPart(const Part& part) : IndexedPart(part) {}
  // PI_NOT_OK without a part, PI_BUFFER_FULL with 23 free bytes or fewer.
  PI_Retcode addLOBRequest(const void* locatorid, int64_t readoffset, uint32_t readlength);
  // Fields of descriptor m_index.
  PI_Retcode getLocatorID(void* locatorID) const;
  PI_Retcode getReadOffset(int64_t& offset) const;
  PI_Retcode getChunkReadLength(uint32_t& readLength) const;

 private:
  PI_Retcode field(size_t at, void* value, uint32_t size) const;
};

// Part kind 18: 16-byte descriptors, each followed by its chunk.
class ReadLOBReplyPart : public IndexedPart {
 public:
  ReadLOBReplyPart() : m_offset(0), m_currLOBDataLen(0) {}
  explicit ReadLOBReplyPart(const Part& part) : IndexedPart(part), m_offset(0), m_currLOBDataLen(0) {}

  // Commits the previous chunk (PI_BUFFER_FULL when it does not fit), then
  // appends locator id, options, readLength and 3 zero bytes and counts the
  // descriptor (PI_BUFFER_FULL, nothing counted, when the 16 bytes do not
  // fit); readLength is then the pending chunk.
  PI_Retcode addLOBDescriptor(const void* locatorID, uint8_t options, uint32_t readLength);
  // Where the pending chunk goes.
  unsigned char* GetLOBDataPointer() const { return getWriteData(); }
  // Commits the pending chunk when it fits.
  void close() override;

  // The descriptor at m_offset.
  PI_Retcode getLocatorID(void* locatorID) const;
  PI_Retcode getOptions(uint8_t& options) const;
  PI_Retcode getChunkReadLength(uint32_t& readLength) const;
  // The chunk's bytes and length.
  PI_Retcode getLOBChunk(const unsigned char*& chunk, uint32_t& chunkLength) const;
  // PI_NO_DATA_FOUND when m_index >= count; else moves past the current
  // descriptor and its chunk (PI_NOT_OK, nothing moved, when they do not
  // lie inside the data).
  PI_Retcode nextLOB();
  // The whole data and its length.
  const unsigned char* GetLOBData(uint32_t& readLength) const;
  uint32_t getOffset() const { return m_offset; }

 private:
  uint32_t m_offset;
  uint32_t m_currLOBDataLen;
};

// Part kind 28: 21-byte descriptors, each followed by its chunk.
class WriteLOBRequestPart : public IndexedPart {
 public:
  WriteLOBRequestPart() : m_offset(0) {}
  explicit WriteLOBRequestPart(const Part& part) : IndexedPart(part), m_offset(0) {}

  // Appends a descriptor and its chunk and counts it; PI_BUFFER_FULL when
  // they do not fit.
  PI_Retcode addLOBDescriptor(const void* locatorID, uint8_t options, int64_t writeOffset, const void* chunk,
                              uint32_t chunkLength);
  // The descriptor at m_offset; PI_NOT_OK when its head is not inside the
  // data.
  PI_Retcode getLocatorID(void* locatorID) const;
  PI_Retcode getOptions(uint8_t& options) const;
  PI_Retcode getWriteOffset(int64_t& offset) const;
  PI_Retcode getChunkLength(uint32_t& chunkLength) const;
  // data + m_offset + 21 when that is inside the data, else null.
  const unsigned char* GetLOBDataPointer() const;
  // Raises m_index: PI_NO_DATA_FOUND when it reaches the count (m_offset
  // stays); else m_offset moves past the chunk (PI_NOT_OK, nothing moved,
  // when descriptor and chunk do not lie inside the data).
  PI_Retcode nextLOB();
  uint32_t getOffset() const { return m_offset; }

 private:
  PI_Retcode field(size_t at, void* value, uint32_t size) const;
  uint32_t m_offset;
};

// Part kind 30: one locator id per argument.
class WriteLOBReplyPart : public IndexedPart {
 public:
  WriteLOBReplyPart() : m_offset(0) {}
  explicit WriteLOBReplyPart(const Part& part) : IndexedPart(part), m_offset(0) {}
  PI_Retcode addLOBDescriptor(const void* locatorID);
  PI_Retcode getLocatorID(void* locatorID) const { return readRecord(locatorID, Layout::kIdentifierSize); }
  // PI_NO_DATA_FOUND at the last descriptor, else the next one.
  PI_Retcode nextLOB();

 private:
  uint32_t m_offset;
};

// Part kind 49: 280-byte entries; the argument count is the caller's.
class FindLOBRequestPart : public Part {
 public:
  FindLOBRequestPart() {}
  explicit FindLOBRequestPart(const Part& part) : Part(part) {}
  // PI_NOT_OK for a pattern above 256 bytes or without a part;
  // PI_BUFFER_FULL, nothing written, when 280 bytes are not free.
  PI_Retcode addRequest(const void* locatorID, int64_t offset, uint32_t patternLength, const void* pattern);
  // The entry at the start of the data; PI_NOT_OK when it is not whole.
  PI_Retcode getLocatorID(void* locatorID) const { return getData(locatorID, 0, Layout::kIdentifierSize); }
  PI_Retcode getFindOffset(int64_t& offset) const;
  PI_Retcode getPatternLength(uint32_t& patternLength) const;
  // The 256 bytes of the pattern area.
  PI_Retcode getPattern(void* pattern) const;

 private:
  bool whole() const { return isValid() && getLength() >= Layout::kFindLOBRequestSize; }
};

// Part kind 50: one 8-byte offset per argument.
class FindLOBReplyPart : public Part {
 public:
  FindLOBReplyPart() : m_offset(0) {}
  explicit FindLOBReplyPart(const Part& part) : Part(part), m_offset(0) {}
  // PI_BUFFER_FULL without a part or with 7 free bytes or fewer.
  PI_Retcode addOffset(int64_t offset);
  // The offset at m_offset, then the next one; PI_NO_DATA_FOUND after the
  // last whole one.
  PI_Retcode getNextOffset(int64_t& offset);

 private:
  uint32_t m_offset;
};

}  // namespace Protocol
}  // namespace Communication

#endif
