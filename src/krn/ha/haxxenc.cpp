/*
 * Encodes bytes to Base64 or Base64url text and decodes Base64, Base64url and Base16 text, for
 * char and QOR_UC characters through templates over the character type. Each public function only
 * names its Kind; encodeDigits and the table pickers then accept or reject the alphabet for that
 * Kind. Digits are read through compile-time reverse tables that also mark blanks and the "=" pad.
 * Both decoders share decodeStart for the pointer checks and decodeEnd for reporting the length
 * and the stop position.
 */
#include "krn/ha/haxxenc.h"

#include <string.h>

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Reverse-table entries besides the digit values 0..63 (or 0..15).
constexpr signed char kStray = -1;
constexpr signed char kBlank = -2;
constexpr signed char kPad = -3;

struct ReverseTable {
  signed char v[256];
};

// Every byte starts as stray, then each digit gets its index and blank, tab, CR and LF get kBlank.
// "=" is marked only when padding is asked for, so the Base16 table treats it as stray.
constexpr ReverseTable makeReverse(const char* digits, int count, bool padding) {
  ReverseTable r{};
  for (int i = 0; i < 256; ++i) r.v[i] = kStray;
  for (int i = 0; i < count; ++i) r.v[static_cast<unsigned char>(digits[i])] = static_cast<signed char>(i);
  r.v[' '] = r.v['\t'] = r.v['\r'] = r.v['\n'] = kBlank;
  if (padding) r.v['='] = kPad;
  return r;
}

constexpr ReverseTable makeBase16() {
  ReverseTable r = makeReverse("0123456789ABCDEF", 16, false);
  // Lower-case a-f get the same values as upper-case, so 'c' and 'C' both read 12.
  for (int i = 0; i < 6; ++i) r.v['a' + i] = static_cast<signed char>(10 + i);
  return r;
}

// Built at compile time, so there is no first-use race. With 8-bit
// characters the 7-bit, UTF-8 and UC text kinds of one alphabet share a
// table: bytes above 0x7F are outside every alphabet.
constexpr ReverseTable kRevBase64 = makeReverse(kBase64, 64, true);
constexpr ReverseTable kRevBase64Url = makeReverse(kBase64Url, 64, true);
constexpr ReverseTable kRevBase16 = makeBase16();

enum class Kind { kSB, kUC };

// The alphabet's digits for an encoder, or null when `kind` does not take it.
const char* encodeDigits(ha_alphabet_et alphabet, Kind kind) {
  // The 7-bit and UTF-8 alphabets give the same digits, and each alphabet belongs to one Kind.
  // ALPHABET_UC_BASE64 with Kind::kSB gives null, which the callers turn into HA_ENC_ALPHABET.
  switch (alphabet) {
    case ALPHABET_B7_BASE64:
    case ALPHABET_UTF8_BASE64:
      return kind == Kind::kSB ? kBase64 : nullptr;
    case ALPHABET_B7_BASE64URL:
    case ALPHABET_UTF8_BASE64URL:
      return kind == Kind::kSB ? kBase64Url : nullptr;
    case ALPHABET_UC_BASE64:
      return kind == Kind::kUC ? kBase64 : nullptr;
    case ALPHABET_UC_BASE64URL:
      return kind == Kind::kUC ? kBase64Url : nullptr;
    default:
      return nullptr;
  }
}

const ReverseTable* base64Table(ha_alphabet_et alphabet, Kind kind) {
  const char* digits = encodeDigits(alphabet, kind);
  if (digits == nullptr) return nullptr;
  return digits == kBase64 ? &kRevBase64 : &kRevBase64Url;
}

const ReverseTable* base16Table(ha_alphabet_et alphabet, Kind kind) {
  bool ok = kind == Kind::kSB
                ? (alphabet == ALPHABET_B7_BASE16 || alphabet == ALPHABET_UTF8_BASE16)
                : alphabet == ALPHABET_UC_BASE16;
  return ok ? &kRevBase16 : nullptr;
}

