// The printf family over QOR_UTF16 formats and text. Results are the units
// written (no terminator counted), or a negative value on error.
//
// Conversions: % c s d i u o x X p n e E f F g G a A, with flags "-+ #0",
// width and precision (digits or '*'), and the modifiers hh h l ll L j z t;
// every argument is read as the type its modifier names. %s and %c take
// 16-bit text (an int for %c). Where this differs from C's printf, on
// purpose:
//  - a cut string result reports the capacity, not the length it needed;
//  - %p prints lower-case hex digits without "0x" ("(nil)" for null);
//  - octal precision adds zeros only with '#'; '+' and ' ' apply to %o;
//  - a '0' flag with a precision below the width fills with spaces, for
//    floats too; a negative '*' width gives no fill and no left adjustment;
//  - no positional arguments ("%1$d" is invalid), at most four flags.
// An invalid %-conversion traces a diagnostic (level medium or high) and
// gives -1; what was written before it stays, terminated for strings.
#ifndef I18N_QORU16_U16_PRNT_H
#define I18N_QORU16_U16_PRNT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include "flat/qortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// The common entry: a stream (as UTF-8), or destStr with *outCountPtr units
// of capacity ((size_t)-1 unlimited; a null outCountPtr too). Without a
// stream: capacity 0 gives 0 and writes nothing; a null destStr gives EBADF
// and -1. A null format gives EINVAL and -1.
int vvfprintfU16(FILE* destFile, QOR_UTF16* destStr, size_t* outCountPtr, const QOR_UTF16* format, va_list args);
int vvfprintf_sU16(FILE* destFile, QOR_UTF16* destStr, size_t* outCountPtr, const QOR_UTF16* format, int ignored,
                   va_list args);

// n units, terminator included; a cut result is terminated and returns n.
int vsnprintfU16(QOR_UTF16* s, size_t n, const QOR_UTF16* format, va_list args);
int snprintfU16(QOR_UTF16* s, size_t n, const QOR_UTF16* format, ...);
int vsprintfU16(QOR_UTF16* s, const QOR_UTF16* format, va_list args);
int sprintfU16(QOR_UTF16* s, const QOR_UTF16* format, ...);
int vfprintfU16(FILE* stream, const QOR_UTF16* format, va_list args);
int fprintfU16(FILE* stream, const QOR_UTF16* format, ...);
int vprintfU16(const QOR_UTF16* format, va_list args);
int printfU16(const QOR_UTF16* format, ...);

#ifdef __cplusplus
}
#endif

#endif
