// Communication::Protocol::ErrorPart: the error records of a reply (part
// kind 6), one record per argument: the 18-byte head of Layout.hpp, then
// the text; the next record starts getErrorSize(text length) bytes further.
//
// The reader yields a record only when its head and its whole text lie
// inside m_BufferLength, and stops at the first one that does not or after
// the counted number of records, whatever the count claims.
#ifndef API_COMMUNICATION_PROTOCOL_ERRORPART_HPP
#define API_COMMUNICATION_PROTOCOL_ERRORPART_HPP

#include <cstdint>
#include <iterator>

#include "api/Communication/Protocol/Part.hpp"

namespace Communication {
namespace Protocol {

class ErrorPart : public Part {
 public:
  class ConstIterator;

  ErrorPart() {}
  explicit ErrorPart(const Part& part) : Part(part) {}

  // (textLength + 19) rounded up to 8, without wrapping: 24 for 0 to 5
  // bytes, 32 for 6 to 13.
  static uint64_t getErrorSize(uint64_t textLength) { return (textLength + 26) & ~uint64_t(7); }

  // Appends one record and counts it; PI_BUFFER_FULL (nothing written)
  // when fewer than getErrorSize(ErrorTextLen) bytes are free. sqlState is
  // 5 characters, not terminated.
  PI_Retcode addError(int32_t ErrorCode, uint32_t ErrorPosition, uint32_t ErrorTextLen, ErrorLevelEnum ErrorLevel,
                      const char* sqlState, const char* ErrorText);

  // Writes a record of size bytes at at: the head, the text, and zero bytes
  // up to size (size >= 18 + ErrorTextLen). One definition for every
  // writer of error records.
  static void writeRecord(unsigned char* at, uint32_t size, int32_t ErrorCode, uint32_t ErrorPosition,
                          uint32_t ErrorTextLen, ErrorLevelEnum ErrorLevel, const char* sqlState,
                          const char* ErrorText);

  int32_t getErrorCount() const { return getArgumentCount(); }
  ConstIterator begin() const;
  ConstIterator end() const;
};

// One record of the part; end() when there is no further whole record.
class ErrorPart::ConstIterator {
 public:
  typedef std::forward_iterator_tag iterator_category;
  typedef ConstIterator value_type;
  typedef ptrdiff_t difference_type;
  typedef const ConstIterator* pointer;
  typedef const ConstIterator& reference;

  ConstIterator() : m_errorpart(nullptr), m_pos(0), m_data(0) {}

  int32_t getErrorCode() const;
  uint32_t getErrorPosition() const;
  uint32_t getErrorTextLength() const;
  ErrorLevelEnum getErrorLevel() const;
  // The 5 state characters, not terminated.
  const char* getSQLState() const;
  const char* getErrorText() const;
  // 0-based number of the record and its offset in the data.
  int32_t getIndex() const { return m_pos; }
  uint32_t getOffset() const { return m_data; }

  const ConstIterator& operator*() const { return *this; }
  const ConstIterator* operator->() const { return this; }
  ConstIterator& operator++();
  bool operator==(const ConstIterator& o) const {
    return m_errorpart == o.m_errorpart && (m_errorpart == nullptr || (m_pos == o.m_pos && m_data == o.m_data));
  }
  bool operator!=(const ConstIterator& o) const { return !(*this == o); }

 private:
  friend class ErrorPart;
  // The record at offset, number pos, when it is whole; else end.
  ConstIterator(const ErrorPart* part, int32_t pos, uint64_t offset);
  const unsigned char* record() const;

  const ErrorPart* m_errorpart;  // null at the end
  int32_t m_pos;
  uint32_t m_data;
};

}  // namespace Protocol
}  // namespace Communication

#endif
