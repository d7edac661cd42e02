// The string buffer over a duz::string.
#include "duz/streambuf"

#include <cstring>

#include "duz/ostream"

namespace duz {

namespace {
// Mode of every constructor that takes none: readable and writable.
const impl::IosOpenmode kInOut = impl::_S_in | impl::_S_out;
// Returned for end of input or a failed write or putback. underflow widens bytes through unsigned
// char, so byte 0xFF comes back as 255 and never equals this value.
const int32_t kEof = -1;
}  // namespace

// No text is laid out here, so no areas are set. The first write reaches overflow, which makes the
// storage.
basic_stringbuf<char>::basic_stringbuf(allocator& a) : string_(a), mode_(kInOut) {}

basic_stringbuf<char>::basic_stringbuf(openmode mode, allocator& a) : string_(a), mode_(mode) {}

// Each constructor that takes a text lays the pointers over it at once. Under app or ate, writing
// starts at the end of the text.
basic_stringbuf<char>::basic_stringbuf(const string& text, allocator& a)
    : string_(text, a), mode_(kInOut) {
  layout_new_text_();
}

basic_stringbuf<char>::basic_stringbuf(const string& text, openmode mode, allocator& a)
    : string_(text, a), mode_(mode) {
  layout_new_text_();
}

basic_stringbuf<char>::basic_stringbuf(const char* s, unsigned n, allocator& a)
    : string_(s, size_t(n), a), mode_(kInOut) {
  layout_new_text_();
}

basic_stringbuf<char>::basic_stringbuf(const char* s, unsigned n, openmode mode, allocator& a)
    : string_(s, size_t(n), a), mode_(mode) {
  layout_new_text_();
}

// A copy takes the other buffer's locale, mode and written text, not only its string, whose
// recorded length can lag behind the put pointer.
basic_stringbuf<char>::basic_stringbuf(const basic_stringbuf& o)
    : basic_streambuf<char>(o.getloc()), string_(o.get_allocator()), mode_(o.mode_) {
  copy_written_(o);
}

basic_stringbuf<char>::basic_stringbuf(const basic_stringbuf& o, allocator& a)
    : basic_streambuf<char>(o.getloc()), string_(a), mode_(o.mode_) {
  copy_written_(o);
}

basic_stringbuf<char>::~basic_stringbuf() {}

// Bytes written past o's string length are visible only through its pointers, so the text is taken
// up to o's high-water mark. Both offsets are kept: o reading at 2 and writing at 5 gives this
// buffer the same positions over its own copy.
void basic_stringbuf<char>::copy_written_(const basic_stringbuf& o) {
  if (o.pptr() != nullptr)
    string_.assign(o.pbase(), size_t(o.high_water_() - o.pbase()));
  else
    string_.assign(o.string_);
  size_t read_off = o.eback() != nullptr ? size_t(o.gptr() - o.eback()) : 0;
  size_t write_off = o.pbase() != nullptr ? size_t(o.pptr() - o.pbase()) : 0;
  layout_(read_off, write_off);
}

// ---- pointers ------------------------------------------------------------------

char* basic_stringbuf<char>::high_water_() const { return pptr() > egptr() ? pptr() : egptr(); }

// False when the pointers run over a caller's array from setbuf.
bool basic_stringbuf<char>::in_own_storage_() const { return pbase() == string_.c_str(); }

// Writes can move pptr past egptr. The read end follows so that written bytes become readable,
// while a write-only buffer keeps its empty get area at pptr.
void basic_stringbuf<char>::refresh_read_end_() {
  char* p = pptr();
  if (p == nullptr || p <= egptr()) return;
  if (mode_ & impl::_S_in)
    setg(eback(), gptr(), p);
  else
    setg(p, p, p);
}

// Makes string_'s length match the furthest written or read byte and keeps both positions.
// Example: "ab" followed by "cde" written through pptr gives length 5. Every method that hands
// out, prints or swaps the text calls this first.
void basic_stringbuf<char>::fix_length_() {
  if (pptr() == nullptr) return;
  size_t read_off = eback() != nullptr ? size_t(gptr() - eback()) : 0;
  size_t write_off = size_t(pptr() - pbase());
  size_t n = size_t(high_water_() - pbase());
  if (in_own_storage_()) {
    // The text is already in the storage; only the length moves.
    string_.raw_resize(n, true);
  } else {
    // A caller's array from setbuf: its text is copied in, so the string
    // never reports bytes it does not hold.
    string_.assign(pbase(), n);
  }
  // A write-only buffer parks its empty get area at the end of the text.
  if (!(mode_ & impl::_S_in)) read_off = string_.size();
  layout_(read_off, write_off);
}

// Offsets past the text (read) or past the storage (write) are clamped. Example: "abc" with
// capacity 15 in in|out mode and offsets 1 and 3 gives a get area of 0..3 with gptr at 1, and a
// put area of 0..15 with pptr at 3.
void basic_stringbuf<char>::layout_(size_t read_off, size_t write_off) {
  size_t length = string_.size();
  char* start;
  size_t room = length;
  if (mode_ & impl::_S_out) {
    // Writes go through the pointers: the storage must be the buffer's own
    // and writable, never a shared block or a read-only text.
    if (string_.rvalue()) {
      string owned(string_.c_str(), length, string_.get_allocator());
      string_.swap(owned);
    }
    start = string_.begin();
    // The put area spans the whole capacity, so writes fill spare room without reallocating. Those
    // bytes count in the length only after fix_length_.
    room = string_.capacity();
  } else {
    start = const_cast<char*>(string_.c_str());
  }
  if (read_off > length) read_off = length;
  if (write_off > room) write_off = room;
  if (mode_ & impl::_S_in)
    setg(start, start + read_off, start + length);
  else
    setg(start + length, start + length, start + length);
  if (mode_ & impl::_S_out) {
    setp(start, start + room);
    pbump(int(write_off));
  } else {
    setp(nullptr, nullptr);
  }
}

// With app or ate, the write position starts after the text, e.g. 3 for "abc"; otherwise it starts
// at 0 and overwrites the text. Reading always starts at 0.
void basic_stringbuf<char>::layout_new_text_() {
  bool at_end = (mode_ & (impl::_S_app | impl::_S_ate)) != 0;
  layout_(0, at_end ? string_.size() : 0);
}

// ---- text --------------------------------------------------------------------------

void basic_stringbuf<char>::swap(string& s) {
  // Without this, bytes written past the recorded length would be lost with the outgoing text.
  fix_length_();
  string_.swap(s);
  layout_new_text_();
}

void basic_stringbuf<char>::swap(basic_stringbuf& o) {
  // Swapping with itself changes nothing; the steps below need two buffers.
  if (this == &o) return;
  // Both texts are moved out into strings of their owners' allocators and the modes are exchanged.
  // The texts are then handed across, so each is laid out under its new owner's mode.
  string mine(get_allocator());
  swap(mine);
  string theirs(o.get_allocator());
  o.swap(theirs);
  openmode m = mode_;
  mode_ = o.mode_;
  o.mode_ = m;
  swap(theirs);
  o.swap(mine);
}

string_retval basic_stringbuf<char>::str(allocator& a) {
  fix_length_();
  string_retval result(a);
  // With the same allocator the storage itself is handed over; otherwise it is copied. Either way
  // the buffer is left empty.
  if (&a == &string_.get_allocator()) {
    result.str().swap(string_);
  } else {
    result.str().assign(string_);
    string_.clear();
  }
  layout_new_text_();
  return result;
}

void basic_stringbuf<char>::str(const string& s) {
  string_.assign(s);
  layout_new_text_();
}

const char* basic_stringbuf<char>::c_str() {
  fix_length_();
  return string_.c_str();
}

string_retval basic_stringbuf<char>::c_str(allocator& a) {
  fix_length_();
  return string_retval(string_, a);
}

const char* basic_stringbuf<char>::c_str(string& out) {
  fix_length_();
  out.assign(string_);
  return out.c_str();
}

// Computed from the pointers without fix_length_, so it can stay const.
size_t basic_stringbuf<char>::size() const {
  if (pptr() != nullptr) return size_t(high_water_() - pbase());
  return string_.size();
}

void basic_stringbuf<char>::print(ostream& os) {
  fix_length_();
  // When os writes into this very buffer, its writes can grow and replace string_'s storage while
  // that storage is being read, so the text is copied first.
  if (os.rdbuf() != this) {
    os.write(string_.data(), streamsize(string_.size()));
    return;
  }
  string copy(string_.data(), string_.size(), string_.get_allocator());
  os.write(copy.data(), streamsize(copy.size()));
}

void basic_stringbuf<char>::clear(bool force) {
  // The pointers point into string_'s storage, so they are dropped before it is cleared.
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
  string_.clear(force);
}

// ---- virtual operations ----------------------------------------------------------

basic_streambuf<char>* basic_stringbuf<char>::setbuf(char* s, streamsize n) {
  // A null array or a negative size leaves the buffer unchanged.
  if (s == nullptr || n < 0) return this;
  // The empty string together with a put area outside its storage is what makes overflow refuse to
  // grow the array.
  string_.clear();
  if (mode_ & impl::_S_in)
    setg(s, s, s + n);
  else
    setg(s + n, s + n, s + n);
  if (mode_ & impl::_S_out) setp(s, s + n);
  return this;
}

streamsize basic_stringbuf<char>::showmanyc() {
  // -1 reports that nothing can be read from a write-only buffer.
  if (!(mode_ & impl::_S_in)) return -1;
  refresh_read_end_();
  return streamsize(egptr() - gptr());
}

basic_stringbuf<char>::int_type basic_stringbuf<char>::underflow() {
  if (!(mode_ & impl::_S_in)) return kEof;
  refresh_read_end_();
  if (gptr() < egptr()) return static_cast<unsigned char>(*gptr());
  return kEof;
}

// A putback of end-of-file only steps back and returns 0. A matching character steps back; a
// different one overwrites the previous byte, and only in a writable buffer.
basic_stringbuf<char>::int_type basic_stringbuf<char>::pbackfail(int_type c) {
  if (eback() >= gptr()) return kEof;
  char* p = gptr() - 1;
  if (c == kEof) {
    gbump(-1);
    return 0;
  }
  if (static_cast<char>(c) == *p) {
    gbump(-1);
    return c;
  }
  if (!(mode_ & impl::_S_out)) return kEof;
  gbump(-1);
  *p = static_cast<char>(c);
  return c;
}

// A full put area moves into new storage of twice the old capacity (or twice the size, for a text
// it does not own), at least 512. Example: capacity 600 gives room 1200. c lands at the old end,
// and pptr ends just past it.
basic_stringbuf<char>::int_type basic_stringbuf<char>::overflow(int_type c) {
  if (!(mode_ & impl::_S_out)) return kEof;
  if (c == kEof) return 0;
  if (pptr() < epptr()) {
    *pptr() = static_cast<char>(c);
    pbump(1);
    return c;
  }
  // A caller's array never grows.
  if (pbase() != nullptr && string_.size() == 0 && !in_own_storage_()) return kEof;
  size_t room = 2 * (string_.rvalue() ? string_.size() : string_.capacity());
  if (room < 512) room = 512;
  // old is the whole put area. It was full, so write_off equals old, and the pbump(1) below steps
  // past c.
  size_t old = pbase() != nullptr ? size_t(epptr() - pbase()) : 0;
  size_t read_off = eback() != nullptr ? size_t(gptr() - eback()) : 0;
  size_t write_off = pbase() != nullptr ? size_t(pptr() - pbase()) : 0;
  // A fresh string with exactly that room; the old put area and c move in.
  string fresh(room, '\0', get_allocator());
  char* p = fresh.begin();
  if (old != 0) std::memcpy(p, pbase(), old);
  p[old] = static_cast<char>(c);
  fresh.raw_resize(old + 1);
  string_.swap(fresh);
  if (!(mode_ & impl::_S_in)) read_off = string_.size();
  layout_(read_off, write_off);
  pbump(1);
  return c;
}

// Example: an in|out buffer over "hello" with seekoff(-2, end, in) puts gptr at 3 and returns 3.
// Moving both areas needs which to name both and dir not to be current. Targets past the read end
// fail.
basic_stringbuf<char>::pos_type basic_stringbuf<char>::seekoff(off_type off, impl::IosSeekdir dir,
                                                               impl::IosOpenmode which) {
  pos_type result(-1);
  bool in = (which & mode_ & impl::_S_in) != 0;
  bool out = (which & mode_ & impl::_S_out) != 0;
  bool testin = in && !(which & impl::_S_out);
  bool testout = out && !(which & impl::_S_in);
  bool testboth = in && out && dir != impl::_S_cur;
  char* beg = testin ? eback() : pbase();
  if ((beg == nullptr && off != 0) || !(testin || testout || testboth)) return result;
  // Refreshed first, so that the limit covers bytes written past the old read end.
  refresh_read_end_();
  // 64-bit arithmetic: a far offset cannot wrap into the area.
  int64_t read_off = off;
  int64_t write_off = off;
  if (dir == impl::_S_cur) {
    read_off += gptr() - beg;
    write_off += pptr() - beg;
  } else if (dir == impl::_S_end) {
    read_off = write_off = int64_t(off) + (egptr() - beg);
  }
  int64_t limit = egptr() - beg;
  if ((testin || testboth) && read_off >= 0 && read_off <= limit) {
    setg(eback(), beg + read_off, egptr());
    result = pos_type(off_type(read_off));
  }
  if ((testout || testboth) && write_off >= 0 && write_off <= limit) {
    // setp puts pptr back at pbase, so the pbump makes the position absolute.
    setp(pbase(), epptr());
    pbump(int(beg + write_off - pbase()));
    result = pos_type(off_type(write_off));
  }
  return result;
}

// Works like seekoff from the start. Positions from 0 up to the read end are valid, and both areas
// move when which and the mode allow both.
basic_stringbuf<char>::pos_type basic_stringbuf<char>::seekpos(pos_type pos,
                                                               impl::IosOpenmode which) {
  bool testin = (which & mode_ & impl::_S_in) != 0;
  bool testout = (which & mode_ & impl::_S_out) != 0;
  char* beg = testin ? eback() : pbase();
  off_type off = pos.offset();
  if ((beg == nullptr && off != 0) || !(testin || testout)) return pos_type(-1);
  refresh_read_end_();
  if (off < 0 || off > egptr() - beg) return pos_type(-1);
  if (testin) setg(eback(), beg + off, egptr());
  if (testout) {
    setp(pbase(), epptr());
    pbump(int(beg + off - pbase()));
  }
  return pos;
}

}  // namespace duz
