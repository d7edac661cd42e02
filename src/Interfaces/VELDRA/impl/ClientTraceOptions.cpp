/*
 * Splits an option string into ':'-separated tokens on a bounded local copy, NUL-terminating each
 * token in place. readToken folds each token into a ClientTraceOptions that read has set to
 * defaults. Tokens beginning with 'e' go on to readStopRule.
 */
#include "Interfaces/VELDRA/impl/ClientTraceOptions.hpp"

#include <cstring>

#include "Interfaces/VELDRA/impl/TraceFlags.hpp"

namespace VELDRA {

namespace {

// Examples: "100" gives code 100, rule on, count 1; "100/5" gives count 5; "100/-3" gives count 1;
// "0/7" gives code 0 and keeps the count passed to read; "0" gives code 0 and count 1, and the
// rule stays as read set it.
void readStopRule(const char* arg, ClientTraceOptions& o) {
  o.errorCounterReset = true;
  o.stopOnErrorCode = strtoint32(arg);
  const char* slash = strchr(arg, '/');
  if (slash == nullptr) {
    if (o.stopOnErrorCode != 0) o.stopOnError = true;
    o.stopOnErrorCount = 1;
    return;
  }
  if (o.stopOnErrorCode == 0) return;
  o.stopOnError = true;
  const int32_t count = strtoint32(slash + 1);
  o.stopOnErrorCount = count < 0 ? 1 : count;
}

// token: one NUL-terminated token, not empty.
void readToken(const char* token, ClientTraceOptions& o) {
  switch (token[0]) {
    case 'A': o.flags |= 0x40; break;
    case 'D': o.flags |= 0x400; break;
    case 'a': o.flags |= 0x10; break;
    case 'c': o.flags |= 0x22; break;
    case 'd': o.flags |= 0x23; break;
    case 'p': o.flags |= 0x04; break;
    case 's':
      // "s100" becomes 8192 through the clamp; "s" alone leaves maximumSize at 0.
      if (token[1] != '\0') {
        const int32_t size = strtoint32(token + 1);
        o.maximumSize =
            size < int32_t(ClientTraceOptions::MIN_FILE_SIZE) ? int32_t(ClientTraceOptions::MIN_FILE_SIZE) : size;
      }
      break;
    case 'e': readStopRule(token + 1, o); break;
    default: break;
  }
}

}  // namespace

ClientTraceOptions ClientTraceOptions::read(const char* text, int32_t currentCode, int32_t currentCount) {
  ClientTraceOptions o;
  o.flags = 0;
  o.maximumSize = 0;
  o.stopOnError = false;
  o.stopOnErrorCode = currentCode;
  o.stopOnErrorCount = currentCount;
  o.errorCounterReset = false;
  // A null text yields the defaults: no flags, size 0, rule off, current code and count.
  if (text == nullptr) return o;
  char work[MAX_LENGTH + 1];
  // Text past MAX_LENGTH characters is dropped, so work always has room for the terminator.
  const size_t length = strnlen(text, MAX_LENGTH);
  memcpy(work, text, length);
  work[length] = '\0';
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    bool quoted = false;
    // Quote characters stay inside the token. In "a:s\"x:y\":p" the quoted ':' does not split, so
    // there are three tokens.
    for (; end < length; ++end) {
      if (work[end] == '"')
        quoted = !quoted;
      else if (work[end] == ':' && !quoted)
        break;
    }
    work[end] = '\0';
    // Empty tokens, as in "::", are skipped. The final token already ends at work[length], and
    // start then passes length, which ends the loop.
    if (end > start) readToken(work + start, o);
    start = end + 1;
  }
  return o;
}

}  // namespace VELDRA
