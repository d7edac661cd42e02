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
  // when missing or of another size (CREATE_IF_NEEDED), always (RECREATE).
  // A user name asks for another user's directory, which is refused (91007);
  // errors of the profile directory propagate.
  void prepare(const char* component, const char* hostname, const char* username, Prepare_mode mode);

  // Overwrites the line with the oldest time stamp (the earlier line on a
  // tie) with a new entry; a null user counts as empty, pid 0 as none.
  // Records nothing and says nothing when the file cannot be opened or read.
  // Two consoles recording at once each write one whole line.
  void logAction(const char* timestamp, int32_t pid, const char* user, const char* action);

  // Reads min(size / 120, 100) whole lines from the start of the file into
  // target, in file order. VELDRA_OK with entries set when all were read;
  // VELDRA_NOT_OK with entries 0 when the file is missing or shorter. A
  // negative size reads nothing.
  VELDRA_Retcode getHistory(char* target, int32_t size, int32_t& entries);

  // The file exists, can be read and holds exactly 12000 bytes. A FIFO or
  // device there is never waited on; the writers leave such a node alone.
  bool isHistoryFileValid();
  // Writes the placeholder content (created with mode 0600), then forces the
  // mode; failures are written to standard error, nothing is raised.
  // Writes the placeholder lines; with onlyIfInvalid, leaves a file that
  // has meanwhile become valid as it is.
  void createInitialHistoryFile(bool onlyIfInvalid);
  // Forces mode 0600; failures are written to standard error.
  void validateAndAdjustPermissions();
  // Writes the text of the current system error and a newline to standard error.
  void sendSysErrMsgToStdErr();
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
};

}  // namespace VELDRA

#endif