template <class Ch>
size_t textLength(const Ch* s) {
  // Counts up to the terminating zero, so a line break must be zero-terminated.
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

template <class Ch>
QORRETURN encodeBase64(const QOR_RAW* src, QOR_UINT length, ha_alphabet_et alphabet, Kind kind,
                       QOR_UINT lineLength, const Ch* lineBreak, Ch* dst, QOR_UINT dstSize,
                       QOR_UINT* outLength) {
  if (outLength == nullptr) return HA_ENC_NULL;
  *outLength = 0;
  // A null source with length 0 succeeds as empty output before the alphabet is checked.
  if (src == nullptr) return length == 0 ? HA_ENC_OK : HA_ENC_NULL;
  const char* digits = encodeDigits(alphabet, kind);
  if (digits == nullptr) return HA_ENC_ALPHABET;

  // 64-bit sums: four thirds of a 32-bit length do not fit 32 bits.
  QOR_ULLONG text = (QOR_ULLONG(length) + 2) / 3 * 4;
  QOR_ULLONG need = text;
  size_t breakLen = 0;
  if (lineLength > 0) {
    if (lineBreak == nullptr) return HA_ENC_NULL;
    breakLen = textLength(lineBreak);
    // need is an upper bound because lines break only after whole groups. With lineLength 10 and
    // 12 text characters it reserves two breaks, but the single line holds 12 characters and only
    // one break is written.
    need += (text + lineLength - 1) / lineLength * breakLen;
  }
  // Size is checked before the null destination, so a null destination with too small a size gives
  // HA_ENC_NO_ROOM.
  if (need > dstSize) return HA_ENC_NO_ROOM;
  if (need > 0 && dst == nullptr) return HA_ENC_NULL;

  QOR_UINT out = 0, onLine = 0;
  // Character k of a group takes the six bits of v starting at bit 18 - 6k, and positions from
  // `chars` on get "=". The byte 0xFF gives v 0xFF0000 and digits 63 and 48, which is "/w==".
  auto group = [&](QOR_UINT v, int chars) {
    for (int k = 0; k < 4; ++k)
      dst[out++] = static_cast<Ch>(k < chars ? digits[(v >> (18 - 6 * k)) & 0x3F] : '=');
    if (lineLength > 0) {
      onLine += 4;
      // The break follows the group that brings the line to lineLength or beyond, so every line is
      // made of whole groups.
      if (onLine >= lineLength) {
        for (size_t k = 0; k < breakLen; ++k) dst[out++] = lineBreak[k];
        onLine = 0;
      }
    }
  };
  QOR_UINT i = 0;
  for (; length - i >= 3; i += 3)
    group(QOR_UINT(src[i]) << 16 | QOR_UINT(src[i + 1]) << 8 | src[i + 2], 4);
  if (length - i == 1) group(QOR_UINT(src[i]) << 16, 2);
  if (length - i == 2) group(QOR_UINT(src[i]) << 16 | QOR_UINT(src[i + 1]) << 8, 3);
  // Closes a last, shorter line. When the text ended exactly on a break, onLine is 0 and no break
  // is added.
  if (onLine > 0)
    for (size_t k = 0; k < breakLen; ++k) dst[out++] = lineBreak[k];
  *outLength = out;
  return HA_ENC_OK;
}

// The decoders' common checks. Returns HA_ENC_OK to go on.
template <class Ch>
QORRETURN decodeStart(const Ch* src, QOR_UINT length, QOR_RAW* dst, QOR_UINT dstSize,
                      QOR_UINT* outLength, QOR_UINT* stopPosition) {
  if (stopPosition != nullptr) *stopPosition = 0;
  if (outLength == nullptr) return HA_ENC_NULL;
  *outLength = 0;
  // A null pointer is allowed only with a zero length or size.
  if ((src == nullptr && length > 0) || (dst == nullptr && dstSize > 0)) return HA_ENC_NULL;
  return HA_ENC_OK;
}

// Ends a decoder: on failure the out length stays 0 and the stop position
// is after the last complete group.
QORRETURN decodeEnd(QORRETURN rc, QOR_UINT written, QOR_UINT readTo, QOR_UINT lastGroupEnd,
                    QOR_UINT* outLength, QOR_UINT* stopPosition) {
  if (rc == HA_ENC_OK) *outLength = written;
  if (stopPosition != nullptr) *stopPosition = rc == HA_ENC_OK ? readTo : lastGroupEnd;
  return rc;
}

template <class Ch>
QORRETURN decodeBase64(const Ch* src, QOR_UINT length, ha_alphabet_et alphabet, Kind kind,
                       QOR_UINT flags, QOR_RAW* dst, QOR_UINT dstSize, QOR_UINT* outLength,
                       QOR_UINT* stopPosition) {
  QORRETURN rc = decodeStart(src, length, dst, dstSize, outLength, stopPosition);
  if (rc != HA_ENC_OK) return rc;
  const ReverseTable* table = base64Table(alphabet, kind);
  if (table == nullptr) return HA_ENC_ALPHABET;
  // Flags are tested as bit masks. Skipping strays needs bits 0 and 1, and dropping padding needs
  // bits 0 and 2. Both HA_DEC_SKIP_STRAY and HA_DEC_NO_PADDING therefore imply skipping blanks,
  // and bit 1 or bit 2 alone has no effect.
  const bool skipBlanks = (flags & 1u) != 0;
  const bool skipStray = (flags & 3u) == 3u;
  const bool noPadding = kind == Kind::kSB && (flags & 5u) == 5u;

  QOR_UINT written = 0, groupEnd = 0, pending = 0, acc = 0;
  QOR_UINT i = 0;
  bool sawPad = false;
  for (; i < length; ++i) {
    int v = table->v[static_cast<unsigned char>(src[i])];
    if (v >= 0) {
      acc = acc << 6 | QOR_UINT(v);
      if (++pending == 4) {
        // Room for all three bytes of the group is checked before any is written.
        if (dstSize - written < 3) return decodeEnd(HA_ENC_NO_ROOM, 0, 0, groupEnd, outLength, stopPosition);
        dst[written++] = QOR_RAW(acc >> 16);
        dst[written++] = QOR_RAW(acc >> 8);
        dst[written++] = QOR_RAW(acc);
        pending = 0;
        acc = 0;
        // The index after the fourth digit is the stop position reported if a later step fails.
        groupEnd = i + 1;
      }
    } else if (v == kPad) {
      sawPad = true;
      break;
    } else if (!(v == kBlank ? skipBlanks : skipStray)) {
      return decodeEnd(HA_ENC_BAD_CHAR, 0, 0, groupEnd, outLength, stopPosition);
    }
  }

  QOR_UINT readTo = i;
  // A partial group is finished at a "=" or, with HA_DEC_NO_PADDING, at the end of the text. In
  // the first case readTo then points past that "=".
  if (sawPad || (pending > 0 && noPadding)) {
    if (sawPad) readTo = i + 1;
    QOR_UINT bytes = pending == 2 ? 1 : pending == 3 ? 2 : 0;  // one lone digit is dropped
    // Two digits need two "=". Without the second, the text is incomplete unless padding is
    // optional.
    if (pending == 2 && sawPad) {
      if (readTo < length && (src[readTo] == '=' || noPadding))
        ++readTo;  // the second "=" (or, without padding required, whatever stands there)
      else if (!noPadding)
        return decodeEnd(HA_ENC_INCOMPLETE, 0, 0, groupEnd, outLength, stopPosition);
    }
    if (dstSize - written < bytes) return decodeEnd(HA_ENC_NO_ROOM, 0, 0, groupEnd, outLength, stopPosition);
    // Moves the pending digits to the top of the 24 bits. "/w" gives acc 0xFF0, which shifts by 12
    // to 0xFF0000 and yields the byte 0xFF.
    acc <<= 6 * (4 - pending);
    if (bytes >= 1) dst[written++] = QOR_RAW(acc >> 16);
    if (bytes == 2) dst[written++] = QOR_RAW(acc >> 8);
  } else if (pending > 0) {
    // Digits left over with no "=" and no HA_DEC_NO_PADDING give HA_ENC_INCOMPLETE.
    return decodeEnd(HA_ENC_INCOMPLETE, 0, 0, groupEnd, outLength, stopPosition);
  }
  // Without HA_DEC_SKIP_BLANKS the text must end right after the padding. With it, any trailing
  // text is left unread, and the stop position shows where reading ended.
  if (!skipBlanks && readTo != length)
    return decodeEnd(HA_ENC_BAD_CHAR, 0, 0, groupEnd, outLength, stopPosition);
  return decodeEnd(HA_ENC_OK, written, readTo, groupEnd, outLength, stopPosition);
}

template <class Ch>
QORRETURN decodeBase16(const Ch* src, QOR_UINT length, ha_alphabet_et alphabet, Kind kind,
                       QOR_UINT flags, QOR_RAW* dst, QOR_UINT dstSize, QOR_UINT* outLength,
                       QOR_UINT* stopPosition) {
  QORRETURN rc = decodeStart(src, length, dst, dstSize, outLength, stopPosition);
  if (rc != HA_ENC_OK) return rc;
  const ReverseTable* table = base16Table(alphabet, kind);
  if (table == nullptr) return HA_ENC_ALPHABET;
  const bool skipBlanks = (flags & 1u) != 0;
  const bool skipStray = (flags & 3u) == 3u;

  QOR_UINT written = 0, pairEnd = 0, pending = 0, high = 0;
  for (QOR_UINT i = 0; i < length; ++i) {
    int v = table->v[static_cast<unsigned char>(src[i])];
    // Blanks and strays, "=" among the strays here, are skipped or rejected under the same flags
    // as in Base64.
    if (v < 0) {
      if (v == kBlank ? skipBlanks : skipStray) continue;
      return decodeEnd(HA_ENC_BAD_CHAR, 0, 0, pairEnd, outLength, stopPosition);
    }
    // The first digit of a pair is held as the high nibble, and the byte is written only with the
    // second digit, so "4a" gives 0x4A.
    if (pending == 0) {
      high = QOR_UINT(v);
      pending = 1;
      continue;
    }
    if (written == dstSize) return decodeEnd(HA_ENC_NO_ROOM, 0, 0, pairEnd, outLength, stopPosition);
    dst[written++] = QOR_RAW(high << 4 | QOR_UINT(v));
    pending = 0;
    pairEnd = i + 1;
  }
  if (pending != 0) return decodeEnd(HA_ENC_INCOMPLETE, 0, 0, pairEnd, outLength, stopPosition);
  // On success the stop position is always the whole length.
  return decodeEnd(HA_ENC_OK, written, length, pairEnd, outLength, stopPosition);
}

}  // namespace

