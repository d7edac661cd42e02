// tracectl's console: one parsed command line and its execution.
//
// parseArguments maps the words of the command line ("-p 4711 trace sql on")
// to a command and its values, accepting keywords in any case and
// abbreviated down to each keyword's minimum length. Every syntax error is one
// line on standard error and a result of VELDRA_NOT_OK; nothing is changed
// before run().
#ifndef INTERFACES_TOOLS_CONSOLE_HPP
#define INTERFACES_TOOLS_CONSOLE_HPP

#include <cstdint>

#include "Interfaces/VELDRA/impl/Retcode.hpp"
#include "Interfaces/VELDRA/impl/TraceSharedMemory.hpp"
#include "duz/iosfwd"
#include "duz/string"

namespace VELDRA {

class TraceFlags;

class Console {
 public:
  // Values are fixed: they name the command wherever it is recorded.
  enum Command : int32_t {
    C_NONE = 0,
    C_HELP = 1,
    C_CONFIG_TRACE_SHORT = 2,
    C_CONFIG_TRACE_LONG = 3,
    C_CONFIG_TRACE_PROFILE = 4,
    C_CONFIG_TRACE_PACKET = 5,
    C_CONFIG_TRACE_SQL = 6,
    C_CONFIG_TRACE_TIMESTAMP = 7,
    C_CONFIG_TRACE_SIZE = 8,
    C_CONFIG_TRACE_FILENAME = 9,
    C_CONFIG_TRACE_STOP_ON_ERROR = 10,
    C_CONFIG_TRACE_COMPRESS = 11,
    C_CONFIG_TRACE_API = 12,
    C_CONFIG_TRACE_DISTRIBUTION = 13,
    C_TRACE_SHORT = 14,
    C_TRACE_LONG = 15,
    C_TRACE_PROFILE = 16,
    C_TRACE_PACKET = 17,
    C_TRACE_SQL = 18,
    C_TRACE_TIMESTAMP = 19,
    C_TRACE_SIZE = 20,
    C_TRACE_REFRESH = 21,
    C_TRACE_OFF = 22,
    C_TRACE_STOP_ON_ERROR = 23,
    C_TRACE_COMPRESS = 24,
    C_TRACE_API = 25,
    C_TRACE_DISTRIBUTION = 26,
    C_PROFILE_RESET = 27,
    C_PROFILE_COLLECT_ON = 28,
    C_PROFILE_COLLECT_OFF = 29,
    C_PROFILE_FILENAME = 30,
    C_SHOW_CONFIG = 31,
    C_SHOW_TRACESETTINGS = 32,
    C_SHOW_TRACEFILE = 33,
    C_SHOW_PROFILE = 34,
    C_SHOW_PROFILE_DETAIL = 35,
    C_SHOW_ALL = 36,
    C_SHOW_HISTORY = 37,
    C_READSHM = 38,
    C_WRITESHM = 39,
  };

  Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Fills the members from the words of argv (argv[0] is the program).
  // VELDRA_OK for a command, for "-h" (later words ignored) and for options
  // alone; VELDRA_NOT_OK after writing one error line to standard error, or
  // the usage text there when there are no words at all.
  VELDRA_Retcode parseArguments(int argc, char** argv);

  // Executes the parsed command; VELDRA_OK or VELDRA_NOT_OK after writing
  // the failure to standard error.
  VELDRA_Retcode run();

  // Writes the usage text, line by line.
  static void usage(duz::ostream& usedstream);

  // Actions (VELDRA_OK or VELDRA_NOT_OK after one line on standard error).
  // A stored-setting change reads the stored trace flag string, changes one
  // setting and writes it back; the trace actions do the same for the
  // process given with -p in its part of the trace control file, or else
  // change the stored setting and announce a refresh.
  VELDRA_Retcode configTraceShort();
  VELDRA_Retcode configTraceLong();
  VELDRA_Retcode configTraceSQL();
  VELDRA_Retcode configTraceDistribution();
  VELDRA_Retcode configTraceTimestamp();
  VELDRA_Retcode configTraceCompress();
  VELDRA_Retcode configTraceApi();
  VELDRA_Retcode configTracePacket();
  VELDRA_Retcode configTraceSize();
  VELDRA_Retcode configTraceStopOnError();
  VELDRA_Retcode configTraceProfile(TraceSharedMemory::ProfileAction type);
  VELDRA_Retcode traceShort();
  VELDRA_Retcode traceLong();
  VELDRA_Retcode traceSQL();
  VELDRA_Retcode traceDistribution();
  VELDRA_Retcode traceApi();
  VELDRA_Retcode tracePacket();
  VELDRA_Retcode traceSize();
  VELDRA_Retcode traceStopOnError();
  VELDRA_Retcode traceProfile(TraceSharedMemory::ProfileAction type);
  // Records the pending command text, then raises the update count (with
  // -p: after giving the process's part the re-read request "R").
  VELDRA_Retcode traceRefresh();
  VELDRA_Retcode traceOff();
  VELDRA_Retcode configTraceFilename();
  VELDRA_Retcode configProfileFilename();
  VELDRA_Retcode showConfig();
  VELDRA_Retcode showTracesettings();
  VELDRA_Retcode showProfile(bool showDetails);
  VELDRA_Retcode showHistory();
  VELDRA_Retcode attachToSharedMemory(TraceSharedMemory& sharedMemory);
  VELDRA_Retcode getProcessTraceFlags(TraceSharedMemory& sharedMemory, TraceFlags& flags);
  VELDRA_Retcode setProcessTraceFlags(TraceSharedMemory& sharedMemory, TraceFlags& traceflags);
  // Appends m_commandstring to the history. A line that is not recorded is
  // told on standard error ("Warning: command ... not recorded in the
  // history ..."); the status of the command is that of its change. After
  // one wait for a history lock has expired, the later lines of the command
  // wait for none (see ConsoleHistory).
  void logAction();

  // The parsed command line. Text members point into argv.
  Command m_command;
  bool m_verbose;
  bool m_pidpresent;
  int32_t m_pid;
  bool m_on;
  int32_t m_size;  // -1: unlimited
  const char* m_filename;
  const char* m_user;
  bool m_stop_on_error;
  int32_t m_errorcode;
  int32_t m_errorcount;
  duz::string m_commandstring;  // the command text recorded in the history
  bool m_modification;

 private:
  // One changeable setting of the trace flag string.
  enum Setting { SET_SHORT, SET_DEBUG, SET_SQL, SET_DISTRIBUTION, SET_TIMESTAMP, SET_COMPRESS, SET_API,
                 SET_PACKET, SET_SIZE, SET_STOP, SET_PROFILE };
  VELDRA_Retcode dispatch();
  bool m_history_lock_expired;  // a wait for a history lock has expired in this command
  // Applies the setting to flags; the command text without "CONFIG ".
  void applySetting(Setting setting, TraceSharedMemory::ProfileAction profile, TraceFlags& flags,
                    duz::string& text) const;
  VELDRA_Retcode changeStored(Setting setting, TraceSharedMemory::ProfileAction profile);
  VELDRA_Retcode changeProcess(Setting setting, TraceSharedMemory::ProfileAction profile);
  VELDRA_Retcode change(Setting setting, TraceSharedMemory::ProfileAction profile);
};

}  // namespace VELDRA

#endif
