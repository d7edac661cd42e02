// Reads arbitrary bytes (as a NUL-terminated copy in its own heap block) with
// duz::strtod, strtof, strtold and duz::strtoint of every unsigned width and
// base: nothing reads past the NUL, strtoint's end stays within the text, and
// a short plain decimal text (at most 15 significant digits, a modest
// exponent) reads within one unit in the last place of glibc's strtod and
// strtof. Decimal strtoint agrees with strtoull on texts of digits.
#include "duz/conversion"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace {

void require(bool ok, const char* what, const char* text) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s for \"%s\"\n", what, text);
    std::abort();
  }
}

// True for [+-]digits[.digits][(e|E)[+-]digits] with at most 15 significant
// digits and an exponent of at most three digits.
bool plainDecimal(const char* s) {
  if (*s == '+' || *s == '-') ++s;
  int significant = 0, digits = 0;
  bool point = false;
  for (;; ++s) {
    if (*s >= '0' && *s <= '9') {
      ++digits;
      if (significant > 0 || *s != '0') ++significant;
    } else if (*s == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0 || significant > 15) return false;
  if (*s == 'e' || *s == 'E') {
    ++s;
    if (*s == '+' || *s == '-') ++s;
    int e = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
      if (++e > 3) return false;
    if (e == 0) return false;
  }
  return *s == '\0';
}

// The documented reading, written plainly: sign, the first 15 significant
// digits (later ones count as zeros before the point and are dropped after
// it), one point, then 'e'/'E', a sign or blank and digits. Gives the text
// glibc should read for the same value ("[-]0.DIGITSeA"), or "" for zero.
// Returns the decimal position A through a so the caller can tell the
// documented zero and infinity cuts.
bool modelText(const char* s, char* out, long long& a) {
  bool neg = false;
  if (*s == '+') ++s;
  else if (*s == '-') { neg = true; ++s; }
  char digits[16];
  int nd = 0;
  long long dexp = 0;
  bool point = false;
  for (;; ++s) {
    if (*s >= '0' && *s <= '9') {
      if (nd == 0 && *s == '0') { if (point) --dexp; }
      else if (nd < 15) { digits[nd++] = *s; if (point) --dexp; }
      else if (!point) ++dexp;
    } else if (*s == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (nd == 0) return false;
  if (*s == 'e' || *s == 'E') {
    ++s;
    bool minus = false;
    if (*s == '+' || *s == ' ') ++s;
    else if (*s == '-') { minus = true; ++s; }
    long long e = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
      if (e < 1000000000) e = e * 10 + (*s - '0');
    dexp += minus ? -e : e;
  }
  a = dexp + nd;
  digits[nd] = '\0';
  std::snprintf(out, 64, "%s0.%se%lld", neg ? "-" : "", digits, a);
  return true;
}

template <class F>
bool withinOneUlp(F got, F want) {
  if (got == want) return true;
  return std::nextafter(want, got) == got;
}

// strtoint as documented, written plainly over 128-bit arithmetic.
template <class T, class C>
T modelInteger(const C* text, std::size_t& stop, int base) {
  std::size_t i = 0;
  while (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r') ++i;
  if (text[i] == '-') { stop = i; return 0; }
  if (text[i] == '+') ++i;
  if (base == 0) {
    if (text[i] == '0' && text[i + 1] == 'x') { base = 16; i += 2; }
    else if (text[i] == '0') { base = 8; ++i; }
    else base = 10;
  } else if (base == 16 && text[i] == '0') {
    i += text[i + 1] == 'x' ? 2 : 1;
  }
  unsigned __int128 v = 0;
  if (base >= 2 && base <= 36) {
    for (;; ++i) {
      const C c = text[i];
      int dv = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 99;
      if (dv >= base) break;
      v = v * static_cast<unsigned>(base) + static_cast<unsigned>(dv);
      if (v > std::numeric_limits<T>::max()) { stop = i; return std::numeric_limits<T>::max(); }
    }
  }
  stop = i;
  return static_cast<T>(v);
}

template <class T, class C>
void readInteger(const C* text, std::size_t n, int base) {
  const C* end = nullptr;
  const T got = duz::strtoint<T>(text, &end, base);
  require(end >= text && end <= text + n, "strtoint end within the text", "");
  std::size_t stop = 0;
  const T want = modelInteger<T>(text, stop, base);
  require(got == want && end == text + stop, "strtoint as documented", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> block(new char[size + 1]);
  char* text = block.get();
  if (size) std::memcpy(text, data, size);
  text[size] = '\0';
  const std::size_t n = std::strlen(text);

  const double d = duz::strtod(text);
  const float f = duz::strtof(text);
  const long double ld = duz::strtold(text);
  require(!std::isnan(d) && !std::isnan(f) && !std::isnan(ld), "no NaN", text);

  if (plainDecimal(text)) {
    const double want = std::strtod(text, nullptr);
    const double mag = std::fabs(want);
    // Zero only from zero digits: below about 1e-307 strtod gives zero by
    // design, where glibc's long double still holds the value.
    if ((mag == 0 && std::strtold(text, nullptr) == 0) || (mag > 1e-300 && mag < 1e300)) {
      require(withinOneUlp(d, want), "strtod within one ulp of glibc", text);
      // Double rounding through double may add an ulp of the float only
      // where the decimal value sits next to a tie.
      const float wantf = std::strtof(text, nullptr);
      if (std::fabs(wantf) < 3e38f && std::fabs(wantf) > 1e-37f)
        require(withinOneUlp(f, wantf), "strtof within one ulp of glibc", text);
      const long double wantl = std::strtold(text, nullptr);
      require(std::fabs(ld - wantl) <= std::fabs(wantl) * 0x1p-60L, "strtold close to glibc", text);
    }
  }

  // Any text against the plain model: zero below the decimal position
  // -306, infinity above 309, else glibc's value of the cut digits.
  {
    char model[64];
    long long a = 0;
    if (!modelText(text, model, a)) {
      require(d == 0 && !std::signbit(d), "no digits give positive zero", text);
    } else if (a < -306) {
      require(d == 0 && !std::signbit(d), "tiny values give positive zero", text);
    } else if (a > 309) {
      require(std::isinf(d) && std::signbit(d) == (model[0] == '-'), "huge values give infinity", text);
    } else {
      const double want = std::strtod(model, nullptr);
      if (std::fabs(want) >= 0x1p-1022)
        require(withinOneUlp(d, want), "strtod within one ulp of glibc on the cut digits", text);
      else
        require(d == 0, "values below the normal range give zero", text);
      const long double wantl = std::strtold(model, nullptr);
      require(std::fabs(ld - wantl) <= std::fabs(wantl) * 0x1p-60L, "strtold close to glibc on the cut digits",
              text);
    }
  }

  // Every width and base 0, 2..36 and a base outside that range.
  const int base = size ? static_cast<int>(data[0] % 38) : 10;
  readInteger<std::uint8_t>(text, n, base);
  readInteger<std::uint16_t>(text, n, base);
  readInteger<std::uint32_t>(text, n, base);
  readInteger<std::uint64_t>(text, n, base);
  readInteger<unsigned long>(text, n, base == 1 ? 37 : base);

  // The same bytes as wide characters, each in its own heap block too.
  {
    std::unique_ptr<char16_t[]> wide(new char16_t[n / 2 + 1]);
    for (std::size_t i = 0; i < n / 2; ++i)
      wide[i] = static_cast<char16_t>(static_cast<unsigned char>(text[2 * i]) |
                                      static_cast<unsigned char>(text[2 * i + 1]) << 8);
    wide[n / 2] = 0;
    std::size_t wn = 0;
    while (wide[wn] != 0) ++wn;
    readInteger<std::uint64_t>(wide.get(), wn, base);
  }

  // Decimal digits only: the same value as glibc, the maximum on overflow.
  if (n > 0 && std::strspn(text, "0123456789") == n) {
    errno = 0;
    const unsigned long long want = std::strtoull(text, nullptr, 10);
    const char* end = nullptr;
    const std::uint64_t got = duz::strtoint<std::uint64_t>(text, &end, 10);
    require(got == want, "decimal strtoint agrees with strtoull", text);
    if (errno != ERANGE) require(end == text + n, "decimal strtoint reads every digit", text);
  }
  return 0;
}
