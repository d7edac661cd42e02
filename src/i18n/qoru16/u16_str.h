// 16-bit (QOR_UTF16) counterparts of the standard string and memory
// functions (suffix U16), bounded variants for 16-bit units (_sU16) and bytes
// (_sRFB), and reentrant tokenizers. Units compare as unsigned 16-bit numbers;
// nothing here interprets surrogates or case. Lengths are size_t in units for
// U16 and in bytes for RFB; s1max is a destination's capacity, terminator
// included.
//
// Bounded functions return 0 or ERANGE (a destination too small or not
// terminated within s1max) and leave errno alone.
//
// The length scans and terminated copies read aligned 32-bit words once the
// source is 4-byte aligned; a word is never read past the one that holds the
// terminator, so a scan never touches a page it may not.
#ifndef I18N_QORU16_U16_STR_H
#define I18N_QORU16_U16_STR_H

#include <stddef.h>

#include "flat/qortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

size_t strlenU16(const QOR_UTF16* s);
size_t strnlenU16(const QOR_UTF16* s, size_t maxsize);
size_t strnlenRFB(const char* s, size_t maxsize);
QOR_UTF16* strcpyU16(QOR_UTF16* dest, const QOR_UTF16* src);
// At most n units, padded with 0 up to n; no terminator when src has n or more.
QOR_UTF16* strncpyU16(QOR_UTF16* dest, const QOR_UTF16* src, size_t n);
QOR_UTF16* strcatU16(QOR_UTF16* dest, const QOR_UTF16* src);
// Appends at most n units and a terminator.
QOR_UTF16* strncatU16(QOR_UTF16* dest, const QOR_UTF16* src, size_t n);
int strcmpU16(const QOR_UTF16* s1, const QOR_UTF16* s2);
int strncmpU16(const QOR_UTF16* s1, const QOR_UTF16* s2, size_t n);
// c = 0 finds the terminator.
QOR_UTF16* strchrU16(const QOR_UTF16* s, int c);
QOR_UTF16* strrchrU16(const QOR_UTF16* s, int c);
size_t strspnU16(const QOR_UTF16* s, const QOR_UTF16* accept);
size_t strcspnU16(const QOR_UTF16* s, const QOR_UTF16* reject);
QOR_UTF16* strpbrkU16(const QOR_UTF16* s, const QOR_UTF16* accept);
QOR_UTF16* strstrU16(const QOR_UTF16* haystack, const QOR_UTF16* needle);
// malloc'd copy; null when memory ran out.
QOR_UTF16* strdupU16(const QOR_UTF16* s);

// Tokenizers. With s null the scan resumes at *save_ptr; when that is null
// too, errno becomes EINVAL and null is returned. After the token that ends
// the string *save_ptr is null.
QOR_UTF16* strtok_rU16(QOR_UTF16* s, const QOR_UTF16* delim, QOR_UTF16** save_ptr);
char* strtok_rRFB(char* s, const char* delim, char** save_ptr);
// One saved position for the whole process (not thread-safe); after the last
// token it rests on the terminator, so further calls return null.
QOR_UTF16* strtokU16(QOR_UTF16* s, const QOR_UTF16* delim);

// Widens bytes (zero-extended, unchecked) until a NUL is copied or len units
// are written; the units before the NUL, or len without terminator.
size_t ascii7bitToU16(QOR_UTF16* dest, const char* src, size_t len);

int memcmpU16(const QOR_UTF16* s1, const QOR_UTF16* s2, size_t n);
QOR_UTF16* memchrU16(const QOR_UTF16* s, int c, size_t n);
QOR_UTF16* memsetU16(QOR_UTF16* s, int c, size_t n);

// Copies src with its terminator when it fits, else dst[0] = 0 and ERANGE.
// s1max 0 writes nothing and returns 0.
int strcpy_sU16(QOR_UTF16* dst, size_t s1max, const QOR_UTF16* src);
int strcpy_sRFB(char* dst, size_t s1max, const char* src);
// At most min(n, s1max - 1) units, always terminated; 0 also when cut. The
// limit n + 1 capped at s1max: when it is 0 nothing is written.
int strncpy_sU16(QOR_UTF16* dst, size_t s1max, const QOR_UTF16* src, size_t n);
int strncpy_sRFB(char* dst, size_t s1max, const char* src, size_t n);
// ERANGE with dest unchanged when dest has no terminator within s1max; when
// the whole result does not fit, dest[0] = 0 and ERANGE.
int strcat_sU16(QOR_UTF16* dest, size_t s1max, const QOR_UTF16* src);
int strcat_sRFB(char* dest, size_t s1max, const char* src);
// With r = s1max - strlen(dest): when n >= r and src has r or more units,
// dest[0] = 0 and ERANGE; otherwise at most n units are appended and ended.
int strncat_sU16(QOR_UTF16* dest, size_t s1max, const QOR_UTF16* src, size_t n);
int strncat_sRFB(char* dest, size_t s1max, const char* src, size_t n);
// n <= s1max: copies n units (bytes); else clears s1max of them and ERANGE.
int memcpy_sU16(QOR_UTF16* s1, size_t s1max, const QOR_UTF16* s2, size_t n);
int memcpy_sRFB(void* s1, size_t s1max, const void* s2, size_t n);
int memmove_sU16(QOR_UTF16* s1, size_t s1max, const QOR_UTF16* s2, size_t n);
int memmove_sRFB(void* s1, size_t s1max, const void* s2, size_t n);

// Native-character interface: the native character is 8-bit in this build, so
// these do nothing and return 0 or null, except the memory and allocation
// functions, which are the platform's.
size_t strlenU(const QOR_UC* s);
QOR_UC* strcatU(QOR_UC* dest, const QOR_UC* src);
QOR_UC* strchrU(const QOR_UC* s, int c);
int strcmpU(const QOR_UC* s1, const QOR_UC* s2);
QOR_UC* strcpyU(QOR_UC* dest, const QOR_UC* src);
size_t strcspnU(const QOR_UC* s, const QOR_UC* reject);
QOR_UC* strdupU(const QOR_UC* s);
QOR_UC* strncatU(QOR_UC* dest, const QOR_UC* src, size_t n);
int strncmpU(const QOR_UC* s1, const QOR_UC* s2, size_t n);
QOR_UC* strncpyU(QOR_UC* dest, const QOR_UC* src, size_t n);
QOR_UC* strpbrkU(const QOR_UC* s, const QOR_UC* accept);
QOR_UC* strrchrU(const QOR_UC* s, int c);
size_t strspnU(const QOR_UC* s, const QOR_UC* accept);
QOR_UC* strstrU(const QOR_UC* haystack, const QOR_UC* needle);
QOR_UC* strtokU(QOR_UC* s, const QOR_UC* delim);
QOR_UC* strtok_rU(QOR_UC* s, const QOR_UC* delim, QOR_UC** save_ptr);
int memcmpU(const void* s1, const void* s2, size_t n);
void* memchrU(const void* s, int c, size_t n);
void* memsetU(void* s, int c, size_t n);
void* memcpyU(void* dest, const void* src, size_t n);
void* memmoveU(void* dest, const void* src, size_t n);
void* mallocU(size_t size);
void* callocU(size_t count, size_t size);
void* reallocU(void* p, size_t size);

#ifdef __cplusplus
}
#endif

#endif
