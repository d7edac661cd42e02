// What the stand-in's units share: the calling thread's error state, the
// library's trace output, its settings, option arrays and text helpers.
// Nothing here includes OpenSSL (see OpenSSL.hpp for the units that call it).
#ifndef PLATFORM_LOCKWELLCORE_INTERNAL_HPP
#define PLATFORM_LOCKWELLCORE_INTERNAL_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "Crypto/Provider/LockwellCore/LockwellCoreRAW.h"

// Every function of the interface is defined with this in front.
#define LWL_API extern "C" __attribute__((visibility("default")))

namespace lwl {

using namespace LockwellCoreRAW;

// ---- errors of the calling thread ----------------------------------------
// Records a failure: code, one line "function: text" on the thread's error
// stack (kept for SSL_API_print_error) and a trace line at error level.
// Returns code so that callers can write `return fail(...)`.
int32_t fail(int32_t code, const char* function, const std::string& text);
// The standard answer of a function this library does not offer.
int32_t notSupported(const char* function);
void clearErrors();
int32_t lastError();
const std::string& lastErrorText();
const std::vector<std::string>& errorLines();
void setTlsError(int32_t code);
int32_t tlsError();

// ---- trace output through the registered callbacks --------------------------
enum TraceType : int32_t { TraceError = 1, TraceWarning = 2, TraceInfo = 3, TraceDebug = 5 };
void trace(TraceType type, const char* function, const std::string& text);

// ---- settings ------------------------------------------------------------
bool initialized();
// The PSE file for a name: absolute names as they are, others below the
// PSE directory. Empty when the name is empty or no directory is known.
std::string psePath(const char* name, uint32_t length);
std::string text(const char* s, uint32_t length);  // length 0: up to the terminator

// ---- option arrays of the PSE commands -------------------------------------
struct Options {
  std::vector<std::string> flags;                           // options without value
  std::vector<std::pair<std::string, std::string>> values;  // options with a value
  std::vector<std::string> positional;
  bool has(const char* flag) const;
  const std::string* value(const char* option) const;
};
// Splits argv; withValue lists the options that take the next entry.
// False for a missing value or a null entry.
bool parseOptions(int32_t argc, char** argv, const std::vector<std::string>& withValue, Options& out);

// A copy in memory from malloc (freed by aux_free_String), or null.
char* dupString(const std::string& s);

}  // namespace lwl

#endif
