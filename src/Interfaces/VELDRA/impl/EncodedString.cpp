// VELDRA::EncodedString.
#include "Interfaces/VELDRA/impl/EncodedString.hpp"

#include <cstring>

#include "Interfaces/VELDRA/impl/support/char_iterator.hpp"
#include "Interfaces/VELDRA/impl/support/stringconversion.hpp"
#include "Interfaces/VELDRA/impl/support/stringhandling_legacy.hpp"
#include "Interfaces/VELDRA/impl/support/stringinfo.hpp"
#include "duz/bad_alloc"
#include "duz/ostream"
#include "duz/stdexcept"

namespace VELDRA {

namespace {

// E shortens the enumeration holder, so the cases below read E::UTF8 and so on.
typedef VELDRA_StringEncodingType E;

// Zero text long enough to terminate every encoding.
const char kEmptyText[8] = {0};

// Upper bound for stored byte counts; the check in append keeps the old length plus four times the
// appended length plus a terminator within it, so these sums stay inside the signed 32-bit
// VELDRA_Length.
const VELDRA_Length kMaxBytes = 0x3FFFFFFF;

constexpr bool same(E::Encoding a, support::UC::char_encoding b) { return static_cast<int>(a) == static_cast<int>(b); }
// Proves at compile time that each listed encoding has the same number as the conversion layer's
// code, which every static_cast to support::UC::char_encoding in this file relies on.
static_assert(same(E::Ascii, support::UC::CHAR_ENCODING_ASCII) && same(E::UCS2, support::UC::CHAR_ENCODING_UCS2_BE) &&
                  same(E::UCS2Swapped, support::UC::CHAR_ENCODING_UCS2_LE) &&
                  same(E::UTF8, support::UC::CHAR_ENCODING_UTF8) && same(E::CESU8, support::UC::CHAR_ENCODING_CESU8) &&
                  same(E::UTF16BE, support::UC::CHAR_ENCODING_UTF16_BE) &&
                  same(E::UTF16LE, support::UC::CHAR_ENCODING_UTF16_LE) &&
                  same(E::UCS4BE, support::UC::CHAR_ENCODING_UCS4_BE) && same(E::UCS4LE, support::UC::CHAR_ENCODING_UCS4_LE),
              "the encodings pass to the conversion layer unchanged");

// An encoding can be stored when the legacy layer has a converter for its code; set() checks this
// first, so an unsupported encoding raises with the content unchanged.
bool convertible(E::Encoding e) {
  return support::legacy::get_legacy_encoding(static_cast<support::UC::char_encoding>(e)) != nullptr;
}

// Characters of [b, e) in one of the readable encodings, as values.
class Reader {
 public:
  // Reader keeps only a position; step() rebuilds an iterator from pos_ and end_ on each call, so
  // a Reader walks its range once, forward.
  Reader(E::Encoding enc, const char* b, const char* e) : enc_(enc), pos_(ucp(b)), end_(ucp(e)) {}
  // False at the end; else the next value.
  bool next(std::uint32_t& v) {
    // The template argument of step is the numeric code of the encoding (Ascii 1 up to UCS4LE 9),
    // so char_iterator decodes that encoding; UTF-16 and Unknown end at once.
    switch (enc_) {
      case E::Ascii: return step<1>(v);
      case E::UCS2: return step<2>(v);
      case E::UCS2Swapped: return step<3>(v);
      case E::UTF8: return step<4>(v);
      case E::CESU8: return step<5>(v);
      case E::UCS4BE: return step<8>(v);
      case E::UCS4LE: return step<9>(v);
      default: return false;
    }
  }

