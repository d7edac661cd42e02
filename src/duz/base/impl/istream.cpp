// basic_istream and basic_iostream for char and wchar_t: the input sentry,
// the unformatted and numeric extractors, the line and word readers.
//
// Skipping and copying take whole runs of the buffer's get area at once (a
// jump, a search for the delimiter, one block copy) and fall back to one
// character at a time only at its end.
#include "duz/istream"

#include <climits>
#include <limits>

#include "duz/ctype"
#include "duz/num_get"

namespace duz {

namespace {

// Returns a pointer to the first c among the n characters at s, or null when there is none;
// callers pass only run lengths of at least two.
template <class C>
const C* findChar(const C* s, streamsize n, C c) {
  return char_traits<C>::find(s, size_t(n), c);
}

template <class T>
T lesser(T a, T b) {
  return a < b ? a : b;
}

// A delimiter in int_type form names a character: end of file names none,
// and for char only the values 0 to 255 are characters.
template <class C>
bool namesChar(typename impl::StreamChar<C>::int_type d) {
  typedef impl::StreamChar<C> SC;
  if (d == SC::eof()) return false;
  // For char, only 0 to 255 are characters. A delimiter of 300 therefore names none, and a skip
  // given it stops only at the count or at the end; for wchar_t every value but end of file
  // counts.
  return sizeof(C) > 1 || (d >= 0 && d <= 255);
}

}  // namespace

template <class C, class Tr>
basic_istream<C, Tr>::~basic_istream() {
  gcount_ = 0;
}

template <class C, class Tr>
basic_iostream<C, Tr>::~basic_iostream() {}

template <class C, class Tr>
void basic_istream<C, Tr>::fail_with_(ios_base::iostate bits) {
  this->setstate(bits);
}

template <class C, class Tr>
bool basic_istream<C, Tr>::sentry(bool noskipws) {
  typedef impl::StreamChar<C> SC;
  // A stream that is not good gets failbit added and extracts nothing; every caller returns at
  // once on false.
  if (!this->good()) {
    fail_with_(ios_base::failbit);
    return false;
  }
  // The tied stream is flushed before any input is read, so output written to it appears before
  // this stream can wait for input.
  if (this->tie() != nullptr) impl::ostreamFlush(*this->tie());
  ios_base::iostate bits = ios_base::goodbit;
  // Only formatted callers pass false, and only while skipws is set do they skip; unformatted
  // reads pass true and see the spaces.
  if (!noskipws && (this->flags() & ios_base::skipws)) {
    const ctype<C>& ct = this->ctype_facet_();
    streambuf_type* sb = this->rdbuf();
    int_type c = sb->sgetc();
    while (c != SC::eof() && ct.is(ctype_base::space, SC::to_char_type(c))) {
      // An end reported by sbumpc ends the skip without calling sgetc again.
      if (sb->sbumpc() == SC::eof()) {
        c = SC::eof();
        break;
      }
      c = sb->sgetc();
    }
    // Reaching the end while skipping sets eofbit, and the check below adds failbit, so input made
    // only of spaces fails the sentry.
    if (c == SC::eof()) bits |= ios_base::eofbit;
  }
  if (this->good() && bits == ios_base::goodbit) return true;
  fail_with_(bits | ios_base::failbit);
  return false;
}

template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::read(C* s, streamsize n) {
  gcount_ = 0;
  if (!sentry(true)) return *this;
  impl::streamGuard(*this, [&] {
    // sgetn may deliver fewer than n characters; a short count means the input ended, so eofbit
    // and failbit are set while gcount_ still holds what was copied.
    gcount_ = this->rdbuf()->sgetn(s, n);
    if (gcount_ < n) fail_with_(ios_base::eofbit | ios_base::failbit);
  });
  return *this;
}

template <class C, class Tr>
typename basic_istream<C, Tr>::int_type basic_istream<C, Tr>::get() {
  typedef impl::StreamChar<C> SC;
  gcount_ = 0;
  int_type c = SC::eof();
  if (!sentry(true)) return c;
  impl::streamGuard(*this, [&] {
    c = this->rdbuf()->sbumpc();
    // gcount_ becomes 1 only on success; get(C&) relies on that to decide whether to write its
    // argument.
    if (c == SC::eof())
      fail_with_(ios_base::eofbit | ios_base::failbit);
    else
      gcount_ = 1;
  });
  return c;
}

template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::get(C& ch) {
  int_type c = get();
  // On failure ch keeps its old value.
  if (gcount_ == 1) ch = impl::StreamChar<C>::to_char_type(c);
  return *this;
}

template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::get(C* s, streamsize n, C delim) {
  typedef impl::StreamChar<C> SC;
  gcount_ = 0;
  // The array is emptied before the sentry, so a failed call still leaves a terminated string
  // whenever n is positive.
  if (n > 0) *s = C();
  if (!sentry(true)) return *this;
  impl::streamGuard(*this, [&] {
    streambuf_type* sb = this->rdbuf();
    ios_base::iostate bits = ios_base::goodbit;
    // One slot is kept for the terminator: n of 4 reads at most 3 characters.
    while (gcount_ + 1 < n) {
      int_type c = sb->sgetc();
      if (c == SC::eof()) {
        bits |= ios_base::eofbit;
        break;
      }
      // The delimiter is only looked at through sgetc and stays in the input, unlike getline,
      // which consumes it.
      if (SC::to_char_type(c) == delim) break;
      s[gcount_++] = SC::to_char_type(c);
      sb->sbumpc();
    }
    if (n > 0) s[gcount_] = C();
    // Reading nothing, including meeting the delimiter first, sets failbit.
    if (gcount_ == 0) bits |= ios_base::failbit;
    if (bits != ios_base::goodbit) fail_with_(bits);
  });
  return *this;
}

template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::getline(C* s, streamsize n, C delim) {
  typedef impl::StreamChar<C> SC;
  gcount_ = 0;
  ios_base::iostate bits = ios_base::goodbit;
  streamsize stored = 0;
  if (sentry(true)) {
    impl::streamGuard(*this, [&] {
      streambuf_type* sb = this->rdbuf();
      int_type c = sb->sgetc();
      for (;;) {
        // Example with n of 5 and input abcdef: a run of 4 is copied, gcount_ reaches 4, the next
        // character e is neither the delimiter nor the end, so failbit is set and s holds abcd.
        if (gcount_ + 1 >= n) {
          // The array is full: only the delimiter or the end may follow.
          if (c == SC::eof()) {
            bits |= ios_base::eofbit;
          } else if (SC::to_char_type(c) == delim) {
            // The delimiter is consumed and counted in gcount_ but never stored, so stored and
            // gcount_ differ by one here.
            sb->sbumpc();
            ++gcount_;
          } else {
            bits |= ios_base::failbit;
          }
          return;
        }
        if (c == SC::eof()) {
          bits |= ios_base::eofbit;
          return;
        }
        if (SC::to_char_type(c) == delim) {
          sb->sbumpc();
          ++gcount_;
          return;
        }
        // k is bounded both by the room left in the array and by the characters already in the get
        // area, so the block copy reads past neither.
        streamsize k = lesser(n - 1 - gcount_, sb->in_run_size_());
        // Runs shorter than two take the one-character path, whose sbumpc and sgetc can refill the
        // buffer.
        if (k >= 2) {
          const C* run = sb->in_run_();
          const C* d = findChar(run, k, delim);
          // m stops in front of the delimiter, so the next turn of the loop consumes it through
          // the delimiter branch.
          streamsize m = d != nullptr ? streamsize(d - run) : k;
          impl::StreamChar<C>::copy(s + stored, run, size_t(m));
          sb->in_skip_(m);
          stored += m;
          gcount_ += m;
          c = sb->sgetc();
        } else {
          s[stored++] = SC::to_char_type(c);
          ++gcount_;
          c = sb->sbumpc() == SC::eof() ? SC::eof() : sb->sgetc();
        }
      }
    });
  }
  // Bits are collected only at the ends of the loop, so a dropped
  // exception leaves none; the array is terminated anyway.
  if (n >= 1) s[stored] = C();
  // gcount_ counts a consumed delimiter, so an empty line is a success; failbit comes only when
  // nothing at all was taken.
  if (gcount_ == 0) bits |= ios_base::failbit;
  if (bits != ios_base::goodbit) fail_with_(bits);
  return *this;
}

template <class C, class Tr>
void basic_istream<C, Tr>::skip_(streamsize n, int_type delim) {
  typedef impl::StreamChar<C> SC;
  streambuf_type* sb = this->rdbuf();
  const bool has_delim = namesChar<C>(delim);
  const C d = SC::to_char_type(delim);
  // INT_MAX and the largest streamsize both mean no limit, so the loop runs until the end or the
  // delimiter.
  const bool unlimited = n == INT_MAX || n == std::numeric_limits<streamsize>::max();
  // most bounds k when unlimited. With n of INT_MAX and gcount_ of INT_MAX - 1, skipping 5 more
  // leaves gcount_ at INT_MAX instead of overflowing.
  const streamsize most = std::numeric_limits<streamsize>::max();
  // Unlimited counts stop growing at n.
  auto count = [&](streamsize k) { gcount_ = (unlimited && gcount_ > n - k) ? n : gcount_ + k; };
  bool more = true;
  int_type c = SC::eof();
  // The count is tested before the next character is looked at, so a
  // skip that ends with the count never waits for more input.
  while (unlimited || gcount_ < n) {
    c = sb->sgetc();
    if (c == SC::eof() || (has_delim && SC::to_char_type(c) == d)) {
      more = false;
      break;
    }
    // k is limited by what remains of the count and by the characters in the get area.
    streamsize k = lesser(unlimited ? most : n - gcount_, sb->in_run_size_());
    if (k >= 2) {
      const C* run = sb->in_run_();
      streamsize jump = k;
      if (has_delim) {
        const C* at = findChar(run, k, d);
        // A delimiter found in the run shortens the jump to end just before it; the next turn sees
        // it through sgetc and leaves the loop.
        if (at != nullptr) jump = streamsize(at - run);
      }
      sb->in_skip_(jump);
      count(jump);
    } else {
      sb->sbumpc();
      count(1);
    }
  }
  // more stays true only when the count ran out, and then neither eofbit nor the delimiter is
  // touched.
  if (more) return;
  // End of file sets eofbit alone, without failbit.
  if (c == SC::eof())
    fail_with_(ios_base::eofbit);
  else {
    // The delimiter is consumed and counted, as getline does.
    sb->sbumpc();
    count(1);
  }
}

template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::ignore(streamsize n, int_type delim) {
  // A count of zero or less returns at once, before the sentry runs and before gcount_ is reset.
  if (n <= 0) return *this;
  gcount_ = 0;
  if (!sentry(true)) return *this;
  impl::streamGuard(*this, [&] { skip_(n, delim); });
  return *this;
}

template <class C, class Tr>
typename basic_istream<C, Tr>::int_type basic_istream<C, Tr>::peek() {
  typedef impl::StreamChar<C> SC;
  gcount_ = 0;
  int_type c = SC::eof();
  if (!sentry(true)) return c;
  bool done = false;
  impl::streamGuard(*this, [&] {
    c = this->rdbuf()->sgetc();
    // Nothing is consumed; at the end only eofbit is set, not failbit.
    if (c == SC::eof()) fail_with_(ios_base::eofbit);
    done = true;
  });
  // done stays false if the guarded body did not finish, and then end of file is returned rather
  // than c.
  return done ? c : SC::eof();
}

template <class C, class Tr>
streamsize basic_istream<C, Tr>::readsome(C* s, streamsize n) {
  gcount_ = 0;
  if (!sentry(true)) return 0;
  impl::streamGuard(*this, [&] {
    streamsize avail = this->rdbuf()->in_avail();
    // in_avail of -1 means no more characters will come, so only eofbit is set; zero reads nothing
    // and leaves the state alone.
    if (avail == -1)
      fail_with_(ios_base::eofbit);
    else if (avail > 0)
      gcount_ = this->rdbuf()->sgetn(s, avail < n ? avail : n);
  });
  return gcount_;
}

template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::putback(C ch) {
  gcount_ = 0;
  if (!sentry(true)) return *this;
  impl::streamGuard(*this, [&] {
    // sputbackc returns end of file when the buffer cannot step back over ch; both bits then mark
    // the stream.
    if (this->rdbuf()->sputbackc(ch) == impl::StreamChar<C>::eof())
      fail_with_(ios_base::eofbit | ios_base::failbit);
  });
  return *this;
}

template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::unget() {
  gcount_ = 0;
  if (!sentry(true)) return *this;
  impl::streamGuard(*this, [&] {
    if (this->rdbuf()->sungetc() == impl::StreamChar<C>::eof())
      fail_with_(ios_base::eofbit | ios_base::failbit);
  });
  return *this;
}

template <class C, class Tr>
int basic_istream<C, Tr>::sync() {
  // Without a buffer, sync reports -1 and leaves the state untouched.
  if (this->rdbuf() == nullptr) return -1;
  int r = -1;
  impl::streamGuard(*this, [&] {
    r = this->rdbuf()->pubsync();
    if (r == -1) this->setstate(ios_base::badbit);
  });
  return r;
}

template <class C, class Tr>
streampos basic_istream<C, Tr>::tellg() {
  streampos r(-1);
  // A failed stream reports -1 without asking the buffer.
  if (this->fail()) return r;
  impl::streamGuard(*this, [&] { r = this->rdbuf()->pubseekoff(0, ios_base::cur, ios_base::in); });
  return r;
}

template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::seekg(streampos pos) {
  // eofbit is cleared first so a stream that read to the end can seek back; other bits are kept,
  // and a failed stream does not seek.
  this->clear(this->rdstate() & ~ios_base::eofbit);
  if (this->fail()) return *this;
  impl::streamGuard(*this, [&] {
    if (streamoff(this->rdbuf()->pubseekpos(pos, ios_base::in)) == -1)
      this->setstate(ios_base::failbit);
  });
  return *this;
}

template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::seekg(streamoff off, ios_base::seekdir dir) {
  this->clear(this->rdstate() & ~ios_base::eofbit);
  if (this->fail()) return *this;
  impl::streamGuard(*this, [&] {
    if (streamoff(this->rdbuf()->pubseekoff(off, dir, ios_base::in)) == -1)
      this->setstate(ios_base::failbit);
  });
  return *this;
}

template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::operator>>(streambuf_type* out) {
  typedef impl::StreamChar<C> SC;
  gcount_ = 0;
  // A null target sets failbit before the sentry runs.
  if (out == nullptr) {
    this->setstate(ios_base::failbit);
    return *this;
  }
  if (!sentry(true)) return *this;
  impl::streamGuard(*this, [&] {
    streambuf_type* sb = this->rdbuf();
    ios_base::iostate bits = ios_base::goodbit;
    for (;;) {
      int_type c = sb->sgetc();
      if (c == SC::eof()) {
        bits |= ios_base::eofbit;
        break;
      }
      // A character leaves the input only after sputc accepted it, so a refused character stays to
      // be read next; a refusal ends the copy without eofbit.
      if (out->sputc(SC::to_char_type(c)) == SC::eof()) break;
      sb->sbumpc();
      ++gcount_;
    }
    // Nothing copied sets failbit.
    if (gcount_ == 0) bits |= ios_base::failbit;
    if (bits != ios_base::goodbit) fail_with_(bits);
  });
  return *this;
}

template <class C, class Tr>
template <class T>
basic_istream<C, Tr>& basic_istream<C, Tr>::get_number_(T& v) {
  // false lets the sentry skip leading white space when skipws is set.
  if (!sentry(false)) return *this;
  impl::streamGuard(*this, [&] {
    ios_base::iostate err = ios_base::goodbit;
    // The stream's num_get parses from the buffer up to the end of input; err collects its failbit
    // or eofbit, which are then applied to the stream.
    get_num_type().get(istreambuf_iterator<C, Tr>(this->rdbuf()), istreambuf_iterator<C, Tr>(),
                       *this, err, v);
    if (err != ios_base::goodbit) this->setstate(err);
  });
  return *this;
}

// Read as long, then fitted into T.
template <class C, class Tr>
template <class T>
basic_istream<C, Tr>& basic_istream<C, Tr>::get_narrow_(T& v) {
  long l = 0;
  get_number_(l);
  // If the long read failed, v keeps its old value.
  if (this->fail()) return *this;
  // Example for short: 40000 fits in long but exceeds 32767, so v becomes 32767 and failbit is
  // set.
  if (l < long(std::numeric_limits<T>::min())) {
    v = std::numeric_limits<T>::min();
    this->setstate(ios_base::failbit);
  } else if (l > long(std::numeric_limits<T>::max())) {
    v = std::numeric_limits<T>::max();
    this->setstate(ios_base::failbit);
  } else {
    v = T(l);
  }
  return *this;
}

template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::operator>>(bool& v) {
  return get_number_(v);
}
template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::operator>>(short& v) {
  // short and int are read through long, so values outside their range are clamped and fail; the
  // other types are parsed directly.
  return get_narrow_(v);
}
template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::operator>>(unsigned short& v) {
  return get_number_(v);
}
template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::operator>>(int& v) {
  return get_narrow_(v);
}
template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::operator>>(unsigned int& v) {
  return get_number_(v);
}
template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::operator>>(long& v) {
  return get_number_(v);
}
template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::operator>>(unsigned long& v) {
  return get_number_(v);
}
template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::operator>>(long long& v) {
  return get_number_(v);
}
template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::operator>>(unsigned long long& v) {
  return get_number_(v);
}
template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::operator>>(float& v) {
  return get_number_(v);
}
template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::operator>>(double& v) {
  return get_number_(v);
}
template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::operator>>(long double& v) {
  return get_number_(v);
}
template <class C, class Tr>
basic_istream<C, Tr>& basic_istream<C, Tr>::operator>>(void*& v) {
  return get_number_(v);
}

// Explicit instantiations for both character types.
template class basic_istream<char>;
template class basic_istream<wchar_t>;
template class basic_iostream<char>;
template class basic_iostream<wchar_t>;

namespace {
template <class C, class Tr>
basic_istream<C, Tr>& extractChar(basic_istream<C, Tr>& is, C& c) {
  typedef impl::StreamChar<C> SC;
  // A single character is formatted input: leading white space is skipped.
  if (!is.sentry(false)) return is;
  impl::streamGuard(is, [&] {
    typename SC::int_type v = is.rdbuf()->sbumpc();
    // No character after the spaces sets eofbit and failbit, and c keeps its old value.
    if (v == SC::eof())
      is.setstate(ios_base::eofbit | ios_base::failbit);
    else
      c = SC::to_char_type(v);
  });
  return is;
}
}  // namespace

istream& operator>>(istream& is, char& c) { return extractChar(is, c); }
wistream& operator>>(wistream& is, wchar_t& c) { return extractChar(is, c); }

template <class C, class Tr>
basic_istream<C, Tr>& ws(basic_istream<C, Tr>& is) {
  typedef impl::StreamChar<C> SC;
  // ws runs no sentry: it flushes no tied stream, does nothing on a stream that is not good, and
  // never sets failbit.
  if (is.good()) {
    const ctype<C>& ct = is.ctype_facet_();
    basic_streambuf<C, Tr>* sb = is.rdbuf();
    typename SC::int_type c = sb->sgetc();
    while (c != SC::eof() && ct.is(ctype_base::space, SC::to_char_type(c))) c = sb->snextc();
    // Running out while skipping sets eofbit only.
    if (c == SC::eof()) is.setstate(ios_base::eofbit);
  }
  return is;
}
template istream& ws(istream&);
template wistream& ws(wistream&);

template <class C, class Tr>
basic_istream<C, Tr>& getline(basic_istream<C, Tr>& is, basic_string<C, Tr>& str, C delim) {
  typedef impl::StreamChar<C> SC;
  if (!is.sentry(true)) {
    is.setstate(ios_base::failbit);
    return is;
  }
  ios_base::iostate bits = ios_base::goodbit;
  size_t count = 0;
  impl::streamGuard(is, [&] {
    // str is cleared only after the sentry passed, so a failed call keeps its old contents.
    str.clear();
    const size_t most = str.max_size();
    basic_streambuf<C, Tr>* sb = is.rdbuf();
    typename SC::int_type c = sb->sgetc();
    while (c != SC::eof()) {
      if (SC::to_char_type(c) == delim) {
        sb->sbumpc();
        ++count;
        return;
      }
      // k is limited by the get area and by the room left under max_size.
      size_t k = lesser(size_t(sb->in_run_size_()), most - count);
      if (k >= 2) {
        const C* run = sb->in_run_();
        const C* d = findChar(run, streamsize(k), delim);
        size_t m = d != nullptr ? size_t(d - run) : k;
        str.append(run, m);
        sb->in_skip_(streamsize(m));
        count += m;
      } else {
        str.append(size_t(1), SC::to_char_type(c));
        sb->sbumpc();
        ++count;
      }
      c = sb->sgetc();
      // Once the limit is reached, only a following delimiter or the end keeps the read a success;
      // any other character sets failbit and stays unread.
      if (count >= most) {
        if (c == SC::eof()) {
          bits |= ios_base::eofbit;
        } else if (SC::to_char_type(c) == delim) {
          sb->sbumpc();
          ++count;
        } else {
          bits |= ios_base::failbit;
        }
        return;
      }
    }
    // Leaving the loop means the end came before any delimiter; failbit is added below if nothing
    // was read.
    bits |= ios_base::eofbit;
  });
  // count includes the delimiter, so an empty line reads as a success.
  if (count == 0) bits |= ios_base::failbit;
  if (bits != ios_base::goodbit) is.setstate(bits);
  return is;
}
template istream& getline(istream&, basic_string<char>&, char);
template wistream& getline(wistream&, basic_string<wchar_t>&, wchar_t);

namespace {

// The word loop of getstring: appends through put(run, n) up to limit
// characters or the first white space; returns the count and leaves c at
// the character that ended it.
template <class Put>
size_t readWord(istream& is, size_t limit, istream::int_type& c, Put put) {
  typedef impl::StreamChar<char> SC;
  const ctype<char>& ct = use_facet<ctype<char> >(is.getloc());
  basic_streambuf<char>* sb = is.rdbuf();
  size_t count = 0;
  c = sb->sgetc();
  // The loop stops at limit characters, at end of file, or at the first white space.
  while (count < limit && c != SC::eof()) {
    if (ct.is(ctype_base::space, char(c))) break;
    // k is bounded by the characters still allowed and by the get area.
    size_t k = lesser(limit - count, size_t(sb->in_run_size_()));
    if (k >= 2) {
      // The first character is known not to be white space.
      const char* run = sb->in_run_();
      // m is the offset of the first space after the known first character, or k when the run has
      // none.
      size_t m = size_t(ct.scan_is(ctype_base::space, run + 1, run + k) - run);
      put(run, m);
      sb->in_skip_(streamsize(m));
      count += m;
    } else {
      char ch = char(c);
      put(&ch, 1);
      sb->sbumpc();
      ++count;
    }
    // c is left at the character that stopped the word, for the caller's end-of-file test.
    c = sb->sgetc();
  }
  return count;
}

}  // namespace

istream& getstring(istream& is, char* s) {
  if (!is.sentry(false)) {
    is.setstate(ios_base::failbit);
    return is;
  }
  streamsize w = is.width();
  // Width 0 or less means no limit; the word then takes at most INT_MAX - 1 characters, one slot
  // being kept for the terminator, and a width of 5 reads at most 4.
  if (w <= 0) w = INT_MAX;
  ios_base::iostate bits = ios_base::goodbit;
  size_t count = 0;
  impl::streamGuard(is, [&] {
    istream::int_type c;
    size_t stored = 0;
    count = readWord(is, size_t(w - 1), c, [&](const char* p, size_t n) {
      std::memcpy(s + stored, p, n);
      stored += n;
      // count follows stored inside the callback, so the failbit test after the guard sees the
      // characters stored even if readWord does not return.
      count = stored;
    });
    s[count] = '\0';
    // The width applies to one extraction and is reset to 0 after it.
    is.width(0);
    // An ending c of -1 sets eofbit while keeping the word; failbit comes only for an empty word.
    if (c == -1) bits |= ios_base::eofbit;
  });
  if (count == 0) bits |= ios_base::failbit;
  if (bits != ios_base::goodbit) is.setstate(bits);
  return is;
}

istream& getstring(istream& is, basic_string<char>& str) {
  if (!is.sentry(false)) {
    is.setstate(ios_base::failbit);
    return is;
  }
  streamsize w = is.width();
  ios_base::iostate bits = ios_base::goodbit;
  size_t count = 0;
  impl::streamGuard(is, [&] {
    str.clear();
    // Width 0 or less allows up to max_size characters; a positive width is fully usable, with no
    // slot kept for a terminator.
    size_t limit = w <= 0 ? str.max_size() : size_t(w);
    istream::int_type c;
    count = readWord(is, limit, c, [&](const char* p, size_t n) { str.append(p, n); });
    is.width(0);
    if (c == -1) bits |= ios_base::eofbit;
  });
  if (count == 0) bits |= ios_base::failbit;
  if (bits != ios_base::goodbit) is.setstate(bits);
  return is;
}

}  // namespace duz
