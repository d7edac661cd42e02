// basic_stringbuf<char>: growth by doubling from 512, seeks within the
// written text, taking the text out.
#include "duz/sstream"

namespace duz {

namespace {
// Minimum room for a grown buffer: overflow doubles the current room and raises anything smaller
// to this, so a capacity of 100 grows to 512 rather than 200.
const size_t kFirstRoom = 512;
}  // namespace

basic_stringbuf<char>::basic_stringbuf(allocator& a)
    : string_(a), mode_(ios_base::in | ios_base::out) {}

basic_stringbuf<char>::basic_stringbuf(openmode m, allocator& a) : string_(a), mode_(m) {}

basic_stringbuf<char>::basic_stringbuf(const string& s, allocator& a)
    : basic_stringbuf(s, ios_base::in | ios_base::out, a) {}

basic_stringbuf<char>::basic_stringbuf(const string& s, openmode m, allocator& a)
    : string_(s, a), mode_(m) {
  // When the string reports rvalue or shared, own_ swaps in a private copy first, so the get and
  // put pointers set next point into text that only this buffer writes.
  own_();
  // With app or ate the put position starts after the given text and writes append; without them,
  // writes overwrite it from the start.
  layout_((m & (ios_base::app | ios_base::ate)) != 0);
}

basic_stringbuf<char>::basic_stringbuf(const char* s, unsigned n, allocator& a)
    : basic_stringbuf(s, n, ios_base::in | ios_base::out, a) {}

basic_stringbuf<char>::basic_stringbuf(const char* s, unsigned n, openmode m, allocator& a)
    : string_(s, s ? n : 0, a), mode_(m) {
  layout_((m & (ios_base::app | ios_base::ate)) != 0);
}

basic_stringbuf<char>::basic_stringbuf(const basic_stringbuf& o)
    : basic_stringbuf(o, o.string_.get_allocator()) {}

basic_stringbuf<char>::basic_stringbuf(const basic_stringbuf& o, allocator& a)
    : basic_streambuf<char>(o.getloc()), string_(a), mode_(o.mode_) {
  // A source that was never given text or pointers leaves this copy with no areas set.
  if (o.pptr() == nullptr && o.gptr() == nullptr && o.string_.empty()) return;
  // size() is used rather than the string's length, because text written through pptr is not yet
  // counted in the source string.
  string_.assign(o.text_begin_(), o.size());
  layout_(false);
  if (o.eback() != nullptr && (mode_ & ios_base::in))
    setg(eback(), eback() + (o.gptr() - o.eback()), egptr());
  // layout_(false) left pptr at pbase, so moving it by the source's written count restores the
  // write position.
  if (o.pbase() != nullptr && (mode_ & ios_base::out)) pbump(int(o.pptr() - o.pbase()));
}

basic_stringbuf<char>::~basic_stringbuf() {}

const char* basic_stringbuf<char>::text_begin_() const {
  // While a put area exists the live text starts at pbase, which is a setbuf array rather than the
  // string when setbuf was used.
  return pbase() != nullptr ? pbase() : string_.data();
}

size_t basic_stringbuf<char>::size() const {
  if (pptr() == nullptr) return string_.size();
  // The text ends at the further of pptr and egptr, since writes can pass the read limit and a
  // seek can move pptr back. With 5 characters of text, pptr at +8 gives 8 and pptr at +2 gives 5.
  char* mark = pptr() > egptr() ? pptr() : egptr();
  return size_t(mark - pbase());
}

void basic_stringbuf<char>::own_() {
  if (string_.rvalue() || string_.shared()) {
    string copy(string_.data(), string_.size(), string_.get_allocator());
    string_.swap(copy);
  }
}

void basic_stringbuf<char>::fix_length_(bool use_buffer) {
  // The string's own length lags behind writes made through pptr; this sets it to size(), and does
  // nothing when there is no put area.
  if (pptr() == nullptr) return;
  size_t n = size();
  if (pbase() == string_.data()) {
    string_.raw_resize(n, use_buffer);
  } else {
    // A caller's array from setbuf: its text is copied into the string.
    string_.assign(pbase(), n);
  }
}

// In read mode the get area spans the whole text. Without it, an empty get area at the text end
// keeps egptr marking that end for size() and the seeks. The put area covers the full capacity, so
// writes up to capacity need no overflow call.
void basic_stringbuf<char>::layout_(bool at_end) {
  char* start = string_.begin();
  size_t len = string_.size(), cap = string_.capacity();
  if (mode_ & ios_base::in)
    setg(start, start, start + len);
  else
    setg(start + len, start + len, start + len);
  if (mode_ & ios_base::out) {
    setp(start, start + cap);
    if (at_end) pbump(int(len));
  } else {
    setp(nullptr, nullptr);
  }
}

void basic_stringbuf<char>::refresh_() {
  // Characters written past egptr become readable: with egptr at +5 and pptr at +8, egptr moves to
  // +8.
  if (pptr() != nullptr && pptr() > egptr()) {
    if (mode_ & ios_base::in)
      setg(eback(), gptr(), pptr());
    else
      setg(pptr(), pptr(), pptr());
  }
}

void basic_stringbuf<char>::swap(string& s) {
  // The length is fixed first so the outgoing string holds exactly the written text.
  fix_length_(true);
  string_.swap(s);
  own_();
  layout_((mode_ & (ios_base::app | ios_base::ate)) != 0);
}

// Both texts pass through empty strings, each made with its own buffer's allocator. mine takes
// this text and theirs takes o's; then this takes theirs and o takes mine.
void basic_stringbuf<char>::swap(basic_stringbuf& o) {
  if (&o == this) return;
  string mine(get_allocator()), theirs(o.get_allocator());
  swap(mine);
  o.swap(theirs);
  swap(theirs);
  o.swap(mine);
}

string_retval basic_stringbuf<char>::str(allocator& a) {
  // Takes the text out and leaves this buffer empty. With the same allocator the text moves by
  // swap; otherwise it is copied and this string cleared.
  fix_length_(true);
  string_retval r(a);
  if (&a == &string_.get_allocator()) {
    r.str().swap(string_);
  } else {
    r.str().assign(string_);
    string_.clear();
  }
  // Resets every pointer onto the string that is now empty.
  layout_(false);
  return r;
}

void basic_stringbuf<char>::str(const string& s) {
  // The copy uses this buffer's allocator, not the one s came with.
  string copy(s, get_allocator());
  string_.swap(copy);
  own_();
  layout_((mode_ & (ios_base::app | ios_base::ate)) != 0);
}

const char* basic_stringbuf<char>::c_str() {
  fix_length_(false);
  // In write mode the result is pbase, that is, the text in place.
  return pptr() != nullptr ? pbase() : string_.c_str();
}

string_retval basic_stringbuf<char>::c_str(allocator& a) {
  string_retval r(a);
  // This form and the next copy the text out and leave the buffer's pointers and length as they
  // were.
  r.str().assign(text_begin_(), size());
  return r;
}

const char* basic_stringbuf<char>::c_str(string& out) {
  out.assign(text_begin_(), size());
  return out.c_str();
}

void basic_stringbuf<char>::print(ostream& os) const { os.write(text_begin_(), streamsize(size())); }

void basic_stringbuf<char>::clear(bool force) {
  // A buffer that was never used is left alone; force is passed on to the string's clear.
  if (pptr() == nullptr && gptr() == nullptr && string_.empty()) return;
  string_.clear(force);
  layout_(false);
}

basic_streambuf<char>* basic_stringbuf<char>::setbuf(char* s, streamsize n) {
  // A null array or a negative size is ignored. Otherwise the string is emptied, so overflow later
  // finds size 0 with pbase off the string data and refuses to grow the array.
  if (s == nullptr || n < 0) return this;
  string_.clear();
  if (mode_ & ios_base::in)
    setg(s, s, s + n);
  else
    setg(s + n, s + n, s + n);
  if (mode_ & ios_base::out)
    setp(s, s + n);
  return this;
}

basic_stringbuf<char>::pos_type basic_stringbuf<char>::seekoff(off_type off, impl::IosSeekdir dir,
                                                                impl::IosOpenmode which) {
  pos_type fail(-1);
  // A direction counts only if both which and the open mode contain it. in alone moves the read
  // position and out alone moves the write position. in and out together move both, but only from
  // beg or end; with cur they fail.
  bool in_ok = (which & mode_ & ios_base::in) != 0, out_ok = (which & mode_ & ios_base::out) != 0;
  bool testin = in_ok && !(which & ios_base::out);
  bool testout = out_ok && !(which & ios_base::in);
  bool testboth = in_ok && out_ok && dir != ios_base::cur;
  char* beg = testin ? eback() : pbase();
  // With no area set, only a zero offset gets past this point.
  if (beg == nullptr && off != 0) return fail;
  if (!testin && !testout && !testboth) return fail;
  refresh_();
  // Separate offsets, because cur is relative to each pointer. Example: a 10-character text with
  // seekoff(-3, end, in) gives roff 7, gptr at eback() + 7, and a result of 7.
  int64_t roff = off, woff = off;
  if (dir == ios_base::cur) {
    roff += gptr() - beg;
    woff += pptr() - beg;
  } else if (dir == ios_base::end) {
    roff = woff = off + (egptr() - beg);
  }
  // Offsets are valid from 0 up to the readable end, which refresh_ has just extended to any text
  // written past it.
  int64_t limit = egptr() - beg;
  pos_type r = fail;
  if ((testin || testboth) && roff >= 0 && roff <= limit) {
    setg(eback(), beg + roff, egptr());
    r = pos_type(streamoff(roff));
  }
  // When both positions move the result is the write offset; from beg or end it equals the read
  // offset.
  if ((testout || testboth) && woff >= 0 && woff <= limit) {
    pbump(int(beg + woff - pptr()));
    r = pos_type(streamoff(woff));
  }
  return r;
}

basic_stringbuf<char>::pos_type basic_stringbuf<char>::seekpos(pos_type pos,
                                                                impl::IosOpenmode which) {
  bool testin = (which & mode_ & ios_base::in) != 0;
  bool testout = (which & mode_ & ios_base::out) != 0;
  char* beg = testin ? eback() : pbase();
  streamoff off = streamoff(pos);
  // Both positions may move at once here. A position outside 0..egptr-beg returns -1 and leaves
  // both pointers where they were.
  if ((beg == nullptr && off != 0) || (!testin && !testout)) return pos_type(-1);
  refresh_();
  if (off < 0 || off > egptr() - beg) return pos_type(-1);
  if (testin) setg(eback(), beg + off, egptr());
  if (testout) pbump(int(beg + off - pptr()));
  return pos;
}

streamsize basic_stringbuf<char>::showmanyc() {
  if (!(mode_ & ios_base::in)) return -1;
  // refresh_ first, so characters written since the last read are counted as available.
  refresh_();
  return streamsize(egptr() - gptr());
}

basic_stringbuf<char>::int_type basic_stringbuf<char>::underflow() {
  if (!(mode_ & ios_base::in)) return -1;
  refresh_();
  // There is no refill; the end of the text, including writes brought in by refresh_, gives -1.
  if (gptr() < egptr()) return impl::StreamChar<char>::to_int_type(*gptr());
  return -1;
}

basic_stringbuf<char>::int_type basic_stringbuf<char>::pbackfail(int_type c) {
  if (eback() >= gptr()) return -1;
  char* p = gptr() - 1;
  // With -1 the position only steps back and 0 is returned; a matching character also just steps
  // back, while a different one is stored only in write mode.
  if (c == -1) {
    gbump(-1);
    return 0;
  }
  if (char(c) == *p) {
    gbump(-1);
    return c;
  }
  if (!(mode_ & ios_base::out)) return -1;
  gbump(-1);
  *p = char(c);
  return c;
}

basic_stringbuf<char>::int_type basic_stringbuf<char>::overflow(int_type c) {
  if (!(mode_ & ios_base::out)) return -1;
  if (c == -1) return 0;
  if (pptr() < epptr()) {
    *pptr() = char(c);
    pbump(1);
    return c;
  }
  // A caller's array never grows.
  if (pbase() != nullptr && string_.size() == 0 && pbase() != string_.data()) return -1;
  // For an rvalue string its size is doubled, otherwise its capacity, e.g. capacity 512 reserves
  // 1024.
  size_t room = string_.rvalue() ? 2 * string_.size() : 2 * string_.capacity();
  if (room < kFirstRoom) room = kFirstRoom;
  // The offsets are taken before the text moves, because the old pointers become invalid after the
  // swap.
  ptrdiff_t read_off = eback() ? gptr() - eback() : 0;
  ptrdiff_t write_off = pbase() ? pptr() - pbase() : 0;
  string fresh(get_allocator());
  fresh.reserve(room);
  // pptr has reached epptr here, so the whole put area is written text; with no put area the new
  // text is c alone.
  if (pbase() != nullptr) fresh.append(pbase(), size_t(epptr() - pbase()));
  fresh.append(size_t(1), char(c));
  string_.swap(fresh);
  char* start = string_.begin();
  size_t len = string_.size(), cap = string_.capacity();
  if (mode_ & ios_base::in)
    setg(start, start + read_off, start + len);
  else
    setg(start + len, start + len, start + len);
  setp(start, start + cap);
  // The write position goes back to its old offset plus one for c.
  pbump(int(write_off + 1));
  return c;
}

}  // namespace duz
