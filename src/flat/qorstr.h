// Blank-padded fields and byte ranges.
//
// A field is a pointer and a length in characters, never NUL-terminated and
// padded on the right with blanks (0x20); its used length is the length less
// the trailing blanks. Lengths are int; 0 or less is an empty field unless a
// function says otherwise. Bytes are compared and looked up as unsigned. The
// caller guarantees the memory a length describes; functions that produce a
// string need room for the characters plus the terminator.
#ifndef FLAT_QORSTR_H
#define FLAT_QORSTR_H

#include "flat/qortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 when every character is a blank (also for length <= 0).
QOR_BOOL strfempty(const QOR_CHAR* f, int len);
// First occurrence of c in the field, else null.
QOR_CHAR* strfchr(const QOR_CHAR* f, QOR_CHAR c, int len);
// 1 when every character equals the filler (also for length <= 0).
QOR_BOOL strfall(const QOR_CHAR* f, QOR_CHAR filler, int len);
QOR_BOOL strfallR(const QOR_RAW* f, QOR_RAW filler, int len);

// target[i] = table[source[i]] for i < len.
void memctr(QOR_RAW* target, const QOR_RAW* source, int len, const QOR_RAW* table);
// Translates buf in place through table. Under a multibyte locale a byte with
// the high bit set that starts a 2-byte character, with the following byte,
// is kept as it is.
void memtr(QOR_RAW* buf, int len, const QOR_RAW* table);

// Copies up to the first blank or NUL, at most len characters, terminates the
// target and returns the number copied.
int strz2cpy(QOR_UC* target, const QOR_CHAR* source, int len);
int strz2cpyR(QOR_RAW* target, const QOR_RAW* source, int len);

// Used length; 0 for a null field or len <= 0.
int strflen(const QOR_CHAR* f, int len);

// Every '_' becomes a blank; returns s.
QOR_UC* strca_(QOR_UC* s);
// The trailing run of '_' becomes blanks; returns s.
QOR_UC* strct_(QOR_UC* s);

// First occurrence of pat in seq; seq itself for an empty pattern; null when
// absent or when the pattern is longer.
QOR_UC* UcaFindUca(const QOR_UC* seq, int seqlen, const QOR_UC* pat, int patlen);
void* MemFindMem(const void* seq, int seqlen, const void* pat, int patlen);
// Last occurrence; seq + seqlen for an empty pattern.
void* MemFindRevMem(const void* seq, int seqlen, const void* pat, int patlen);
// Last occurrence of a string in a string; the terminator's position for an
// empty pattern.
QOR_UC* UcsFindRevUcs(const QOR_UC* s, const QOR_UC* pat);

// The used part of the field as a string (empty for blanks or len <= 0).
void strzcpy(QOR_UC* target, const QOR_CHAR* source, int len);
// Bounded strzcpy into size bytes; *fits (when given) is 1 when the whole used
// part was copied, else 0 (the target then holds a truncated string, or
// nothing at all for size <= 0).
void strz3cpy(QOR_UC* target, int size, const QOR_CHAR* source, int srclen, QOR_BOOL* fits);
// String into a field of len characters, blank-filled; no terminator. A null
// source gives a field of blanks.
void strfcpy(QOR_CHAR* target, const QOR_UC* source, int len);
// Field into field, truncated or blank-filled. A null source blanks the
// target when its length is not 0, else leaves it alone.
void strffcpy(QOR_CHAR* target, int tlen, const QOR_CHAR* source, int slen);

// Field equality ignoring trailing blanks; with a null pointer, 1 only when
// both pointers are equal.
QOR_BOOL strffeql(const QOR_CHAR* a, int alen, const QOR_CHAR* b, int blen);
QOR_BOOL strfeql(const QOR_CHAR* f, const QOR_UC* s, int len);
// Orders two fields (trailing blanks ignored): negative, 0 or positive; where
// one used part is a prefix of the other, the first extra character decides.
int strffcmp(const QOR_CHAR* a, int alen, const QOR_CHAR* b, int blen);
int strfcmp(const QOR_CHAR* f, const QOR_UC* s, int len);

#ifdef __cplusplus
}
#endif

#endif
