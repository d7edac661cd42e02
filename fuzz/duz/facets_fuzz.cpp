// Reads arbitrary text through the input facets of the classic locale and
// of "de_DE.UTF-8" (when the machine has it), from a string stream: num_get
// (bool, long, long long, unsigned long, double, long double, void*) and the
// stream's int reader, money_get (units and digits, local and
// international), time_get (date, time, week day, month name, year) and the
// pattern walker over a format taken from the input. Every read ends within
// the text, and no call crashes, reads past the text or loops.
// Input: one byte of settings, then the format up to the first NUL (at most
// 16 characters), then the text.
#include "duz/iterator"
#include "duz/locale"
#include "duz/money_get"
#include "duz/num_get"
#include "duz/sstream"
#include "duz/stdexcept"
#include "duz/time_get"

#include <locale.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using Iter = duz::istreambuf_iterator<char>;
using State = duz::impl::IosIostate;

duz::allocator& A() { return duz::allocator::global_allocator(); }

const duz::locale* german() {
  static const duz::locale* loc = [] {
    locale_t l = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr)) return static_cast<const duz::locale*>(nullptr);
    freelocale(l);
    return static_cast<const duz::locale*>(new duz::locale("de_DE.UTF-8"));
  }();
  return loc;
}

// A fresh stream over the text in the locale with the given flags.
struct Input {
  duz::stringstream s;
  Input(const duz::string& text, const duz::locale& loc, duz::ios_base::fmtflags flags)
      : s(text, duz::ios_base::in, A()) {
    s.imbue(loc);
    s.flags(flags);
  }
  Iter begin() { return Iter(s.rdbuf()); }
};

template <class T>
void readNumber(const duz::string& text, const duz::locale& loc, duz::ios_base::fmtflags flags) {
  Input in(text, loc, flags);
  State err = duz::impl::_S_goodbit;
  T v{};
  duz::use_facet<duz::num_get<char> >(loc).get(in.begin(), Iter(), in.s, err, v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t settings = data[0];
  const char* rest = reinterpret_cast<const char*>(data + 1);
  const std::size_t n = size - 1;
  const char* nul = static_cast<const char*>(std::memchr(rest, 0, n < 17 ? n : 17));
  const std::size_t fmtLength = nul ? static_cast<std::size_t>(nul - rest) : 0;
  const char* body = nul ? nul + 1 : rest;
  const std::size_t bodyLength = n - static_cast<std::size_t>(body - rest);
  // A heap copy of exactly the format, so that ASan sees a read past it.
  char* fmt = new char[fmtLength ? fmtLength : 1];
  std::memcpy(fmt, rest, fmtLength);

  const duz::locale classic = duz::locale::classic();
  const duz::locale* loc = &classic;
  if ((settings & 1) && german() != nullptr) loc = german();
  duz::ios_base::fmtflags flags = duz::ios_base::skipws;
  if (settings & 2) flags |= duz::ios_base::boolalpha;
  if (settings & 4) flags |= duz::ios_base::showbase;
  static const duz::ios_base::fmtflags bases[] = {duz::ios_base::fmtflags(0), duz::ios_base::dec, duz::ios_base::oct, duz::ios_base::hex};
  flags |= bases[(settings >> 3) & 3];
  if (settings & 32) flags &= ~duz::ios_base::skipws;

  try {
    const duz::string text(body, bodyLength, A());
    readNumber<bool>(text, *loc, flags);
    readNumber<long>(text, *loc, flags);
    readNumber<long long>(text, *loc, flags);
    readNumber<unsigned long>(text, *loc, flags);
    readNumber<double>(text, *loc, flags);
    readNumber<long double>(text, *loc, flags);
    readNumber<void*>(text, *loc, flags);
    {
      Input in(text, *loc, flags);
      int v = 0;
      in.s >> v;
    }
    // A plain decimal text in the classic locale reads as glibc's strtol
    // does, the limit and failbit on overflow.
    const std::size_t sign = bodyLength > 0 && (body[0] == '+' || body[0] == '-') ? 1 : 0;
    std::size_t digits = sign;
    while (digits < bodyLength && body[digits] >= '0' && body[digits] <= '9') ++digits;
    if (loc == &classic && bodyLength > sign && bodyLength < 64 && digits == bodyLength) {
      char plain[64];
      std::memcpy(plain, body, bodyLength);
      plain[bodyLength] = '\0';
      errno = 0;
      const long want = std::strtol(plain, nullptr, 10);
      const bool range = errno == ERANGE;
      Input in(text, classic, duz::ios_base::dec);
      State err = duz::impl::_S_goodbit;
      long v = 0;
      duz::use_facet<duz::num_get<char> >(classic).get(in.begin(), Iter(), in.s, err, v);
      if (v != want || ((err & duz::impl::_S_failbit) != 0) != range) std::abort();
    }

    const auto& money = duz::use_facet<duz::money_get<char> >(*loc);
    // Units and digits of one text agree: the units are the digits' value.
    for (bool intl : {false, true}) {
      Input in1(text, *loc, flags);
      State err1 = duz::impl::_S_goodbit;
      long double units = 0;
      money.get(in1.begin(), Iter(), intl, in1.s, err1, units);
      Input in2(text, *loc, flags);
      State err2 = duz::impl::_S_goodbit;
      duz::string digits(A());
      money.get(in2.begin(), Iter(), intl, in2.s, err2, digits);
      if ((err1 & duz::impl::_S_failbit) != (err2 & duz::impl::_S_failbit)) std::abort();
      if (!(err1 & duz::impl::_S_failbit) && digits.size() < 19) {
        char plain[24];
        std::memcpy(plain, digits.data(), digits.size());
        plain[digits.size()] = '\0';
        if (units != std::strtold(plain, nullptr)) std::abort();
      }
    }

    const auto& times = duz::use_facet<duz::time_get<char> >(*loc);
    using Getter = Iter (duz::time_get_base<char>::*)(Iter, Iter, duz::ios_base&, State&, tm*) const;
    static const Getter getters[] = {&duz::time_get_base<char>::get_date, &duz::time_get_base<char>::get_time,
                                     &duz::time_get_base<char>::get_weekday,
                                     &duz::time_get_base<char>::get_monthname, &duz::time_get_base<char>::get_year};
    for (Getter g : getters) {
      Input in(text, *loc, flags);
      State err = duz::impl::_S_goodbit;
      tm t{};
      (times.*g)(in.begin(), Iter(), in.s, err, &t);
    }
    {
      Input in(text, *loc, flags);
      State err = duz::impl::_S_goodbit;
      tm t{};
      Iter first = in.begin();
      const char* stop = duz::impl::getFormattedTime(A(), first, Iter(), fmt, fmt + fmtLength,
                                                     static_cast<const char*>(nullptr), times.timeinfo_, in.s,
                                                     err, &t);
      if (stop < fmt || stop > fmt + fmtLength) std::abort();
    }
  } catch (const duz::bad_alloc& x) {
    x.mark_processed();
  }
  delete[] fmt;
  return 0;
}
