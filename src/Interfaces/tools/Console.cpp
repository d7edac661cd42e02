/*
 * Parses the trace control tool's command line into Console's fields, which the caller then acts
 * on. parseArguments first walks the leading dash options, then hands the remaining words to a
 * Parser, which reads them left to right through a Words cursor. Each Parser step matches a word
 * against a keyword table, sets m_command and calls the step for the value it expects: ON/OFF, a
 * size, a file name or a stop clause. These steps fill m_on, m_size, m_filename, m_stop_on_error,
 * m_errorcode and m_errorcount. Each error is printed to standard error and returned as
 * VELDRA_NOT_OK, and most commands also reject words left after the last one consumed.
 */
#include "Interfaces/tools/Console.hpp"

#include <cctype>
#include <cstring>

#include "Interfaces/VELDRA/impl/BuildInfo.hpp"
#include "Interfaces/VELDRA/impl/TraceFlags.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "duz/ostream"
#include "duz/std_streambuf"

namespace VELDRA {

namespace {

// True when check is a non-empty prefix of the keyword match, at least
// necessaryprefix characters long, compared ignoring case. A word longer than
// the keyword never matches.
bool Console_matchCommand(const char* check, const char* match, int necessaryprefix) {
  // A null or empty word never matches, so a missing argument is never taken as an abbreviation.
  if (check == nullptr || *check == '\0') return false;
  size_t length = strlen(check);
  // Examples: "tr" against "TRACE" with minimum 1 matches; "TRACES" is longer than the keyword and
  // fails; "S" against "SHORT" with minimum 2 is too short.
  if (length < size_t(necessaryprefix) || length > strlen(match)) return false;
  // Only the typed characters are compared, so any prefix of the right length matches whatever
  // follows in the keyword.
  for (size_t i = 0; i < length; ++i)
    if (toupper(static_cast<unsigned char>(check[i])) != toupper(static_cast<unsigned char>(match[i])))
      return false;
  return true;
}

// Always returns VELDRA_NOT_OK, so callers can return its result directly.
VELDRA_Retcode print_syntax_error(duz::ostream& stream, const char* expected, const char* arg) {
  stream << "Error: Syntax error, found " << arg << ", expected " << expected << "." << duz::endl;
  return VELDRA_NOT_OK;
}

// One keyword choice: the word, its minimum length and what it selects.
struct Keyword {
  // The full keyword; shorter typed prefixes are accepted down to minimum characters.
  const char* word;
  // The shortest accepted abbreviation. A minimum of 2 keeps words that share a first letter, such
  // as SHORT, SQL, SIZE and STOP, from matching on one character.
  int minimum;
  // A Setting or local enum value that the caller switches on.
  int value;
};

// The words of the command line after the options, consumed left to right.
class Words {
 public:
  // first is the index of the first word after the options. argv is not copied and must outlive
  // the Words.
  Words(int argc, char** argv, int first) : argc_(argc), argv_(argv), next_(first) {}

  // The next word, consumed; null at the end of the command line.
  const char* take() { return next_ < argc_ ? argv_[next_++] : nullptr; }
  // True once every word has been taken; take then returns null.
  bool atEnd() const { return next_ >= argc_; }

  // The keyword table's value for word, or -1 when none matches; the first
  // match in table order wins.
  template <size_t N>
  static int find(const char* word, const Keyword (&table)[N]) {
    // A null word matches nothing, so find returns -1 and the caller falls into its default case.
    for (const Keyword& k : table)
      if (Console_matchCommand(word, k.word, k.minimum)) return k.value;
    return -1;
  }

  // Words left after the last consumed one: "Error: Extra arguments after
  // <last>: <rest>" and VELDRA_NOT_OK.
  VELDRA_Retcode end(duz::ostream& err) const {
    // With nothing left the command is complete, and VELDRA_OK lets the caller pass the result
    // straight up.
    if (atEnd()) return VELDRA_OK;
    // Every caller has consumed at least the command word, so next_ - 1 indexes a word of the
    // command line.
    err << "Error: Extra arguments after " << argv_[next_ - 1] << ": ";
    for (int i = next_; i < argc_; ++i) {
      if (i != next_) err << " ";
      err << argv_[i];
    }
    err << duz::endl;
    return VELDRA_NOT_OK;
  }

