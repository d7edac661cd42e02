// Authentication::CodecSQL: the token codec, the one implementation of
// Authentication::Codec (Codec.hpp has the contract).
//
// Token layout (all a codec holds; no other header, no checksum):
//
//   offset 0, 2 bytes  parameter count, written low byte first. Read as a
//                      count of at most 255 standing in either byte: byte 0
//                      non-zero gives byte 0 and byte 1 must be 0; byte 0
//                      zero gives byte 1 (so 02 00 and 00 02 both read 2)
//   offset 2           the parameters, each a length prefix and that many
//                      bytes; nothing follows the last one
//
// Length prefix of one parameter:
//
//   first byte              further bytes            written for
//   0x00-0xF5, 0xF8-0xFE    none: the byte is it     0 to 250 but 246, 247
//   0xFF                    2, high byte first       246, 247, 251 to 65535
//   0xF6                    2, low byte first        never (read only)
//   0xF7                    4, low byte first        never (read only)
//
// A received token is at most LENGTH_RESTRICTION (1 MiB) long. A token holds
// at most 255 parameters of at most 65535 bytes each, and at most
// LENGTH_RESTRICTION bytes, when this codec writes it: the count and the
// writer's prefixes carry no more, and a reader would refuse the token.
//
// Every reader of received bytes here checks before it reads: the count only
// when two bytes are held, a prefix's further bytes only inside the token,
// each parameter length against the bytes that remain (compared, never added
// to a pointer first). A token taken in (assign, append, the second factory)
// is validated whole first; reads of a held token are bounded all the same.
//
// Every block the codec gives back (when it is replaced by a longer or a new
// token, cleared or destroyed) is overwritten with zeros first: tokens carry
// proofs, cookies and credentials.
//
// Trace statements: failures on TRACE_AUTHENTICATION at Error or Warning,
// details on TRACE_AUTHENTICATION_CODEC at Debug, and at FullDebug the count
// and each parameter's index and length. Parameter bytes never reach a
// trace: tokens carry proofs, cookies, assertions and credentials.
#ifndef AUTHENTICATION_MANAGER_CODECSQL_HPP
#define AUTHENTICATION_MANAGER_CODECSQL_HPP

#include <cstdint>

#include "Authentication/Manager/Codec.hpp"
#include "duz/iosfwd"

namespace Authentication {

namespace TokenLayout {
constexpr Length HEADER_SIZE = 2;
constexpr uint32_t MAX_PARAMETERS = 255;
constexpr Length MAX_PARAMETER_LENGTH = 0xFFFF;
// The prefix values are those of the wire protocol's variable-length field
// indicators (2-byte and 4-byte length), and 0xFF.
constexpr uint8_t PREFIX_2BYTE_LOW_FIRST = 0xF6;
constexpr uint8_t PREFIX_4BYTE_LOW_FIRST = 0xF7;
constexpr uint8_t PREFIX_2BYTE_HIGH_FIRST = 0xFF;
// The longest length the one-byte prefix is written for.
constexpr Length MAX_1BYTE_LENGTH = 250;

// Bytes of the prefix the writer puts before a parameter of that length.
constexpr Length writtenPrefixSize(Length length) {
  return (length <= MAX_1BYTE_LENGTH && length != PREFIX_2BYTE_LOW_FIRST && length != PREFIX_4BYTE_LOW_FIRST) ? 1 : 3;
}
}  // namespace TokenLayout

class CodecSQL : public Codec {
 public:
  bool writeParameter(const void* data, Length length) override;
  bool writeParameter(const Common::Buffer& buffer) override;
  bool writeParameter(const char* text) override;
  bool writeParameter(const duz::string& text) override;
  bool readParameter(Length& length) override;
  bool readParameter(void* destination, Length& length) override;
  bool readParameter(Common::Buffer& buffer) override;
  bool readParameter(duz::string& text) override;
  bool getParameter(void*& data, Length& length) override;
  bool getParameter(Common::Buffer& buffer) override;
  uint32_t getParameterCount() override;
  bool assign(const Common::Buffer& buffer) override;
  bool assign(const void* data, Length length) override;
  bool append(const void* data, Length length) override;
  duz::smart_ptr<Codec> splice(uint32_t n) override;
  bool read(Length& length) override;
  bool get(void*& data, Length& length) override;
  bool get(Common::Buffer& buffer) override;
  bool clear() override;
  ~CodecSQL() override;

  // The admission test of every received token: true when the token is whole
  // and well formed; count is then its parameter count.
  static bool validateInputData(const uint8_t* data, Length length, uint32_t& count);
  // The count of a header of two bytes (the caller holds them); false for a
  // header with both bytes set.
  static bool decodeParameterCount(const uint8_t* header, uint32_t& count);
  // Reads one length prefix at cursor and moves cursor past it; false, with
  // cursor unchanged, when the prefix's further bytes lie beyond end. The
  // length is not compared with what follows.
  static bool extractLength(const uint8_t*& cursor, const uint8_t* end, Length& length);
  // "data[0]=0x.., data[1]=0x.." for the two header bytes.
  static void printParamCountHex(const uint8_t* header, duz::ostream& os);

 private:
  friend class Codec;  // the factories
  explicit CodecSQL(duz::allocator& allocator) : Codec(allocator, true), m_ReadPosition(0) {}

  // Rewrites the header, low byte first; false without a header.
  bool updateParameterCount(uint32_t count);
  // Where the next parameter starts (its prefix); the first parameter while
  // nothing was read.
  Length readPosition() const { return m_ReadPosition != 0 ? m_ReadPosition : TokenLayout::HEADER_SIZE; }
  // The next parameter: offset of its first data byte, its length and the
  // position behind it. False at the end of the token.
  bool locateNext(Length& dataOffset, Length& length, Length& behind) const;
  // Parameters that lie before the read position.
  uint32_t parametersRead() const;
  // Makes block (of length bytes) the token, returning the old one.
  void replaceBlock(uint8_t* block, Length length);
  // Overwrites the token with zeros and returns its block; none held after.
  void releaseBlock();

  // Offset of the next parameter's prefix in m_Data; 0 while nothing was
  // read. An offset, not a pointer: it stays right when the block is
  // replaced by a longer copy.
  Length m_ReadPosition;
};

}  // namespace Authentication

#endif
