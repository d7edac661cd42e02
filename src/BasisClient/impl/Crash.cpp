// The crash: report, then the end of the process.
#include "BasisClient/Crash.hpp"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>

#include "BasisClient/DebugBreak.hpp"
#include "BasisClient/Diagnose/CrashDumpCerr.hpp"
#include "BasisClient/Diagnose/PendingException.hpp"
#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/Diagnose/TraceStream.hpp"
#include "BasisClient/Execution/ChildHandler.hpp"
#include "BasisClient/Execution/RunOnce.hpp"
#include "BasisClient/Synchronization/SystemMutex.hpp"
#include "duz/ostream"

namespace Basis {

namespace impl {

namespace {

bool isRegistered(const duz::exception& reason) {
  for (const duz::exception* e = duz::exception::get_first_registered(); e != nullptr;
       e = e->get_next_registered())
    if (e == &reason || *e == reason) return true;
  return false;
}

bool isReason(const duz::exception* e, const duz::exception& reason) {
  return e == &reason || *e == reason;
}

}  // namespace

void writeCrashReport(duz::ostream& os, const char* file, int line, const char* detail,
                      const duz::exception& reason) {
  if (reason.is_identified_by(duz::ERR_DUZ_UNHANDLED_EXC)) {
    os << "Crash at unknown position" << duz::endl;
    if (detail != nullptr) os << "Detail: " << detail << duz::endl;
  } else {
    os << "Crash at " << file;
    if (!os.good()) return;  // a null file: the rest of the report is dropped
    os << ":" << line << duz::endl;
    os << "Reason:";
    if (detail != nullptr) os << " " << detail;
    os << duz::endl << reason;
    for (const duz::exception* e = duz::exception::get_first_registered(); e != nullptr;
         e = e->get_next_registered()) {
      // A thread list that points back at itself would loop forever; the
      // report stops there instead of raising an assertion inside the crash.
      if (e == e->get_next_registered()) break;
      if (isReason(e, reason)) continue;
      os << "Possible root cause: " << duz::endl << *e;
    }
  }
  const duz::exception* first = duz::exception::get_first_registered();
  if (duz::uncaught_exception() && (first == nullptr || !isReason(first, reason))) {
    os << "Uncaught exception detected (possibly root cause):" << duz::endl;
    if (first != nullptr)
      os << *first;
    else
      Diagnose::PendingException::dumpPendingException(os, nullptr);
  }
}

void endProcess() {
  ::raise(SIGABRT);
  ::raise(SIGSEGV);
  // Still alive: the host ignores or handles both signals. Give them their
  // default actions back, unblocked, and end the process for certain.
  ::signal(SIGABRT, SIG_DFL);
  ::signal(SIGSEGV, SIG_DFL);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGABRT);
  ::sigaddset(&set, SIGSEGV);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGABRT);
  ::_exit(128 + SIGABRT);
}

}  // namespace impl

namespace {

// The report's mutex: built under run-once in static storage at load,
// destroyed at process exit.
Synchronization::SystemMutex* s_pReportMutex = nullptr;
bool s_reportMutexCreated = false;
alignas(Synchronization::SystemMutex) unsigned char s_reportMutexSpace[sizeof(
    Synchronization::SystemMutex)];

void destroy_ReportMutex() {
  Synchronization::SystemMutex* m = __atomic_exchange_n(&s_pReportMutex, nullptr, __ATOMIC_ACQ_REL);
  if (m != nullptr) m->~SystemMutex();
}

// In the child: the mutex only keeps reports from mixing, and the forking
// thread never holds it (a report ends the process). A thread that is
// gone may have held it: made free.
void forkedChild() {
  if (s_pReportMutex != nullptr) new (s_reportMutexSpace) Synchronization::SystemMutex();
}
const Execution::ChildHandler s_childHandler EXECUTION_AT_LOAD(&forkedChild);

void create_ReportMutex(void*) {
  auto* m = new (s_reportMutexSpace) Synchronization::SystemMutex();
  __atomic_store_n(&s_pReportMutex, m, __ATOMIC_RELEASE);
  ::atexit(&destroy_ReportMutex);
}

// Null once the process has begun to exit.
Synchronization::SystemMutex* reportMutex() {
  Execution::runOnceUnchecked(&create_ReportMutex, nullptr, s_reportMutexCreated);
  return __atomic_load_n(&s_pReportMutex, __ATOMIC_ACQUIRE);
}

// Made at load, before any thread: its exit handler is then never
// registered from inside the fork gate, where a crash may happen.
struct ReportMutexAtLoad {
  ReportMutexAtLoad() { reportMutex(); }
} s_reportMutexAtLoad;

void reportToStandardError(const char* file, int line, const char* detail,
                           const duz::exception& reason) {
  Diagnose::CrashDumpCerr cerr;
  Synchronization::SystemMutexScope lock(reportMutex());  // a null mutex guards nothing
  duz::ostream& os = cerr.cErr();
  os << duz::endl;
  impl::writeCrashReport(os, file, line, detail, reason);
  os.flush();
}

}  // namespace

void crashImpl(const char* file, int line, const char* detail, const duz::exception& reason) {
  Diagnose::TraceStream trace(TRACE_BASIS, Diagnose::Trace_Error, file, line);
  duz::auto_object<duz::exception> copy;
  if (!impl::isRegistered(reason)) reason.copy(copy).register_on_thread();
  if (trace.isTraceActive()) impl::writeCrashReport(trace, file, line, detail, reason);
  if (getDebugBreakActive()) reportToStandardError(file, line, detail, reason);
  impl::endProcess();
}

void crashImpl(const char* file, int line, const duz::exception& reason) {
  crashImpl(file, line, nullptr, reason);
}

void crashImpl(const char* file, int line, const char* detail, const duz::bad_alloc& reason) {
  crashImpl(file, line, detail, static_cast<const duz::exception&>(reason));
}

void crashImpl(const char* file, int line, const duz::bad_alloc& reason) {
  crashImpl(file, line, nullptr, static_cast<const duz::exception&>(reason));
}

__attribute__((noinline)) void crashImpl(const char* file, int line, const char* reason) {
  duz::exception e(file, line, Basis::ERR_BASE_CRASH, __builtin_return_address(0));
  e << duz::msgarg_text("reason", reason, false);
  crashImpl(file, line, nullptr, e);
}

__attribute__((noinline)) void crashImpl(const char* file, int line,
                                         const std::exception& reason) {
  duz::exception e(file, line, Basis::ERR_BASE_CRASH, __builtin_return_address(0));
  e << duz::msgarg_text("reason", reason.what(), false);
  crashImpl(file, line, nullptr, e);
}

__attribute__((noinline)) void crashImpl(const char* file, int line, const char* detail,
                                         const std::exception& reason) {
  duz::exception e(file, line, Basis::ERR_BASE_CRASH_DETAIL, __builtin_return_address(0));
  e << duz::msgarg_text("reason", reason.what(), false)
    << duz::msgarg_text("detail", detail, false);
  crashImpl(file, line, nullptr, e);
}

}  // namespace Basis
