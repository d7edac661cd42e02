// Writing QOR_UTF16 text onto stdio streams as UTF-8, one unit at a time
// (a surrogate, paired or not, becomes its own 3-byte sequence). Bytes go
// into the stream's buffer through putc_unlocked; a byte its overflow refuses
// is a write error.
#ifndef I18N_QORU16_U16_PUT_H
#define I18N_QORU16_U16_PUT_H

#include <stddef.h>
#include <stdio.h>

#include "flat/qortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes size * count units without the stream's lock. Returns count when
// all were written; on a write error (size_t)-1 when flPut is set, else the
// complete elements written. *byte_cnt (may be null) gets the bytes written,
// those of a cut unit included. size * count = 0 writes nothing and returns 0.
size_t fwrite_unlockedU16(const QOR_UTF16* p, size_t size, size_t count, FILE* stream, size_t* byte_cnt,
                          int flPut);
// The same under the stream's lock, flPut off.
size_t fwriteU16_impl(const QOR_UTF16* p, size_t size, size_t count, FILE* stream, size_t* byte_cnt);
size_t u16_fwriteU(const QOR_UTF16* p, size_t size, size_t count, FILE* stream, size_t* byte_cnt);
size_t u16_fwriteU16(const QOR_UTF16* p, size_t size, size_t count, FILE* stream, size_t* byte_cnt);
size_t fwriteU16(const QOR_UTF16* p, size_t size, size_t count, FILE* stream);

// Writes the low 16 bits of wc as one unit; wc, or EOF on a write error.
int putc_unlockedU16(int wc, FILE* stream);
int fputcU16(int wc, FILE* stream);
// The string without its terminator, under the stream's lock; the bytes
// written, or -1.
int fputsU16(const QOR_UTF16* s, FILE* stream);
// The string and a newline on standard output; the bytes written, or -1.
int putsU16(const QOR_UTF16* s);

// Native-character interface: the native character is 8-bit here, so these
// do nothing and return 0.
int fputcU(int c, FILE* stream);
int fputsU(const QOR_UC* s, FILE* stream);
int putsU(const QOR_UC* s);

#ifdef __cplusplus
}
#endif

#endif
