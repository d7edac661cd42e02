// glibc locale objects behind the opaque category handles.
#include "duz/base/impl/locale/glibc_binding.h"

#include <langinfo.h>
#include <locale.h>
#include <nl_types.h>
#include <wctype.h>

#include <cstdlib>
#include <cstring>

namespace {

// Every handle but the code-conversion marker is a glibc locale_t. const is cast away because the
// glibc calls take a non-const locale_t.
locale_t loc(const void* p) { return static_cast<locale_t>(const_cast<void*>(p)); }

template <class H>
H* create(int mask, const char* name, int* err) {
  *err = 2;
  // *err is set before newlocale and left as it is, so it holds that value on success too; only
  // the null return signals failure.
  return reinterpret_cast<H*>(newlocale(mask, name, static_cast<locale_t>(nullptr)));
}

// A handle for one category that also carries the character set of the same
// name (to decode its texts) and, for the numeric one, its messages category
// (the yes and no words live there). Without them: the category alone.
template <class H>
H* createWith(int mask, int extra, const char* name, int* err) {
  *err = 2;
  locale_t l = newlocale(mask | extra, name, static_cast<locale_t>(nullptr));
  // If glibc refuses the category together with the extras, this retries with the category alone,
  // and the extras are then those of "C".
  if (l == static_cast<locale_t>(nullptr)) l = newlocale(mask, name, static_cast<locale_t>(nullptr));
  return reinterpret_cast<H*>(l);
}

void destroy(void* p) {
  // Accepts null, so a handle that was never created can still be destroyed.
  if (p != nullptr) freelocale(loc(p));
}

// Reads the name glibc records inside the locale object for that category; the text belongs to the
// handle.
const char* nameOf(const void* p, int category) { return loc(p)->__names[category]; }

// nl_langinfo_l reads the item from this handle's categories, not from the thread's locale.
const char* text(const void* p, nl_item item) { return nl_langinfo_l(item, loc(p)); }
char firstByte(const void* p, nl_item item) { return text(p, item)[0]; }
// The separator of the one-character facets: its byte when it has one, a
// blank for one of several bytes (fr_FR's U+202F in UTF-8), which keeps
// glibc's grouping readable both ways; none for an empty one.
char narrowSeparator(const void* p, nl_item item) {
  // Examples: "," gives ','; "" gives '\0'; a separator of two or more bytes gives ' '.
  const char* t = text(p, item);
  if (t[0] == '\0') return '\0';
  return t[1] == '\0' ? t[0] : ' ';
}
// The characters a text stands for in the handle's character set, at most
// bufCount - 1 of them and a NUL after; a byte that cannot be decoded stands
// for itself, unsigned. bufCount must be at least 1.
wchar_t* decode(const void* p, const char* t, wchar_t* buf, size_t bufCount) {
  // Counting bytes keeps mbrtowc from reading past the terminator.
  size_t left = std::strlen(t);
  size_t i = 0;
  mbstate_t st = mbstate_t();
  // mbrtowc decodes with the thread's current locale. So the handle is installed for the loop, and
  // the previous locale is put back afterwards.
  locale_t old = uselocale(loc(p));
  // Stops one short of bufCount to leave room for the NUL; with bufCount 1, no character is taken.
  while (i + 1 < bufCount && left > 0) {
    wchar_t wc = 0;
    size_t n = mbrtowc(&wc, t, left, &st);
    // (size_t)-1 is an invalid sequence and (size_t)-2 one cut off at the end. For these and for a
    // zero return, the byte itself is used and the state is reset. Each step then advances at
    // least one byte, so the loop ends.
    if (n == size_t(-1) || n == size_t(-2) || n == 0) {
      wc = wchar_t(static_cast<unsigned char>(t[0]));
      n = 1;
      st = mbstate_t();
    }
    buf[i++] = wc;
    t += n;
    left -= n;
  }
  uselocale(old);
  // The NUL lands at index i, which is always below bufCount.
  buf[i] = L'\0';
  return buf;
}
// The character a text stands for; its first byte where it cannot be decoded.
wchar_t wideCharacter(const void* p, nl_item item) {
  wchar_t wc[2];
  // Room for one character and the NUL; an empty text yields L'\0'.
  return decode(p, text(p, item), wc, 2)[0];
}
// Grouping applies wherever there is a separator to group with.
const char* groupingWith(const void* p, nl_item sep, nl_item grouping) {
  // An empty separator text gives "" whatever the grouping item holds.
  return text(p, sep)[0] != '\0' ? text(p, grouping) : "";
}
// A yes or no word: glibc's, or the classic one where glibc has none.
const char* word(const void* p, nl_item item, const char* classic) {
  const char* t = text(p, item);
  return t[0] != '\0' ? t : classic;
}
unsigned firstUnsigned(const void* p, nl_item item) {
  // Taken unsigned, so the stored byte reads as 0 to 255 and never as a negative value.
  return static_cast<unsigned char>(firstByte(p, item));
}

// Collation pieces: at most 63 characters, cut at an embedded NUL.
enum { kPiece = 63 };

template <class C>
size_t takePiece(const C* s, size_t left, C (&buf)[kPiece + 1]) {
  // Consumes min(left, 63) elements: left 100 takes 63 now and 37 on the next call.
  size_t n = left < size_t(kPiece) ? left : size_t(kPiece);
  size_t i = 0;
  // Copying stops at an embedded NUL, and the piece is zero-filled through index n, which fits in
  // the 64 slots. The elements after the NUL are consumed but never compared.
  for (; i < n && s[i] != C(0); ++i) buf[i] = s[i];
  for (; i <= n; ++i) buf[i] = C(0);
  // Returns n even when copying stopped early, so the caller steps past the skipped elements.
  return n;
}

int coll(const char* a, const char* b, locale_t l) { return strcoll_l(a, b, l); }
int coll(const wchar_t* a, const wchar_t* b, locale_t l) { return wcscoll_l(a, b, l); }

template <class C>
int compareCounted(const void* p, const C* s1, size_t n1, const C* s2, size_t n2) {
  C b1[kPiece + 1];
  C b2[kPiece + 1];
  // Runs while either string has elements left, and an exhausted one gives an empty piece. With n1
  // 70 and n2 70, it compares 63 against 63, then 7 against 7.
  while (n1 > 0 || n2 > 0) {
    size_t k1 = takePiece(s1, n1, b1);
    size_t k2 = takePiece(s2, n2, b2);
    // Each pair of pieces is compared on its own, and the first nonzero result is returned as is.
    int r = coll(b1, b2, loc(p));
    if (r != 0) return r;
    s1 += k1;
    n1 -= k1;
    s2 += k2;
    n2 -= k2;
  }
  return 0;
}

size_t xfrm(char* d, const char* s, size_t n, locale_t l) { return strxfrm_l(d, s, n, l); }
size_t xfrm(wchar_t* d, const wchar_t* s, size_t n, locale_t l) { return wcsxfrm_l(d, s, n, l); }

// The source is always copied and terminated: reading the element behind a
// caller's range is not safe in general. Short ranges use the stack.
template <class C>
size_t transformCounted(const void* p, C* dest, size_t dest_n, const C* src, size_t src_n) {
  // An empty source gives an empty key of length 0, with the terminator written when there is a
  // destination.
  if (src_n == 0) {
    if (dest != nullptr) dest[0] = C(0);
    return 0;
  }
  enum { kStack = 256 };
  C local[kStack];
  C* copy = local;
  // Sources of 256 elements or more go on the heap, with room for src_n elements plus a
  // terminator.
  if (src_n >= size_t(kStack)) {
    // Rejects sizes where (src_n + 1) * sizeof(C) would overflow, reported as (size_t)-1 just like
    // a failed allocation.
    if (src_n > (SIZE_MAX / sizeof(C)) - 1) return size_t(-1);
    copy = static_cast<C*>(std::malloc((src_n + 1) * sizeof(C)));
    if (copy == nullptr) return size_t(-1);
  }
  size_t i = 0;
  // The copy ends at the first NUL, so the key covers only that prefix.
  for (; i < src_n && src[i] != C(0); ++i) copy[i] = src[i];
  copy[i] = C(0);
  // Returns the full key length even when dest_n is too small. With dest null and dest_n 0, it
  // only measures.
  size_t r = xfrm(dest, copy, dest_n, loc(p));
  // Only heap storage is freed.
  if (copy != local) std::free(copy);
  return r;
}

}  // namespace

