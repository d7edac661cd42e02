// std_streambuf and the process's standard streams.
#include "duz/std_streambuf"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "duz/ext/once_value"
#include "duz/import"

namespace duz {

// Input gets an empty get area over buffer_; the two output streams get a put area over all of it.
// new_prefix_ makes the first line start with the prefix, and text_ turns on the line-by-line
// writing.
std_streambuf::std_streambuf(StreamName name)
    : basic_streambuf<char>(),
      name_(name),
      mode_(name == std_in ? ios_base::in : ios_base::out),
      unbuf_(name == std_err),
      new_prefix_(true),
      text_(true) {
  if (name == std_in)
    setg(buffer_, buffer_, buffer_);
  else
    setp(buffer_, buffer_ + buf_size_());
}

std_streambuf::~std_streambuf() {}

// Discards any buffered characters by resetting the area to empty.
void std_streambuf::destroy() {
  if (mode_ & ios_base::in)
    setg(buffer_, buffer_, buffer_);
  else
    setp(buffer_, buffer_ + buf_size_());
}

// Keeps n characters at the start of buffer_: the read area then ends after them, or writing
// resumes after them.
void std_streambuf::sync_(unsigned n) {
  if (mode_ & ios_base::in) {
    setg(buffer_, buffer_, buffer_ + n);
  } else {
    setp(buffer_, buffer_ + buf_size_());
    pbump(int(n));
  }
}

// Retries after EINTR and returns 0 on any other error. Callers treat 0 as failure; a short write
// returns its count.
size_t std_streambuf::writeChars(int fd, const char* first, const char* last) {
  for (;;) {
    ssize_t n = ::write(fd, first, size_t(last - first));
    if (n >= 0) return size_t(n);
    if (errno != EINTR) return 0;
  }
}

// Loops over short writes until the whole range is out or a write fails.
bool std_streambuf::writeAll_(const char* first, const char* last) {
  while (first < last) {
    size_t n = writeChars(fd_(), first, last);
    if (n == 0) return false;
    first += n;
  }
  return true;
}

bool std_streambuf::checkPrefix_() {
  // Runs once per line: before its first character the standard prefix and a tab are written, with
  // the prefix cut to 128 characters. A null prefix writes nothing, but the line still counts as
  // prefixed.
  if (!new_prefix_) return true;
  char buf[128];
  const char* prefix = getStandardPrefix(buf, sizeof(buf) - 1);
  if (prefix != nullptr) {
    // The prefix is copied, so a callback may answer with its own text.
    char line[129];
    size_t n = 0;
    while (n < 128 && prefix[n] != '\0') {
      line[n] = prefix[n];
      ++n;
    }
    line[n++] = '\t';
    if (!writeAll_(line, line + n)) return false;
  }
  new_prefix_ = false;
  return true;
}

// Writes each complete line through its '\n', prefix first, and returns where the unfinished tail
// begins; it returns null if a write fails.
char* std_streambuf::out_lines_() {
  char* p = pbase();
  for (char* q = p; q < pptr(); ++q) {
    if (*q != '\n') continue;
    if (!checkPrefix_() || !writeAll_(p, q + 1)) return nullptr;
    new_prefix_ = true;
    p = q + 1;
  }
  return p;
}

std_streambuf::int_type std_streambuf::overflow(int_type c) {
  if (!(mode_ & ios_base::out)) return -1;
  if (c == -1) return 0;
  if (pptr() < epptr()) {
    *pptr() = char(c);
    pbump(1);
    return c;
  }
  if (text_) {
    char* p = out_lines_();
    if (p == nullptr) return -1;
    // Complete lines went out, so the tail moves to the front of buffer_ and c fits behind it.
    if (p > pbase()) {
      size_t rest = size_t(pptr() - p);
      std::memmove(buffer_, p, rest);
      sync_(unsigned(rest));
      *pptr() = char(c);
      pbump(1);
      return c;
    }
    // A full buffer with no newline: the prefix is written once, and new_prefix_ stays false so
    // the rest of the line continues without a second prefix.
    if (!checkPrefix_()) return -1;
  }
  // Possibly a short write: what was not written moves to the front, so at least one slot is freed
  // for c.
  size_t n = writeChars(fd_(), pbase(), epptr());
  if (n == 0) return -1;
  size_t rest = size_t(epptr() - pbase()) - n;
  std::memmove(buffer_, pbase() + n, rest);
  sync_(unsigned(rest));
  *pptr() = char(c);
  pbump(1);
  return c;
}

int std_streambuf::sync() {
  if (!(mode_ & ios_base::out) || pbase() == nullptr || !(pbase() < pptr())) return 0;
  if (text_) {
    char* p = out_lines_();
    if (p == nullptr) return -1;
    if (p < pptr()) {
      if (!checkPrefix_()) return -1;
      // The whole rest goes out, also across short writes.
      if (!writeAll_(p, pptr())) return -1;
    }
  } else if (!writeAll_(pbase(), pptr())) {
    return -1;
  }
  // Everything was written, so the put area starts empty again.
  sync_(0);
  return 0;
}

std_streambuf::int_type std_streambuf::underflow() {
  if (!(mode_ & ios_base::in)) return -1;
  if (gptr() < egptr()) return impl::StreamChar<char>::to_int_type(*gptr());
  setg(buffer_, buffer_, buffer_);
  // The refill happens only after the get area is used up.
  return underflow_impl(buffer_, buf_size);
}

// The arguments are ignored: it reads into buffer_ up to buf_size, and end of file or an error
// gives -1.
std_streambuf::int_type std_streambuf::underflow_impl(char*, unsigned) {
  for (;;) {
    ssize_t n = ::read(fd_(), buffer_, buf_size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    setg(buffer_, buffer_, buffer_ + n);
    return impl::StreamChar<char>::to_int_type(buffer_[0]);
  }
}

streamsize std_streambuf::showmanyc() {
  if (!(mode_ & ios_base::in)) return -1;
  if (gptr() < egptr()) return streamsize(egptr() - gptr());
  // With an empty get area this calls underflow, which reads from the descriptor and may wait for
  // input.
  if (underflow() != -1) return streamsize(egptr() - gptr());
  return -1;
}

// ---- the standard streams -----------------------------------------------------

namespace {

// Built once in static storage and never destroyed.
template <class S>
struct Builtin {
  std_streambuf buf;
  S stream;
  // buf is declared first, so it is built before stream is given its address.
  explicit Builtin(std_streambuf::StreamName n) : buf(n), stream(&buf) {}
};

// Places the pair in the storage once_object provides; no destructor is ever run on it.
void make_out(void* room) { ::new (room) Builtin<ostream>(std_streambuf::std_out); }
void make_err(void* room) { ::new (room) Builtin<ostream>(std_streambuf::std_err); }

ostream& builtin_out() { return once_object<Builtin<ostream>, &make_out>().stream; }

ostream& builtin_err() { return once_object<Builtin<ostream>, &make_err>().stream; }

void make_in(void* room) {
  Builtin<istream>* in = ::new (room) Builtin<istream>(std_streambuf::std_in);
  // Ties the built-in input to the built-in output stream, which is made first here if needed.
  in->stream.tie(&builtin_out());
}

istream& builtin_in() { return once_object<Builtin<istream>, &make_in>().stream; }

duz_extern::standard_io* provider_io() {
  duz_extern::import_provider* p = duz_extern::get_import();
  // Null when no import provider is set.
  return p ? &p->standard_io_callback() : nullptr;
}

// The provider's stream getters, asked once, after the built-in streams are
// made.
duz_extern::standard_io::input_fn ask_input() {
  builtin_in();
  duz_extern::standard_io* io = provider_io();
  return io ? io->standard_input() : nullptr;
}

duz_extern::standard_io::output_fn ask_output() {
  builtin_in();
  duz_extern::standard_io* io = provider_io();
  return io ? io->standard_output() : nullptr;
}

duz_extern::standard_io::output_fn ask_error() {
  builtin_in();
  duz_extern::standard_io* io = provider_io();
  return io ? io->standard_error() : nullptr;
}

}  // namespace

istream& getStandardInput() {
  // The provider's getter is looked up only once, but it is called on every use; a null getter or
  // a null stream falls back to the built-in stream.
  if (auto fn = once_value<duz_extern::standard_io::input_fn, &ask_input>())
    if (istream* s = fn()) return *s;
  return builtin_in();
}

ostream& getStandardOutput() {
  if (auto fn = once_value<duz_extern::standard_io::output_fn, &ask_output>())
    if (ostream* s = fn()) return *s;
  return builtin_out();
}

ostream& getStandardError() {
  if (auto fn = once_value<duz_extern::standard_io::output_fn, &ask_error>())
    if (ostream* s = fn()) return *s;
  return builtin_err();
}

}  // namespace duz
