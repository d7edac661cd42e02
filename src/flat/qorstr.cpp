// Blank-padded fields and byte ranges.
#include "flat/qorstr.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace {

// Negative lengths become 0 so they act as empty fields.
inline int clamp0(int n) { return n > 0 ? n : 0; }
// Bytes are taken as unsigned so values from 0x80 up sort after ASCII and are never negative when
// searched for.
inline int ub(QOR_CHAR c) { return static_cast<unsigned char>(c); }

// -1, 0 or 1 by the first differing byte (unsigned) of the first n.
int order_prefix(const QOR_CHAR* a, const QOR_CHAR* b, int n) {
    // memcmp's sign is normalized to -1, 0 or 1; n <= 0 compares nothing.
    const int r = n > 0 ? memcmp(a, b, size_t(n)) : 0;
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Orders a used length la of a against lb of b.
int order_used(const QOR_CHAR* a, int la, const QOR_CHAR* b, int lb) {
    const int m = la < lb ? la : lb;
    const int r = order_prefix(a, b, m);
    if (r != 0 || la == lb) return r;
    // With equal prefixes, the longer side's next byte decides and becomes the result itself: "AB"
    // against "ABC" gives -67, the value of 'C'.
    return lb > la ? -ub(b[m]) : ub(a[m]);
}

}  // namespace

