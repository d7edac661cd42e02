// The numeric output facet: integers, pointers, truth values and
// floating-point values through the stream locale's numpunct, width and
// fill.
#include "duz/num_put"

#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "duz/ctype"
#include "duz/numpunct"
#include "duz/string"

namespace duz {

template <>
locale::id num_put<char>::id(impl::kNumPutChar);
template <>
locale::id num_put<wchar_t>::id(impl::kNumPutWchar);

namespace impl {

namespace {

// Text and separators are made narrow and widened for wchar_t through the
// stream locale's ctype<wchar_t>; for char nothing needs to be looked up.
struct NarrowText {
  explicit NarrowText(const locale&) {}
  char widen(char c) const { return c; }
  void widen(const char* first, const char* last, char* to) const {
    std::memcpy(to, first, static_cast<size_t>(last - first));
  }
};

struct WideText {
  explicit WideText(const locale& loc) : ct(use_facet<ctype<wchar_t> >(loc)) {}
  wchar_t widen(char c) const { return ct.widen(c); }
  void widen(const char* first, const char* last, wchar_t* to) const { ct.widen(first, last, to); }
  const ctype<wchar_t>& ct;
};

template <class C>
struct TextOf;
template <>
struct TextOf<char> {
  typedef NarrowText type;
};
template <>
struct TextOf<wchar_t> {
  typedef WideText type;
};

// Restores the stream flags when a pointer output ends, also by an
// exception.
class IosGuard {
 public:
  explicit IosGuard(ios_base& io) : io_(io), flags_(io.flags()) {}
  ~IosGuard() { io_.flags(flags_); }
  IosGuard(const IosGuard&) = delete;
  IosGuard& operator=(const IosGuard&) = delete;

