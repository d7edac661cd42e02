// The console's command history: a file of 100 lines of 120 bytes in the
// user's profile directory, each new entry overwriting the line with the
// oldest time stamp, so the file never grows.
//
// Line layout (one record of the file, no header):
//   0   26  time stamp (the caller's text, "YYYY-MM-DD hh:mm:ss.uuuuuu")
//   26   1  ' '
//   27  20  user, right-aligned
//   47   1  ' '
//   48  10  process id, right-aligned; blanks for 0
//   58   1  ' '
//   59  60  command, left-aligned
//   119  1  '\n'
// A line whose fields run longer is cut to 119 characters and still ends in
// its newline. A placeholder line has '-' at offset 27.
//
// Every call that opens the file holds cancellation (pthread_cancel) off: a
// cancelled thread acts on it after the call, or in a lock wait (below).
#ifndef INTERFACES_TOOLS_CONSOLEHISTORY_HPP
#define INTERFACES_TOOLS_CONSOLEHISTORY_HPP

#include <cstdint>

#include "Interfaces/VELDRA/impl/Retcode.hpp"
#include "duz/string"

namespace VELDRA {

class ConsoleHistory {
 public:
  enum { LINE_LENGTH = 120, LINE_COUNT = 100, FILE_SIZE = LINE_LENGTH * LINE_COUNT };
  static_assert(FILE_SIZE == 12000, "history file size");
  // Offsets and widths of the fields of one line.
  enum { STAMP_WIDTH = 26, USER_OFFSET = 27, USER_WIDTH = 20, PID_OFFSET = 48, PID_WIDTH = 10,
         COMMAND_OFFSET = 59, COMMAND_WIDTH = 60 };
  static_assert(COMMAND_OFFSET + COMMAND_WIDTH + 1 == LINE_LENGTH, "fields fill the line");

  enum Prepare_mode { PREPARE_CREATE_IF_NEEDED = 0, PREPARE_RECREATE = 1, PREPARE_READ = 2 };

  ConsoleHistory();
  ~ConsoleHistory();
  ConsoleHistory(const ConsoleHistory&) = delete;
  ConsoleHistory& operator=(const ConsoleHistory&) = delete;

  // Names the file profile directory + "/" + component + ".his" (null texts
  // count as empty) and, in the creating modes, makes a valid file: created
  // when missing or of another size (CREATE_IF_NEEDED), always (RECREATE),
  // unless a lock wait has expired (see below). A user name asks for another
  // user's directory, which is refused (91007); errors of the profile
  // directory propagate.
  void prepare(const char* component, const char* hostname, const char* username, Prepare_mode mode);

  // Overwrites the line with the oldest time stamp (the earlier line on a
  // tie) with a new entry; a null user counts as empty, pid 0 as none.
  // Two consoles recording at once each write one whole line. Writes into
  // a file of exactly 12000 bytes only: any other is left as it is.
  // True when the line is recorded. Otherwise it writes one line to
  // standard error that names the command, the file and why:
  //   Warning: command "<action>" not recorded in the history file "<file>": <why>
  bool logAction(const char* timestamp, int32_t pid, const char* user, const char* action);

  // Lock waits. Making the file and recording a line each wait for a lock
  // that another process holds (the file's, or its folder's to make the
  // file anew) at most FileAccess::LOCK_WAIT_SECONDS. Once a wait has
  // expired, this object waits no more: prepare makes no file, and logAction
  // reports its line as not recorded at once. A console that records
  // several lines for one command, each through its own object, passes
  // this on with skipLockWaits, so that the command waits at most once.
  bool lockWaitExpired() const { return m_lock_wait_expired; }
  void skipLockWaits() { m_lock_wait_expired = true; }

  // Reads min(size / 120, 100) whole lines from the start of the file into
  // target, in file order. VELDRA_OK with entries set when all were read;
  // VELDRA_NOT_OK with entries 0 when the file is missing or shorter. A
  // negative size reads nothing.
  VELDRA_Retcode getHistory(char* target, int32_t size, int32_t& entries);

  // The file exists, can be read and holds exactly 12000 bytes. A FIFO or
  // device there is never waited on; the writers leave such a node alone.
  bool isHistoryFileValid();
  // Puts a file of placeholder lines in place (made with mode 0600), then
  // forces the mode; with onlyIfInvalid, leaves a file that has meanwhile
  // become valid as it is (its mode forced too). Nothing is raised: a
  // failure to force the mode is written to standard error; why the file
  // could not be made is kept for the lines that logAction then cannot
  // record, and what stands at the name then keeps its mode.
  void createInitialHistoryFile(bool onlyIfInvalid);
  // Forces mode 0600 on the file when there is one; a failure is written
  // to standard error as one line that names the file. A missing file adds
  // no line: logAction tells why it was not made.
  void validateAndAdjustPermissions();
  // Writes one line to standard error: what failed, the file and the text
  // of the current system error:
  //   Warning: <what> the history file "<file>": <error>
  void sendSysErrMsgToStdErr(const char* what);
  // Gives up another user's directory; with none ever opened, nothing.
  void undoPrepare();

  const duz::string& file() const { return m_file; }

  // The placeholder line of a new file.
  static const char PLACEHOLDER_LINE[LINE_LENGTH + 1];

 private:
  duz::string m_component;
  duz::string m_user;
  duz::string m_hostname;
  duz::string m_file;
  bool m_profilepath_opened;
  bool m_lock_wait_expired;
  // Why the file could not be made in the last prepare ("" when it was, or
  // was not tried): a reason for the lines then not recorded.
  duz::string m_unmade;

  // Writes the line into the file: true, or false with the reason in why.
  bool record(const char (&line)[LINE_LENGTH], duz::string& why);
  // What stands at the file's name, when it is not a valid history ("" for
  // a valid one); true when nothing does.
  bool describeInvalid(duz::string& text) const;
};

}  // namespace VELDRA

#endif