 private:
  const int argc_;
  char** const argv_;
  // Index of the next unconsumed word; only take advances it.
  int next_;
};

VELDRA_Retcode missing(duz::ostream& err, const char* expected) {
  // Always returns VELDRA_NOT_OK, like print_syntax_error.
  err << "Error: Unexpected end of command, expected " << expected << "." << duz::endl;
  return VELDRA_NOT_OK;
}

// The parser proper: each step consumes its words or reports the error.
class Parser {
 public:
  // c receives the parsed command; w and err are borrowed for the length of the parse.
  Parser(Console& c, Words& w, duz::ostream& err) : c_(c), w_(w), err_(err) {}

  VELDRA_Retcode command();

 private:
  VELDRA_Retcode config();
  VELDRA_Retcode trace();
  VELDRA_Retcode show();
  VELDRA_Retcode profile();
  VELDRA_Retcode onOff();
  VELDRA_Retcode packet(bool config);
  VELDRA_Retcode size(bool config);
  VELDRA_Retcode fileName();
  VELDRA_Retcode stopClause();
  // A number as typed after CONFIG (with a unit) or after TRACE (decimal).
  static int32_t number(const char* word, bool config) {
    // strnlen bounds the length at INT32_MAX so it fits strtosize's int parameter.
    return config ? strtosize(word, int(strnlen(word, INT32_MAX))) : strtoint32(word);
  }

