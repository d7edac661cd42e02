// Plain functions over glibc's per-category locale objects: the only code of
// the template library that asks the platform for cultural data.
//
// Every handle but the code-conversion one is a glibc locale_t made by
// newlocale for one category over a null base, so its other categories are
// those of "C"; the numeric, monetary and time handles also carry the
// character set of the same name (to decode their texts), the numeric one
// also the messages category (the yes and no words). The code-conversion
// handle is the marker 1: only the conversion of "C" (one byte, one wide
// character) exists.
//
// Texts returned by the queries belong to the handle and live as long as it.
#ifndef DUZ_BASE_IMPL_LOCALE_GLIBC_BINDING_H
#define DUZ_BASE_IMPL_LOCALE_GLIBC_BINDING_H

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "duz/base/impl/locale/locale_services.h"

typedef uint16_t DuzLocale_mask_t;
typedef void* duz_nl_catd_type;

extern "C" {

void DuzLocale_init();
void DuzLocale_final();

// Sets *err to 2 first; null when glibc refuses the name. The hint is
// ignored.
DuzLocale_ctype* DuzLocale_ctype_create(const char* name, DuzLocale_name_hint* hint, int* err);
DuzLocale_numeric* DuzLocale_numeric_create(const char* name, DuzLocale_name_hint* hint, int* err);
DuzLocale_time* DuzLocale_time_create(const char* name, DuzLocale_name_hint* hint, int* err);
DuzLocale_collate* DuzLocale_collate_create(const char* name, DuzLocale_name_hint* hint, int* err);
DuzLocale_monetary* DuzLocale_monetary_create(const char* name, DuzLocale_name_hint* hint,
                                              int* err);
DuzLocale_messages* DuzLocale_messages_create(const char* name, DuzLocale_name_hint* hint,
                                              int* err);
// The marker for exactly "C"; anything else: null with *err = 3.
DuzLocale_codecvt* DuzLocale_codecvt_create(const char* name, DuzLocale_name_hint* hint, int* err);

void DuzLocale_ctype_destroy(DuzLocale_ctype* p);
void DuzLocale_numeric_destroy(DuzLocale_numeric* p);
void DuzLocale_time_destroy(DuzLocale_time* p);
void DuzLocale_collate_destroy(DuzLocale_collate* p);
void DuzLocale_monetary_destroy(DuzLocale_monetary* p);
void DuzLocale_messages_destroy(DuzLocale_messages* p);
void DuzLocale_codecvt_destroy(DuzLocale_codecvt* p);

// The name glibc records for the handle's category; buf is not used.
const char* DuzLocale_ctype_name(const DuzLocale_ctype* p, char* buf);
const char* DuzLocale_numeric_name(const DuzLocale_numeric* p, char* buf);
const char* DuzLocale_time_name(const DuzLocale_time* p, char* buf);
const char* DuzLocale_collate_name(const DuzLocale_collate* p, char* buf);
const char* DuzLocale_monetary_name(const DuzLocale_monetary* p, char* buf);
const char* DuzLocale_messages_name(const DuzLocale_messages* p, char* buf);
const char* DuzLocale_codecvt_name(const DuzLocale_codecvt* p, char* buf);

DuzLocale_name_hint* DuzLocale_get_messages_hint(DuzLocale_messages* p);

// ---- character classes and code conversion ----
// 256 masks indexed by the unsigned byte.
const DuzLocale_mask_t* DuzLocale_ctype_table(DuzLocale_ctype* p);
int DuzLocale_toupper(DuzLocale_ctype* p, int c);
int DuzLocale_tolower(DuzLocale_ctype* p, int c);
// The bits of mask whose class holds for wc (only the nine base classes).
DuzLocale_mask_t DuzWLocale_ctype(DuzLocale_ctype* p, wint_t wc, DuzLocale_mask_t mask);
wint_t DuzWLocale_toupper(DuzLocale_ctype* p, wint_t wc);
wint_t DuzWLocale_tolower(DuzLocale_ctype* p, wint_t wc);

int DuzWLocale_mb_cur_max(DuzLocale_codecvt* p);
int DuzWLocale_mb_cur_min(DuzLocale_codecvt* p);
int DuzWLocale_is_stateless(DuzLocale_codecvt* p);
// One byte to one wide character of the same value; returns 1.
size_t DuzWLocale_mbtowc(DuzLocale_codecvt* p, wchar_t* to, const char* from, size_t n,
                         mbstate_t* state);
// A wide character 0 to 255 becomes one byte (returns 1); any other value
// has no byte and gives (size_t)-1.
size_t DuzWLocale_wctomb(DuzLocale_codecvt* p, char* to, size_t n, wchar_t wc, mbstate_t* state);
size_t DuzWLocale_unshift(DuzLocale_codecvt* p, mbstate_t* state, char* buf, size_t n,
                          char** next);

// ---- numeric ----
char DuzLocale_decimal_point(DuzLocale_numeric* p);
// The separator's byte; a blank for a separator of several bytes (fr_FR's
// U+202F), '\0' for none.
char DuzLocale_thousands_sep(DuzLocale_numeric* p);
// glibc's grouping; empty without a thousands separator.
const char* DuzLocale_grouping(DuzLocale_numeric* p);
// The messages category's yes and no words; "true" and "false" where the
// locale has none.
const char* DuzLocale_true(DuzLocale_numeric* p);
const char* DuzLocale_false(DuzLocale_numeric* p);
// The character the text stands for (U+202F for fr_FR's separator); its
// first byte, unsigned, when it cannot be decoded.
wchar_t DuzWLocale_decimal_point(DuzLocale_numeric* p);
wchar_t DuzWLocale_thousands_sep(DuzLocale_numeric* p);
// The yes and no words decoded the same way into buf: at most bufCount - 1
// characters and a NUL.
wchar_t* DuzWLocale_true(DuzLocale_numeric* p, wchar_t* buf, size_t bufCount);
wchar_t* DuzWLocale_false(DuzLocale_numeric* p, wchar_t* buf, size_t bufCount);

// ---- monetary ----
const char* DuzLocale_int_curr_symbol(DuzLocale_monetary* p);
const char* DuzLocale_currency_symbol(DuzLocale_monetary* p);
char DuzLocale_mon_decimal_point(DuzLocale_monetary* p);
// As the numeric separator and grouping.
char DuzLocale_mon_thousands_sep(DuzLocale_monetary* p);
const char* DuzLocale_mon_grouping(DuzLocale_monetary* p);
const char* DuzLocale_positive_sign(DuzLocale_monetary* p);
const char* DuzLocale_negative_sign(DuzLocale_monetary* p);
// 0 for the "C" monetary name (glibc says 127 there).
char DuzLocale_int_frac_digits(DuzLocale_monetary* p);
char DuzLocale_frac_digits(DuzLocale_monetary* p);
// 0 to 255; 127 where glibc leaves the value unspecified.
unsigned DuzLocale_p_cs_precedes(DuzLocale_monetary* p);
unsigned DuzLocale_p_sep_by_space(DuzLocale_monetary* p);
unsigned DuzLocale_n_cs_precedes(DuzLocale_monetary* p);
unsigned DuzLocale_n_sep_by_space(DuzLocale_monetary* p);
unsigned DuzLocale_p_sign_posn(DuzLocale_monetary* p);
unsigned DuzLocale_n_sign_posn(DuzLocale_monetary* p);
// Decoded as the numeric ones: a character, or the texts into buf.
wchar_t DuzWLocale_mon_decimal_point(DuzLocale_monetary* p);
wchar_t DuzWLocale_mon_thousands_sep(DuzLocale_monetary* p);
wchar_t* DuzWLocale_int_curr_symbol(DuzLocale_monetary* p, wchar_t* buf, size_t bufCount);
wchar_t* DuzWLocale_currency_symbol(DuzLocale_monetary* p, wchar_t* buf, size_t bufCount);
wchar_t* DuzWLocale_positive_sign(DuzLocale_monetary* p, wchar_t* buf, size_t bufCount);
wchar_t* DuzWLocale_negative_sign(DuzLocale_monetary* p, wchar_t* buf, size_t bufCount);

// ---- time ----
// day 0 to 6 (0 Sunday), month 0 to 11.
const char* DuzLocale_abbrev_dayofweek(DuzLocale_time* p, int day);
const char* DuzLocale_full_dayofweek(DuzLocale_time* p, int day);
const char* DuzLocale_abbrev_monthname(DuzLocale_time* p, int month);
const char* DuzLocale_full_monthname(DuzLocale_time* p, int month);
const char* DuzLocale_am_str(DuzLocale_time* p);
const char* DuzLocale_pm_str(DuzLocale_time* p);
const char* DuzLocale_d_t_fmt(DuzLocale_time* p);
const char* DuzLocale_d_fmt(DuzLocale_time* p);
const char* DuzLocale_t_fmt(DuzLocale_time* p);
const char* DuzLocale_long_d_fmt(DuzLocale_time* p);
const char* DuzLocale_long_d_t_fmt(DuzLocale_time* p);
// The names and markers decoded as the numeric texts.
wchar_t* DuzWLocale_am_str(DuzLocale_time* p, wchar_t* buf, size_t bufCount);
wchar_t* DuzWLocale_pm_str(DuzLocale_time* p, wchar_t* buf, size_t bufCount);
wchar_t* DuzWLocale_abbrev_dayofweek(DuzLocale_time* p, int day, wchar_t* buf, size_t bufCount);
wchar_t* DuzWLocale_full_dayofweek(DuzLocale_time* p, int day, wchar_t* buf, size_t bufCount);
wchar_t* DuzWLocale_abbrev_monthname(DuzLocale_time* p, int month, wchar_t* buf, size_t bufCount);
wchar_t* DuzWLocale_full_monthname(DuzLocale_time* p, int month, wchar_t* buf, size_t bufCount);
// Any text of the handle (its formats) decoded the same way; a text has no
// more characters than bytes.
wchar_t* DuzWLocale_time_text(DuzLocale_time* p, const char* text, wchar_t* buf, size_t bufCount);

// ---- collation ----
// Sign of the platform's order of two counted strings, compared in pieces
// of at most 63 characters; each piece ends at an embedded NUL.
int DuzLocale_strcmp(DuzLocale_collate* p, const char* s1, size_t n1, const char* s2, size_t n2);
int DuzWLocale_strcmp(DuzLocale_collate* p, const wchar_t* s1, size_t n1, const wchar_t* s2,
                      size_t n2);
// Length of the key of (src, src_n), written to dest when it fits in
// dest_n; the source ends at its first NUL. (size_t)-1 when no scratch
// memory can be had.
size_t DuzLocale_strxfrm(DuzLocale_collate* p, char* dest, size_t dest_n, const char* src,
                         size_t src_n);
size_t DuzWLocale_strxfrm(DuzLocale_collate* p, wchar_t* dest, size_t dest_n, const wchar_t* src,
                          size_t src_n);

// ---- message catalogues (opened and read without the handle) ----
duz_nl_catd_type DuzLocale_catopen(DuzLocale_messages* p, const char* cat_name);
const char* DuzLocale_catgets(DuzLocale_messages* p, duz_nl_catd_type cat, int set_id, int ms_gid,
                              const char* dfault);
void DuzLocale_catclose(DuzLocale_messages* p, duz_nl_catd_type cat);
// A message text decoded with the handle's character set, as the time
// texts; a text has no more characters than bytes.
wchar_t* DuzWLocale_message_text(DuzLocale_messages* p, const char* text, wchar_t* buf,
                                 size_t bufCount);

}  // extern "C"

#endif
