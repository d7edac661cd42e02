// basic_ostream<char>: sentry, text and number inserters, put, write,
// flush, positioning and the line-end manipulator.
#include "duz/ostream"

#include <cstdio>
#include <type_traits>

#include "duz/conversion"
#include "duz/ctype"
#include "duz/num_put"

namespace duz {

namespace {

// Writes the pad characters; false at the first that fails (badbit set).
bool pad(ostream& os, basic_streambuf<char>* sb, char c, streamsize n) {
  for (; n > 0; --n) {
    if (sb->sputc(c) == -1) {
      os.setstate(ios_base::badbit);
      return false;
    }
  }
  return true;
}

// Writes [text, text + n) in a field of the stream's width: left puts the
// pad after, internal after the sign or base prefix (the first `split`
// characters), anything else before. Consumes the width.
void write_field(ostream& os, const char* text, streamsize n, streamsize split) {
  basic_streambuf<char>* sb = os.rdbuf();
  streamsize padding = os.width() - n;
  os.width(0);
  if (padding <= 0) {
    if (sb->sputn(text, n) != n) os.setstate(ios_base::badbit);
    return;
  }
  char c = os.fill();
  ios_base::fmtflags adjust = os.flags() & ios_base::adjustfield;
  streamsize head = adjust == ios_base::internal ? split : adjust == ios_base::left ? n : 0;
  if (head > 0 && sb->sputn(text, head) != head) {
    os.setstate(ios_base::badbit);
    return;
  }
  if (!pad(os, sb, c, padding)) return;
  if (n - head > 0 && sb->sputn(text + head, n - head) != n - head)
    os.setstate(ios_base::badbit);
}

impl::FmtFlags conv_flags(ios_base::fmtflags f) {
  ios_base::fmtflags base = f & ios_base::basefield;
  impl::FmtFlags r = base == ios_base::hex   ? impl::FmtFlags_hex
                     : base == ios_base::oct ? impl::FmtFlags_oct
                                             : impl::FmtFlags_dec;
  if (f & ios_base::uppercase) r = r | impl::FmtFlags_uppercase;
  return r;
}

// Integer text in the stream's base with sign and base prefix; returns the
// start and sets split to the length of sign and prefix.
template <class T>
char* integer_text(T v, ios_base::fmtflags f, char* end, streamsize& split) {
  impl::FmtFlags cf = conv_flags(f);
  ios_base::fmtflags base = f & ios_base::basefield;
  split = 0;
  if (base == ios_base::hex || base == ios_base::oct) {
    typedef typename std::make_unsigned<T>::type U;
    char* p = impl::write_integer_backward<U>(U(v), end, cf);
    if (f & ios_base::showbase) {
      if (base == ios_base::hex) {
        *--p = (f & ios_base::uppercase) ? 'X' : 'x';
        *--p = '0';
        split = 2;
      } else if (*p != '0') {
        *--p = '0';
      }
    }
    return p;
  }
  char* p = impl::write_integer_backward<T>(v, end, cf);
  if (*p == '-') {
    split = 1;
  } else if (f & ios_base::showpos) {
    *--p = '+';
    split = 1;
  }
  return p;
}


template <class T>
void write_plain_(ostream& os, T v) {
  char buf[96];
  char* end = buf + sizeof(buf);
  char* p;
  streamsize split = 0;
  if constexpr (std::is_floating_point<T>::value) {
    ios_base::fmtflags ff = os.flags() & ios_base::floatfield;
    const char* spec = ff == ios_base::fixed ? "%.*Lf" : ff == ios_base::scientific ? "%.*Le" : "%.*Lg";
    int n = std::snprintf(buf, sizeof(buf), spec, int(os.precision()), (long double)v);
    if (n < 0 || n >= int(sizeof(buf))) n = int(sizeof(buf)) - 1;
    p = buf;
    end = buf + n;
    if (*p == '-') split = 1;
  } else {
    p = integer_text(v, os.flags(), end, split);
  }
  write_field(os, p, streamsize(end - p), split);
}

void write_plain_(ostream& os, bool v) {
  if (!(os.flags() & ios_base::boolalpha))
    write_plain_<long>(os, v ? 1 : 0);
  else
    write_field(os, v ? "true" : "false", v ? 4 : 5, 0);
}

void write_plain_(ostream& os, const void* v) {
  char buf[40];
  char* end = buf + sizeof(buf);
  char* p = impl::write_integer_backward<uintptr_t>(reinterpret_cast<uintptr_t>(v), end,
                                                    impl::FmtFlags_hex);
  *--p = 'x';
  *--p = '0';
  write_field(os, p, streamsize(end - p), 2);
}

}  // namespace

basic_ostream<char>::~basic_ostream() {}

bool basic_ostream<char>::sentry() {
  if (tie() != nullptr && good()) impl::ostreamFlush(*tie());
  if (good()) return true;
  setstate(rdbuf() == nullptr ? (failbit | badbit) : failbit);
  return false;
}

bool basic_ostream<char>::do_write(const char* s, streamsize n) {
  if (rdbuf()->sputn(s, n) != n) {
    setstate(badbit);
    return false;
  }
  return true;
}

void basic_ostream<char>::unitsync() {
  if ((flags() & unitbuf) && rdbuf()->pubsync() == -1) setstate(badbit);
}

// Numbers go through the locale's num_put. A locale without one (the
// classic locale does not carry the numeric facets yet) gets the same text
// for integers, truth values and pointers from the stream's own writer, and
// printf's for floating point, so reports keep their numbers.
template <class T>
basic_ostream<char>& basic_ostream<char>::put_number_(T v) {
  if (!sentry()) return *this;
  impl::streamGuard(*this, [&] {
    char c = fill();
    if (const num_put_type* np = num_put_ptr()) {
      if (np->put(ostreambuf_iterator<char>(rdbuf()), *this, c, v).failed())
        setstate(badbit);
      else
        unitsync();
      return;
    }
    write_plain_(*this, v);
    if (!bad()) unitsync();
  });
  return *this;
}

basic_ostream<char>& basic_ostream<char>::operator<<(bool v) { return put_number_(v); }
basic_ostream<char>& basic_ostream<char>::operator<<(short v) {
  ios_base::fmtflags base = flags() & basefield;
  if (base == oct || base == hex) return put_number_<unsigned long>((unsigned short)v);
  return put_number_<long>(v);
}
basic_ostream<char>& basic_ostream<char>::operator<<(unsigned short v) {
  return put_number_<unsigned long>(v);
}
basic_ostream<char>& basic_ostream<char>::operator<<(int v) { return put_number_<long>(v); }
basic_ostream<char>& basic_ostream<char>::operator<<(unsigned int v) {
  return put_number_<unsigned long>(v);
}
basic_ostream<char>& basic_ostream<char>::operator<<(long v) { return put_number_(v); }
basic_ostream<char>& basic_ostream<char>::operator<<(unsigned long v) { return put_number_(v); }
basic_ostream<char>& basic_ostream<char>::operator<<(long long v) { return put_number_(v); }
basic_ostream<char>& basic_ostream<char>::operator<<(unsigned long long v) {
  return put_number_(v);
}
basic_ostream<char>& basic_ostream<char>::operator<<(float v) { return put_number_<double>(v); }
basic_ostream<char>& basic_ostream<char>::operator<<(double v) { return put_number_(v); }
basic_ostream<char>& basic_ostream<char>::operator<<(long double v) { return put_number_(v); }
basic_ostream<char>& basic_ostream<char>::operator<<(const void* v) { return put_number_(v); }

basic_ostream<char>& basic_ostream<char>::operator<<(streambuf_type* sb) {
  if (sb == nullptr) {
    setstate(badbit);
    return *this;
  }
  if (!sentry()) return *this;
  impl::streamGuard(*this, [&] {
    streamsize moved = 0;
    for (;;) {
      int c = sb->sgetc();
      if (c == -1) break;
      if (rdbuf()->sputc(char(c)) == -1) break;
      sb->sbumpc();
      ++moved;
    }
    if (moved == 0) setstate(failbit);
    unitsync();
  });
  return *this;
}

basic_ostream<char>& basic_ostream<char>::put(char c) {
  if (!sentry()) return *this;
  impl::streamGuard(*this, [&] {
    if (rdbuf()->sputc(c) == -1)
      setstate(badbit);
    else
      unitsync();
  });
  return *this;
}

basic_ostream<char>& basic_ostream<char>::write(const char* s, streamsize n) {
  if (!sentry()) return *this;
  impl::streamGuard(*this, [&] {
    if (rdbuf()->sputn(s, n) != (n < 0 ? 0 : n))
      setstate(badbit);
    else
      unitsync();
  });
  return *this;
}

basic_ostream<char>& basic_ostream<char>::insert(const char* s, streamsize n) {
  if (!sentry()) return *this;
  impl::streamGuard(*this, [&] {
    streamsize padding = width() - n;
    basic_streambuf<char>* sb = rdbuf();
    if (padding <= 0) {
      if (sb->sputn(s, n) != n) setstate(badbit);
    } else {
      char c = fill();
      if ((flags() & adjustfield) == left) {
        if (do_write(s, n)) {
          for (; padding > 0; --padding)
            if (sb->sputc(c) == -1) {
              setstate(badbit);
              break;
            }
        }
      } else {
        bool ok = true;
        for (; padding > 0; --padding)
          if (sb->sputc(c) == -1) {
            setstate(badbit);
            ok = false;
            break;
          }
        if (ok) do_write(s, n);
      }
    }
    width(0);
    unitsync();
  });
  return *this;
}

basic_ostream<char>& basic_ostream<char>::flush() {
  impl::streamGuard(*this, [&] {
    if (rdbuf() != nullptr && rdbuf()->pubsync() == -1) setstate(badbit);
  });
  return *this;
}

streampos basic_ostream<char>::tellp() {
  streampos r(-1);
  if (fail()) return r;
  impl::streamGuard(*this, [&] { r = rdbuf()->pubseekoff(0, cur, out); });
  return r;
}

basic_ostream<char>& basic_ostream<char>::seekp(streampos pos) {
  if (fail()) return *this;
  impl::streamGuard(*this, [&] {
    if (streamoff(rdbuf()->pubseekpos(pos, out)) == -1) setstate(failbit);
  });
  return *this;
}

basic_ostream<char>& basic_ostream<char>::seekp(streamoff off, seekdir dir) {
  if (fail()) return *this;
  impl::streamGuard(*this, [&] {
    if (streamoff(rdbuf()->pubseekoff(off, dir, out)) == -1) setstate(failbit);
  });
  return *this;
}

ostream& operator<<(ostream& os, const char* s) {
  if (s == nullptr) {
    os.setstate(ios_base::badbit);
    return os;
  }
  return os.insert(s, streamsize(std::strlen(s)));
}

ostream& operator<<(ostream& os, char c) { return os.insert(&c, 1); }

ostream& endl(ostream& os) {
  os.put(os.widen('\n'));
  os.flush();
  return os;
}

ostream& flush(ostream& os) { return os.flush(); }

ostream& ends(ostream& os) { return os.put('\0'); }

}  // namespace duz
