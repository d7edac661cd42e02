// Default and by-name code conversions between characters and bytes.
#include "duz/codecvt"

#include "duz/base/impl/locale/glibc_binding.h"

namespace duz {

namespace {

// Passed as the file name with each throw from the by-name constructors.
const char* const kCodecvtFile = "duz/codecvt";

// The smaller of the two ranges' element counts, so a conversion writes no more than the output
// holds and reads no more than the input has.
template <class A, class B>
size_t shorter(const A* a, const A* a_end, const B* b, const B* b_end) {
  size_t na = size_t(a_end - a);
  size_t nb = size_t(b_end - b);
  return na < nb ? na : nb;
}

}  // namespace

template <>
locale::id codecvt<char, char, mbstate_t>::id(impl::kCodecvtChar);
template <>
locale::id codecvt<wchar_t, char, mbstate_t>::id(impl::kCodecvtWchar);

// ---- char to char: nothing to convert ------------------------------------------

template <>
codecvt_base::result codecvt<char, char, mbstate_t>::do_out(mbstate_t&, const char* from,
                                                            const char*, const char*& from_next,
                                                            char* to, char*, char*& to_next) const {
  // noconv leaves both next pointers at the start, telling the caller to use the input bytes as
  // they are.
  from_next = from;
  to_next = to;
  return noconv;
}

template <>
codecvt_base::result codecvt<char, char, mbstate_t>::do_in(mbstate_t&, const char* from,
                                                           const char*, const char*& from_next,
                                                           char* to, char*, char*& to_next) const {
  from_next = from;
  to_next = to;
  return noconv;
}

template <>
bool codecvt<char, char, mbstate_t>::do_always_noconv() const {
  return true;
}

// ---- wide to bytes: the Latin-1 range ----------------------------------------------

// A wide character beyond 0-255 has no byte: the conversion stops in front
// of it with error instead of keeping its low byte.
template <>
codecvt_base::result codecvt<wchar_t, char, mbstate_t>::do_out(
    mbstate_t&, const wchar_t* from, const wchar_t* from_end, const wchar_t*& from_next, char* to,
    char* to_limit, char*& to_next) const {
  // Example: converting A, 300, B into room for three stores A, stops at 300 with error, and
  // leaves from_next pointing at 300 and to_next after A.
  size_t n = shorter(from, from_end, to, to_limit);
  result r = ok;
  size_t i = 0;
  for (; i < n; ++i) {
    if (from[i] < 0 || from[i] > 255) {
      r = error;
      break;
    }
    to[i] = static_cast<char>(from[i]);
  }
  from_next = from + i;
  to_next = to + i;
  return r;
}

template <>
codecvt_base::result codecvt<wchar_t, char, mbstate_t>::do_in(mbstate_t&, const char* from,
                                                              const char* from_end,
                                                              const char*& from_next, wchar_t* to,
                                                              wchar_t* to_end,
                                                              wchar_t*& to_next) const {
  size_t n = shorter(from, from_end, to, to_end);
  // Each byte is read as unsigned char, so byte 233 becomes wide 233 rather than a negative value;
  // every byte converts, so the result is always ok.
  for (size_t i = 0; i < n; ++i) to[i] = wchar_t(static_cast<unsigned char>(from[i]));
  from_next = from + n;
  to_next = to + n;
  return ok;
}

// The default converter reports always_noconv like its byte twin.
template <>
bool codecvt<wchar_t, char, mbstate_t>::do_always_noconv() const {
  return true;
}

// ---- shared by both ---------------------------------------------------------

template <class I, class E, class S>
codecvt_base::result codecvt<I, E, S>::do_unshift(S&, E* to, E*, E*& to_next) const {
  // No shift state exists, so nothing is written.
  to_next = to;
  return noconv;
}

template <class I, class E, class S>
int codecvt<I, E, S>::do_encoding() const {
  // One fixed external byte per character.
  return 1;
}

template <class I, class E, class S>
int codecvt<I, E, S>::do_length(S&, const E* from, const E* end, size_t max) const {
  // The byte count, capped at max characters: 10 bytes with max 4 gives 4.
  size_t n = size_t(end - from);
  return int(n < max ? n : max);
}

template <class I, class E, class S>
int codecvt<I, E, S>::do_max_length() const {
  // No character ever needs more than one byte.
  return 1;
}

template class codecvt<char, char, mbstate_t>;
template class codecvt<wchar_t, char, mbstate_t>;

// ---- by name ------------------------------------------------------------------

codecvt_byname<char, char, mbstate_t>::codecvt_byname(const char* name, size_t refs)
    : codecvt<char, char, mbstate_t>(refs) {
  // A null name throws; any other name is accepted, as the char to char conversion needs no locale
  // data.
  if (name == nullptr) locale::throwOnNullName(kCodecvtFile, __LINE__);
}

codecvt_byname<char, char, mbstate_t>::~codecvt_byname() {}

codecvt_byname<wchar_t, char, mbstate_t>::codecvt_byname(const char* name, size_t refs)
    : codecvt<wchar_t, char, mbstate_t>(refs), codecvt_(nullptr) {
  if (name == nullptr) locale::throwOnNullName(kCodecvtFile, __LINE__);
  char buf[impl::locale_name_buffer_size];
  int err = 0;
  // acquireCodecvt resolves the name into buf and may repoint name at the resolved part; it
  // returns null with err set when no converter exists for it.
  codecvt_ = impl::acquireCodecvt(name, buf, nullptr, &err);
  if (codecvt_ == nullptr) locale::throwOnCreationFailure(kCodecvtFile, __LINE__, err, name, "ctype");
}

// Adopts a handle acquired elsewhere; refs of 0 lets the locale manage the facet's life.
codecvt_byname<wchar_t, char, mbstate_t>::codecvt_byname(DuzLocale_codecvt* handle)
    : codecvt<wchar_t, char, mbstate_t>(0), codecvt_(handle) {}

// Gives back the handle taken in the constructor.
codecvt_byname<wchar_t, char, mbstate_t>::~codecvt_byname() { impl::releaseCodecvt(codecvt_); }

codecvt_base::result codecvt_byname<wchar_t, char, mbstate_t>::do_out(
    mbstate_t& state, const wchar_t* from, const wchar_t* from_end, const wchar_t*& from_next,
    char* to, char* to_limit, char*& to_next) const {
  result r = ok;
  while (from != from_end && to != to_limit) {
    // Converts one wide character; size_t(-1) means it cannot be encoded, size_t(-2) that the
    // output is too short, otherwise k bytes were written.
    size_t k = DuzWLocale_wctomb(codecvt_, to, size_t(to_limit - to), *from, &state);
    if (k == size_t(-1)) {
      r = error;
      break;
    }
    if (k == size_t(-2)) {
      r = partial;
      break;
    }
    to += k;
    ++from;
  }
  // The next pointers stay at the character that failed, so the caller can retry a partial result
  // with more room.
  from_next = from;
  to_next = to;
  return r;
}

codecvt_base::result codecvt_byname<wchar_t, char, mbstate_t>::do_in(
    mbstate_t& state, const char* from, const char* from_end, const char*& from_next, wchar_t* to,
    wchar_t* to_end, wchar_t*& to_next) const {
  result r = ok;
  while (from != from_end && to != to_end) {
    // Consumes k bytes for one wide character; size_t(-2) means the input ends inside a character.
    size_t k = DuzWLocale_mbtowc(codecvt_, to, from, size_t(from_end - from), &state);
    if (k == size_t(-1)) {
      r = error;
      break;
    }
    if (k == size_t(-2)) {
      r = partial;
      break;
    }
    from += k;
    ++to;
  }
  from_next = from;
  to_next = to;
  return r;
}

codecvt_base::result codecvt_byname<wchar_t, char, mbstate_t>::do_unshift(mbstate_t& state,
                                                                          char* to,
                                                                          char* to_limit,
                                                                          char*& to_next) const {
  to_next = to;
  size_t k = DuzWLocale_unshift(codecvt_, &state, to, size_t(to_limit - to), &to_next);
  if (k == size_t(-1)) return error;
  if (k == size_t(-2)) return partial;
  // Nothing written to return to the initial state reports noconv.
  return to_next == to ? noconv : ok;
}

int codecvt_byname<wchar_t, char, mbstate_t>::do_encoding() const {
  // A stateful encoding reports -1; otherwise a fixed width is its byte count and a variable width
  // gives 0, so maximum 4 and minimum 1 give 0.
  if (DuzWLocale_is_stateless(codecvt_) == 0) return -1;
  int mx = DuzWLocale_mb_cur_max(codecvt_);
  return mx == DuzWLocale_mb_cur_min(codecvt_) ? mx : 0;
}

bool codecvt_byname<wchar_t, char, mbstate_t>::do_always_noconv() const { return false; }

int codecvt_byname<wchar_t, char, mbstate_t>::do_length(mbstate_t& state, const char* from,
                                                        const char* end, size_t max) const {
  int used = 0;
  // Counts the bytes of at most max complete characters, stopping before an invalid or cut-off
  // one: with two-byte characters, 5 bytes and max 2 gives 4.
  for (size_t done = 0; from != end && done < max; ++done) {
    wchar_t scratch;
    size_t k = DuzWLocale_mbtowc(codecvt_, &scratch, from, size_t(end - from), &state);
    if (k == size_t(-1) || k == size_t(-2)) break;
    from += k;
    used += int(k);
  }
  return used;
}

int codecvt_byname<wchar_t, char, mbstate_t>::do_max_length() const {
  return DuzWLocale_mb_cur_max(codecvt_);
}

}  // namespace duz