 private:
  static const unsigned char* ucp(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
  template <int K>
  bool step(std::uint32_t& v) {
    support::UC::char_iterator<K> it(pos_, end_);
    if (it.atEnd()) return false;
    v = it.take();
    // Writing back m_pos is what advances the Reader; without it every call would yield the first
    // character again.
    pos_ = it.m_pos;
    return true;
  }
  E::Encoding enc_;
  const unsigned char* pos_;
  const unsigned char* end_;
};

// Compares character values of two texts, the encodings fixed at compile
// time so the loop runs without dispatch.
template <int A, int B>
int compareAs(const char* a, VELDRA_Length na, const char* b, VELDRA_Length nb) {
  // The iterators stop at a + na, not at a terminator, so zero units inside the content are
  // compared as characters.
  support::UC::char_iterator<A> ia(a, a + na);
  support::UC::char_iterator<B> ib(b, b + nb);
  while (!ia.atEnd()) {
    // a still has characters while b has ended, so b is a proper prefix and a sorts after it: "ab"
    // against "a" gives 1.
    if (ib.atEnd()) return 1;
    std::uint32_t va = ia.take(), vb = ib.take();
    if (va != vb) return va < vb ? -1 : 1;
  }
  // a has ended: the texts are equal only if b has ended too; otherwise a is the shorter prefix
  // and sorts first.
  return ib.atEnd() ? 0 : -1;
}

template <int A>
int compareWith(E::Encoding eb, const char* a, VELDRA_Length na, const char* b, VELDRA_Length nb) {
  // Every encoding other than Ascii and the two UCS2 orders is read as UTF-8 (code 4); compare()
  // lets only UTF8 reach this default.
  switch (eb) {
    case E::Ascii: return compareAs<A, 1>(a, na, b, nb);
    case E::UCS2: return compareAs<A, 2>(a, na, b, nb);
    case E::UCS2Swapped: return compareAs<A, 3>(a, na, b, nb);
    default: return compareAs<A, 4>(a, na, b, nb);
  }
}

int compareTexts(E::Encoding ea, const char* a, VELDRA_Length na, E::Encoding eb, const char* b, VELDRA_Length nb) {
  switch (ea) {
    case E::Ascii: return compareWith<1>(eb, a, na, b, nb);
    case E::UCS2: return compareWith<2>(eb, a, na, b, nb);
    case E::UCS2Swapped: return compareWith<3>(eb, a, na, b, nb);
    default: return compareWith<4>(eb, a, na, b, nb);
  }
}

// cesu8 widens the accepted set for startsWith and endsWith, whose Reader decodes CESU-8;
// compare() passes false because compareWith has no CESU-8 case.
void requireReadable(E::Encoding e, bool cesu8) {
  if (e == E::Ascii || e == E::UCS2 || e == E::UCS2Swapped || e == E::UTF8 || (cesu8 && e == E::CESU8)) return;
  support::UC::throwInvalidCharacterEncoding(__FILE__, __LINE__);
}

}  // namespace

VELDRA_Length EncodedString::terminatorWidth(Encoding e) {
  switch (e) {
    case E::UCS2:
    case E::UCS2Swapped:
    case E::UTF16BE:
    case E::UTF16LE: return 2;
    case E::UCS4BE:
    case E::UCS4LE: return 4;
    default: return 1;
  }
}

// A fresh string owns no buffer, so buffer() yields kEmptyText; m_strlen 0 means the count is
// unknown or zero.
void EncodedString::init(Encoding encoding) {
  m_buffer = nullptr;
  m_length_in_bytes = 0;
  m_bufsize = 0;
  m_encoding_type = encoding;
  m_strlen = 0;
  m_isEmpty = true;
}

EncodedString::EncodedString(duz::allocator& allocator) : m_allocator(allocator) { init(E::Ascii); }

EncodedString::EncodedString(Encoding encoding, duz::allocator& allocator) : m_allocator(allocator) {
  init(encoding);
}

EncodedString::EncodedString(const char* text, Encoding encoding, duz::allocator& allocator)
    : m_allocator(allocator) {
  init(encoding);
  set(text, VELDRA_NTS, encoding);
}

EncodedString::EncodedString(const char* text, VELDRA_Length length, Encoding encoding, duz::allocator& allocator)
    : m_allocator(allocator) {
  init(encoding);
  set(text, length, encoding);
}

EncodedString::EncodedString(const duz::string& text, duz::allocator& allocator) : m_allocator(allocator) {
  init(E::Ascii);
  // Checked here so the cast of size() to the 32-bit VELDRA_Length below cannot cut the length.
  if (text.size() > static_cast<std::size_t>(kMaxBytes)) duz::tThrow(duz::invalid_argument(__FILE__, __LINE__));
  set(text.data(), static_cast<VELDRA_Length>(text.size()), E::Ascii);
}

EncodedString::EncodedString(const duz::wstring& text, duz::allocator& allocator) : m_allocator(allocator) {
  static_assert(sizeof(wchar_t) == 4, "wide characters are UCS-4");
  // Each wchar_t is stored as one 4-byte little-endian unit; the limit counts characters, a
  // quarter of kMaxBytes, so 4 * size() fits.
  init(E::UCS4LE);
  if (text.size() > static_cast<std::size_t>(kMaxBytes) / 4) duz::tThrow(duz::invalid_argument(__FILE__, __LINE__));
  set(reinterpret_cast<const char*>(text.data()), static_cast<VELDRA_Length>(4 * text.size()), E::UCS4LE);
}

EncodedString::EncodedString(const EncodedString& other, duz::allocator& allocator) : m_allocator(allocator) {
  init(other.m_encoding_type);
  if (other.m_buffer == nullptr) return;
  // A null source has a buffer too (set to null, cleared): it stays null.
  set(other.m_isEmpty ? nullptr : other.buffer(), other.m_length_in_bytes, other.m_encoding_type);
}

EncodedString::~EncodedString() {
  if (m_buffer) m_allocator.deallocate(m_buffer);
}

const char* EncodedString::buffer() const { return m_buffer ? m_buffer : kEmptyText; }

void EncodedString::set(const char* text, VELDRA_Length length, Encoding encoding) {
  if (!convertible(encoding)) support::UC::throwInvalidCharacterEncoding(__FILE__, __LINE__);
  std::size_t chars = 0, bytes = 0;
  if (text != nullptr) {
    // -3 lets stringInfo scan up to the terminator with 0xFFFFFFFF as the only bound; any other
    // negative length reads as 0 bytes.
    std::size_t given = length == VELDRA_NTS ? 0xFFFFFFFFu : length < 0 ? 0 : static_cast<std::size_t>(length);
    support::UC::stringInfo(static_cast<support::UC::char_encoding>(encoding), text, given, true, &chars, &bytes,
                            nullptr, nullptr, nullptr);
  }
  // Checked before any allocation, so the oversized case leaves the string as it was.
  if (bytes > static_cast<std::size_t>(kMaxBytes)) duz::tThrow(duz::invalid_argument(__FILE__, __LINE__));
  VELDRA_Length n = static_cast<VELDRA_Length>(bytes), w = terminatorWidth(encoding);
  // The buffer is reused whenever it holds content plus terminator and never shrinks: setting 10
  // UTF8 bytes and then 3 keeps the 11-byte buffer.
  if (m_bufsize < n + w) {
    char* fresh = static_cast<char*>(m_allocator.allocate(static_cast<std::size_t>(n + w)));
    // The new block is allocated before the old one is released, so a failing allocate throws with
    // the old buffer and every field intact.
    if (m_buffer) m_allocator.deallocate(m_buffer);
    m_buffer = fresh;
    m_bufsize = n + w;
  }
  m_encoding_type = encoding;
  m_strlen = static_cast<VELDRA_Length>(chars);
  m_length_in_bytes = n;
  if (text != nullptr) {
    std::memcpy(m_buffer, text, static_cast<std::size_t>(n));
    // The terminator is one full code unit of zeros, for example 2 bytes after UCS2 content.
    std::memset(m_buffer + n, 0, static_cast<std::size_t>(w));
    m_isEmpty = false;
  } else {
    // A null text still gets a buffer that holds only the terminator; m_isEmpty alone marks it
    // null, and the copy constructor maps such a source back to nullptr.
    std::memset(m_buffer, 0, static_cast<std::size_t>(w));
    m_isEmpty = true;
  }
}

void EncodedString::clear(Encoding encoding) {
  set(kEmptyText, 0, encoding);
  // set() marks a non-null text as not empty; resetting the flag makes the result an empty null
  // string, the same state that set(nullptr, 0, encoding) leaves.
  m_isEmpty = true;
}

void EncodedString::expand(VELDRA_Length newsize) {
  if (m_bufsize >= newsize) return;
  VELDRA_Length rounded = newsize;
  // Up to 131072 bytes the capacity is the first power of two from 32 that reaches newsize: 100
  // becomes 128, 20 becomes 32.
  if (newsize <= 131072) {
    rounded = 32;
    while (rounded < newsize) rounded *= 2;
  }
  char* fresh = nullptr;
  // Only the rounded request fails softly: its bad_alloc is swallowed and exactly newsize is tried
  // once; if that fails too, the exception propagates with the string unchanged.
  if (rounded != newsize) {
    try {
      fresh = static_cast<char*>(m_allocator.allocate(static_cast<std::size_t>(rounded)));
    } catch (const duz::bad_alloc&) {
      fresh = nullptr;
    }
  }
  if (fresh == nullptr) {
    rounded = newsize;
    fresh = static_cast<char*>(m_allocator.allocate(static_cast<std::size_t>(newsize)));
  }
  // Content plus its terminator is carried over, clamped to the new capacity; without a buffer,
  // buffer() supplies kEmptyText, so a first expand copies a zero terminator.
  std::size_t keep = static_cast<std::size_t>(m_length_in_bytes + terminatorWidth(m_encoding_type));
  if (keep > static_cast<std::size_t>(rounded)) keep = static_cast<std::size_t>(rounded);
  std::memcpy(fresh, buffer(), keep);
  if (m_buffer) m_allocator.deallocate(m_buffer);
  m_buffer = fresh;
  m_bufsize = rounded;
  // Any expanded string counts as non-null, even one still of length 0.
  m_isEmpty = false;
}

void EncodedString::shrink(VELDRA_Length length) {
  // Only a non-negative length shorter than the content changes anything; the cut is in bytes, so
  // in a multibyte encoding it can fall inside a character.
  if (length < 0 || length >= m_length_in_bytes) return;
  std::memset(m_buffer + length, 0, static_cast<std::size_t>(terminatorWidth(m_encoding_type)));
  m_length_in_bytes = length;
  // Resets the count to unknown, so the next strlen() counts again.
  m_strlen = 0;
}

void EncodedString::wipe() {
  // explicit_bzero is not removed by the optimiser the way a plain memset might be, and it clears
  // all m_bufsize bytes, not only the content; the buffer itself is kept.
  if (m_buffer != nullptr) explicit_bzero(m_buffer, static_cast<std::size_t>(m_bufsize));
  m_length_in_bytes = 0;
  m_strlen = 0;
  m_isEmpty = true;
}

bool EncodedString::append(const EncodedString& other) {
  if (other.m_buffer == nullptr) return true;
  // Appending a string to itself goes through a copy, because expand() may release the buffer that
  // other reads from.
  if (&other == this) {
    EncodedString copy(*this, m_allocator);
    return append(copy);
  }
  VELDRA_Length w = terminatorWidth(m_encoding_type);
  if (other.m_encoding_type == m_encoding_type) {
    expand(m_length_in_bytes + other.m_length_in_bytes + w);
    std::memcpy(m_buffer + m_length_in_bytes, other.buffer(), static_cast<std::size_t>(other.m_length_in_bytes));
    m_length_in_bytes += other.m_length_in_bytes;
    std::memset(m_buffer + m_length_in_bytes, 0, static_cast<std::size_t>(w));
    // A sum is known only when both counts are known; 0 leaves it for strlen() to count.
    m_strlen = m_strlen != 0 && other.m_strlen != 0 ? m_strlen + other.m_strlen : 0;
    m_isEmpty = false;
    return true;
  }
  if (other.m_length_in_bytes == 0) {
    // Nothing to convert (the conversion would report a target that holds
    // only its terminator as exhausted).
    m_isEmpty = false;
    return true;
  }
  // Conversion may need up to 4 bytes per source byte; this returns false when length + 4 * other
  // length + terminator would exceed kMaxBytes, tested by dividing so that nothing overflows.
  if (other.m_length_in_bytes > (kMaxBytes - m_length_in_bytes - w) / 4) return false;
  VELDRA_Length room = 4 * other.m_length_in_bytes + w;
  expand(m_length_in_bytes + room);
  std::size_t written = 0, parsed = 0;
  duz::UC::ConversionResult r = support::UC::convertString(
      charEncoding(), m_buffer + m_length_in_bytes, static_cast<std::size_t>(room), &written, true,
      other.charEncoding(), other.buffer(), static_cast<std::size_t>(other.m_length_in_bytes), &parsed);
  // Bytes written before the failure stay past m_length_in_bytes, but a terminator at the old end
  // hides them and the length is unchanged.
  if (r != duz::UC::Success) {
    std::memset(m_buffer + m_length_in_bytes, 0, static_cast<std::size_t>(w));
    return false;
  }
  // written includes the terminator the conversion appended, so w is taken off: Ascii "ab"
  // appended to UTF8 writes 3 bytes and the length grows by 2.
  m_length_in_bytes += static_cast<VELDRA_Length>(written) - w;
  m_strlen = 0;
  m_isEmpty = false;
  return true;
}

bool EncodedString::append(const char* text, Encoding encoding, VELDRA_Length length) {
  if (length == VELDRA_NTS) {
    EncodedString piece(text, encoding, m_allocator);
    return append(piece);
  }
  EncodedString piece(text, length, encoding, m_allocator);
  return append(piece);
}

bool EncodedString::append(const char* text, VELDRA_Length length) { return append(text, E::Ascii, length); }

// Fixed-width encodings are counted by division; UTF8 and CESU8 are walked element by element; any
// other encoding gives 0, which strlen() treats as unknown.
VELDRA_Length EncodedString::countCharacters() const {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(buffer());
  const unsigned char* end = p + m_length_in_bytes;
  switch (m_encoding_type) {
    case E::Ascii: return m_length_in_bytes;
    case E::UCS2:
    case E::UCS2Swapped: return m_length_in_bytes / 2;
    case E::UCS4BE:
    case E::UCS4LE: return m_length_in_bytes / 4;
    case E::UTF8:
    case E::CESU8: break;
    default: return 0;
  }
  VELDRA_Length n = 0;
  while (p < end) {
    ++n;
    // The table gives an element's byte length from its first byte; a 0 entry or a cut element
    // stops the walk, but that element has already been counted.
    unsigned len = support::legacy::sp83_UTF8ElementSize[*p];
    if (len == 0 || end - p < static_cast<std::ptrdiff_t>(len)) break;
    // In CESU-8 a 3-byte element that decodes to 0xD800 to 0xDBFF opens a surrogate pair; followed
    // by another 3-byte element, the pair counts as one 6-byte character, so 'a' plus such a pair
    // is 7 bytes and 2 characters.
    if (m_encoding_type == E::CESU8 && len == 3 && (support::legacy::utf8::decode(p, 3) & 0xFC00u) == 0xD800u) {
      if (end - p < 6 || support::legacy::sp83_UTF8ElementSize[p[3]] != 3) break;
      len = 6;
    }
    p += len;
  }
  return n;
}

VELDRA_Length EncodedString::strlen() {
  // Empty content is always 0 and a nonzero cached count is returned as is; otherwise the count is
  // made and stored, so a count of 0 is made again on each call.
  if (m_strlen != 0 || m_length_in_bytes == 0) return m_length_in_bytes == 0 ? 0 : m_strlen;
  m_strlen = countCharacters();
  return m_strlen;
}

VELDRA_Length EncodedString::byteLengthInEncoding(Encoding target, CodePage*) {
  Encoding own = m_encoding_type;
  if (target == own) return m_length_in_bytes;
  bool ownUCS2 = own == E::UCS2 || own == E::UCS2Swapped;
  bool targetUCS2 = target == E::UCS2 || target == E::UCS2Swapped;
  if (own == E::Ascii && target == E::UTF8)
    return static_cast<VELDRA_Length>(
        support::UC::utf8ByteLength(support::UC::CHAR_ENCODING_ASCII, buffer(), m_length_in_bytes));
  // Ascii to UCS2 takes 2 bytes per byte; UCS2 to Ascii takes one byte per character.
  if (own == E::Ascii && targetUCS2) return 2 * m_length_in_bytes;
  if (ownUCS2 && target == E::Ascii) return strlen();
  if (ownUCS2 && targetUCS2) return m_length_in_bytes;
  if (ownUCS2)
    return static_cast<VELDRA_Length>(support::UC::utf8ByteLength(charEncoding(), buffer(), m_length_in_bytes));
  if (own == E::UTF8 && target == E::Ascii) return strlen();
  // UTF8 to UCS2 counts two bytes for each character that strlen() reports.
  if (own == E::UTF8 && targetUCS2) return 2 * strlen();
  // Any pair not handled above, such as UCS4 to another encoding, is reported as -4.
  return VELDRA_LENGTH_UNKNOWN;
}

VELDRA_Retcode EncodedString::copy(char* target, Encoding& encoding, VELDRA_Length buffersize,
                                   VELDRA_Length* bufferlength) {
  VELDRA_Length w = terminatorWidth(m_encoding_type);
  // Too small even for a terminator: nothing is written and the full length is reported.
  if (buffersize < w) {
    if (bufferlength) *bufferlength = m_length_in_bytes;
    return VELDRA_DATA_TRUNC;
  }
  // Copies as much as fits before one terminator: 10 UCS2 bytes into 8 give 6 bytes plus 2 zero
  // bytes, VELDRA_DATA_TRUNC and length 10.
  VELDRA_Length n = m_length_in_bytes < buffersize - w ? m_length_in_bytes : buffersize - w;
  std::memcpy(target, buffer(), static_cast<std::size_t>(n));
  encoding = m_encoding_type;
  std::memset(target + n, 0, static_cast<std::size_t>(w));
  if (n < m_length_in_bytes) {
    if (bufferlength) *bufferlength = m_length_in_bytes;
    return VELDRA_DATA_TRUNC;
  }
  if (bufferlength) *bufferlength = n;
  return VELDRA_OK;
}

VELDRA_Retcode EncodedString::convert(char* out, Encoding target, VELDRA_Length buffersize, VELDRA_Length* length,
                                      CodePage* codePage, bool terminate) {
  VELDRA_Length w = terminatorWidth(target);
  // With terminate false, a buffer smaller than a terminator still goes to the conversion.
  if (terminate && buffersize < w) {
    if (length) *length = byteLengthInEncoding(target, codePage);
    return VELDRA_DATA_TRUNC;
  }
  if (target == m_encoding_type) {
    Encoding e = target;
    return copy(out, e, buffersize, length);
  }
  // Checked here because buffersize is cast to size_t below.
  if (buffersize < 0) return VELDRA_NOT_OK;
  std::size_t written = 0, parsed = 0;
  duz::UC::ConversionResult r = support::UC::convertString(
      static_cast<support::UC::char_encoding>(target), out, static_cast<std::size_t>(buffersize), &written, terminate,
      charEncoding(), buffer(), static_cast<std::size_t>(m_length_in_bytes), &parsed);
  if (r == duz::UC::Success) {
    if (length) *length = static_cast<VELDRA_Length>(written) - (terminate ? support::UC::terminator_size(
                                                                                  static_cast<support::UC::char_encoding>(target))
                                                                            : 0);
    return VELDRA_OK;
  }
  if (r == duz::UC::TargetExhausted) {
    if (length) *length = byteLengthInEncoding(target, codePage);
    // Zeroes the last terminator width, or the whole buffer when it is smaller, so the truncated
    // text is terminated; length is the full size, -4 when unknown.
    VELDRA_Length zero = w < buffersize ? w : buffersize;
    std::memset(out + buffersize - zero, 0, static_cast<std::size_t>(zero));
    return VELDRA_DATA_TRUNC;
  }
  return VELDRA_NOT_OK;
}

void EncodedString::convert(duz::string& target, Encoding targetEncoding) {
  // For another encoding the content is converted into a temporary of targetEncoding, which then
  // takes the same-encoding path below.
  if (targetEncoding != m_encoding_type) {
    EncodedString tmp(targetEncoding, m_allocator);
    tmp.append(*this);
    tmp.convert(target, targetEncoding);
    return;
  }
  // Only byte-unit encodings are copied as bytes; the others leave the target empty.
  if (targetEncoding == E::Ascii || targetEncoding == E::UTF8 || targetEncoding == E::CESU8)
    target.assign(buffer(), static_cast<std::size_t>(m_length_in_bytes));
  else
    target.clear();
}

int EncodedString::compare(const EncodedString& a, const EncodedString& b) {
  requireReadable(a.m_encoding_type, false);
  requireReadable(b.m_encoding_type, false);
  // Two Ascii strings use strcmp, which stops at the first zero byte and may return any sign; the
  // other path compares all bytes and returns -1, 0 or 1.
  if (a.m_encoding_type == E::Ascii && b.m_encoding_type == E::Ascii) return std::strcmp(a.buffer(), b.buffer());
  return compareTexts(a.m_encoding_type, a.buffer(), a.m_length_in_bytes, b.m_encoding_type, b.buffer(),
                      b.m_length_in_bytes);
}

bool EncodedString::startsWith(const char* prefix) const {
  requireReadable(m_encoding_type, true);
  Reader r(m_encoding_type, buffer(), buffer() + m_length_in_bytes);
  // Each prefix byte is compared as a character value, so 'a' matches a UCS2 unit 0x0061; an empty
  // prefix matches every string, and a prefix longer than the content fails when the Reader ends.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(prefix); *p; ++p) {
    std::uint32_t v;
    if (!r.next(v) || v != *p) return false;
  }
  return true;
}

bool EncodedString::endsWith(const char* suffix) {
  // n counts the suffix's bytes and c the string's characters; the first c - n characters are
  // skipped and the rest must equal the suffix and end with it: "hello" with "lo" skips 3, matches
  // 'l' and 'o', then finds the end.
  VELDRA_Length n = static_cast<VELDRA_Length>(std::strlen(suffix)), c = strlen();
  if (c < n) return false;
  requireReadable(m_encoding_type, true);
  Reader r(m_encoding_type, buffer(), buffer() + m_length_in_bytes);
  std::uint32_t v;
  for (VELDRA_Length i = 0; i < c - n; ++i)
    if (!r.next(v)) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(suffix); *p; ++p)
    if (!r.next(v) || v != *p) return false;
  return !r.next(v);
}

}  // namespace VELDRA

duz::ostream& operator<<(duz::ostream& os, VELDRA_StringEncodingType::Encoding encoding) {
  switch (encoding) {
    case VELDRA_StringEncodingType::Ascii: return os << "ASCII";
    case VELDRA_StringEncodingType::UCS2: return os << "UCS2 (BE)";
    case VELDRA_StringEncodingType::UCS2Swapped: return os << "UCS2 (LE)" << " (native)";
    case VELDRA_StringEncodingType::UTF8: return os << "UTF8";
    case VELDRA_StringEncodingType::CESU8: return os << "CESU8";
    case VELDRA_StringEncodingType::UCS4BE: return os << "UCS4 (BE)";
    case VELDRA_StringEncodingType::UCS4LE: return os << "UCS4 (LE)" << " (native)";
    default: return os << "(unknown " << static_cast<int>(encoding) << ")";
  }
}