 private:
  ios_base& io_;
  IosFmtflags flags_;
};

// Reads the stream width and sets it to 0; how many fill characters a text
// of len characters needs.
inline size_t takePadding(ios_base& io, size_t len) {
  streamsize const w = io.width(0);
  return w > 0 && static_cast<size_t>(w) > len ? static_cast<size_t>(w) - len : 0;
}

// Writes text with pad fill characters: after it for exactly left; after a
// leading sign (or, for integers, after a 0x prefix) for exactly internal;
// else in front.
template <class C, class OutIt>
OutIt copyAndFill(OutIt itr, const C* text, size_t len, size_t pad, IosFmtflags flg, C fill_ch,
                  size_t internal_split) {
  IosFmtflags const adjust = flg & _S_adjustfield;
  if (adjust == _S_left) {
    itr = duz::copy(text, text + len, itr);
    return duz::fill_n(itr, pad, fill_ch);
  }
  size_t const split = adjust == _S_internal ? internal_split : 0;
  itr = duz::copy(text, text + split, itr);
  itr = duz::fill_n(itr, pad, fill_ch);
  return duz::copy(text + split, text + len, itr);
}

template <class C>
bool isSign(C c, C plus, C minus) {
  return c == plus || c == minus;
}

template <class C, class OutIt>
OutIt copyIntegerAndFill(OutIt itr, const C* text, size_t len, size_t pad, IosFmtflags flg,
                         C fill_ch, C plus, C minus) {
  size_t split = 0;
  if (len > 0 && isSign(text[0], plus, minus))
    split = 1;
  else if (len > 1 && (flg & _S_showbase) && (flg & _S_basefield) == _S_hex)
    split = 2;
  return copyAndFill(itr, text, len, pad, flg, fill_ch, split);
}

template <class C, class OutIt>
OutIt copyFloatAndFill(OutIt itr, const C* text, size_t len, size_t pad, IosFmtflags flg,
                       C fill_ch, C plus, C minus) {
  size_t const split = (len > 0 && isSign(text[0], plus, minus)) ? 1 : 0;
  return copyAndFill(itr, text, len, pad, flg, fill_ch, split);
}

// Copies n characters, n > 0; texts of a number are short, and for bytes
// the common lengths take two overlapping moves instead of a memcpy call.
inline void copyShort(char* to, const char* from, size_t n) {
  if (n >= 8) {
    if (n > 32) {
      std::memcpy(to, from, n);
    } else if (n >= 16) {
      std::memcpy(to, from, 16);
      std::memcpy(to + n - 16, from + n - 16, 16);
    } else {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    }
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}
inline void copyShort(wchar_t* to, const wchar_t* from, size_t n) {
  std::memcpy(to, from, n * sizeof(wchar_t));
}

// Writes [text, text + len), len > 0: into the put area at once when it
// has room for all of it, else as duz::copy does.
template <class C, class Tr>
inline __attribute__((always_inline)) ostreambuf_iterator<C, Tr> putText(
    ostreambuf_iterator<C, Tr> itr, const C* text, size_t len) {
  if (!itr.failed())
    if (C* to = itr.rdbuf()->out_take_(streamsize(len))) {
      copyShort(to, text, len);
      return itr;
    }
  return duz::copy(text, text + len, itr);
}
template <class C, class OutIt>
OutIt putText(OutIt itr, const C* text, size_t len) {
  return duz::copy(text, text + len, itr);
}

// The grouping of np into out. The classic facet itself (not a class
// derived from it) groups nothing: its answer is known without the virtual
// call and the string.
template <class C>
bool isClassic(const numpunct<C>& np) {
  return typeid(np) == typeid(numpunct<C>);
}
template <class C>
void groupingOf(const numpunct<C>& np, string& out) {
  if (!isClassic(np)) np.grouping(out);
}

// Writes the digit text [p_buf, i_end) with grouping, width and fill.
template <class C, class OutIt>
OutIt putInteger(allocator& ma, const char* p_buf, const char* i_end, OutIt itr, ios_base& io_bas,
                 IosFmtflags flg, C fill_ch) {
  const locale loc = io_bas.getloc();
  const numpunct<C>& np = use_facet<numpunct<C> >(loc);
  string group_str(ma);
  groupingOf(np, group_str);
  typename TextOf<C>::type tx(loc);
  C const plus = tx.widen('+');
  C const minus = tx.widen('-');
  size_t len = static_cast<size_t>(i_end - p_buf);
  // At most 24 characters and a separator after each digit.
  C wbuf[64];
  const C* text;
  if (sizeof(C) == 1 && group_str.empty()) {
    text = reinterpret_cast<const C*>(p_buf);
  } else {
    tx.widen(p_buf, i_end, wbuf);
    if (!group_str.empty()) {
      IosFmtflags const base = flg & _S_basefield;
      int base_chars = 0;
      if (flg & _S_showbase) base_chars = base == _S_hex ? 2 : base == _S_oct ? 1 : 0;
      len = insertGrouping(wbuf, wbuf + len, group_str, np.thousands_sep(), plus, minus,
                           base_chars);
    }
    text = wbuf;
  }
  size_t const pad = takePadding(io_bas, len);
  if (pad == 0) return putText(itr, text, len);
  return copyIntegerAndFill(itr, text, len, pad, flg, fill_ch, plus, minus);
}

template <class C, class OutIt, class T>
OutIt doPutInteger(allocator& ma, OutIt itr, ios_base& io_bas, C fill_ch, T val) {
  char buf[write_integer_backward_room];
  char* const end = buf + sizeof buf;
  IosFmtflags const flg = io_bas.flags();
  const char* first = writeIntegerBackward(end, flg, val);
  // Bytes without width under the classic punctuation: the text as it is.
  if (sizeof(C) == 1 && io_bas.width() == 0 && isClassic(use_facet<numpunct<C> >(io_bas.getloc())))
    return putText(itr, reinterpret_cast<const C*>(first), static_cast<size_t>(end - first));
  return putInteger(ma, first, end, itr, io_bas, flg, fill_ch);
}

template <class C, class OutIt>
OutIt doPtrPut(allocator& ma, OutIt itr, ios_base& io_bas, const void* val) {
  IosGuard guard(io_bas);
  IosFmtflags const flg =
      (io_bas.flags() & ~(_S_basefield | _S_adjustfield)) | _S_hex | _S_showbase | _S_internal;
  io_bas.flags(flg);
  io_bas.width(static_cast<streamsize>(2 + 2 * sizeof(void*)));
  char buf[write_integer_backward_room];
  char* const end = buf + sizeof buf;
  const char* first = writeIntegerBackward(end, flg, reinterpret_cast<uintptr_t>(val));
  typename TextOf<C>::type tx(io_bas.getloc());
  return putInteger(ma, first, end, itr, io_bas, flg, tx.widen('0'));
}

template <class C, class OutIt>
OutIt doPutBool(allocator& ma, OutIt itr, ios_base& io_bas, C fill_ch, bool val) {
  const numpunct<C>& np = use_facet<numpunct<C> >(io_bas.getloc());
  basic_string<C> name(ma);
  if (val)
    np.truename(name);
  else
    np.falsename(name);
  size_t const len = name.size();
  size_t const pad = takePadding(io_bas, len);
  if ((io_bas.flags() & _S_adjustfield) == _S_left) {
    itr = duz::copy(name.data(), name.data() + len, itr);
    return duz::fill_n(itr, pad, fill_ch);
  }
  itr = duz::fill_n(itr, pad, fill_ch);
  return duz::copy(name.data(), name.data() + len, itr);
}

// The classic text buf with the locale's decimal point and separators,
// width and fill.
template <class OutIt>
OutIt putFloat(allocator& ma, string& buf, OutIt out_itr, ios_base& io_bas, char fill_ch,
               char decimal_point, char sep_ch, size_t group_pos, const string& group_str) {
  (void)ma;
  if (group_pos < buf.size() && buf[group_pos] == '.') buf[group_pos] = decimal_point;
  if (!group_str.empty()) insertGrouping(buf, group_pos, group_str, sep_ch, '+', '-', 0);
  size_t const len = buf.size();
  size_t const pad = takePadding(io_bas, len);
  if (pad == 0) return duz::copy(buf.data(), buf.data() + len, out_itr);
  return copyFloatAndFill(out_itr, buf.data(), len, pad, io_bas.flags(), fill_ch, '+', '-');
}

// The classic text widened, '.' becoming the decimal point.
void converFloatBuffer(const string& buf, wstring& out, const ctype<wchar_t>& ct,
                       wchar_t decimal_point) {
  out.reserve(buf.size());
  for (size_t i = 0; i < buf.size(); ++i)
    out += buf[i] == '.' ? decimal_point : ct.widen(buf[i]);
}

template <class OutIt>
OutIt putFloat(allocator& ma, string& buf, OutIt out_itr, ios_base& io_bas, wchar_t fill_ch,
               wchar_t decimal_point, wchar_t sep_ch, size_t group_pos, const string& group_str) {
  const locale loc = io_bas.getloc();
  const ctype<wchar_t>& ct = use_facet<ctype<wchar_t> >(loc);
  wstring wbuf(ma);
  converFloatBuffer(buf, wbuf, ct, decimal_point);
  wchar_t const plus = ct.widen('+');
  wchar_t const minus = ct.widen('-');
  if (!group_str.empty()) insertGrouping(wbuf, group_pos, group_str, sep_ch, plus, minus, 0);
  size_t const len = wbuf.size();
  size_t const pad = takePadding(io_bas, len);
  if (pad == 0) return duz::copy(wbuf.data(), wbuf.data() + len, out_itr);
  return copyFloatAndFill(out_itr, wbuf.data(), len, pad, io_bas.flags(), fill_ch, plus, minus);
}

template <class C, class OutIt, class F>
OutIt doPutFloat(allocator& ma, OutIt itr, ios_base& io_bas, C fill_ch, F val) {
  string p_buf(ma);
  size_t const group_pos =
      writeFloat(p_buf, io_bas.flags(), static_cast<int>(io_bas.precision()), val);
  const numpunct<C>& np = use_facet<numpunct<C> >(io_bas.getloc());
  string group_str(ma);
  np.grouping(group_str);
  return putFloat(ma, p_buf, itr, io_bas, fill_ch, np.decimal_point(), np.thousands_sep(),
                  group_pos, group_str);
}

}  // namespace

}  // namespace impl

template <class C, class OutIt>
OutIt num_put<C, OutIt>::do_put(OutIt itr, ios_base& io_bas, C fill_ch, bool val) const {
  if (!(io_bas.flags() & impl::_S_boolalpha))
    return this->do_put(itr, io_bas, fill_ch, static_cast<long>(val));
  return impl::doPutBool(*this->p_ma_, itr, io_bas, fill_ch, val);
}

template <class C, class OutIt>
OutIt num_put<C, OutIt>::do_put(OutIt itr, ios_base& io_bas, C fill_ch, long val) const {
  return impl::doPutInteger(*this->p_ma_, itr, io_bas, fill_ch, val);
}

template <class C, class OutIt>
OutIt num_put<C, OutIt>::do_put(OutIt itr, ios_base& io_bas, C fill_ch, unsigned long val) const {
  return impl::doPutInteger(*this->p_ma_, itr, io_bas, fill_ch, val);
}

template <class C, class OutIt>
OutIt num_put<C, OutIt>::do_put(OutIt itr, ios_base& io_bas, C fill_ch, long long val) const {
  return impl::doPutInteger(*this->p_ma_, itr, io_bas, fill_ch, val);
}

template <class C, class OutIt>
OutIt num_put<C, OutIt>::do_put(OutIt itr, ios_base& io_bas, C fill_ch,
                                 unsigned long long val) const {
  return impl::doPutInteger(*this->p_ma_, itr, io_bas, fill_ch, val);
}

template <class C, class OutIt>
OutIt num_put<C, OutIt>::do_put(OutIt itr, ios_base& io_bas, C, const void* val) const {
  return impl::doPtrPut<C>(*this->p_ma_, itr, io_bas, val);
}

template <class C, class OutIt>
OutIt num_put<C, OutIt>::do_put(OutIt itr, ios_base& io_bas, C fill_ch, double val) const {
  return impl::doPutFloat(*this->p_ma_, itr, io_bas, fill_ch, val);
}

template <class C, class OutIt>
OutIt num_put<C, OutIt>::do_put(OutIt itr, ios_base& io_bas, C fill_ch, long double val) const {
  return impl::doPutFloat(*this->p_ma_, itr, io_bas, fill_ch, val);
}

template class num_put_base<char>;
template class num_put_base<wchar_t>;
template class num_put<char>;
template class num_put<wchar_t>;

}  // namespace duz
