/*
 * Implements the GSS message token as a thin layer that forwards to one codec and adds typed reads
 * and writes: a one-byte type, dotted-text identifiers and names. Typed reads first peek at the
 * next parameter's length, check it, and only then copy and consume, so a refused parameter stays
 * for the next read. The factories drop a token whose codec could not be made.
 */
#include "Authentication/Manager/Token.hpp"

#include <cstring>
#include <new>

#include "Authentication/GSS/Oid.hpp"
#include "duz/bad_alloc"
#include "duz/mem_ref"

namespace Authentication {

duz::smart_ptr<Token> Token::create(duz::allocator& allocator) {
  duz::smart_ptr<Token> token;
  new (std::nothrow, token.mem_ref(), allocator) Token(allocator);
  // A token built without a codec would refuse every operation, so returning null lets the caller
  // see the failure at once.
  if (token.is_valid() && !token->m_pCodec.is_valid()) token.reset();
  return token;
}

duz::smart_ptr<Token> Token::create(const void* data, Length length, duz::allocator& allocator) {
  duz::smart_ptr<Token> token;
  new (std::nothrow, token.mem_ref(), allocator) Token(data, length, allocator);
  if (token.is_valid() && !token->m_pCodec.is_valid()) token.reset();
  return token;
}

Token::Token(duz::allocator& allocator) : m_Allocator(allocator), m_pCodec(Codec::create(allocator)) {}

Token::Token(const void* data, Length length, duz::allocator& allocator)
    : m_Allocator(allocator), m_pCodec(Codec::create(data, length, allocator)) {}

Token::~Token() {}

bool Token::assign(const void* data, Length length) {
  // This is checked before the new codec is made, so this refusal leaves the current codec in
  // place.
  if (data == nullptr || length == 0) return false;
  duz::smart_ptr<Codec> codec = Codec::create(m_Allocator);
  if (!codec.is_valid()) return false;
  m_pCodec = codec;
  return m_pCodec->assign(data, length);
}

bool Token::assign(const Common::Buffer& buffer) { return assign(buffer.m_pData, buffer.m_Length); }

bool Token::read(void*& data, Length& length) { return m_pCodec.is_valid() && m_pCodec->get(data, length); }

bool Token::read(Common::Buffer& buffer) { return m_pCodec.is_valid() && m_pCodec->get(buffer); }

bool Token::writeType(Type type) {
  const uint8_t byte = uint8_t(type);
  return writeParameter(&byte, 1);
}

bool Token::readType(Type& type) {
  type = TypeReject;
  Length length = 0;
  // Only the length is peeked here, so a parameter of, say, 4 bytes fails without being consumed.
  if (!readParameter(length) || length != 1) return false;
  uint8_t byte = 0;
  void* into = &byte;
  if (!readParameter(into, length)) return false;
  // Any byte value becomes a Type, including values outside the listed ones.
  type = Type(byte);
  return true;
}

bool Token::writeOid(duz::smart_ptr<GSS::Oid> oid) {
  if (!oid.is_valid()) return false;
  duz::string text(m_Allocator);
  oid->toASN1(text);
  if (text.empty()) return false;
  return writeParameter(text.data(), Length(text.size()));
}

bool Token::readOid(duz::smart_ptr<GSS::Oid>& oid, duz::allocator& allocator) {
  Length length = 0;
  if (!readParameter(length) || length == LENGTH_MAX) return false;
  // The text and its terminator in a zeroed block of its own.
  char* text = static_cast<char*>(allocator.allocateNoThrow(size_t(length) + 1));
  if (text == nullptr) return false;
  // Zeroing the block leaves a zero after the copied text, so GSS::Oid gets a terminated string
  // even though the token carries no terminator.
  std::memset(text, 0, size_t(length) + 1);
  void* into = text;
  bool ok = readParameter(into, length);
  if (ok) {
    try {
      new (oid.mem_ref(), allocator) GSS::Oid(text, allocator);
    } catch (const duz::bad_alloc&) {
      ok = false;
    }
  }
  allocator.deallocate(text);
  return ok;
}

bool Token::writeName(duz::string& name) {
  if (name.empty()) return false;
  return writeParameter(name.data(), Length(name.size()));
}

bool Token::readName(duz::string& name) { return m_pCodec.is_valid() && m_pCodec->readParameter(name); }

bool Token::readName(duz::smart_ptr<duz::string>& name) {
  Length length = 0;
  if (!readParameter(length) || length == LENGTH_MAX) {
    name.reset();
    return false;
  }
  // The string is one byte longer than the parameter and zero-filled, so the name ends with a zero
  // after the copied bytes; a 5-byte parameter gives 6 bytes with a zero last.
  new (name.mem_ref(), m_Allocator) duz::string(size_t(length) + 1, '\0', m_Allocator);
  void* into = &name->elem(0);
  if (!readParameter(into, length)) {
    name.reset();
    return false;
  }
  return true;
}

bool Token::writeParameter(const void* data, Length length) {
  return m_pCodec.is_valid() && m_pCodec->writeParameter(data, length);
}

bool Token::writeParameter(const Common::Buffer& buffer) {
  return m_pCodec.is_valid() && m_pCodec->writeParameter(buffer);
}

bool Token::readParameter(Length& length) { return m_pCodec.is_valid() && m_pCodec->readParameter(length); }

bool Token::readParameter(void*& buffer, Length& length) {
  Length next = 0;
  if (!readParameter(next)) return false;
  // The room is checked here: the codec copies the whole parameter.
  if (next > length || (buffer == nullptr && next != 0)) return false;
  return m_pCodec->readParameter(buffer, length);
}

bool Token::readParameter(Common::Buffer& buffer) {
  void* into = buffer.m_pData;
  Length length = buffer.m_Length;
  if (!readParameter(into, length)) return false;
  // The room becomes the parameter's length only on success, so buffer stays as it was on refusal.
  buffer.m_Length = length;
  return true;
}

bool Token::getParameter(void*& data, Length& length) {
  return m_pCodec.is_valid() && m_pCodec->getParameter(data, length);
}

bool Token::getParameter(Common::Buffer& buffer) { return m_pCodec.is_valid() && m_pCodec->getParameter(buffer); }

}  // namespace Authentication
