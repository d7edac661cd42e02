// What VELDRA::Runtime itself does where it is not abstract.
#include "Interfaces/VELDRA/impl/Runtime.hpp"

#include <cstring>

namespace VELDRA {

namespace {

// ASCII case-free comparison with a literal in upper case.
bool equalsUpper(const char* text, const char* upper) {
  // The loop runs over the literal; a shorter text meets its '\0' and fails the comparison.
  for (; *upper != '\0'; ++text, ++upper) {
    char c = *text;
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c != *upper) return false;
  }
  // The text must end with the literal, so "YESS" does not match "YES".
  return *text == '\0';
}

}  // namespace

void Runtime::Error::setError(int32_t code, const char* text) {
  errorcode = code;
  if (text == nullptr) text = "";
  const size_t length = strnlen(text, TEXT_SIZE);
  // A text shorter than TEXT_SIZE fits with its terminator.
  if (length < size_t(TEXT_SIZE)) {
    memcpy(errortext, text, length + 1);
    return;
  }
  // A longer text keeps its first CUT_LENGTH bytes and ends in "..." plus the terminator, 4 bytes
  // in all.
  memcpy(errortext, text, CUT_LENGTH);
  memcpy(errortext + CUT_LENGTH, "...", 4);
}

bool Runtime::PropertyMap::get_bool(const char* key, bool defaultValue) const {
  const char* value = get(key, nullptr);
  if (value == nullptr) return defaultValue;
  // True for "1" and for "yes" or "true" in any case; any other present value, "0" or an empty one
  // included, gives false, not defaultValue.
  return strcmp(value, "1") == 0 || equalsUpper(value, "YES") || equalsUpper(value, "TRUE");
}

Runtime::Runtime() {
  // An empty circular list: the head's next and prev both point to the head itself.
  m_environmentlist.next = &m_environmentlist;
  m_environmentlist.prev = &m_environmentlist;
  m_environmentlist.runtime = this;
  m_environmentlist.lock = nullptr;
  memset(m_profile.counters, 0, sizeof(m_profile.counters));
  m_profile.environments = &m_environmentlist;
}

Runtime::~Runtime() {}

const char* Runtime::getIdentifier() { return "VELDRA::Runtime"; }

Runtime::ConcurrencyModel Runtime::getConcurrencyModel() { return CONCURRENCY_MULTI_THREADED; }

bool Runtime::checkKeyOption(const char*, char*, VELDRA_Length&, char*, VELDRA_Length&, int32_t&, int32_t&, int32_t&,
                             char*, VELDRA_Length&, VELDRA_StringEncoding&, Error&) {
  return false;
}

void Runtime::abortCommunication(const Session&) {}

void Runtime::breakCommunication(const Session&) {}

bool Runtime::isReplyAvailable(const Session&) { return true; }

void Runtime::updateTraceFlags(bool& on) {
  TaskTraceContext* context = getTaskTraceContext();
  // Tracing is on only when a task trace context exists and its flags are not zero.
  on = context != nullptr && context->flags != 0;
}

bool Runtime::traceError(int32_t) { return false; }

uint32_t Runtime::getTraceFlags() { return 0; }

}  // namespace VELDRA
