#include "Interfaces/VELDRA/impl/ConnectionURI.hpp"

#include <cstring>

#include "BasisClient/BasisString.hpp"
#include "Interfaces/VELDRA/impl/ErrorDefinitions.hpp"
#include "duz/exception"

namespace VELDRA {

const char* const ConnectionURI::ZARB_SCHEME = "zarb";

namespace {

// The message names a null text "(null pointer)"; this never returns.
[[noreturn]] void raiseInvalid(const char* text) {
  duz::exception e(__FILE__, __LINE__, ERR_VELDRA_INVALID_COMMUNICATIONURI);
  e << duz::msgarg_text("uri", text != nullptr ? text : "(null pointer)", false);
  duz::tThrow(e);
}

}  // namespace

ConnectionURI::ConnectionURI(duz::allocator& allocator)
    : m_uritext(allocator),
      m_scheme(allocator),
      m_protocol(allocator),
      m_location(allocator),
      m_path(allocator),
      m_keys(allocator),
      m_values(allocator) {}

ConnectionURI::ConnectionURI(const char* text, duz::allocator& allocator) : ConnectionURI(allocator) { parse(text); }

ConnectionURI::ConnectionURI(const ConnectionURI& other, duz::allocator& allocator)
    : m_uritext(other.m_uritext, allocator),
      m_scheme(other.m_scheme, allocator),
      m_protocol(other.m_protocol, allocator),
      m_location(other.m_location, allocator),
      m_path(other.m_path, allocator),
      m_keys(allocator),
      m_values(allocator) {
  // The lists start empty and take the other's entries in order, so keys and values stay paired by
  // position.
  for (StringList::const_iterator k = other.m_keys.begin(); k != other.m_keys.end(); ++k) m_keys.push_back(*k);
  for (StringList::const_iterator v = other.m_values.begin(); v != other.m_values.end(); ++v) m_values.push_back(*v);
}

ConnectionURI::~ConnectionURI() {}

// Case-insensitive match where the first match wins, so a repeated key yields its first value. The
// walk stops at the end of the shorter list, and a null key yields null.
const char* ConnectionURI::getArgument(const char* key) const {
  if (key == nullptr) return nullptr;
  StringList::const_iterator value = m_values.begin();
  for (StringList::const_iterator k = m_keys.begin(); k != m_keys.end() && value != m_values.end(); ++k, ++value)
    if (Basis::strcasecmp(k->c_str(), key) == 0) return value->c_str();
  return nullptr;
}

bool ConnectionURI::getBooleanArgument(const char* key, bool defaultValue) const {
  const char* value = getArgument(key);
  if (value == nullptr) return defaultValue;
  // Only "1", "TRUE" and "YES", in any case, are true. Any other value, even the empty one that
  // "?flag" gives, is false.
  return Basis::strcasecmp(value, "1") == 0 || Basis::strcasecmp(value, "TRUE") == 0 ||
         Basis::strcasecmp(value, "YES") == 0;
}

void ConnectionURI::parse(const char* text) {
  if (text == nullptr) raiseInvalid(nullptr);
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) {
    m_scheme.append(text, std::strlen(text));
    raiseInvalid(text);
  }
  m_scheme.append(text, size_t(colon - text));
  const char* start = colon + 1;
  colon = std::strchr(start, ':');
  if (colon == nullptr) {
    m_protocol.append(start, std::strlen(start));
    raiseInvalid(text);
  }
  m_protocol.append(start, size_t(colon - start));
  // "://" must follow the protocol at once, so "zarb:tcp:/h/x" raises.
  if (colon[1] != '/' || colon[2] != '/') raiseInvalid(text);
  start = colon + 3;
  const char* slash = std::strchr(start, '/');
  if (slash == nullptr) {
    m_location.append(start, std::strlen(start));
    raiseInvalid(text);
  }
  m_location.append(start, size_t(slash - start));
  start = slash + 1;
  const char* question = std::strchr(start, '?');
  if (question == nullptr) {
    m_path.append(start, std::strlen(start));
  } else {
    m_path.append(start, size_t(question - start));
    parseArguments(question + 1);
  }
  m_uritext.append(text, std::strlen(text));
}

void ConnectionURI::parseArguments(const char* arguments) {
  // A bare "?" adds no arguments.
  if (*arguments == '\0') return;
  duz::allocator& allocator = m_keys.get_allocator();
  for (const char* segment = arguments;;) {
    const char* amp = std::strchr(segment, '&');
    const char* end = amp != nullptr ? amp : segment + std::strlen(segment);
    // '=' is looked for only inside the segment. "a=b=c" gives key "a" and value "b=c", a segment
    // without '=' gets an empty value, and "&&" adds an empty key and value.
    const char* equals = static_cast<const char*>(std::memchr(segment, '=', size_t(end - segment)));
    const char* keyEnd = equals != nullptr ? equals : end;
    const char* valueStart = equals != nullptr ? equals + 1 : end;
    m_keys.push_back(duz::string(segment, size_t(keyEnd - segment), allocator));
    m_values.push_back(duz::string(valueStart, size_t(end - valueStart), allocator));
    if (amp == nullptr) return;
    segment = amp + 1;
  }
}

// A null text, or one without digits, gives 0. Leading whitespace and one sign are skipped, and
// reading stops at the first non-digit.
int32_t decimalValue(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Accumulated as a negative number, whose range takes INT32_MIN.
  int64_t value = 0;
  bool saturated = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (saturated) continue;
    value = value * 10 - (*p - '0');
    // Once saturated, the remaining digits are still consumed but no longer accumulated.
    if (value < INT32_MIN) saturated = true;
  }
  if (saturated) return negative ? INT32_MIN : INT32_MAX;
  if (negative) return int32_t(value);
  // "2147483648" reaches -2147483648 without saturating, so the positive result becomes INT32_MAX;
  // "-2147483648" returns INT32_MIN exactly.
  return value < -int64_t(INT32_MAX) ? INT32_MAX : int32_t(-value);
}

}  // namespace VELDRA
