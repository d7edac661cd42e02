// Base64 and Base64url (RFC 4648 sections 4 and 5) encoders and decoders
// and a Base16 decoder, over single-byte text ("SB": 7-bit ASCII or UTF-8,
// as char) and over QOR_UC text ("UC").
//
// Every function sets *outLength to 0 first, writes nothing beyond the
// destination size and leaves *outLength 0 on failure (a decoder may have
// written complete groups before it fails). Sizes are 32-bit counts.
// Cost: linear in the input, one table look-up per character.
#ifndef KRN_HA_HAXXENC_H
#define KRN_HA_HAXXENC_H

#include "krn/ha/haxxdefs.h"

typedef enum ha_alphabet_e {
  ALPHABET_B7_BASE64 = 1,
  ALPHABET_B7_BASE64URL = 2,
  ALPHABET_UTF8_BASE64 = 3,
  ALPHABET_UTF8_BASE64URL = 4,
  ALPHABET_UC_BASE64 = 5,
  ALPHABET_UC_BASE64URL = 6,
  ALPHABET_B7_BASE16 = 7,
  ALPHABET_UTF8_BASE16 = 8,
  ALPHABET_UC_BASE16 = 9
} ha_alphabet_et;

// Results of the encoders and decoders.
#define HA_ENC_OK 0
#define HA_ENC_NULL (-1)          // a required pointer is null
#define HA_ENC_ALPHABET (-2)      // alphabet not accepted by this function
#define HA_ENC_NO_ROOM (-3)       // destination too small
#define HA_ENC_BAD_CHAR (-4)      // character outside the alphabet, or text after the padding
#define HA_ENC_INCOMPLETE (-5)    // missing padding or odd number of hex digits

// Decoder flags.
#define HA_DEC_SKIP_BLANKS 1u     // skip blank, tab, CR, LF; allow anything after the padding
#define HA_DEC_SKIP_STRAY 3u      // also skip every character outside the alphabet
#define HA_DEC_NO_PADDING 5u      // SB Base64 only: accept a last group without padding

#ifdef __cplusplus
extern "C" {
#endif

// Base64 text of `source`. Alphabets 1-4 (SB) or 5-6 (UC). The text needs
// 4 * ceil(length / 3) characters; with lineLength > 0 the destination must
// also hold ceil(text / lineLength) copies of the zero-terminated lineBreak.
// Lines are whole groups of four characters, breaking as soon as a line
// reaches lineLength; a final break follows the last group. No terminating
// zero. 0, -1 (null source with length > 0, null lineBreak with lineLength
// > 0, null destination or out pointer), -2, -3.
QORRETURN haEncBase64SB(const QOR_RAW* source, QOR_UINT length, ha_alphabet_et alphabet,
                        QOR_UINT lineLength, const char* lineBreak, char* destination,
                        QOR_UINT destinationSize, QOR_UINT* outLength);
QORRETURN haEncBase64UC(const QOR_RAW* source, QOR_UINT length, ha_alphabet_et alphabet,
                        QOR_UINT lineLength, const QOR_UC* lineBreak, QOR_UC* destination,
                        QOR_UINT destinationSize, QOR_UINT* outLength);

// Base64 decoders. Alphabets 1-4 (SB) or 5-6 (UC); flags as above
// (HA_DEC_NO_PADDING only for SB). *stopPosition (may be null) is the index
// after the last character read on success, after the last complete group
// on failure. 0, -1 (null pointers), -2, -3, -4, -5.
QORRETURN haDecBase64SB(const char* source, QOR_UINT length, ha_alphabet_et alphabet,
                        QOR_UINT flags, QOR_RAW* destination, QOR_UINT destinationSize,
                        QOR_UINT* outLength, QOR_UINT* stopPosition);
QORRETURN haDecBase64UC(const QOR_UC* source, QOR_UINT length, ha_alphabet_et alphabet,
                        QOR_UINT flags, QOR_RAW* destination, QOR_UINT destinationSize,
                        QOR_UINT* outLength, QOR_UINT* stopPosition);

// Base16 decoders (0-9, A-F, a-f; high nibble first). Alphabets 7-8 (SB)
// or 9 (UC); flags 1 and 3 as above. An odd number of digits gives -5.
QORRETURN haDecBase16SB(const char* source, QOR_UINT length, ha_alphabet_et alphabet,
                        QOR_UINT flags, QOR_RAW* destination, QOR_UINT destinationSize,
                        QOR_UINT* outLength, QOR_UINT* stopPosition);
QORRETURN haDecBase16UC(const QOR_UC* source, QOR_UINT length, ha_alphabet_et alphabet,
                        QOR_UINT flags, QOR_RAW* destination, QOR_UINT destinationSize,
                        QOR_UINT* outLength, QOR_UINT* stopPosition);

#ifdef __cplusplus
}

namespace krn_ha {

// The codec's digit readers, for krn's other text forms: the value of a
// digit of the standard Base64 alphabet (RFC 4648 section 4), 0..63, and of
// a hexadecimal digit (0-9, A-F, a-f), 0..15; -1 for any other byte ("="
// included). One table look-up each.
int base64Value(unsigned char c);
int hexValue(unsigned char c);

}  // namespace krn_ha
#endif

#endif
