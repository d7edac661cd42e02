// Trace level names, letters and abbreviations, topic lookup by name, and
// the default level taken once per process from KRO_BOOT_TRACE_LEVEL.
#include "BasisClient/Diagnose/TraceTopic.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/support/basis_test_support.h"
#include "duz/exception"
#include "support/child.h"

namespace {

using Diagnose::TraceLevel;
using Diagnose::TraceTopic;

// Each row is checked in both directions: level to name and letter, and name and letter back to
// the level.
struct LevelRow {
  TraceLevel level;
  const char* name;
  char letter;
};
const LevelRow kTable[] = {
    {Diagnose::Trace_Default, "Default", '.'},     {Diagnose::Trace_None, "None", 'n'},
    {Diagnose::Trace_Undefined, "Undefined", '?'}, {Diagnose::Trace_Fatal, "Fatal", 'f'},
    {Diagnose::Trace_Error, "Error", 'e'},         {Diagnose::Trace_Warning, "Warning", 'w'},
    {Diagnose::Trace_Info, "Info", 'i'},           {Diagnose::Trace_Interface, "Interface", 'a'},
    {Diagnose::Trace_Debug, "Debug", 'd'},
    {Diagnose::Trace_InterfaceFull, "InterfaceFull", 'A'},
    {Diagnose::Trace_FullDebug, "DebugFull", 'D'},
};

TEST(TraceLevel, EveryLevelToNameAndLetterAndBack) {
  for (const LevelRow& r : kTable) {
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(TraceTopic::levelToString(r.level), r.name);
    EXPECT_EQ(TraceTopic::levelToChar(r.level), r.letter);
    EXPECT_EQ(TraceTopic::stringToLevel(r.name, std::strlen(r.name)), r.level);
    EXPECT_EQ(TraceTopic::charToLevel(r.letter), r.level);
    // Streaming a level prints the same name that levelToString returns.
    EXPECT_EQ(basis_test::written([&](duz::ostream& os) { os << r.level; }), r.name);
  }
  // DebugFull is the highest level.
  EXPECT_EQ(Diagnose::Trace_LevelMax, Diagnose::Trace_FullDebug);
}

TEST(TraceLevel, NamesAbbreviationsAndCase) {
  struct Case {
    const char* text;
    size_t len;
    TraceLevel level;
    bool valid;
  };
  // Matching ignores case and accepts prefixes. An ambiguous prefix resolves in the table's order,
  // so "d" and "de" give Default and "deb" is the first that gives Debug. Zero length means
  // Default whatever the text.
  const Case cases[] = {
      {"INFO", 4, Diagnose::Trace_Info, true},
      {"Info", 2, Diagnose::Trace_Info, true},
      {"i", 1, Diagnose::Trace_Info, true},
      {"in", 2, Diagnose::Trace_Info, true},
      {"int", 3, Diagnose::Trace_Interface, true},
      {"Interface", 9, Diagnose::Trace_Interface, true},
      {"interfacef", 10, Diagnose::Trace_InterfaceFull, true},
      {"d", 1, Diagnose::Trace_Default, true},
      {"de", 2, Diagnose::Trace_Default, true},
      {"deb", 3, Diagnose::Trace_Debug, true},
      {"Debug", 5, Diagnose::Trace_Debug, true},
      {"debugf", 6, Diagnose::Trace_FullDebug, true},
      {"w", 1, Diagnose::Trace_Warning, true},
      {"none", 4, Diagnose::Trace_None, true},
      {"", 0, Diagnose::Trace_Default, true},
      {"anything", 0, Diagnose::Trace_Default, true},
      // Only len characters count: the rest of the text is not looked at.
      {"Errorxyz", 5, Diagnose::Trace_Error, true},
      {"Errorx", 6, Diagnose::Trace_Undefined, false},
      {"Verbose", 7, Diagnose::Trace_Undefined, false},
      {"x", 1, Diagnose::Trace_Undefined, false},
      {"Undefined", 9, Diagnose::Trace_Undefined, false},
      {"u", 1, Diagnose::Trace_Undefined, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.len));
    EXPECT_EQ(TraceTopic::stringToLevel(c.text, c.len), c.level);
    EXPECT_EQ(TraceTopic::isValidTraceLevelString(c.text, c.len), c.valid);
  }
  // A null text gives Undefined regardless of the length passed.
  EXPECT_EQ(TraceTopic::stringToLevel(nullptr, 3), Diagnose::Trace_Undefined);
  // The adjusting variant turns Debug, even as an abbreviation, into DebugFull and leaves other
  // levels alone.
  EXPECT_EQ(TraceTopic::stringToLevelAdjustDebug("Debug", 5), Diagnose::Trace_FullDebug);
  EXPECT_EQ(TraceTopic::stringToLevelAdjustDebug("deb", 3), Diagnose::Trace_FullDebug);
  EXPECT_EQ(TraceTopic::stringToLevelAdjustDebug("Info", 4), Diagnose::Trace_Info);
}