extern "C" QORRETURN haEncBase64SB(const QOR_RAW* source, QOR_UINT length, ha_alphabet_et alphabet,
                                   QOR_UINT lineLength, const char* lineBreak, char* destination,
                                   QOR_UINT destinationSize, QOR_UINT* outLength) {
  return encodeBase64(source, length, alphabet, Kind::kSB, lineLength, lineBreak, destination,
                      destinationSize, outLength);
}

extern "C" QORRETURN haEncBase64UC(const QOR_RAW* source, QOR_UINT length, ha_alphabet_et alphabet,
                                   QOR_UINT lineLength, const QOR_UC* lineBreak,
                                   QOR_UC* destination, QOR_UINT destinationSize,
                                   QOR_UINT* outLength) {
  return encodeBase64(source, length, alphabet, Kind::kUC, lineLength, lineBreak, destination,
                      destinationSize, outLength);
}

extern "C" QORRETURN haDecBase64SB(const char* source, QOR_UINT length, ha_alphabet_et alphabet,
                                   QOR_UINT flags, QOR_RAW* destination, QOR_UINT destinationSize,
                                   QOR_UINT* outLength, QOR_UINT* stopPosition) {
  return decodeBase64(source, length, alphabet, Kind::kSB, flags, destination, destinationSize,
                      outLength, stopPosition);
}