extern "C" {

// Nothing to set up or tear down, since each handle owns its own glibc locale.
void DuzLocale_init() {}
void DuzLocale_final() {}

DuzLocale_ctype* DuzLocale_ctype_create(const char* name, DuzLocale_name_hint*, int* err) {
  return create<DuzLocale_ctype>(LC_CTYPE_MASK, name, err);
}
DuzLocale_numeric* DuzLocale_numeric_create(const char* name, DuzLocale_name_hint*, int* err) {
  // The numeric handle also takes messages (for the yes and no words) and ctype (to decode them).
  return createWith<DuzLocale_numeric>(LC_NUMERIC_MASK, LC_MESSAGES_MASK | LC_CTYPE_MASK, name, err);
}
DuzLocale_time* DuzLocale_time_create(const char* name, DuzLocale_name_hint*, int* err) {
  return createWith<DuzLocale_time>(LC_TIME_MASK, LC_CTYPE_MASK, name, err);
}
DuzLocale_collate* DuzLocale_collate_create(const char* name, DuzLocale_name_hint*, int* err) {
  return create<DuzLocale_collate>(LC_COLLATE_MASK, name, err);
}
DuzLocale_monetary* DuzLocale_monetary_create(const char* name, DuzLocale_name_hint*, int* err) {
  return createWith<DuzLocale_monetary>(LC_MONETARY_MASK, LC_CTYPE_MASK, name, err);
}
DuzLocale_messages* DuzLocale_messages_create(const char* name, DuzLocale_name_hint*, int* err) {
  return createWith<DuzLocale_messages>(LC_MESSAGES_MASK, LC_CTYPE_MASK, name, err);
}
DuzLocale_codecvt* DuzLocale_codecvt_create(const char* name, DuzLocale_name_hint*, int* err) {
  // Only the exact name "C" is accepted, and name must not be null since strcmp reads it. The
  // functions below that take the marker never read it.
  if (std::strcmp(name, "C") == 0) return reinterpret_cast<DuzLocale_codecvt*>(uintptr_t(1));
  *err = 3;
  return nullptr;
}

void DuzLocale_ctype_destroy(DuzLocale_ctype* p) { destroy(p); }
void DuzLocale_numeric_destroy(DuzLocale_numeric* p) { destroy(p); }
void DuzLocale_time_destroy(DuzLocale_time* p) { destroy(p); }
void DuzLocale_collate_destroy(DuzLocale_collate* p) { destroy(p); }
void DuzLocale_monetary_destroy(DuzLocale_monetary* p) { destroy(p); }
void DuzLocale_messages_destroy(DuzLocale_messages* p) { destroy(p); }
// There is nothing to free for the marker.
void DuzLocale_codecvt_destroy(DuzLocale_codecvt*) {}

// buf is ignored; the returned text lives as long as the handle.
const char* DuzLocale_ctype_name(const DuzLocale_ctype* p, char*) { return nameOf(p, LC_CTYPE); }
const char* DuzLocale_numeric_name(const DuzLocale_numeric* p, char*) {
  return nameOf(p, LC_NUMERIC);
}
const char* DuzLocale_time_name(const DuzLocale_time* p, char*) { return nameOf(p, LC_TIME); }
const char* DuzLocale_collate_name(const DuzLocale_collate* p, char*) {
  return nameOf(p, LC_COLLATE);
}
const char* DuzLocale_monetary_name(const DuzLocale_monetary* p, char*) {
  return nameOf(p, LC_MONETARY);
}
const char* DuzLocale_messages_name(const DuzLocale_messages* p, char*) {
  return nameOf(p, LC_MESSAGES);
}
const char* DuzLocale_codecvt_name(const DuzLocale_codecvt*, char*) { return "C"; }

// No hints are given, and the create functions ignore them too.
DuzLocale_name_hint* DuzLocale_get_ctype_hint(DuzLocale_ctype*) { return nullptr; }
DuzLocale_name_hint* DuzLocale_get_numeric_hint(DuzLocale_numeric*) { return nullptr; }
DuzLocale_name_hint* DuzLocale_get_time_hint(DuzLocale_time*) { return nullptr; }
DuzLocale_name_hint* DuzLocale_get_collate_hint(DuzLocale_collate*) { return nullptr; }
DuzLocale_name_hint* DuzLocale_get_monetary_hint(DuzLocale_monetary*) { return nullptr; }
DuzLocale_name_hint* DuzLocale_get_messages_hint(DuzLocale_messages*) { return nullptr; }

// ---- character classes and code conversion ----

const DuzLocale_mask_t* DuzLocale_ctype_table(DuzLocale_ctype* p) { return loc(p)->__ctype_b; }
// c indexes glibc's table directly, so it must be a valid index; the byte facet passes an unsigned
// char.
int DuzLocale_toupper(DuzLocale_ctype* p, int c) { return loc(p)->__ctype_toupper[c]; }
int DuzLocale_tolower(DuzLocale_ctype* p, int c) { return loc(p)->__ctype_tolower[c]; }

// Tests only the classes whose bit is in mask and ORs their bits together. For example, L'A' with
// mask 0x400 | 0x800 calls iswalpha_l (true) and iswdigit_l (false), giving 0x400.
DuzLocale_mask_t DuzWLocale_ctype(DuzLocale_ctype* p, wint_t wc, DuzLocale_mask_t mask) {
  struct Class {
    DuzLocale_mask_t bit;
    int (*test)(wint_t, locale_t);
  };
  static const Class kClasses[] = {
      {0x400, iswalpha_l}, {0x2, iswcntrl_l},   {0x800, iswdigit_l},
      {0x4000, iswprint_l}, {0x4, iswpunct_l},  {0x2000, iswspace_l},
      {0x1000, iswxdigit_l}, {0x100, iswupper_l}, {0x200, iswlower_l}};
  DuzLocale_mask_t r = 0;
  for (const Class& k : kClasses)
    if ((mask & k.bit) != 0 && k.test(wc, loc(p)) != 0) r = DuzLocale_mask_t(r | k.bit);
  return r;
}
wint_t DuzWLocale_toupper(DuzLocale_ctype* p, wint_t wc) { return towupper_l(wc, loc(p)); }
wint_t DuzWLocale_tolower(DuzLocale_ctype* p, wint_t wc) { return towlower_l(wc, loc(p)); }

// These describe the "C" conversion: every character is exactly one byte, and there is no shift
// state.
int DuzWLocale_mb_cur_max(DuzLocale_codecvt*) { return 1; }
int DuzWLocale_mb_cur_min(DuzLocale_codecvt*) { return 1; }
int DuzWLocale_is_stateless(DuzLocale_codecvt*) { return 1; }

// The byte count is not read, so from must point at least at one byte. That byte becomes the wide
// character of the same unsigned value.
size_t DuzWLocale_mbtowc(DuzLocale_codecvt*, wchar_t* to, const char* from, size_t, mbstate_t*) {
  *to = wchar_t(static_cast<unsigned char>(*from));
  return 1;
}
size_t DuzWLocale_wctomb(DuzLocale_codecvt*, char* to, size_t, wchar_t wc, mbstate_t*) {
  if (wc < 0 || wc > 255) return size_t(-1);
  *to = static_cast<char>(wc);
  return 1;
}
// Stateless, so there is nothing to write: next is buf, and 0 bytes are used.
size_t DuzWLocale_unshift(DuzLocale_codecvt*, mbstate_t*, char* buf, size_t, char** next) {
  *next = buf;
  return 0;
}

// ---- numeric ----

char DuzLocale_decimal_point(DuzLocale_numeric* p) { return firstByte(p, RADIXCHAR); }
char DuzLocale_thousands_sep(DuzLocale_numeric* p) { return narrowSeparator(p, THOUSEP); }
const char* DuzLocale_grouping(DuzLocale_numeric* p) { return groupingWith(p, THOUSEP, GROUPING); }
// These read the messages category the numeric handle carries; if createWith fell back, that
// category is "C".
const char* DuzLocale_true(DuzLocale_numeric* p) { return word(p, YESSTR, "true"); }
const char* DuzLocale_false(DuzLocale_numeric* p) { return word(p, NOSTR, "false"); }
// Decoded with the ctype category the handle carries.
wchar_t DuzWLocale_decimal_point(DuzLocale_numeric* p) { return wideCharacter(p, RADIXCHAR); }
wchar_t DuzWLocale_thousands_sep(DuzLocale_numeric* p) { return wideCharacter(p, THOUSEP); }
// The messages category's words, decoded as the characters above.
wchar_t* DuzWLocale_true(DuzLocale_numeric* p, wchar_t* buf, size_t n) {
  // Decodes the narrow word, classic fallback included, with the handle's character set.
  return decode(p, DuzLocale_true(p), buf, n);
}
wchar_t* DuzWLocale_false(DuzLocale_numeric* p, wchar_t* buf, size_t n) {
  return decode(p, DuzLocale_false(p), buf, n);
}

// ---- monetary ----

const char* DuzLocale_int_curr_symbol(DuzLocale_monetary* p) { return text(p, INT_CURR_SYMBOL); }
const char* DuzLocale_currency_symbol(DuzLocale_monetary* p) { return text(p, CURRENCY_SYMBOL); }
char DuzLocale_mon_decimal_point(DuzLocale_monetary* p) { return firstByte(p, MON_DECIMAL_POINT); }
char DuzLocale_mon_thousands_sep(DuzLocale_monetary* p) {
  return narrowSeparator(p, MON_THOUSANDS_SEP);
}
const char* DuzLocale_mon_grouping(DuzLocale_monetary* p) {
  return groupingWith(p, MON_THOUSANDS_SEP, MON_GROUPING);
}
const char* DuzLocale_positive_sign(DuzLocale_monetary* p) { return text(p, POSITIVE_SIGN); }
const char* DuzLocale_negative_sign(DuzLocale_monetary* p) { return text(p, NEGATIVE_SIGN); }
char DuzLocale_int_frac_digits(DuzLocale_monetary* p) {
  // "C" gives 0 in place of the byte glibc stores; any other name reads the stored byte.
  return std::strcmp(nameOf(p, LC_MONETARY), "C") == 0 ? 0 : firstByte(p, INT_FRAC_DIGITS);
}
char DuzLocale_frac_digits(DuzLocale_monetary* p) {
  return std::strcmp(nameOf(p, LC_MONETARY), "C") == 0 ? 0 : firstByte(p, FRAC_DIGITS);
}
// Each is the first byte of glibc's text, taken unsigned.
unsigned DuzLocale_p_cs_precedes(DuzLocale_monetary* p) { return firstUnsigned(p, P_CS_PRECEDES); }
unsigned DuzLocale_p_sep_by_space(DuzLocale_monetary* p) {
  return firstUnsigned(p, P_SEP_BY_SPACE);
}
unsigned DuzLocale_n_cs_precedes(DuzLocale_monetary* p) { return firstUnsigned(p, N_CS_PRECEDES); }
unsigned DuzLocale_n_sep_by_space(DuzLocale_monetary* p) {
  return firstUnsigned(p, N_SEP_BY_SPACE);
}
unsigned DuzLocale_p_sign_posn(DuzLocale_monetary* p) { return firstUnsigned(p, P_SIGN_POSN); }
unsigned DuzLocale_n_sign_posn(DuzLocale_monetary* p) { return firstUnsigned(p, N_SIGN_POSN); }
wchar_t DuzWLocale_mon_decimal_point(DuzLocale_monetary* p) {
  return wideCharacter(p, MON_DECIMAL_POINT);
}
wchar_t DuzWLocale_mon_thousands_sep(DuzLocale_monetary* p) {
  return wideCharacter(p, MON_THOUSANDS_SEP);
}
wchar_t* DuzWLocale_int_curr_symbol(DuzLocale_monetary* p, wchar_t* buf, size_t n) {
  return decode(p, DuzLocale_int_curr_symbol(p), buf, n);
}
wchar_t* DuzWLocale_currency_symbol(DuzLocale_monetary* p, wchar_t* buf, size_t n) {
  return decode(p, DuzLocale_currency_symbol(p), buf, n);
}
wchar_t* DuzWLocale_positive_sign(DuzLocale_monetary* p, wchar_t* buf, size_t n) {
  return decode(p, DuzLocale_positive_sign(p), buf, n);
}
wchar_t* DuzWLocale_negative_sign(DuzLocale_monetary* p, wchar_t* buf, size_t n) {
  return decode(p, DuzLocale_negative_sign(p), buf, n);
}

// ---- time ----

const char* DuzLocale_abbrev_dayofweek(DuzLocale_time* p, int day) {
  // There is no range check: day must be 0 to 6, since the result is an item number counted from
  // ABDAY_1.
  return text(p, nl_item(ABDAY_1 + day));
}
const char* DuzLocale_full_dayofweek(DuzLocale_time* p, int day) {
  return text(p, nl_item(DAY_1 + day));
}
const char* DuzLocale_abbrev_monthname(DuzLocale_time* p, int m) {
  // The same holds here: month must be 0 to 11, counted from ABMON_1.
  return text(p, nl_item(ABMON_1 + m));
}
const char* DuzLocale_full_monthname(DuzLocale_time* p, int m) {
  return text(p, nl_item(MON_1 + m));
}
const char* DuzLocale_am_str(DuzLocale_time* p) { return text(p, AM_STR); }
const char* DuzLocale_pm_str(DuzLocale_time* p) { return text(p, PM_STR); }
const char* DuzLocale_d_t_fmt(DuzLocale_time* p) { return text(p, D_T_FMT); }
const char* DuzLocale_d_fmt(DuzLocale_time* p) { return text(p, D_FMT); }
const char* DuzLocale_t_fmt(DuzLocale_time* p) { return text(p, T_FMT); }
// The long formats are glibc's era formats.
const char* DuzLocale_long_d_fmt(DuzLocale_time* p) { return text(p, ERA_D_FMT); }
const char* DuzLocale_long_d_t_fmt(DuzLocale_time* p) { return text(p, ERA_D_T_FMT); }
wchar_t* DuzWLocale_am_str(DuzLocale_time* p, wchar_t* buf, size_t n) {
  return decode(p, DuzLocale_am_str(p), buf, n);
}
wchar_t* DuzWLocale_pm_str(DuzLocale_time* p, wchar_t* buf, size_t n) {
  return decode(p, DuzLocale_pm_str(p), buf, n);
}
wchar_t* DuzWLocale_abbrev_dayofweek(DuzLocale_time* p, int day, wchar_t* buf, size_t n) {
  return decode(p, DuzLocale_abbrev_dayofweek(p, day), buf, n);
}
wchar_t* DuzWLocale_full_dayofweek(DuzLocale_time* p, int day, wchar_t* buf, size_t n) {
  return decode(p, DuzLocale_full_dayofweek(p, day), buf, n);
}
wchar_t* DuzWLocale_abbrev_monthname(DuzLocale_time* p, int m, wchar_t* buf, size_t n) {
  return decode(p, DuzLocale_abbrev_monthname(p, m), buf, n);
}
wchar_t* DuzWLocale_full_monthname(DuzLocale_time* p, int m, wchar_t* buf, size_t n) {
  return decode(p, DuzLocale_full_monthname(p, m), buf, n);
}
// text is decoded with the handle's character set, whatever its source.
wchar_t* DuzWLocale_time_text(DuzLocale_time* p, const char* text, wchar_t* buf, size_t n) {
  return decode(p, text, buf, n);
}

// ---- collation ----

int DuzLocale_strcmp(DuzLocale_collate* p, const char* s1, size_t n1, const char* s2, size_t n2) {
  // Both widths share the piecewise comparison in compareCounted.
  return compareCounted(p, s1, n1, s2, n2);
}
int DuzWLocale_strcmp(DuzLocale_collate* p, const wchar_t* s1, size_t n1, const wchar_t* s2,
                      size_t n2) {
  return compareCounted(p, s1, n1, s2, n2);
}
size_t DuzLocale_strxfrm(DuzLocale_collate* p, char* dest, size_t dest_n, const char* src,
                         size_t src_n) {
  // Both widths share transformCounted, which copies and terminates the source first.
  return transformCounted(p, dest, dest_n, src, src_n);
}
size_t DuzWLocale_strxfrm(DuzLocale_collate* p, wchar_t* dest, size_t dest_n, const wchar_t* src,
                          size_t src_n) {
  return transformCounted(p, dest, dest_n, src, src_n);
}

// ---- message catalogues ----

duz_nl_catd_type DuzLocale_catopen(DuzLocale_messages*, const char* cat_name) {
  // The handle is not used: NL_CAT_LOCALE picks the catalogue by the process's LC_MESSAGES
  // setting.
  return catopen(cat_name, NL_CAT_LOCALE);
}
const char* DuzLocale_catgets(DuzLocale_messages*, duz_nl_catd_type cat, int set_id, int ms_gid,
                              const char* dfault) {
  // The opaque catalogue value goes back to nl_catd; catgets returns dfault when the message is
  // not found.
  return catgets(static_cast<nl_catd>(cat), set_id, ms_gid, dfault);
}
void DuzLocale_catclose(DuzLocale_messages*, duz_nl_catd_type cat) {
  catclose(static_cast<nl_catd>(cat));
}
wchar_t* DuzWLocale_message_text(DuzLocale_messages* p, const char* text, wchar_t* buf, size_t n) {
  // Decoded with the ctype category carried by the messages handle.
  return decode(p, text, buf, n);
}

}  // extern "C"
