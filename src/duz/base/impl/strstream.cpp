// Character-array buffers and streams, and the message-argument stream.
#include "duz/strstream"

#include <cstring>

namespace duz {

namespace {
// Character traits of char, used here for the eof value and for the int/char conversions in the
// buffer's virtual functions.
typedef impl::StreamChar<char> CharOf;

// The length of a caller's array: n, its text's length for 0, 32767 below.
int fixedLength(const char* s, int n) {
  if (n > 0) return n;
  // When the length is 0, the text's length is used, and a null pointer gives an empty area. For
  // example, s = "abc" with n = 0 gives 3.
  if (n == 0) return s != nullptr ? int(std::strlen(s)) : 0;
  return 32767;
}
}  // namespace

// The dynamic buffer starts in the member array initial_buf_. The put area covers all of it and
// the get area is empty until underflow extends it. The member array is never passed to
// deallocate.
strstreambuf::strstreambuf(allocator& a) : initial_buf_(), p_ma_(&a), frozen_(0), constant_(0) {
  setp(initial_buf_, initial_buf_ + sizeof(initial_buf_));
  setg(initial_buf_, initial_buf_, initial_buf_);
}

void strstreambuf::init_fixed_(char* s, int n, bool constant) {
  // A null array leaves both areas unset. With p_ma_ null, overflow then refuses every write.
  if (s == nullptr) return;
  int len = fixedLength(s, n);
  setg(s, s, s + len);
  // A constant array gets only a get area. Its pbase stays null, so every write reaches overflow
  // and fails there.
  if (!constant) setp(s, s + len);
}

strstreambuf::strstreambuf(char* s, int n) : initial_buf_(), p_ma_(nullptr), frozen_(0), constant_(0) {
  init_fixed_(s, n, false);
}
strstreambuf::strstreambuf(signed char* s, int n) : strstreambuf(reinterpret_cast<char*>(s), n) {}
strstreambuf::strstreambuf(unsigned char* s, int n) : strstreambuf(reinterpret_cast<char*>(s), n) {}

strstreambuf::strstreambuf(const char* s, int n)
    : initial_buf_(), p_ma_(nullptr), frozen_(0), constant_(1) {
  // constant_ is 1, so pbackfail never stores into this array. The const_cast only feeds setg.
  init_fixed_(const_cast<char*>(s), n, true);
}
strstreambuf::strstreambuf(const signed char* s, int n)
    : strstreambuf(reinterpret_cast<const char*>(s), n) {}
strstreambuf::strstreambuf(const unsigned char* s, int n)
    : strstreambuf(reinterpret_cast<const char*>(s), n) {}

strstreambuf::~strstreambuf() { free_array_(); }

void strstreambuf::free_array_() {
  // Frozen arrays and caller arrays (p_ma_ null) are kept. Nulling p_ma_ makes a second call do
  // nothing.
  if (frozen_ || p_ma_ == nullptr) return;
  allocator* a = p_ma_;
  p_ma_ = nullptr;
  if (pbase() != nullptr && pbase() != initial_buf_) a->deallocate(pbase());
}

string_retval strstreambuf::strp(allocator& a) const {
  string_retval r(a);
  // Copies only the written span pbase..pptr. The result is empty when there is no put area.
  if (pbase() != nullptr) r.str().assign(pbase(), size_t(pptr() - pbase()));
  return r;
}

void strstreambuf::c_strp(string& s) const {
  if (pbase() != nullptr)
    s.assign(pbase(), size_t(pptr() - pbase()));
  else
    s.clear();
}

char* strstreambuf::str() {
  // Freezing keeps the destructor from deallocating the array handed out. No terminator is
  // appended to it.
  freeze(true);
  return pbase() != nullptr ? pbase() : eback();
}

basic_streambuf<char>* strstreambuf::setbuf(char*, streamsize) { return this; }

strstreambuf::int_type strstreambuf::overflow(int_type c) {
  // Writing eof counts as success and returns 0.
  if (c == CharOf::eof()) return 0;
  if (pptr() < epptr()) return sputc(CharOf::to_char_type(c));
  // Caller arrays and frozen buffers cannot grow.
  if (p_ma_ == nullptr || frozen_) return CharOf::eof();
  const streamsize old_size = pptr() - pbase();
  // Doubles the written length, for example 16 written gives 32; with nothing written the size
  // becomes 1.
  const streamsize new_size = old_size > 0 ? 2 * old_size : 1;
  char* grown = static_cast<char*>(p_ma_->allocateNoThrow(size_t(new_size)));
  if (grown != nullptr) {
    char* old = pbase();
    if (old_size > 0) std::memcpy(grown, old, size_t(old_size));
    if (eback() != nullptr) {
      const streamsize g = gptr() - eback();
      // Keeps the read position, and the get end covers at least the copied text.
      setg(grown, grown + g, grown + (g > old_size ? g : old_size));
    }
    setp(grown, grown + new_size);
    // setp resets pptr to the start, so it is moved back past the copied characters.
    pbump(int(old_size));
    if (old != initial_buf_) p_ma_->deallocate(old);
  }
  // If allocation failed, there is still no room, so eof is returned.
  if (pptr() < epptr()) return sputc(CharOf::to_char_type(c));
  return CharOf::eof();
}

// The get end follows what has been written.
strstreambuf::int_type strstreambuf::underflow() {
  if (gptr() < egptr()) return CharOf::to_int_type(*gptr());
  // Extends the get end up to pptr, so text written so far becomes readable. For example, after
  // "ab" is written with an empty get area, 'a' is returned.
  if (pbase() != nullptr && gptr() != nullptr && gptr() < pptr()) {
    setg(eback(), gptr(), pptr());
    return CharOf::to_int_type(*gptr());
  }
  return CharOf::eof();
}

strstreambuf::int_type strstreambuf::pbackfail(int_type c) {
  if (gptr() == eback()) return CharOf::eof();
  // With eof, it only steps back and returns 0.
  if (c == CharOf::eof()) {
    gbump(-1);
    return 0;
  }
  // The same character steps back without a store; a different one is stored only in a
  // non-constant array.
  if (CharOf::to_int_type(gptr()[-1]) == c) {
    gbump(-1);
    return c;
  }
  if (constant_) return CharOf::eof();
  gbump(-1);
  *gptr() = CharOf::to_char_type(c);
  return c;
}

strstreambuf::pos_type strstreambuf::seekoff(off_type off, ios_base::seekdir dir,
                                             ios_base::openmode which) {
  const pos_type fail(-1);
  const bool in = (which & ios_base::in) != 0, out = (which & ios_base::out) != 0;
  bool move_in, move_out;
  // Both sides move together only from beg or end; cur with both, or with neither, fails.
  if (in && out && (dir == ios_base::beg || dir == ios_base::end)) {
    move_in = move_out = true;
  } else if (in && !out) {
    move_in = true;
    move_out = false;
  } else if (out && !in) {
    move_in = false;
    move_out = true;
  } else {
    return fail;
  }
  if ((move_out && pbase() == nullptr) || eback() == nullptr) return fail;
  char* low = eback();
  // The seek range ends at epptr when there is a put area, otherwise at egptr.
  char* high = pbase() != nullptr ? epptr() : egptr();
  off_type base;
  if (dir == ios_base::beg)
    base = 0;
  else if (dir == ios_base::end)
    base = high - low;
  else if (dir == ios_base::cur)
    base = (move_out ? pptr() : gptr()) - low;
  else
    return fail;
  const off_type pos = base + off;
  // Positions run from 0 to the range's length. For example, a put area of 8 accepts 0..8.
  if (pos < 0 || pos > high - low) return fail;
  char* at = low + pos;
  if (move_out) {
    // Seeking before pbase rebases the put area at the array start.
    char* begin = at < pbase() ? low : pbase();
    char* end = epptr();
    setp(begin, end);
    pbump(int(at - begin));
  }
  if (move_in) {
    char* end = egptr();
    // A read position past the get end extends the end to pptr when the position lies within the
    // written text, otherwise to epptr.
    if (at > end) end = (pbase() != nullptr && at <= pptr()) ? pptr() : epptr();
    setg(low, at, end);
  }
  return pos_type(pos);
}

strstreambuf::pos_type strstreambuf::seekpos(pos_type pos, ios_base::openmode which) {
  // An absolute position is an offset from beg.
  return seekoff(streamoff(pos), ios_base::beg, which);
}

// ---- ostrstream ------------------------------------------------------------------

ostrstream::ostrstream(allocator& a) : basic_ios<char>(&buf_, ios_base::goodbit), buf_(a) {}

ostrstream::ostrstream(ios_base::iostate mask, allocator& a)
    : basic_ios<char>(&buf_, mask), buf_(a) {}

ostrstream::ostrstream(char* s, int n, ios_base::openmode mode)
    : ostrstream(s, n, ios_base::goodbit, mode) {}

ostrstream::ostrstream(char* s, int n, ios_base::iostate mask, ios_base::openmode mode)
    : basic_ios<char>(&buf_, mask), buf_(s, n) {
  // app mode starts writing after the existing text. For example, "hi" in a 10-byte array puts the
  // write position at offset 2.
  if ((mode & ios_base::app) && s != nullptr) {
    size_t len = strnlen(s, size_t(n > 0 ? n : 32767));
    buf_.pubseekoff(streamoff(len), ios_base::beg, ios_base::out);
  }
}

ostrstream::ostrstream(const string& s, allocator& a) : ostrstream(s, ios_base::goodbit, a) {}

ostrstream::ostrstream(const string& s, ios_base::iostate mask, allocator& a)
    : basic_ios<char>(&buf_, mask), buf_(a) {
  // Copies the string into the dynamic buffer, so writes continue after it.
  buf_.sputn(s.data(), streamsize(s.size()));
}

ostrstream::~ostrstream() {}

// ---- msgarg_stream -------------------------------------------------------------------

msgarg_stream::msgarg_stream(const char* arg_name)
    : basic_ios<char>(&buf_, ios_base::goodbit),
      ostrstream(get_emergency_allocator()),
      name_(arg_name) {}

msgarg_stream::msgarg_stream(const char* arg_name, char* buffer, int buffer_size)
    : basic_ios<char>(&buf_, ios_base::goodbit),
      ostrstream(buffer, buffer_size),
      name_(arg_name) {}

exception& operator<<(exception& e, const msgarg_stream& s) {
  string text(get_emergency_allocator());
  // Copies pcount characters into a terminated string from the emergency allocator. The text stays
  // empty when the buffer has no text pointer.
  if (s.rdbuf()->text_() != nullptr) text.assign(s.rdbuf()->text_(), size_t(s.pcount()));
  return e << msgarg_text(s.name(), text.c_str(), false);
}

}  // namespace duz
