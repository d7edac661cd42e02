// Parameter metadata (part kind 47, also the layout of kind 65) and result
// set metadata (kind 48): n fixed entries (Layout.hpp), then a name area of
// names stored one after another, each a 1-byte length and the bytes, that
// the entries address by their offset from the start of the area
// (kNoName: no name).
//
// Writing: the caller sets the argument count to the number of entries
// first, since the name area begins after all of them; each add fills the
// next entry and appends its names. A name that does not fit leaves the
// entry written into its slot, but neither the buffer length nor the entry
// index moves (PI_BUFFER_FULL); the caller sends the packet and starts
// over.
//
// Reading: the iterators yield an entry only when it lies inside
// m_BufferLength, and a name only when its length byte and its bytes lie
// inside the name area; anything else reads as no name.
#ifndef API_COMMUNICATION_PROTOCOL_METADATAPARTS_HPP
#define API_COMMUNICATION_PROTOCOL_METADATAPARTS_HPP

#include <cstdint>
#include <iterator>

#include "api/Communication/Protocol/Part.hpp"

namespace Communication {
namespace Protocol {

enum ParameterOptionEnum : int {
  ParameterOption_Mandatory = 0,
  ParameterOption_Optional = 1,
  ParameterOption_Default = 2,
  ParameterOption_Escape_char = 3,
  ParameterOption_Readonly = 4,
  ParameterOption_Autoincrement = 5,
  ParameterOption_ArrayType = 6,
  ParameterOption_Lastoption = 7
};

enum ParameterModeEnum : int { ParameterMode_input = 1, ParameterMode_inoutput = 2, ParameterMode_output = 4 };

// A name of a name area: its bytes (null: none) and length.
struct MetadataName {
  const unsigned char* data;
  uint32_t length;
  bool present() const { return data != nullptr; }
};

// One parameter as the client library reads it.
struct ParameterMetaData {
  uint8_t parameterOptions;  // bit set over ParameterOptionEnum
  DataTypeCodeEnum datatype;
  ParameterModeEnum parameterMode;
  int16_t length;
  uint16_t frac;
  uint16_t fieldOffset;
  uint16_t idxInGroup;
  MetadataName name;
};

// One result column as the client library reads it.
struct ResultSetMetaData {
  uint8_t parameterOptions;
  DataTypeCodeEnum datatype;
  uint16_t frac;
  int16_t length;
  uint16_t fieldOffset;
  MetadataName tableName;
  MetadataName schemaName;
  MetadataName columnName;
  MetadataName columnDisplayName;
};

// The walk over the entries of either kind.
class MetadataIteratorBase {
 public:
  int32_t getPosition() const { return m_position; }

 protected:
  MetadataIteratorBase()
      : m_current(nullptr),
        m_data(nullptr),
        m_namedata(nullptr),
        m_position(0),
        m_count(0),
        m_length(0),
        m_entrysize(0) {}
  // Entries of entrysize bytes over part; the first one current.
  MetadataIteratorBase(const Part& part, uint32_t entrysize);
  void advance();
  bool atEnd() const { return m_current == nullptr; }
  // The name at offset in the name area.
  MetadataName nameAt(uint32_t offset) const;
  bool same(const MetadataIteratorBase& o) const { return m_current == o.m_current; }

  const unsigned char* m_current;   // the current entry, null at the end
  const unsigned char* m_data;      // the first entry
  const unsigned char* m_namedata;  // the name area
  int32_t m_position;               // 0-based index of the current entry
  int32_t m_count;                  // entries that lie inside the data
  uint64_t m_length;                // bytes of the data
  uint32_t m_entrysize;
};

class ParameterMetadataPart : public Part {
 public:
  class ConstIterator;

  ParameterMetadataPart() : m_currentIndex(0), m_nextParameterOffset(0) {}
  explicit ParameterMetadataPart(const Part& part) : Part(part), m_currentIndex(0), m_nextParameterOffset(0) {}

  // Fills entry m_currentIndex (options as bit 1 << parameterOptions) and
  // stores the name: PI_OK and the next entry; PI_BUFFER_FULL when the
  // entry slot or the name does not fit; PI_NOT_OK without a part, when
  // every counted entry is written, or for a name above 255 bytes.
  PI_Retcode addParameterMetaData(ParameterOptionEnum parameterOptions, DataTypeCodeEnum dataType,
                                  ParameterModeEnum parameterMode, uint16_t frac, int16_t length,
                                  const char* parameterName, uint32_t parameterNameLength, uint16_t fieldOffset,
                                  uint16_t idxInGroup);
  // Appends a name at the end of the name area at varpart and returns its
  // offset; kNoName for length 0 or kNoName. retCode PI_BUFFER_FULL when
  // length + 1 bytes are not free, PI_NOT_OK above 255 bytes (nothing
  // written; kNoName returned).
  uint32_t setIdentifier(unsigned char* varpart, const char* identifier, uint32_t identifierLength,
                         PI_Retcode& retCode);

