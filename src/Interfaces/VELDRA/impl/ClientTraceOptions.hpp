// The client runtime's reading of a trace option string: the ':'-separated
// tokens that the trace console stores and posts (see TraceFlags.hpp for the
// writer's side). A ':' between double quotes does not separate; a quote
// that is never closed runs to the end of the string, and its token still
// counts by its first character. Only the first 4095 characters are read.
//
// Each token is decided by its first character; others are ignored:
//   A  API 0x40          D  distribution 0x400     a  SQL 0x10
//   c  0x22              d  0x23                   p  packet 0x04
//   s<n>  maximum trace file size n, at least 8192 ("s" alone: nothing)
//   e<code>[/<count>]  stop on error: resets the error counter and sets the
//        code; a code other than 0 switches the rule on, with the count
//        (1 without '/', a negative count 1); "e0/<n>" keeps the count.
// Numbers read as strtol reads them in base 10, clamped to 32 bits.
#ifndef INTERFACES_VELDRA_IMPL_CLIENTTRACEOPTIONS_HPP
#define INTERFACES_VELDRA_IMPL_CLIENTTRACEOPTIONS_HPP

#include <cstdint>

namespace VELDRA {

struct ClientTraceOptions {
  enum { MAX_LENGTH = 4095, MIN_FILE_SIZE = 8192 };

  uint32_t flags;
  int32_t maximumSize;  // 0 when no "s" token carried a size
  bool stopOnError;
  int32_t stopOnErrorCode;
  int32_t stopOnErrorCount;
  bool errorCounterReset;  // an "e" token was read

  // The settings of text (null: none), starting from no flags, no size, no
  // stop rule, and the rule's current code and count. Allocates nothing,
  // raises nothing.
  static ClientTraceOptions read(const char* text, int32_t currentCode, int32_t currentCount);
};

}  // namespace VELDRA

#endif
