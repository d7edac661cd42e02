// Trace level names and letters, topic lookup by name, and the default
// trace level taken once from KRO_BOOT_TRACE_LEVEL.
#include "BasisClient/Diagnose/TraceTopic.hpp"

#include <cstddef>
#include <cstring>

#include "BasisClient/BasisString.hpp"
#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/Diagnose/TraceStream.hpp"
#include "BasisClient/Execution/RunOnce.hpp"
#include "BasisClient/System/Environment.hpp"
#include "duz/exception"
#include "duz/ostream"

namespace Diagnose {

namespace {

// One row per level: the name used for parsing and printing, and the single letter for charToLevel
// and levelToChar.
struct LevelName {
  TraceLevel level;
  const char* name;
  char letter;
};

// Indexed by level + 3.
const LevelName kLevels[] = {
    {Trace_Default, "Default", '.'},    {Trace_None, "None", 'n'},
    {Trace_Undefined, "Undefined", '?'}, {Trace_Fatal, "Fatal", 'f'},
    {Trace_Error, "Error", 'e'},        {Trace_Warning, "Warning", 'w'},
    {Trace_Info, "Info", 'i'},          {Trace_Interface, "Interface", 'a'},
    {Trace_Debug, "Debug", 'd'},        {Trace_InterfaceFull, "InterfaceFull", 'A'},
    {Trace_FullDebug, "DebugFull", 'D'},
};
// Only the count is checked; the rows must also follow enum order, since levelName indexes by
// level - Trace_Default.
static_assert(sizeof kLevels / sizeof kLevels[0] == Trace_LevelMax - Trace_Default + 1,
              "one name per level");

// Null for any level outside Trace_Default..Trace_LevelMax, so each caller chooses between a
// fallback text and an exception.
const LevelName* levelName(TraceLevel level) {
  if (level < Trace_Default || level > Trace_LevelMax) return nullptr;
  return &kLevels[level - Trace_Default];
}

// The order in which names and letters are tried: an abbreviation gives the
// first level whose name begins with it, so "Interface" comes before
// "InterfaceFull" and "Debug" before "DebugFull".
const TraceLevel kMatchOrder[] = {Trace_Default, Trace_None,      Trace_Undefined,
                                  Trace_Fatal,   Trace_Error,     Trace_Warning,
                                  Trace_Info,    Trace_Interface, Trace_InterfaceFull,
                                  Trace_Debug,   Trace_FullDebug};

// The first level in name order that matches; Trace_Undefined for none.
// withUndefined false skips the name "Undefined".
TraceLevel matchName(const char* str, size_t len, bool withUndefined, bool& found) {
  found = false;
  // A null string with a nonzero length matches nothing; with length zero it is read as empty.
  if (str == nullptr && len != 0) return Trace_Undefined;
  for (TraceLevel level : kMatchOrder) {
    if (!withUndefined && level == Trace_Undefined) continue;
    // Only the first len characters are compared, case-insensitively, so str need not be
    // NUL-terminated and any prefix matches; len 0 matches Trace_Default, and "d" or "de" also
    // give Default, while "deb" gives Debug.
    if (Basis::strncasecmp(str == nullptr ? "" : str, levelName(level)->name, len) == 0) {
      found = true;
      return level;
    }
  }
  return Trace_Undefined;
}

// Logs an error on the runtime topic with at most len characters of text, stopping at a NUL; no
// stream is built when errors are not traced.
void traceUnknown(int line, const char* what, const char* text, size_t len) {
  if (!TraceStream::isActive(TRACE_BASIS, Trace_Error)) return;
  TraceStream t(TRACE_BASIS, Trace_Error, __FILE__, line);
  t << what;
  if (text != nullptr) t.write(text, static_cast<duz::streamsize>(::strnlen(text, len)));
}

}  // namespace

// Out-of-range levels get a fixed text instead of the exception that levelToChar throws.
const char* TraceTopic::levelToString(TraceLevel level) {
  const LevelName* n = levelName(level);
  return n != nullptr ? n->name : "Invalid Level";
}

char TraceTopic::levelToChar(TraceLevel level) {
  const LevelName* n = levelName(level);
  if (n == nullptr) {
    duz::exception e(__FILE__, __LINE__, Diagnose::ERR_DIAGNOSE_UNKNOWN_TRACE_LEVEL_ERROR);
    e << duz::message_argument<int>("level", static_cast<int>(level));
    duz::tThrow(e);
  }
  return n->letter;
}

TraceLevel TraceTopic::stringToLevel(const char* str, size_t len) {
  bool found;
  const TraceLevel level = matchName(str, len, true, found);
  // A match of "Undefined" itself counts as found and is not logged.
  if (!found) traceUnknown(__LINE__, "unknown trace level string: ", str, len);
  return level;
}

// Only a Trace_Debug result is raised, so "debug" and "deb" both give Trace_FullDebug.
TraceLevel TraceTopic::stringToLevelAdjustDebug(const char* str, size_t len) {
  const TraceLevel level = stringToLevel(str, len);
  return level == Trace_Debug ? Trace_FullDebug : level;
}

bool TraceTopic::isValidTraceLevelString(const char* str, size_t len) {
  bool found;
  // Undefined is excluded, so "undefined" or "u" is rejected here although stringToLevel accepts
  // it.
  matchName(str, len, false, found);
  return found;
}

// Letters are compared case-sensitively, so 'a' is Interface and 'A' InterfaceFull; an unknown
// letter is logged and thrown.
TraceLevel TraceTopic::charToLevel(char c) {
  for (TraceLevel level : kMatchOrder)
    if (levelName(level)->letter == c) return level;
  traceUnknown(__LINE__, "unknown trace level character: ", &c, 1);
  duz::exception e(__FILE__, __LINE__, Diagnose::ERR_DIAGNOSE_UNKNOWN_TRACE_LEVEL_STR_ERROR);
  e << duz::message_argument<char>("level", c);
  duz::tThrow(e);
}

// Keys are matched case-insensitively; a topic that exists but is not Kind_Trace is handled like
// an unknown name, logged and thrown.
TraceTopic& TraceTopic::getTraceTopicByName(const char* name) {
  DiagTopic* topic = name != nullptr ? DiagTopic::findByKeyNoCase(name) : nullptr;
  TraceTopic* trace = topic != nullptr ? topic->getTraceTopic() : nullptr;
  if (trace != nullptr) return *trace;
  traceUnknown(__LINE__, "unknown trace topic: ", name, name != nullptr ? ::strlen(name) : 0);
  duz::exception e(__FILE__, __LINE__, Diagnose::ERR_DIAGNOSE_UNKNOWN_TRACE_TOPIC_ERROR);
  e << duz::message_argument<const char*>("topic", name, false);
  duz::tThrow(e);
}

// True for a topic of any kind, so it can be true where getTraceTopicByName throws.
bool TraceTopic::hasTraceTopic(const char* name) {
  return name != nullptr && DiagTopic::findByKeyNoCase(name) != nullptr;
}

// Returns the previous level; setGlobalLevel first initialises and registers the topic if it has
// no lock yet.
TraceLevel TraceTopic::setGlobalTraceLevel(TraceLevel level) {
  return static_cast<TraceLevel>(m_Topic.setGlobalLevel(static_cast<int8_t>(level)));
}

TraceTopic* DiagTopic::getTraceTopic() {
  // A TraceTopic is a standard-layout struct whose first member is the
  // DiagTopic, so both share one address.
  static_assert(offsetof(TraceTopic, m_Topic) == 0, "the topic comes first");
  return m_Kind == Kind_Trace ? reinterpret_cast<TraceTopic*>(this) : nullptr;
}

namespace {
int8_t s_DefaultTraceLevel = Trace_Error;
// Null until createDefaultTraceLevel has stored the environment's value, so a reader that sees it
// set also sees that value.
int8_t* s_pDefaultTraceLevel = nullptr;
bool s_DefaultTraceLevelCreated = false;

void createDefaultTraceLevel(void*) {
  s_DefaultTraceLevel = impl::getStartUpTraceLevelFromEnv(Trace_Error);
  __atomic_store_n(&s_pDefaultTraceLevel, &s_DefaultTraceLevel, __ATOMIC_RELEASE);
}
}  // namespace

// Returns a reference, so callers can change the shared default; after the first call the pointer
// is read without runOnce.
int8_t& DiagTopic::getDefaultTraceLevel() {
  int8_t* p = __atomic_load_n(&s_pDefaultTraceLevel, __ATOMIC_ACQUIRE);
  if (p != nullptr) return *p;
  Execution::runOnceUnchecked(&createDefaultTraceLevel, nullptr, s_DefaultTraceLevelCreated);
  return *__atomic_load_n(&s_pDefaultTraceLevel, __ATOMIC_ACQUIRE);
}

namespace impl {

// Unset or invalid values give fallback; validity is checked first so stringToLevel logs no error,
// and abbreviations are accepted, e.g. "deb" gives Trace_Debug.
int8_t getStartUpTraceLevelFromEnv(TraceLevel fallback) {
  const char* value = System::Environment::getenv("KRO_BOOT_TRACE_LEVEL");
  if (value == nullptr) return static_cast<int8_t>(fallback);
  const size_t len = ::strlen(value);
  if (!TraceTopic::isValidTraceLevelString(value, len)) return static_cast<int8_t>(fallback);
  return static_cast<int8_t>(TraceTopic::stringToLevel(value, len));
}

}  // namespace impl
}  // namespace Diagnose

namespace duz {

// Prints the level's name, or "Invalid Level" outside the table.
ostream& operator<<(ostream& os, Diagnose::TraceLevel level) {
  return os << Diagnose::TraceTopic::levelToString(level);
}

}  // namespace duz
