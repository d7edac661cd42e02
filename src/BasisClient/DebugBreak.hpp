// Debug break: a setting, read from the environment at start-up, under
// which crashes also report to standard error and dbgBreak stops (or
// aborts) the process so that a debugger can be attached.
//
// The first of "KRO_DEBUG_BREAK", "ZARB_DEBUG_BREAK", "VUND_DEBUG_BREAK"
// that is set decides, by its first character: 0 D F d f off; 1 E T Y e t y
// on; A a abort; N n on without stop; anything else keeps the option.
#ifndef BASISCLIENT_DEBUGBREAK_HPP
#define BASISCLIENT_DEBUGBREAK_HPP

namespace Basis {

class DebugConfiguration {
 public:
  enum DebugBreakOption { DBR_OFF = 0, DBR_ON = 1, DBR_ABORT = 2, DBR_ON_NOSTOP = 3 };

  // Reads the environment, sets the option and marks the setting read.
  static void init();
  // The option a setting text stands for; null or an unknown first
  // character gives the current option.
  static DebugBreakOption getDebugBreakOption(const char* value);
  static void setDebugBreakOption(DebugBreakOption option);
  static DebugBreakOption debugBreakOption();
  static void setHandleDebuggerActive(bool active);
  static bool handleDebuggerActive();
  static void updateErrorMode() {}
  static bool isInitialized() { return s_IsInitialized; }

 private:
  static void initOnce();
  friend bool getDebugBreakActive();
  friend bool getDebugBreakAborts();
  friend void setDebugBreakActive(bool on);

  static bool s_IsInitialized;
  static DebugBreakOption s_DebugBreakOption;
  static bool s_HandleDebuggerActive;
};

// True for every option but DBR_OFF.
bool getDebugBreakActive();
// True for DBR_ABORT.
bool getDebugBreakAborts();
// On: DBR_ON, except that DBR_ABORT stays. Off: DBR_OFF.
void setDebugBreakActive(bool on);

namespace impl {

class DebugBreakHelper {
 public:
  enum DebugBreakState { BREAK_STOP_INT3 = 0, BREAK_STOP_ABORT = 1, BREAK_CONTINUE = 2 };
  // BREAK_CONTINUE when debug break is off; otherwise writes "DEBUGBREAK:
  // Process <path> with PID <pid> stopped on breakpoint..." to standard
  // error and returns BREAK_STOP_ABORT for DBR_ABORT, else BREAK_STOP_INT3.
  static DebugBreakState debugBreakPrepare();
  // SIGSTOP.
  static void stopProcessOnDebugBreak();
  // SIGABRT.
  static void abortProcessOnDebugBreak();
};

}  // namespace impl

}  // namespace Basis

// Prepares the break and stops or aborts the process as the setting says;
// returns 0 when debug break is off.
extern "C" int dbgBreak();

#endif
