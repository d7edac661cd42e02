// basic_ostream<char>: sentry, text and number inserters, put, write,
// flush, positioning and the line-end manipulator.
#include "duz/ostream"

#include "duz/ctype"
#include "duz/num_put"

namespace duz {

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

// Numbers go through the locale's num_put; a locale without one raises the
// null-facet error inside the guard, so the stream turns bad and the error
// is dumped (or raised again when badbit is in the mask).
template <class T>
basic_ostream<char>& basic_ostream<char>::put_number_(T v) {
  if (!sentry()) return *this;
  impl::streamGuard(*this, [&] {
    char c = fill();
    if (get_num_type().put(ostreambuf_iterator<char>(rdbuf()), *this, c, v).failed())
      setstate(badbit);
    else
      unitsync();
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
// An int stays 32 bits on every build: in hexadecimal and octal its own bit
// pattern is shown, not that of a 64-bit long.
basic_ostream<char>& basic_ostream<char>::operator<<(int v) {
  ios_base::fmtflags base = flags() & basefield;
  if (base == oct || base == hex) return put_number_<unsigned long>((unsigned int)v);
  return put_number_<long>(v);
}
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
