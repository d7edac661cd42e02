// The debug-break setting and dbgBreak.
#include "BasisClient/DebugBreak.hpp"

#include <signal.h>

#include "BasisClient/Diagnose/CrashDumpCerr.hpp"
#include "BasisClient/Diagnose/TraceStream.hpp"
#include "BasisClient/System/DateTime.hpp"
#include "BasisClient/System/Environment.hpp"

namespace Basis {

// Holds the process's debug-break setting, read once from three environment variables checked in
// order, with the first one set deciding. Every query calls initOnce, so code that asks before the
// static initializer below has run still gets the environment's value. dbgBreak asks
// debugBreakPrepare, which flushes the trace and prints a notice when the setting is on. It then
// stops the process with SIGSTOP, aborts it with SIGABRT, or returns, depending on the setting.
bool DebugConfiguration::s_IsInitialized = false;
DebugConfiguration::DebugBreakOption DebugConfiguration::s_DebugBreakOption =
    DebugConfiguration::DBR_OFF;
bool DebugConfiguration::s_HandleDebuggerActive = false;

// Only the first character counts, and either case is accepted. For example, "yes" and "true" give
// DBR_ON, "abort" gives DBR_ABORT, and "nostop" gives DBR_ON_NOSTOP. A null or unknown value keeps
// the current setting.
DebugConfiguration::DebugBreakOption DebugConfiguration::getDebugBreakOption(const char* value) {
  if (value == nullptr) return s_DebugBreakOption;
  switch (value[0]) {
    case '0': case 'D': case 'F': case 'd': case 'f':
      return DBR_OFF;
    case '1': case 'E': case 'T': case 'Y': case 'e': case 't': case 'y':
      return DBR_ON;
    case 'A': case 'a':
      return DBR_ABORT;
    case 'N': case 'n':
      return DBR_ON_NOSTOP;
    default:
      return s_DebugBreakOption;
  }
}

void DebugConfiguration::init() {
  const char* value = System::Environment::getenv("KRO_DEBUG_BREAK", nullptr);
  if (value == nullptr) value = System::Environment::getenv("ZARB_DEBUG_BREAK", nullptr);
  if (value == nullptr) value = System::Environment::getenv("VUND_DEBUG_BREAK", nullptr);
  s_DebugBreakOption = getDebugBreakOption(value);
  s_IsInitialized = true;
}

void DebugConfiguration::initOnce() {
  if (!s_IsInitialized) init();
}

void DebugConfiguration::setDebugBreakOption(DebugBreakOption option) {
  s_DebugBreakOption = option;
}

DebugConfiguration::DebugBreakOption DebugConfiguration::debugBreakOption() {
  initOnce();
  return s_DebugBreakOption;
}

void DebugConfiguration::setHandleDebuggerActive(bool active) {
  initOnce();
  s_HandleDebuggerActive = active;
}

bool DebugConfiguration::handleDebuggerActive() { return s_HandleDebuggerActive; }

bool getDebugBreakActive() {
  DebugConfiguration::initOnce();
  return DebugConfiguration::s_DebugBreakOption != DebugConfiguration::DBR_OFF;
}

bool getDebugBreakAborts() {
  DebugConfiguration::initOnce();
  return DebugConfiguration::s_DebugBreakOption == DebugConfiguration::DBR_ABORT;
}

void setDebugBreakActive(bool on) {
  // Turning the setting off needs no environment read. Turning it on keeps DBR_ABORT if that was
  // set, and otherwise replaces DBR_ON_NOSTOP or DBR_OFF with DBR_ON.
  if (!on) {
    DebugConfiguration::s_DebugBreakOption = DebugConfiguration::DBR_OFF;
    return;
  }
  DebugConfiguration::initOnce();
  if (DebugConfiguration::s_DebugBreakOption != DebugConfiguration::DBR_ABORT)
    DebugConfiguration::s_DebugBreakOption = DebugConfiguration::DBR_ON;
}

namespace {
// Reads the setting before main unless something read it earlier.
struct DebugConfigurationInitializer {
  DebugConfigurationInitializer() {
    if (!DebugConfiguration::isInitialized()) DebugConfiguration::init();
  }
} s_debugConfigurationInitializer;
}  // namespace

namespace impl {

DebugBreakHelper::DebugBreakState DebugBreakHelper::debugBreakPrepare() {
  Diagnose::TraceStream::flushTrace();
  // The trace is flushed first, so its output is complete even when the process is then stopped or
  // aborted.
  if (!getDebugBreakActive()) return BREAK_CONTINUE;
  const bool aborts = getDebugBreakAborts();
  const char* path = System::Environment::getExecutable(false);
  Diagnose::CrashDumpCerr cerr;
  cerr.cErr() << "DEBUGBREAK: Process " << (path != nullptr ? path : "") << " with PID "
              << System::ProcessInformation::getProcessID()
              << (aborts ? " stopped on breakpoint. Aborting (KRO_DEBUG_BREAK set to abort)."
                         : " stopped on breakpoint, you can attach debugger now.")
              << duz::endl;
  return aborts ? BREAK_STOP_ABORT : BREAK_STOP_INT3;
}

void DebugBreakHelper::stopProcessOnDebugBreak() { ::raise(SIGSTOP); }

void DebugBreakHelper::abortProcessOnDebugBreak() { ::raise(SIGABRT); }

}  // namespace impl

}  // namespace Basis

extern "C" int dbgBreak() {
  using Basis::impl::DebugBreakHelper;
  switch (DebugBreakHelper::debugBreakPrepare()) {
    case DebugBreakHelper::BREAK_STOP_INT3:
      DebugBreakHelper::stopProcessOnDebugBreak();
      break;
    case DebugBreakHelper::BREAK_STOP_ABORT:
      DebugBreakHelper::abortProcessOnDebugBreak();
      break;
    case DebugBreakHelper::BREAK_CONTINUE:
      break;
  }
  // Always returns 0. After SIGSTOP, the process returns here once it is continued, for example by
  // an attached debugger.
  return 0;
}
