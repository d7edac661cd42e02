// Reads arbitrary bytes with the kernel library's text decoders: the Base64
// and Base16 decoders of every alphabet and flag set, the in-place Base64
// decoder of the record cipher and the hash name parser. Text and
// destination each sit in their own heap block of exactly the stated size,
// so a read or write past either is caught; the lengths reported stay
// within the destination, and what the encoder writes decodes back.
#include "krn/ha/haxx.h"
#include "krn/ha/haxxenc.h"
#include "krn/vuzo/rsecstoc.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/check.h"

namespace {

using fuzzcheck::Block;
using fuzzcheck::require;

using Decoder = QORRETURN (*)(const char*, QOR_UINT, ha_alphabet_et, QOR_UINT, QOR_RAW*, QOR_UINT, QOR_UINT*,
                              QOR_UINT*);

void decode(Decoder dec, const char* text, QOR_UINT n, ha_alphabet_et alphabet, QOR_UINT flags, QOR_UINT room) {
  Block out(room);
  QOR_UINT outLength = 12345, stop = 12345;
  QORRETURN rc = dec(text, n, alphabet, flags, room ? out.get() : nullptr, room, &outLength, &stop);
  require(rc <= 0 && rc >= HA_ENC_INCOMPLETE, "decoder result");
  require(outLength <= room, "decoded length within the destination");
  require(stop <= n, "stop position within the text");
  if (rc != HA_ENC_OK) require(outLength == 0, "no length on failure");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const QOR_UINT flags = data[0] & 7u;
  const QOR_UINT roomPick = data[1];
  const std::size_t n = size - 2;
  Block textBlock(n);
  if (n) std::memcpy(textBlock.get(), data + 2, n);
  const char* text = reinterpret_cast<const char*>(textBlock.get());
  const QOR_UINT len = static_cast<QOR_UINT>(n);
  // A destination of the exact need, one short, or some other small size.
  const QOR_UINT exact64 = len / 4 * 3 + 3, exact16 = len / 2;
  const QOR_UINT room64 = roomPick < 86 ? exact64 : roomPick < 172 ? (exact64 ? exact64 - 1 : 0) : roomPick % 16;
  const QOR_UINT room16 = roomPick < 86 ? exact16 : roomPick < 172 ? (exact16 ? exact16 - 1 : 0) : roomPick % 16;

  for (int a = ALPHABET_B7_BASE64; a <= ALPHABET_UC_BASE16; ++a) {
    ha_alphabet_et alphabet = static_cast<ha_alphabet_et>(a);
    decode(haDecBase64SB, text, len, alphabet, flags, room64);
    decode(haDecBase64UC, text, len, alphabet, flags, room64);
    decode(haDecBase16SB, text, len, alphabet, flags, room16);
    decode(haDecBase16UC, text, len, alphabet, flags, room16);
  }

  // Encoded and decoded back, from a destination of exactly the need.
  {
    const QOR_UINT need = (len + 2) / 3 * 4;
    Block enc(need);
    QOR_UINT encLength = 0;
    require(haEncBase64SB(textBlock.get(), len, ALPHABET_B7_BASE64URL, 0, "", reinterpret_cast<char*>(enc.get()),
                          need, &encLength) == HA_ENC_OK &&
                encLength == need,
            "encoder into the exact room");
    Block dec(len);
    QOR_UINT decLength = 0, stop = 0;
    require(haDecBase64SB(reinterpret_cast<const char*>(enc.get()), need, ALPHABET_B7_BASE64URL, 0, dec.get(), len,
                          &decLength, &stop) == HA_ENC_OK &&
                decLength == len && stop == need && (len == 0 || std::memcmp(dec.get(), textBlock.get(), len) == 0),
            "Base64 round trip");
  }

  // In place: the buffer is the text, m bytes long.
  {
    Block buf(n);
    if (n) std::memcpy(buf.get(), data + 2, n);
    QOR_UINT out = 0, want = 0;
    QORRETURN rc = rsecdb64_decode_base64(n ? buf.get() : nullptr, len, &out);
    require(rc <= 3, "in-place decoder result");
    if (rc == 0) require(out <= len, "in-place decoded length");
    if (n >= 4) require(rsecdb64l_decbase64_length(len, textBlock.get(), &want) == 0, "decoded length");
  }

  haGetAlgorithm(n ? text : nullptr, len);
  return 0;
}
