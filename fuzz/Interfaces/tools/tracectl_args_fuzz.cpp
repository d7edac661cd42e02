// Parses arbitrary argument vectors with tracectl's command line parser (the
// words are the input split at NUL bytes, each in a heap block of exactly its
// size). Oracles: a command line with words gives VELDRA_OK without a word on
// standard error, or VELDRA_NOT_OK with exactly one line there that starts
// with "Error: "; a parsed command is one the console knows, with the values
// its grammar allows; the same words parse to the same result again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Interfaces/tools/Console.hpp"
#include "support/check.h"

using fuzzcheck::require;
using VELDRA::Console;

namespace {

// Snapshot of everything one parse leaves behind: the return code, the text written to standard
// output and error, and the console's parsed fields. They are copied out so that two parses can be
// compared after their Console objects are gone.
struct Parsed {
  VELDRA_Retcode rc;
  std::string out, err;
  Console::Command command;
  bool on, pidpresent, stop;
  int32_t pid, size, errorcode, errorcount;
  const char* filename;
  const char* user;
};

// Each call builds a fresh Console, so a second parse of the same words starts from the same state
// as the first.
Parsed parse(std::vector<char*>& argv) {
  Console console;
  Parsed p;
  {
    // Descriptors 1 and 2 are read inside this block, while the capture still exists.
    fuzzcheck::CapturedOutput captured;
    p.rc = console.parseArguments(int(argv.size()), argv.data());
    p.out = captured.text(1);
    p.err = captured.text(2);
  }
  p.command = console.m_command;
  p.on = console.m_on;
  p.pidpresent = console.m_pidpresent;
  p.stop = console.m_stop_on_error;
  p.pid = console.m_pid;
  p.size = console.m_size;
  p.errorcode = console.m_errorcode;
  p.errorcount = console.m_errorcount;
  p.filename = console.m_filename;
  p.user = console.m_user;
  return p;
}

// The loop starts at 1 because argv[0] is the fixed program name, not a word. Equality is by
// pointer, so the parser must hand back one of the words itself, not a copy of it.
bool pointsToAWord(const char* p, const std::vector<char*>& argv) {
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (p == argv[i]) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs over 4096 bytes are skipped, which together with the 64-word cap keeps each run small.
  if (size > 4096) return 0;
  fuzzcheck::Input in(data, size);
  std::vector<fuzzcheck::Block> words;
  // Nine bytes are the eight letters and the terminating NUL, so the program name is also a heap
  // block of exactly its size.
  words.emplace_back("tracectl", 9);
  bool newlineInWords = false;
  while (in.left() > 0 && words.size() < 64) {
    std::string w = in.until(0);
    // A word that contains a newline may be echoed into the error message, so the one-line check
    // below is made only when no word has one.
    newlineInWords = newlineInWords || w.find('\n') != std::string::npos;
    // size() + 1 copies the NUL from c_str() as well, so a last word with no NUL after it in the
    // input is still terminated.
    words.emplace_back(w.c_str(), w.size() + 1);
  }
  std::vector<char*> argv;
  for (fuzzcheck::Block& b : words) argv.push_back(b.chars());
  argv.push_back(nullptr);
  argv.pop_back();

  const Parsed p = parse(argv);
  require(p.rc == VELDRA_OK || p.rc == VELDRA_NOT_OK, "result is OK or NOT_OK");
  // With only the program name, the parser must refuse and print the usage text, whose first 22
  // characters are compared.
  if (argv.size() == 1) {
    require(p.rc == VELDRA_NOT_OK && p.err.compare(0, 22, "Usage: tracectl [optio") == 0, "usage without words");
    return 0;
  }
  if (p.rc == VELDRA_OK) {
    require(p.err.empty(), "nothing on standard error after success");
  } else {
    require(p.err.compare(0, 7, "Error: ") == 0, "an error starts with Error:");
    require(!p.err.empty() && p.err.back() == '\n', "an error is a whole line");
    if (!newlineInWords) require(p.err.find('\n') == p.err.size() - 1, "an error is one line");
  }
  // Whatever the result, standard output is either empty or begins with the warning.
  if (!p.out.empty()) require(p.out.compare(0, 8, "Warning:") == 0, "only the -H warning on standard output");

  if (p.rc == VELDRA_OK) {
    require(p.command >= Console::C_NONE && p.command <= Console::C_SHOW_HISTORY, "a known command");
    require(!p.pidpresent || p.pid >= 1, "a process id is positive");
    if (p.pidpresent)
      require(p.command < Console::C_CONFIG_TRACE_SHORT || p.command > Console::C_CONFIG_TRACE_DISTRIBUTION,
              "CONFIG is refused with -p");
    // For example, a size of 8192 passes and 8191 fails; -1 is the unlimited case.
    if (p.command == Console::C_CONFIG_TRACE_SIZE || p.command == Console::C_TRACE_SIZE)
      require(p.size == -1 || p.size > 8191, "a trace file size is unlimited or above 8191");
    if ((p.command == Console::C_CONFIG_TRACE_PACKET || p.command == Console::C_TRACE_PACKET) && p.on)
      require(p.size >= 1, "a packet size is positive");
    if (p.command == Console::C_CONFIG_TRACE_FILENAME || p.command == Console::C_PROFILE_FILENAME)
      require(p.filename != nullptr && pointsToAWord(p.filename, argv), "a file name is one of the words");
    if ((p.command == Console::C_CONFIG_TRACE_STOP_ON_ERROR || p.command == Console::C_TRACE_STOP_ON_ERROR) &&
        p.stop)
      require(p.errorcode != 0 && p.errorcount >= 0, "a stop clause has an error code");
  }
  if (p.user != nullptr) require(pointsToAWord(p.user, argv), "a user is one of the words");

  // The same argv is parsed again. Only the return code, command, error text, size, on flag and
  // process id are compared.
  const Parsed again = parse(argv);
  require(again.rc == p.rc && again.command == p.command && again.err == p.err && again.size == p.size &&
              again.on == p.on && again.pid == p.pid,
          "the same words parse alike");
  return 0;
}
