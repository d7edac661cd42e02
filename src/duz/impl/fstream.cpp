// The file stream buffer and the file streams.
#include "duz/fstream"

#include <cstring>

namespace duz {

namespace {
typedef impl::StreamChar<char> CharOf;
// The largest window of a regular file read at once.
const size_t kWindow = 0x100000;
}  // namespace

basic_filebuf<char>::basic_filebuf(allocator& a)
    : p_ma_(&a),
      base_(),
      constant_width_(false),
      always_noconv_(false),
      in_input_mode_(false),
      in_output_mode_(false),
      in_error_mode_(false),
      in_putback_mode_(false),
      int_own_(nullptr),
      int_buf_(nullptr),
      int_buf_EOS_(nullptr),
      ext_own_(nullptr),
      ext_buf_(nullptr),
      ext_buf_EOS_(nullptr),
      ext_buf_converted_(nullptr),
      ext_buf_end_(nullptr),
      state_(),
      end_state_(),
      window_(nullptr),
      window_cap_(0),
      mmap_len_(0),
      saved_eback_(nullptr),
      saved_gptr_(nullptr),
      saved_egptr_(nullptr),
      codecvt_(nullptr),
      width_(1),
      max_width_(1),
      pback_buf_(),
      windows_read_(0) {
  // setup_codecvt_ also accepts a null facet, falling back to width 1 with both conversion flags
  // off, so the buffer is usable whatever the default locale provides.
  setup_codecvt_(get_facet<codecvt_type>(locale()));
}

// close() comes first because, in output mode, it flushes the put area through overflow, which
// still needs the internal buffer; the window is freed separately since deallocate_buffers_ does
// not own it.
basic_filebuf<char>::~basic_filebuf() {
  close();
  deallocate_buffers_();
  if (window_ != nullptr) p_ma_->deallocate(window_);
}

// width_ scales character offsets into file offsets when seeking. Example: encoding() 4 gives
// width 4 and constant width; encoding() 0 or -1 gives width 1 and variable width, so seekoff then
// accepts only offset 0.
void basic_filebuf<char>::setup_codecvt_(const codecvt_type* cvt) {
  codecvt_ = cvt;
  if (cvt == nullptr) {
    width_ = max_width_ = 1;
    constant_width_ = always_noconv_ = false;
    return;
  }
  int enc = cvt->encoding();
  width_ = enc > 1 ? enc : 1;
  constant_width_ = enc > 0;
  max_width_ = cvt->max_length();
  always_noconv_ = cvt->always_noconv();
}

void basic_filebuf<char>::imbue(const locale& loc) {
  // Once reading, writing or an error has begun, the buffers and width are already sized for the
  // current facet, so a new locale is ignored.
  if (in_input_mode_ || in_output_mode_ || in_error_mode_) return;
  setup_codecvt_(&use_facet<codecvt_type>(loc));
}

basic_filebuf<char>* basic_filebuf<char>::open(const char* name, ios_base::openmode mode) {
  return base_.open(name, mode) ? this : nullptr;
}

basic_filebuf<char>* basic_filebuf<char>::open(const char* name, ios_base::openmode mode,
                                               long permissions) {
  return base_.open(name, mode, permissions) ? this : nullptr;
}

basic_filebuf<char>* basic_filebuf<char>::open(int fd, ios_base::openmode mode) {
  return base_.open(fd, mode) ? this : nullptr;
}

// The buffers stay allocated for a later open; only the modes, areas, conversion states and the
// window's active length are reset. The result is null when nothing was open, the flush failed or
// the underlying close failed.
basic_filebuf<char>* basic_filebuf<char>::close() {
  bool ok = base_.is_open();
  if (in_output_mode_) {
    if (overflow(CharOf::eof()) == CharOf::eof()) ok = false;
  } else if (in_input_mode_) {
    drop_window_();
  }
  if (base_.is_open() && !base_.close()) ok = false;
  state_ = end_state_ = mbstate_t();
  ext_buf_converted_ = ext_buf_end_ = nullptr;
  mmap_len_ = 0;
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
  saved_eback_ = saved_gptr_ = saved_egptr_ = nullptr;
  in_input_mode_ = in_output_mode_ = in_error_mode_ = in_putback_mode_ = false;
  return ok ? this : nullptr;
}

// ---- buffers ----------------------------------------------------------------------

bool basic_filebuf<char>::allocate_buffers_(char* buf, size_t n, char* ext, size_t ext_n) {
  // A size of 0 means the default: 4096 rounded up to a whole page, e.g. 4096 with 4 KiB pages,
  // 16384 with 16 KiB pages.
  if (n == 0) {
    const size_t page = impl::Filebuf_base::page_size();
    n = (4096 + page - 1) / page * page;
  }
  deallocate_buffers_();
  int_buf_ = buf;
  // Only memory allocated here goes into int_own_, so a caller's buffer is never deallocated.
  if (int_buf_ == nullptr) int_buf_ = int_own_ = static_cast<char*>(p_ma_->allocateNoThrow(n));
  if (int_buf_ == nullptr) return false;
  int_buf_EOS_ = int_buf_ + n;
  if (ext != nullptr) {
    ext_buf_ = ext;
    ext_buf_EOS_ = ext + ext_n;
    return true;
  }
  // Room for n characters at width_ bytes each, but never less than one longest character; e.g. n
  // 4096, width 1 gives 4096 bytes.
  size_t want = n * size_t(width_);
  if (want < size_t(max_width_)) want = size_t(max_width_);
  ext_buf_ = ext_own_ = static_cast<char*>(p_ma_->allocateNoThrow(want));
  if (ext_buf_ == nullptr) {
    // Allocation is all or nothing: the internal buffer is released too when the external one
    // fails.
    deallocate_buffers_();
    return false;
  }
  ext_buf_EOS_ = ext_buf_ + want;
  return true;
}

void basic_filebuf<char>::deallocate_buffers_() {
  if (int_own_ != nullptr) p_ma_->deallocate(int_own_);
  if (ext_own_ != nullptr) p_ma_->deallocate(ext_own_);
  int_own_ = int_buf_ = int_buf_EOS_ = nullptr;
  ext_own_ = ext_buf_ = ext_buf_EOS_ = ext_buf_converted_ = ext_buf_end_ = nullptr;
  // The get and put areas may point into the freed buffers, so both are cleared.
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
}

basic_streambuf<char>* basic_filebuf<char>::setbuf(char* s, streamsize n) {
  // Honoured only before any I/O and while no buffer exists; otherwise silently ignored. A null s
  // makes allocate_buffers_ allocate n characters itself.
  if (!in_input_mode_ && !in_output_mode_ && !in_error_mode_ && int_buf_ == nullptr && n > 0)
    allocate_buffers_(s, size_t(n));
  return this;
}

basic_filebuf<char>* basic_filebuf<char>::setbuf(char* s, streamsize n, char* ext, streamsize ext_n) {
  if (!in_input_mode_ && !in_output_mode_ && !in_error_mode_ && int_buf_ == nullptr && n > 0 &&
      (ext == nullptr || ext_n > 0))
    allocate_buffers_(s, size_t(n), ext, size_t(ext_n));
  return this;
}

// ---- writing ----------------------------------------------------------------------

bool basic_filebuf<char>::switch_to_output_() {
  // Writing is refused while reading or after an error; only a seek (seek_init_) clears the error
  // mode.
  if (!base_.is_open() || !(base_.o_mode() & (ios_base::out | ios_base::app)) || in_input_mode_ ||
      in_error_mode_)
    return false;
  if (int_buf_ == nullptr && !allocate_buffers_()) return false;
  // In append mode each write starts at the file end, so the conversion state starts fresh.
  if (base_.o_mode() & ios_base::app) state_ = mbstate_t();
  // One place stays free for the character that completes the buffer.
  setp(int_buf_, int_buf_EOS_ - 1);
  in_output_mode_ = true;
  return true;
}

void basic_filebuf<char>::output_error_() {
  // The error mode is sticky: later reads and writes fail until a seek clears it.
  in_input_mode_ = in_output_mode_ = false;
  in_error_mode_ = true;
  setp(nullptr, nullptr);
}

basic_filebuf<char>::int_type basic_filebuf<char>::overflow(int_type c) {
  if (!in_output_mode_) {
    if (!switch_to_output_()) return CharOf::eof();
    // A fresh put area takes the character; nothing is written yet.
    if (c == CharOf::eof()) return 0;
    return sputc(CharOf::to_char_type(c));
  }
  char* begin = pbase();
  char* end = pptr();
  if (c != CharOf::eof()) *end++ = CharOf::to_char_type(c);
  // The put area is reset before the write so that, on success or failure, no stale characters are
  // written twice.
  setp(int_buf_, int_buf_EOS_ - 1);
  if (begin == end) return c == CharOf::eof() ? 0 : c;
  // A conversion that changes characters is not supported for char: such
  // a facet makes every write an output error.
  if (!always_noconv_ || !base_.write(begin, size_t(end - begin))) {
    output_error_();
    return CharOf::eof();
  }
  return c == CharOf::eof() ? 0 : c;
}

int basic_filebuf<char>::sync() {
  // In input mode nothing is buffered for writing, so sync succeeds without touching the file.
  if (in_output_mode_) return overflow(CharOf::eof()) == CharOf::eof() ? -1 : 0;
  return 0;
}

// ---- reading ----------------------------------------------------------------------

bool basic_filebuf<char>::switch_to_input_() {
  // Reading is refused while writing or after an error.
  if (!base_.is_open() || !(base_.o_mode() & ios_base::in) || in_output_mode_ || in_error_mode_)
    return false;
  if (int_buf_ == nullptr && !allocate_buffers_()) return false;
  ext_buf_converted_ = ext_buf_end_ = ext_buf_;
  // state_ restarts from end_state_, the state at the end of the last read.
  state_ = end_state_;
  in_input_mode_ = true;
  return true;
}

void basic_filebuf<char>::drop_window_() {
  // The get area is cleared only when it points into the window; the window's memory stays for
  // reuse.
  if (mmap_len_ != 0 && eback() == window_) setg(nullptr, nullptr, nullptr);
  mmap_len_ = 0;
}

// The window starts at the file offset rounded down to the page size and
// holds at most 1 MiB. A file that has shrunk below the offset meanwhile
// gives no window; a shorter one gives a shorter window.
bool basic_filebuf<char>::read_window_() {
  drop_window_();
  const streamoff at = base_.seek(0, ios_base::cur);
  const streamoff size = base_.file_size();
  if (size <= 0 || at < 0 || at >= size) return false;
  const streamoff page = streamoff(impl::Filebuf_base::page_size());
  const streamoff start = at - at % page;
  // Example: page 4096, offset 10000, size 5000000 gives start 8192 and len 1048576; gptr then
  // sits 1808 bytes into the window.
  size_t len = size - start < streamoff(kWindow) ? size_t(size - start) : kWindow;
  // The window is reallocated only when it is too small; the old one is freed only after the new
  // one exists.
  if (window_cap_ < len) {
    // Small files get a window of their size; larger ones the full one.
    size_t cap = len < kWindow ? (len + size_t(page) - 1) / size_t(page) * size_t(page) : kWindow;
    char* w = static_cast<char*>(p_ma_->allocateNoThrow(cap));
    if (w == nullptr) return false;
    if (window_ != nullptr) p_ma_->deallocate(window_);
    window_ = w;
    window_cap_ = cap;
  }
  const ptrdiff_t got = base_.read_at(start, window_, len);
  // At least one byte must lie past the current offset, or there is nothing to read.
  if (got <= at - start) return false;
  // The file offset moves to the window's end so that the next read continues after it.
  if (base_.seek(start + got, ios_base::beg) < 0) return false;
  setg(window_, window_ + (at - start), window_ + got);
  // A nonzero mmap_len_ marks the window as the active get area for drop_window_, pbackfail and
  // seeks.
  mmap_len_ = got;
  ++windows_read_;
  return true;
}

void basic_filebuf<char>::restore_get_area_() {
  if (!in_putback_mode_) return;
  setg(saved_eback_, saved_gptr_, saved_egptr_);
  in_putback_mode_ = false;
}

basic_filebuf<char>::int_type basic_filebuf<char>::underflow() {
  if (!in_input_mode_) {
    if (!switch_to_input_()) return CharOf::eof();
  } else if (in_putback_mode_) {
    restore_get_area_();
    if (gptr() < egptr()) return CharOf::to_int_type(*gptr());
  }
  if (gptr() < egptr()) return CharOf::to_int_type(*gptr());
  // Windows are used only for regular files without conversion; otherwise, or when no window can
  // be read, a plain read follows.
  if (base_.regular_file() && always_noconv_ && read_window_())
    return CharOf::to_int_type(*gptr());
  drop_window_();
  if (!always_noconv_) {
    // Conversions that change characters are not supported for char.
    in_input_mode_ = false;
    in_error_mode_ = true;
    setg(nullptr, nullptr, nullptr);
    return CharOf::eof();
  }
  // Without conversion the external buffer serves directly as the get area.
  const ptrdiff_t n = base_.read(ext_buf_, size_t(ext_buf_EOS_ - ext_buf_));
  // End of file and read errors both leave an empty get area and return eof.
  if (n <= 0) {
    setg(nullptr, nullptr, nullptr);
    return CharOf::eof();
  }
  ext_buf_converted_ = ext_buf_end_ = ext_buf_ + n;
  setg(ext_buf_, ext_buf_, ext_buf_ + n);
  return CharOf::to_int_type(*gptr());
}

// Behind a character of the get area: step back (storing c there unless
// the area is a window of the file). Otherwise up to eight characters go
// to the put-back buffer, each in front of the last.
basic_filebuf<char>::int_type basic_filebuf<char>::pbackfail(int_type c) {
  if (!in_input_mode_) return CharOf::eof();
  const bool window = mmap_len_ != 0 && eback() == window_;
  // The window is never overwritten: a differing character there goes to the put-back buffer
  // instead.
  if (eback() < gptr() &&
      (c == CharOf::eof() || CharOf::to_int_type(gptr()[-1]) == c || !window)) {
    gbump(-1);
    if (c == CharOf::eof() || CharOf::to_int_type(*gptr()) == c) return CharOf::to_int_type(*gptr());
    *gptr() = CharOf::to_char_type(c);
    return c;
  }
  if (c == CharOf::eof()) return CharOf::eof();
  // The first put-back saves the get area and uses the last slot of pback_buf_; each further one
  // moves eback one slot back, so slot 0 holds the eighth and a ninth fails.
  if (!in_putback_mode_) {
    saved_eback_ = eback();
    saved_gptr_ = gptr();
    saved_egptr_ = egptr();
    setg(pback_buf_ + 7, pback_buf_ + 7, pback_buf_ + 8);
    in_putback_mode_ = true;
  } else {
    if (eback() == pback_buf_) return CharOf::eof();
    setg(eback() - 1, eback() - 1, egptr());
  }
  *gptr() = CharOf::to_char_type(c);
  return c;
}

streamsize basic_filebuf<char>::showmanyc() {
  if (!base_.is_open() || in_output_mode_ || in_error_mode_) return -1;
  // In put-back mode only the put-back characters are counted.
  if (in_putback_mode_) return streamsize(egptr() - gptr());
  if (constant_width_) {
    streamoff size = base_.file_size(), at = base_.seek(0, ios_base::cur);
    // Example: size 100, offset 40, width 4 gives 15.
    if (at >= 0 && at < size) return streamsize((size - at) / width_);
  }
  return 0;
}

// ---- positioning ------------------------------------------------------------------

bool basic_filebuf<char>::seek_init_(bool) {
  // Clearing the error mode here is what lets a seek end a write error.
  in_error_mode_ = false;
  if (in_output_mode_) {
    // For char there is no shift sequence to add.
    if (overflow(CharOf::eof()) == CharOf::eof()) return false;
  } else if (in_input_mode_) {
    // Restoring the saved get area makes egptr() - gptr() count the real buffered characters
    // again, as seekoff needs.
    restore_get_area_();
  }
  return true;
}

basic_filebuf<char>::pos_type basic_filebuf<char>::seek_return_(streamoff off, mbstate_t state) {
  pos_type r(off);
  if (off != -1) {
    drop_window_();
    // After a successful seek every mode is off, so the next read or write passes through
    // switch_to_input_ or switch_to_output_ again; a failed seek (-1) leaves them as they are.
    in_input_mode_ = in_output_mode_ = in_putback_mode_ = false;
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    r.state(state);
  }
  return r;
}

basic_filebuf<char>::pos_type basic_filebuf<char>::seekoff(off_type off, ios_base::seekdir dir,
                                                           ios_base::openmode) {
  // With a variable-width encoding character offsets cannot be mapped to bytes, so only offset 0
  // is accepted.
  if (!base_.is_open() || (!constant_width_ && off != 0)) return pos_type(-1);
  if (!seek_init_(off != 0 || dir != ios_base::cur)) return pos_type(-1);
  if (dir == ios_base::beg || dir == ios_base::end)
    return seek_return_(base_.seek(width_ * off, dir), mbstate_t());
  if (dir != ios_base::cur) return pos_type(-1);
  // Outside input mode the put area has just been flushed, so the file offset is the logical
  // position.
  if (!in_input_mode_) return seek_return_(base_.seek(width_ * off, ios_base::cur), mbstate_t());
  // The file offset lies past what is buffered and not yet read.
  const streamoff file_at = base_.seek(0, ios_base::cur);
  if (file_at < 0) return pos_type(-1);
  // Example: file offset 8192 with 100 unread characters at width 1 gives a logical position of
  // 8092.
  const streamoff unread = (egptr() - gptr()) * width_;
  const streamoff here = file_at - unread;
  // A pure position query leaves the buffers untouched and reports the current conversion state.
  if (off == 0) {
    pos_type r(here);
    r.state(state_);
    return r;
  }
  return seek_return_(base_.seek(here + width_ * off, ios_base::beg), mbstate_t());
}

basic_filebuf<char>::pos_type basic_filebuf<char>::seekpos(pos_type pos, ios_base::openmode) {
  if (!base_.is_open() || !seek_init_(true) || streamoff(pos) == -1) return pos_type(-1);
  streamoff r = base_.seek(streamoff(pos), ios_base::beg);
  if (r == -1) return pos_type(-1);
  // The conversion state stored in the position is restored along with the offset.
  state_ = pos.state();
  return seek_return_(r, state_);
}

// ---- the streams ------------------------------------------------------------------

basic_ifstream<char>::basic_ifstream(allocator& a, ios_base::iostate mask)
    : basic_ios<char>(&buffer_, mask), buffer_(a) {}

basic_ifstream<char>::basic_ifstream(const char* name, allocator& a, ios_base::openmode mode,
                                     ios_base::iostate mask)
    : basic_ios<char>(&buffer_, mask), buffer_(a) {
  // open() sets failbit itself on failure.
  open(name, mode);
}

basic_ifstream<char>::basic_ifstream(int fd, allocator& a, ios_base::openmode mode,
                                     ios_base::iostate mask)
    : basic_ios<char>(&buffer_, mask), buffer_(a) {
  // in is always added to the requested mode; failure sets failbit.
  if (buffer_.open(fd, mode | ios_base::in) == nullptr) setstate(ios_base::failbit);
}

basic_ifstream<char>::~basic_ifstream() {}

void basic_ifstream<char>::open(const char* name, ios_base::openmode mode) {
  // Success clears any earlier error state; failure only adds failbit.
  if (buffer_.open(name, mode | ios_base::in) != nullptr)
    clear();
  else
    setstate(ios_base::failbit);
}

void basic_ifstream<char>::close() {
  if (buffer_.close() == nullptr) setstate(ios_base::failbit);
}

basic_ofstream<char>::basic_ofstream(allocator& a, ios_base::iostate mask)
    : basic_ios<char>(&buffer_, mask), buffer_(a) {}

basic_ofstream<char>::basic_ofstream(const char* name, allocator& a, ios_base::openmode mode,
                                     ios_base::iostate mask, long permissions)
    : basic_ios<char>(&buffer_, mask), buffer_(a) {
  open(name, mode, permissions);
}

basic_ofstream<char>::basic_ofstream(int fd, allocator& a, ios_base::openmode mode,
                                     ios_base::iostate mask)
    : basic_ios<char>(&buffer_, mask), buffer_(a) {
  // out is always added to the requested mode; failure sets failbit.
  if (buffer_.open(fd, mode | ios_base::out) == nullptr) setstate(ios_base::failbit);
}

basic_ofstream<char>::~basic_ofstream() {}

void basic_ofstream<char>::open(const char* name, ios_base::openmode mode, long permissions) {
  // Success clears any earlier error state; failure only adds failbit.
  if (buffer_.open(name, mode | ios_base::out, permissions) != nullptr)
    clear();
  else
    setstate(ios_base::failbit);
}

void basic_ofstream<char>::close() {
  // Closing a stream that was not open also sets failbit, because close() then returns null.
  if (buffer_.close() == nullptr) setstate(ios_base::failbit);
}

}  // namespace duz