TEST(TraceLevel, LettersAreCaseSensitive) {
  EXPECT_EQ(TraceTopic::charToLevel('d'), Diagnose::Trace_Debug);
  EXPECT_EQ(TraceTopic::charToLevel('D'), Diagnose::Trace_FullDebug);
  EXPECT_EQ(TraceTopic::charToLevel('a'), Diagnose::Trace_Interface);
  EXPECT_EQ(TraceTopic::charToLevel('A'), Diagnose::Trace_InterfaceFull);
}

TEST(TraceLevel, UnknownValuesAndLettersRaise) {
  // Values outside the table give the text "Invalid Level" instead of raising, while levelToChar
  // raises error 2120004 for them.
  EXPECT_STREQ(TraceTopic::levelToString(TraceLevel(8)), "Invalid Level");
  EXPECT_STREQ(TraceTopic::levelToString(TraceLevel(-4)), "Invalid Level");
  EXPECT_EQ(basis_test::written([](duz::ostream& os) { os << TraceLevel(8); }), "Invalid Level");
  try {
    TraceTopic::levelToChar(TraceLevel(-4));
    FAIL() << "no exception";
  } catch (const duz::exception& e) {
    EXPECT_EQ(e.error_no(), 2120004);
    EXPECT_EQ(basis_test::messageOf(e), "Unknown TraceLevel: -4");
  }
  try {
    TraceTopic::levelToChar(TraceLevel(8));
    FAIL() << "no exception";
  } catch (const duz::exception& e) {
    EXPECT_EQ(basis_test::messageOf(e), "Unknown TraceLevel: 8");
  }
  // Letters are case-sensitive, so 'I' and 'F' are rejected although 'i' and 'f' are valid. Each
  // rejection raises 2120005.
  for (char c : {'x', 'I', 'F', '\0'}) {
    try {
      TraceTopic::charToLevel(c);
      FAIL() << "no exception for " << int(c);
    } catch (const duz::exception& e) {
      EXPECT_EQ(e.error_no(), 2120005);
      if (c == 'x') {
        EXPECT_EQ(basis_test::messageOf(e), "Unknown TraceLevel String: x");
      }
    }
  }
}

// A zeroed topic with a key, registered for the scope.
struct ScopedTopic {
  // init with a kind and key registers the topic at once, unlike the zeroed topics that register
  // through setGlobalLevel.
  ScopedTopic(const char* key, Diagnose::DiagTopic::Kind kind) {
    std::memset(&topic, 0, sizeof topic);
    topic.m_Topic.init(kind, key);
  }
  ~ScopedTopic() { topic.destroy(); }
  TraceTopic topic;
};

TEST(TraceTopicByName, FindsTraceTopicsIgnoringCase) {
  EXPECT_EQ(&TraceTopic::getTraceTopicByName("basis"), &TRACE_BASIS);
  EXPECT_EQ(&TraceTopic::getTraceTopicByName("BASIS"), &TRACE_BASIS);
  EXPECT_TRUE(TraceTopic::hasTraceTopic("bAsIs"));
  EXPECT_FALSE(TraceTopic::hasTraceTopic("test.nosuchtopic"));
  EXPECT_FALSE(TraceTopic::hasTraceTopic(nullptr));
  // For a trace topic, getTraceTopic on the inner DiagTopic leads back to the enclosing
  // TraceTopic.
  EXPECT_EQ(TRACE_BASIS.m_Topic.getTraceTopic(), &TRACE_BASIS);

  ScopedTopic t("test.TraceByName", Diagnose::DiagTopic::Kind_Trace);
  EXPECT_EQ(&TraceTopic::getTraceTopicByName("TEST.tracebyname"), &t.topic);
}

TEST(TraceTopicByName, UnknownOrOtherKindRaises) {
  // A topic of another kind is registered but is no trace topic.
  ScopedTopic other("test.OtherKind", Diagnose::DiagTopic::Kind(1));
  // hasTraceTopic finds any registered topic, whatever its kind, yet getTraceTopic gives null and
  // the lookup by name below raises 2120006.
  EXPECT_TRUE(TraceTopic::hasTraceTopic("test.otherkind"));
  EXPECT_EQ(other.topic.m_Topic.getTraceTopic(), nullptr);
  for (const char* name : {"test.otherkind", "test.nosuchtopic"}) {
    try {
      TraceTopic::getTraceTopicByName(name);
      FAIL() << "no exception for " << name;
    } catch (const duz::exception& e) {
      EXPECT_EQ(e.error_no(), 2120006);
      EXPECT_EQ(basis_test::messageOf(e), std::string("Unknown TraceTopic: ") + name);
    }
  }
}

