// The text report of exceptions, their serialised form, and the stream
// sinks of messages.
//
// Serialised form: big-endian 32-bit words (write_int), a text being a
// length word and that many bytes without a terminator.
//
//   type      kExceptionTypeMark + type id                     (store_type)
//   class     the class's own fields, then kExceptionClassEnd  (store_type)
//   then either, for an exception without a data block,
//             kExceptionNoData, error number, line, file text
//   or, for each exception of the chain,
//             for each message node:
//               kExceptionNode, error number, state, line, file text,
//               message text (its arguments expanded)
//             stack text (length 0 when suppressed or empty)
//   and after the last exception of the chain
//             kExceptionChainEnd
#include <cstring>

#include "duz/exception"
#include "duz/ext/buffer_stream"
#include "duz/impl/exception_class.h"
#include "duz/impl/exception_markers.h"
#include "duz/istream"
#include "duz/sstream"
#include "duz/stdexcept"
#include "duz/string"

namespace duz {

namespace {

const char* const kFile = __FILE__;

const uint32_t kTypeMark = impl::kExceptionTypeMark;
const uint32_t kClassEnd = impl::kExceptionClassEnd;
const uint32_t kNode = impl::kExceptionNode;
const uint32_t kChainEnd = impl::kExceptionChainEnd;
const uint32_t kNoData = impl::kExceptionNoData;

// Longest text the reader accepts: its length plus the terminator must stay
// a positive 32-bit count.
const uint32_t kMaxText = 0x7FFFFFFEu;

const char* const kStateNotes[4] = {nullptr, "Bad allocation in exception parameter",
                                    "Bad allocation in exception callback trace",
                                    "Bad allocation in exception message"};

[[noreturn]] __attribute__((noinline)) void throwBadPattern(int line, uint32_t found,
                                                            uint32_t expected) {
  runtime_error e(kFile, line, ERR_DUZ_RUNTIME, __builtin_return_address(0));
  e << error_message(kFile, line, ERR_DUZ_RUNTIME.error_no(),
                     "Exception deserialization. Bad data pattern: $CURRENT$, expected: $EXPECT$")
    << message_argument<unsigned>("EXPECT", expected) << message_argument<unsigned>("CURRENT", found);
  tThrow(e);
}

// Text with its NUL rounded up to a multiple of 8, as the exception core
// sizes its node blocks.
size_t text_room(size_t len) { return (len + 8) & ~size_t(7); }

// Writes a text as a length word and its bytes.
void write_text(ostream& os, const char* p, size_t n, void (*word)(ostream&, uint32_t)) {
  word(os, uint32_t(n));
  if (n != 0) os.write(p, streamsize(n));
}

}  // namespace

// ---- header lines ---------------------------------------------------------------

namespace Impl {
struct LongPrefix {
  static void print(ostream& os, message_iterator it, int index) {
    os << "exception";
    ios_base::fmtflags adjust = os.setf(ios_base::right, ios_base::adjustfield);
    os << setw(3) << index;
    os.setf(adjust, ios_base::adjustfield);
    os << ": no." << it.error_no() << "  (";
    // A node read back without file shows an empty one; printing the null
    // text would turn the stream bad and lose the rest of the report.
    if (it.file() != nullptr) faultprot_cstring(it.file()).print(os);
    os << ":" << it.line() << ")";
    os.put('\n');
    os.write("    ", 4);
  }
};
struct ShortPrefix {
  static void print(ostream& os, message_iterator it, int) {
    os << "exception " << it.error_no() << ":" << " ";
  }
};
}  // namespace Impl

// ---- the text report ------------------------------------------------------------

template <class P>
void exception::print_(ostream& os, bool suppress_stack, bool suppress_nested_stack) const {
  exception cur(p_fst_);
  cur.mark_processed();
  if (cur.p_fst_ == nullptr) {
    os << what();
    endl(os);
    os.flush();
    return;
  }
  {
    basic_ios<char>::stream_guard guard(os, ios_base::goodbit);
    int index = 1;
    for (;;) {
      for (message_iterator it = cur.begin(); it != cur.end(); ++it) {
        P::print(os, it, index);
        it.expand(os);
        int state = it.bad_alloc();
        if (state & 3) {
          os << "; \"" << kStateNotes[state & 3] << "\" (code:" << state << ")";
        }
        os.put(os.widen('\n'));
        os.flush();
      }
      if (!suppress_stack && (!suppress_nested_stack || index == 1)) cur.print_stack(os);
      exception next = cur.get_next();
      if (next.p_fst_ == nullptr) break;
      next.mark_processed();
      cur = next;
      ++index;
    }
  }
  os.flush();
}

void exception::print_stack(ostream& os) const {
  exception_data* d = p_fst_;
  if (d == nullptr) return;
  if (d->stack_ && d->p_buff_ != nullptr && d->buff_sz_ != 0) {
    os << "exception throw location:";
    endl(os);
    duz_extern::import::print_stack_trace(&os, static_cast<void**>(d->p_buff_), d->buff_sz_);
    endl(os);
    return;
  }
  if (!d->stack_ && d->p_buff_ != nullptr) {
    os.write(static_cast<const char*>(d->p_buff_), streamsize(d->buff_sz_));
    return;
  }
  int state = d->node_.bad_alloc_;
  switch (state) {
    case exception_node::STACK_SUPPRESS:
      os << "NO exception throw location recorded. Stack generation suppressed.";
      break;
    case exception_node::STACK_ERROR:
      os << "NO exception throw location recorded. Stack generation system error.";
      break;
    case exception_node::STACK_FAILED:
      os << "NO exception throw location recorded. Allocation of stack data failed.";
      break;
    default:
      os << "NO exception throw location recorded. Bad alloc.code: " << state;
      break;
  }
  endl(os);
}

void exception::print(ostream& os) const {
  if (f_print_ != nullptr)
    f_print_(*this, os);
  else
    print_<Impl::LongPrefix>(os, false, false);
  mark_processed();
}

void exception::print_default(ostream& os, bool suppress_stack, bool suppress_nested_stack) const {
  print_<Impl::LongPrefix>(os, suppress_stack, suppress_nested_stack);
  mark_processed();
}

ostream& operator<<(ostream& os, const exception& e) {
  e.print(os);
  return os;
}

string_retval exception::what(allocator& a, bool suppress_stack) const {
  ostringstream os(a);
  print_<Impl::ShortPrefix>(os, suppress_stack, false);
  return os.str(a);
}

exception& operator<<(exception& e, const message_arg_base<exception>& a) {
  buffer_stream<2048> text;
  a.value_.print(text.getStream());
  e.define_argument(a.name_, text.c_str(), a.force_);
  return e;
}

// ---- writing ------------------------------------------------------------------------

void exception::serialize(ostream& os, bool suppress_stack) const {
  store_type(os);
  deflate(os, suppress_stack);
}

void exception::deflate(ostream& os, bool suppress_stack) const {
  exception cur(p_fst_);
  cur.mark_processed();
  if (cur.p_fst_ == nullptr) {
    write_int(os, kNoData);
    write_int(os, uint32_t(err_no_));
    write_int(os, uint32_t(line_));
    const char* f = file_.get();
    write_text(os, f, f ? std::strlen(f) : 0, &write_int);
    return;
  }
  ostringstream texts(default_allocator());
  for (;;) {
    for (message_iterator it = cur.begin(); it != cur.end(); ++it) {
      write_int(os, kNode);
      write_int(os, uint32_t(it.error_no()));
      write_int(os, uint32_t(it.bad_alloc()));
      write_int(os, uint32_t(it.line()));
      const char* f = it.file();
      write_text(os, f, f ? std::strlen(f) : 0, &write_int);
      it.expand(texts);
      write_text(os, texts.c_str(), texts.rdbuf()->size(), &write_int);
      texts.rdbuf()->clear();
    }
    if (suppress_stack) {
      write_int(os, 0);
    } else {
      cur.print_stack(texts);
      write_text(os, texts.c_str(), texts.rdbuf()->size(), &write_int);
      texts.rdbuf()->clear();
    }
    exception next = cur.get_next();
    if (next.p_fst_ == nullptr) break;
    next.mark_processed();
    cur = next;
  }
  write_int(os, kChainEnd);
  mark_processed();
}

// ---- reading ------------------------------------------------------------------------

namespace {

// A text of the serialised form, read in bounded pieces so that a length
// word promising more than the input holds costs no more memory than the
// input that is really there.
void read_text(istream& is, uint32_t len, string& out) {
  if (len > kMaxText) throwBadPattern(__LINE__, len, kMaxText);
  out.clear();
  char chunk[4096];
  uint32_t left = len;
  while (left != 0) {
    streamsize want = left < sizeof(chunk) ? streamsize(left) : streamsize(sizeof(chunk));
    is.read(chunk, want);
    if (is.gcount() != want) throwBadPattern(__LINE__, uint32_t(len - left + is.gcount()), len);
    out.append(chunk, size_t(want));
    left -= uint32_t(want);
  }
}

// A NUL-terminated copy from the exception allocator; null for an empty text.
char* copy_text(const string& s) {
  if (s.empty()) return nullptr;
  allocator& a = exception::default_allocator();
  char* p = static_cast<char*>(a.allocate(s.size() + 1, __builtin_return_address(0)));
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

// A node in the read-back form: its own (owned) file, this line and number,
// and a message node holding text that is final.
void init_read_node(exception_node* n, char* file, int line, int err_no, int state,
                    const string& text) {
  n->p_next_ = nullptr;
  n->file_.set(file);
  n->file_owner_ = file != nullptr;
  n->line_ = line;
  n->err_no_ = err_no;
  n->bad_alloc_ = state;
  n->msg_owner_ = true;
  n->literal_ = true;
  n->msg_param_.init(text.data(), text.size());
}

// A data block in the read-back form: count 1 (0 for a later exception of a
// chain, whose predecessor link then holds prev), no stack.
exception_data* new_read_data(size_t text_len, exception_data* prev) {
  exception_data* d = impl::new_exception_data(exception::default_allocator(), text_len,
                                               __builtin_return_address(0), true);
  d->pc_.parts_.pointer_ = reinterpret_cast<uintptr_t>(prev);
  d->pc_.parts_.counter_ = prev ? 0 : 1;
  return d;
}

}  // namespace

auto_ptr<exception, default_deleter> exception::default_creator(istream& is, allocator& a) {
  uint32_t w = read_int(is);
  if (w != kClassEnd) throwBadPattern(__LINE__, w, kClassEnd);
  auto_ptr<exception, default_deleter> r;
  new (r.mem_ref(sizeof(exception)), a, sizeof(exception)) exception();
  return r;
}

auto_ptr<exception, default_deleter> exception::deserialize(istream& is, allocator& a) {
  uint32_t w = read_int(is);
  if ((w & kTypeMark) != kTypeMark) throwBadPattern(__LINE__, w, kTypeMark);
  exception_creator creator = exception_by_type((unsigned short)(w & 0xFFFFu));
  auto_ptr<exception, default_deleter> e = creator ? creator(is, a) : default_creator(is, a);
  if (e.get() != nullptr) e->inflate(is);
  return e;
}

void exception::inflate(istream& is) {
  allocator& a = default_allocator();
  string file_text(a), msg_text(a);
  uint32_t w = read_int(is);
  if (w == kNoData) {
    err_no_ = int(read_int(is));
    line_ = int(read_int(is));
    read_text(is, read_int(is), file_text);
    if (file_text.empty()) {
      file_.set("");  // written back empty, as read
      return;
    }
    char* file = copy_text(file_text);
    exception_data* d;
    try {
      d = new_read_data(0, nullptr);
    } catch (...) {
      a.deallocate(file);
      throw;
    }
    d->err_no_ = err_no_;
    exception_node* n = &d->node_;
    n->p_next_ = nullptr;
    n->file_.set(file);
    n->file_owner_ = true;
    n->line_ = line_;
    n->err_no_ = err_no_;
    n->bad_alloc_ = 0;
    n->msg_owner_ = false;
    n->literal_ = true;
    n->align_ = "Bad allocation in exception object (imported)";
    p_fst_ = d;
    p_lst_ = n;
    file_.set(file);
    return;
  }
  if (w != kNode) throwBadPattern(__LINE__, w, kNode);
  exception_data* current = nullptr;
  exception_data* prev = nullptr;
  for (;;) {
    // One node: number, state, line, file, message.
    int err_no = int(read_int(is));
    int state = int(read_int(is));
    int line = int(read_int(is));
    read_text(is, read_int(is), file_text);
    read_text(is, read_int(is), msg_text);
    char* file = copy_text(file_text);
    try {
      if (current == nullptr) {
        exception_data* d = new_read_data(msg_text.size(), prev);
        d->err_no_ = err_no;
        init_read_node(&d->node_, file, line, err_no, state, msg_text);
        if (prev == nullptr) {
          p_fst_ = d;
          p_lst_ = &d->node_;
          file_.set(file);
          line_ = line;
          err_no_ = err_no;
        } else {
          prev->p_next_ = d;
        }
        current = d;
      } else {
        void* block = a.allocate(sizeof(exception_node) + text_room(msg_text.size()),
                                 __builtin_return_address(0));
        exception_node* n = new (block) exception_node;
        init_read_node(n, file, line, err_no, state, msg_text);
        exception_node* last = &current->node_;
        while (last->p_next_ != nullptr) last = last->p_next_;
        last->p_next_ = n;
        if (current == p_fst_) p_lst_ = n;
      }
    } catch (...) {
      if (file != nullptr) a.deallocate(file);
      throw;
    }
    w = read_int(is);
    if (w == kNode) continue;
    // The stack text of this exception.
    read_text(is, w, msg_text);
    if (!msg_text.empty()) {
      current->p_buff_ = copy_text(msg_text);
      current->buff_sz_ = uint32_t(msg_text.size());
      current->stack_ = 0;
    }
    w = read_int(is);
    if (w == kChainEnd) return;
    if (w != kNode) throwBadPattern(__LINE__, w, kChainEnd);
    prev = current;
    current = nullptr;
  }
}

// ---- message sinks on streams ------------------------------------------------------

msg_write_stream::msg_write_stream(ostream& os) : out_str_store_(), postr_(&os), multiline_remainder_(false) {
  basic_ios<char>& ios = os;
  out_str_store_[0] = &ios;
  out_str_store_[1] = reinterpret_cast<void*>(uintptr_t(ios.exceptions()));
  ios.exceptions_no_check(ios_base::goodbit);
  if (ios.rdbuf() != nullptr) ios.clear(ios_base::goodbit);
}

msg_write_stream::~msg_write_stream() {
  // Only the saved mask goes back; the state stays as the writes left it.
  basic_ios<char>* ios = static_cast<basic_ios<char>*>(out_str_store_[0]);
  ios->exceptions_no_check(ios_base::iostate(uintptr_t(out_str_store_[1])));
}

bool msg_write_stream::write(const char* p, size_t n) {
  if (!postr_->good()) return false;
  postr_->write(p, streamsize(n));
  return postr_->good();
}

bool msg_write_stream::remainder(const char* name, uint32_t name_len, const char* value,
                                 uint32_t value_len) {
  uint32_t len = value_len;
  while (len > 0 && (value[len - 1] == ' ' || value[len - 1] == '\n' || value[len - 1] == '\r'))
    --len;
  bool multi = std::strchr(value, '\n') != nullptr;
  bool ok;
  if (name_len != 0) {
    const char* lead = multi ? "\n$" : multiline_remainder_ ? "$" : "; $";
    ok = write(lead, std::strlen(lead)) && write(name, name_len) && write("$=", 2) &&
         (!multi || write("\n", 1));
  } else {
    ok = multi ? write("\n", 1) : write(". ", 2);
  }
  ok = ok && write(value, len) && (!multi || write("\n", 1));
  multiline_remainder_ = multi;
  return ok;
}

ostream& message_node::expand(ostream& os) const {
  msg_write_stream out(os);
  expand(out);
  return os;
}

ostream& message_iterator::expand(ostream& os) const {
  if (p_node_->msg_owner_ && !p_node_->literal_) return p_node_->msg_param_.expand(os);
  const char* t = p_node_->text();
  if (t == nullptr) t = "";
  size_t n = p_node_->msg_owner_ ? p_node_->msg_param_.msg_length() : std::strlen(t);
  os.write(t, streamsize(n));
  return os;
}

// ---- texts of the foundation on streams ---------------------------------------------

void faultprot_cstring::print(ostream& os) const {
  if (str_ == nullptr) {
    os.setstate(ios_base::badbit);
    return;
  }
  duz_extern::import_provider* p = duz_extern::get_import();
  if (p == nullptr) {
    os << str_;
    return;
  }
  size_t n = p->faultprot_strlen(str_);
  char local[256];
  char* buf = local;
  if (n + 1 > sizeof(local)) {
    buf = static_cast<char*>(exception::default_allocator().allocateNoThrow(n + 1));
    if (buf == nullptr) {
      os.setstate(ios_base::badbit);
      return;
    }
  }
  p->faultprot_strncpy(buf, str_, n + 1);
  buf[n] = '\0';
  os << static_cast<const char*>(buf);
  if (buf != local) exception::default_allocator().deallocate(buf);
}

ostream& operator<<(ostream& os, const error_code& c) {
  if (c.message() == nullptr)
    os.setstate(ios_base::badbit);
  else
    os << c.message();
  os << ':' << c.error_no();
  return os;
}

}  // namespace duz
