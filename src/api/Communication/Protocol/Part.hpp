// Communication::Protocol::Part: the view of one part inside packet memory
// (the 16-byte part header of Layout.hpp, then the data), with the field
// writers and readers that every typed part builds on.
//
// A part view owns nothing and holds one pointer (null: "no part"); it is
// valid from Init, or from being found by a segment reader, until the packet
// buffer is reused. A part is written once, front to back: the writers
// append at data + m_BufferLength after checking against m_BufferSize, and
// the segment's ClosePart takes the final length into the segment. Nothing
// here raises or allocates; lack of room is PI_BUFFER_FULL or null.
//
// Readers of a received part trust only m_BufferLength, which the segment
// walk has checked against the segment: every checked reader stays inside
// it. getInt1..getDouble and GetParameterData are unchecked: their callers
// pass offsets they have checked against getLength() themselves.
#ifndef API_COMMUNICATION_PROTOCOL_PART_HPP
#define API_COMMUNICATION_PROTOCOL_PART_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "api/Communication/Protocol/Enumerations.hpp"
#include "api/Communication/Protocol/Layout.hpp"

namespace Communication {
namespace Protocol {

// The part header followed by the data, in packet memory; only ever
// addressed through a pointer.
struct RawPart;

class Part {
 public:
  Part() : rawPart(nullptr) {}
  explicit Part(RawPart* raw) : rawPart(raw) {}
  Part(const Part&) = default;
  Part& operator=(const Part&) = default;
  virtual ~Part() {}
  // Called by Segment::ClosePart before the part's length enters the
  // segment; a typed part commits what it still holds back.
  virtual void close() {}

  // Header and state.

  // A fresh header at rawPart: the kind, no attributes, argument counts 0,
  // buffer length 0, buffer size segmSize - 16 (segmOffset is not used).
  void Init(PartKindEnum partKind, uint32_t segmOffset, uint32_t segmSize);
  bool isValid() const { return rawPart != nullptr; }
  void invalidate() { rawPart = nullptr; }
  RawPart* getRawPart() const { return rawPart; }
  void setRawPart(RawPart* raw) { rawPart = raw; }
  unsigned char* GetRawHeader() const { return header(); }
  PartKindEnum getPartKind() const { return PartKindEnum(header()[Layout::kPartKind]); }
  uint8_t getAttributes() const { return header()[Layout::kPartAttributes]; }
  uint32_t getLength() const { return field<uint32_t>(Layout::kPartBufferLength); }
  uint32_t getBufferSize() const { return field<uint32_t>(Layout::kPartBufferSize); }
  // m_BufferSize - m_BufferLength; 0 when the length is beyond the size.
  uint32_t getRemainingBytes() const;
  // m_ArgumentCount, or m_BigArgumentCount when that is -1.
  int32_t getArgumentCount() const { return argumentCount(header(), false); }
  // The same of the part header at header, byte-swapped when swapped.
  static int32_t argumentCount(const unsigned char* header, bool swapped);
  // Below 0x7FFF in the 16-bit field, else -1 there and the count in the
  // 32-bit field (so are -1 and counts below -32768).
  void SetArgumentCount(int32_t argumentcount) { SetArgumentCount(argumentcount, 0x7FFE); }
  // The same with the largest count that the 16-bit field takes (a typed
  // part's own limit).
  void SetArgumentCount(int32_t argumentcount, int32_t largest16);
  void setLength(uint32_t length) { setField<uint32_t>(Layout::kPartBufferLength, length); }
  void setBufferSize(uint32_t size) { setField<uint32_t>(Layout::kPartBufferSize, size); }
  void ShrinkLength(uint32_t decrement) { setLength(getLength() - decrement); }

  // Sets bit 1 << attrib.
  void setAttributes(PartAttributesEnum attrib);
  void setLastPart() { setAttributes(PartAttr_LastPacket); }
  void setNextPart() { setAttributes(PartAttr_NextPacket); }
  void setFirstPart() { setAttributes(PartAttr_FirstPacket); }
  bool hasAttribute(PartAttributesEnum attrib) const { return (getAttributes() >> attrib & 1) != 0; }
  bool isLastPart() const { return hasAttribute(PartAttr_LastPacket); }
  bool IsLastPart() const { return isLastPart(); }
  bool isNextPart() const { return hasAttribute(PartAttr_NextPacket); }
  bool isFirstPart() const { return hasAttribute(PartAttr_FirstPacket); }
  bool isRowNotFound() const { return hasAttribute(PartAttr_Row_not_found); }
  bool isResultSetClosed() const { return hasAttribute(PartAttr_ResultSetClosed); }

