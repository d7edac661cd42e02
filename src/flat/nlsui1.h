// UTF-8 <-> UTF-16 conversions and case functions of the 16-bit character
// library, and a digit-string formatter of floating-point values.
//
// UTF-16 to UTF-8 encodes unit by unit: a surrogate pair becomes two 3-byte
// sequences and a lone surrogate is encoded like any other unit. UTF-8 to
// UTF-16 decodes sequences of one to four bytes (lead bytes 0xC0..0xF7, each
// continuation 10xxxxxx, four-byte values up to 0x10FFFF); overlong forms and
// encoded surrogates are accepted as they decode. Values from 0x10000 become
// a surrogate pair.
//
// Lengths are in units for 16-bit text and in bytes for 8-bit text;
// (size_t)-1 is "unlimited" in a length argument. Errors go to errno: EILSEQ
// for invalid UTF-8, ERANGE for a bounded output that is too small. The
// converters make one pass and never allocate; they never write past the
// capacity given, except U2nToUtf8, which trusts the caller (up to 3 bytes per
// unit).
#ifndef FLAT_NLSUI1_H
#define FLAT_NLSUI1_H

#include <stddef.h>

#include "flat/qortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// NUL-terminated UTF-8 into at most len units. Returns the units written
// without the terminator; len when the output is full (then unterminated; a
// pair with one unit of room left stores only its high half); (size_t)-1 and
// EILSEQ on an invalid sequence (what was written stays). A null dest counts
// the units the whole string needs, len ignored.
size_t Utf8sToU2s(QOR_UTF16* dest, const char* src, size_t len);

// src_len bytes of UTF-8 (or up to and including the NUL for (size_t)-1)
// into dest_len units. Returns the units produced, the terminator counted
// when reached; 0 and ERANGE when dest fills before the input ends; 0 and
// EILSEQ on an invalid sequence when repl_count is null (a 0 unit is stored
// at the current position). With repl_count, each invalid sequence becomes
// repl_char, is counted, and decoding resumes after its lead byte. A null
// dest or dest_len 0 only counts, without limit.
size_t Utf8snToU2n(QOR_UTF16* dest, size_t dest_len, const char* src, size_t src_len, int* repl_count,
                   QOR_UTF16 repl_char);

// 0-terminated UTF-16 into at most len bytes. Returns the bytes written
// without the NUL; len when exactly full (then unterminated). A unit that
// does not fit ends the text silently with a NUL in its place. A null dest
// counts the bytes the whole string needs.
size_t U2sToUtf8s(char* dest, const QOR_UTF16* ucs, size_t len);

// src_len units (or up to and including the 0 unit for (size_t)-1) into
// dest_len bytes. Returns the bytes produced, the NUL counted when reached;
// 0 and ERANGE when dest_len is too small (partial output unterminated). A
// null dest or dest_len 0 counts the bytes needed.
size_t U2snToUtf8n(char* dest, size_t dest_len, const QOR_UTF16* src, size_t src_len);

// Exactly len units, no bound, no terminator; the bytes written, or
// (size_t)-1 for a null dest.
size_t U2nToUtf8(char* dest, const QOR_UTF16* ucs, size_t len);

// Case functions over char strings in the current locale's LC_CTYPE. ASCII
// letters map by arithmetic, bytes from 0x80 through the locale's tables; in
// a multi-byte locale a byte that starts a 2-byte character is left alone
// with the byte after it. Each returns its first argument.
char* strtolowerR(char* s1);
char* strntolowerR(char* s1, size_t len);
char* strcpytolowerR(char* dst, const char* src);
char* strtoupperR(char* s1);
char* strntoupperR(char* s1, size_t len);
char* strcpytoupperR(char* dst, const char* src);
// Compare through the locale's tolower table; the difference of the first
// differing mapped bytes, as unsigned values.
int strcasecmpR(const char* s1, const char* s2);
int strncasecmpR(const char* s1, const char* s2, size_t n);

// 16-bit case functions over the simple case maps of tolowerU16/toupperU16.
QOR_UTF16* strtolowerU16(QOR_UTF16* s1);
QOR_UTF16* strntolowerU16(QOR_UTF16* s1, size_t len);
QOR_UTF16* strcpytolowerU16(QOR_UTF16* dst, const QOR_UTF16* src);
QOR_UTF16* strtoupperU16(QOR_UTF16* s1);
QOR_UTF16* strntoupperU16(QOR_UTF16* s1, size_t len);
QOR_UTF16* strcpytoupperU16(QOR_UTF16* dst, const QOR_UTF16* src);
int strcasecmpU16(const QOR_UTF16* s1, const QOR_UTF16* s2);
int strncasecmpU16(const QOR_UTF16* s1, const QOR_UTF16* s2, size_t n);

// The ndigit (0 to 502) significant decimal digits of value, without point,
// rounded as sprintf's %e rounds; *decpt is the decimal exponent + 1 (0 for
// zero), *sign 1 for a negative value. Returns a static buffer shared by all
// threads and overwritten by the next call.
char* nlsui_ecvt(double value, int ndigit, int* decpt, int* sign);

// Diagnostic entry points of this module; they forward to the character
// library's channel (i18n/qoru16/u16_aux.h) with the same arguments.
void nlsui_malloc_error(const char* function_name, const char* file_name, int line);
void nlsui_utf8conv_error(QOR_UTF16* dest, const char* src, size_t len, const char* fileId, int line,
                          const char* funcId);
void nlsui_array_short(const char* constant, const char* function_name, const char* array_name,
                       const char* file_name, int line);
void nlsui_internalErrorMsg(const char* fileId, int line);
void nlsui_set_trace(int (*func)(const char*, int), int level);

#ifdef __cplusplus
}
#endif

#endif