  ConstIterator begin() const;
  ConstIterator end() const;

 private:
  int32_t m_currentIndex;          // the next entry
  uint32_t m_nextParameterOffset;  // end of the name area
};

class ParameterMetadataPart::ConstIterator : public MetadataIteratorBase {
 public:
  typedef std::forward_iterator_tag iterator_category;
  typedef ParameterMetaData value_type;
  typedef ptrdiff_t difference_type;
  typedef const ParameterMetaData* pointer;
  typedef const ParameterMetaData& reference;

  ConstIterator() {}
  // The current entry.
  ParameterMetaData operator*() const;
  ConstIterator& operator++() {
    advance();
    return *this;
  }
  bool operator==(const ConstIterator& o) const { return same(o); }
  bool operator!=(const ConstIterator& o) const { return !same(o); }

 private:
  friend class ParameterMetadataPart;
  explicit ConstIterator(const Part& part) : MetadataIteratorBase(part, Layout::kParameterMetaDataSize) {}
};

class ResultSetMetaDataPart : public Part {
 public:
  class ConstIterator;

  ResultSetMetaDataPart()
      : m_currentIndex(0),
        m_currentTableOffset(0),
        m_currentSchemaOffset(0),
        m_currentColumnOffset(0),
        m_nextIdentiferOffset(0) {}
  explicit ResultSetMetaDataPart(const Part& part)
      : Part(part),
        m_currentIndex(0),
        m_currentTableOffset(0),
        m_currentSchemaOffset(0),
        m_currentColumnOffset(0),
        m_nextIdentiferOffset(0) {}

  // PI_BUFFER_FULL, nothing written, unless the part holds 24 n bytes of
  // entries, the name area and length + 1 for every name of positive
  // length; PI_NOT_OK as for parameters. Fills entry m_currentIndex and
  // stores table, schema, column and display name: a table, schema or
  // column name equal to the one stored last for that attribute is stored
  // once, and so is a display name equal to the column name.
  PI_Retcode addOutputColumnMetaData(ParameterOptionEnum parameterOptions, DataTypeCodeEnum dataType, uint16_t frac,
                                     int16_t length, const char* tableName, uint32_t tableNameLength,
                                     const char* schemaName, uint32_t schemaNameLength, const char* columnName,
                                     uint32_t columnNameLength, const char* columnDisplayName,
                                     uint32_t columnDisplayNameLength, uint16_t fieldOffset);
  // kNoName for length 0 or kNoName. When offset (the name stored last for
  // the attribute) is not 0 and the name there has the same bytes, offset
  // is returned and nothing written; otherwise the name is appended
  // (retCode PI_BUFFER_FULL when it does not fit, PI_NOT_OK above 255
  // bytes) and offset set to it.
  uint32_t setIdentifier(unsigned char* varpart, const char* identifier, uint32_t identifierLength, uint32_t& offset,
                         PI_Retcode& retCode);

  ConstIterator begin() const;
  ConstIterator end() const;

 private:
  int32_t m_currentIndex;
  uint32_t m_currentTableOffset;  // offsets of the names stored last
  uint32_t m_currentSchemaOffset;
  uint32_t m_currentColumnOffset;
  uint32_t m_nextIdentiferOffset;  // end of the name area
};

class ResultSetMetaDataPart::ConstIterator : public MetadataIteratorBase {
 public:
  typedef std::forward_iterator_tag iterator_category;
  typedef ResultSetMetaData value_type;
  typedef ptrdiff_t difference_type;
  typedef const ResultSetMetaData* pointer;
  typedef const ResultSetMetaData& reference;

  ConstIterator() {}
  ResultSetMetaData operator*() const;
  ConstIterator& operator++() {
    advance();
    return *this;
  }
  bool operator==(const ConstIterator& o) const { return same(o); }
  bool operator!=(const ConstIterator& o) const { return !same(o); }

 private:
  friend class ResultSetMetaDataPart;
  explicit ConstIterator(const Part& part) : MetadataIteratorBase(part, Layout::kResultSetMetaDataSize) {}
};

}  // namespace Protocol
}  // namespace Communication

#endif
