/*
 * Tests that Console::parseArguments turns an argument vector into the console's fields.
 * CommandLine builds an argv that starts with a program name and ends with a null pointer. Each
 * case parses one line into a fresh Console and reads its public members. The table test checks
 * every field listed in Parsed, so a command that sets a value it should not set also fails.
 */
#include "Interfaces/tools/Console.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using VELDRA::Console;

// What a command line leaves in the console; fields the command does not set
// keep the constructor's values.
struct Parsed {
  // The command words only; CommandLine puts "tracectl" in front of them.
  std::vector<std::string> words;
  Console::Command command;
  bool on = false;
  // The unit depends on the command: "trace packet 2K" gives 2, "config trace packet 2K" gives
  // 2048, "trace packet on" gives 1000, and "u" or "unl" as a size gives -1.
  int32_t size = 0;
  const char* filename = nullptr;
  bool stop = false;
  // Parsing stops at the first non-digit ("5x" gives 5), and "99999999999" is clamped to
  // INT32_MAX.
  int32_t code = 0;
  // Stays 0 when the line has no "count" word.
  int32_t count = 0;
};

// An argument vector that outlives the parse: the console points into it.
class CommandLine {
 public:
  // All words are stored before any pointer is taken, because growing words_ would move the
  // strings that argv_ points into.
  explicit CommandLine(const std::vector<std::string>& words) : words_(1, "tracectl") {
    words_.insert(words_.end(), words.begin(), words.end());
    for (std::string& w : words_) argv_.push_back(&w[0]);
    // The closing null pointer matches the argv layout that main receives.
    argv_.push_back(nullptr);
  }
  // The count includes the program name but not the closing null pointer.
  VELDRA_Retcode parse(Console& c) { return c.parseArguments(int(words_.size()), argv_.data()); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

TEST(ConsoleParser, CommandsAndTheirValues) {
  const Parsed cases[] = {
      {{"t", "sq", "on"}, Console::C_TRACE_SQL, true},
      {{"Tr", "Sh", "On"}, Console::C_TRACE_SHORT, true},
      {{"trace", "sql", "of"}, Console::C_TRACE_SQL, false},
      {{"TRACE", "D", "ON"}, Console::C_TRACE_LONG, true},
      {{"trace", "di", "off"}, Console::C_TRACE_DISTRIBUTION, false},
      {{"trace", "ap", "on"}, Console::C_TRACE_API, true},
      {{"trace", "r"}, Console::C_TRACE_REFRESH},
      {{"trace", "o", "now", "please"}, Console::C_TRACE_OFF},
      {{"trace", "packet", "on"}, Console::C_TRACE_PACKET, true, 1000},
      {{"trace", "packet", "off"}, Console::C_TRACE_PACKET, false, 0},
      {{"trace", "packet", "2K"}, Console::C_TRACE_PACKET, true, 2},
      {{"config", "trace", "packet", "2K"}, Console::C_CONFIG_TRACE_PACKET, true, 2048},
      {{"config", "trace", "packet", "0x10"}, Console::C_CONFIG_TRACE_PACKET, true, 16},
      {{"trace", "size", "10000"}, Console::C_TRACE_SIZE, false, 10000},
      {{"trace", "si", "unl"}, Console::C_TRACE_SIZE, false, -1},
      {{"config", "trace", "size", "8192"}, Console::C_CONFIG_TRACE_SIZE, false, 8192},
      {{"config", "trace", "size", "8K"}, Console::C_CONFIG_TRACE_SIZE, false, 8192},
      {{"config", "trace", "size", "1 MB"}, Console::C_CONFIG_TRACE_SIZE, false, 1048576},
      {{"config", "trace", "size", "u"}, Console::C_CONFIG_TRACE_SIZE, false, -1},
      {{"c", "t", "sh", "on"}, Console::C_CONFIG_TRACE_SHORT, true},
      {{"c", "t", "d", "on"}, Console::C_CONFIG_TRACE_LONG, true},
      {{"c", "t", "t", "on"}, Console::C_CONFIG_TRACE_TIMESTAMP, true},
      {{"c", "t", "c", "on"}, Console::C_CONFIG_TRACE_COMPRESS, true},
      {{"c", "t", "di", "off"}, Console::C_CONFIG_TRACE_DISTRIBUTION, false},
      {{"c", "t", "ap", "on"}, Console::C_CONFIG_TRACE_API, true},
      {{"c", "t", "sq", "on"}, Console::C_CONFIG_TRACE_SQL, true},
      {{"config", "trace", "filename", "-x.prt"}, Console::C_CONFIG_TRACE_FILENAME, false, 0, "-x.prt"},
      {{"config", "trace", "f", "a b%p"}, Console::C_CONFIG_TRACE_FILENAME, false, 0, "a b%p"},
      {{"trace", "stop", "on", "error", "-10108", "count", "3"},
       Console::C_TRACE_STOP_ON_ERROR, false, 0, nullptr, true, -10108, 3},
      {{"trace", "stop", "on", "error", "5"}, Console::C_TRACE_STOP_ON_ERROR, false, 0, nullptr, true, 5, 0},
      {{"trace", "stop", "on", "error", "5x"}, Console::C_TRACE_STOP_ON_ERROR, false, 0, nullptr, true, 5, 0},
      {{"trace", "stop", "o", "e", "off"}, Console::C_TRACE_STOP_ON_ERROR, false, 0, nullptr, false},
      {{"config", "trace", "st", "on", "error", "99999999999", "c", "2"},
       Console::C_CONFIG_TRACE_STOP_ON_ERROR, false, 0, nullptr, true, INT32_MAX, 2},
      {{"show", "c"}, Console::C_SHOW_CONFIG},
      {{"show", "t", "x", "y"}, Console::C_SHOW_TRACESETTINGS},
      {{"show", "f"}, Console::C_SHOW_TRACEFILE},
      {{"show", "file", "extra"}, Console::C_SHOW_TRACEFILE},
      {{"show", "a", "extra"}, Console::C_SHOW_ALL},
      {{"show", "h"}, Console::C_SHOW_HISTORY},
      {{"show", "profile"}, Console::C_SHOW_PROFILE},
      {{"show", "p", "d"}, Console::C_SHOW_PROFILE_DETAIL},
      {{"profile", "r"}, Console::C_PROFILE_RESET},
      {{"profile", "collect", "on"}, Console::C_PROFILE_COLLECT_ON, true},
      {{"profile", "c", "of"}, Console::C_PROFILE_COLLECT_OFF, false},
      {{"profile", "filename", "p.prt"}, Console::C_PROFILE_FILENAME, false, 0, "p.prt"},
  };
  for (const Parsed& p : cases) {
    // Brackets show each word's bounds, so a failing case with spaces, such as "a b%p", is still
    // readable.
    std::string shown;
    for (const std::string& w : p.words) shown += "[" + w + "]";
    SCOPED_TRACE(shown);
    Console c;
    CommandLine line(p.words);
    // An ASSERT inside the loop ends the whole test, not just this case.
    ASSERT_EQ(line.parse(c), VELDRA_OK);
    EXPECT_EQ(c.m_command, p.command);
    EXPECT_EQ(c.m_on, p.on);
    EXPECT_EQ(c.m_size, p.size);
    // A null filename is checked by identity; otherwise the text is compared, since the console
    // points into the argument vector.
    if (p.filename == nullptr)
      EXPECT_EQ(c.m_filename, nullptr);
    else
      EXPECT_STREQ(c.m_filename, p.filename);
    EXPECT_EQ(c.m_stop_on_error, p.stop);
    EXPECT_EQ(c.m_errorcode, p.code);
    EXPECT_EQ(c.m_errorcount, p.count);
    // No case gives options, so the pid and the user stay unset.
    EXPECT_FALSE(c.m_pidpresent);
    EXPECT_EQ(c.m_user, nullptr);
  }
}

TEST(ConsoleParser, OptionsRepeatAndTheLastWins) {
  Console c;
  // Both "-p" and "-u" appear twice, and only the later values (4711, "b") are kept; "-v" and "-f"
  // sit among the options before the command words.
  CommandLine line({"-v", "-p", "12", "-u", "a", "-f", "-p", "4711", "-u", "b", "trace", "api", "on"});
  ASSERT_EQ(line.parse(c), VELDRA_OK);
  EXPECT_EQ(c.m_command, Console::C_TRACE_API);
  EXPECT_TRUE(c.m_verbose);
  EXPECT_TRUE(c.m_pidpresent);
  EXPECT_EQ(c.m_pid, 4711);
  EXPECT_STREQ(c.m_user, "b");

  Console options;
  // A pid of INT32_MAX parses without overflow, and options alone leave the command as C_NONE.
  ASSERT_EQ(CommandLine({"-p", "2147483647"}).parse(options), VELDRA_OK);
  EXPECT_EQ(options.m_command, Console::C_NONE);
  EXPECT_EQ(options.m_pid, INT32_MAX);

  Console help;
  // "-h" gives C_HELP even when an unknown word and an unknown option follow it.
  ASSERT_EQ(CommandLine({"-v", "-h", "bogus", "-x"}).parse(help), VELDRA_OK);
  EXPECT_EQ(help.m_command, Console::C_HELP);
}

TEST(ConsoleParser, ConstructionLeavesNothingSet) {
  Console c;
  EXPECT_EQ(c.m_command, Console::C_NONE);
  EXPECT_FALSE(c.m_verbose);
  EXPECT_FALSE(c.m_pidpresent);
  EXPECT_EQ(c.m_pid, 0);
  EXPECT_EQ(c.m_user, nullptr);
  EXPECT_EQ(c.m_errorcode, 0);
  EXPECT_EQ(c.m_errorcount, 0);
  EXPECT_TRUE(c.m_commandstring.empty());
  EXPECT_FALSE(c.m_modification);
  // These checks fail at compile time if the enumeration's size or these values change.
  static_assert(sizeof(Console::Command) == 4, "commands are a 32-bit enumeration");
  static_assert(Console::C_SHOW_HISTORY == 37 && Console::C_WRITESHM == 39, "fixed values");
}

}  // namespace
