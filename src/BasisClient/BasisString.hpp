// Bounded string functions that never overrun their buffers, an ASCII
// case-insensitive compare with its own order, and a matcher for
// comma-separated lists.
#ifndef BASISCLIENT_BASISSTRING_HPP
#define BASISCLIENT_BASISSTRING_HPP

#include <cstdarg>
#include <cstddef>

namespace Basis {

// ASCII compare without case. Bytes are folded to lower case and ordered
// from 'A' (65) upward, with the bytes 0 to 64 (digits, blanks, most
// punctuation and the terminating zero) after all of them: "a" < "0" and
// "ab" < "a". Maps of the data-source files are ordered by it.
int strcasecmp(const char* s1, const char* s2);
// glibc's functions.
int strncasecmp(const char* s1, const char* s2, size_t maxCount);
int strcmp(const char* s1, const char* s2);
int strncmp(const char* s1, const char* s2, size_t maxCount);

// Copies at most destSize - 1 characters and terminates; returns the number
// copied. A null src copies nothing; destSize 0 writes nothing.
size_t strncpy(char* dest, const char* src, size_t destSize);
// Appends what fits and terminates in the last byte. A dest already at least
// destSize long stops the process through the host's abort hook.
void strncat(char* dest, const char* src, size_t destSize);
// vsnprintf that returns what it stored: the length, or bufSize - 1 when the
// text was cut; 0 (and an empty buffer) on an output error. A null buffer,
// bufSize 0 or a null format stop the process through the host's abort hook.
size_t vsnprintf(char* buffer, size_t bufSize, const char* format, va_list args);
size_t snprintf(char* buffer, size_t bufSize, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

enum ListScanFlags {
  LSFLAG_IGNORECASE = 1,  // compare with strncasecmp
  LSFLAG_WILDCARD = 2     // "!" negates an entry, a trailing "*" makes it a prefix
};

// Matches value against the comma-separated list. Without wildcards the
// first exact entry decides. With them, prefix entries set the result (a
// negative one returns false at once) and the scan goes on; an exact entry
// decides at once. False for a null list.
bool listscan(const char* list, const char* value, int flags);

}  // namespace Basis

#endif
