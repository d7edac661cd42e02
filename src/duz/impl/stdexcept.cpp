// The exception class family, its raising functions and the copy-on-write
// problem report.
#include "duz/stdexcept"

#include <cstring>

#include "duz/impl/exception_class.h"

namespace duz {

namespace {
// Source file name that reportCopyOnWriteProblem gives as the site of its exception.
const char* const kFile = __FILE__;
}  // namespace

// ---- logic_error and children ------------------------------------------------------

logic_error::logic_error() : exception() {}
DUZ_EXCEPTION_COMMON_IMPL(logic_error)
DUZ_EXCEPTION_FORMS_1_4_IMPL(logic_error, exception)
DUZ_EXCEPTION_FORMS_5_6_IMPL(logic_error, exception, ERR_DUZ_LOGIC)

domain_error::domain_error() : logic_error() {}
DUZ_EXCEPTION_COMMON_IMPL(domain_error)
DUZ_EXCEPTION_FORMS_1_4_IMPL(domain_error, logic_error)
DUZ_EXCEPTION_FORMS_5_6_IMPL(domain_error, logic_error, ERR_DUZ_DOMAIN)

invalid_argument::invalid_argument() : logic_error() {}
DUZ_EXCEPTION_COMMON_IMPL(invalid_argument)
DUZ_EXCEPTION_FORMS_1_4_IMPL(invalid_argument, logic_error)
DUZ_EXCEPTION_FORMS_5_6_IMPL(invalid_argument, logic_error, ERR_DUZ_BAD_ARGUMENT)
DUZ_EXCEPTION_FORMS_7_8_IMPL(invalid_argument, logic_error, ERR_DUZ_BAD_ARGUMENT)

length_error::length_error() : logic_error() {}
DUZ_EXCEPTION_COMMON_IMPL(length_error)
DUZ_EXCEPTION_FORMS_1_4_IMPL(length_error, logic_error)
DUZ_EXCEPTION_FORMS_5_6_IMPL(length_error, logic_error, ERR_DUZ_LENGTH)

out_of_range::out_of_range() : logic_error() {}
DUZ_EXCEPTION_COMMON_IMPL(out_of_range)
DUZ_EXCEPTION_FORMS_1_4_IMPL(out_of_range, logic_error)
DUZ_EXCEPTION_FORMS_5_6_IMPL(out_of_range, logic_error, ERR_DUZ_OUTOFRANGE)

__attribute__((noinline)) out_of_range::out_of_range(const char* f, int l, ptrdiff_t idx,
                                                     ptrdiff_t beg, ptrdiff_t end)
    : logic_error(f, l, ERR_DUZ_OUTOFRANGE, __builtin_return_address(0)) {
  // Appends the index and its bounds as the message arguments IDX, BEG and END.
  init_(idx, beg, end);
}

// Same result as the form above, but with the calling address supplied by the raising function
// instead of read here.
out_of_range::out_of_range(const char* f, int l, ptrdiff_t idx, ptrdiff_t beg, ptrdiff_t end,
                           const void* caller)
    : logic_error(f, l, ERR_DUZ_OUTOFRANGE, caller) {
  init_(idx, beg, end);
}

// The tag forms add no arguments; out_of_range_raiser adds them afterwards through init_.
out_of_range::out_of_range(const char* f, int l, tag, const void* caller)
    : logic_error(f, l, ERR_DUZ_OUTOFRANGE, caller) {}

// Passes the error number and the caller's own message text instead of the error object.
out_of_range::out_of_range(const char* f, int l, const char* msg, tag, const void* caller)
    : logic_error(f, l, ERR_DUZ_OUTOFRANGE.error_no(), msg, caller) {}

void out_of_range::init_(ptrdiff_t idx, ptrdiff_t beg, ptrdiff_t end) {
  *this << message_argument<long long>("IDX", idx) << message_argument<long long>("BEG", beg)
        << message_argument<long long>("END", end);
}

wrong_enum_type::wrong_enum_type() : logic_error() {}
DUZ_EXCEPTION_COMMON_IMPL(wrong_enum_type)

__attribute__((noinline)) wrong_enum_type::wrong_enum_type(const char* f, int l, int tp,
                                                           const char* strng)
    : logic_error(f, l, ERR_DUZ_INVALID_TYPE, __builtin_return_address(0)) {
  *this << message_argument<long long>("TYP", tp) << msgarg_text("DESRC", strng, false);
}

// ---- runtime_error and children --------------------------------------------------------

runtime_error::runtime_error() : exception() {}
DUZ_EXCEPTION_COMMON_IMPL(runtime_error)
DUZ_EXCEPTION_FORMS_1_4_IMPL(runtime_error, exception)
DUZ_EXCEPTION_FORMS_5_6_IMPL(runtime_error, exception, ERR_DUZ_RUNTIME)

overflow_error::overflow_error() : runtime_error() {}
DUZ_EXCEPTION_COMMON_IMPL(overflow_error)
DUZ_EXCEPTION_FORMS_1_4_IMPL(overflow_error, runtime_error)
DUZ_EXCEPTION_FORMS_5_6_IMPL(overflow_error, runtime_error, ERR_DUZ_INT_OVERFLOW)
DUZ_EXCEPTION_FORMS_7_8_IMPL(overflow_error, runtime_error, ERR_DUZ_INT_OVERFLOW)

time_overflow_error::time_overflow_error() : overflow_error() {}
DUZ_EXCEPTION_COMMON_IMPL(time_overflow_error)

__attribute__((noinline)) time_overflow_error::time_overflow_error(const char* f, int l,
                                                                   const char* msg, int64_t val)
    : overflow_error(f, l, ERR_DUZ_TIME_OVERFLOW, __builtin_return_address(0)) {
  *this << msgarg_text("MSG", msg, false) << message_argument<long long>("VAL", val);
}

range_error::range_error() : runtime_error() {}
DUZ_EXCEPTION_COMMON_IMPL(range_error)
DUZ_EXCEPTION_FORMS_1_4_IMPL(range_error, runtime_error)
DUZ_EXCEPTION_FORMS_5_6_IMPL(range_error, runtime_error, ERR_DUZ_RANGE)
DUZ_EXCEPTION_FORMS_7_8_IMPL(range_error, runtime_error, ERR_DUZ_RANGE)

underflow_error::underflow_error() : runtime_error() {}
DUZ_EXCEPTION_COMMON_IMPL(underflow_error)
DUZ_EXCEPTION_FORMS_1_4_IMPL(underflow_error, runtime_error)
DUZ_EXCEPTION_FORMS_5_6_IMPL(underflow_error, runtime_error, ERR_DUZ_UNDERFLOW)

null_pointer::null_pointer() : runtime_error() {}
DUZ_EXCEPTION_COMMON_IMPL(null_pointer)
DUZ_EXCEPTION_FORMS_1_4_IMPL(null_pointer, runtime_error)
DUZ_EXCEPTION_FORMS_5_6_IMPL(null_pointer, runtime_error, ERR_DUZ_NULL_POINTER)
DUZ_EXCEPTION_FORMS_7_8_IMPL(null_pointer, runtime_error, ERR_DUZ_NULL_POINTER)

invalid_unicode_symbol::invalid_unicode_symbol() : runtime_error() {}
DUZ_EXCEPTION_COMMON_IMPL(invalid_unicode_symbol)
__attribute__((noinline)) invalid_unicode_symbol::invalid_unicode_symbol(const char* f, int l)
    : runtime_error(f, l, ERR_DUZ_INVALID_SYMBOL, __builtin_return_address(0)) {}

// A default-made regex_error carries error_syntax until creator sets the stored code.
regex_error::regex_error() : runtime_error(), error_code_(regex_constants::error_syntax) {}
regex_error::~regex_error() {}
void regex_error::store_type(ostream& os) const {
  // Field order that creator reads back, code first; the class end marker closes the record.
  write_int(os, type_no);
  write_int(os, uint32_t(error_code_));
  write_int(os, impl::kExceptionClassEnd);
}
__attribute__((noinline)) auto_ptr<exception, default_deleter> regex_error::creator(istream& is,
                                                                                   allocator& a) {
  // The code is read before create_exception takes the next integer from the stream, matching the
  // order store_type wrote.
  uint32_t code = read_int(is);
  auto_ptr<exception, default_deleter> r =
      impl::create_exception<regex_error>(read_int(is), a, __builtin_return_address(0));
  // The code is set on the object create_exception returned.
  static_cast<regex_error*>(r.get())->error_code_ = regex_constants::error_type(code);
  return r;
}
DUZ_EXCEPTION_REGISTRATOR_IMPL(regex_error)

__attribute__((noinline)) regex_error::regex_error(const char* f, int l,
                                                   regex_constants::error_type err_no,
                                                   const char* err_msg)
    : runtime_error(f, l, ERR_DUZ_REGEXP, __builtin_return_address(0)), error_code_(err_no) {
  // With no message given, the fixed text for the code is used.
  if (err_msg == nullptr) err_msg = stringify(err_no);
  *this << message_argument<int>("ERR_NO", int(err_no)) << msgarg_text("ERR_MSG", err_msg, false);
}

const char* regex_error::stringify(regex_constants::error_type e) {
  // The table is indexed by the error_type value, so its order must follow that enumeration.
  static const char* const texts[] = {
      "regex_error(error_collate): The expression contained an invalid collating element name.",
      "regex_error(error_ctype): The expression contained an invalid character class name.",
      "regex_error(error_escape): The expression contained an invalid escaped character, or a "
      "trailing escape.",
      "regex_error(error_backref): The expression contained an invalid back reference.",
      "regex_error(error_brack): The expression contained mismatched [ and ].",
      "regex_error(error_paren): The expression contained mismatched ( and ).",
      "regex_error(error_brace): The expression contained mismatched { and }.",
      "regex_error(error_badbrace): The expression contained an invalid range in a { expression "
      "}.",
      "regex_error(error_range): The expression contained an invalid character range, such as "
      "[b-a] in most encodings.",
      "regex_error(error_space): There was insufficient memory to convert the expression into a "
      "finite state machine.",
      "regex_error(error_badrepeat): One of *?+{ was not preceded by a valid regular expression.",
      "regex_error(error_complexity): The complexity of an attempted match against a regular "
      "expression exceeded a pre-set level.",
      "regex_error(error_stack): There was insufficient memory to determine whether the regular "
      "expression could match the specified character sequence.",
      "regex_error(error_parse)",
      "regex_error(error_syntax)"};
  // Converting to unsigned turns any negative value into a large one, so those values also fall to
  // the plain "regex_error" text, as does any value past the 15 entries.
  unsigned i = unsigned(e);
  return i < sizeof(texts) / sizeof(texts[0]) ? texts[i] : "regex_error";
}

void regex_error::doThrow(const char* file, int line, regex_constants::error_type code,
                          const char* msg) {
  // The regex_error constructor records its own return address, so the site stored is inside this
  // function; file and line still name the caller.
  tThrow(regex_error(file, line, code, msg));
}

void regex_error::doThrowUserInterrupt(const char* file, int line) {
  // Raises a plain exception with the abort-flag error rather than a regex_error, so a handler
  // that catches only regex_error does not catch it.
  tThrow(exception(file, line, ERR_DUZ_ABORT_FLAG_SET));
}

time_conversion_error::time_conversion_error() : runtime_error() {}
DUZ_EXCEPTION_COMMON_IMPL(time_conversion_error)

__attribute__((noinline)) time_conversion_error::time_conversion_error(
    const char* f, int l, uint32_t scn, uint32_t mint, uint32_t hrs, uint32_t dys, uint32_t mon,
    uint32_t yrs)
    : runtime_error(f, l, ERR_DUZ_TIME_CONVERSION, __builtin_return_address(0)) {
  *this << message_argument<unsigned>("SEC", scn) << message_argument<unsigned>("MIN", mint)
        << message_argument<unsigned>("HRS", hrs) << message_argument<unsigned>("DAY", dys)
        << message_argument<unsigned>("MNT", mon) << message_argument<unsigned>("YRS", yrs);
}

// The text template has $MSG$ and $VAL$ placeholders, matched by the MSG and VAL arguments
// appended below.
__attribute__((noinline)) time_conversion_error::time_conversion_error(const char* f, int l,
                                                                       const char* msg, int64_t v)
    : runtime_error(f, l, ERR_DUZ_TIME_CONVERSION.error_no(), "Time conversion \"$MSG$\": $VAL$",
                    __builtin_return_address(0)) {
  *this << msgarg_text("MSG", msg, false) << message_argument<long long>("VAL", v);
}

// ---- direct children of exception -----------------------------------------------------

invalid_iterator_error::invalid_iterator_error() : exception() {}
DUZ_EXCEPTION_COMMON_IMPL(invalid_iterator_error)
__attribute__((noinline)) invalid_iterator_error::invalid_iterator_error(const char* f, int l)
    : exception(f, l, ERR_DUZ_ITER_INVALID, __builtin_return_address(0)) {}

rvalue_error::rvalue_error() : exception() {}
DUZ_EXCEPTION_COMMON_IMPL(rvalue_error)
__attribute__((noinline)) rvalue_error::rvalue_error(const char* f, int l, const char* msg)
    : exception(f, l, ERR_DUZ_RVALUE_CAST, __builtin_return_address(0)) {
  *this << msgarg_text("STR", msg, false);
  // The site and error number are passed to debugCrash after the message is complete; its body in
  // this file is empty.
  impl::debugCrash(f, l, "rvalue assignment", error_no());
}

incomparable_iterators::incomparable_iterators() : exception() {}
DUZ_EXCEPTION_COMMON_IMPL(incomparable_iterators)
__attribute__((noinline)) incomparable_iterators::incomparable_iterators(const char* f, int l,
                                                                         const char* cls_name)
    : exception(f, l, ERR_DUZ_ITER_MISMATCH, __builtin_return_address(0)) {
  *this << msgarg_text("CLS", cls_name, false);
  // Same order as rvalue_error: message argument first, then debugCrash.
  impl::debugCrash(f, l, "incomparable iterators", error_no());
}

bad_weak_ptr::bad_weak_ptr() : exception() {}
DUZ_EXCEPTION_COMMON_IMPL(bad_weak_ptr)
__attribute__((noinline)) bad_weak_ptr::bad_weak_ptr(const char* f, int l)
    : exception(f, l, ERR_DUZ_BAD_WEAK_PTR, __builtin_return_address(0)) {}

// ---- raising functions --------------------------------------------------------------------

struct out_of_range_raiser {
  // Built with the tag form and filled by init_. The caller address comes from the impl raising
  // function, so it names that function's call site rather than this one.
  [[noreturn]] static void raise(const char* f, int l, ptrdiff_t idx, ptrdiff_t beg,
                                 ptrdiff_t end, const void* caller) {
    out_of_range e(f, l, out_of_range::tag(), caller);
    e.init_(idx, beg, end);
    tThrow(e);
  }
  [[noreturn]] static void raise(const char* f, int l, const char* msg, const void* caller) {
    tThrow(out_of_range(f, l, msg, out_of_range::tag(), caller));
  }
};

// The noinline functions here keep a real call frame, so __builtin_return_address(0) yields the
// address in their caller, which is stored as the raising site.
__attribute__((noinline)) void throwNullPointer(const char* f, int l) {
  tThrow(null_pointer(f, l, __builtin_return_address(0)));
}

__attribute__((noinline)) void throwOverflow(const char* f, int l) {
  tThrow(overflow_error(f, l, __builtin_return_address(0)));
}

__attribute__((noinline)) void throwInvalidSorting(const char* f, int l) {
  tThrow(runtime_error(f, l, ERR_DUZ_INVALID_SORTING, __builtin_return_address(0)));
}

__attribute__((noinline)) void throwBadData(const char* f, int l, int rc) {
  runtime_error e(f, l, ERR_DUZ_BAD_DATA, __builtin_return_address(0));
  e << message_argument<int>("BAD_DATA", rc);
  tThrow(e);
}

__attribute__((noinline)) void throwOutOfRange(const char* f, int l, ptrdiff_t idx, ptrdiff_t beg,
                                               ptrdiff_t end) {
  tThrow(out_of_range(f, l, idx, beg, end, __builtin_return_address(0)));
}

namespace impl {

__attribute__((noinline)) void throwOutOfRange(const char* f, int l, ptrdiff_t idx, ptrdiff_t beg,
                                               ptrdiff_t end) {
  // Unlike the duz::throwOutOfRange above, this goes through the raiser and its tag forms, with
  // the same caller address.
  out_of_range_raiser::raise(f, l, idx, beg, end, __builtin_return_address(0));
}

__attribute__((noinline)) void throwOutOfRange(const char* f, int l, const char* msg) {
  out_of_range_raiser::raise(f, l, msg, __builtin_return_address(0));
}

// Reports a class marker found where kExceptionClassEnd was expected, with both values as CURRENT
// and EXPECT.
void throwBadClassMarker(uint32_t found, const char* file, int line, const void* caller) {
  runtime_error e(file, line, ERR_DUZ_MEM_ERROR, caller);
  e << message_argument<unsigned>("CURRENT", found)
    << message_argument<unsigned>("EXPECT", kExceptionClassEnd);
  tThrow(e);
}

// Empty body: the arguments are ignored and control returns to the constructor.
void debugCrash(const char*, int, const char*, int) {}

namespace {

// Two side-by-side renderings sharing one write position.
class CowRendering {
 public:
  // idx_ is the next write index, shared by both buffers so their columns stay aligned.
  CowRendering(char* cur, char* org) : cur_(cur), org_(org), idx_(0) {}
  unsigned idx() const { return idx_; }
  void both(char c) { put(c, c); }
  // Writes the original and the current character at the same index; both() is the case where they
  // are equal.
  void put(char org, char cur) {
    org_[idx_] = org;
    cur_[idx_] = cur;
    ++idx_;
  }
  // Ends both renderings without advancing the index.
  void finish() {
    org_[idx_] = '\0';
    cur_[idx_] = '\0';
  }