extern "C" QORRETURN haDecBase64UC(const QOR_UC* source, QOR_UINT length, ha_alphabet_et alphabet,
                                   QOR_UINT flags, QOR_RAW* destination, QOR_UINT destinationSize,
                                   QOR_UINT* outLength, QOR_UINT* stopPosition) {
  return decodeBase64(source, length, alphabet, Kind::kUC, flags, destination, destinationSize,
                      outLength, stopPosition);
}

namespace krn_ha {

// Collapses the blank, pad and stray markers into the single -1.
int base64Value(unsigned char c) {
  const int v = kRevBase64.v[c];
  return v >= 0 ? v : -1;
}

int hexValue(unsigned char c) {
  const int v = kRevBase16.v[c];
  return v >= 0 ? v : -1;
}

}  // namespace krn_ha

extern "C" QORRETURN haDecBase16SB(const char* source, QOR_UINT length, ha_alphabet_et alphabet,
                                   QOR_UINT flags, QOR_RAW* destination, QOR_UINT destinationSize,
                                   QOR_UINT* outLength, QOR_UINT* stopPosition) {
  return decodeBase16(source, length, alphabet, Kind::kSB, flags, destination, destinationSize,
                      outLength, stopPosition);
}

extern "C" QORRETURN haDecBase16UC(const QOR_UC* source, QOR_UINT length, ha_alphabet_et alphabet,
                                   QOR_UINT flags, QOR_RAW* destination, QOR_UINT destinationSize,
                                   QOR_UINT* outLength, QOR_UINT* stopPosition) {
  return decodeBase16(source, length, alphabet, Kind::kUC, flags, destination, destinationSize,
                      outLength, stopPosition);
}