  Console& c_;
  Words& w_;
  duz::ostream& err_;
};

// Shared by the CONFIG and TRACE tables, so one value names the same setting in both; S_REFRESH
// and S_OFF appear only in the TRACE table.
enum Setting { S_SHORT, S_DEBUG, S_SQL, S_PACKET, S_DISTRIBUTION, S_TIMESTAMP, S_SIZE,
               S_FILENAME, S_COMPRESS, S_STOP, S_API, S_REFRESH, S_OFF };

VELDRA_Retcode Parser::command() {
  enum { K_CONFIG, K_TRACE, K_SHOW, K_PROFILE };
  static const Keyword kCommands[] = {
      {"CONFIG", 1, K_CONFIG}, {"TRACE", 1, K_TRACE}, {"SHOW", 1, K_SHOW}, {"PROFILE", 1, K_PROFILE}};
  // Never null here: parseArguments only builds a Parser when a word follows the options.
  const char* word = w_.take();
  switch (Words::find(word, kCommands)) {
    case K_CONFIG: return config();
    case K_TRACE: return trace();
    case K_SHOW: return show();
    case K_PROFILE: return profile();
    default: return print_syntax_error(err_, "one of CONFIG,TRACE,PROFILE,SHOW", word);
  }
}

VELDRA_Retcode Parser::config() {
  // CONFIG is refused as soon as -p was given, before any further word is read.
  if (c_.m_pidpresent) {
    err_ << "Error: CONFIG command is not applicable with -p option." << duz::endl;
    return VELDRA_NOT_OK;
  }
  const char* word = w_.take();
  if (word == nullptr) return missing(err_, "TRACE");
  // CONFIG must be followed by TRACE, abbreviable down to "T".
  if (!Console_matchCommand(word, "TRACE", 1)) return print_syntax_error(err_, "TRACE", word);

  static const Keyword kSettings[] = {
      {"SHORT", 2, S_SHORT},   {"DEBUG", 1, S_DEBUG},       {"SQL", 2, S_SQL},
      {"PACKET", 2, S_PACKET}, {"DISTRIBUTION", 2, S_DISTRIBUTION},
      {"TIMESTAMP", 1, S_TIMESTAMP}, {"SIZE", 2, S_SIZE},   {"FILENAME", 1, S_FILENAME},
      {"COMPRESS", 1, S_COMPRESS},   {"STOP", 2, S_STOP},   {"API", 2, S_API}};
  word = w_.take();
  if (word == nullptr)
    return missing(err_, "one of SHORT,DEBUG,PROFILE,PACKET,DISTRIBUTION,SIZE,FILENAME,SQL");
  VELDRA_Retcode rc;
  switch (Words::find(word, kSettings)) {
    // Each case sets m_command before parsing its value, so after a value error m_command still
    // names the attempted setting.
    case S_SHORT: c_.m_command = Console::C_CONFIG_TRACE_SHORT; rc = onOff(); break;
    case S_DEBUG: c_.m_command = Console::C_CONFIG_TRACE_LONG; rc = onOff(); break;
    case S_SQL: c_.m_command = Console::C_CONFIG_TRACE_SQL; rc = onOff(); break;
    case S_PACKET: c_.m_command = Console::C_CONFIG_TRACE_PACKET; rc = packet(true); break;
    case S_DISTRIBUTION: c_.m_command = Console::C_CONFIG_TRACE_DISTRIBUTION; rc = onOff(); break;
    case S_TIMESTAMP: c_.m_command = Console::C_CONFIG_TRACE_TIMESTAMP; rc = onOff(); break;
    case S_SIZE: c_.m_command = Console::C_CONFIG_TRACE_SIZE; rc = size(true); break;
    case S_FILENAME: c_.m_command = Console::C_CONFIG_TRACE_FILENAME; rc = fileName(); break;
    case S_COMPRESS: c_.m_command = Console::C_CONFIG_TRACE_COMPRESS; rc = onOff(); break;
    case S_STOP: c_.m_command = Console::C_CONFIG_TRACE_STOP_ON_ERROR; rc = stopClause(); break;
    case S_API: c_.m_command = Console::C_CONFIG_TRACE_API; rc = onOff(); break;
    default:
      return print_syntax_error(
          err_, "one of API,SHORT,DEBUG,PROFILE,PACKET,DISTRIBUTION,SIZE,FILENAME,SQL,STOP", word);
  }
  // After a valid value, any extra word fails the whole command.
  return rc != VELDRA_OK ? rc : w_.end(err_);
}

VELDRA_Retcode Parser::trace() {
  static const Keyword kSettings[] = {
      {"REFRESH", 1, S_REFRESH}, {"SHORT", 2, S_SHORT},   {"DEBUG", 1, S_DEBUG},
      {"PACKET", 2, S_PACKET},   {"DISTRIBUTION", 2, S_DISTRIBUTION},
      {"SQL", 2, S_SQL},         {"SIZE", 2, S_SIZE},     {"OFF", 1, S_OFF},
      {"STOP", 2, S_STOP},       {"API", 2, S_API}};
  const char* word = w_.take();
  if (word == nullptr) return missing(err_, "one of API,SHORT,SQL,PACKET,DISTRIBUTION,DEBUG,REFRESH,OFF");
  VELDRA_Retcode rc;
  switch (Words::find(word, kSettings)) {
    // REFRESH takes no value but still rejects extra words through end below.
    case S_REFRESH: c_.m_command = Console::C_TRACE_REFRESH; rc = VELDRA_OK; break;
    case S_SHORT: c_.m_command = Console::C_TRACE_SHORT; rc = onOff(); break;
    case S_DEBUG: c_.m_command = Console::C_TRACE_LONG; rc = onOff(); break;
    case S_PACKET: c_.m_command = Console::C_TRACE_PACKET; rc = packet(false); break;
    case S_DISTRIBUTION: c_.m_command = Console::C_TRACE_DISTRIBUTION; rc = onOff(); break;
    case S_SQL: c_.m_command = Console::C_TRACE_SQL; rc = onOff(); break;
    case S_SIZE: c_.m_command = Console::C_TRACE_SIZE; rc = size(false); break;
    case S_OFF: c_.m_command = Console::C_TRACE_OFF; return VELDRA_OK;  // later words ignored
    case S_STOP: c_.m_command = Console::C_TRACE_STOP_ON_ERROR; rc = stopClause(); break;
    case S_API: c_.m_command = Console::C_TRACE_API; rc = onOff(); break;
    default:
      return print_syntax_error(err_, "one of API,SHORT,DEBUG,PACKET,DISTRIBUTION,REFRESH,OFF,SQL,STOP",
                                word);
  }
  // Same rule as CONFIG: a valid setting followed by extra words fails.
  return rc != VELDRA_OK ? rc : w_.end(err_);
}

VELDRA_Retcode Parser::show() {
  enum { W_CONFIG, W_TRACESETTINGS, W_FILE, W_ALL, W_HISTORY, W_PROFILE };
  static const Keyword kWhat[] = {{"CONFIG", 1, W_CONFIG}, {"TRACESETTINGS", 1, W_TRACESETTINGS},
                                  {"FILE", 1, W_FILE},     {"ALL", 1, W_ALL},
                                  {"HISTORY", 1, W_HISTORY}, {"PROFILE", 1, W_PROFILE}};
  const char* word = w_.take();
  if (word == nullptr) return missing(err_, "one of CONFIG,TRACESETTINGS,ALL");
  switch (Words::find(word, kWhat)) {
    case W_CONFIG: c_.m_command = Console::C_SHOW_CONFIG; return w_.end(err_);
    // These three ignore any later words.
    case W_TRACESETTINGS: c_.m_command = Console::C_SHOW_TRACESETTINGS; return VELDRA_OK;
    case W_FILE: c_.m_command = Console::C_SHOW_TRACEFILE; return VELDRA_OK;
    case W_ALL: c_.m_command = Console::C_SHOW_ALL; return VELDRA_OK;
    case W_HISTORY: c_.m_command = Console::C_SHOW_HISTORY; return w_.end(err_);
    // PROFILE alone selects the aggregated view and PROFILE DETAILS the detailed one; words after
    // DETAILS are rejected.
    case W_PROFILE: {
      word = w_.take();
      if (word == nullptr) {
        c_.m_command = Console::C_SHOW_PROFILE;
        return VELDRA_OK;
      }
      if (!Console_matchCommand(word, "DETAILS", 1)) return print_syntax_error(err_, "DETAILS", word);
      c_.m_command = Console::C_SHOW_PROFILE_DETAIL;
      return w_.end(err_);
    }
    default: return print_syntax_error(err_, "one of CONFIG,TRACESETTINGS,ALL", word);
  }
}

VELDRA_Retcode Parser::profile() {
  enum { W_RESET, W_COLLECT, W_FILENAME };
  static const Keyword kWhat[] = {
      {"RESET", 1, W_RESET}, {"COLLECT", 1, W_COLLECT}, {"FILENAME", 1, W_FILENAME}};
  const char* word = w_.take();
  if (word == nullptr) return missing(err_, "one of RESET,COLLECT,FILENAME");
  VELDRA_Retcode rc;
  switch (Words::find(word, kWhat)) {
    case W_RESET: c_.m_command = Console::C_PROFILE_RESET; rc = VELDRA_OK; break;
    case W_COLLECT:
      rc = onOff();
      // Chosen from m_on after onOff. If onOff failed, m_on keeps its old value, and the returned
      // error still stops the command.
      c_.m_command = c_.m_on ? Console::C_PROFILE_COLLECT_ON : Console::C_PROFILE_COLLECT_OFF;
      break;
    case W_FILENAME: c_.m_command = Console::C_PROFILE_FILENAME; rc = fileName(); break;
    default: return print_syntax_error(err_, "one of RESET,COLLECT,FILENAME", word);
  }
  return rc != VELDRA_OK ? rc : w_.end(err_);
}

VELDRA_Retcode Parser::onOff() {
  const char* word = w_.take();
  if (word == nullptr) return missing(err_, "one of ON, OFF");
  // Both need two characters, because "O" alone would fit either; "ON" or "OF" decides.
  if (Console_matchCommand(word, "ON", 2))
    c_.m_on = true;
  else if (Console_matchCommand(word, "OFF", 2))
    c_.m_on = false;
  else
    return print_syntax_error(err_, "one of ON, OFF", word);
  return VELDRA_OK;
}

VELDRA_Retcode Parser::packet(bool config) {
  const char* word = w_.take();
  if (word == nullptr) return missing(err_, "one of ON, OFF, <size>");
  if (Console_matchCommand(word, "ON", 2)) {
    c_.m_on = true;
    // ON alone sets the default packet limit of 1000 bytes that the usage text gives.
    c_.m_size = 1000;
  } else if (Console_matchCommand(word, "OFF", 2)) {
    // OFF leaves m_size as it was.
    c_.m_on = false;
  } else {
    int32_t n = number(word, config);
    // Any result below 1 is refused as a syntax error.
    if (n < 1) return print_syntax_error(err_, "one of ON, OFF, <size>", word);
    c_.m_on = true;
    c_.m_size = n;
  }
  return VELDRA_OK;
}

VELDRA_Retcode Parser::size(bool config) {
  const char* word = w_.take();
  if (word == nullptr) return missing(err_, "one of UNLIMITED, <size>");
  if (Console_matchCommand(word, "UNLIMITED", 1)) {
    // -1 marks an unlimited size.
    c_.m_size = -1;
    return VELDRA_OK;
  }
  c_.m_size = number(word, config);
  // The smallest accepted size is 8192: 8191 fails and 8192 passes. A refused value stays in
  // m_size, but the error return stops the command.
  if (c_.m_size <= 8191) return print_syntax_error(err_, "UNLIMITED or a number > 8192", word);
  return VELDRA_OK;
}

VELDRA_Retcode Parser::fileName() {
  const char* word = w_.take();
  if (word == nullptr) return missing(err_, "<filename>");
  // Keeps the argv pointer itself, so the name lives only as long as argv does.
  c_.m_filename = word;
  return VELDRA_OK;
}

VELDRA_Retcode Parser::stopClause() {
  const char* word = w_.take();
  if (word == nullptr) return missing(err_, "ON");
  // STOP must be followed by ON and ERROR, each abbreviable to one letter, before the code or OFF.
  if (!Console_matchCommand(word, "ON", 1)) return print_syntax_error(err_, "ON", word);
  word = w_.take();
  if (word == nullptr) return missing(err_, "ERROR");
  if (!Console_matchCommand(word, "ERROR", 1)) return print_syntax_error(err_, "ERROR", word);
  word = w_.take();
  if (word == nullptr) return missing(err_, "<errorcode> or OFF");
  // "O" is enough for OFF here, since no other keyword is possible in this position.
  if (Console_matchCommand(word, "OFF", 1)) {
    c_.m_stop_on_error = false;
    return VELDRA_OK;
  }
  c_.m_stop_on_error = true;
  // A result of 0 is refused; negative codes are accepted.
  c_.m_errorcode = strtoint32(word);
  if (c_.m_errorcode == 0) return print_syntax_error(err_, "an error code", word);
  // COUNT is optional; when it is left out, m_errorcount keeps its earlier value, 0 from the
  // constructor.
  if (w_.atEnd()) return VELDRA_OK;
  word = w_.take();
  // word is non-null here because atEnd was false.
  if (!Console_matchCommand(word, "COUNT", 1)) return print_syntax_error(err_, "COUNT", word);
  word = w_.take();
  if (word == nullptr) return missing(err_, "<errorcount>");
  c_.m_errorcount = strtoint32(word);
  // Any extra word after the count is caught by the caller's end check.
  if (c_.m_errorcount < 1) return print_syntax_error(err_, "a positive number", word);
  return VELDRA_OK;
}

}  // namespace

// Each field starts neutral: no command, nothing switched on, no size, names or pid.
// m_commandstring uses the client allocator.
Console::Console()
    : m_command(C_NONE),
      m_verbose(false),
      m_pidpresent(false),
      m_pid(0),
      m_on(false),
      m_size(0),
      m_filename(nullptr),
      m_user(nullptr),
      m_stop_on_error(false),
      m_errorcode(0),
      m_errorcount(0),
      m_commandstring(clientlib_allocator()),
      m_modification(false),
      m_history_lock_expired(false) {}

VELDRA_Retcode Console::parseArguments(int argc, char** argv) {
  duz::ostream& err = duz::getStandardError();
  // With no arguments at all, the usage is printed and parsing fails.
  if (argc <= 1) {
    usage(err);
    return VELDRA_NOT_OK;
  }
  int i = 1;
  // Options are read while a word starts with '-'; the first other word starts the command.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const char* option = argv[i];
    // -h ends parsing at once, so later words, even invalid ones, are never examined.
    if (strcmp(option, "-h") == 0) {
      m_command = C_HELP;
      return VELDRA_OK;
    } else if (strcmp(option, "-v") == 0) {
      m_verbose = true;
    } else if (strcmp(option, "-f") == 0) {
      // accepted and ignored
    } else if (strcmp(option, "-p") == 0) {
      if (++i >= argc) {
        err << "Error: Option -p requires an argument." << duz::endl;
        return VELDRA_NOT_OK;
      }
      const char* end = nullptr;
      // The whole word must be consumed and the pid must be at least 1, or the option fails.
      int32_t pid = strtoint32(argv[i], &end);
      if (*end != '\0' || pid < 1) {
        err << "Error: Invalid process id specified as argument to -p option." << duz::endl;
        return VELDRA_NOT_OK;
      }
      m_pid = pid;
      m_pidpresent = true;
    } else if (strcmp(option, "-H") == 0) {
      duz::getStandardOutput() << "Warning: The -H option has been deprecated. The settings will "
                                  "be updated for the physical host instead."
                               << duz::endl;
      // Skips the host name that used to follow; as the last word it skips
      // nothing and the command line has no command.
      if (i + 1 < argc) ++i;
    } else if (strcmp(option, "-u") == 0) {
      if (++i >= argc) {
        err << "Error: Option -u requires an argument." << duz::endl;
        return VELDRA_NOT_OK;
      }
      m_user = argv[i];
    } else {
      err << "Error: Unknown option " << option << " given." << duz::endl;
      return VELDRA_NOT_OK;
    }
  }
  // Options with no command word return OK, with m_command still C_NONE from the constructor.
  if (i >= argc) return VELDRA_OK;
  Words words(argc, argv, i);
  // The Parser writes its results straight into this Console's fields.
  return Parser(*this, words, err).command();
}

