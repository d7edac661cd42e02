// basic_ostream for char and wchar_t: sentry, text and number inserters,
// put, write, flush, positioning; the char and wchar_t text inserters.
#include "duz/ostream"

#include <cwchar>

#include "duz/ctype"
#include "duz/num_put"

namespace duz {

template <class C, class Tr>
basic_ostream<C, Tr>::~basic_ostream() {}

// Flushes a tied stream first, but only while this stream is good. A stream that is not good gets
// failbit added, and the caller then writes nothing.
template <class C, class Tr>
bool basic_ostream<C, Tr>::sentry() {
  if (this->tie() != nullptr && this->good()) impl::ostreamFlush(*this->tie());
  if (this->good()) return true;
  this->setstate(ios_base::failbit);
  return false;
}

// A short count from sputn sets badbit. The result tells insert whether all n characters went out,
// so it can skip padding after a failed left-adjusted text.
template <class C, class Tr>
bool basic_ostream<C, Tr>::do_write(const C* s, streamsize n) {
  if (this->rdbuf()->sputn(s, n) != n) {
    this->setstate(ios_base::badbit);
    return false;
  }
  return true;
}

// With unitbuf set, the buffer is synced after each successful output; a pubsync result of -1 sets
// badbit.
template <class C, class Tr>
void basic_ostream<C, Tr>::unitsync() {
  if ((this->flags() & ios_base::unitbuf) && this->rdbuf()->pubsync() == -1)
    this->setstate(ios_base::badbit);
}

// Writes pad copies of c one at a time and stops with badbit at the first refused character. A pad
// of zero or less writes nothing and succeeds.
template <class C, class Tr>
bool basic_ostream<C, Tr>::pad_(C c, streamsize pad) {
  typedef impl::StreamChar<C> SC;
  streambuf_type* sb = this->rdbuf();
  for (; pad > 0; --pad)
    if (sb->sputc(c) == SC::eof()) {
      this->setstate(ios_base::badbit);
      return false;
    }
  return true;
}

// The fill character is taken before the facet: a stream without a ctype
// facet fails even when it has num_put. The facet resets the width.
template <class C, class Tr>
template <class T>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::put_number_(T v) {
  // When the sentry fails, nothing is formatted and the width stays set for the next output.
  if (!sentry()) return *this;
  impl::streamGuard(*this, [&] {
    C c = this->fill();
    // The iterator reports failed() once the buffer has refused a character. That becomes badbit,
    // and the unitbuf sync runs only after a complete write.
    if (get_num_type().put(ostreambuf_iterator<C, Tr>(this->rdbuf()), *this, c, v).failed())
      this->setstate(ios_base::badbit);
    else
      unitsync();
  });
  return *this;
}

template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::operator<<(bool v) {
  return put_number_(v);
}
template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::operator<<(short v) {
  // In octal or hex, a negative short shows its own unsigned short pattern. With a 16-bit short,
  // -1 prints as ffff rather than as the full pattern of a long.
  ios_base::fmtflags base = this->flags() & ios_base::basefield;
  if (base == ios_base::oct || base == ios_base::hex)
    return put_number_<unsigned long>((unsigned short)v);
  return put_number_<long>(v);
}
template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::operator<<(unsigned short v) {
  return put_number_<unsigned long>(v);
}
// An int stays 32 bits on every build: in hexadecimal and octal its own bit
// pattern is shown, not that of a 64-bit long.
template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::operator<<(int v) {
  ios_base::fmtflags base = this->flags() & ios_base::basefield;
  if (base == ios_base::oct || base == ios_base::hex)
    return put_number_<unsigned long>((unsigned int)v);
  return put_number_<long>(v);
}
template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::operator<<(unsigned int v) {
  return put_number_<unsigned long>(v);
}
template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::operator<<(long v) {
  return put_number_(v);
}
template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::operator<<(unsigned long v) {
  return put_number_(v);
}
template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::operator<<(long long v) {
  return put_number_(v);
}
template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::operator<<(unsigned long long v) {
  return put_number_(v);
}
template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::operator<<(float v) {
  // A float is passed to the facet as a double.
  return put_number_<double>(v);
}
template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::operator<<(double v) {
  return put_number_(v);
}
template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::operator<<(long double v) {
  return put_number_(v);
}
template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::operator<<(const void* v) {
  return put_number_(v);
}

template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::operator<<(streambuf_type* sb) {
  typedef impl::StreamChar<C> SC;
  // A null source sets badbit before the sentry, so a tied stream is not flushed.
  if (sb == nullptr) {
    this->setstate(ios_base::badbit);
    return *this;
  }
  if (!sentry()) return *this;
  impl::streamGuard(*this, [&] {
    streambuf_type* out = this->rdbuf();
    streamsize moved = 0;
    // Copies one character at a time until the source reaches eof or the destination refuses one.
    // A refused character stays current in the source, because snextc is not reached after the
    // break.
    for (int_type c = sb->sgetc(); c != SC::eof(); c = sb->snextc()) {
      if (out->sputc(SC::to_char_type(c)) == SC::eof()) break;
      ++moved;
    }
    // Moving nothing is a failure, even from an empty source: it sets failbit, not badbit.
    if (moved == 0)
      this->setstate(ios_base::failbit);
    else
      unitsync();
  });
  return *this;
}

template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::put(C c) {
  if (!sentry()) return *this;
  impl::streamGuard(*this, [&] {
    if (this->rdbuf()->sputc(c) == impl::StreamChar<C>::eof())
      this->setstate(ios_base::badbit);
    else
      unitsync();
  });
  return *this;
}

template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::write(const C* s, streamsize n) {
  if (!sentry()) return *this;
  impl::streamGuard(*this, [&] {
    // A negative n is expected to write zero characters.
    if (this->rdbuf()->sputn(s, n) != (n < 0 ? 0 : n))
      this->setstate(ios_base::badbit);
    else
      unitsync();
  });
  return *this;
}

// Left adjustment writes the text first and pads only after a full write;
// any other adjustment pads first and drops the text when a fill character
// is refused.
template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::insert(const C* s, streamsize n) {
  // The common case: a good untied stream, no padding, no unitbuf, and
  // room in the put area. Nothing there can fail or raise.
  if (this->good() && this->tie() == nullptr && this->width() <= n &&
      !(this->flags() & ios_base::unitbuf) && this->rdbuf()->sputn_fits_(s, n)) {
    // A true result from sputn_fits_ means the text is already in the put area, so only the width
    // reset remains.
    this->width(0);
    return *this;
  }
  if (!sentry()) return *this;
  impl::streamGuard(*this, [&] {
    // A width of 10 with n of 3 gives a pad of 7. A width of 0, or one smaller than n, gives a pad
    // at or below zero and a plain write.
    streamsize pad = this->width() - n;
    if (pad <= 0) {
      do_write(s, n);
    } else {
      C c = this->fill();
      if ((this->flags() & ios_base::adjustfield) == ios_base::left) {
        if (do_write(s, n)) pad_(c, pad);
      } else if (pad_(c, pad)) {
        do_write(s, n);
      }
    }
    // The width resets even after a failed write, so it applies to one insertion only.
    this->width(0);
    unitsync();
  });
  return *this;
}

template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::flush() {
  impl::streamGuard(*this, [&] {
    // flush skips the sentry, so it still syncs a failed stream; a null buffer is not treated as
    // an error.
    if (this->rdbuf() != nullptr && this->rdbuf()->pubsync() == -1)
      this->setstate(ios_base::badbit);
  });
  return *this;
}

template <class C, class Tr>
streampos basic_ostream<C, Tr>::tellp() {
  // Returns -1 when fail() holds, without touching the buffer. Otherwise it reports the buffer's
  // current output position.
  streampos r(-1);
  if (this->fail()) return r;
  impl::streamGuard(*this, [&] { r = this->rdbuf()->pubseekoff(0, ios_base::cur, ios_base::out); });
  return r;
}

template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::seekp(streampos pos) {
  if (this->fail()) return *this;
  impl::streamGuard(*this, [&] {
    // A buffer that cannot seek answers -1, which sets failbit rather than badbit.
    if (streamoff(this->rdbuf()->pubseekpos(pos, ios_base::out)) == -1)
      this->setstate(ios_base::failbit);
  });
  return *this;
}

template <class C, class Tr>
basic_ostream<C, Tr>& basic_ostream<C, Tr>::seekp(streamoff off, ios_base::seekdir dir) {
  if (this->fail()) return *this;
  impl::streamGuard(*this, [&] {
    if (streamoff(this->rdbuf()->pubseekoff(off, dir, ios_base::out)) == -1)
      this->setstate(ios_base::failbit);
  });
  return *this;
}

template class basic_ostream<char>;
template class basic_ostream<wchar_t>;

ostream& operator<<(ostream& os, const char* s) {
  // A null string sets badbit and writes nothing, not even padding, and the width is left
  // unchanged.
  if (s == nullptr) {
    os.setstate(ios_base::badbit);
    return os;
  }
  return os.insert(s, streamsize(std::strlen(s)));
}

wostream& operator<<(wostream& os, const wchar_t* s) {
  if (s == nullptr) {
    os.setstate(ios_base::badbit);
    return os;
  }
  return os.insert(s, streamsize(std::wcslen(s)));
}

// A single character goes through insert, so it is padded to the width like a string.
ostream& operator<<(ostream& os, char c) { return os.insert(&c, 1); }

wostream& operator<<(wostream& os, wchar_t c) { return os.insert(&c, 1); }

// A narrow char on a wide stream is first widened with the stream's ctype, then inserted as one
// wide character.
wostream& operator<<(wostream& os, char c) {
  wchar_t w = os.widen(c);
  return os.insert(&w, 1);
}

}  // namespace duz