  // Adds increment to m_BufferLength when increment - extra_buf_size fits
  // into m_BufferSize - m_BufferLength (the caller may have written
  // extra_buf_size bytes beyond m_BufferSize into space it knows to be
  // there); else PI_BUFFER_FULL and nothing changes.
  PI_Retcode ExtendLength(uint32_t increment, uint32_t extra_buf_size = 0);

  // Writers: append at the end of the data in native byte order; without a
  // part or without room PI_BUFFER_FULL, and nothing is written.
  PI_Retcode AddInt1(int8_t value) { return AddData(&value, 1); }
  PI_Retcode AddInt2(int16_t value) { return AddData(&value, 2); }
  PI_Retcode AddInt4(int32_t value) { return AddData(&value, 4); }
  PI_Retcode AddInt8(int64_t value) { return AddData(&value, 8); }
  PI_Retcode AddDouble(double value) { return AddData(&value, 8); }
  PI_Retcode AddData(const void* data, uint32_t length);
  // AddData when data is not null, then one argument counted whatever the
  // write gave; returns the write's code.
  PI_Retcode AddArgument(const void* data, uint32_t length);
  // Counts one argument: the 16-bit count up to 0x7FFF, then -1 there and
  // 0x8000 and up in the 32-bit count. PI_NOT_OK without a part.
  PI_Retcode AddArgument();
  // Reserves size bytes without a room check (the caller has checked),
  // counts one argument and returns the reserved space.
  unsigned char* addArgument(uint32_t size);
  // A variable-length field header for length data bytes (1 byte up to
  // 245, 246 and 2 bytes up to 65535, 247 and 4 bytes above); returns where
  // the data goes, the length already counted. isNull writes the single
  // byte 255 and returns the address after it. Null when it does not fit or
  // the length is above DATALENGTH_MAX.
  unsigned char* AddVariableField(uint32_t length, bool isNull = false);
  // AddVariableField and the bytes; PI_NOT_OK when the field does not fit.
  PI_Retcode AddVariableFieldData(const void* value, uint32_t length);
  unsigned char* getWriteData() const { return data() + getLength(); }

  // Readers.

  unsigned char* getReadData() const { return rawPart != nullptr ? data() : nullptr; }
  // data + offset when offset <= m_BufferLength, else null.
  unsigned char* getReadData(uint32_t offset) const;
  // Copies length bytes from data + position when position < m_BufferLength
  // and length <= m_BufferLength - position; else PI_NOT_OK.
  PI_Retcode getData(void* destbuf, uint32_t position, uint32_t length) const;
  // Unchecked: native byte order at data + position.
  int8_t getInt1(uint32_t position) const { return int8_t(data()[position]); }
  int16_t getInt2(uint32_t position) const { return Layout::load<int16_t>(data() + position); }
  int32_t getInt4(uint32_t position) const { return Layout::load<int32_t>(data() + position); }
  int64_t getInt8(uint32_t position) const { return Layout::load<int64_t>(data() + position); }
  double getDouble(uint32_t position) const { return Layout::load<double>(data() + position); }
  // Unchecked: data + position, or null when the indicator byte before it
  // is 255 (null value).
  unsigned char* GetParameterData(uint32_t position) const;
  // The variable-length field at data + offset. On success the data address,
  // dataLength its length and offset moved past the field. A null field:
  // null, dataLength 0xFFFFFFFF, offset moved by 1. Anything that does not
  // lie inside m_BufferLength, the default-value byte 254 and the unused
  // indicators 248..253: null, dataLength 0, offset unchanged.
  unsigned char* getNextVariableLengthString(uint32_t& offset, uint32_t& dataLength) const;

  // Byte order of the data of a part whose kind is known (error records,
  // counts, LOB descriptors, option items, metadata entries, ...); other
  // kinds are bytes and stay. The header is read in native order: the
  // packet layer converts it before swapToNative and after swapFromNative.
  // Every step stays inside m_BufferLength.
  static void swapToNative(RawPart* rawPart);
  static void swapFromNative(RawPart* rawPart);
  static void byteswap(unsigned long long& value) { value = Layout::swapBytes(uint64_t(value)); }
  static void byteswap_unaligned_long(unsigned char* p) { Layout::reverse(p, 8); }

 protected:
  unsigned char* header() const { return reinterpret_cast<unsigned char*>(rawPart); }
  unsigned char* data() const { return header() + Layout::kPartHeaderSize; }
  template <class T>
  T field(size_t offset) const {
    return Layout::load<T>(header() + offset);
  }
  template <class T>
  void setField(size_t offset, T value) {
    Layout::store<T>(header() + offset, value);
  }
  // True when n more data bytes fit.
  bool fits(uint64_t n) const { return rawPart != nullptr && n <= getRemainingBytes(); }

