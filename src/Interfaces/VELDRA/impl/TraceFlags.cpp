#include "Interfaces/VELDRA/impl/TraceFlags.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Interfaces/tools/Configuration.hpp"

namespace VELDRA {

namespace {

// White space of the C locale; the console never changes its locale, but a
// library caller may have, and the format must not follow it.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The numbers of the format and the command line are 32-bit on every build:
// a value beyond that range reads as the nearest 32-bit value, as strtol does
// where long has 32 bits.
int32_t clamp32(long v) {
  if (v > long(INT32_MAX)) return INT32_MAX;
  if (v < long(INT32_MIN)) return INT32_MIN;
  return int32_t(v);
}

// 0..35 for a digit or letter, 36 for anything else.
unsigned digitValue(char c) {
  if (c >= '0' && c <= '9') return unsigned(c - '0');
  if (c >= 'a' && c <= 'z') return unsigned(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z') return unsigned(c - 'A' + 10);
  return 36;
}

int unitShift(char c) {
  switch (c) {
    case 'K': case 'k': return 10;
    case 'M': case 'm': return 20;
    case 'G': case 'g': return 30;
    default: return -1;
  }
}

}  // namespace

int32_t strtoint32(const char* str, const char** end) {
  char* stop = nullptr;
  long v = std::strtol(str, &stop, 10);
  if (end != nullptr) *end = stop;
  return clamp32(v);
}

int32_t strtosize(const char* str, int len) {
  // Only the first n characters may be read: the text need not be
  // terminated within len, so strtol, which reads to the terminator, is not
  // used. The number is read as strtol reads it in base 0.
  const size_t n = len > 0 ? strnlen(str, size_t(len)) : 0;
  size_t i = 0;
  while (i < n && isBlank(str[i])) ++i;
  bool negative = false;
  if (i < n && (str[i] == '+' || str[i] == '-')) negative = str[i++] == '-';
  unsigned base = 10;
  if (i < n && str[i] == '0') {
    base = 8;
    if (i + 2 < n && (str[i + 1] == 'x' || str[i + 1] == 'X') && digitValue(str[i + 2]) < 16) {
      base = 16;
      i += 2;
    }
  }
  const size_t digits = i;
  uint64_t magnitude = 0;  // held at 2^32 at most: beyond that it clamps alike
  for (; i < n && digitValue(str[i]) < base; ++i) {
    magnitude = magnitude * base + digitValue(str[i]);
    if (magnitude > (uint64_t(1) << 32)) magnitude = uint64_t(1) << 32;
  }
  int32_t number = 0;
  if (i == digits) {
    i = 0;  // no number: as strtol, nothing was read, not even the blanks
  } else {
    const int64_t value = negative ? -int64_t(magnitude) : int64_t(magnitude);
    number = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : int32_t(value);
  }

  while (i < n && isBlank(str[i])) ++i;
  if (i == n) return number;
  const int shift = unitShift(str[i++]);
  if (shift < 0) return -1;
  // Unsigned shift: the product wraps in 32 bits instead of overflowing.
  const int32_t product = int32_t(uint32_t(number) << shift);
  if (i < n && (str[i] == 'b' || str[i] == 'B')) ++i;
  while (i < n && isBlank(str[i])) ++i;
  return i == n ? product : -1;
}

TraceFlags::TraceFlags() { setDefaults_(); }

TraceFlags::TraceFlags(const char* flags) {
  setDefaults_();
  char buffer[MAX_PARSED_LENGTH + 1];
  size_t length = strnlen(flags, MAX_PARSED_LENGTH);
  memcpy(buffer, flags, length);
  buffer[length] = '\0';
  char* const end = buffer + length;
  char* token = buffer;
  while (*token != '\0') {
    char* colon = strchr(token, ':');
    if (colon != nullptr) *colon = '\0';
    readToken_(token[0], token + 1, int(end - (token + 1)));
    if (colon == nullptr) break;
    token = colon + 1;
  }
}

void TraceFlags::setDefaults_() {
  m_call = false;
  m_api = false;
  m_debug = false;
  m_profile = TraceSharedMemory::PROFILE_NOTSET;
  m_packet = false;
  m_sql = false;
  m_distribution = false;
  m_packetsize = 1000;
  m_filesize = -1;
  m_timestamp = false;
  m_stop_on_error = false;
  m_errorcode = 0;
  m_errorcount = 0;
  m_compressed = false;
}

void TraceFlags::readToken_(char letter, const char* arg, int restOfInput) {
  switch (letter) {
    case 'c': m_call = true; break;
    case 'A': m_api = true; break;
    case 'd': m_debug = true; break;
    case 'D': m_distribution = true; break;
    case 'a': m_sql = true; break;
    case 'T': m_timestamp = true; break;
    case 'z': m_compressed = true; break;
    case 'G':
      if (*arg != '\0') {
        int32_t v = strtosize(arg, restOfInput);
        m_profile = (v == TraceSharedMemory::PROFILE_RESET || v == TraceSharedMemory::PROFILE_COLLECT)
                        ? TraceSharedMemory::ProfileAction(v)
                        : TraceSharedMemory::PROFILE_NOTSET;
      }
      break;
    case 'p':
      if (*arg != '\0') {
        int32_t v = strtosize(arg, restOfInput);
        m_packetsize = v > 0 ? v : 1000;
      }
      m_packet = true;
      break;
    case 's':
      if (*arg != '\0') {
        int32_t v = strtosize(arg, restOfInput);
        m_filesize = (v == -1 || v > 8191) ? v : 8192;
      }
      break;
    case 'e': {
      // The token is a terminated piece of the working buffer, so '/' can be
      // cut in place.
      char* slash = strchr(const_cast<char*>(arg), '/');
      if (slash != nullptr) *slash = '\0';
      m_errorcode = strtoint32(arg);
      if (m_errorcode != 0) {
        m_stop_on_error = true;
        if (slash != nullptr) {
          int32_t count = strtoint32(slash + 1);
          m_errorcount = count < 0 ? 0 : count;
        }
      }
      break;
    }
    default:
      break;
  }
}

duz::string TraceFlags::toString() const {
  // Every token together stays far below this: 11 tokens, 3 numbers of at
  // most 11 characters and one pair of them.
  char text[128];
  size_t n = 0;
  auto put = [&](const char* format, int32_t a = 0, int32_t b = 0) {
    if (n != 0) text[n++] = ':';
    n += size_t(snprintf(text + n, sizeof(text) - n, format, int(a), int(b)));
  };
  if (m_call) put("c");
  if (m_api) put("A");
  if (m_debug) put("d");
  if (m_distribution) put("D");
  if (m_sql) put("a");
  if (m_compressed) put("z");
  if (m_profile != TraceSharedMemory::PROFILE_NOTSET) put("G%d", m_profile);
  if (m_timestamp) put("T");
  if (m_packet) put("p%d", m_packetsize);
  if (m_filesize > 0) put("s%d", m_filesize);
  if (m_stop_on_error) {
    if (m_errorcount != 0)
      put("e%d/%d", m_errorcode, m_errorcount);
    else
      put("e%d", m_errorcode);
  }
  return duz::string(text, n, clientlib_allocator());
}

}  // namespace VELDRA
