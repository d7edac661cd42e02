// Basis::crashImpl: the end of the process when the runtime meets a state it
// cannot continue from.
//
// The crash writes a report (the place, the reason and every exception
// registered on the thread) into a trace statement of the runtime's topic
// and, when debug break is on, to standard error; then it raises SIGABRT and
// SIGSEGV. Should the process survive both (a host that ignores or catches
// them), the dispositions are reset to their defaults, SIGABRT is raised
// once more, and the process finally ends with _exit(134).
#ifndef BASISCLIENT_CRASH_HPP
#define BASISCLIENT_CRASH_HPP

#include <exception>

#include "duz/bad_alloc"
#include "duz/exception"
#include "duz/iosfwd"

namespace Basis {

[[noreturn]] void crashImpl(const char* file, int line, const char* detail,
                            const duz::exception& reason);
[[noreturn]] void crashImpl(const char* file, int line, const duz::exception& reason);
[[noreturn]] void crashImpl(const char* file, int line, const char* detail,
                            const duz::bad_alloc& reason);
[[noreturn]] void crashImpl(const char* file, int line, const duz::bad_alloc& reason);
// ERR_BASE_CRASH with "reason" = the text.
[[noreturn]] void crashImpl(const char* file, int line, const char* reason);
// ERR_BASE_CRASH with "reason" = what().
[[noreturn]] void crashImpl(const char* file, int line, const std::exception& reason);
// ERR_BASE_CRASH_DETAIL with "reason" = what() and "detail".
[[noreturn]] void crashImpl(const char* file, int line, const char* detail,
                            const std::exception& reason);

namespace impl {
// The report, line by line, each line flushed. Public for the tests.
void writeCrashReport(duz::ostream& os, const char* file, int line, const char* detail,
                      const duz::exception& reason);
// The final step alone: the signals and, should they return, _exit.
[[noreturn]] void endProcess();
}  // namespace impl

}  // namespace Basis

#endif