  RawPart* rawPart;
};

// Rows of variable-length fields in the older encoding: a 2-byte field
// count per row, then per field an indicator (254 null, 255 a 2-byte length
// follows, else the length) and the data. Every step stays inside
// m_BufferLength; a row or field that runs past it is PI_NOT_OK.
class VarDataPart : public Part {
 public:
  enum {
    csp1_fi_max_1byte_length = 245,
    csp1_fi_max_length = 249,
    csp1_fi_ignored = 250,
    csp1_fi_special_null = 251,
    csp1_fi_blob_description = 252,
    csp1_fi_default_value = 253,
    csp1_fi_null_value = 254,
    csp1_fi_2byte_length = 255
  };

  VarDataPart() : m_current_position(nullptr), m_rowcolumns(0), m_currentcolumn(0) {}
  explicit VarDataPart(const Part& part)
      : Part(part), m_current_position(nullptr), m_rowcolumns(0), m_currentcolumn(0) {}

  // The next row: PI_OK, PI_NO_DATA_FOUND after the last one, PI_NOT_OK for
  // an empty part or a row that does not fit.
  PI_Retcode nextRow();
  // The next field of the row: data and its length (-1: null, data null).
  PI_Retcode nextField(unsigned char*& data, int32_t& datalength);
  int16_t getRowColumns() const { return m_rowcolumns; }

 private:
  uint64_t position() const { return uint64_t(m_current_position - data()); }

  unsigned char* m_current_position;
  int16_t m_rowcolumns;
  int16_t m_currentcolumn;
};

// Output parameters and result set rows: written in place by the caller.
class OutputParametersPart : public Part {
 public:
  OutputParametersPart() {}
  explicit OutputParametersPart(const Part& part) : Part(part) {}
  // data + m_BufferLength, and the free bytes behind it.
  unsigned char* GetBufferPointer(uint32_t& maximumLength) const;
  PI_Retcode SetBytesWritten(uint32_t numberOfBytesWritten, uint32_t numberOfExtraBufBytes = 0) {
    return ExtendLength(numberOfBytesWritten, numberOfExtraBufBytes);
  }
};

class ResultSetPart : public OutputParametersPart {
 public:
  ResultSetPart() {}
  explicit ResultSetPart(const Part& part) : OutputParametersPart(part) {}
  void SetNumberOfRows(int32_t numberOfRows) { SetArgumentCount(numberOfRows); }
  void SetAllRowsFetched() { setAttributes(PartAttr_LastPacket); }
  void SetRowNotFound() { setAttributes(PartAttr_Row_not_found); }
  void SetResultSetClosed() { setAttributes(PartAttr_ResultSetClosed); }
};

// The writers every part uses, inline for the request builders.

inline void Part::Init(PartKindEnum partKind, uint32_t /*segmOffset*/, uint32_t segmSize) {
  unsigned char* h = header();
  h[Layout::kPartKind] = uint8_t(partKind);
  h[Layout::kPartAttributes] = 0;
  setField<int16_t>(Layout::kPartArgumentCount, 0);
  setField<int32_t>(Layout::kPartBigArgumentCount, 0);
  setLength(0);
  setBufferSize(segmSize >= Layout::kPartHeaderSize ? uint32_t(segmSize - Layout::kPartHeaderSize) : 0);
}

inline uint32_t Part::getRemainingBytes() const {
  uint32_t size = getBufferSize(), length = getLength();
  return length < size ? size - length : 0;
}

inline PI_Retcode Part::AddData(const void* src, uint32_t length) {
  if (!fits(length)) return PI_BUFFER_FULL;
  const uint32_t have = getLength();
  if (length != 0) std::memcpy(data() + have, src, length);
  setLength(have + length);
  return PI_OK;
}

inline PI_Retcode Part::AddArgument() {
  if (rawPart == nullptr) return PI_NOT_OK;
  int16_t count = field<int16_t>(Layout::kPartArgumentCount);
  if (count == BIG_ARGUMENT_COUNT_INDICATOR) {
    setField<int32_t>(Layout::kPartBigArgumentCount, field<int32_t>(Layout::kPartBigArgumentCount) + 1);
  } else if (count == 0x7FFF) {
    setField<int16_t>(Layout::kPartArgumentCount, int16_t(BIG_ARGUMENT_COUNT_INDICATOR));
    setField<int32_t>(Layout::kPartBigArgumentCount, 0x8000);
  } else {
    setField<int16_t>(Layout::kPartArgumentCount, int16_t(count + 1));
  }
  return PI_OK;
}

inline PI_Retcode Part::AddArgument(const void* src, uint32_t length) {
  PI_Retcode rc = src != nullptr ? AddData(src, length) : PI_OK;
  AddArgument();
  return rc;
}

}  // namespace Protocol
}  // namespace Communication

#endif