TEST(TraceTopicByName, SetGlobalTraceLevelReturnsThePrevious) {
  ScopedTopic t("test.TraceLevelSet", Diagnose::DiagTopic::Kind_Trace);
  // A freshly initialised topic reports Fatal as its previous level.
  EXPECT_EQ(t.topic.setGlobalTraceLevel(Diagnose::Trace_Debug), Diagnose::Trace_Fatal);
  EXPECT_EQ(t.topic.setGlobalTraceLevel(Diagnose::Trace_None), Diagnose::Trace_Debug);
  EXPECT_EQ(t.topic.m_Topic.getActiveLevel(), Diagnose::Trace_None);
}

// Lookups that miss write their trace statement when TRACE_BASIS is on.
TEST(TraceTopicByName, MissesWithTheRuntimeTraceSwitchedOn) {
  // At DebugFull the misses below write their trace statements. The test checks they still return
  // Undefined or raise as usual, then restores the old level.
  const int8_t old = TRACE_BASIS.m_Topic.setGlobalLevel(Diagnose::Trace_FullDebug);
  EXPECT_EQ(TraceTopic::stringToLevel("Verbose", 7), Diagnose::Trace_Undefined);
  EXPECT_THROW(TraceTopic::charToLevel('x'), duz::exception);
  EXPECT_THROW(TraceTopic::getTraceTopicByName("test.nosuchtopic"), duz::exception);
  TRACE_BASIS.m_Topic.setGlobalLevel(old);
}

TEST(TraceLevelFromEnvironment, StartUpLevel) {
  struct Case {
    const char* value;  // null: unset
    int8_t level;
  };
  // An empty value gives Default. Unknown texts, "undefined", a text longer than any name such as
  // "Infos", and an unset variable all give the fallback passed in.
  const Case cases[] = {
      {"warning", Diagnose::Trace_Warning}, {"w", Diagnose::Trace_Warning},
      {"WARN", Diagnose::Trace_Warning},    {"none", Diagnose::Trace_None},
      {"", Diagnose::Trace_Default},        {"DebugFull", Diagnose::Trace_FullDebug},
      {"x", Diagnose::Trace_Error},         {"undefined", Diagnose::Trace_Error},
      {"Infos", Diagnose::Trace_Error},     {nullptr, Diagnose::Trace_Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    basis_test::ScopedEnv env("KRO_BOOT_TRACE_LEVEL", c.value);
    EXPECT_EQ(Diagnose::impl::getStartUpTraceLevelFromEnv(Diagnose::Trace_Error), c.level);
  }
  basis_test::ScopedEnv env("KRO_BOOT_TRACE_LEVEL", "bogus");
  // With an unusable value the result is the fallback argument, here Info rather than Error.
  EXPECT_EQ(Diagnose::impl::getStartUpTraceLevelFromEnv(Diagnose::Trace_Info),
            Diagnose::Trace_Info);
}

// Run by the next test in a process of its own: the default level of a
// fresh process, which then ignores a change of the variable.
VELDRA_CHILD_TEST(TraceLevelChild, DefaultLevelOfThisProcess) {
  const char* expect = std::getenv("VELDRA_EXPECT_DEFAULT_TRACE_LEVEL");
  ASSERT_NE(expect, nullptr);
  // getDefaultTraceLevel returns a reference to one value for the whole process.
  int8_t& level = Diagnose::DiagTopic::getDefaultTraceLevel();
  EXPECT_EQ(level, std::atoi(expect));
  ::setenv("KRO_BOOT_TRACE_LEVEL", "DebugFull", 1);
  // After the variable changes, the same object keeps the same value, so the variable is read only
  // once per process.
  EXPECT_EQ(&Diagnose::DiagTopic::getDefaultTraceLevel(), &level);
  EXPECT_EQ(Diagnose::DiagTopic::getDefaultTraceLevel(), std::atoi(expect));
}

TEST(TraceLevelFromEnvironment, DefaultLevelReadOncePerProcess) {
  struct Case {
    const char* value;
    int level;
  };
  // Each case runs in a fresh process. A null value passes just the variable's name with no "=",
  // and the child expects Error for it.
  const Case cases[] = {{"warning", Diagnose::Trace_Warning}, {"", Diagnose::Trace_Default},
                        {"x", Diagnose::Trace_Error}, {nullptr, Diagnose::Trace_Error}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    const std::string variable =
        c.value != nullptr ? std::string("KRO_BOOT_TRACE_LEVEL=") + c.value : "KRO_BOOT_TRACE_LEVEL";
    VELDRA_EXPECT_CHILD_PASSED(veldra_test::runChild(
        "TraceLevelChild.DefaultLevelOfThisProcess",
        {variable, "VELDRA_EXPECT_DEFAULT_TRACE_LEVEL=" + std::to_string(c.level)}));
  }
}

}  // namespace
