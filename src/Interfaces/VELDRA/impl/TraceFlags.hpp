// The trace flag string: one client trace configuration as a short text of
// ':'-separated one-letter tokens (e.g. "c:a:p1000:s8192:e-10108/2"), shared
// by the console, the stored settings records, the trace control file and the
// client runtime.
//
// Token order as written (a reader accepts any order; a later token wins):
//   c call   A api   d debug   D distribution   a sql   z compressed
//   G<n> profile action (1 reset, 2 collect)   T timestamp
//   p<n> packet trace with packet size   s<n> trace file size (> 0 only)
//   e<code>[/<count>] stop on error (count written only when not 0)
// A field at its default writes no token, so the defaults are "".
#ifndef INTERFACES_VELDRA_IMPL_TRACEFLAGS_HPP
#define INTERFACES_VELDRA_IMPL_TRACEFLAGS_HPP

#include <cstdint>

#include "Interfaces/VELDRA/impl/TraceSharedMemory.hpp"
#include "duz/string"

namespace VELDRA {

// The size written at the start of str (strtol with base 0: blanks, sign,
// 0x hexadecimal, leading-0 octal; clamped to the 32-bit range), optionally
// followed by blanks and a unit K, M or G (times 2^10, 2^20, 2^30, computed as
// a 32-bit shift that wraps: "4G" is 0, "2G" is INT32_MIN), an optional 'b' or
// 'B' and trailing blanks. At most len characters are examined; the text's
// terminator also ends it. Returns -1 when anything else follows the number;
// "K" alone is 0. Blanks are the C locale's white space, whatever the locale.
int32_t strtosize(const char* str, int len);

// Reads a decimal number as strtol with base 10 does (trailing characters
// ignored, 0 when there is none), clamped to the 32-bit range on every build.
int32_t strtoint32(const char* str, const char** end = nullptr);

class TraceFlags {
 public:
  // Longest text read by the parsing constructor; the rest is ignored.
  enum { MAX_PARSED_LENGTH = 4095 };

  TraceFlags();
  TraceFlags(const TraceFlags&) = default;
  TraceFlags& operator=(const TraceFlags&) = default;
  // The defaults, then the tokens of the NUL-terminated text flags. Unknown
  // letters (among them 'R') and arguments of letters that take none are
  // ignored; unreadable numbers leave the documented fall-backs. Works in a
  // fixed buffer on the stack: allocates nothing, raises nothing.
  explicit TraceFlags(const char* flags);

  // The flag string of the fields in the fixed token order, in the client
  // library's allocator.
  duz::string toString() const;

  bool m_call;
  bool m_api;
  bool m_debug;
  TraceSharedMemory::ProfileAction m_profile;
  bool m_packet;
  bool m_sql;
  bool m_distribution;
  int32_t m_packetsize;  // bytes of one traced packet
  int32_t m_filesize;    // bytes of the trace file, -1 unlimited
  bool m_timestamp;
  bool m_stop_on_error;
  int32_t m_errorcode;
  int32_t m_errorcount;  // 0: not given
  bool m_compressed;

 private:
  void setDefaults_();
  void readToken_(char letter, const char* arg, int restOfInput);
};

}  // namespace VELDRA

#endif