void Console::usage(duz::ostream& usedstream) {
  static const char* const kLines[] = {
      "Usage: tracectl [options] command",
      BuildInfo::VERSION,
      "Options:",
      "  -h           This help screen.",
      "  -v           Verbose operation.",
      "  -p <pid>     Execute command only for the specified process id.",
      "  -u <user>    Perform the operation for another user.",
      "Options must be separate, collating them is not supported.",
      "",
      "Commands for ODBC tracing:",
      "  [CONFIG] TRACE API ON|OFF",
      "    Enables/disables high level ODBC api trace.",
      "",
      "Commands for VELDRA tracing:",
      "  [CONFIG] TRACE SHORT ON|OFF",
      "    Enables/disables a method call trace.",
      "  [CONFIG] TRACE DEBUG ON|OFF",
      "    Enables/disables method arguments and a detailed debug trace.",
      "  [CONFIG] TRACE PACKET ON|OFF|<size>",
      "    Enables/disables packet trace, limiting the size of the traced",
      "    object to the specified number of bytes, or 1000 if no size is",
      "    specified.",
      "  [CONFIG] TRACE SQL ON|OFF",
      "    Enables/disables a high level SQL trace. Includes DISTRIBUTION",
      "    information automatically.",
      "  [CONFIG] TRACE DISTRIBUTION ON|OFF",
      "    Enables/disables a distribution trace",
      "  [CONFIG] TRACE TIMESTAMP ON|OFF",
      "    Enables/disables a timestamp prefix on each line that is traced.",
      "  [CONFIG] TRACE SIZE <size>",
      "    Limits the size of the trace file to <size> bytes, at least",
      "    8192 bytes are required.",
      "  [CONFIG] TRACE STOP ON ERROR <error>|OFF [COUNT <number>]",
      "    Stops tracing after the error <error> has happened <number>",
      "    times (default is 1), or switches the trace stop feature off.",
      "  CONFIG TRACE FILENAME <filename>",
      "    Sets the name of the trace file name. A '%p' in the name is",
      "    replaced by the process id.",
      "  TRACE REFRESH",
      "    Refreshes the trace settings from the configuration.",
      "    When -p is used, the dynamic options of the specified processes",
      "    are removed. When -p is not used, only client processes without",
      "    dynamic options are refreshed from the configuration.",
      "  TRACE OFF ",
      "    Switches all trace off.",
      "  PROFILE [RESET|COLLECT ON|COLLECT OFF]",
      "    Resets/Collects profile counter values from a running",
      "    veldra application.",
      "  PROFILE FILENAME <filename>",
      "    Sets the name of the profile file name. A '%p' in the name is",
      "    replaced by the process id.",
      "  SHOW CONFIG",
      "    Displays the configuration.",
      "  SHOW TRACESETTINGS",
      "    Displays the dynamic trace options.",
      "  SHOW ALL",
      "    Displays configuration and dynamic trace options.",
      "  SHOW PROFILE [DETAILS]",
      "    Displays the application profile retrieved by         ",
      "    PROFILE COLLECT ON in a aggregated/detailed format.",
      "  SHOW HISTORY",
      "    Displays an usage history of this tool.",
      "",
      "All commands are case-insensitive, commands can be abbreviated.",
      "If a process id is specified, the options are valid for the",
      "specified process only, and are not used for new processes.",
      "CONFIG commands affect the configuration only, but not running",
      "processes (until a TRACE REFRESH or any TRACE command without",
      "CONFIG including those with process id).",
  };
  // Breaks the build when a line is added or removed without updating the count.
  static_assert(sizeof(kLines) / sizeof(kLines[0]) == 69, "the usage text has 69 lines");
  // Each line is ended with duz::endl on the caller's stream, which may be standard output or
  // standard error.
  for (const char* line : kLines) usedstream << line << duz::endl;
}

}  // namespace VELDRA
