// tracectl's actions: changes of the stored trace settings and of one
// process's part of the trace control file, the refresh announcement, the
// history and the reports.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BasisClient/System/DateTime.hpp"
#include "BasisClient/System/UX.hpp"
#include "Interfaces/VELDRA/impl/TraceFlags.hpp"
#include "Interfaces/VELDRA/impl/TraceSharedMemory.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "Interfaces/tools/Console.hpp"
#include "Interfaces/tools/ConsoleHistory.hpp"
#include "duz/exception"
#include "duz/ostream"
#include "duz/std_streambuf"

namespace VELDRA {

namespace {

// Turns the parsed command into a change or a report. run blocks cancellation and converts any
// exception that escapes dispatch into one error line. Every change goes through applySetting,
// which sets one field of a TraceFlags and builds the command's text; changeStored applies it
// inside Configuration::changeTraceFlags, and changeProcess applies it under the trace control
// file's lock to the part of the process given with -p. After a change succeeds, dispatch passes
// m_commandstring to the history through logAction. traceRefresh first logs any pending text and
// then sets its own, so a stored trace change leaves two history lines: the change and "TRACE
// REFRESH".
const char kComponent[] = "ODBC";
// Sizes of the stack buffers handed to Configuration: flag text for showConfig, stored base flags
// for getProcessTraceFlags, file names, and error texts.
enum { FLAGS_BUFFER = 1024, BASE_FLAGS_BUFFER = 256, NAME_BUFFER = 1024, ERROR_BUFFER = 512 };

// 26 characters and a terminator: "YYYY-MM-DD hh:mm:ss.uuuuuu" of local time.
void currentTimeStamp(char* dest) {
  System::DateTime now;
  System::DateTime::getLocalDateTime(now);
  // The modulo keeps each field within its width, so the text plus its terminator never exceeds 27
  // bytes; for example month 7 prints as "07" and a five-digit year keeps only its last four
  // digits.
  snprintf(dest, 27, "%04d-%02d-%02d %02d:%02d:%02d.%06d", int(now.Year) % 10000, int(now.Month) % 100,
           int(now.Day) % 100, int(now.Hour) % 100, int(now.Minute) % 100, int(now.Second) % 100,
           int(now.Milliseconds) % 1000000);
}

// History order: the time stamps, byte by byte.
int datcmp(const void* a, const void* b) { return memcmp(a, b, ConsoleHistory::STAMP_WIDTH); }

duz::ostream& out() { return duz::getStandardOutput(); }
duz::ostream& err() { return duz::getStandardError(); }

// The message of a failure: the expanded message nodes of the first
// exception registered on the thread (else of e), or e's what() text.
void writeFailure(duz::ostream& os, const duz::exception& e) {
  // A failure registered on the thread takes precedence over the caught exception, so the message
  // shows the first error rather than a later wrapper.
  const duz::exception* registered = duz::exception::get_first_registered();
  const duz::exception& source = registered != nullptr ? *registered : e;
  bool any = false;
  // The expanded nodes are joined with "; " into one line, so a failure is reported as a single
  // line on the stream.
  for (duz::message_iterator node = source.begin(); node != source.end(); ++node) {
    char text[1024];
    node.expand(text, sizeof(text));
    if (any) os << "; ";
    os << text;
    any = true;
  }
  // Falls back to what() only when the chosen exception has no message nodes at all.
  if (!any) os << e.what();
  // Marked processed whichever source supplied the text.
  e.mark_processed();
}

void appendNumber(duz::string& text, int32_t value) {
  // 16 bytes hold any int32 in decimal, including the longest, "-2147483648", and its terminator.
  char digits[16];
  snprintf(digits, sizeof(digits), "%d", int(value));
  text += digits;
}

// The leading space lets callers append the result directly, so "TRACE SQL" becomes "TRACE SQL
// ON".
const char* onOff(bool on) { return on ? " ON" : " OFF"; }

}  // namespace

VELDRA_Retcode Console::run() {
  // Cancellation acts in the lock waits alone (see FileReplacement.hpp).
  const System::UX::CancelHold hold;
  try {
    return dispatch();
  } catch (const duz::exception& e) {
    // Errors of the profile directory and the history file that no action
    // reports itself.
    err() << "Error: ";
    writeFailure(err(), e);
    err() << duz::endl;
    return VELDRA_NOT_OK;
  }
}

// Reports and help return directly and are neither recorded nor marked as modifications. Every
// change leaves the switch through break so that the shared tail below can handle it.
VELDRA_Retcode Console::dispatch() {
  VELDRA_Retcode rc;
  switch (m_command) {
    case C_NONE:
      err() << "Error: No command given, use the -h option for an overview " << duz::endl
            << "on commands and options." << duz::endl;
      return VELDRA_NOT_OK;
    case C_HELP:
      usage(out());
      return VELDRA_OK;
    case C_SHOW_CONFIG: return showConfig();
    case C_SHOW_TRACESETTINGS: return showTracesettings();
    case C_SHOW_ALL:
      rc = showConfig();
      // The trace settings are shown only after the configuration was shown without error;
      // otherwise that error code is returned.
      return rc == VELDRA_OK ? showTracesettings() : rc;
    case C_SHOW_PROFILE: return showProfile(false);
    case C_SHOW_PROFILE_DETAIL: return showProfile(true);
    case C_SHOW_HISTORY: return showHistory();
    case C_SHOW_TRACEFILE: return VELDRA_NOT_OK;
    case C_CONFIG_TRACE_SHORT: rc = configTraceShort(); break;
    case C_CONFIG_TRACE_LONG: rc = configTraceLong(); break;
    case C_CONFIG_TRACE_PACKET: rc = configTracePacket(); break;
    case C_CONFIG_TRACE_SQL: rc = configTraceSQL(); break;
    case C_CONFIG_TRACE_TIMESTAMP: rc = configTraceTimestamp(); break;
    case C_CONFIG_TRACE_SIZE: rc = configTraceSize(); break;
    case C_CONFIG_TRACE_FILENAME: rc = configTraceFilename(); break;
    case C_CONFIG_TRACE_STOP_ON_ERROR: rc = configTraceStopOnError(); break;
    case C_CONFIG_TRACE_COMPRESS: rc = configTraceCompress(); break;
    case C_CONFIG_TRACE_API: rc = configTraceApi(); break;
    case C_CONFIG_TRACE_DISTRIBUTION: rc = configTraceDistribution(); break;
    case C_TRACE_SHORT: rc = traceShort(); break;
    case C_TRACE_LONG: rc = traceLong(); break;
    case C_TRACE_PACKET: rc = tracePacket(); break;
    case C_TRACE_SQL: rc = traceSQL(); break;
    case C_TRACE_SIZE: rc = traceSize(); break;
    case C_TRACE_STOP_ON_ERROR: rc = traceStopOnError(); break;
    case C_TRACE_API: rc = traceApi(); break;
    case C_TRACE_DISTRIBUTION: rc = traceDistribution(); break;
    case C_TRACE_REFRESH: rc = traceRefresh(); break;
    case C_TRACE_OFF: rc = traceOff(); break;
    case C_PROFILE_RESET: rc = traceProfile(TraceSharedMemory::PROFILE_RESET); break;
    case C_PROFILE_COLLECT_ON: rc = traceProfile(TraceSharedMemory::PROFILE_COLLECT); break;
    case C_PROFILE_COLLECT_OFF: rc = traceProfile(TraceSharedMemory::PROFILE_NOTSET); break;
    case C_PROFILE_FILENAME: rc = configProfileFilename(); break;
    default:
      // No command line produces the others.
      err() << "Error: Command is not supported." << duz::endl;
      return VELDRA_NOT_OK;
  }
  // Set even when the change failed, because a failed change may have partly happened, such as a
  // stored change whose refresh failed.
  m_modification = true;
  if (rc != VELDRA_OK) return rc;
  // Only a successful change reaches the history, with whatever text the action left in
  // m_commandstring.
  logAction();
  return VELDRA_OK;
}

// ---- Changes ------------------------------------------------------------------------------

void Console::applySetting(Setting setting, TraceSharedMemory::ProfileAction profile, TraceFlags& flags,
                           duz::string& text) const {
  // Cleared first, so text holds only this setting's text even when the caller reuses the string.
  text.clear();
  switch (setting) {
    case SET_SHORT: flags.m_call = m_on; text += "TRACE SHORT"; text += onOff(m_on); break;
    case SET_DEBUG: flags.m_debug = m_on; text += "TRACE DEBUG"; text += onOff(m_on); break;
    case SET_SQL: flags.m_sql = m_on; text += "TRACE SQL"; text += onOff(m_on); break;
    case SET_DISTRIBUTION:
      flags.m_distribution = m_on;
      text += "TRACE DISTRIBUTION";
      text += onOff(m_on);
      break;
    case SET_TIMESTAMP: flags.m_timestamp = m_on; text += "TRACE TIMESTAMP"; text += onOff(m_on); break;
    case SET_COMPRESS: flags.m_compressed = m_on; text += "TRACE COMPRESS"; text += onOff(m_on); break;
    case SET_API: flags.m_api = m_on; text += "TRACE API"; text += onOff(m_on); break;
    case SET_PACKET:
      flags.m_packet = m_on;
      // The packet size is taken only when the trace is switched on; "OFF" keeps the size that was
      // stored before.
      if (m_on) flags.m_packetsize = m_size;
      text += "TRACE PACKET";
      text += onOff(m_on);
      break;
    case SET_SIZE:
      // Any m_size is copied unchanged, including -1 for unlimited, which is recorded as "TRACE
      // SIZE -1".
      flags.m_filesize = m_size;
      text += "TRACE SIZE ";
      appendNumber(text, m_size);
      break;
    case SET_STOP:
      // All three values are copied even when the stop is off, so the error code and count are
      // replaced along with the flag.
      flags.m_stop_on_error = m_stop_on_error;
      flags.m_errorcode = m_errorcode;
      flags.m_errorcount = m_errorcount;
      text += "TRACE STOP ON ERROR ";
      if (!m_stop_on_error) {
        text += "OFF";
        break;
      }
      appendNumber(text, m_errorcode);
      // A count of 1 or less is left out of the text; for example code -4 with count 3 gives
      // "TRACE STOP ON ERROR -4 COUNT 3", and with count 1 just "TRACE STOP ON ERROR -4".
      if (m_errorcount > 1) {
        text += " COUNT ";
        appendNumber(text, m_errorcount);
      }
      break;
    case SET_PROFILE:
      flags.m_profile = profile;
      // PROFILE_NOTSET, which is what C_PROFILE_COLLECT_OFF passes, is recorded as "PROFILE
      // COLLECT OFF".
      text += profile == TraceSharedMemory::PROFILE_RESET     ? "PROFILE RESET"
              : profile == TraceSharedMemory::PROFILE_COLLECT ? "PROFILE COLLECT ON"
                                                              : "PROFILE COLLECT OFF";
      break;
  }
}

VELDRA_Retcode Console::changeStored(Setting setting, TraceSharedMemory::ProfileAction profile) {
  // Read, change and write under the storage's lock: two consoles at once
  // never lose one of their changes; the second one fails when it cannot
  // have the lock.
  class Change : public RecordChange {
   public:
    Change(const Console& console, Setting setting, TraceSharedMemory::ProfileAction profile)
        : m_console(console), m_setting(setting), m_profile(profile), m_text(clientlib_allocator()) {}
    // Called with the current stored flag string, or nullptr when none is stored, which is then
    // parsed as an empty string. The changed string is returned through changed, and the result is
    // always true.
    bool apply(const char* current, duz::string& changed) override {
      TraceFlags flags(current != nullptr ? current : "");
      m_console.applySetting(m_setting, m_profile, flags, m_text);
      changed = flags.toString();
      return true;
    }
    const Console& m_console;
    const Setting m_setting;
    const TraceSharedMemory::ProfileAction m_profile;
    duz::string m_text;
  } change(*this, setting, profile);
  char errortext[ERROR_BUFFER] = "";
  bool readFailed = false;
  // readFailed tells whether the failure happened while reading or while writing, which selects
  // the wording of the error line.
  const int rc = Configuration::changeTraceFlags(m_user, kComponent, nullptr, change, errortext,
                                                 sizeof(errortext), readFailed);
  if (rc != 0) {
    err() << (readFailed ? "Error getting trace flags (" : "Error setting trace flags (") << errortext << ")."
          << duz::endl;
    return VELDRA_Retcode(rc);
  }
  // Recorded with a "CONFIG " prefix, as in "CONFIG TRACE SQL ON"; profile changes are recorded
  // bare, as in "PROFILE RESET".
  m_commandstring.clear();
  if (setting != SET_PROFILE) m_commandstring += "CONFIG ";
  m_commandstring += change.m_text;
  return VELDRA_OK;
}

// Reads, changes and writes the process's part inside one locked scope, so no other writer's
// change to that part can slip in between. The recorded text has no "CONFIG " prefix, as in "TRACE
// SQL ON".
VELDRA_Retcode Console::changeProcess(Setting setting, TraceSharedMemory::ProfileAction profile) {
  TraceSharedMemory sharedMemory;
  if (attachToSharedMemory(sharedMemory) != VELDRA_OK) return VELDRA_NOT_OK;
  TraceFlags flags;
  duz::string text(clientlib_allocator());
  {
    TraceSharedMemory::LockedScope lock(sharedMemory);
    if (getProcessTraceFlags(sharedMemory, flags) != VELDRA_OK) return VELDRA_NOT_OK;
    applySetting(setting, profile, flags, text);
    if (setProcessTraceFlags(sharedMemory, flags) != VELDRA_OK) return VELDRA_NOT_OK;
  }
  m_commandstring.assign(text);
  return VELDRA_OK;
}

VELDRA_Retcode Console::change(Setting setting, TraceSharedMemory::ProfileAction profile) {
  // With -p only that process's part changes. Otherwise the stored setting changes and a refresh
  // is announced so that running processes re-read it.
  if (m_pidpresent) return changeProcess(setting, profile);
  VELDRA_Retcode rc = changeStored(setting, profile);
  return rc != VELDRA_OK ? rc : traceRefresh();
}

// The CONFIG commands change the stored setting only and announce no refresh, unlike the TRACE
// commands below.
VELDRA_Retcode Console::configTraceShort() { return changeStored(SET_SHORT, TraceSharedMemory::PROFILE_NOTSET); }
VELDRA_Retcode Console::configTraceLong() { return changeStored(SET_DEBUG, TraceSharedMemory::PROFILE_NOTSET); }
VELDRA_Retcode Console::configTraceSQL() { return changeStored(SET_SQL, TraceSharedMemory::PROFILE_NOTSET); }
VELDRA_Retcode Console::configTraceDistribution() {
  return changeStored(SET_DISTRIBUTION, TraceSharedMemory::PROFILE_NOTSET);
}
VELDRA_Retcode Console::configTraceTimestamp() {
  return changeStored(SET_TIMESTAMP, TraceSharedMemory::PROFILE_NOTSET);
}
VELDRA_Retcode Console::configTraceCompress() {
  return changeStored(SET_COMPRESS, TraceSharedMemory::PROFILE_NOTSET);
}
VELDRA_Retcode Console::configTraceApi() { return changeStored(SET_API, TraceSharedMemory::PROFILE_NOTSET); }
VELDRA_Retcode Console::configTracePacket() { return changeStored(SET_PACKET, TraceSharedMemory::PROFILE_NOTSET); }
VELDRA_Retcode Console::configTraceSize() { return changeStored(SET_SIZE, TraceSharedMemory::PROFILE_NOTSET); }
VELDRA_Retcode Console::configTraceStopOnError() {
  return changeStored(SET_STOP, TraceSharedMemory::PROFILE_NOTSET);
}
VELDRA_Retcode Console::configTraceProfile(TraceSharedMemory::ProfileAction type) {
  return changeStored(SET_PROFILE, type);
}

// Each TRACE command goes through change, which picks the process's part or the stored settings
// depending on -p.
VELDRA_Retcode Console::traceShort() { return change(SET_SHORT, TraceSharedMemory::PROFILE_NOTSET); }
VELDRA_Retcode Console::traceLong() { return change(SET_DEBUG, TraceSharedMemory::PROFILE_NOTSET); }
VELDRA_Retcode Console::traceSQL() { return change(SET_SQL, TraceSharedMemory::PROFILE_NOTSET); }
VELDRA_Retcode Console::traceDistribution() { return change(SET_DISTRIBUTION, TraceSharedMemory::PROFILE_NOTSET); }
VELDRA_Retcode Console::traceApi() { return change(SET_API, TraceSharedMemory::PROFILE_NOTSET); }
VELDRA_Retcode Console::tracePacket() { return change(SET_PACKET, TraceSharedMemory::PROFILE_NOTSET); }
VELDRA_Retcode Console::traceSize() { return change(SET_SIZE, TraceSharedMemory::PROFILE_NOTSET); }
VELDRA_Retcode Console::traceStopOnError() { return change(SET_STOP, TraceSharedMemory::PROFILE_NOTSET); }
VELDRA_Retcode Console::traceProfile(TraceSharedMemory::ProfileAction type) { return change(SET_PROFILE, type); }

VELDRA_Retcode Console::traceRefresh() {
  // Logs the pending change text before overwriting it, which gives that change its own history
  // line ahead of "TRACE REFRESH".
  if (!m_commandstring.empty()) logAction();
  m_commandstring.assign("TRACE REFRESH");
  TraceSharedMemory sharedMemory;
  if (attachToSharedMemory(sharedMemory) != VELDRA_OK) return VELDRA_NOT_OK;
  TraceSharedMemory::LockedScope lock(sharedMemory);
  // With -p, the process's part gets the re-read request "R", which getProcessTraceFlags treats as
  // "no flags of its own".
  if (m_pidpresent && !sharedMemory.setFlags(m_pid, "R")) return VELDRA_NOT_OK;
  // Raised under the lock after any "R" is written, so the new count and the request become
  // visible together.
  sharedMemory.incUpdateCount();
  return VELDRA_OK;
}

VELDRA_Retcode Console::traceOff() {
  // With -p, the process's part is overwritten with a default-constructed TraceFlags, and no
  // refresh is announced.
  if (m_pidpresent) {
    TraceSharedMemory sharedMemory;
    if (attachToSharedMemory(sharedMemory) != VELDRA_OK) return VELDRA_NOT_OK;
    TraceFlags off;
    {
      TraceSharedMemory::LockedScope lock(sharedMemory);
      if (setProcessTraceFlags(sharedMemory, off) != VELDRA_OK) return VELDRA_NOT_OK;
    }
    m_commandstring.assign("TRACE OFF");
    return VELDRA_OK;
  }
  char errortext[ERROR_BUFFER] = "";
  // Without -p, the stored flags become the empty string; on success the refresh below logs "TRACE
  // OFF" and then sets "TRACE REFRESH".
  const int rc = Configuration::setTraceFlags(m_user, kComponent, nullptr, "", errortext, sizeof(errortext));
  m_commandstring.assign("TRACE OFF");
  if (rc != 0) {
    err() << "Failed to write trace configuration (" << errortext << ")." << duz::endl;
    return VELDRA_Retcode(rc);
  }
  return traceRefresh();
}

VELDRA_Retcode Console::configTraceFilename() {
  char errortext[ERROR_BUFFER] = "";
  const int rc = Configuration::setTraceFileName(m_user, kComponent, nullptr, m_filename, errortext,
                                                 sizeof(errortext));
  // Only a result of 1 writes an error line; any result, and the command text, goes back to
  // dispatch either way.
  if (rc == 1) err() << "Error setting trace file name (" << errortext << ")" << duz::endl;
  m_commandstring.assign("CONFIG TRACE FILENAME ");
  // A null file name is recorded as an empty argument.
  m_commandstring += m_filename != nullptr ? m_filename : "";
  return VELDRA_Retcode(rc);
}

VELDRA_Retcode Console::configProfileFilename() {
  char errortext[ERROR_BUFFER] = "";
  const int rc = Configuration::setProfileFileName(m_user, kComponent, nullptr, m_filename, errortext,
                                                   sizeof(errortext));
  if (rc == 1) err() << "Error setting trace file name (" << errortext << ")" << duz::endl;
  m_commandstring.assign("PROFILE FILENAME ");
  m_commandstring += m_filename != nullptr ? m_filename : "";
  return VELDRA_Retcode(rc);
}

// ---- The trace control file ------------------------------------------------------------------

VELDRA_Retcode Console::attachToSharedMemory(TraceSharedMemory& sharedMemory) {
  // The trace control file is reached only for the calling user, so -u with any user is refused
  // before attaching.
  if (m_user != nullptr) {
    err() << "Change settings for other user not supported (use 'su' command)." << duz::endl;
    return VELDRA_NOT_OK;
  }
  try {
    // Attach failures are turned into one error line here, so they never reach run's catch.
    sharedMemory.attach(kComponent, nullptr);
  } catch (const duz::exception& e) {
    err() << "Error opening shared memory: ";
    writeFailure(err(), e);
    err() << ", aborting." << duz::endl;
    return VELDRA_NOT_OK;
  }
  return VELDRA_OK;
}

VELDRA_Retcode Console::getProcessTraceFlags(TraceSharedMemory& sharedMemory, TraceFlags& flags) {
  duz::string own(clientlib_allocator());
  // The process's own flags are used unless it has none or holds the re-read request "R". After
  // "TRACE REFRESH -p", for example, the next change starts from the stored configuration.
  if (sharedMemory.getFlags(m_pid, own) && strcmp(own.c_str(), "R") != 0) {
    flags = TraceFlags(own.c_str());
    return VELDRA_OK;
  }
  char base[BASE_FLAGS_BUFFER] = "";
  char errortext[ERROR_BUFFER] = "";
  if (Configuration::getTraceFlags(m_user, kComponent, nullptr, base, sizeof(base), errortext,
                                   sizeof(errortext)) != 0) {
    err() << "Error getting configuration default (" << errortext << ")." << duz::endl;
    // Left as a default TraceFlags on failure, so callers never see stale flags.
    flags = TraceFlags();
    return VELDRA_NOT_OK;
  }
  flags = TraceFlags(base);
  return VELDRA_OK;
}

VELDRA_Retcode Console::setProcessTraceFlags(TraceSharedMemory& sharedMemory, TraceFlags& traceflags) {
  // The part is written first and the count raised only after a successful write; a failed write
  // leaves the count unchanged.
  if (!sharedMemory.setFlags(m_pid, traceflags.toString().c_str())) return VELDRA_NOT_OK;
  sharedMemory.incUpdateCount();
  return VELDRA_OK;
}

// ---- History ----------------------------------------------------------------------------------

void Console::logAction() {
  char stamp[27];
  currentTimeStamp(stamp);
  // The change is made whatever becomes of its line: a line not recorded is
  // told on standard error, and the command's status stays that of the
  // change. A command waits for the history's locks once, not per line.
  try {
    ConsoleHistory history;
    // Once one wait has expired in this command, later lines skip the waits, so a held lock delays
    // the command only once.
    if (m_history_lock_expired) history.skipLockWaits();
    history.prepare("odbc", nullptr, m_user, ConsoleHistory::PREPARE_CREATE_IF_NEEDED);
    // m_pid is recorded for every line, including commands given without -p.
    history.logAction(stamp, m_pid, m_user, m_commandstring.c_str());
    if (history.lockWaitExpired()) m_history_lock_expired = true;
  } catch (const duz::exception& e) {
    err() << "Warning: command \"" << m_commandstring.c_str() << "\" not recorded in the history: ";
    writeFailure(err(), e);
    err() << duz::endl;
  }
}

// ---- Reports ----------------------------------------------------------------------------------

VELDRA_Retcode Console::showConfig() {
  char name[NAME_BUFFER] = "";
  char errortext[ERROR_BUFFER] = "";
  if (Configuration::getTraceFileName(m_user, kComponent, nullptr, name, sizeof(name), errortext,
                                      sizeof(errortext)) != 0) {
    err() << "Error getting trace file name (" << errortext << ")." << duz::endl;
    return VELDRA_NOT_OK;
  }
  // With no configured name, the default is shown as the current directory followed by
  // "/VELDRA-%p.txt", with %p printed as it stands; if getcwd fails the name stays empty.
  if (name[0] == '\0') {
    char directory[NAME_BUFFER];
    if (getcwd(directory, sizeof(directory)) != nullptr) {
      duz::string full(directory, clientlib_allocator());
      full += "/VELDRA-%p.txt";
      snprintf(name, sizeof(name), "%s", full.c_str());  // cut to the buffer
    }
  }
  out() << duz::endl << "Configuration:" << duz::endl << "  Trace file name    : " << name << duz::endl;

  char flagText[FLAGS_BUFFER] = "";
  errortext[0] = '\0';
  if (Configuration::getTraceFlags(m_user, kComponent, nullptr, flagText, sizeof(flagText), errortext,
                                   sizeof(errortext)) != 0) {
    err() << "Error getting trace flags (" << errortext << ")." << duz::endl;
    return VELDRA_NOT_OK;
  }
  out() << "  Trace flags        : " << (flagText[0] != '\0' ? flagText : "(none set)") << duz::endl;
  // With no stored flags, the per-flag breakdown is left out.
  if (flagText[0] == '\0') return VELDRA_OK;

  const TraceFlags flags(flagText);
  const struct {
    const char* label;
    bool value;
  } lines[] = {{"    ODBC trace         : ", flags.m_api},   {"    Short trace        : ", flags.m_call},
               {"    Debug trace        : ", flags.m_debug}, {"    SQL trace          : ", flags.m_sql},
               {"    Distribution trace : ", flags.m_distribution},
               {"    Time stamp prefix  : ", flags.m_timestamp}};
  for (const auto& line : lines) out() << line.label << (line.value ? "enabled" : "disabled") << duz::endl;
  if (flags.m_packet)
    out() << "    Packet trace       : enabled, size limit is " << int(flags.m_packetsize) << duz::endl;
  else
    out() << "    Packet trace       : disabled" << duz::endl;
  return VELDRA_OK;
}

VELDRA_Retcode Console::showTracesettings() {
  TraceSharedMemory sharedMemory;
  if (attachToSharedMemory(sharedMemory) != VELDRA_OK) return VELDRA_NOT_OK;
  out() << duz::endl
        << "Settings:" << duz::endl
        << "  Update count : " << int(sharedMemory.getUpdateCount()) << duz::endl
        << "  Total size   : " << (unsigned long)TraceSharedMemory::getTotalSize() << duz::endl
        << "    equivalent to " << int(TraceSharedMemory::NUM_PARTS) << " process-specific parts." << duz::endl
        << "  Version flag : " << int(sharedMemory.getVersion()) << duz::endl
        << "  Forced re-read of global configuration with last update." << duz::endl
        << duz::endl
        << "  Process  Update count  Flags" << duz::endl
        << "  " << "----------------------------------------------------------------------" << duz::endl;
  const TraceSharedMemory::Part* parts = sharedMemory.getAllParts();
  for (int i = 0; i < TraceSharedMemory::NUM_PARTS; ++i) {
    const TraceSharedMemory::Part& part = parts[i];
    // The acquire load pairs with the process ID's writer, so a nonzero ID is never read ahead of
    // its part's contents; parts with ID 0 are skipped as unused.
    const int pid = __atomic_load_n(&part.processID, __ATOMIC_ACQUIRE);
    if (pid == 0) continue;
    char flags[TraceSharedMemory::FLAGS_SIZE];
    // Copies at most FLAGS_SIZE - 1 bytes and then terminates, so the flags print correctly even
    // when the part lacks a terminator.
    const size_t length = strnlen(part.flags, sizeof(flags) - 1);
    memcpy(flags, part.flags, length);
    flags[length] = '\0';
    char line[TraceSharedMemory::FLAGS_SIZE + 64];
    // The precision of 0 in "%5.d" prints a value of 0 as blanks, so a read count of 0 shows as an
    // empty column.
    snprintf(line, sizeof(line), "    %5.d         %5.d  %s", pid,
             int(__atomic_load_n(&part.readCount, __ATOMIC_RELAXED)), flags);
    out() << line << duz::endl;
  }
  return VELDRA_OK;
}

// The detail flag is ignored. The full profile name is split at its last slash into a search path
// and a name pattern, and a successful lookup always ends with "no profile data found.".
VELDRA_Retcode Console::showProfile(bool) {
  char name[NAME_BUFFER] = "";
  char errortext[ERROR_BUFFER] = "";
  if (Configuration::getFullProfileFileName(m_user, kComponent, nullptr, name, sizeof(name), errortext,
                                            sizeof(errortext)) != 0) {
    err() << "Error getting profile file name (" << errortext << ")." << duz::endl;
    return VELDRA_NOT_OK;
  }
  char* slash = strrchr(name, '/');
  if (slash == nullptr) {
    out() << "Error: wrong profile file name, output of profile data is not possible." << duz::endl;
    return VELDRA_NOT_OK;
  }
  *slash = '\0';
  if (m_verbose)
    out() << duz::endl << "search path:" << name << duz::endl << duz::endl << "search name pattern:" << slash + 1
          << duz::endl;
  out() << "no profile data found." << duz::endl;
  return VELDRA_OK;
}

VELDRA_Retcode Console::showHistory() {
  ConsoleHistory history;
  // prepare is called outside any try, so its failures reach run's catch.
  history.prepare("odbc", nullptr, m_user, ConsoleHistory::PREPARE_READ);
  enum { SIZE = ConsoleHistory::FILE_SIZE };
  char* buffer = static_cast<char*>(malloc(SIZE));
  if (buffer == nullptr) {
    err() << "Error: Out of Memory." << duz::endl;
    return VELDRA_NOT_OK;
  }
  struct Freer {
    char* p;
    ~Freer() { free(p); }
  } freer{buffer};
  // Zeroed so the bytes that getHistory leaves unfilled hold no leftover data.
  memset(buffer, 0, SIZE);
  int32_t entries = 0;
  VELDRA_Retcode rc = history.getHistory(buffer, SIZE, entries);
  // Any failure to read the history is reported as an empty history, and its code is returned.
  if (rc != VELDRA_OK) {
    out() << "Command history is empty." << duz::endl;
    return rc;
  }
  // Sorts the fixed-length lines in place, oldest first, using the stamp at the start of each
  // line.
  qsort(buffer, size_t(entries), ConsoleHistory::LINE_LENGTH, datcmp);
  bool any = false;
  for (int32_t i = 0; i < entries; ++i) {
    const char* line = buffer + i * ConsoleHistory::LINE_LENGTH;
    // Lines whose user field begins with '-' are not shown.
    if (line[ConsoleHistory::USER_OFFSET] == '-') continue;
    // The heading and the rule line are printed once, just before the first line that is shown.
    if (!any) {
      out() << "DATE                       USER                PROCESS     COMMAND" << duz::endl;
      char dashes[ConsoleHistory::LINE_LENGTH + 1];
      memset(dashes, '-', ConsoleHistory::LINE_LENGTH);
      dashes[ConsoleHistory::LINE_LENGTH] = '\0';
      out() << dashes << duz::endl;
      any = true;
    }
    // Each line is written as LINE_LENGTH raw bytes, with nothing added after it.
    out().write(line, ConsoleHistory::LINE_LENGTH);
  }
  if (!any) out() << "Command history is empty." << duz::endl;
  out() << duz::endl;
  return VELDRA_OK;
}

}  // namespace VELDRA