 private:
  char* cur_;
  char* org_;
  unsigned idx_;
};

const char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

void renderCopyOnWriteProblem(const char* org_str, const char* act_str, unsigned sz,
                              char* cur_buf, char* org_buf) {
  CowRendering r(cur_buf, org_buf);
  bool cont = false;
  bool hex_out = false;
  // Bytes where both sides are zero are skipped. Before the first difference only the first 12
  // output characters of equal text are shown, followed by "..."; after it, every byte is shown.
  for (unsigned i = 0; i < sz; ++i) {
    unsigned char a = static_cast<unsigned char>(act_str[i]);
    unsigned char c = static_cast<unsigned char>(org_str[i]);
    if (a == 0 && c == 0) {
      // nothing written
    } else if (a == c) {
      // Example: original "abcdefghijklmnopX" against current "abcdefghijklmnopY" gives
      // "abcdefghijkl...X" and "abcdefghijkl...Y".
      if (!(r.idx() >= 12 && !cont)) {
        if (!hex_out && a < 0x80) {
          r.both(char(a));
        } else {
          // The first byte of 0x80 or above switches both renderings to hexadecimal after an "@x"
          // marker, and every later byte is shown as two upper-case digits.
          if (!hex_out) {
            // The marker and two digits need four slots; past index 251 a single '!' ends the
            // output instead.
            if (r.idx() > 251) {
              r.both('!');
              break;
            }
            r.both('@');
            r.both('x');
            hex_out = true;
          }
          r.both(kUpperHex[a >> 4]);
          // The check between the two digits stops output near the end of the 256-byte buffers.
          if (r.idx() > 254) break;
          r.both(kUpperHex[a & 15]);
        }
        if (!cont && r.idx() >= 12) {
          if (r.idx() > 252) {
            r.both('.');
            break;
          }
          r.both('.');
          r.both('.');
          r.both('.');
        }
      }
    } else {
      if (!hex_out && a < 0x80 && c < 0x80) {
        // Differing ASCII bytes are shown side by side, with a zero byte shown as a space.
        r.put(c ? char(c) : ' ', a ? char(a) : ' ');
      } else {
        if (!hex_out) {
          if (r.idx() > 251) {
            // In the difference case the current rendering gets '?' where the original gets '!'.
            r.put('!', '?');
            break;
          }
          r.both('@');
          r.both('x');
          hex_out = true;
        }
        r.put(kUpperHex[c >> 4], kUpperHex[a >> 4]);
        if (r.idx() > 254) break;
        r.put(kUpperHex[c & 15], kUpperHex[a & 15]);
      }
      cont = true;
    }
    // Output stops once the index passes 254.
    if (r.idx() > 254) break;
  }
  r.finish();
}

void reportCopyOnWriteProblem(const char* org_str, const char* act_str, unsigned sz) {
  char cur_buf[256];
  char org_buf[256];
  // The buffers are 256 bytes, the size that the rendering's index limits are set against.
  renderCopyOnWriteProblem(org_str, act_str, sz, cur_buf, org_buf);
  exception e(kFile, __LINE__, ERR_DUZ_MEM_ERROR);
  e << msgarg_text("CURRENT", cur_buf, false) << msgarg_text("EXPECT", org_buf, false);
  // The exception is not thrown: it goes to the imported unhandled_exception handler and is then
  // marked processed.
  duz_extern::import::unhandled_exception(e);
  e.mark_processed();
}

}  // namespace impl

}  // namespace duz

// C-linkage entry that raises duz::bad_weak_ptr for the given file and line.
extern "C" void throw_duz_bad_weak_ptr(const char* file, int line) {
  duz::tThrow(duz::bad_weak_ptr(file, line));
}
