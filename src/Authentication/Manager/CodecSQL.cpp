/*
 * Implements the Codec frame: a header whose first two bytes hold the parameter count, then each
 * parameter as a length prefix followed by its bytes. Every incoming token passes
 * validateInputData, which walks all prefixes once, so readers can later trust that each prefix
 * and its bytes lie inside m_Data. Writers build each grown token in a fresh block and swap it in
 * with replaceBlock, which wipes and frees the old one. Reading moves only m_ReadPosition;
 * parametersRead recounts the consumed parameters by walking prefixes up to it, and splice uses
 * that count to cut off the unread part.
 */
#include "Authentication/Manager/CodecSQL.hpp"

#include <cstring>

#include "Authentication/Trace.hpp"

namespace Authentication {

using namespace TokenLayout;

namespace {

// One byte as two lower-case hexadecimal digits.
struct Hex2 {
  // Example: 0xA5 gives "a5", since the high nibble 10 picks 'a' and the low nibble 5 picks '5'.
  explicit Hex2(uint8_t b) {
    static const char digits[] = "0123456789abcdef";
    text[0] = digits[b >> 4];
    text[1] = digits[b & 15];
    text[2] = '\0';
  }
  char text[3];
};

inline duz::ostream& operator<<(duz::ostream& os, const Hex2& h) { return os << h.text; }

// Low byte first: bytes 0x34 0x12 give 0x1234.
inline Length readLow16(const uint8_t* p) { return Length(p[0]) | (Length(p[1]) << 8); }

#define CODEC_TRACE(level, text) DIAGNOSE_TRACE(TRACE_AUTHENTICATION, Diagnose::level, text)
#define CODEC_DETAIL(level, text) DIAGNOSE_TRACE(TRACE_AUTHENTICATION_CODEC, Diagnose::level, text)

}  // namespace

Codec::~Codec() {}

CodecSQL::~CodecSQL() {
  // Only an owning codec wipes and frees its block; a non-owning one leaves the block to its
  // owner.
  if (m_DeallocateOnDestroy) releaseBlock();
}

// ---- reading the frame -------------------------------------------------------

bool CodecSQL::decodeParameterCount(const uint8_t* header, uint32_t& count) {
  // The count sits in exactly one of the two bytes, with the other at zero. Both non-zero would
  // mean a count above 255, which is refused. Examples: 03 00 and 00 03 both give 3, 00 00 gives
  // 0, and 03 01 is refused.
  if (header[0] != 0 && header[1] != 0) {
    if (Diagnose::TraceStream::isActive(TRACE_AUTHENTICATION, Diagnose::Trace_Error)) {
      Diagnose::TraceStream t(TRACE_AUTHENTICATION, Diagnose::Trace_Error, __FILE__, __LINE__);
      t << "decodeParameterCount: paramCount > 255 (";
      printParamCountHex(header, t);
      t << ")";
    }
    return false;
  }
  count = header[0] != 0 ? header[0] : header[1];
  return true;
}

void CodecSQL::printParamCountHex(const uint8_t* header, duz::ostream& os) {
  os << "data[0]=0x" << Hex2(header[0]) << ", data[1]=0x" << Hex2(header[1]);
}

// Decodes one length prefix at cursor and moves cursor past it, never beyond end. The first byte
// is either one of the three marker bytes or the length itself, so a one-byte length can never
// take a marker's value.
bool CodecSQL::extractLength(const uint8_t*& cursor, const uint8_t* end, Length& length) {
  if (cursor >= end) return false;
  const uint8_t* p = cursor;
  const size_t available = size_t(end - p) - 1;  // bytes behind the first prefix byte
  switch (p[0]) {
    case PREFIX_2BYTE_LOW_FIRST:
      if (available < 2) return false;
      length = readLow16(p + 1);
      cursor = p + 3;
      return true;
    case PREFIX_4BYTE_LOW_FIRST:
      if (available < 4) return false;
      // Example: bytes 01 00 02 00 behind the marker give 1 | (2 << 16) = 131073.
      length = readLow16(p + 1) | (readLow16(p + 3) << 16);
      cursor = p + 5;
      return true;
    case PREFIX_2BYTE_HIGH_FIRST:
      if (available < 2) return false;
      // Example: bytes 01 02 behind the marker give 0x0102 = 258.
      length = (Length(p[1]) << 8) | Length(p[2]);
      cursor = p + 3;
      return true;
    default:
      // A one-byte prefix needs no further bytes, so it cannot overrun.
      length = p[0];
      cursor = p + 1;
      return true;
  }
}

// Checks the whole token before any copy is made. The size bounds and header come first; then each
// prefix and its bytes must fit, and the number of parameters found must equal the header's count
// exactly. count is written only on success.
bool CodecSQL::validateInputData(const uint8_t* data, Length length, uint32_t& count) {
  if (data == nullptr) {
    CODEC_TRACE(Trace_Error, "validateInputData: data is NULL");
    return false;
  }
  CODEC_DETAIL(Trace_Debug, "validateInputData: length=" << length);
  if (length == 0) {
    CODEC_TRACE(Trace_Error, "validateInputData: length=" << length);
    return false;
  }
  if (length > LENGTH_RESTRICTION) {
    CODEC_TRACE(Trace_Error,
                "validateInputData: token too big (length=" << length << ", maxLength=" << LENGTH_RESTRICTION << ")");
    return false;
  }
  if (length < HEADER_SIZE) {
    CODEC_TRACE(Trace_Error, "validateInputData: length=" << length << " is shorter than the token header");
    return false;
  }
  uint32_t header = 0;
  if (!decodeParameterCount(data, header)) {
    CODEC_TRACE(Trace_Warning, "validateInputData: decodeParameterCount(uint8_t*, uint32_t&) failed");
    return false;
  }
  if (Diagnose::TraceStream::isActive(TRACE_AUTHENTICATION_CODEC, Diagnose::Trace_FullDebug)) {
    Diagnose::TraceStream t(TRACE_AUTHENTICATION_CODEC, Diagnose::Trace_FullDebug, __FILE__, __LINE__);
    t << "validateInputData: paramCount=" << header << " (";
    printParamCountHex(data, t);
    t << ")";
  }

  const uint8_t* cursor = data + HEADER_SIZE;
  const uint8_t* const end = data + length;
  uint32_t counted = 0;
  Length last = 0;
  while (cursor < end) {
    // Bytes remain after the announced number of parameters, and such trailing data is refused
    // rather than ignored.
    if (counted == header) {
      CODEC_TRACE(Trace_Error, "validateInputData: params counted != token header (counted=" << header + 1 << ",header="
                                                                                             << header << ")");
      return false;
    }
    const Length beforePrefix = Length(end - cursor);
    if (!extractLength(cursor, end, last)) {
      CODEC_TRACE(Trace_Error, "validateInputData: param["
                                   << counted << "] length prefix exceeds tokenLength (remaining=" << beforePrefix
                                   << ")");
      return false;
    }
    const Length remaining = Length(end - cursor);
    // A parameter may end exactly at end (last == remaining) but not beyond it.
    if (last > remaining) {
      CODEC_TRACE(Trace_Error, "validateInputData: param[" << counted << "] exceeds tokenLength "
                                                           << "(length=" << last << ",remaining=" << remaining << ")");
      return false;
    }
    // Index and length only: the bytes may be a proof, a cookie or a
    // credential.
    CODEC_DETAIL(Trace_FullDebug, "validateInputData: param[" << counted << "] length=" << last);
    cursor += last;
    ++counted;
  }
  // Fewer parameters than announced. This includes a token that is the header alone with a count
  // above zero, where the loop never runs.
  if (counted != header) {
    CODEC_TRACE(Trace_Error, "validateInputData: params counted != param count in token header (counted="
                                 << counted << ",expected=" << header << ",length=" << last << ")");
    return false;
  }
  count = header;
  return true;
}

uint32_t CodecSQL::getParameterCount() {
  // Empty, short and refused headers all read as 0, so callers cannot tell them apart through this
  // call.
  if (m_Data == nullptr || m_Length < HEADER_SIZE) return 0;
  uint32_t count = 0;
  if (!decodeParameterCount(m_Data, count)) {
    CODEC_TRACE(Trace_Warning, "getParameterCount: decodeParameterCount(uint8_t*, uint32_t&) failed");
    return 0;
  }
  return count;
}

bool CodecSQL::updateParameterCount(uint32_t count) {
  if (m_Data == nullptr || m_Length < HEADER_SIZE) return false;
  // Low byte first. For counts up to 255 that is the count followed by 0, which
  // decodeParameterCount reads back.
  m_Data[0] = uint8_t(count);
  m_Data[1] = uint8_t(count >> 8);
  return true;
}

// Finds the parameter at the read position without moving it. dataOffset is where its bytes start,
// and behind is where the next prefix starts. It fails on a header-only token, at the end, or when
// the prefix or its bytes would run past end.
bool CodecSQL::locateNext(Length& dataOffset, Length& length, Length& behind) const {
  if (m_Data == nullptr || m_Length <= HEADER_SIZE) return false;
  const Length position = readPosition();
  if (position >= m_Length) return false;
  const uint8_t* cursor = m_Data + position;
  const uint8_t* const end = m_Data + m_Length;
  Length n = 0;
  if (!extractLength(cursor, end, n) || n > Length(end - cursor)) return false;
  dataOffset = Length(cursor - m_Data);
  length = n;
  behind = dataOffset + n;
  return true;
}

// Counts the parameters whose prefixes start before the read position by walking from the first
// one. The codec keeps only a byte offset, not a parameter index, so splice needs this count.
uint32_t CodecSQL::parametersRead() const {
  uint32_t read = 0;
  Length position = HEADER_SIZE;
  const Length stop = readPosition();
  while (position < stop && position < m_Length) {
    const uint8_t* cursor = m_Data + position;
    Length n = 0;
    if (!extractLength(cursor, m_Data + m_Length, n)) break;
    position = Length(cursor - m_Data) + n;
    ++read;
  }
  return read;
}

void CodecSQL::releaseBlock() {
  if (m_Data == nullptr) return;
  // Tokens carry passwords' proofs, cookies and credentials: no token is
  // left in memory that goes back to the allocator.
  explicit_bzero(m_Data, m_Length);
  m_Allocator.deallocate(m_Data);
  m_Data = nullptr;
}

void CodecSQL::replaceBlock(uint8_t* block, Length length) {
  // The old block is released before the new one is installed. Any pointer obtained from get or
  // getParameter is therefore dead after every write, assign, append or splice.
  releaseBlock();
  m_Data = block;
  m_Length = length;
}

// ---- writing -------------------------------------------------------------------

bool CodecSQL::writeParameter(const void* data, Length length) {
  if (data == nullptr) {
    CODEC_TRACE(Trace_Warning, "writeParameter: data is NULL!");
    return false;
  }
  if (length > MAX_PARAMETER_LENGTH) {
    CODEC_TRACE(Trace_Error, "writeParameter: length=" << length << " exceeds maxLength=" << MAX_PARAMETER_LENGTH);
    return false;
  }
  // An empty codec gets a fresh zero header in front of its first parameter.
  const bool empty = m_Data == nullptr || m_Length == 0;
  const uint32_t count = empty ? 0 : getParameterCount();
  if (count >= MAX_PARAMETERS) {
    CODEC_TRACE(Trace_Error, "writeParameter: token already holds " << count << " parameters");
    return false;
  }
  const Length prefix = writtenPrefixSize(length);
  // Computed in 64 bits so the sum cannot wrap before the bound is checked. Example: an empty
  // codec taking 5 bytes behind a one-byte prefix grows to HEADER_SIZE + 1 + 5. A 40-byte token
  // taking 300 bytes behind a three-byte prefix grows to 343.
  const uint64_t grown = uint64_t(empty ? 0 : m_Length) + (empty ? HEADER_SIZE : 0) + prefix + length;
  if (grown > LENGTH_RESTRICTION) {
    // The reader takes no longer token: one written longer would be refused
    // by whoever receives it.
    CODEC_TRACE(Trace_Error, "writeParameter: token length=" << grown << " exceeds maxLength=" << LENGTH_RESTRICTION);
    return false;
  }
  uint8_t* block = static_cast<uint8_t*>(m_Allocator.allocate(size_t(grown)));
  if (block == nullptr) {
    CODEC_TRACE(Trace_Error, "writeParameter: cannot allocate buffer!");
    return false;
  }
  Length at = 0;
  if (empty) {
    block[0] = 0;
    block[1] = 0;
    at = HEADER_SIZE;
  } else {
    // Every write copies the whole token into the new block, so each write costs more as the token
    // grows.
    std::memcpy(block, m_Data, m_Length);
    at = m_Length;
  }
  if (prefix == 1) {
    block[at++] = uint8_t(length);
  } else {
    // Only the high-first two-byte form is ever written, although the reader also accepts the two
    // low-first forms.
    block[at++] = PREFIX_2BYTE_HIGH_FIRST;
    block[at++] = uint8_t(length >> 8);
    block[at++] = uint8_t(length);
  }
  if (length != 0) std::memcpy(block + at, data, length);
  replaceBlock(block, Length(grown));
  // The count is raised only after the new block is in place, because updateParameterCount writes
  // into m_Data.
  updateParameterCount(count + 1);
  return true;
}

bool CodecSQL::writeParameter(const Common::Buffer& buffer) {
  return writeParameter(static_cast<const void*>(buffer.m_pData), buffer.m_Length);
}

bool CodecSQL::writeParameter(const char* text) {
  if (text == nullptr) {
    CODEC_TRACE(Trace_Warning, "writeParameter: data is NULL!");
    return false;
  }
  Length length = 0;
  // toLength converts the size_t length, and a failure is reported against the parameter limit.
  if (!toLength(std::strlen(text), length)) {
    CODEC_TRACE(Trace_Error, "writeParameter: length exceeds maxLength=" << MAX_PARAMETER_LENGTH);
    return false;
  }
  return writeParameter(static_cast<const void*>(text), length);
}

bool CodecSQL::writeParameter(const duz::string& text) {
  Length length = 0;
  if (!toLength(text.size(), length)) {
    CODEC_TRACE(Trace_Error, "writeParameter: length exceeds maxLength=" << MAX_PARAMETER_LENGTH);
    return false;
  }
  return writeParameter(static_cast<const void*>(text.data()), length);
}

// ---- reading parameters ------------------------------------------------------

bool CodecSQL::readParameter(Length& length) {
  Length offset = 0, n = 0, behind = 0;
  if (!locateNext(offset, n, behind)) {
    CODEC_TRACE(Trace_Warning, "readParameter(size_t): read position at end of token!");
    return false;
  }
  length = n;
  return true;
}

bool CodecSQL::readParameter(void* destination, Length& length) {
  Length offset = 0, n = 0, behind = 0;
  if (!locateNext(offset, n, behind)) {
    CODEC_TRACE(Trace_Warning, "readParameter: read position at end of token!");
    return false;
  }
  // A null destination or an empty parameter copies nothing, yet the read position still advances,
  // so this call can skip a parameter. The caller must supply room for n bytes; nothing here
  // checks the destination's size.
  if (destination != nullptr && n != 0) std::memcpy(destination, m_Data + offset, n);
  length = n;
  m_ReadPosition = behind;
  return true;
}

bool CodecSQL::readParameter(Common::Buffer& buffer) {
  Length length = 0;
  // buffer.m_pData is the destination, so the buffer must already point to enough memory.
  if (!readParameter(buffer.m_pData, length)) {
    CODEC_TRACE(Trace_Warning, "readParameter(Buffer): readParameter(void*,size_t) failed");
    return false;
  }
  buffer.m_Length = length;
  return true;
}

bool CodecSQL::readParameter(duz::string& text) {
  // The text is emptied first, so a failed read leaves an empty string.
  text.clear();
  Length offset = 0, n = 0, behind = 0;
  if (!locateNext(offset, n, behind)) {
    CODEC_TRACE(Trace_Warning, "readParameter(string): read position at end of token!");
    return false;
  }
  if (n != 0) text.assign(reinterpret_cast<const char*>(m_Data + offset), n);
  m_ReadPosition = behind;
  return true;
}

bool CodecSQL::getParameter(void*& data, Length& length) {
  Length offset = 0, n = 0, behind = 0;
  if (!locateNext(offset, n, behind)) {
    CODEC_TRACE(Trace_Warning, "getParameter: read position at end of token!");
    return false;
  }
  // No copy is made: data points into m_Data and stays valid only until a write, assign, append,
  // splice or clear replaces or frees that block.
  data = m_Data + offset;
  length = n;
  m_ReadPosition = behind;
  return true;
}

bool CodecSQL::getParameter(Common::Buffer& buffer) {
  void* data = nullptr;
  Length length = 0;
  if (!getParameter(data, length)) {
    CODEC_TRACE(Trace_Warning, "getParameter(Buffer): getParameter(void*,size_t) failed");
    return false;
  }
  buffer.m_pData = data;
  buffer.m_Length = length;
  return true;
}

// ---- whole tokens --------------------------------------------------------------

bool CodecSQL::assign(const Common::Buffer& buffer) {
  return assign(static_cast<const void*>(buffer.m_pData), buffer.m_Length);
}

bool CodecSQL::assign(const void* data, Length length) {
  uint32_t count = 0;
  // Validation first means the copy below needs no further checks of its prefixes.
  if (!validateInputData(static_cast<const uint8_t*>(data), length, count)) return false;
  // The new block first: a failure keeps the token the codec held.
  uint8_t* block = static_cast<uint8_t*>(m_Allocator.allocate(length));
  if (block == nullptr) {
    CODEC_TRACE(Trace_Error, "assign: cannot allocate data!");
    return false;
  }
  std::memcpy(block, data, length);
  CODEC_DETAIL(Trace_Debug,
               "assign: m_Data=" << static_cast<const void*>(block) << ", data=" << data << ", m_Length=" << length);
  replaceBlock(block, length);
  m_ReadPosition = 0;
  return true;
}

bool CodecSQL::append(const void* data, Length length) {
  uint32_t added = 0;
  if (!validateInputData(static_cast<const uint8_t*>(data), length, added)) return false;
  // An empty codec takes the token whole, header included, just as assign would.
  if (m_Data == nullptr || m_Length < HEADER_SIZE) {
    uint8_t* block = static_cast<uint8_t*>(m_Allocator.allocate(length));
    if (block == nullptr) {
      CODEC_TRACE(Trace_Error, "append: cannot allocate data!");
      return false;
    }
    std::memcpy(block, data, length);
    replaceBlock(block, length);
    m_ReadPosition = 0;
    return true;
  }
  const uint32_t held = getParameterCount();
  // Both counts come from validated headers, and their sum is checked against the limit before
  // anything is allocated.
  if (held + added > MAX_PARAMETERS) {
    CODEC_TRACE(Trace_Error, "append: parameter count " << held + added << " exceeds " << MAX_PARAMETERS);
    return false;
  }
  // The appended token's header is dropped, and only its parameter bytes follow the existing ones.
  // Example: a 20-byte token with 3 parameters plus a 10-byte token with 2 gives 20 + 10 −
  // HEADER_SIZE bytes with count 5.
  const Length tail = length - HEADER_SIZE;
  const uint64_t grown = uint64_t(m_Length) + tail;
  if (grown > LENGTH_RESTRICTION) {
    CODEC_TRACE(Trace_Error, "append: token length=" << grown << " exceeds maxLength=" << LENGTH_RESTRICTION);
    return false;
  }
  uint8_t* block = static_cast<uint8_t*>(m_Allocator.allocate(size_t(grown)));
  if (block == nullptr) {
    CODEC_TRACE(Trace_Error, "append: cannot allocate buffer!");
    return false;
  }
  std::memcpy(block, m_Data, m_Length);
  if (tail != 0) std::memcpy(block + m_Length, static_cast<const uint8_t*>(data) + HEADER_SIZE, tail);
  // Offsets into the old part are unchanged, so m_ReadPosition still points at the same parameter.
  replaceBlock(block, Length(grown));
  updateParameterCount(held + added);
  return true;
}

duz::smart_ptr<Codec> CodecSQL::splice(uint32_t n) {
  duz::smart_ptr<Codec> subset;
  if (m_Data == nullptr || m_Length < HEADER_SIZE) {
    CODEC_DETAIL(Trace_Debug, "splice: data is NULL!");
    return subset;
  }
  // What is left to read, whichever byte of the header holds the count.
  const uint32_t total = getParameterCount(), read = parametersRead();
  // Example: with 5 parameters, 1 already read and splice(2), left is 4. Parameters 2 and 3 go to
  // the subset, and the codec keeps 4 and 5 under a header whose count is 2.
  const uint32_t left = read < total ? total - read : 0;
  if (left < n) {
    CODEC_TRACE(Trace_Error, "splice: count(" << left << ") < wanted(" << n << ")");
    return subset;
  }
  subset = Codec::create(m_Allocator);
  if (!subset.is_valid()) {
    CODEC_TRACE(Trace_Error, "splice: cannot allocate subset!");
    return subset;
  }
  // start lets every failure path restore the read position, since the token's bytes have not been
  // changed yet.
  const Length start = m_ReadPosition;
  for (uint32_t i = 0; i < n; ++i) {
    void* data = nullptr;
    Length length = 0;
    if (!getParameter(data, length)) {
      CODEC_TRACE(Trace_Warning, "splice: getParameter(void*,size_t) failed");
      m_ReadPosition = start;
      subset.reset();
      return subset;
    }
    // writeParameter copies data into the subset's own block, so these pointers into this codec's
    // block are no longer needed once it is replaced.
    if (!subset->writeParameter(data, length)) {
      CODEC_TRACE(Trace_Warning, "splice: writeParameter(void*,size_t) failed");
      m_ReadPosition = start;
      subset.reset();
      return subset;
    }
  }
  const Length position = readPosition();
  const Length rest = position < m_Length ? m_Length - position : 0;
  // Nothing unread is left, so the codec is emptied, dropping the already-read parameters too.
  if (n == left || rest == 0) {
    CODEC_DETAIL(Trace_Debug, "splice: clearing token, returning subset");
    clear();
    return subset;
  }
  // The kept block holds a fresh header and only the unread bytes. Parameters read before the
  // splice are dropped along with those moved out.
  uint8_t* block = static_cast<uint8_t*>(m_Allocator.allocate(HEADER_SIZE + rest));
  if (block == nullptr) {
    CODEC_TRACE(Trace_Error, "splice: cannot allocate remaining data!");
    m_ReadPosition = start;
    subset.reset();
    return subset;
  }
  const uint32_t remaining = left - n;
  // remaining is less than left, so it fits the low byte and the high byte is 0.
  block[0] = uint8_t(remaining);
  block[1] = uint8_t(remaining >> 8);
  std::memcpy(block + HEADER_SIZE, m_Data + position, rest);
  replaceBlock(block, HEADER_SIZE + rest);
  m_ReadPosition = 0;
  return subset;
}

bool CodecSQL::read(Length& length) {
  // length is set even when the answer is false.
  length = m_Length;
  return m_Data != nullptr && m_Length >= HEADER_SIZE;
}

bool CodecSQL::get(void*& data, Length& length) {
  if (m_Data == nullptr) {
    CODEC_TRACE(Trace_Warning, "get: m_Data is NULL");
    return false;
  }
  if (m_Length < HEADER_SIZE) {
    CODEC_TRACE(Trace_Warning, "get: m_Length=" << m_Length);
    return false;
  }
  data = m_Data;
  length = m_Length;
  return true;
}

bool CodecSQL::get(Common::Buffer& buffer) {
  void* data = nullptr;
  Length length = 0;
  if (!get(data, length)) {
    CODEC_TRACE(Trace_Warning, "get(Buffer): get(void*,size_t) failed");
    return false;
  }
  buffer.m_pData = data;
  buffer.m_Length = length;
  return true;
}

bool CodecSQL::clear() {
  // A non-owning codec only forgets its block; an owning one wipes and frees it.
  if (m_DeallocateOnDestroy) releaseBlock();
  m_Data = nullptr;
  m_Length = 0;
  m_ReadPosition = 0;
  return true;
}

}  // namespace Authentication
