// Legacy formatted output: a printf-like engine that reads an ASCII format,
// takes its text arguments in any descriptor's encoding and writes in any
// descriptor's encoding. Nothing is allocated or thrown; at most the given
// number of bytes is written.
//
// Differences from printf: "0x" for %#x and %#X (lower-case x) also for 0;
// %p and %P print the pointer's digits as %lx and %lX (no prefix);
// "NaNQ", "+Inf" and "+Den" for not-a-number, infinities and subnormal
// values; %g keeps trailing zeros; %S reads native UCS-2 text, %U UTF-8, and
// the flag "=" takes a support::UC::char_encoding argument naming the
// encoding of the next text argument; "'" counts widths and precisions of
// texts in bytes; %r and %R dump bytes in hexadecimal; the size letter "q"
// reads 64-bit integers, "l" long integers and "L" long double.
#ifndef SUPPORT_LEGACY_VSP77_HPP
#define SUPPORT_LEGACY_VSP77_HPP

#include <cstdarg>
#include <cstdint>

#include "Interfaces/VELDRA/impl/support/stringhandling_legacy.hpp"

namespace support {
namespace legacy {

struct tsp77_printfFlags {
  std::int32_t justifyLeft;
  std::int32_t sign;
  std::int32_t space;
  std::int32_t alternate;
  std::int32_t zeros;
  std::int32_t byteScale;
  const tsp77encoding* inputEncoding;
};

struct tsp77_printfFormat {
  std::uint32_t width;
  std::uint32_t precision;  // 0xFFFF: not given
  char argSize;             // 'L', 'h', 'l', 'q' or 0
  char argChar;
  tsp77_printfFlags flags;
  const tsp77encoding* encoding;  // of the output
};
typedef tsp77_printfFormat t_sp77printfFormat;

extern const char lowDigits[18];  // "0123456789abcdefx"
extern const char upDigits[18];   // "0123456789ABCDEFx"
extern const char c_nullString[7];  // "(null)"

struct tsp77_printfState;
// One conversion: the bytes written, or 0xFFFF for an error.
struct tjk_convFunctionStruct {
  int (*f)(tsp77_printfState& state, tsp77_printfFormat& format);
};
extern const tjk_convFunctionStruct sp77_convLower[26];
extern const tjk_convFunctionStruct sp77_convUpper[26];

// Terminating forms: the result is the bytes written without terminator, or
// -1 after an error (an invalid descriptor included); a length of 0 (or less)
// gives 0 and writes nothing.
int sp77sprintf(char* buffer, unsigned long bufferLength, const char* format, ...);
int sp77vsprintf(char* buffer, int bufferLength, const char* format, va_list args);
int sp77sprintfUnicode(const tsp77encoding* encoding, void* buffer, int bufferLength, const char* format, ...);
int sp77vsprintfUnicode(const tsp77encoding* encoding, void* buffer, int bufferLength, const char* format,
                        va_list args);
// Also terminating (the engine of sp77vsprintfUnicode).
int sp77vsprintfUnicodeBuffer(const tsp77encoding* encoding, void* buffer, int bufferLength, const char* format,
                              va_list args);
// Not terminating: after an error the result is the number of conversions
// that had succeeded, negated.
int sp77sprintfBuffer(char* buffer, unsigned long bufferLength, const char* format, ...);
int sp77vsprintfBuffer(char* buffer, int bufferLength, const char* format, va_list args);
int sp77sprintfUnicodeBuffer(const tsp77encoding* encoding, void* buffer, int bufferLength, const char* format,
                             ...);

}  // namespace legacy
}  // namespace support

#endif
