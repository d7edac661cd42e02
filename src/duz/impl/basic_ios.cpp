// basic_ios for char and wchar_t: the state rule, initialisation, facet
// caches, copyfmt, swap and the stream guard.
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

// Negative sizes count as zero, and a null result from allocate_words_ throws an ios failure. This
// lets copyfmt allocate before it changes anything and release() the storage once it commits.
template <class C, class Tr>
basic_ios<C, Tr>::WordAllocator::WordAllocator(int word_size)
    : p_words_(allocate_words_(word_size > 0 ? size_t(word_size) : 0)) {
  if (p_words_ == nullptr)
    throwIOSFailure(kIos, 100, "WordAllocator: duz::ios_base::grow_words_ allocation failed");
}

// No buffer and no cached facets: widen, narrow and the facet accessors throw until init or imbue
// fills the caches.
template <class C, class Tr>
basic_ios<C, Tr>::basic_ios()
    : tie_(nullptr),
      fill_(0),
      fill_init_(false),
      streambuf_(nullptr),
      ctype_(nullptr),
      num_put_(nullptr),
      num_get_(nullptr) {}

template <class C, class Tr>
basic_ios<C, Tr>::basic_ios(streambuf_type* sb, iostate mask) : basic_ios() {
  init(sb, mask);
}

template <class C, class Tr>
basic_ios<C, Tr>::~basic_ios() {}

template <class C, class Tr>
void basic_ios<C, Tr>::init(streambuf_type* sb, iostate mask) {
  init_();
  cache_locale_(ios_locale_);
  fill_ = 0;
  fill_init_ = false;
  tie_ = nullptr;
  streambuf_ = sb;
  exception_ = mask;
  // A null buffer sets badbit and throws for any non-zero mask, e.g. failbit alone, whereas clear
  // throws only when the state meets the mask.
  if (sb != nullptr) {
    buf_state_ = goodbit;
  } else {
    buf_state_ = badbit;
    if (mask != goodbit)
      throwIOSFailure(kIos, 664, "duz::basic_ios<Char,Traits>::init invalid buffer");
  }
}

template <class C, class Tr>
void basic_ios<C, Tr>::cache_locale_(const locale& loc) {
  // The three cached facets must follow every locale change, which is why imbue and copyfmt call
  // this too.
  ctype_ = get_facet<ctype<C> >(loc);
  num_put_ = get_facet<num_put_type>(loc);
  num_get_ = get_facet<num_get_type>(loc);
}

template <class C, class Tr>
void basic_ios<C, Tr>::clear(iostate state) {
  // Without a buffer a stream is never good: clear(goodbit) stores badbit and throws if the mask
  // holds badbit.
  if (streambuf_ == nullptr) state |= badbit;
  buf_state_ = state;
  // The state is stored before the throw, so the bits stay set after it.
  if ((state & exception_) != 0) throwIOSFailure(kIos, 206, "basic_ios::clear");
}

template <class C, class Tr>
void basic_ios<C, Tr>::exceptions(iostate mask) {
  exception_ = mask;
  // Rechecks the current state against the new mask: exceptions(failbit) on a stream with failbit
  // already set throws at once.
  clear(buf_state_);
}

template <class C, class Tr>
typename basic_ios<C, Tr>::streambuf_type* basic_ios<C, Tr>::rdbuf(streambuf_type* sb) {
  streambuf_type* previous = streambuf_;
  streambuf_ = sb;
  // A new buffer resets the state to good, or to badbit when sb is null.
  clear(goodbit);
  return previous;
}

template <class C, class Tr>
const ctype<C>& basic_ios<C, Tr>::ctype_facet_() const {
  // Null here means init never ran or get_facet gave null for this locale.
  if (ctype_ == nullptr) throwNullFacetPointer(kIos, 75);
  return *ctype_;
}

template <class C, class Tr>
const typename basic_ios<C, Tr>::num_put_type& basic_ios<C, Tr>::num_put_facet_() const {
  if (num_put_ == nullptr) throwNullFacetPointer(kIos, 75);
  return *num_put_;
}

template <class C, class Tr>
const typename basic_ios<C, Tr>::num_get_type& basic_ios<C, Tr>::num_get_facet_() const {
  if (num_get_ == nullptr) throwNullFacetPointer(kIos, 75);
  return *num_get_;
}

template <class C, class Tr>
C basic_ios<C, Tr>::widen(char c) const {
  return ctype_facet_().widen(c);
}

template <class C, class Tr>
char basic_ios<C, Tr>::narrow(C c, char dfault) const {
  return ctype_facet_().narrow(c, dfault);
}

template <class C, class Tr>
void basic_ios<C, Tr>::init_fill_() {
  fill_ = ctype_facet_().widen(' ');
  fill_init_ = true;
}