extern "C" {

QOR_BOOL strfempty(const QOR_CHAR* f, int len) { return strflen(f, len) == 0; }

QOR_CHAR* strfchr(const QOR_CHAR* f, QOR_CHAR c, int len) {
    if (f == nullptr || len <= 0) return nullptr;
    return static_cast<QOR_CHAR*>(const_cast<void*>(memchr(f, ub(c), size_t(len))));
}

QOR_BOOL strfall(const QOR_CHAR* f, QOR_CHAR filler, int len) {
    return strfallR(reinterpret_cast<const QOR_RAW*>(f), QOR_RAW(filler), len);
}

QOR_BOOL strfallR(const QOR_RAW* f, QOR_RAW filler, int len) {
    // len <= 0 skips the loop, giving 1.
    for (int i = len - 1; i >= 0; --i)
        if (f[i] != filler) return 0;
    return 1;
}

void memctr(QOR_RAW* target, const QOR_RAW* source, int len, const QOR_RAW* table) {
    for (int i = 0; i < len; ++i) target[i] = table[source[i]];
}

void memtr(QOR_RAW* buf, int len, const QOR_RAW* table) {
    // In a single-byte locale no pairs are kept, so every byte goes through the table.
    if (MB_CUR_MAX == 1) {
        memctr(buf, buf, len, table);
        return;
    }
    for (int i = 0; i < len; ++i) {
        // A high byte in the last position has no partner and is translated.
        if ((buf[i] & 0x80) && i + 1 < len) {
            // mbrlen with a fresh state: mblen's hidden state is not thread-safe.
            mbstate_t st;
            memset(&st, 0, sizeof st);
            // Only a character exactly 2 bytes long is kept whole. Any other length, or an invalid
            // sequence, translates the lead byte alone and goes on with the next.
            if (mbrlen(reinterpret_cast<const char*>(buf + i), 2, &st) == 2) {
                ++i;
                continue;
            }
        }
        buf[i] = table[buf[i]];
    }
}

int strz2cpy(QOR_UC* target, const QOR_CHAR* source, int len) {
    return strz2cpyR(reinterpret_cast<QOR_RAW*>(target), reinterpret_cast<const QOR_RAW*>(source),
                     len);
}

int strz2cpyR(QOR_RAW* target, const QOR_RAW* source, int len) {
    int n = 0;
    // Copying stops at the first blank: "AB CD" with len 5 copies 2 bytes and returns 2. The
    // target needs len + 1 bytes.
    while (n < len && source[n] != ' ' && source[n] != '\0') {
        target[n] = source[n];
        ++n;
    }
    target[n] = 0;
    return n;
}

int strflen(const QOR_CHAR* f, int len) {
    if (f == nullptr) return 0;
    int n = clamp0(len);
    while (n > 0 && f[n - 1] == ' ') --n;
    return n;
}

QOR_UC* strca_(QOR_UC* s) {
    for (QOR_UC* p = s; *p; ++p)
        if (*p == '_') *p = ' ';
    return s;
}

QOR_UC* strct_(QOR_UC* s) {
    // Only the trailing run changes: "A_B__" becomes "A_B  ".
    for (size_t n = strlen(s); n > 0 && s[n - 1] == '_'; --n) s[n - 1] = ' ';
    return s;
}

QOR_UC* UcaFindUca(const QOR_UC* seq, int seqlen, const QOR_UC* pat, int patlen) {
    return static_cast<QOR_UC*>(MemFindMem(seq, seqlen, pat, patlen));
}

void* MemFindMem(const void* seq, int seqlen, const void* pat, int patlen) {
    // An empty pattern matches at the start, and a longer pattern is rejected before memmem runs.
    if (patlen <= 0) return const_cast<void*>(seq);
    if (patlen > seqlen) return nullptr;
    return memmem(seq, size_t(seqlen), pat, size_t(patlen));
}

void* MemFindRevMem(const void* seq, int seqlen, const void* pat, int patlen) {
    const char* s = static_cast<const char*>(seq);
    seqlen = clamp0(seqlen);
    if (patlen <= 0) return const_cast<char*>(s + seqlen);
    if (patlen > seqlen) return nullptr;
    // The scan starts where the pattern last fits and steps back: seqlen 5 and patlen 2 try
    // offsets 3, 2, 1, 0. The p == s test comes after the compare, so offset 0 is tried and p
    // never moves before s.
    for (const char* p = s + (seqlen - patlen);; --p) {
        if (memcmp(p, pat, size_t(patlen)) == 0) return const_cast<char*>(p);
        if (p == s) return nullptr;
    }
}

QOR_UC* UcsFindRevUcs(const QOR_UC* s, const QOR_UC* pat) {
    const size_t sl = strlen(s), pl = strlen(pat);
    if (pl == 0) return const_cast<QOR_UC*>(s + sl);
    if (pl > sl) return nullptr;
    for (const QOR_UC* p = s + (sl - pl);; --p) {
        if (memcmp(p, pat, pl) == 0) return const_cast<QOR_UC*>(p);
        if (p == s) return nullptr;
    }
}

void strzcpy(QOR_UC* target, const QOR_CHAR* source, int len) {
    // The target needs n + 1 bytes, at most len + 1.
    const int n = strflen(source, len);
    if (n > 0) memcpy(target, source, size_t(n));
    target[n] = '\0';
}

void strz3cpy(QOR_UC* target, int size, const QOR_CHAR* source, int srclen, QOR_BOOL* fits) {
    const int used = strflen(source, srclen);
    // used < size leaves room for the terminator. Otherwise size - 1 bytes are copied: used 5 with
    // size 4 copies 3 bytes and sets *fits to 0.
    if (used < size) {
        if (used > 0) memcpy(target, source, size_t(used));
        target[used] = '\0';
        if (fits) *fits = 1;
        return;
    }
    if (size > 1) memcpy(target, source, size_t(size - 1));
    if (size > 0) target[size - 1] = '\0';
    if (fits) *fits = 0;
}

void strfcpy(QOR_CHAR* target, const QOR_UC* source, int len) {
    if (target == nullptr || len <= 0) return;
    // strnlen stops at len, so a longer string is cut to the field.
    const size_t n = source ? strnlen(source, size_t(len)) : 0;
    if (n > 0) memcpy(target, source, n);
    memset(target + n, ' ', size_t(len) - n);
}

void strffcpy(QOR_CHAR* target, int tlen, const QOR_CHAR* source, int slen) {
    if (target == nullptr || tlen <= 0) return;
    if (source == nullptr) {
        if (slen != 0) memset(target, ' ', size_t(tlen));
        return;
    }
    // memmove allows overlapping fields. slen 3 with tlen 5 copies 3 bytes and pads 2 blanks; a
    // negative slen copies nothing and blanks the whole field.
    const int n = slen < tlen ? clamp0(slen) : tlen;
    if (n > 0) memmove(target, source, size_t(n));
    memset(target + n, ' ', size_t(tlen - n));
}

QOR_BOOL strffeql(const QOR_CHAR* a, int alen, const QOR_CHAR* b, int blen) {
    if (a == nullptr || b == nullptr) return a == b;
    alen = clamp0(alen);
    blen = clamp0(blen);
    const int m = alen < blen ? alen : blen;
    if (m > 0 && memcmp(a, b, size_t(m)) != 0) return 0;
    // Once the common part matches, the rest of the longer field must be blank, so "AB " with
    // length 3 equals "AB" with length 2.
    return alen > blen ? strfempty(a + m, alen - m) : strfempty(b + m, blen - m);
}

QOR_BOOL strfeql(const QOR_CHAR* f, const QOR_UC* s, int len) {
    if (f == nullptr || s == nullptr) return f == s;
    const int n = strflen(f, len);
    // The lengths must agree exactly, so trailing blanks in s count.
    return size_t(n) == strlen(s) && (n == 0 || memcmp(f, s, size_t(n)) == 0);
}

int strffcmp(const QOR_CHAR* a, int alen, const QOR_CHAR* b, int blen) {
    if (a && b && alen > 0 && blen > 0) return order_used(a, strflen(a, alen), b, strflen(b, blen));
    // With one side null or of length <= 0, the other side's first byte decides even when it is a
    // blank: a field "  " against a null field gives 32.
    if (a && alen > 0) return ub(a[0]);
    // A negative length is an empty field here too: b[0] need not exist.
    if (b && blen > 0) return -ub(b[0]);
    return 0;
}

int strfcmp(const QOR_CHAR* f, const QOR_UC* s, int len) {
    if (s == nullptr) return f && len > 0 ? ub(f[0]) : 0;
    if (f == nullptr || len <= 0) return -ub(s[0]);
    // The whole length of s is used, so its trailing blanks are not trimmed.
    return order_used(f, strflen(f, len), s, int(strlen(s)));
}

}  // extern "C"
