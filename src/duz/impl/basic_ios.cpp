// basic_ios<char>: the state rule, initialisation, facet caches, copyfmt
// and the stream guard.
#include <cstring>

#include "duz/ctype"
#include "duz/ios"
#include "duz/num_get"
#include "duz/num_put"
#include "duz/ostream"

namespace duz {

namespace {
const char* const kIos = "duz/ios";
}  // namespace

basic_ios<char>::basic_ios()
    : tie_(nullptr),
      fill_(0),
      fill_init_(false),
      streambuf_(nullptr),
      ctype_(nullptr),
      num_put_(nullptr),
      num_get_(nullptr) {}

basic_ios<char>::basic_ios(streambuf_type* sb, iostate mask) : basic_ios() { init(sb, mask); }

basic_ios<char>::~basic_ios() {}

void basic_ios<char>::init(streambuf_type* sb, iostate mask) {
  init_();
  cache_locale_(ios_locale_);
  fill_ = 0;
  fill_init_ = false;
  tie_ = nullptr;
  exception_ = mask;
  streambuf_ = sb;
  if (sb != nullptr) {
    buf_state_ = goodbit;
  } else {
    buf_state_ = badbit;
    if (mask != goodbit)
      throwIOSFailure(kIos, 664, "duz::basic_ios<Char,Traits>::init invalid buffer");
  }
}

void basic_ios<char>::cache_locale_(const locale& loc) {
  ctype_ = get_facet<ctype<char> >(loc);
  num_put_ = get_facet<num_put_type>(loc);
  num_get_ = get_facet<num_get_type>(loc);
}

void basic_ios<char>::clear(iostate state) {
  if (streambuf_ == nullptr) state |= badbit;
  buf_state_ = state;
  if ((state & exception_) != 0) throwIOSFailure(kIos, 206, "basic_ios::clear");
}

void basic_ios<char>::exceptions(iostate mask) {
  exception_ = mask;
  clear(buf_state_);
}

basic_ios<char>::streambuf_type* basic_ios<char>::rdbuf(streambuf_type* sb) {
  streambuf_type* previous = streambuf_;
  streambuf_ = sb;
  clear(goodbit);
  return previous;
}

const ctype<char>& basic_ios<char>::ctype_facet_() const {
  if (ctype_ == nullptr) throwNullFacetPointer(kIos, 75);
  return *ctype_;
}

const basic_ios<char>::num_put_type& basic_ios<char>::num_put_facet_() const {
  if (num_put_ == nullptr) throwNullFacetPointer(kIos, 75);
  return *num_put_;
}

const basic_ios<char>::num_get_type& basic_ios<char>::num_get_facet_() const {
  if (num_get_ == nullptr) throwNullFacetPointer(kIos, 75);
  return *num_get_;
}

void basic_ios<char>::init_fill_() {
  ctype_facet_();
  fill_ = ' ';
  fill_init_ = true;
}

locale basic_ios<char>::imbue(const locale& loc) {
  locale previous = ios_base::imbue(loc);
  cache_locale_(loc);
  if (streambuf_ != nullptr) streambuf_->pubimbue(loc);
  return previous;
}

basic_ios<char>& basic_ios<char>::copyfmt(const basic_ios& rhs) {
  if (&rhs == this) return *this;
  PIWords* words = nullptr;
  if (rhs.word_size_ > 8) {
    words = allocate_words_(size_t(rhs.word_size_));
    if (words == nullptr)
      throwIOSFailure(kIos, 100, "WordAllocator: duz::ios_base::grow_words_ allocation failed");
  }
  iostate saved_mask = exception_;
  try {
    exceptions(rhs.exception_);
  } catch (...) {
    exception_ = saved_mask;
    deallocate_words_(words);
    throw;
  }
  if (word_ != local_word_) deallocate_words_(word_);
  if (words != nullptr) {
    std::memcpy(static_cast<void*>(words), rhs.word_, size_t(rhs.word_size_) * sizeof(PIWords));
    word_ = words;
  } else {
    std::memcpy(static_cast<void*>(local_word_), rhs.word_,
                size_t(rhs.word_size_) * sizeof(PIWords));
    word_ = local_word_;
  }
  word_size_ = rhs.word_size_ > 8 ? rhs.word_size_ : 8;
  flags_ = rhs.flags_;
  width_ = rhs.width_;
  precision_ = rhs.precision_;
  tie_ = rhs.tie_;
  fill_ = rhs.fill_;
  fill_init_ = rhs.fill_init_;
  ios_locale_ = rhs.ios_locale_;
  cache_locale_(ios_locale_);
  return *this;
}

void basic_ios<char>::swap_(basic_ios& o) {
  // Exchanges format state, word stores and locales; buffers stay.
  std::swap(precision_, o.precision_);
  std::swap(width_, o.width_);
  std::swap(flags_, o.flags_);
  std::swap(exception_, o.exception_);
  std::swap(buf_state_, o.buf_state_);
  std::swap(word_zero_, o.word_zero_);
  PIWords tmp[8];
  std::memcpy(static_cast<void*>(tmp), local_word_, sizeof(tmp));
  std::memcpy(static_cast<void*>(local_word_), o.local_word_, sizeof(tmp));
  std::memcpy(static_cast<void*>(o.local_word_), tmp, sizeof(tmp));
  bool mine_local = word_ == local_word_, theirs_local = o.word_ == o.local_word_;
  std::swap(word_, o.word_);
  std::swap(word_size_, o.word_size_);
  if (theirs_local) word_ = local_word_;
  if (mine_local) o.word_ = o.local_word_;
  std::swap(ios_locale_, o.ios_locale_);
  std::swap(tie_, o.tie_);
  std::swap(fill_, o.fill_);
  std::swap(fill_init_, o.fill_init_);
  cache_locale_(ios_locale_);
  o.cache_locale_(o.ios_locale_);
}

basic_ios<char>::stream_guard::stream_guard(basic_ios& ios, iostate mask)
    : p_stream_(&ios),
      fill_ch_(ios.fill()),
      width_(ios.width_),
      precision_(ios.precision_),
      flags_(ios.flags_),
      exception_(ios.exception_) {
  ios.exceptions(mask);
}

basic_ios<char>::stream_guard::~stream_guard() {
  try {
    p_stream_->fill(fill_ch_);
  } catch (...) {
  }
  p_stream_->width_ = width_;
  p_stream_->precision_ = precision_;
  p_stream_->flags_ = flags_;
  p_stream_->exception_ = exception_;
}

}  // namespace duz
