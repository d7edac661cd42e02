// GUID text form, content-derived identifiers and the printed form.
#include "duz/guid"

#include <cstring>

#include "duz/crc32"
#include "duz/impl/exception_class.h"
#include "duz/ios"
#include "duz/ostream"
#include "duz/time"

namespace duz {

namespace {

const char* const kFile = __FILE__;

// Positions of the separators in the 36-character text.
constexpr int kSeparators[4] = {8, 13, 18, 23};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void throwSymbol(int line, char c) {
  tThrow(invalid_guid_symbol(line, uint8_t(c)));
}

// Last second that a time stamp can show: 9999-12-31 23:59:59.
constexpr uint64_t kLastSecond = 253402300799u;

char* putHex(char* out, uint64_t v, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kDigits[v & 0xF];
    v >>= 4;
  }
  return out + digits;
}

char* putDec(char* out, uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = char('0' + v % 10);
    v /= 10;
  }
  return out + digits;
}

}  // namespace

// ---- invalid_guid_symbol -------------------------------------------------------

invalid_guid_symbol::invalid_guid_symbol() : runtime_error() {}
DUZ_EXCEPTION_COMMON_IMPL(invalid_guid_symbol)

__attribute__((noinline)) invalid_guid_symbol::invalid_guid_symbol(int line, uint8_t ch)
    : runtime_error(kFile, line, ERR_DUZ_INVALID_SYMBOL.error_no(), "Unexpected GUID symbol: $SYMB$",
                    __builtin_return_address(0)) {
  *this << message_argument<char>("SYMB", char(ch));
}

// ---- guid ------------------------------------------------------------------------

guid::guid(const char* p_src) : high_(0), low_(0) {
  // A NUL ends the text: refuse it where it stands instead of reading on.
  size_t n = strnlen(p_src, 36);
  for (int pos : kSeparators) {
    if (size_t(pos) >= n) throwSymbol(__LINE__, '\0');
    if (p_src[pos] != '-') throwSymbol(__LINE__, p_src[pos]);
  }
  uint64_t words[2] = {0, 0};
  int digit = 0;
  for (int pos = 0; pos < 36; ++pos) {
    if (pos == 8 || pos == 13 || pos == 18 || pos == 23) continue;
    if (size_t(pos) >= n) throwSymbol(__LINE__, '\0');
    int v = hexValue(p_src[pos]);
    if (v < 0) throwSymbol(__LINE__, p_src[pos]);
    words[digit / 16] = (words[digit / 16] << 4) | uint64_t(v);
    ++digit;
  }
  low_ = words[0];
  high_ = words[1];
}

// The content is folded as if it started on an 8-byte boundary, so the
// identifier depends on the bytes alone: the last (size mod 8) bytes go into
// low_ in order, then every 32-bit word before them is folded into the four
// lanes with one CRC-32C step each.
void guid::guid_(const void* p_src, size_t byte_size, std::true_type) {
  const uint8_t* p = static_cast<const uint8_t*>(p_src);
  high_ = 0;
  low_ = 0;
  size_t tail = byte_size % 8;
  size_t middle = byte_size - tail;
  for (size_t j = 0; j < tail; ++j) low_ |= uint64_t(p[middle + j]) << (8 * j);
  uint32_t lanes[4] = {0, 0, uint32_t(low_), uint32_t(low_ >> 32)};
  uint32_t c = ~lanes[2];
  for (size_t k = 0; k < middle / 4; ++k) {
    uint32_t w;
    std::memcpy(&w, p + 4 * k, 4);
    uint32_t& lane = lanes[k % 4];
    c = crc32(c ^ lane, w);
    lane = c;
  }
  high_ = uint64_t(lanes[0]) | uint64_t(lanes[1]) << 32;
  low_ = uint64_t(lanes[2]) | uint64_t(lanes[3]) << 32;
}

// The text is made here and written unformatted, so fill, width, precision
// and flags are neither used nor changed; the exception mask is lifted for
// the write only, so a failing stream is marked bad instead of raising.
void guid::print(ostream& os) const {
  char text[40];
  char* out = putHex(text, low_ >> 32, 8);
  *out++ = '-';
  out = putHex(out, (low_ >> 16) & 0xFFFF, 4);
  *out++ = '-';
  uint64_t millis = ((low_ & 0xFFFF) << 36) | (high_ >> 28);
  uint64_t s = millis / 1000;
  if (s <= kLastSecond) {
    unsigned short y, m, d;
    time_date(uint32_t(s / SEC_PER_DAY)).year_month_day(y, m, d);
    out = putDec(out, y, 4);
    out = putDec(out, m, 2);
    out = putDec(out, d, 2);
    *out++ = '-';
    out = putDec(out, uint32_t(s / 3600 % 24), 2);
    out = putDec(out, uint32_t(s / 60 % 60), 2);
    out = putDec(out, uint32_t(s % 60), 2);
    *out++ = '-';
    out = putHex(out, ((millis % 1000) << 28) | (high_ & 0x0FFFFFFF), 10);
  } else {
    out = putHex(out, low_ & 0xFFFF, 4);
    *out++ = '-';
    out = putHex(out, high_ >> 48, 4);
    *out++ = '-';
    out = putHex(out, high_ & 0xFFFFFFFFFFFFu, 12);
  }
  ios_base::iostate mask = os.exceptions();
  os.exceptions_no_check(ios_base::goodbit);
  if (os.rdbuf() == nullptr)
    os.set_state_direct(ios_base::badbit);
  else
    os.write(text, out - text);
  os.exceptions_no_check(mask);
}

}  // namespace duz
