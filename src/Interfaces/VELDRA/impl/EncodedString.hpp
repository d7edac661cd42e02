// VELDRA::EncodedString: an owned byte buffer together with the encoding its
// bytes are in. Text given in any convertible encoding is stored, appended,
// measured in other encodings and copied out into caller buffers; every
// conversion goes through support::UC::convertString.
//
// Not thread-safe: strlen() caches the character count, so even read-only use
// from two threads needs outside synchronisation.
#ifndef VELDRA_ENCODEDSTRING_HPP
#define VELDRA_ENCODEDSTRING_HPP

#include <cstdint>

#include "Interfaces/VELDRA/impl/Retcode.hpp"
#include "Interfaces/VELDRA/impl/support/char_encoding.hpp"
#include "duz/allocator"
#include "duz/iosfwd"
#include "duz/string"

// Lengths of the client interface; -3 as an input length: up to the
// terminator; -4 as a result: cannot be told.
typedef std::int32_t VELDRA_Length;
const VELDRA_Length VELDRA_NTS = -3;
const VELDRA_Length VELDRA_LENGTH_UNKNOWN = -4;

struct VELDRA_StringEncodingType {
  enum Encoding : std::int32_t {
    Unknown = 0,
    Ascii = 1,
    UCS2 = 2,
    UCS2BE = 2,
    UCS2Swapped = 3,
    UCS2LE = 3,
    UTF8 = 4,
    CESU8 = 5,
    UTF16BE = 6,
    UTF16LE = 7,
    UCS4BE = 8,
    UCS4LE = 9
  };
};
typedef VELDRA_StringEncodingType::Encoding VELDRA_StringEncoding;
static_assert(sizeof(VELDRA_StringEncoding) == 4, "32-bit enumeration");

namespace VELDRA {

// The codes coincide, so an encoding passes to the conversion layer as it is.
inline support::UC::char_encoding make_char_encoding(VELDRA_StringEncoding e) {
  return static_cast<support::UC::char_encoding>(e);
}

// A single-byte code page; the string operations accept one and ignore it.
struct CodePage {
  const char* name;
  std::uint16_t map[256];
  char mapchar;
};

class EncodedString {
 public:
  typedef VELDRA_StringEncodingType::Encoding Encoding;

  explicit EncodedString(duz::allocator& allocator);
  EncodedString(Encoding encoding, duz::allocator& allocator);
  // The texts below are stored with set(); a text longer than 0x3FFFFFFF
  // bytes raises duz::invalid_argument, an encoding without converter
  // support::UC::invalid_character_encoding.
  EncodedString(const char* text, Encoding encoding, duz::allocator& allocator);
  EncodedString(const char* text, VELDRA_Length length, Encoding encoding, duz::allocator& allocator);
  EncodedString(const duz::string& text, duz::allocator& allocator);   // Ascii
  EncodedString(const duz::wstring& text, duz::allocator& allocator);  // UCS4LE
  // A copy in allocator, null when other is null.
  EncodedString(const EncodedString& other, duz::allocator& allocator);
  ~EncodedString();
  EncodedString(const EncodedString&) = delete;
  EncodedString& operator=(const EncodedString&) = delete;

  // The content, or a static zero text (valid terminator of every encoding)
  // while there is no buffer.
  const char* buffer() const;
  VELDRA_Length length() const { return m_length_in_bytes; }
  Encoding encoding() const { return m_encoding_type; }
  support::UC::char_encoding charEncoding() const { return make_char_encoding(m_encoding_type); }
  bool isEmpty() const { return m_isEmpty; }
  duz::allocator& getAllocator() const { return m_allocator; }

  // Replaces the content with the text up to its first terminator, invalid
  // or cut sequence, within `length` bytes (-3: up to the terminator). A null
  // text (length 0) makes a null string. The old buffer is returned only
  // after a new one was allocated, so a failing allocation changes nothing.
  void set(const char* buffer, VELDRA_Length length, Encoding encoding);
  // An empty null string in the given encoding (the buffer is kept).
  void clear(Encoding encoding);
  // Capacity of at least newsize bytes: 32 doubling up to 131072, exact
  // above; falls back to exactly newsize once when the rounded size fails.
  void expand(VELDRA_Length newsize);
  // Cuts the content to `length` bytes when shorter than it is.
  void shrink(VELDRA_Length length);
  // Overwrites the whole buffer with zeros (the content and what earlier
  // contents left behind it) and leaves an empty null string of the same
  // encoding; for strings that held a secret.
  void wipe();

  // Appends another string (any convertible encoding, converted into this
  // one). False, with the content unchanged, when the conversion fails.
  bool append(const EncodedString& other);
  bool append(const char* text, Encoding encoding, VELDRA_Length length);
  bool append(const char* text, VELDRA_Length length);  // Ascii

  // Characters (cached; 0 for Unknown and UTF-16).
  VELDRA_Length strlen();
  // Bytes the content would take in `target`, without terminator, or -4.
  VELDRA_Length byteLengthInEncoding(Encoding target, CodePage* codePage = nullptr);

  // Copies the content unchanged with its terminator.
  VELDRA_Retcode copy(char* target, Encoding& encoding, VELDRA_Length buffersize, VELDRA_Length* bufferlength);
  // Converts into a caller buffer: VELDRA_OK with the content bytes written,
  // VELDRA_DATA_TRUNC with the length needed (the buffer's last terminator
  // width zeroed), VELDRA_NOT_OK for input the conversion cannot read.
  VELDRA_Retcode convert(char* buffer, Encoding target, VELDRA_Length buffersize, VELDRA_Length* length,
                         CodePage* codePage, bool terminate);
  // The content in targetEncoding into a byte string (Ascii, UTF8, CESU8;
  // cleared for the others).
  void convert(duz::string& target, Encoding targetEncoding);

  // Orders by characters; Ascii, UCS2 (both orders) and UTF8 only, others
  // raise support::UC::invalid_character_encoding.
  static int compare(const EncodedString& a, const EncodedString& b);
  // Each byte of the text is one character of that value. Ascii, UCS2 (both
  // orders), UTF8 and CESU8; others raise.
  bool startsWith(const char* prefix) const;
  // False when the suffix is longer than the string, before any check.
  bool endsWith(const char* suffix);

  // Bytes of one code unit of an encoding, which its terminator takes too:
  // 2 for UCS2 and UTF-16, 4 for UCS4, else 1.
  static VELDRA_Length terminatorWidth(Encoding encoding);

 private:
  void init(Encoding encoding);
  VELDRA_Length countCharacters() const;

  duz::allocator& m_allocator;
  char* m_buffer;
  VELDRA_Length m_length_in_bytes;
  VELDRA_Length m_bufsize;
  VELDRA_StringEncoding m_encoding_type;
  VELDRA_Length m_strlen;
  bool m_isEmpty;
};

}  // namespace VELDRA

// Beside the enumeration, so that argument lookup finds it.
// "ASCII", "UCS2 (BE)", "UCS2 (LE) (native)", "UTF8", "CESU8", "UCS4 (BE)",
// "UCS4 (LE) (native)", else "(unknown N)".
duz::ostream& operator<<(duz::ostream& os, VELDRA_StringEncodingType::Encoding encoding);


#endif