template <class C, class Tr>
locale basic_ios<C, Tr>::imbue(const locale& loc) {
  // The base replaces the stored locale first; the cached facets and the buffer then follow the
  // same locale.
  locale previous = ios_base::imbue(loc);
  cache_locale_(loc);
  if (streambuf_ != nullptr) streambuf_->pubimbue(loc);
  return previous;
}

template <class C, class Tr>
basic_ios<C, Tr>& basic_ios<C, Tr>::copyfmt(const basic_ios& rhs) {
  // Without this, word_ would be freed and then copied from.
  if (&rhs == this) return *this;
  const int n = rhs.word_size_;
  // The heap array first: its failure comes before anything changes. A
  // failure of the mask step frees it and leaves the new mask in force.
  PIWords* target = local_word_;
  // Up to 8 slots fit in local_word_. For example, n = 12 takes a fresh 12-slot heap array, while
  // n = 5 is copied inline.
  if (n > 8) {
    WordAllocator words(n);
    exceptions(rhs.exception_);
    target = words.release();
  } else {
    exceptions(rhs.exception_);
  }
  // The old heap array is freed only now, after both throwing steps have passed.
  if (word_ != local_word_) deallocate_words_(word_);
  std::memcpy(static_cast<void*>(target), rhs.word_, size_t(n) * sizeof(PIWords));
  word_ = target;
  word_size_ = n;
  flags_ = rhs.flags_;
  width_ = rhs.width_;
  precision_ = rhs.precision_;
  tie_ = rhs.tie_;
  fill_ = rhs.fill_;
  fill_init_ = rhs.fill_init_;
  ios_locale_ = rhs.ios_locale_;
  // Cached facets are re-read from the copied locale rather than copied.
  cache_locale_(ios_locale_);
  return *this;
}

// A heap store (more than 8 slots) moves by its pointer; inline slots are
// copied, and each inline word_ keeps pointing at its own slots.
template <class C, class Tr>
void basic_ios<C, Tr>::swap_words_(basic_ios& o) {
  const bool mine_heap = word_ != local_word_, theirs_heap = o.word_ != o.local_word_;
  if (mine_heap && theirs_heap) {
    std::swap(word_, o.word_);
  } else if (mine_heap) {
    std::memcpy(static_cast<void*>(local_word_), o.local_word_, sizeof(local_word_));
    o.word_ = word_;
    word_ = local_word_;
  } else if (theirs_heap) {
    std::memcpy(static_cast<void*>(o.local_word_), local_word_, sizeof(local_word_));
    word_ = o.word_;
    o.word_ = o.local_word_;
  } else {
    // Both inline: slots swap one by one and each word_ stays put.
    for (int i = 0; i < 8; ++i) std::swap(local_word_[i], o.local_word_[i]);
  }
}

template <class C, class Tr>
void basic_ios<C, Tr>::swap_(basic_ios& o) {
  if (&o == this) return;
  // streambuf_ and buf_state_ stay with each object; the cached facets swap along with the locale
  // they came from.
  locale tmp = ios_locale_;
  ios_locale_ = o.ios_locale_;
  o.ios_locale_ = tmp;
  swap_words_(o);
  std::swap(word_size_, o.word_size_);
  std::swap(precision_, o.precision_);
  std::swap(width_, o.width_);
  std::swap(flags_, o.flags_);
  std::swap(exception_, o.exception_);
  std::swap(tie_, o.tie_);
  std::swap(fill_, o.fill_);
  std::swap(fill_init_, o.fill_init_);
  std::swap(ctype_, o.ctype_);
  std::swap(num_put_, o.num_put_);
  std::swap(num_get_, o.num_get_);
}

// Saves the format fields and the exception mask, then installs mask; the destructor puts them
// back.
template <class C, class Tr>
basic_ios<C, Tr>::stream_guard::stream_guard(basic_ios& ios, iostate mask)
    : p_stream_(&ios),
      fill_ch_(ios.fill()),
      width_(ios.width_),
      precision_(ios.precision_),
      flags_(ios.flags_),
      exception_(ios.exception_) {
  ios.exceptions(mask);
}

template <class C, class Tr>
basic_ios<C, Tr>::stream_guard::~stream_guard() {
  // A stream that lost its ctype facet meanwhile gets the saved fill
  // directly.
  try {
    p_stream_->fill(fill_ch_);
  } catch (...) {
    p_stream_->fill_ = fill_ch_;
    p_stream_->fill_init_ = true;
  }
  // The mask is restored by assignment, not by exceptions(), so the destructor never rechecks the
  // state or throws.
  p_stream_->width_ = width_;
  p_stream_->precision_ = precision_;
  p_stream_->flags_ = flags_;
  p_stream_->exception_ = exception_;
}

// Instantiated for char and wchar_t only.
template class basic_ios<char>;
template class basic_ios<wchar_t>;

}  // namespace duz
