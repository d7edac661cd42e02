// basic_istream<char>: the input sentry and the unformatted extractors.
#include "duz/istream"

#include <climits>
#include <limits>

#include "duz/ctype"
#include "duz/num_get"

namespace duz {

// Resets the count of the last extraction.
basic_istream<char>::~basic_istream() { gcount_ = 0; }
basic_iostream<char>::~basic_iostream() {}

// A stream with no buffer always gets badbit as well. For example, failbit alone becomes failbit |
// badbit.
void basic_istream<char>::fail_with_(iostate bits) {
  if (rdbuf() == nullptr) bits |= badbit;
  setstate(bits);
}

// Returns true only if the stream is good and, when skipping, input remains. The tied stream is
// flushed first. Whitespace is skipped only when noskipws is false and skipws is set. Unformatted
// readers pass true, so they skip nothing.
bool basic_istream<char>::sentry(bool noskipws) {
  if (!good()) {
    fail_with_(failbit);
    return false;
  }
  if (tie() != nullptr) impl::ostreamFlush(*tie());
  iostate bits = goodbit;
  if (!noskipws && (flags() & skipws)) {
    const ctype<char>& ct = ctype_facet_();
    streambuf_type* sb = rdbuf();
    int_type c = sb->sgetc();
    while (c != -1 && ct.is(ctype_base::space, char(c))) {
      // A failed bump is treated as end of input, which ends the skipping.
      if (sb->sbumpc() == -1) {
        c = -1;
        break;
      }
      c = sb->sgetc();
    }
    // Reaching end of input while skipping makes the sentry fail, with eofbit and failbit set.
    if (c == -1) bits |= eofbit;
  }
  if (good() && bits == goodbit) return true;
  fail_with_(bits | failbit);
  return false;
}

basic_istream<char>& basic_istream<char>::read(char* s, streamsize n) {
  gcount_ = 0;
  if (!sentry(true)) return *this;
  impl::streamGuard(*this, [&] {
    // gcount_ holds the number of characters actually read, even when the read is short.
    gcount_ = rdbuf()->sgetn(s, n);
    if (gcount_ < n) fail_with_(eofbit | failbit);
  });
  return *this;
}

basic_istream<char>::int_type basic_istream<char>::get() {
  gcount_ = 0;
  int_type c = -1;
  // A failed sentry returns -1 and leaves gcount_ at 0.
  if (!sentry(true)) return c;
  impl::streamGuard(*this, [&] {
    c = rdbuf()->sbumpc();
    if (c == -1)
      fail_with_(eofbit | failbit);
    else
      gcount_ = 1;
  });
  return c;
}

basic_istream<char>& basic_istream<char>::get(char& ch) {
  int_type c = get();
  // On failure ch keeps its old value.
  if (c != -1) ch = char(c);
  return *this;
}

// Stores at most n - 1 characters and leaves the delimiter unread. With n = 4 and input "abcdef",
// s becomes "abc", gcount_ is 3 and 'd' is next. Storing nothing sets failbit.
basic_istream<char>& basic_istream<char>::get(char* s, streamsize n, char delim) {
  gcount_ = 0;
  if (n > 0) *s = '\0';
  if (!sentry(true)) return *this;
  impl::streamGuard(*this, [&] {
    streambuf_type* sb = rdbuf();
    iostate bits = goodbit;
    while (gcount_ + 1 < n) {
      int_type c = sb->sgetc();
      if (c == -1) {
        bits |= eofbit;
        break;
      }
      if (char(c) == delim) break;
      s[gcount_++] = char(c);
      sb->sbumpc();
    }
    if (n > 0) s[gcount_] = '\0';
    if (gcount_ == 0) bits |= failbit;
    if (bits != goodbit) fail_with_(bits);
  });
  return *this;
}

// The delimiter is consumed and counted in gcount_ but not stored. With n = 4, "abc\n" stores
// "abc" with gcount_ 4 and no failure. "abcd\n" stores "abc", sets failbit and leaves 'd' unread.
basic_istream<char>& basic_istream<char>::getline(char* s, streamsize n, char delim) {
  gcount_ = 0;
  if (n > 0) *s = '\0';
  if (!sentry(true)) return *this;
  impl::streamGuard(*this, [&] {
    streambuf_type* sb = rdbuf();
    iostate bits = goodbit;
    streamsize stored = 0;
    for (;;) {
      int_type c = sb->sgetc();
      if (c == -1) {
        bits |= eofbit;
        break;
      }
      if (char(c) == delim) {
        sb->sbumpc();
        ++gcount_;
        break;
      }
      if (stored + 1 >= n) {
        bits |= failbit;
        break;
      }
      s[stored++] = char(c);
      ++gcount_;
      sb->sbumpc();
    }
    if (n > 0) s[stored] = '\0';
    if (gcount_ == 0) bits |= failbit;
    if (bits != goodbit) fail_with_(bits);
  });
  return *this;
}

// The delimiter is consumed and counted. End of input sets eofbit only, never failbit.
basic_istream<char>& basic_istream<char>::ignore(streamsize n, int_type delim) {
  gcount_ = 0;
  if (!sentry(true)) return *this;
  impl::streamGuard(*this, [&] {
    streambuf_type* sb = rdbuf();
    while (gcount_ < n) {
      int_type c = sb->sbumpc();
      if (c == -1) {
        fail_with_(eofbit);
        break;
      }
      ++gcount_;
      if (c == delim) break;
    }
  });
  return *this;
}

// Looks at the next character without consuming it. At end of input only eofbit is set.
basic_istream<char>::int_type basic_istream<char>::peek() {
  gcount_ = 0;
  int_type c = -1;
  if (!sentry(true)) return c;
  impl::streamGuard(*this, [&] {
    c = rdbuf()->sgetc();
    if (c == -1) fail_with_(eofbit);
  });
  return c;
}

// A result of -1 from in_avail sets eofbit. A result of 0 reads nothing and returns 0 without
// failing.
streamsize basic_istream<char>::readsome(char* s, streamsize n) {
  gcount_ = 0;
  if (!sentry(true)) return 0;
  impl::streamGuard(*this, [&] {
    streamsize avail = rdbuf()->in_avail();
    if (avail == -1)
      fail_with_(eofbit);
    else if (avail > 0)
      gcount_ = rdbuf()->sgetn(s, avail < n ? avail : n);
  });
  return gcount_;
}

basic_istream<char>& basic_istream<char>::putback(char ch) {
  gcount_ = 0;
  // Clearing eofbit first lets a character be put back after end of input, because the sentry
  // would otherwise fail on the stream not being good.
  clear(rdstate() & ~eofbit);
  if (!sentry(true)) return *this;
  impl::streamGuard(*this, [&] {
    if (rdbuf()->sputbackc(ch) == -1) setstate(badbit);
  });
  return *this;
}

basic_istream<char>& basic_istream<char>::unget() {
  gcount_ = 0;
  clear(rdstate() & ~eofbit);
  if (!sentry(true)) return *this;
  impl::streamGuard(*this, [&] {
    if (rdbuf()->sungetc() == -1) setstate(badbit);
  });
  return *this;
}

int basic_istream<char>::sync() {
  // With no buffer, -1 is returned and the state is left unchanged.
  if (rdbuf() == nullptr) return -1;
  int r = -1;
  impl::streamGuard(*this, [&] {
    r = rdbuf()->pubsync();
    if (r == -1) setstate(badbit);
  });
  return r;
}

streampos basic_istream<char>::tellg() {
  streampos r(-1);
  // No sentry is used, so tellg never flushes the tie or changes the state. It answers -1 once the
  // stream has failed.
  if (fail()) return r;
  impl::streamGuard(*this, [&] { r = rdbuf()->pubseekoff(0, cur, in); });
  return r;
}

basic_istream<char>& basic_istream<char>::seekg(streampos pos) {
  // eofbit is cleared so that a stream left at end of input can still seek.
  clear(rdstate() & ~eofbit);
  if (fail()) return *this;
  impl::streamGuard(*this, [&] {
    if (streamoff(rdbuf()->pubseekpos(pos, in)) == -1) setstate(failbit);
  });
  return *this;
}

basic_istream<char>& basic_istream<char>::seekg(streamoff off, seekdir dir) {
  clear(rdstate() & ~eofbit);
  if (fail()) return *this;
  impl::streamGuard(*this, [&] {
    if (streamoff(rdbuf()->pubseekoff(off, dir, in)) == -1) setstate(failbit);
  });
  return *this;
}

// A null target sets failbit without a sentry. Characters move one at a time. Each source
// character is bumped only after sputc accepts it, so a refused character stays in the source.
basic_istream<char>& basic_istream<char>::operator>>(streambuf_type* out) {
  gcount_ = 0;
  if (out == nullptr) {
    setstate(failbit);
    return *this;
  }
  if (!sentry(true)) return *this;
  impl::streamGuard(*this, [&] {
    streambuf_type* sb = rdbuf();
    iostate bits = goodbit;
    for (;;) {
      int_type c = sb->sgetc();
      if (c == -1) {
        bits |= eofbit;
        break;
      }
      if (out->sputc(char(c)) == -1) break;
      sb->sbumpc();
      ++gcount_;
    }
    if (gcount_ == 0) bits |= failbit;
    if (bits != goodbit) fail_with_(bits);
  });
  return *this;
}

template <class T>
basic_istream<char>& basic_istream<char>::get_number_(T& v) {
  // Passing false lets the sentry skip leading whitespace when skipws is set. Any error that
  // num_get reports is added to the state.
  if (!sentry(false)) return *this;
  impl::streamGuard(*this, [&] {
    iostate err = goodbit;
    get_num_type().get(istreambuf_iterator<char>(rdbuf()), istreambuf_iterator<char>(), *this, err, v);
    if (err != goodbit) setstate(err);
  });
  return *this;
}

// Read as long, then fitted into T.
template <class T>
basic_istream<char>& basic_istream<char>::get_narrow_(T& v) {
  // A failed read returns with v unchanged. A value out of T's range is clamped and sets failbit.
  // Where short has 16 bits, 70000 gives 32767.
  long l = 0;
  get_number_(l);
  if (fail()) return *this;
  if (l < long(std::numeric_limits<T>::min())) {
    v = std::numeric_limits<T>::min();
    setstate(failbit);
  } else if (l > long(std::numeric_limits<T>::max())) {
    v = std::numeric_limits<T>::max();
    setstate(failbit);
  } else {
    v = T(l);
  }
  return *this;
}

// short and int go through get_narrow_. All the other types, unsigned ones included, are read
// directly as their own type.
basic_istream<char>& basic_istream<char>::operator>>(bool& v) { return get_number_(v); }
basic_istream<char>& basic_istream<char>::operator>>(short& v) { return get_narrow_(v); }
basic_istream<char>& basic_istream<char>::operator>>(unsigned short& v) { return get_number_(v); }
basic_istream<char>& basic_istream<char>::operator>>(int& v) { return get_narrow_(v); }
basic_istream<char>& basic_istream<char>::operator>>(unsigned int& v) { return get_number_(v); }
basic_istream<char>& basic_istream<char>::operator>>(long& v) { return get_number_(v); }
basic_istream<char>& basic_istream<char>::operator>>(unsigned long& v) { return get_number_(v); }
basic_istream<char>& basic_istream<char>::operator>>(long long& v) { return get_number_(v); }
basic_istream<char>& basic_istream<char>::operator>>(unsigned long long& v) {
  return get_number_(v);
}
basic_istream<char>& basic_istream<char>::operator>>(float& v) { return get_number_(v); }
basic_istream<char>& basic_istream<char>::operator>>(double& v) { return get_number_(v); }
basic_istream<char>& basic_istream<char>::operator>>(long double& v) { return get_number_(v); }
basic_istream<char>& basic_istream<char>::operator>>(void*& v) { return get_number_(v); }

istream& operator>>(istream& is, char& c) {
  // Leading whitespace is skipped as for a number, then exactly one character is taken. End of
  // input sets eofbit and failbit.
  if (!is.sentry(false)) return is;
  impl::streamGuard(is, [&] {
    istream::int_type v = is.rdbuf()->sbumpc();
    if (v == -1)
      is.setstate(ios_base::eofbit | ios_base::failbit);
    else
      c = char(v);
  });
  return is;
}

istream& ws(istream& is) {
  // No sentry is used, so the tie is not flushed. End of input sets eofbit but not failbit, and a
  // stream that is not good is left untouched.
  if (is.good()) {
    const ctype<char>& ct = is.ctype_facet_();
    basic_streambuf<char>* sb = is.rdbuf();
    istream::int_type c = sb->sgetc();
    while (c != -1 && ct.is(ctype_base::space, char(c))) c = sb->snextc();
    if (c == -1) is.setstate(ios_base::eofbit);
  }
  return is;
}

}  // namespace duz
